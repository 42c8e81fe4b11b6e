#include "accounts.h"

#include "accountrules.h"
#include "database/database.h"
#include "database/fieldlimits.h"
#include "passwords.h"

#include <QDateTime>
#include <QList>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

Accounts::Outcome Accounts::signIn(const QString &name, const QString &password, Account *account) {
    m_error = AccountRules::signInProblem(name, password);
    if (!m_error.isEmpty())
        return Outcome::Refused;
    return findAndMatch(name, password, account);
}

Accounts::Outcome Accounts::signInRemembered(const QString &name, const QString &token,
                                             Account *account) {
    m_error.clear();
    // What an older client remembered (the stored hash, or the password itself) is no token:
    // it is refused without a word and the login window asks.
    if (!Passwords::isToken(token))
        return Outcome::NotFound;
    if (!FieldLimits::check(FieldLimits::Field::AccountName, name).isEmpty())
        return Outcome::NotFound;
    if (!m_db.openConn())
        return Outcome::NoConnection;
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    const bool prepared =
        q.prepare(QStringLiteral("select n.us, n.password, r.seal from remembered r "
                                 "join name n on n.us = r.us where r.digest = ? and r.us = ?"));
    q.addBindValue(Passwords::digest(token));
    q.addBindValue(name);
    if (!prepared || !q.exec()) {
        m_error = Database::errorText(q.lastError());
        return Outcome::Failed;
    }
    while (q.next()) {
        const QString stored = q.value(1).toString();
        // The token was made under this password; one changed since, by whatever client,
        // leaves it behind. An account without a password signs in by no means.
        if (Passwords::normalized(stored).isEmpty() ||
            q.value(2).toString() != Passwords::digest(stored))
            continue;
        if (account)
            *account = {q.value(0).toString(), stored};
        return Outcome::Ok;
    }
    return Outcome::NotFound;
}

Accounts::Outcome Accounts::findAndMatch(const QString &name, const QString &password,
                                         Account *account) {
    m_error.clear();
    if (!m_db.openConn())
        return Outcome::NoConnection;
    // The name is compared by the server; more than one record may answer (another letter case
    // on a server that ignores case), and the one whose password matches signs in.
    const Fetched<QList<AccountRow>> rows = m_store.find(name);
    if (!rows.ok()) {
        m_error = rows.result.reason;
        return Outcome::Failed;
    }
    bool verifiedAHash = false;
    for (const AccountRow &row : rows.value) {
        const QString &stored = row.stored;
        verifiedAHash = verifiedAHash || Passwords::isHash(stored);
        if (!Passwords::verify(stored, password))
            continue;
        Account found{row.user, stored};
        if (!Passwords::isHash(stored)) {
            // The plain text leaves the table now. Should the update fail, the sign-in still
            // succeeds and the next one tries again.
            rehash(found.user, stored, password, &found.stored);
        }
        if (account)
            *account = found;
        return Outcome::Ok;
    }
    // No name, or none with a hash to verify: spend what a wrong password costs, so the time
    // of the answer does not tell which names exist.
    if (!verifiedAHash)
        Passwords::verifyNothing(password);
    return Outcome::NotFound;
}

bool Accounts::rehash(const QString &user, const QString &oldStored, const QString &plain,
                      QString *newStored) {
    const QString hashed = Passwords::hash(plain);
    if (hashed.isEmpty())
        return false;
    const Fetched<int> changed = m_store.replacePassword(user, oldStored, hashed);
    if (!changed.ok() || changed.value != 1)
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
    const Fetched<bool> taken = m_store.exists(name);
    if (!taken.ok()) {
        m_error = taken.result.reason;
        return Outcome::Failed;
    }
    return taken.value ? Outcome::Taken : Outcome::Ok;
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
    const Result added = m_store.add(name, hashed, 1);
    if (!added.ok()) {
        const QString error = added.reason;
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
    m_error = AccountRules::newPasswordProblem(newPassword,
                                               FieldLimits::label(FieldLimits::Field::Password));
    if (!m_error.isEmpty())
        return Outcome::Refused;
    if (!m_db.openConn())
        return Outcome::NoConnection;
    const QString hashed = Passwords::hash(newPassword);
    if (hashed.isEmpty()) {
        m_error = QStringLiteral("密码无法加密保存");
        return Outcome::Failed;
    }
    QSqlDatabase db = m_db.db();
    // The new password and the end of the remembered sign-ins go together.
    if (!db.transaction()) {
        m_error = Database::errorText(db.lastError());
        return Outcome::Failed;
    }
    const Fetched<int> changed = m_store.replacePassword(user, stored, hashed);
    if (!changed.ok()) {
        m_error = changed.result.reason;
        db.rollback();
        return Outcome::Failed;
    }
    if (changed.value < 1) {
        db.rollback();
        return Outcome::NotFound;
    }
    QSqlQuery drop(db);
    const bool prepared = drop.prepare(QStringLiteral("delete from remembered where us = ?"));
    drop.addBindValue(user);
    if (!prepared || !drop.exec()) {
        m_error = Database::errorText(drop.lastError());
        db.rollback();
        return Outcome::Failed;
    }
    if (!db.commit()) {
        m_error = Database::errorText(db.lastError());
        db.rollback();
        return Outcome::Failed;
    }
    if (account)
        *account = {user, hashed};
    return Outcome::Ok;
}

QString Accounts::remember(const Account &account, const QString &previous) {
    m_error.clear();
    if (!m_db.openConn())
        return QString();
    const QString token = Passwords::newToken();
    if (token.isEmpty() || !Passwords::isHash(account.stored)) {
        // Only an account whose password is hashed is remembered: a plain one whose re-hash
        // failed would be re-hashed, and its token left behind, at the next sign-in.
        m_error = QStringLiteral("无法记住账号");
        return QString();
    }
    QSqlDatabase db = m_db.db();
    if (!db.transaction()) {
        m_error = Database::errorText(db.lastError());
        return QString();
    }
    bool ok = true;
    if (Passwords::isToken(previous)) {
        QSqlQuery q(db);
        ok = q.prepare(QStringLiteral("delete from remembered where digest = ?"));
        q.addBindValue(Passwords::digest(previous));
        ok = ok && q.exec();
        if (!ok)
            m_error = Database::errorText(q.lastError());
    }
    if (ok) {
        QSqlQuery q(db);
        ok = q.prepare(
            QStringLiteral("insert into remembered (digest, us, seal, made) values (?, ?, ?, ?)"));
        q.addBindValue(Passwords::digest(token));
        q.addBindValue(account.user);
        q.addBindValue(Passwords::digest(account.stored));
        q.addBindValue(QDateTime::currentSecsSinceEpoch());
        ok = ok && q.exec();
        if (!ok)
            m_error = Database::errorText(q.lastError());
    }
    if (ok && !db.commit()) {
        m_error = Database::errorText(db.lastError());
        ok = false;
    }
    if (!ok) {
        db.rollback();
        return QString();
    }
    return token;
}

Accounts::Outcome Accounts::forget(const QString &user) {
    m_error.clear();
    if (!m_db.openConn())
        return Outcome::NoConnection;
    QSqlQuery q(m_db.db());
    const bool prepared = q.prepare(QStringLiteral("delete from remembered where us = ?"));
    q.addBindValue(user);
    if (!prepared || !q.exec()) {
        m_error = Database::errorText(q.lastError());
        return Outcome::Failed;
    }
    return Outcome::Ok;
}
