#include "accountrules.h"

#include "database/fieldlimits.h"
#include "passwords.h"

using FieldLimits::Field;

namespace AccountRules {

namespace {
const QString &repeatLabel() {
    static const QString label = QStringLiteral("再次输入的密码");
    return label;
}
} // namespace

bool registrationRefused(const QString &name, const QString &password, const QString &repeat) {
    if (name.isEmpty() || password.isEmpty() || repeat.isEmpty())
        return true;
    // The service's names are single-byte text: under the Chinese code page every character
    // outside ASCII is a double-byte one.
    if (name.at(0).unicode() > 0x7F)
        return true;
    if (repeat.size() < minimumPasswordLength)
        return true;
    return password != repeat;
}

QString nameProblem(const QString &name) {
    const QString limit = FieldLimits::check(Field::AccountName, name);
    if (!limit.isEmpty())
        return limit;
    // The name begins the folder path of every file the user stores (u1\文档\合同): a slash
    // or backslash in it would read as one more folder level.
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return FieldLimits::label(Field::AccountName) + QStringLiteral("不能含有“/”或“\\”！");
    // A name must read as itself: an invisible character (zero-width space, soft hyphen, word
    // joiner...) or a blank at either end would make a second "alice" that looks like the
    // first. Letter case is the database's to compare, against every name there.
    for (const QChar c : name)
        if (c.category() == QChar::Other_Format)
            return FieldLimits::label(Field::AccountName) +
                   QStringLiteral("不能含有看不见的格式字符！");
    if (!name.isEmpty() && (name.front().isSpace() || name.back().isSpace()))
        return FieldLimits::label(Field::AccountName) + QStringLiteral("不能以空格开头或结尾！");
    return QString();
}

QString newPasswordProblem(const QString &password, const QString &label) {
    const QString limit = FieldLimits::check(Field::Password, password, label);
    if (!limit.isEmpty())
        return limit;
    if (!password.isEmpty() && (password.front().isSpace() || password.back().isSpace()))
        return label + QStringLiteral("不能以空格开头或结尾！");
    return QString();
}

QString registrationProblem(const QString &name, const QString &password, const QString &repeat) {
    QString problem = nameProblem(name);
    if (problem.isEmpty())
        problem = newPasswordProblem(password, FieldLimits::label(Field::Password));
    if (problem.isEmpty())
        problem = newPasswordProblem(repeat, repeatLabel());
    return problem;
}

QString signInProblem(const QString &name, const QString &password) {
    const QString problem = FieldLimits::check(Field::AccountName, name);
    return problem.isEmpty() ? FieldLimits::check(Field::Password, password) : problem;
}

PasswordChange checkPasswordChange(const QString &oldPassword, const QString &newPassword,
                                   const QString &repeat, const std::optional<QString> &stored,
                                   QString *problem) {
    if (oldPassword.isEmpty() || newPassword.isEmpty() || repeat.isEmpty())
        return PasswordChange::Empty;
    // The old password is the one the account has, blanks and all: an account made by an older
    // client may end in blanks.
    const QString unfit[] = {
        FieldLimits::check(Field::Password, oldPassword, QStringLiteral("原密码")),
        newPasswordProblem(newPassword, QStringLiteral("新密码")),
        FieldLimits::check(Field::Password, repeat, repeatLabel()),
    };
    for (const QString &text : unfit) {
        if (text.isEmpty())
            continue;
        if (problem)
            *problem = text;
        return PasswordChange::Unfit;
    }
    if (newPassword.size() < minimumPasswordLength)
        return PasswordChange::TooSimple;
    if (newPassword != repeat)
        return PasswordChange::Differ;
    if (stored && !Passwords::verify(*stored, oldPassword))
        return PasswordChange::WrongOld;
    return PasswordChange::Ok;
}

} // namespace AccountRules
