#pragma once

#include <QString>

class Database;

// The account records of table name: sign-in, registration and password change. Every call
// opens the shared connection first (Database::openConn); when that fails the application has
// already told the user and is ending, and the call answers NoConnection.
class Accounts {
public:
    explicit Accounts(Database &db) : m_db(db) {}

    enum class Outcome {
        Ok,
        NotFound,     // no such account, wrong password, or the record changed meanwhile
        Taken,        // registration: the name exists already
        NoConnection, // the database cannot be reached; the program is ending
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
    // wider than its column or holding a control character.
    Outcome signIn(const QString &name, const QString &password, Account *account);
    // The automatic sign-in: the remembered name and stored value must match the record.
    // A remembered plain-text password is re-hashed like at a typed sign-in.
    Outcome signInRemembered(const QString &name, const QString &stored, Account *account);

    // Ok when the name is free, Taken when an account has it (as the server compares names);
    // Refused for a name wider than its column or holding a control character.
    Outcome checkName(const QString &name);
    // Adds the account (us, the password's hash, jb = 1). Taken when the name was taken meanwhile;
    // Refused for a name or password that AccountRules do not allow.
    Outcome create(const QString &name, const QString &password, Account *account);
    // Replaces the password of the signed-in account, found by its name and the value it had at
    // sign-in. NotFound when that record no longer exists (changed elsewhere); Refused for a new
    // password wider than its column or holding a control character.
    Outcome changePassword(const QString &user, const QString &stored, const QString &newPassword,
                           Account *account);

    // Why the last call was refused, or the driver's reason for its failed statement.
    QString error() const { return m_error; }

private:
    Outcome findAndMatch(const QString &name, const QString &secret, bool typed, Account *account);
    bool rehash(const QString &user, const QString &oldStored, const QString &plain,
                QString *newStored);

    Database &m_db;
    QString m_error;
};
