#pragma once

#include "accounts/accountstore.h"

class Database;
class QSqlQuery;

// The accounts in table name of the deployment's database. Every value travels as a bound
// parameter and every row is read by column name. Calls run on the connection of db, in the
// thread that owns it.
class SqlAccountStore : public AccountStore {
public:
    explicit SqlAccountStore(Database &db) : m_db(db) {}

    Fetched<QList<AccountRow>> find(const QString &name) override;
    Fetched<bool> exists(const QString &name) override;
    Result add(const QString &name, const QString &stored, int points) override;
    Fetched<int> replacePassword(const QString &user, const QString &oldStored,
                                 const QString &newStored) override;
    Fetched<std::optional<QString>> level(const QString &user) override;
    Result addPoints(const QString &user, int points) override;
    Fetched<QByteArray> setAvatar(const QString &user, const QByteArray &picture) override;

    // The same through q, for a caller whose transaction must keep its statements until it
    // has ended (one cannot be released inside a transaction that has failed).
    static Fetched<bool> exists(QSqlQuery &q, const QString &name);
    // The sum is computed by the database so that it keeps the column's type and two clients
    // of the same account cannot lose a point.
    static Result addPoints(QSqlQuery &q, const QString &user, int points);

private:
    Database &m_db;
};
