#pragma once

#include "accounts/accounts.h"
#include "accounts/sqlaccountstore.h"

class Database;

// The accounts of a deployment that holds the database itself: passwords are checked here
// against table name, remembered tokens are kept in table remembered. Every call opens the
// shared connection first (Database::openConn).
class SqlAccounts : public Accounts {
public:
    explicit SqlAccounts(Database &db) : m_db(db), m_store(db) {}

    // A name or password wider than its column or holding a control character is Refused
    // before the database is asked. An account that still holds its password in plain text is
    // given the hash of it now. A name that no account has costs the same time as a wrong
    // password.
    Fetched<Account> signIn(const QString &name, const QString &password) override;
    // The token must be one kept for the remembered name, made under the password the account
    // holds now. Anything else in its place (the stored hash or the password an older client
    // remembered) is NotFound without asking the database.
    Fetched<Account> signInRemembered(const QString &name, const QString &token) override;
    // Only an account whose password is hashed is remembered. An account may hold several
    // tokens, one for each settings file (machine or user) that remembers it.
    Fetched<QString> remember(const Account &account, const QString &previous = QString()) override;
    Result forget(const Account &account) override;
    Result checkName(const QString &name) override;
    // Refused for a name or password that AccountRules do not allow.
    Fetched<Account> create(const QString &name, const QString &password) override;
    // The account is found by its name and the password it held at sign-in (its key).
    Fetched<Account> changePassword(const Account &account, const QString &oldPassword,
                                    const QString &newPassword) override;
    Fetched<std::optional<QString>> level(const Account &account) override;
    Fetched<QByteArray> setAvatar(const Account &account, const QByteArray &picture) override;
    // ntime always; ip when the address is a dotted address; dz (country followed by city)
    // when a range of table ip holds it. A failed range lookup only leaves the place unknown.
    Fetched<SignInWritten> recordSignIn(const Account &account, const QDateTime &when,
                                        const std::optional<QString> &address) override;
    bool needsPublicAddress() const override { return true; }

    SqlAccountStore &store() { return m_store; }

private:
    Fetched<Account> findAndMatch(const QString &name, const QString &password);
    // Replaces a password kept in plain text by its hash; gives the hash stored.
    Fetched<QString> rehash(const QString &user, const QString &oldStored, const QString &plain);
    // The account's stored password as the typed one gives it, proved against the database;
    // empty when the password is not the account's.
    Fetched<QString> proofOf(const QString &user, const QString &password);

    Database &m_db;
    SqlAccountStore m_store;
};
