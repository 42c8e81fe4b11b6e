#include "accounts/sqlaccounts.h"

#include "accounts/accountrules.h"
#include "accounts/passwords.h"
#include "accounts/signinrecord.h"
#include "accounts/sqladdressplaces.h"
#include "database/database.h"
#include "database/fieldlimits.h"
#include "logging.h"

#include <QList>

namespace {
Fetched<Account> refused(const QString &reason) {
    return Fetched<Account>::failure(reason, Result::Code::Refused);
}
Fetched<Account> notFound() {
    return {{}, Result::of(Result::Code::NotFound)};
}
const QString unhashable = QStringLiteral("密码无法加密保存");
} // namespace

Fetched<Account> SqlAccounts::signIn(const QString &name, const QString &password) {
    const QString problem = AccountRules::signInProblem(name, password);
    if (!problem.isEmpty())
        return refused(problem);
    return findAndMatch(name, password);
}

Fetched<Account> SqlAccounts::signInRemembered(const QString &name, const QString &token) {
    // What an older client remembered (the stored hash, or the password itself) is no token:
    // it is refused without a word and the login window asks.
    if (!Passwords::isToken(token))
        return notFound();
    if (!FieldLimits::check(FieldLimits::Field::AccountName, name).isEmpty())
        return notFound();
    if (const Result open = m_db.openConn(); !open)
        return {{}, open};
    const Fetched<QList<AccountRow>> rows = m_store.remembered(Passwords::digest(token), name);
    if (!rows.ok())
        return {{}, rows.result};
    if (rows.value.isEmpty())
        return notFound();
    return Fetched<Account>::of({rows.value.first().user, rows.value.first().stored});
}

Fetched<Account> SqlAccounts::findAndMatch(const QString &name, const QString &password) {
    if (const Result open = m_db.openConn(); !open)
        return {{}, open};
    // The name is compared by the server; more than one record may answer (another letter case
    // on a server that ignores case), and the one whose password matches signs in.
    const Fetched<bool> owner = m_store.throughOwner();
    if (!owner.ok())
        return {{}, owner.result};
    const Fetched<QList<AccountRow>> rows = m_store.find(name);
    if (!rows.ok())
        return {{}, rows.result};
    bool verifiedAHash = false;
    for (const AccountRow &row : rows.value) {
        QString stored = row.stored;
        if (owner.value) {
            // The setting of the hash, or nothing for a password in plain text: the owner's
            // function compares what the typed password gives with the stored one.
            const bool hashed = !stored.isEmpty();
            verifiedAHash = verifiedAHash || hashed;
            stored = hashed ? Passwords::hashWithSetting(stored, password) : password;
            if (stored.isEmpty())
                continue;
            const Fetched<bool> match = m_store.matches(row.user, stored);
            if (!match.ok())
                return {{}, match.result};
            if (!match.value)
                continue;
        } else {
            verifiedAHash = verifiedAHash || Passwords::isHash(stored);
            if (!Passwords::verify(stored, password))
                continue;
        }
        Account found{row.user, stored};
        if (!Passwords::isHash(stored)) {
            // The plain text leaves the table now. Should the update fail, the sign-in still
            // succeeds and the next one tries again.
            if (const Fetched<QString> hashed = rehash(found.user, stored, password); hashed.ok())
                found.key = hashed.value;
        }
        return Fetched<Account>::of(found);
    }
    // No name, or none with a hash to verify: spend what a wrong password costs, so the time
    // of the answer does not tell which names exist.
    if (!verifiedAHash)
        Passwords::verifyNothing(password);
    return notFound();
}

Fetched<QString> SqlAccounts::rehash(const QString &user, const QString &oldStored,
                                     const QString &plain) {
    const QString hashed = Passwords::hash(plain);
    if (hashed.isEmpty())
        return Fetched<QString>::failure(unhashable);
    const Fetched<int> changed = m_store.replacePassword(user, oldStored, hashed);
    if (!changed.ok())
        return {QString(), changed.result};
    if (changed.value != 1)
        return {QString(), Result::of(Result::Code::NotFound)};
    return Fetched<QString>::of(hashed);
}

Result SqlAccounts::checkName(const QString &name) {
    const QString problem = FieldLimits::check(FieldLimits::Field::AccountName, name);
    if (!problem.isEmpty())
        return Result::failure(problem, Result::Code::Refused);
    if (const Result open = m_db.openConn(); !open)
        return open;
    const Fetched<bool> taken = m_store.exists(name);
    if (!taken.ok())
        return taken.result;
    return taken.value ? Result::of(Result::Code::Taken) : Result::success();
}

