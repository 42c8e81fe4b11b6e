#include "throttle.h"

#include "database/database.h"
#include "servicelog.h"

#include <QSqlQuery>

#include <algorithm>

namespace {
// Names are compared by the database, which may ignore letter case: so does the count.
QString accountKey(const QString &name) {
    return QStringLiteral("u:") + name.toLower();
}
QString addressKey(const QString &address) {
    return QStringLiteral("a:") + address;
}
} // namespace

Fetched<qint64> SignInThrottle::wait(const QString &name, const QString &address, qint64 now) {
    if (const Result open = m_db.openConn(); !open)
        return {0, open};
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    if (!Database::run(q, QStringLiteral("select blocked from throttle where tkey in (?, ?)"),
                       {accountKey(name), addressKey(address)}))
        return Fetched<qint64>::failure(Database::errorText(q));
    qint64 wait = 0;
    while (q.next())
        wait = std::max(wait, q.value(0).toLongLong() - now);
    return Fetched<qint64>::of(wait);
}

Result SignInThrottle::failed(const QString &name, const QString &address, qint64 now) {
    const Result account = count(accountKey(name), m_config.accountFailures, now);
    const Result byAddress = count(addressKey(address), m_config.addressFailures, now);
    return account ? byAddress : account;
}

Result SignInThrottle::count(const QString &key, int allowed, qint64 now) {
    if (const Result open = m_db.openConn(); !open)
        return open;
    QSqlQuery q(m_db.db());
    // The increment is the database's, so that two failures at once both count.
    const QString bump = QStringLiteral(
        "update throttle set failures = case when lastfail < ? then 1 else failures + 1 end, "
        "lastfail = ? where tkey = ?");
    const QVariantList values{now - m_config.windowSeconds, now, key};
    if (!Database::run(q, bump, values))
        return Result::failure(Database::errorText(q));
    if (q.numRowsAffected() < 1) {
        QSqlQuery insert(m_db.db());
        if (!Database::run(insert,
                           QStringLiteral("insert into throttle (tkey, failures, lastfail, "
                                          "blocked) values (?, 1, ?, 0)"),
                           {key, now})) {
            // Another request made the row meanwhile.
            if (!Database::run(q, bump, values))
                return Result::failure(Database::errorText(q));
        }
    }
    QSqlQuery read(m_db.db());
    read.setForwardOnly(true);
    if (!Database::run(read, QStringLiteral("select failures from throttle where tkey = ?"), {key}))
        return Result::failure(Database::errorText(read));
    const int failures = read.next() ? read.value(0).toInt() : 0;
    read.finish();
    if (failures < allowed)
        return Result::success();
    const int doublings = std::min(failures - allowed, 20);
    const qint64 backoff =
        std::min<qint64>(qint64(m_config.backoffSeconds) << doublings, m_config.maxBackoffSeconds);
    qCInfo(lcThrottle) << "sign-in back-off of" << backoff << "seconds after" << failures
                       << "failures";
    QSqlQuery block(m_db.db());
    if (!Database::run(block, QStringLiteral("update throttle set blocked = ? where tkey = ?"),
                       {now + backoff, key}))
        return Result::failure(Database::errorText(block));
    return Result::success();
}

Result SignInThrottle::succeeded(const QString &name) {
    if (const Result open = m_db.openConn(); !open)
        return open;
    QSqlQuery q(m_db.db());
    if (!Database::run(q, QStringLiteral("delete from throttle where tkey = ?"),
                       {accountKey(name)}))
        return Result::failure(Database::errorText(q));
    return Result::success();
}

Result SignInThrottle::purge(qint64 now) {
    if (const Result open = m_db.openConn(); !open)
        return open;
    QSqlQuery q(m_db.db());
    if (!Database::run(q, QStringLiteral("delete from throttle where lastfail < ? and blocked < ?"),
                       {now - m_config.windowSeconds, now}))
        return Result::failure(Database::errorText(q));
    return Result::success();
}
