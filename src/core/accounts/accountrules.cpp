#include "accountrules.h"

#include "passwords.h"

namespace AccountRules {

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

PasswordChange checkPasswordChange(const QString &oldPassword, const QString &newPassword,
                                   const QString &repeat, const QString &stored) {
    if (oldPassword.isEmpty() || newPassword.isEmpty() || repeat.isEmpty())
        return PasswordChange::Empty;
    if (newPassword.size() < minimumPasswordLength)
        return PasswordChange::TooSimple;
    if (newPassword != repeat)
        return PasswordChange::Differ;
    if (!Passwords::verify(stored, oldPassword))
        return PasswordChange::WrongOld;
    return PasswordChange::Ok;
}

} // namespace AccountRules
