#pragma once

#include "accounts/accounts.h"
#include "folders/folderstore.h"
#include "service/servicelink.h"

// The accounts of a client of the service: the service checks passwords and keeps the
// tokens; an Account's key is its session token. Signing in, registering and changing the
// password make the new session token the one every later call bears.
class ServiceAccounts : public Accounts {
public:
    explicit ServiceAccounts(ServiceLink &link) : m_link(link) {}

    Fetched<Account> signIn(const QString &name, const QString &password) override;
    // NotFound as well when the token belongs to an account of another name.
    Fetched<Account> signInRemembered(const QString &name, const QString &token) override;
    Fetched<QString> remember(const Account &account, const QString &previous = QString()) override;
    Result forget(const Account &account) override;
    // The service decides when the account is created: a taken name comes back from create.
    Result checkName(const QString &) override { return Result::success(); }
    // Registers the account and signs it in.
    Fetched<Account> create(const QString &name, const QString &password) override;
    // Every token of the account ends with the change; the account signs in again with the
    // new password, and the account given back bears the new session.
    Fetched<Account> changePassword(const Account &account, const QString &oldPassword,
                                    const QString &newPassword) override;
    Fetched<std::optional<QString>> level(const Account &account) override;
    Fetched<QByteArray> setAvatar(const Account &account, const QByteArray &picture) override;
    // The service records its own time and the address it sees; when and address are not sent.
    Fetched<SignInWritten> recordSignIn(const Account &account, const QDateTime &when,
                                        const std::optional<QString> &address) override;
    bool needsPublicAddress() const override { return false; }

private:
    // Makes the session of a sign-in the one later calls bear.
    Fetched<Account> signedIn(const Fetched<ServiceClient::SignedIn> &in);

    ServiceLink &m_link;
};

// The folders of the signed-in account, kept by the service. The user named in a call is
// always the account of the session: the service acts on nobody else's folders.
class ServiceFolderStore : public FolderStore {
public:
    explicit ServiceFolderStore(ServiceLink &link) : m_link(link) {}

    Fetched<QList<FolderRecord>> list(const QString &user) override;
    Result add(const QString &user, const QString &name, qint64 parent) override;
    Fetched<std::optional<qint64>> find(const QString &user, const QString &name) override;
    Fetched<int> remove(const QString &user, qint64 iad) override;

private:
    ServiceLink &m_link;
};
