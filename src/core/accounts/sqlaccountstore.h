#pragma once

#include "result.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>

class Database;
class QSqlQuery;

// An account as sign-in sees it: its name as stored and its password as stored (a hash, or
// the plain text of an older client).
struct AccountRow {
    QString user;
    QString stored;
};

// The accounts in table name of the deployment's database, and the remembered sign-ins of
// table remembered that belong to them. Every value travels as a bound parameter and every row
// is read by column name. Calls run on the connection of db, in the thread that owns it; the
// caller has opened it.
//
// A login of a direct client's role reads no password and writes neither a password nor a
// remembered sign-in: those go through functions (procedures on SQL Server) that run as the
// tables' owner and act only for whoever proves the account's password, that is, gives the hash
// of the password itself (Passwords::hashWithSetting). Any other login, and SQLite, runs the
// statements itself.
class SqlAccountStore {
public:
    explicit SqlAccountStore(Database &db) : m_db(db) {}

    // Whether this login reaches passwords only through the owner's functions: it may not read
    // name.password. Asked once per database and login.
    Fetched<bool> throughOwner();

    // Every account the name finds, as the database compares names (another letter case may
    // answer too on a server that ignores case). Through the owner's functions, stored holds
    // only the setting of the account's hash (empty for a password in plain text).
    Fetched<QList<AccountRow>> find(const QString &name);
    // Whether proof is the account's stored password: its hash, or the plain text an older
    // client stored (trailing blanks never count).
    Fetched<bool> matches(const QString &user, const QString &proof);
    // Whether an account has that name, letter case aside: a name that differs from another
    // only in case is taken (the unique index on lower(us) holds it against a race).
    Fetched<bool> exists(const QString &name);
    // Adds an account with its stored password and its first points.
    Result add(const QString &name, const QString &stored, int points);
    // Replaces the password of the account that still holds oldStored; gives the number of
    // accounts changed (0 when it changed elsewhere meanwhile). With endTokens, the account's
    // remembered sign-ins end in the same transaction (through the owner's functions, always).
    Fetched<int> replacePassword(const QString &user, const QString &oldStored,
                                 const QString &newStored, bool endTokens = false);

    // The level as a plain decimal number; no value when the account or its points are unknown.
    Fetched<std::optional<QString>> level(const QString &user);
    // Raises the account's points (a null stays null). Failed, with the reason, when the
    // account is missing or its points do not read as a number. Runs inside whatever
    // transaction the caller holds.
    Result addPoints(const QString &user, int points);
    // The account's avatar picture as stored; empty when it has none or there is no account.
    Fetched<QByteArray> avatar(const QString &user);
    // Sets the account's avatar picture and gives back the bytes the account now holds; the
    // picture stays as it was unless they are exactly these. NotFound when there is no such
    // account.
    Fetched<QByteArray> setAvatar(const QString &user, const QByteArray &picture);

    // Writes the start of a run into the account's record: ntime always, ip and dz when given.
    Result recordSignIn(const QString &user, const QDateTime &when,
                        const std::optional<QString> &address, const std::optional<QString> &place);

    // The account the remembered sign-in of that digest signs in, when it names the account
    // name and the account's password is still the one it was made under. Through the owner's
    // functions, stored is empty: such a login never learns a hash it did not make.
    Fetched<QList<AccountRow>> remembered(const QString &digest, const QString &name);
    // Keeps a new remembered sign-in for the account that holds stored (a hash), sealed with it,
    // and removes the one of previousDigest (when not empty), whoever's it was, in one
    // transaction. NotFound when the account no longer holds stored.
    Result keepRemembered(const QString &digest, const QString &user, const QString &stored,
                          qint64 made, const QString &previousDigest);
    // Removes every remembered sign-in of the account. Through the owner's functions, only for
    // the caller that holds the account's stored password (NotFound otherwise).
    Result forgetRemembered(const QString &user, const QString &stored);

    // The same through q, for a caller whose transaction must keep its statements until it
    // has ended (one cannot be released inside a transaction that has failed).
    static Fetched<bool> exists(QSqlQuery &q, const QString &name);
    // The sum is computed by the database so that it keeps the column's type and two clients
    // of the same account cannot lose a point.
    static Result addPoints(QSqlQuery &q, const QString &user, int points);

private:
    Result inTransaction(const std::function<Result()> &work);
    // The statement that calls one of the owner's functions with count arguments, answering
    // rows as a query does.
    QString call(const QString &function, int count) const;
    Fetched<bool> callTrue(const QString &function, const QVariantList &values);
    Result deleteRemembered(const QString &user);

    bool m_sqlServer = false;

    Database &m_db;
};
