/*
 * Keeps failure counts in table throttle, one row per text key whose prefix tells the kind of
 * limit apart. reserve and reserveRegistration build their limits and hand them to reserveAll,
 * which opens the connection, sorts the limits, makes missing rows and retries tryReserve up to
 * three times when a row vanished. tryReserve counts every key in one transaction and sets a
 * back-off once a count reaches its allowance; at the first key in a back-off it rolls everything
 * back and reports a wait instead. The reservation it returns is later passed to succeeded or
 * release, which undo counts through giveBack, while purge drops rows that hold nothing back.
 */
#include "throttle.h"

#include "database/database.h"
#include "servicelog.h"

#include <QSqlQuery>

#include <algorithm>

namespace {
// Names are compared by the database, which may ignore letter case: so does the count.
QString pairKey(const QString &name, const QString &address) {
    return QStringLiteral("p:") + address + QLatin1Char(' ') + name.toLower();
}
QString accountKey(const QString &name) {
    // "Ann" and "ann" share the row "u:ann".
    return QStringLiteral("u:") + name.toLower();
}
QString addressKey(const QString &address) {
    // The address is used as given, not lowered.
    return QStringLiteral("a:") + address;
}
QString registrationKey(const QString &address) {
    // A separate prefix, so registrations and sign-ins from one address are counted apart.
    return QStringLiteral("r:") + address;
}
} // namespace

Fetched<SignInThrottle::Reservation> SignInThrottle::reserve(const QString &name,
                                                             const QString &address, qint64 now) {
    // Three limits, each with its own allowance from the configuration; all three are counted in
    // one transaction or none is.
    return reserveAll({{pairKey(name, address), m_config.accountFailures},
                       {accountKey(name), m_config.accountAloneFailures},
                       {addressKey(address), m_config.addressFailures}},
                      now);
}

Fetched<SignInThrottle::Reservation> SignInThrottle::reserveRegistration(const QString &address,
                                                                         qint64 now) {
    // A single limit, so a back-off here turns away registrations only.
    return reserveAll({{registrationKey(address), m_config.registrations}}, now);
}

// The limits come by value because they are sorted here.
Fetched<SignInThrottle::Reservation> SignInThrottle::reserveAll(QList<Limit> limits, qint64 now) {
    // A failed open is passed back with an empty reservation.
    if (const Result open = m_db.openConn(); !open)
        return {{}, open};
    // Rows are held in one order, so that two attempts at once never wait for each other.
    std::sort(limits.begin(), limits.end(),
              [](const Limit &a, const Limit &b) { return a.key < b.key; });
    // A row purged between its making and the count is made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Every round makes any missing row again, since a purge may have removed one after the
        // previous round.
        for (const Limit &limit : std::as_const(limits)) {
            QSqlQuery make(m_db.db());
            // Another request may make the row at the same moment: then it is there.
            Database::run(make,
                          QStringLiteral("insert into throttle (tkey, failures, lastfail, blocked) "
                                         "select ?, 0, 0, 0 where not exists "
                                         "(select 1 from throttle where tkey = ?)"),
                          {limit.key, limit.key});
        }
        const Fetched<Reservation> taken = tryReserve(limits, now);
        // Only a row that vanished before its count gives NotFound; a turned-away attempt, a
        // failure or a success ends the loop.
        if (taken.result != Result::Code::NotFound)
            return taken;
    }
    return Fetched<Reservation>::failure(QStringLiteral("the throttle's rows keep going"));
}

