#include "sharepoints.h"

#include "database/database.h"

#include <QSqlError>
#include <QSqlQuery>

namespace SharePoints {

bool raisable(const QVariant &jb) {
    if (jb.isNull())
        return true;
    bool ok = false;
    jb.toString().trimmed().toDouble(&ok);
    return ok;
}

bool add(QSqlQuery &q, const QString &user, int points, QString *error) {
    auto fail = [&](const QString &reason) {
        *error = reason.isEmpty() ? Database::errorText(q.lastError()) : reason;
        return false;
    };
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("select jb from name where us=?")))
        return fail(QString());
    q.addBindValue(user);
    if (!q.exec())
        return fail(QString());
    if (!q.next())
        return fail(QStringLiteral("找不到账户") + user);
    const QVariant jb = q.value(0);
    q.finish();
    if (jb.isNull())
        return true; // a null stays null
    if (!raisable(jb))
        return fail(QStringLiteral("账户的积分不是数字"));
    if (!q.prepare(QStringLiteral("update name set jb=jb+? where us=?")))
        return fail(QString());
    q.addBindValue(points);
    q.addBindValue(user);
    if (!q.exec())
        return fail(QString());
    if (q.numRowsAffected() != 1)
        return fail(QStringLiteral("找不到账户") + user);
    return true;
}

} // namespace SharePoints
