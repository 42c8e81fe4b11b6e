#include "accounts/sqlaccountstore.h"

#include "database/database.h"
#include "fileops/sharepoints.h"
#include "folders/foldertree.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {
// The columns of name that the client reads.
namespace Column {
const QString user = QStringLiteral("us");
const QString password = QStringLiteral("password");
const QString points = QStringLiteral("jb");
const QString avatar = QStringLiteral("tx");
} // namespace Column

} // namespace

Fetched<QList<AccountRow>> SqlAccountStore::find(const QString &name) {
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    if (!Database::run(q, QStringLiteral("select us, password from name where us = ?"), {name}))
        return Fetched<QList<AccountRow>>::failure(Database::errorText(q));
    QList<AccountRow> rows;
    const QSqlRecord r = q.record();
    const int user = r.indexOf(Column::user);
    const int password = r.indexOf(Column::password);
    while (q.next())
        rows.append({q.value(user).toString(), q.value(password).toString()});
    return Fetched<QList<AccountRow>>::of(rows);
}

Fetched<bool> SqlAccountStore::exists(QSqlQuery &q, const QString &name) {
    if (!Database::run(q, QStringLiteral("select count(*) from name where us = ?"), {name}) ||
        !q.next())
        return Fetched<bool>::failure(Database::errorText(q));
    const bool found = q.value(0).toInt() > 0;
    q.finish();
    return Fetched<bool>::of(found);
}

Fetched<bool> SqlAccountStore::exists(const QString &name) {
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    return exists(q, name);
}

Result SqlAccountStore::add(const QString &name, const QString &stored, int points) {
    QSqlQuery q(m_db.db());
    if (!Database::run(q, QStringLiteral("insert into name (us, password, jb) values (?, ?, ?)"),
                       {name, stored, points}))
        return Result::failure(Database::errorText(q));
    return Result::success();
}

Fetched<int> SqlAccountStore::replacePassword(const QString &user, const QString &oldStored,
                                              const QString &newStored, bool endTokens) {
    int changed = 0;
    const Result done = inTransaction([&] {
        QSqlQuery q(m_db.db());
        if (!Database::run(
                q, QStringLiteral("update name set password = ? where us = ? and password = ?"),
                {newStored, user, oldStored}))
            return Result::failure(Database::errorText(q));
        changed = q.numRowsAffected();
        // The new password and the end of the remembered sign-ins go together.
        if (endTokens && changed > 0)
            return forgetRemembered(user);
        return Result::success();
    });
    if (!done)
        return {0, done};
    return Fetched<int>::of(changed);
}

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
    if (jb.isNull())
        return Result::success(); // a null stays null
    if (!SharePoints::raisable(jb))
        return fail(QStringLiteral("账户的积分不是数字"));
    // Older sites keep the points as text ("1"), which PostgreSQL does not add to.
    if (!Database::run(q, QStringLiteral("update name set jb=cast(jb as numeric)+? where us=?"),
                       {points, user}))
        return fail(QString());
    if (q.numRowsAffected() != 1)
        return fail(QStringLiteral("找不到账户") + user);
    return Result::success();
}

Result SqlAccountStore::addPoints(const QString &user, int points) {
    QSqlQuery q(m_db.db());
    return addPoints(q, user, points);
}

Fetched<QByteArray> SqlAccountStore::avatar(const QString &user) {
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    if (!Database::run(q, QStringLiteral("select tx from name where us = ?"), {user}))
        return Fetched<QByteArray>::failure(Database::errorText(q));
    return Fetched<QByteArray>::of(q.next() ? q.value(Column::avatar).toByteArray() : QByteArray());
}

Fetched<QByteArray> SqlAccountStore::setAvatar(const QString &user, const QByteArray &picture) {
    using Stored = Fetched<QByteArray>;
    QSqlDatabase db = m_db.db();
    if (!db.transaction())
        return Stored::failure(Database::errorText(db.lastError()));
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

Result SqlAccountStore::recordSignIn(const QString &user, const QDateTime &when,
                                     const std::optional<QString> &address,
                                     const std::optional<QString> &place) {
    QString sql = QStringLiteral("update name set ntime = ?");
    // The clock to the second.
    QDateTime stamp = when;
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

Fetched<QList<RememberedRow>> SqlAccountStore::remembered(const QString &digest,
                                                          const QString &name) {
    using Rows = Fetched<QList<RememberedRow>>;
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    if (!Database::run(q,
                       QStringLiteral("select n.us, n.password, r.seal from remembered r "
                                      "join name n on n.us = r.us where r.digest = ? and r.us = ?"),
                       {digest, name}))
        return Rows::failure(Database::errorText(q));
    const QSqlRecord r = q.record();
    const int user = r.indexOf(Column::user);
    const int password = r.indexOf(Column::password);
    const int seal = r.indexOf(QStringLiteral("seal"));
    QList<RememberedRow> rows;
    while (q.next())
        rows.append(
            {q.value(user).toString(), q.value(password).toString(), q.value(seal).toString()});
    return Rows::of(rows);
}

Result SqlAccountStore::keepRemembered(const QString &digest, const QString &user,
                                       const QString &seal, qint64 made,
                                       const QString &previousDigest) {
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
                {digest, user, seal, made}))
            return Result::failure(Database::errorText(q));
        return Result::success();
    });
}

Result SqlAccountStore::forgetRemembered(const QString &user) {
    QSqlQuery q(m_db.db());
    if (!Database::run(q, QStringLiteral("delete from remembered where us = ?"), {user}))
        return Result::failure(Database::errorText(q));
    return Result::success();
}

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