Fetched<SignInThrottle::Reservation> SignInThrottle::tryReserve(const QList<Limit> &limits,
                                                                qint64 now) {
    QSqlDatabase db = m_db.db();
    // One transaction, so the counts and back-offs of all keys are written together or not at all.
    if (!db.transaction())
        return Fetched<Reservation>::failure(Database::errorText(db.lastError()));
    QSqlQuery q(db);
    // The query is finished before the rollback, and a failure is Failed unless a caller names
    // another code.
    auto failed = [&](const QString &why, Result::Code code = Result::Code::Failed) {
        q.finish();
        db.rollback();
        return Fetched<Reservation>::failure(why, code);
    };
    Reservation taken;
    // The count is the database's and holds the row to the commit: of many attempts at once
    // each sees the one before it, and none passes a back-off another one started.
    const QString bump = QStringLiteral(
        "update throttle set failures = case when lastfail < ? then 1 else failures + 1 end, "
        "lastfail = ? where tkey = ? and blocked <= ?");
    for (const Limit &limit : limits) {
        // With a window of 900 and now 10000, a row last failed at 9000 (before 9100) restarts at
        // 1, while one at 9500 goes up by one; a row whose blocked is later than now is left
        // unchanged.
        if (!Database::run(q, bump, {now - m_config.windowSeconds, now, limit.key, now}))
            return failed(Database::errorText(q));
        // No row changed means the key is in a back-off or its row is gone; the select below tells
        // the two apart.
        const bool counted = q.numRowsAffected() == 1;
        if (!Database::run(q,
                           QStringLiteral("select failures, blocked from throttle where tkey = ?"),
                           {limit.key}))
            return failed(Database::errorText(q));
        if (!q.next())
            return failed(QString(), Result::Code::NotFound);
        const int failures = q.value(0).toInt();
        const qint64 blocked = q.value(1).toLongLong();
        q.finish();
        if (!counted) {
            // In a back-off: nothing is counted, and the attempt is turned away.
            q.finish();
            db.rollback();
            Reservation turnedAway;
            // At least one second, so a turned-away attempt never reads as wait 0, which means go
            // on.
            turnedAway.wait = std::max<qint64>(blocked - now, 1);
            return Fetched<Reservation>::of(turnedAway);
        }
        // Before and after start out equal, so giveBack leaves blocked alone unless this attempt
        // sets a back-off.
        Reservation::Held held{limit.key, blocked, blocked};
        if (failures >= limit.allowed) {
            // This attempt uses the last one allowed: the ones after it wait, whatever it
            // turns out to be.
            const int doublings = std::min(failures - limit.allowed, 20);
            // With an allowance of 5 and backoffSeconds of 30, failures 5, 6 and 7 give 30, 60 and
            // 120 seconds, never more than maxBackoffSeconds.
            const qint64 backoff = std::min<qint64>(qint64(m_config.backoffSeconds) << doublings,
                                                    m_config.maxBackoffSeconds);
            // Kept so that giveBack can tell this attempt's back-off from one set by another
            // attempt.
            held.blockedAfter = now + backoff;
            if (!Database::run(q, QStringLiteral("update throttle set blocked = ? where tkey = ?"),
                               {held.blockedAfter, limit.key}))
                return failed(Database::errorText(q));
            // Only the length and the count are logged, never the key with its name or address.
            qCInfo(lcThrottle) << "back-off of" << backoff << "seconds after" << failures
                               << "attempts";
        }
        taken.held.append(held);
    }
    q.finish();
    // A failed commit counts nothing, so the attempt gets a failure and no reservation.
    if (!db.commit()) {
        const QString why = Database::errorText(db.lastError());
        db.rollback();
        return Fetched<Reservation>::failure(why);
    }
    return Fetched<Reservation>::of(taken);
}

// Callers open the connection first. In one statement the count drops by one but never below 0,
// and blocked returns to its old value only while it still holds this attempt's value: if this
// attempt set 10030 over 0 and a later one set 10090, then 10090 stays.
Result SignInThrottle::giveBack(const Reservation::Held &held) {
    QSqlQuery q(m_db.db());
    // The back-off this attempt started goes with it; one another attempt started since stays.
    if (!Database::run(q,
                       QStringLiteral("update throttle set failures = case when failures > 0 "
                                      "then failures - 1 else 0 end, blocked = case when "
                                      "blocked = ? then ? else blocked end where tkey = ?"),
                       {held.blockedAfter, held.blockedBefore, held.key}))
        return Result::failure(Database::errorText(q));
    return Result::success();
}

Result SignInThrottle::succeeded(const QString &name, const QString &address,
                                 const Reservation &taken) {
    if (const Result open = m_db.openConn(); !open)
        return open;
    QSqlQuery q(m_db.db());
    // The keys are rebuilt from name and address, so they must be the ones the reservation was
    // made with; a missing row is no error.
    if (!Database::run(q, QStringLiteral("delete from throttle where tkey in (?, ?)"),
                       {pairKey(name, address), accountKey(name)}))
        return Result::failure(Database::errorText(q));
    // Only the address key gets this attempt back; a reservation without that key gives nothing
    // back.
    for (const Reservation::Held &held : taken.held)
        if (held.key == addressKey(address))
            return giveBack(held);
    return Result::success();
}

Result SignInThrottle::release(const Reservation &taken) {
    if (const Result open = m_db.openConn(); !open)
        return open;
    Result outcome;
    // Every key is given back even after one fails; the result of the last failing one is
    // returned.
    for (const Reservation::Held &held : taken.held)
        if (const Result given = giveBack(held); !given)
            outcome = given;
    return outcome;
}

Result SignInThrottle::purge(qint64 now) {
    if (const Result open = m_db.openConn(); !open)
        return open;
    QSqlQuery q(m_db.db());
    // A row stays while its last failure is within the window or its back-off has not ended.
    if (!Database::run(q, QStringLiteral("delete from throttle where lastfail < ? and blocked < ?"),
                       {now - m_config.windowSeconds, now}))
        return Result::failure(Database::errorText(q));
    return Result::success();
}
