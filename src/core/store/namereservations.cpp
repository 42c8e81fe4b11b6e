#include "namereservations.h"

#include "database/database.h"
#include "database/likepattern.h"
#include "logging.h"
#include "storechannel.h"

#include <QDateTime>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {
const QString sending = QStringLiteral("sending");
const QString toRemove = QStringLiteral("remove");
const QString sweeping = QStringLiteral("sweeping");
const QString kept = QStringLiteral("kept");
} // namespace

NameReservations::NameReservations(QSqlDatabase db, const QString &holder, const Clock &clock)
    : m_db(std::move(db)), m_holder(holder), m_clock(clock) {
    QString serverClock;
    switch (m_db.driver() ? m_db.driver()->dbmsType() : QSqlDriver::UnknownDbms) {
    case QSqlDriver::PostgreSQL:
        serverClock =
            QStringLiteral("select cast(floor(extract(epoch from now()) * 1000) as bigint)");
        break;
    case QSqlDriver::MSSqlServer:
        serverClock =
            QStringLiteral("select datediff_big(millisecond, '19700101', sysutcdatetime())");
        break;
    default: // SQLite is on this machine; others are left to this machine's clock
        return;
    }
    QSqlQuery q(m_db);
    if (q.exec(serverClock) && q.next())
        m_offsetMs = q.value(0).toLongLong() - QDateTime::currentMSecsSinceEpoch();
    else
        qCWarning(lcReserve) << "no clock from the database:" << Database::errorText(q.lastError());
}

QString NameReservations::newHolder() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

const Clock &NameReservations::systemClock() {
    static const SystemClock clock;
    return clock;
}

qint64 NameReservations::clientNow() {
    return QDateTime::currentSecsSinceEpoch();
}

qint64 NameReservations::now() const {
    // Taken in milliseconds: two holders of one database whose offsets were rounded to whole
    // seconds could disagree by a second, and a lease that ran out for one would not for the
    // other. The offset was measured against this machine's own clock, so that a clock that a
    // test sets ahead is ahead of the database's by as much.
    return (m_clock.now().toMSecsSinceEpoch() + m_offsetMs) / 1000;
}

Result NameReservations::exec(const QString &statement, const QVariantList &values, int *rows) {
    QSqlQuery q(m_db);
    if (!Database::run(q, statement, values))
        return Result::failure(Database::errorText(q));
    if (rows)
        *rows = q.numRowsAffected();
    return Result::success();
}

Fetched<bool> NameReservations::holds(Table table, const QString &name) {
    QSqlQuery q(m_db);
    if (!Database::run(q,
                       table == Table::Records
                           ? QStringLiteral("select count(*) from lbname where name = ?")
                           : QStringLiteral("select count(*) from reservation where name = ?"),
                       {name}) ||
        !q.next())
        return Fetched<bool>::failure(Database::errorText(q));
    const bool held = q.value(0).toInt() > 0;
    // SQLite: a statement still open holds its read lock into the next write.
    q.finish();
    return Fetched<bool>::of(held);
}

Result NameReservations::reserve(const QString &name, const QString &user, const Origin &origin) {
    const Result taken = Result::of(Result::Code::Taken);
    // A name that a record holds is taken without a row of ours ever showing: a delete of that
    // record would meet the row.
    const Fetched<bool> recorded = holds(Table::Records, name);
    if (!recorded.ok())
        return recorded.result;
    if (recorded.value)
        return taken;
    // The key refused the row, or the database failed: only a look tells which. A row that is
    // gone by the time of the look was released meanwhile, and the name may be free again.
    // A database whose schema predates the columns of a kept store takes the row without
    // them: the store goes on, it only cannot be continued later.
    bool withOrigin = origin.known();
    for (int attempt = 0;; ++attempt) {
        const Result inserted =
            withOrigin
                ? exec(QStringLiteral("insert into reservation (name, us, state, holder, seen, "
                                      "origin, originsize, origintime, lx) "
                                      "values (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                       {name, user, sending, m_holder, now(), origin.path, origin.size, origin.time,
                        origin.folderKey})
                : exec(QStringLiteral("insert into reservation (name, us, state, holder, seen) "
                                      "values (?, ?, ?, ?, ?)"),
                       {name, user, sending, m_holder, now()});
        if (inserted)
            break;
        const Fetched<bool> reserved = holds(Table::Reservations, name);
        if (reserved.ok() && reserved.value)
            return taken;
        if (reserved.ok() && withOrigin) {
            qCWarning(lcReserve) << "reserved without its origin:" << inserted.reason;
            withOrigin = false;
            continue;
        }
        if (!reserved.ok() || attempt == 2)
            return inserted;
    }
    // Looked at again now that the row is in: a record that took the name over ended its
    // reservation in the same transaction, so a record not seen now was not there when the
    // row went in.
    const Fetched<bool> after = holds(Table::Records, name);
    if (!after.ok() || after.value) {
        if (const Result released = release(name); !released)
            qCWarning(lcReserve) << "could not release" << name << released.reason;
    }
    if (!after.ok())
        return after.result;
    return after.value ? taken : Result::success();
}

