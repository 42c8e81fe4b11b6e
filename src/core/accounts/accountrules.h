#pragma once

#include <QString>

// The input rules of registration and password change, apart from any window or database.
namespace AccountRules {

constexpr int minimumPasswordLength = 6;

// True when registration must refuse the input: an empty name, password or repetition; a name
// that starts with a character outside ASCII (a Chinese name); a repetition shorter than six
// characters; or a password and repetition that differ.
bool registrationRefused(const QString &name, const QString &password, const QString &repeat);

// The checks of a password change, in the order they are made; the first that fails is the
// answer.
enum class PasswordChange {
    Ok,
    Empty,     // one of the three fields is empty
    TooSimple, // the new password is shorter than six characters
    Differ,    // the new password and its repetition differ
    WrongOld,  // the old password does not verify against the stored value
};
PasswordChange checkPasswordChange(const QString &oldPassword, const QString &newPassword,
                                   const QString &repeat, const QString &stored);

} // namespace AccountRules
