/*
 * Runs the folder store's add, find and remove as prepared statements on table fwjj of m_db. Each
 * call clears m_error first and, when a statement cannot be prepared or executed, stores the
 * database's reason there, so m_error describes only the latest call. The return value signals
 * failure: false from add, no value from find, -1 from remove.
 */
#include "folders/folderstore.h"

#include "database/database.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {
QString errorText(const QSqlQuery &q) {
    return Database::errorText(q.lastError());
}
} // namespace

bool FolderStore::add(const QString &user, const QString &name, qint64 parent) {
    m_error.clear();
    QSqlQuery q(m_db);
    if (!q.prepare(QStringLiteral("insert into fwjj (ind, wjj, us) values (?, ?, ?)"))) {
        m_error = errorText(q);
        return false;
    }
    q.addBindValue(parent);
    q.addBindValue(name);
    q.addBindValue(user);
    if (!q.exec()) {
        m_error = errorText(q);
        return false;
    }
    return true;
}

std::optional<qint64> FolderStore::find(const QString &user, const QString &name) {
    m_error.clear();
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // The oldest of same-named folders, whatever order the server would return them in.
    if (!q.prepare(QStringLiteral("select iad from fwjj where us = ? and wjj = ? order by iad"))) {
        m_error = errorText(q);
        return std::nullopt;
    }
    q.addBindValue(user);
    q.addBindValue(name);
    if (!q.exec()) {
        m_error = errorText(q);
        return std::nullopt;
    }
    // No matching row leaves m_error empty, which tells not-found apart from a failed statement
    // that also gives no value.
    if (!q.next())
        return std::nullopt;
    bool ok = false;
    const qint64 iad = q.value(0).toLongLong(&ok);
    if (!ok) {
        m_error = QStringLiteral("目录记录的编号无法读取");
        return std::nullopt;
    }
    return iad;
}

int FolderStore::remove(const QString &user, qint64 iad) {
    m_error.clear();
    QSqlQuery q(m_db);
    if (!q.prepare(QStringLiteral("delete from fwjj where iad = ? and us = ?"))) {
        m_error = errorText(q);
        return -1;
    }
    q.addBindValue(iad);
    q.addBindValue(user);
    if (!q.exec()) {
        m_error = errorText(q);
        return -1;
    }
    // A negative count, given when the driver cannot report one, is returned as it is, with
    // m_error set.
    const int deleted = q.numRowsAffected();
    if (deleted < 0)
        m_error = QStringLiteral("数据库没有报告删除的记录数");
    return deleted;
}
