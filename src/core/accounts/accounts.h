#pragma once

#include "result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// A signed-in account: its name as stored, and the key that later calls on its behalf present.
// On a database the key is the password as stored (a hash, which a password change must still
// find); on the service it is the session's token.
struct Account {
    QString user;
    QString key;
};

// What the start of a run wrote into the account's record: the time, the public address, and
// the place that address lies in.
struct SignInWritten {
    bool ntime = false;
    bool ip = false;
    bool dz = false;
};

// Sign-in, registration, password change, remembered sign-ins and what the signed-in account
// reads and sets of its own record. The windows reach the accounts only through this; the SQL
// realisation checks passwords against table name itself, a service client asks the service,
// which never hands out a password's hash.
//
// Every call answers a Result: NoConnection when the deployment cannot be reached (and nothing
// more happens), Refused with the reason for a typed value no account can hold, Failed with the
// driver's or server's reason.
class Accounts {
public:
    virtual ~Accounts() = default;

    // Finds the account by name and verifies the typed password. NotFound for no such account
    // or a wrong password, alike and in the same time.
    virtual Fetched<Account> signIn(const QString &name, const QString &password) = 0;
    // The automatic sign-in with a remembered token. NotFound for anything that is no token of
    // that account any more, without a reason.
    virtual Fetched<Account> signInRemembered(const QString &name, const QString &token) = 0;

    // Remembers the signed-in account for the automatic sign-in: gives a new token for the
    // settings file. previous is the token the file held until now; it is kept no longer.
    virtual Fetched<QString> remember(const Account &account,
                                      const QString &previous = QString()) = 0;
    // Ends every remembered token of the account. Ok also when it had none.
    virtual Result forget(const Account &account) = 0;

    // Ok when the name is free, Taken when an account has it (as the server compares names).
    virtual Result checkName(const QString &name) = 0;
    // Adds the account with one point and gives it signed in. Taken when the name was taken
    // meanwhile.
    virtual Fetched<Account> create(const QString &name, const QString &password) = 0;
    // Replaces the password of the signed-in account and ends its remembered tokens; gives the
    // account as it is signed in from now on. Refused with "您输入的原密码不正确，请请重新输入！"
    // when oldPassword is not the account's; NotFound when the account's record changed
    // elsewhere since the sign-in.
    virtual Fetched<Account> changePassword(const Account &account, const QString &oldPassword,
                                            const QString &newPassword) = 0;

    // The level as a plain decimal number; no value when the account or its points are unknown.
    virtual Fetched<std::optional<QString>> level(const Account &account) = 0;
    // Sets the avatar picture and gives back the bytes the account now holds; the picture
    // stays as it was unless they are exactly these. NotFound when there is no such account.
    virtual Fetched<QByteArray> setAvatar(const Account &account, const QByteArray &picture) = 0;

    // Records the start of a run: when, and from which public address as the client found it
    // (nothing when unknown). A service records the address it sees itself.
    virtual Fetched<SignInWritten> recordSignIn(const Account &account, const QDateTime &when,
                                                const std::optional<QString> &address) = 0;
    // Whether recordSignIn wants the client to look its public address up first.
    virtual bool needsPublicAddress() const = 0;

    // The text of a wrong old password in a password change.
    static QString wrongOldPasswordText() {
        return QStringLiteral("您输入的原密码不正确，请请重新输入！");
    }
};
