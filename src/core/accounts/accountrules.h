#pragma once

#include <QString>

#include <optional>

// The input rules of registration, sign-in and password change, apart from any window or
// database.
namespace AccountRules {

constexpr int minimumPasswordLength = 6;

// True when registration must refuse the input: an empty name, password or repetition; a name
// that starts with a character outside ASCII (a Chinese name); a repetition shorter than six
// characters; or a password and repetition that differ.
bool registrationRefused(const QString &name, const QString &password, const QString &repeat);

// Why no account may have this name, checked on every character: longer than the name column,
// or holding a control character, "/", "\" or a character that turns the writing direction.
// Empty when the name may be registered.
QString nameProblem(const QString &name);

// A new password that no account may have: wider than its column, holding a control character,
// or beginning or ending with a blank. A blank there would not count where passwords are
// compared (trailing blanks never did), nor be seen where they are typed, so "ab    " would
// pass for six characters and six blanks for a password. The message names the value by
// label ("密码不能以空格开头或结尾！"). Empty when the password may be kept.
QString newPasswordProblem(const QString &password, const QString &label);

// What registration refuses once the rules above pass: the name as nameProblem says, or a
// password or repetition that newPasswordProblem refuses. The first problem found, or empty.
QString registrationProblem(const QString &name, const QString &password, const QString &repeat);

// A name or password that no account can have, found without asking the database: wider than
// its column or holding a control character. Empty when the sign-in may go ahead.
QString signInProblem(const QString &name, const QString &password);

// The checks of a password change, in the order they are made; the first that fails is the
// answer.
enum class PasswordChange {
    Ok,
    Empty,     // one of the three fields is empty
    Unfit,     // a field is wider than the password column or holds a control character, or
               // the new password begins or ends with a blank
    TooSimple, // the new password is shorter than six characters
    Differ,    // the new password and its repetition differ
    WrongOld,  // the old password does not verify against the stored value
};
// For Unfit, problem receives the message that names the field and its limit. Without a stored
// value the old password is not checked here (the accounts check it, where the hash is).
PasswordChange checkPasswordChange(const QString &oldPassword, const QString &newPassword,
                                   const QString &repeat, const std::optional<QString> &stored,
                                   QString *problem = nullptr);

} // namespace AccountRules