namespace {
Result lostReservation() {
    return Result::failure(QStringLiteral("文件名的保留已失效"), Result::Code::NotFound);
}
} // namespace

Result NameReservations::renew(const QString &name) {
    int rows = 0;
    const Result renewed = exec(QStringLiteral("update reservation set seen = ? where name = ? "
                                               "and holder = ? and state = ?"),
                                {now(), name, m_holder, sending}, &rows);
    if (!renewed)
        return renewed;
    return rows == 1 ? Result::success() : lostReservation();
}

Result NameReservations::keepForResume(const QString &name) {
    int rows = 0;
    const Result done = exec(QStringLiteral("update reservation set state = ?, seen = ? where "
                                            "name = ? and holder = ? and state = ?"),
                             {kept, now(), name, m_holder, sending}, &rows);
    if (!done)
        return done;
    return rows == 1 ? Result::success() : lostReservation();
}

Fetched<QString> NameReservations::takeKept(const QString &user, const Origin &origin) {
    if (!origin.known())
        return Fetched<QString>::of(QString());
    struct Row {
        QString name;
        QString holder;
        qint64 seen;
    };
    QList<Row> rows;
    {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (!Database::run(q,
                           QStringLiteral("select name, holder, seen from reservation where "
                                          "state = ? and us = ? and origin = ? and originsize = ? "
                                          "and origintime = ? and lx = ? order by seen desc"),
                           {kept, user, origin.path, origin.size, origin.time, origin.folderKey}))
            return Fetched<QString>::failure(Database::errorText(q));
        while (q.next())
            rows.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toLongLong()});
    }
    for (const Row &row : std::as_const(rows)) {
        // Taken as it was read: another store of the same file, or a sweep, may take it first.
        int claimed = 0;
        const Result claim =
            exec(QStringLiteral("update reservation set state = ?, holder = ?, seen = ? "
                                "where name = ? and state = ? and holder = ? and seen = ?"),
                 {sending, m_holder, now(), row.name, kept, row.holder, row.seen}, &claimed);
        if (!claim)
            return Fetched<QString>::failure(claim.reason);
        if (claimed == 1)
            return Fetched<QString>::of(row.name);
    }
    return Fetched<QString>::of(QString());
}

Result NameReservations::release(const QString &name) {
    return exec(QStringLiteral("delete from reservation where name = ? and holder = ?"),
                {name, m_holder});
}

Result NameReservations::leaveForSweep(const QString &name) {
    // A sweep that took the row already owns the removal; nothing more to say then.
    return exec(
        QStringLiteral("update reservation set state = ?, seen = ? where name = ? and holder = ?"),
        {toRemove, now(), name, m_holder});
}

Result NameReservations::commitRecord(const StoreRecord &r) {
    if (!m_db.transaction())
        return Result::failure(Database::errorText(m_db.lastError()));
    int rows = 0;
    Result done = exec(QStringLiteral("delete from reservation where name = ? and holder = ? and "
                                      "state = ?"),
                       {r.name, m_holder, sending}, &rows);
    if (done && rows != 1)
        done = lostReservation();
    if (done)
        done = exec(QStringLiteral("insert into lbname (url, path, us, lx, name, siz, bz, date) "
                                   "values (?, ?, ?, ?, ?, ?, ?, ?)"),
                    {r.url, r.path, r.user, r.folderKey, r.name, r.size, r.remark, r.date});
    if (done && m_db.commit())
        return done;
    if (done)
        done = Result::failure(Database::errorText(m_db.lastError()));
    m_db.rollback();
    return done;
}

