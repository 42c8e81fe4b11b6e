#include "catalogue/sqlfilecatalogue.h"

#include "accounts/sqlaccountstore.h"
#include "database/database.h"
#include "database/likepattern.h"
#include "fileops/remotenaming.h"
#include "store/namereservations.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
// The columns of lbname.
namespace Column {
const QString id = QStringLiteral("id");
const QString user = QStringLiteral("us");
const QString name = QStringLiteral("name");
const QString url = QStringLiteral("url");
const QString size = QStringLiteral("siz");
const QString date = QStringLiteral("date");
const QString remark = QStringLiteral("bz");
const QString path = QStringLiteral("path");
const QString folder = QStringLiteral("lx");
} // namespace Column

const QString selectRows =
    QStringLiteral("select ") + Column::id + QStringLiteral(", ") + Column::user +
    QStringLiteral(", ") + Column::name + QStringLiteral(", ") + Column::url +
    QStringLiteral(", ") + Column::size + QStringLiteral(", ") + Column::date +
    QStringLiteral(", ") + Column::remark + QStringLiteral(", ") + Column::path +
    QStringLiteral(", ") + Column::folder + QStringLiteral(" from lbname ");

// Where a query's record holds each column, found once per query.
struct RowReader {
    explicit RowReader(const QSqlRecord &r)
        : id(r.indexOf(Column::id)), user(r.indexOf(Column::user)), name(r.indexOf(Column::name)),
          url(r.indexOf(Column::url)), size(r.indexOf(Column::size)), date(r.indexOf(Column::date)),
          remark(r.indexOf(Column::remark)), path(r.indexOf(Column::path)),
          folder(r.indexOf(Column::folder)) {}
    FileRow read(const QSqlQuery &q) const {
        return {q.value(id),
                q.value(user).toString(),
                q.value(name).toString(),
                q.value(url).toString(),
                q.value(size).toString(),
                q.value(date).toString(),
                q.value(remark).toString(),
                q.value(path).toString(),
                q.value(folder).toString()};
    }
    int id, user, name, url, size, date, remark, path, folder;
};

// Whether the record id is still there; false also when the question fails.
bool recordExists(QSqlQuery &q, const QVariant &id) {
    const bool exists =
        Database::run(q, QStringLiteral("select count(*) from lbname where id=?"), {id}) &&
        q.next() && q.value(0).toInt() > 0;
    q.finish();
    return exists;
}
} // namespace

QString SqlFileCatalogue::searchPattern(const QString &keyword) {
    return QLatin1Char('%') + LikePattern::keepingWildcards(keyword) + QLatin1Char('%');
}

Fetched<QList<FileRow>> SqlFileCatalogue::rows(QSqlQuery &q) {
    QList<FileRow> out;
    const RowReader reader(q.record());
    while (q.next())
        out.append(reader.read(q));
    return Fetched<QList<FileRow>>::of(out);
}

Fetched<QList<FileRow>> SqlFileCatalogue::folderFiles(const QString &user,
                                                      const QString &nodeText) {
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    if (!Database::run(q, selectRows + QStringLiteral("where us=? and lx like ? escape '!'"),
                       {user, LikePattern::containing(nodeText)}))
        return Fetched<QList<FileRow>>::failure(Database::errorText(q));
    return rows(q);
}

Fetched<QList<FileRow>> SqlFileCatalogue::publicFiles(const QString &keyword) {
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    if (!Database::run(q, selectRows + QStringLiteral("where lx=? and name like ? escape '!'"),
                       {publicFolder(), searchPattern(keyword)}))
        return Fetched<QList<FileRow>>::failure(Database::errorText(q));
    return rows(q);
}

