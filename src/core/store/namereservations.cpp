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
} // namespace

NameReservations::NameReservations(QSqlDatabase db, const QString &holder)
    : m_db(std::move(db)), m_holder(holder) {
    QString clock;
    switch (m_db.driver() ? m_db.driver()->dbmsType() : QSqlDriver::UnknownDbms) {
    case QSqlDriver::PostgreSQL:
        clock = QStringLiteral("select cast(extract(epoch from now()) as bigint)");
        break;
    case QSqlDriver::MSSqlServer:
        clock = QStringLiteral("select datediff_big(second, '19700101', sysutcdatetime())");
        break;
    default: // SQLite is on this machine; others are left to this machine's clock
        return;
    }
    QSqlQuery q(m_db);
    if (q.exec(clock) && q.next())
        m_offset = q.value(0).toLongLong() - clientNow();
    else
        qCWarning(lcReserve) << "no clock from the database:" << Database::errorText(q.lastError());
}

QString NameReservations::newHolder() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

qint64 NameReservations::clientNow() {
    return QDateTime::currentSecsSinceEpoch();
}

qint64 NameReservations::now() const {
    return clientNow() + m_offset;
}

bool NameReservations::exec(const QString &statement, const QVariantList &values, QString *error,
                            int *rows) {
    QSqlQuery q(m_db);
    if (!Database::run(q, statement, values)) {
        *error = Database::errorText(q);
        return false;
    }
    if (rows)
        *rows = q.numRowsAffected();
    return true;
}

bool NameReservations::holds(Table table, const QString &name, bool *held, QString *error) {
    QSqlQuery q(m_db);
    const bool prepared =
        q.prepare(table == Table::Records
                      ? QStringLiteral("select count(*) from lbname where name = ?")
                      : QStringLiteral("select count(*) from reservation where name = ?"));
    q.addBindValue(name);
    if (!prepared || !q.exec() || !q.next()) {
        *error = Database::errorText(q.lastError());
        return false;
    }
    *held = q.value(0).toInt() > 0;
    // SQLite: a statement still open holds its read lock into the next write.
    q.finish();
    return true;
}

NameReservations::Claim NameReservations::reserve(const QString &name, const QString &user,
                                                  QString *error) {
    // A name that a record holds is taken without a row of ours ever showing: a delete of that
    // record would meet the row.
    bool held = false;
    if (!holds(Table::Records, name, &held, error))
        return Claim::Failed;
    if (held)
        return Claim::Taken;
    // The key refused the row, or the database failed: only a look tells which. A row that is
    // gone by the time of the look was released meanwhile, and the name may be free again.
    for (int attempt = 0;; ++attempt) {
        QString insertError;
        if (exec(QStringLiteral("insert into reservation (name, us, state, holder, seen) "
                                "values (?, ?, ?, ?, ?)"),
                 {name, user, sending, m_holder, now()}, &insertError))
            break;
        QString lookError;
        const bool looked = holds(Table::Reservations, name, &held, &lookError);
        if (looked && held)
            return Claim::Taken;
        if (!looked || attempt == 2) {
            *error = insertError;
            return Claim::Failed;
        }
    }
    // Looked at again now that the row is in: a record that took the name over ended its
    // reservation in the same transaction, so a record not seen now was not there when the
    // row went in.
    const bool looked = holds(Table::Records, name, &held, error);
    if (!looked || held) {
        QString releaseError;
        if (!release(name, &releaseError))
            qCWarning(lcReserve) << "could not release" << name << releaseError;
    }
    if (!looked)
        return Claim::Failed;
    return held ? Claim::Taken : Claim::Reserved;
}

bool NameReservations::renew(const QString &name, bool *lost, QString *error) {
    *lost = false;
    int rows = 0;
    if (!exec(QStringLiteral("update reservation set seen = ? where name = ? and holder = ? "
                             "and state = ?"),
              {now(), name, m_holder, sending}, error, &rows))
        return false;
    if (rows != 1) {
        *lost = true;
        *error = QStringLiteral("文件名的保留已失效");
        return false;
    }
    return true;
}

bool NameReservations::release(const QString &name, QString *error) {
    return exec(QStringLiteral("delete from reservation where name = ? and holder = ?"),
                {name, m_holder}, error);
}

