/*
 * Reads and writes the account table name and the table remembered on the shared connection
 * (Database). Before most password or token work a method calls throughOwner, which finds once per
 * database and login whether this login may read the password column. If it may, the SQL runs
 * directly on the tables; if not, it goes through the ostrelle_* functions. throughOwner also sets
 * m_sqlServer, which call() needs to pick its form, so it must run on an instance before call() is
 * used. Writes of several statements run in one transaction, through inTransaction or, for the
 * avatar, a transaction of their own.
 */
#include "accounts/sqlaccountstore.h"

#include "accounts/passwords.h"
#include "database/database.h"
#include "fileops/sharepoints.h"
#include "folders/foldertree.h"

#include <QHash>
#include <QMutex>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {
// The columns of name that the client reads.
namespace Column {
// The statements below spell these same names in their SQL; results are read by these names, so
// renaming one means changing both.
const QString user = QStringLiteral("us");
const QString password = QStringLiteral("password");
const QString points = QStringLiteral("jb");
const QString avatar = QStringLiteral("tx");
} // namespace Column

// How a login reaches the passwords, found once per database and login (the service asks on
// every call, on connections of many threads).
struct Reach {
    // True when the login may not select name.password, so passwords are only checked by the
    // database's own functions.
    bool throughOwner = false;
    bool sqlServer = false;
};
// Guards reachOf, which is shared by every instance and thread; the shown code only ever inserts
// into it.
QMutex reachLock;
QHash<QString, Reach> reachOf;

// Joins driver, host, port, database, options and user with newlines, so the same database reached
// under two logins gets two entries. The password is not part of the key.
QString reachKey(const QSqlDatabase &db) {
    return db.driverName() + QLatin1Char('\n') + db.hostName() + QLatin1Char('\n') +
           QString::number(db.port()) + QLatin1Char('\n') + db.databaseName() + QLatin1Char('\n') +
           db.connectOptions() + QLatin1Char('\n') + db.userName();
}

// Whether the statement answers a first row whose first value is true.
bool firstIsTrue(QSqlQuery &q) {
    // No row counts as false. finish() releases the result so the query can run another statement.
    const bool yes = q.next() && q.value(0).toBool();
    q.finish();
    return yes;
}
} // namespace

// SQLite is never asked and always reads directly. A cache hit still copies sqlServer, because
// this instance may not have probed yet. Two threads that miss together both probe, and the later
// insert overwrites the earlier one.
Fetched<bool> SqlAccountStore::throughOwner() {
    QSqlDatabase db = m_db.db();
    if (db.driverName() == QLatin1String("QSQLITE"))
        return Fetched<bool>::of(false);
    const QString key = reachKey(db);
    {
        QMutexLocker hold(&reachLock);
        if (const auto known = reachOf.constFind(key); known != reachOf.constEnd()) {
            m_sqlServer = known->sqlServer;
            return Fetched<bool>::of(known->throughOwner);
        }
    }
    Reach reach;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // PostgreSQL (also through ODBC), else SQL Server.
    if (Database::run(q, QStringLiteral("select has_column_privilege('name', 'password', "
                                        "'SELECT')"))) {
        // A login that cannot read the column goes through the owner's functions, so the answer is
        // the negation of the privilege.
        reach.throughOwner = !firstIsTrue(q);
    } else if (db.driverName() == QLatin1String("QODBC") &&
               Database::run(q, QStringLiteral("select HAS_PERMS_BY_NAME('name', 'OBJECT', "
                                               "'SELECT', 'password', 'COLUMN')"))) {
        reach.sqlServer = true;
        reach.throughOwner = !firstIsTrue(q);
    } else {
        // A failed probe is not cached, so the next call asks again.
        return Fetched<bool>::failure(Database::errorText(q));
    }
    QMutexLocker hold(&reachLock);
    reachOf.insert(key, reach);
    m_sqlServer = reach.sqlServer;
    return Fetched<bool>::of(reach.throughOwner);
}