Fetched<std::optional<FileRow>> SqlFileCatalogue::firstRecord(const QString &name,
                                                              const QString &user) {
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    const bool ran =
        user.isEmpty()
            ? Database::run(q, selectRows + QStringLiteral("where name = ? order by id"), {name})
            : Database::run(q, selectRows + QStringLiteral("where us = ? and name = ? order by id"),
                            {user, name});
    if (!ran)
        return Fetched<std::optional<FileRow>>::failure(Database::errorText(q));
    if (!q.next())
        return Fetched<std::optional<FileRow>>::of(std::nullopt);
    return Fetched<std::optional<FileRow>>::of(RowReader(q.record()).read(q));
}

Fetched<bool> SqlFileCatalogue::readable(const QString &name, const QString &user) {
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    if (!Database::run(q,
                       QStringLiteral("select count(*) from lbname where name = ? and "
                                      "(us = ? or lx = ?)"),
                       {name, user, publicFolder()}) ||
        !q.next())
        return Fetched<bool>::failure(Database::errorText(q));
    return Fetched<bool>::of(q.value(0).toInt() > 0);
}

template <typename Change>
Result SqlFileCatalogue::changeWithPoints(const QString &user, const QString &name,
                                          const QString &rewarded, int points,
                                          const PausePoint &pause, int *earned, Change change) {
    if (earned)
        *earned = 0;
    QSqlDatabase db = m_db.db();
    if (!db.transaction())
        return Result::failure(Database::errorText(db.lastError()));
    // The queries outlive the rollback: a statement cannot be released inside a transaction
    // that has failed.
    QSqlQuery lockQuery(db);
    QSqlQuery changeQuery(db);
    QSqlQuery rewardQuery(db);
    QSqlQuery pointsQuery(db);
    // Every record of the name is held until the end: a delete of the same file waits, or,
    // when it came first, leaves nothing to share.
    if (pause)
        pause(QStringLiteral("locking"));
    if (!Database::run(lockQuery, QStringLiteral("update lbname set lx = lx where name = ?"),
                       {name})) {
        const Result failed = Result::failure(Database::errorText(lockQuery));
        db.rollback();
        return failed;
    }
    if (pause)
        pause(QStringLiteral("locked"));
    Result outcome = change(changeQuery);
    // A share earns once: the reward row is the memory of it, kept when the records go, so
    // sharing, deleting and storing the same file again earns nothing more. The records of the
    // name are held, so a second share of the same file waits here and then finds the row.
    bool pays = false;
    if (outcome.ok()) {
        if (Database::run(rewardQuery,
                          QStringLiteral("insert into reward (us, name, receiver) select ?, ?, ? "
                                         "where not exists (select 1 from reward where us = ? "
                                         "and name = ? and receiver = ?)"),
                          {user, name, rewarded, user, name, rewarded}))
            pays = rewardQuery.numRowsAffected() == 1;
        else
            outcome = Result::failure(Database::errorText(rewardQuery));
    }
    if (outcome.ok() && pays)
        outcome = SqlAccountStore::addPoints(pointsQuery, user, points);
    if (outcome.ok()) {
        if (db.commit()) {
            if (earned && pays)
                *earned = points;
            return outcome;
        }
        outcome = Result::failure(Database::errorText(db.lastError()));
    }
    db.rollback();
    return outcome;
}

Result SqlFileCatalogue::sharePublicly(const QString &user, const FileRow &own, const QDate &date,
                                       int points, const PausePoint &pause, int *earned) {
    // Only a record that is still not public is moved, so a share made meanwhile elsewhere
    // cannot earn the points twice; the one that comes second is refused.
    const auto change = [&](QSqlQuery &q) {
        if (!Database::run(
                q,
                QStringLiteral(
                    "update lbname set lx=?, date=? where id=? and (lx is null or lx<>?)"),
                {publicFolder(), date, own.id, publicFolder()}))
            return Result::failure(Database::errorText(q));
        if (q.numRowsAffected() == 1)
            return Result::success();
        return recordExists(q, own.id) ? Result::failure(QString(), Result::Code::Refused)
                                       : Result::failure(QString(), Result::Code::NotFound);
    };
    // The public is remembered as the receiver with no name, which no account has.
    return changeWithPoints(user, own.name, QStringLiteral(""), points, pause, earned, change);
}