bool NameReservations::leaveForSweep(const QString &name, QString *error) {
    // A sweep that took the row already owns the removal; nothing more to say then.
    return exec(
        QStringLiteral("update reservation set state = ?, seen = ? where name = ? and holder = ?"),
        {toRemove, now(), name, m_holder}, error);
}

bool NameReservations::commitRecord(const StoreRecord &r, bool *lost, QString *error) {
    *lost = false;
    if (!m_db.transaction()) {
        *error = Database::errorText(m_db.lastError());
        return false;
    }
    int rows = 0;
    bool ok = exec(QStringLiteral("delete from reservation where name = ? and holder = ? and "
                                  "state = ?"),
                   {r.name, m_holder, sending}, error, &rows);
    if (ok && rows != 1) {
        *lost = true;
        *error = QStringLiteral("文件名的保留已失效");
        ok = false;
    }
    ok = ok && exec(QStringLiteral("insert into lbname (url, path, us, lx, name, siz, bz, date) "
                                   "values (?, ?, ?, ?, ?, ?, ?, ?)"),
                    {r.url, r.path, r.user, r.folderKey, r.name, r.size, r.remark, r.date}, error);
    if (ok && m_db.commit())
        return true;
    if (ok)
        *error = Database::errorText(m_db.lastError());
    m_db.rollback();
    return false;
}

bool NameReservations::holdForRemoval(const QString &name, const QString &user, bool *busy,
                                      QString *error) {
    *busy = false;
    // Looked at first: on PostgreSQL a refused insert would spoil the caller's transaction.
    bool held = false;
    if (!holds(Table::Reservations, name, &held, error))
        return false;
    if (held) {
        *busy = true;
        *error = QStringLiteral("文件名正被其他操作占用");
        return false;
    }
    // A store that began to look at the name since is the one row that can refuse this.
    *busy = !exec(QStringLiteral("insert into reservation (name, us, state, holder, seen) "
                                 "values (?, ?, ?, ?, ?)"),
                  {name, user, toRemove, m_holder, now()}, error);
    return !*busy;
}

QSet<QString> NameReservations::namesInUse(const QString &bareName, QString *error) {
    QSet<QString> names;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    const bool prepared = q.prepare(
        QStringLiteral("select name from lbname where name like ? escape '!' "
                       "union select name from reservation where name like ? escape '!'"));
    const QString pattern = QLatin1Char('%') + LikePattern::literal(bareName);
    q.addBindValue(pattern);
    q.addBindValue(pattern);
    if (!prepared || !q.exec()) {
        *error = Database::errorText(q.lastError());
        return names;
    }
    while (q.next())
        names.insert(q.value(0).toString());
    return names;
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
        const bool prepared =
            q.prepare(QStringLiteral("select name, state, holder, seen from reservation "
                                     "where state = ? or seen < ?"));
        q.addBindValue(toRemove);
        q.addBindValue(now() - leaseSeconds);
        if (!prepared || !q.exec()) {
            out.error = Database::errorText(q.lastError());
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
        QString error;
        if (!exec(QStringLiteral("update reservation set state = ?, holder = ?, seen = ? "
                                 "where name = ? and state = ? and holder = ? and seen = ?"),
                  {sweeping, m_holder, now(), row.name, row.state, row.holder, row.seen}, &error,
                  &claimed)) {
            out.error = error;
            return out;
        }
        if (claimed != 1)
            continue;
        bool isRecorded = false;
        if (!holds(Table::Records, row.name, &isRecorded, &out.error)) {
            if (!leaveForSweep(row.name, &error))
                qCWarning(lcSweep) << "row of" << row.name << "not handed back:" << error;
            return out;
        }
        TransferResult removed = TransferResult::success();
        // A name that a record holds is that record's file: only the row goes.
        if (!isRecorded)
            removed = channel.remove(row.name);
        if (removed.ok() || removed.code == TransferResult::Code::NotFound) {
            if (release(row.name, &error))
                ++out.removed;
            else
                qCWarning(lcSweep) << "row of" << row.name << "not dropped:" << error;
            continue;
        }
        qCInfo(lcReserve) << "sweep could not remove" << row.name << removed.reason;
        if (!leaveForSweep(row.name, &error))
            qCWarning(lcSweep) << "row of" << row.name << "not handed back:" << error;
        // The server is away: the other rows wait for the next sweep as well.
        out.left = int(rows.size() - i);
        return out;
    }
    return out;
}
