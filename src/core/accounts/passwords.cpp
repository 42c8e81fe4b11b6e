#include "passwords.h"

#include <sodium.h>

namespace {
bool sodiumReady() {
    // sodium_init is safe to call more than once, but once is all it needs.
    static const bool ready = sodium_init() >= 0;
    return ready;
}
} // namespace

namespace Passwords {

QString normalized(const QString &password) {
    qsizetype end = password.size();
    while (end > 0 && password.at(end - 1) == QLatin1Char(' '))
        --end;
    return password.left(end);
}

QString hash(const QString &password) {
    if (!sodiumReady())
        return QString();
    const QByteArray plain = normalized(password).toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, plain.constData(), static_cast<unsigned long long>(plain.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return QString();
    return QString::fromLatin1(out);
}

bool isHash(const QString &stored) {
    return stored.startsWith(QLatin1String("$argon2id$")) ||
           stored.startsWith(QLatin1String("$argon2i$"));
}

bool verify(const QString &stored, const QString &typed) {
    if (!isHash(stored))
        return normalized(stored) == normalized(typed);
    if (!sodiumReady())
        return false;
    const QByteArray str = stored.toLatin1();
    const QByteArray plain = normalized(typed).toUtf8();
    return crypto_pwhash_str_verify(str.constData(), plain.constData(),
                                    static_cast<unsigned long long>(plain.size())) == 0;
}

} // namespace Passwords