Result SqlFileCatalogue::shareWithUser(const QString &user, const FileRow &own,
                                       const QString &receiver, const QDate &date, int points,
                                       const PausePoint &pause, int *earned) {
    // Names differ by more than letter case, so the receiver is one account whatever its case.
    if (receiver.compare(user, Qt::CaseInsensitive) == 0)
        return Result::failure(ShareRefusals::toOneself(), Result::Code::Refused);
    const auto change = [&](QSqlQuery &q) {
        // A delete that came first has taken the record, and may be taking the file.
        if (!Database::run(q, QStringLiteral("select siz, bz from lbname where id=?"), {own.id}))
            return Result::failure(Database::errorText(q));
        if (!q.next())
            return Result::failure(QString(), Result::Code::NotFound);
        // Carried as the record holds them, a missing remark staying missing.
        const QVariant size = q.value(Column::size);
        const QVariant remark = q.value(Column::remark);
        q.finish();
        // A record for a name without an account reaches nobody, and earns no point.
        const Fetched<bool> known = SqlAccountStore::exists(q, receiver);
        if (!known.ok())
            return known.result;
        if (!known.value)
            return Result::failure(QString(), Result::Code::Refused);
        // One copy per receiver: a record of the name is held already, as the receiver's copy
        // or as the file itself when it went round back to him.
        if (!Database::run(q,
                           QStringLiteral("select count(*) from lbname where us = ? and name = ?"),
                           {receiver, own.name}) ||
            !q.next())
            return Result::failure(Database::errorText(q));
        const bool held = q.value(0).toInt() > 0;
        q.finish();
        if (held)
            return Result::failure(ShareRefusals::heldAlready(receiver), Result::Code::Refused);
        if (!Database::run(q,
                           QStringLiteral("insert into lbname (us, lx, name, siz, bz, date) "
                                          "values (?, ?, ?, ?, ?, ?)"),
                           {receiver, personalFolder(), own.name, size, remark, date}))
            return Result::failure(Database::errorText(q));
        return Result::success();
    };
    return changeWithPoints(user, own.name, receiver.toLower(), points, pause, earned, change);
}

Fetched<bool> SqlFileCatalogue::removeOwnRecord(const QString &name, const QVariant &recordId,
                                                const QString &user, NameReservations &names,
                                                const PausePoint &pause) {
    QSqlDatabase db = m_db.db();
    QSqlQuery q(db);
    auto failed = [&](const QSqlError &why, Result::Code code = Result::Code::Failed) {
        const Fetched<bool> ended =
            Fetched<bool>::failure(why.isValid() ? Database::errorText(why) : QString(), code);
        q.finish();
        db.rollback();
        return ended;
    };
    if (!db.transaction())
        return failed(db.lastError());
    if (pause)
        pause(QStringLiteral("locking"));
    if (!Database::run(q, QStringLiteral("update lbname set lx = lx where name = ?"), {name}))
        return failed(q.lastError());
    if (pause)
        pause(QStringLiteral("locked"));
    if (!Database::run(q, QStringLiteral("select count(*) from lbname where id = ?"), {recordId}) ||
        !q.next())
        return failed(q.lastError());
    if (q.value(0).toInt() == 0)
        return failed(QSqlError(), Result::Code::NotFound);
    if (!Database::run(q, QStringLiteral("select count(*) from lbname where name = ? and id <> ?"),
                       {name, recordId}) ||
        !q.next())
        return failed(q.lastError());
    // Personal-share copies and the public record address the same remote file: while any
    // other record points at the name, only this user's record goes.
    const bool last = q.value(0).toInt() == 0;
    q.finish();
    if (last) {
        if (const Result held = names.holdForRemoval(name, user); !held) {
            db.rollback();
            return {false, held};
        }
    }
    if (!Database::run(q, QStringLiteral("delete from lbname where id = ?"), {recordId}))
        return failed(q.lastError());
    if (!db.commit())
        return failed(db.lastError());
    return Fetched<bool>::of(last);
}