Fetched<Account> SqlAccounts::create(const QString &name, const QString &password) {
    const QString problem = AccountRules::registrationProblem(name, password, password);
    if (!problem.isEmpty())
        return refused(problem);
    if (const Result open = m_db.openConn(); !open)
        return {{}, open};
    const QString hashed = Passwords::hash(password);
    if (hashed.isEmpty())
        return Fetched<Account>::failure(unhashable);
    const Result added = m_store.add(name, hashed, 1);
    if (!added.ok()) {
        // The name is unique: another client may have taken it since the check.
        const Result again = checkName(name);
        if (again == Result::Code::Taken || again == Result::Code::NoConnection)
            return {{}, again};
        return {{}, added};
    }
    return Fetched<Account>::of({name, hashed});
}

Fetched<Account> SqlAccounts::changePassword(const Account &account, const QString &oldPassword,
                                             const QString &newPassword) {
    if (const Result open = m_db.openConn(); !open)
        return {{}, open};
    const Fetched<bool> owner = m_store.throughOwner();
    if (!owner.ok())
        return {{}, owner.result};
    // Through the owner's functions the old password is proved to the database, which holds
    // the only copy of the hash; a remembered sign-in never learnt it.
    QString oldStored = account.key;
    if (owner.value) {
        const Fetched<QString> proof = proofOf(account.user, oldPassword);
        if (!proof.ok())
            return {{}, proof.result};
        oldStored = proof.value;
    } else if (!Passwords::verify(account.key, oldPassword)) {
        oldStored.clear();
    }
    if (oldStored.isEmpty())
        return refused(wrongOldPasswordText());
    const QString problem = AccountRules::newPasswordProblem(
        newPassword, FieldLimits::label(FieldLimits::Field::Password));
    if (!problem.isEmpty())
        return refused(problem);
    const QString hashed = Passwords::hash(newPassword);
    if (hashed.isEmpty())
        return Fetched<Account>::failure(unhashable);
    const Fetched<int> replaced = m_store.replacePassword(account.user, oldStored, hashed, true);
    if (!replaced.ok())
        return {{}, replaced.result};
    if (replaced.value < 1)
        return notFound();
    return Fetched<Account>::of({account.user, hashed});
}

Fetched<QString> SqlAccounts::proofOf(const QString &user, const QString &password) {
    const Fetched<QList<AccountRow>> rows = m_store.find(user);
    if (!rows.ok())
        return {QString(), rows.result};
    for (const AccountRow &row : rows.value) {
        if (row.user != user)
            continue;
        const QString proof =
            row.stored.isEmpty() ? password : Passwords::hashWithSetting(row.stored, password);
        if (proof.isEmpty())
            continue;
        const Fetched<bool> match = m_store.matches(user, proof);
        if (!match.ok())
            return {QString(), match.result};
        if (match.value)
            return Fetched<QString>::of(proof);
    }
    return Fetched<QString>::of(QString());
}

Fetched<QString> SqlAccounts::remember(const Account &account, const QString &previous) {
    if (const Result open = m_db.openConn(); !open)
        return {QString(), open};
    const QString token = Passwords::newToken();
    // Only an account whose password is hashed is remembered: a plain one whose re-hash failed
    // would be re-hashed, and its token left behind, at the next sign-in.
    if (token.isEmpty() || !Passwords::isHash(account.key))
        return Fetched<QString>::failure(QStringLiteral("无法记住账号"));
    const Result kept = m_store.keepRemembered(
        Passwords::digest(token), account.user, account.key, QDateTime::currentSecsSinceEpoch(),
        Passwords::isToken(previous) ? Passwords::digest(previous) : QString());
    if (!kept)
        return {QString(), kept};
    return Fetched<QString>::of(token);
}

Result SqlAccounts::forget(const Account &account) {
    if (const Result open = m_db.openConn(); !open)
        return open;
    return m_store.forgetRemembered(account.user, account.key);
}

Fetched<std::optional<QString>> SqlAccounts::level(const Account &account) {
    if (const Result open = m_db.openConn(); !open)
        return {std::nullopt, open};
    return m_store.level(account.user);
}

Fetched<QByteArray> SqlAccounts::setAvatar(const Account &account, const QByteArray &picture) {
    if (const Result open = m_db.openConn(); !open)
        return {QByteArray(), open};
    return m_store.setAvatar(account.user, picture);
}

Fetched<SignInWritten> SqlAccounts::recordSignIn(const Account &account, const QDateTime &when,
                                                 const std::optional<QString> &address) {
    if (const Result open = m_db.openConn(); !open)
        return {{}, open};
    SignInWritten w;
    const std::optional<qint64> number =
        address ? SignInRecord::addressNumber(*address) : std::optional<qint64>();
    std::optional<QString> place;
    if (number) {
        w.ip = true;
        const Fetched<std::optional<QString>> found = SqlAddressPlaces(m_db).placeOf(*number);
        if (found.ok())
            place = found.value;
        else
            qCWarning(lcLogin) << "no place for the sign-in address:" << found.result.reason;
        w.dz = place.has_value();
    }
    const Result written =
        m_store.recordSignIn(account.user, when, w.ip ? address : std::nullopt, place);
    if (!written)
        return {{}, written};
    w.ntime = true;
    return Fetched<SignInWritten>::of(w);
}