Result NameReservations::holdForRemoval(const QString &name, const QString &user) {
    const Result busy =
        Result::failure(QStringLiteral("文件名正被其他操作占用"), Result::Code::Taken);
    // Looked at first: on PostgreSQL a refused insert would spoil the caller's transaction.
    const Fetched<bool> held = holds(Table::Reservations, name);
    if (!held.ok())
        return held.result;
    if (held.value)
        return busy;
    // A store that began to look at the name since is the one row that can refuse this.
    if (!exec(QStringLiteral("insert into reservation (name, us, state, holder, seen) "
                             "values (?, ?, ?, ?, ?)"),
              {name, user, toRemove, m_holder, now()}))
        return busy;
    return Result::success();
}

Fetched<QSet<QString>> NameReservations::namesInUse(const QString &bareName) {
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    const QString pattern = QLatin1Char('%') + LikePattern::literal(bareName);
    if (!Database::run(q,
                       QStringLiteral("select name from lbname where name like ? escape '!' "
                                      "union select name from reservation where name like ? "
                                      "escape '!'"),
                       {pattern, pattern}))
        return Fetched<QSet<QString>>::failure(Database::errorText(q));
    QSet<QString> names;
    while (q.next())
        names.insert(q.value(0).toString());
    return Fetched<QSet<QString>>::of(names);
}

NameReservations::Swept NameReservations::sweep(StoreChannel &channel, qint64 leaseSeconds) {
    Swept out;
    struct Row {
        QString name;
        QString state;
        QString holder;
        qint64 seen;
    };
    QList<Row> rows;
    {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (!Database::run(q,
                           QStringLiteral("select name, state, holder, seen from reservation "
                                          "where state = ? or seen < ?"),
                           {toRemove, now() - leaseSeconds})) {
            out.error = Database::errorText(q);
            return out;
        }
        while (q.next())
            rows.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                         q.value(3).toLongLong()});
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row &row = rows.at(i);
        // Take the row as it was read; a holder that renewed it, or another sweep, wins.
        int claimed = 0;
        const Result claim =
            exec(QStringLiteral("update reservation set state = ?, holder = ?, seen = ? "
                                "where name = ? and state = ? and holder = ? and seen = ?"),
                 {sweeping, m_holder, now(), row.name, row.state, row.holder, row.seen}, &claimed);
        if (!claim) {
            out.error = claim.reason;
            return out;
        }
        if (claimed != 1)
            continue;
        auto handBack = [&] {
            if (const Result back = leaveForSweep(row.name); !back)
                qCWarning(lcSweep) << "row of" << row.name << "not handed back:" << back.reason;
        };
        const Fetched<bool> recorded = holds(Table::Records, row.name);
        if (!recorded.ok()) {
            out.error = recorded.result.reason;
            handBack();
            return out;
        }
        Result removed = Result::success();
        // A name that a record holds is that record's file: only the row goes.
        if (!recorded.value)
            removed = channel.remove(row.name);
        if (removed.ok() || removed.code == Result::Code::NotFound) {
            if (const Result released = release(row.name); released)
                ++out.removed;
            else
                qCWarning(lcSweep) << "row of" << row.name << "not dropped:" << released.reason;
            continue;
        }
        qCInfo(lcReserve) << "sweep could not remove" << row.name << removed.reason;
        handBack();
        // The server is away: the other rows wait for the next sweep as well.
        out.left = int(rows.size() - i);
        return out;
    }
    dropUnfinished(channel, leaseSeconds, &out);
    return out;
}

void NameReservations::dropUnfinished(StoreChannel &channel, qint64 leaseSeconds, Swept *out) {
    // A transfer that renewed its row within the lease is alive, however long ago its upload
    // began. The names are read once, and only when the store has an upload to ask about.
    bool read = false;
    QSet<QString> live;
    const auto isLive = [&](const QString &name) {
        if (!read) {
            read = true;
            QSqlQuery q(m_db);
            q.setForwardOnly(true);
            if (!Database::run(q,
                               QStringLiteral("select name from reservation where state = ? and "
                                              "seen >= ?"),
                               {sending, now() - leaseSeconds})) {
                out->error = Database::errorText(q);
                return true;
            }
            while (q.next())
                live.insert(q.value(0).toString());
        }
        // Without the database's word every upload counts as alive.
        return !out->error.isEmpty() || live.contains(name);
    };
    const Fetched<int> dropped = channel.dropUnfinished(leaseSeconds, isLive);
    if (dropped.ok())
        out->uploadsDropped = dropped.value;
    else
        qCInfo(lcSweep) << "unfinished uploads stay for now:" << dropped.result.reason;
}
