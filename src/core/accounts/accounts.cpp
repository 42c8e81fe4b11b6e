#include "accounts.h"

#include "accountrules.h"
#include "database/database.h"
#include "database/fieldlimits.h"
#include "passwords.h"

#include <QList>
#include <QPair>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

Accounts::Outcome Accounts::signIn(const QString &name, const QString &password, Account *account) {
    m_error = AccountRules::signInProblem(name, password);
    if (!m_error.isEmpty())
        return Outcome::Refused;
    return findAndMatch(name, password, true, account);
}

Accounts::Outcome Accounts::signInRemembered(const QString &name, const QString &stored,
                                             Account *account) {
    return findAndMatch(name, stored, false, account);
}

Accounts::Outcome Accounts::findAndMatch(const QString &name, const QString &secret, bool typed,
                                         Account *account) {
    m_error.clear();
    // A remembered name no column can hold belongs to no account; the server is not asked.
    if (!FieldLimits::check(FieldLimits::Field::AccountName, name).isEmpty())
        return Outcome::NotFound;
    if (!m_db.openConn())
        return Outcome::NoConnection;
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select us, password from name where us = ?"));
    q.addBindValue(name);
    if (!q.exec()) {
        m_error = Database::errorText(q.lastError());
        return Outcome::Failed;
    }
    // The name is compared by the server; more than one record may answer (another letter case
    // on a server that ignores case), and the one whose password matches signs in.
    QList<QPair<QString, QString>> rows;
    while (q.next())
        rows.append({q.value(0).toString(), q.value(1).toString()});
    q.finish();
    for (const auto &row : std::as_const(rows)) {
        const QString &stored = row.second;
        const bool match = typed ? Passwords::verify(stored, secret)
                                 : Passwords::normalized(stored) == Passwords::normalized(secret);
        if (!match)
            continue;
        Account found{row.first, stored};
        if (!Passwords::isHash(stored)) {
            // The plain text leaves the table now. Should the update fail, the sign-in still
            // succeeds and the next one tries again.
            rehash(found.user, stored, typed ? secret : stored, &found.stored);
        }
        if (account)
            *account = found;
        return Outcome::Ok;
    }
    return Outcome::NotFound;
}

bool Accounts::rehash(const QString &user, const QString &oldStored, const QString &plain,
                      QString *newStored) {
    const QString hashed = Passwords::hash(plain);
    if (hashed.isEmpty())
        return false;
    QSqlQuery q(m_db.db());
    q.prepare(QStringLiteral("update name set password = ? where us = ? and password = ?"));
    q.addBindValue(hashed);
    q.addBindValue(user);
    q.addBindValue(oldStored);
    if (!q.exec() || q.numRowsAffected() != 1)
        return false;
    *newStored = hashed;
    return true;
}

Accounts::Outcome Accounts::checkName(const QString &name) {
    m_error = FieldLimits::check(FieldLimits::Field::AccountName, name);
    if (!m_error.isEmpty())
        return Outcome::Refused;
    if (!m_db.openConn())
        return Outcome::NoConnection;
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select us from name where us = ?"));
    q.addBindValue(name);
    if (!q.exec()) {
        m_error = Database::errorText(q.lastError());
        return Outcome::Failed;
    }
    return q.next() ? Outcome::Taken : Outcome::Ok;
}

Accounts::Outcome Accounts::create(const QString &name, const QString &password, Account *account) {
    m_error = AccountRules::registrationProblem(name, password, password);
    if (!m_error.isEmpty())
        return Outcome::Refused;
    if (!m_db.openConn())
        return Outcome::NoConnection;
    const QString hashed = Passwords::hash(password);
    if (hashed.isEmpty()) {
        m_error = QStringLiteral("密码无法加密保存");
        return Outcome::Failed;
    }
    QSqlQuery q(m_db.db());
    q.prepare(QStringLiteral("insert into name (us, password, jb) values (?, ?, ?)"));
    q.addBindValue(name);
    q.addBindValue(hashed);
    q.addBindValue(1);
    if (!q.exec()) {
        const QString error = Database::errorText(q.lastError());
        // The name is unique: another client may have taken it since the check.
        const Outcome again = checkName(name);
        if (again == Outcome::Taken || again == Outcome::NoConnection)
            return again;
        m_error = error;
        return Outcome::Failed;
    }
    if (account)
        *account = {name, hashed};
    return Outcome::Ok;
}

Accounts::Outcome Accounts::changePassword(const QString &user, const QString &stored,
                                           const QString &newPassword, Account *account) {
    m_error = FieldLimits::check(FieldLimits::Field::Password, newPassword);
    if (!m_error.isEmpty())
        return Outcome::Refused;
    if (!m_db.openConn())
        return Outcome::NoConnection;
    const QString hashed = Passwords::hash(newPassword);
    if (hashed.isEmpty()) {
        m_error = QStringLiteral("密码无法加密保存");
        return Outcome::Failed;
    }
    QSqlQuery q(m_db.db());
    q.prepare(QStringLiteral("update name set password = ? where us = ? and password = ?"));
    q.addBindValue(hashed);
    q.addBindValue(user);
    q.addBindValue(stored);
    if (!q.exec()) {
        m_error = Database::errorText(q.lastError());
        return Outcome::Failed;
    }
    if (q.numRowsAffected() < 1)
        return Outcome::NotFound;
    if (account)
        *account = {user, hashed};
    return Outcome::Ok;
}