// Two arguments give "exec ostrelle_sign_in ?, ?" on SQL Server and "select * from
// ostrelle_sign_in(?, ?)" elsewhere. The result is only right after throughOwner has set
// m_sqlServer.
QString SqlAccountStore::call(const QString &function, int count) const {
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    if (m_sqlServer)
        return QStringLiteral("exec ") + function + QLatin1Char(' ') +
               marks.join(QStringLiteral(", "));
    return QStringLiteral("select * from ") + function + QLatin1Char('(') +
           marks.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// Gives true only when the function answers a first row whose first value is true; a failed
// statement is a failure, not false.
Fetched<bool> SqlAccountStore::callTrue(const QString &function, const QVariantList &values) {
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    if (!Database::run(q, call(function, int(values.size())), values))
        return Fetched<bool>::failure(Database::errorText(q));
    return Fetched<bool>::of(firstIsTrue(q));
}

// proof is what the stored form gives for the typed password: a hash is compared exactly, plain
// text after normalizing. Only rows whose name equals user exactly are taken, because find may
// answer others on a server that ignores case. A row whose normalized password is empty never
// matches.
Fetched<bool> SqlAccountStore::matches(const QString &user, const QString &proof) {
    const Fetched<bool> owner = throughOwner();
    if (!owner.ok())
        return owner;
    if (owner.value)
        return callTrue(QStringLiteral("ostrelle_sign_in"), {user, proof});
    const Fetched<QList<AccountRow>> rows = find(user);
    if (!rows.ok())
        return {false, rows.result};
    for (const AccountRow &row : rows.value) {
        if (row.user != user || Passwords::normalized(row.stored).isEmpty())
            continue;
        if (Passwords::isHash(row.stored)
                ? row.stored == proof
                : Passwords::normalized(row.stored) == Passwords::normalized(proof))
            return Fetched<bool>::of(true);
    }
    return Fetched<bool>::of(false);
}

// Through the owner the function gives the name and the hash setting by position, not the password
// itself. Directly, columns are found by name. Several rows can come back for one name.
Fetched<QList<AccountRow>> SqlAccountStore::find(const QString &name) {
    const Fetched<bool> owner = throughOwner();
    if (!owner.ok())
        return {{}, owner.result};
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    if (!Database::run(q,
                       owner.value ? call(QStringLiteral("ostrelle_password_setting"), 1)
                                   : QStringLiteral("select us, password from name where us = ?"),
                       {name}))
        return Fetched<QList<AccountRow>>::failure(Database::errorText(q));
    QList<AccountRow> rows;
    // The setting is the function's second column.
    const QSqlRecord r = q.record();
    const int user = owner.value ? 0 : r.indexOf(Column::user);
    const int password = owner.value ? 1 : r.indexOf(Column::password);
    while (q.next())
        rows.append({q.value(user).toString(), q.value(password).toString()});
    return Fetched<QList<AccountRow>>::of(rows);
}

// Exact comparison on the caller's query, so it can run inside the caller's transaction. A failed
// statement or no count row is a failure.
Fetched<bool> SqlAccountStore::exists(QSqlQuery &q, const QString &name) {
    if (!Database::run(q, QStringLiteral("select count(*) from name where us = ?"), {name}) ||
        !q.next())
        return Fetched<bool>::failure(Database::errorText(q));
    const bool found = q.value(0).toInt() > 0;
    q.finish();
    return Fetched<bool>::of(found);
}

// Compares in lower case, so "Ann" counts as taken when "ann" exists, even though find compares
// exactly.
Fetched<bool> SqlAccountStore::exists(const QString &name) {
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    if (!Database::run(q, QStringLiteral("select count(*) from name where lower(us) = lower(?)"),
                       {name}) ||
        !q.next())
        return Fetched<bool>::failure(Database::errorText(q));
    const bool found = q.value(0).toInt() > 0;
    q.finish();
    return Fetched<bool>::of(found);
}

// One insert with no transaction. A duplicate name shows only as the driver's error text; create
// checks the name again to tell which case it was.
Result SqlAccountStore::add(const QString &name, const QString &stored, int points) {
    QSqlQuery q(m_db.db());
    if (!Database::run(q, QStringLiteral("insert into name (us, password, jb) values (?, ?, ?)"),
                       {name, stored, points}))
        return Result::failure(Database::errorText(q));
    return Result::success();
}

// Changes the password only where the old stored value still matches, so a password changed
// meanwhile gives 0 rather than being overwritten. Through the owner, the function's first value
// is the count.
Fetched<int> SqlAccountStore::replacePassword(const QString &user, const QString &oldStored,
                                              const QString &newStored, bool endTokens) {
    const Fetched<bool> owner = throughOwner();
    if (!owner.ok())
        return {0, owner.result};
    if (owner.value) {
        QSqlQuery q(m_db.db());
        q.setForwardOnly(true);
        if (!Database::run(q, call(QStringLiteral("ostrelle_change_password"), 3),
                           {user, oldStored, newStored}) ||
            !q.next())
            return Fetched<int>::failure(Database::errorText(q));
        const int changed = q.value(0).toInt();
        q.finish();
        return Fetched<int>::of(changed);
    }
    int changed = 0;
    const Result done = inTransaction([&] {
        QSqlQuery q(m_db.db());
        if (!Database::run(
                q, QStringLiteral("update name set password = ? where us = ? and password = ?"),
                {newStored, user, oldStored}))
            return Result::failure(Database::errorText(q));
        // Read before deleteRemembered runs, since that statement would replace what this query
        // reports.
        changed = q.numRowsAffected();
        // The new password and the end of the remembered sign-ins go together.
        if (endTokens && changed > 0)
            return deleteRemembered(user);
        return Result::success();
    });
    if (!done)
        return {0, done};
    return Fetched<int>::of(changed);
}

// No row and a null jb both give nullopt; otherwise the points are formatted by
// FolderTree::numberText.
Fetched<std::optional<QString>> SqlAccountStore::level(const QString &user) {
    using Level = Fetched<std::optional<QString>>;
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    // Only the points: the record also holds the avatar's bytes, which need not travel here.
    if (!Database::run(q, QStringLiteral("select jb from name where us=?"), {user}))
        return Level::failure(Database::errorText(q));
    if (!q.next())
        return Level::of(std::nullopt);
    const QVariant jb = q.value(Column::points);
    if (jb.isNull())
        return Level::of(std::nullopt);
    return Level::of(FolderTree::numberText(jb));
}

// Runs on the caller's query so it can join the caller's transaction. The points are read first,
// so a missing account and points that are not numbers fail before anything is updated.
Result SqlAccountStore::addPoints(QSqlQuery &q, const QString &user, int points) {
    auto fail = [&](const QString &reason) {
        return Result::failure(reason.isEmpty() ? Database::errorText(q) : reason);
    };
    q.setForwardOnly(true);
    if (!Database::run(q, QStringLiteral("select jb from name where us=?"), {user}))
        return fail(QString());
    if (!q.next())
        return fail(QStringLiteral("找不到账户") + user);
    const QVariant jb = q.value(Column::points);
    q.finish();
    // A null is left as it is: nothing is added, and this still counts as success.
    if (jb.isNull())
        return Result::success(); // a null stays null
    if (!SharePoints::raisable(jb))
        return fail(QStringLiteral("账户的积分不是数字"));
    // Older sites keep the points as text ("1"), which PostgreSQL does not add to.
    if (!Database::run(q, QStringLiteral("update name set jb=cast(jb as numeric)+? where us=?"),
                       {points, user}))
        return fail(QString());
    // Anything but exactly one changed row fails: 0 when the account is gone since the read, 2
    // when two rows share the name.
    if (q.numRowsAffected() != 1)
        return fail(QStringLiteral("找不到账户") + user);
    return Result::success();
}

Result SqlAccountStore::addPoints(const QString &user, int points) {
    QSqlQuery q(m_db.db());
    return addPoints(q, user, points);
}

// A missing account and an account without an avatar both give empty bytes.
Fetched<QByteArray> SqlAccountStore::avatar(const QString &user) {
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    if (!Database::run(q, QStringLiteral("select tx from name where us = ?"), {user}))
        return Fetched<QByteArray>::failure(Database::errorText(q));
    return Fetched<QByteArray>::of(q.next() ? q.value(Column::avatar).toByteArray() : QByteArray());
}

// Update, read back and compare all happen in one transaction. A column that keeps other bytes
// than the ones given rolls back, so the old avatar stays. A name with no row is NotFound.
Fetched<QByteArray> SqlAccountStore::setAvatar(const QString &user, const QByteArray &picture) {
    using Stored = Fetched<QByteArray>;
    QSqlDatabase db = m_db.db();
    if (!db.transaction())
        return Stored::failure(Database::errorText(db.lastError()));
    // Each failure path rolls back before returning, so no path leaves the transaction open.
    auto rollback = [&](const QString &error, Result::Code code = Result::Code::Failed) {
        db.rollback();
        return Stored::failure(error, code);
    };

    QSqlQuery update(db);
    if (!Database::run(update, QStringLiteral("update name set tx = ? where us = ?"),
                       {picture, user}))
        return rollback(Database::errorText(update));
    if (update.numRowsAffected() == 0)
        return rollback(QString(), Result::Code::NotFound);

    QSqlQuery back(db);
    back.setForwardOnly(true);
    if (!Database::run(back, QStringLiteral("select tx from name where us = ?"), {user}) ||
        !back.next())
        return rollback(Database::errorText(back));
    const QByteArray stored = back.value(Column::avatar).toByteArray();
    back.finish();
    // The field keeps its old value unless it gives back exactly the picture chosen.
    if (stored != picture)
        return rollback(QStringLiteral("数据库读回的头像与所选文件不一致"));
    if (!db.commit())
        return rollback(Database::errorText(db.lastError()));
    return Stored::of(stored);
}

// Only ntime is always set. ip and dz join the update only when given, so nullopt leaves the old
// value. The number of rows changed is not checked, so an unknown user still succeeds.
Result SqlAccountStore::recordSignIn(const QString &user, const QDateTime &when,
                                     const std::optional<QString> &address,
                                     const std::optional<QString> &place) {
    QString sql = QStringLiteral("update name set ntime = ?");
    // The clock to the second.
    QDateTime stamp = when;
    // Drops the milliseconds: 12:30:45.678 is stored as 12:30:45.
    stamp.setTime(QTime(when.time().hour(), when.time().minute(), when.time().second()));
    QVariantList values{stamp};
    if (address) {
        sql += QStringLiteral(", ip = ?");
        values << *address;
    }
    if (place) {
        sql += QStringLiteral(", dz = ?");
        values << *place;
    }
    sql += QStringLiteral(" where us = ?");
    values << user;
    QSqlQuery q(m_db.db());
    if (!Database::run(q, sql, values))
        return Result::failure(Database::errorText(q));
    return Result::success();
}

// Through the owner, rows carry no stored password, since the login cannot read it. Directly, a
// token counts only if its seal fits the password held now.
Fetched<QList<AccountRow>> SqlAccountStore::remembered(const QString &digest, const QString &name) {
    using Rows = Fetched<QList<AccountRow>>;
    const Fetched<bool> owner = throughOwner();
    if (!owner.ok())
        return {{}, owner.result};
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    if (owner.value) {
        if (!Database::run(q, call(QStringLiteral("ostrelle_remembered"), 2), {digest, name}))
            return Rows::failure(Database::errorText(q));
        QList<AccountRow> rows;
        while (q.next())
            rows.append({q.value(0).toString(), QString()});
        return Rows::of(rows);
    }
    if (!Database::run(q,
                       QStringLiteral("select n.us, n.password, r.seal from remembered r "
                                      "join name n on n.us = r.us where r.digest = ? and r.us = ?"),
                       {digest, name}))
        return Rows::failure(Database::errorText(q));
    const QSqlRecord r = q.record();
    const int user = r.indexOf(Column::user);
    const int password = r.indexOf(Column::password);
    const int sealColumn = r.indexOf(QStringLiteral("seal"));
    QList<AccountRow> rows;
    while (q.next()) {
        const QString stored = q.value(password).toString();
        const QString seal = q.value(sealColumn).toString();
        // The token was made under this password; one changed since, by whatever client,
        // leaves it behind. An account without a password signs in by no means. Tokens made
        // before seals were SHA-256 carry the password's BLAKE2b digest.
        if (Passwords::normalized(stored).isEmpty() ||
            (seal != Passwords::seal(stored) && seal != Passwords::digest(stored)))
            continue;
        rows.append({q.value(user).toString(), stored});
    }
    return Rows::of(rows);
}

// The previous token is deleted and the new one inserted in one transaction, so a renewed token
// replaces the old one rather than adding to it. The row keeps the seal of the password, never the
// password itself.
Result SqlAccountStore::keepRemembered(const QString &digest, const QString &user,
                                       const QString &stored, qint64 made,
                                       const QString &previousDigest) {
    const Fetched<bool> owner = throughOwner();
    if (!owner.ok())
        return owner.result;
    if (owner.value) {
        const Fetched<bool> kept = callTrue(QStringLiteral("ostrelle_remember"),
                                            {user, stored, digest, made, previousDigest});
        if (!kept.ok())
            return kept.result;
        // The function answers false when it keeps nothing, for example when stored no longer
        // matches, and that is NotFound.
        return kept.value ? Result::success() : Result::of(Result::Code::NotFound);
    }
    return inTransaction([&] {
        QSqlQuery q(m_db.db());
        if (!previousDigest.isEmpty() &&
            !Database::run(q, QStringLiteral("delete from remembered where digest = ?"),
                           {previousDigest}))
            return Result::failure(Database::errorText(q));
        if (!Database::run(
                q,
                QStringLiteral(
                    "insert into remembered (digest, us, seal, made) values (?, ?, ?, ?)"),
                {digest, user, Passwords::seal(stored), made}))
            return Result::failure(Database::errorText(q));
        return Result::success();
    });
}

// Directly, every token of the user goes, whatever stored is; only the owner's function is given
// stored to check.
Result SqlAccountStore::forgetRemembered(const QString &user, const QString &stored) {
    const Fetched<bool> owner = throughOwner();
    if (!owner.ok())
        return owner.result;
    if (owner.value) {
        const Fetched<bool> ended = callTrue(QStringLiteral("ostrelle_forget"), {user, stored});
        if (!ended.ok())
            return ended.result;
        return ended.value ? Result::success() : Result::of(Result::Code::NotFound);
    }
    return deleteRemembered(user);
}

// No transaction of its own; replacePassword runs it inside one.
Result SqlAccountStore::deleteRemembered(const QString &user) {
    QSqlQuery q(m_db.db());
    if (!Database::run(q, QStringLiteral("delete from remembered where us = ?"), {user}))
        return Result::failure(Database::errorText(q));
    return Result::success();
}

// Commits only when the work succeeds; a failed commit turns into a failure and rolls back. The
// work must use this same connection for its statements to be part of the transaction.
Result SqlAccountStore::inTransaction(const std::function<Result()> &work) {
    QSqlDatabase db = m_db.db();
    if (!db.transaction())
        return Result::failure(Database::errorText(db.lastError()));
    Result done = work();
    if (done && !db.commit())
        done = Result::failure(Database::errorText(db.lastError()));
    if (!done)
        db.rollback();
    return done;
}
