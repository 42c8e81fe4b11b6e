#pragma once

#include "accounts/accountstore.h"

#include <QString>

class Database;

// Sign-in, registration and password change over the accounts of store, and the remembered
// sign-ins of table remembered. Every call opens the shared connection first
// (Database::openConn); when that fails the call answers NoConnection and does nothing more.
class Accounts {
public:
    Accounts(Database &db, AccountStore &store) : m_db(db), m_store(store) {}

    enum class Outcome {
        Ok,
        NotFound,     // no such account, wrong password, or the record changed meanwhile
        Taken,        // registration: the name exists already
        NoConnection, // the database cannot be reached
        Failed,       // a statement failed; error() says why and nothing was changed
        Refused,      // a typed value no account can hold; error() says which, and no
                      // statement was run
    };

    struct Account {
        QString user;   // field us as stored
        QString stored; // field password as stored (a hash)
    };

    // Finds the account by name and verifies the typed password. An account that still holds
    // its password in plain text is given the hash of it now. Refused for a name or password
    // wider than its column or holding a control character. A name that no account has costs
    // the same time as a wrong password.
    Outcome signIn(const QString &name, const QString &password, Account *account);
    // The automatic sign-in: the remembered token must be one kept for the remembered name, made
    // under the password the account holds now. Anything else in its place (the stored hash or
    // the password an older client remembered) is NotFound without asking the database.
    Outcome signInRemembered(const QString &name, const QString &token, Account *account);

    // Remembers the signed-in account for the automatic sign-in: a new token, whose digest is
    // kept in table remembered against the account. previous is the token the settings file
    // held until now: it is removed, whoever's it was. Returns the token for the settings file,
    // or empty when it could not be kept (error() says why).
    // An account may hold several tokens, one for each settings file (machine or user) that
    // remembers it; a password change and a sign-in without remembering remove them all.
    QString remember(const Account &account, const QString &previous = QString());
    // Removes every token of the account. Ok also when it had none.
    Outcome forget(const QString &user);

    // Ok when the name is free, Taken when an account has it (as the server compares names);
    // Refused for a name wider than its column or holding a control character.
    Outcome checkName(const QString &name);
    // Adds the account (us, the password's hash, jb = 1). Taken when the name was taken meanwhile;
    // Refused for a name or password that AccountRules do not allow.
    Outcome create(const QString &name, const QString &password, Account *account);
    // Replaces the password of the signed-in account, found by its name and the value it had at
    // sign-in, and removes the account's remembered tokens with it. NotFound when that record
    // no longer exists (changed elsewhere); Refused for a new password that AccountRules do not
    // allow.
    Outcome changePassword(const QString &user, const QString &stored, const QString &newPassword,
                           Account *account);

    // Why the last call was refused, or the driver's reason for its failed statement.
    QString error() const { return m_error; }

private:
    Outcome findAndMatch(const QString &name, const QString &password, Account *account);
    bool rehash(const QString &user, const QString &oldStored, const QString &plain,
                QString *newStored);

    Database &m_db;
    AccountStore &m_store;
    QString m_error;
};
