/*
 * Answers the folder store's four questions with statements on fwjj run through Database::run,
 * every value bound in the order of its placeholders. Each failure returns a Fetched or Result
 * carrying Database::errorText of the query; each success carries the rows, the key, the count or
 * nothing.
 */
#include "folders/sqlfolderstore.h"

#include "database/database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
// The columns of fwjj.
namespace Column {
const QString iad = QStringLiteral("iad");
const QString parent = QStringLiteral("ind");
const QString name = QStringLiteral("wjj");
} // namespace Column

} // namespace

Fetched<QList<FolderRecord>> SqlFolderStore::list(const QString &user) {
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    if (!Database::run(q, QStringLiteral("select iad, ind, wjj from fwjj where us=?"), {user}))
        return Fetched<QList<FolderRecord>>::failure(Database::errorText(q));
    // Column positions are looked up once from the result's record, then every row is read by
    // them; the rows keep the order the database returns.
    const QSqlRecord r = q.record();
    const int iad = r.indexOf(Column::iad);
    const int parent = r.indexOf(Column::parent);
    const int name = r.indexOf(Column::name);
    QList<FolderRecord> rows;
    while (q.next())
        rows.append({q.value(iad), q.value(parent), q.value(name)});
    return Fetched<QList<FolderRecord>>::of(rows);
}

Result SqlFolderStore::add(const QString &user, const QString &name, qint64 parent) {
    QSqlQuery q(m_db.db());
    // Bound in the column list's order: parent for ind, name for wjj, user for us.
    if (!Database::run(q, QStringLiteral("insert into fwjj (ind, wjj, us) values (?, ?, ?)"),
                       {parent, name, user}))
        return Result::failure(Database::errorText(q));
    return Result::success();
}

Fetched<std::optional<qint64>> SqlFolderStore::find(const QString &user, const QString &name) {
    using Found = Fetched<std::optional<qint64>>;
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    // The oldest of same-named folders, whatever order the server would return them in.
    if (!Database::run(q,
                       QStringLiteral("select iad from fwjj where us = ? and wjj = ? order by iad"),
                       {user, name}))
        return Found::failure(Database::errorText(q));
    // No row is a successful empty value; the commands treat it as not found, not as a failure.
    if (!q.next())
        return Found::of(std::nullopt);
    bool ok = false;
    // A key that does not convert to a whole number fails the call rather than giving a wrong key.
    const qint64 iad = q.value(Column::iad).toLongLong(&ok);
    if (!ok)
        return Found::failure(QStringLiteral("目录记录的编号无法读取"));
    return Found::of(iad);
}

Fetched<int> SqlFolderStore::remove(const QString &user, qint64 iad) {
    QSqlQuery q(m_db.db());
    if (!Database::run(q, QStringLiteral("delete from fwjj where iad = ? and us = ?"), {iad, user}))
        return Fetched<int>::failure(Database::errorText(q));
    const int deleted = q.numRowsAffected();
    // The driver gives -1 when it cannot report the count; that becomes a failure, so callers
    // never see a negative count.
    if (deleted < 0)
        return Fetched<int>::failure(QStringLiteral("数据库没有报告删除的记录数"));
    return Fetched<int>::of(deleted);
}
