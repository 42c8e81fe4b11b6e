/*
 * Puts the password and token rules into practice on libsodium. Every call that hashes, draws
 * random bytes or digests first passes sodiumReady, which runs sodium_init once per process; when
 * the library cannot start, such calls answer empty or false. Passwords go through normalized
 * before any hashing or comparison, so hash, verify, verifyNothing and hashWithSetting agree on
 * trailing blanks. Tokens are hex text made by hex, and isToken accepts exactly the form newToken
 * produces. hashWithSetting rebuilds a crypto_pwhash_str string from a stored hash's setting, so a
 * caller can compare whole strings.
 */
#include "passwords.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <sodium.h>

namespace {
bool sodiumReady() {
    // sodium_init is safe to call more than once, but once is all it needs.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QString hex(const unsigned char *bytes, size_t size) {
    // sodium_bin2hex writes two digits per byte plus a terminating NUL, so 32 bytes need 65
    // characters; dropping the NUL leaves 64.
    QByteArray out(static_cast<qsizetype>(size * 2 + 1), Qt::Uninitialized);
    sodium_bin2hex(out.data(), static_cast<size_t>(out.size()), bytes, size);
    out.chop(1); // the terminating NUL
    return QString::fromLatin1(out);
}

constexpr size_t tokenBytes = 32;
// The length of the hash in crypto_pwhash_str's strings.
constexpr size_t strHashBytes = 32;
} // namespace

namespace Passwords {

QString normalized(const QString &password) {
    qsizetype end = password.size();
    // Only spaces are dropped, and only at the end: "  abc  " becomes "  abc"; tabs and leading
    // spaces stay.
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
    const QString plain = normalized(typed);
    if (!isHash(stored))
        return !plain.isEmpty() && !normalized(stored).isEmpty() && normalized(stored) == plain;
    if (!sodiumReady())
        return false;
    // A hash is verified even against nothing typed, so that the answer takes its usual time.
    const QByteArray str = stored.toLatin1();
    const QByteArray bytes = plain.toUtf8();
    const bool match = crypto_pwhash_str_verify(str.constData(), bytes.constData(),
                                                static_cast<unsigned long long>(bytes.size())) == 0;
    // A hash that matches the empty password still gives false.
    return match && !plain.isEmpty();
}

void verifyNothing(const QString &typed) {
    // The hash of 256 random bits, which no typed password matches.
    static const QString nothing = hash(newToken());
    if (nothing.isEmpty())
        return;
    const QByteArray str = nothing.toLatin1();
    const QByteArray plain = normalized(typed).toUtf8();
    // Only the time it takes counts.
    const int ignored = crypto_pwhash_str_verify(str.constData(), plain.constData(),
                                                 static_cast<unsigned long long>(plain.size()));
    Q_UNUSED(ignored)
}

QString newToken() {
    if (!sodiumReady())
        return QString();
    unsigned char bytes[tokenBytes];
    randombytes_buf(bytes, sizeof bytes);
    const QString token = hex(bytes, sizeof bytes);
    sodium_memzero(bytes, sizeof bytes);
    return token;
}

bool isToken(const QString &text) {
    // Exactly 64 characters of 0-9 and a-f; a text with an upper-case "A" fails.
    if (text.size() != qsizetype(tokenBytes * 2))
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

QString digest(const QString &text) {
    if (!sodiumReady())
        return QString();
    const QByteArray bytes = text.toUtf8();
    unsigned char out[crypto_generichash_BYTES];
    // Unkeyed BLAKE2b of 32 bytes, so the same text always gives the same digest and can be looked
    // up.
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char *>(bytes.constData()),
                       static_cast<unsigned long long>(bytes.size()), nullptr, 0);
    return hex(out, sizeof out);
}

QString seal(const QString &stored) {
    // Qt's SHA-256 rather than libsodium, so this needs no sodiumReady and answers even when
    // libsodium cannot start.
    return QString::fromLatin1(
        QCryptographicHash::hash(stored.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString hashWithSetting(const QString &setting, const QString &typed) {
    if (!sodiumReady())
        return QString();
    // For example "$argon2id$v=19$m=65536,t=2,p=1$<salt>$": version 19 and parallelism 1 only, and
    // the trailing "$" is required.
    static const QRegularExpression form(
        QStringLiteral("^\\$(argon2id|argon2i)\\$v=19\\$m=([0-9]{1,10}),t=([0-9]{1,10}),p=1\\$([A-"
                       "Za-z0-9+/]+)\\$$"));
    const QRegularExpressionMatch m = form.match(setting);
    if (!m.hasMatch())
        return QString();
    const int algorithm = m.captured(1) == QLatin1String("argon2id") ? crypto_pwhash_ALG_ARGON2ID13
                                                                     : crypto_pwhash_ALG_ARGON2I13;
    const unsigned long long opslimit = m.captured(3).toULongLong();
    // m counts KiB: m=65536 gives 67108864 bytes.
    const size_t memlimit = size_t(m.captured(2).toULongLong()) * 1024U;
    const QByteArray salt64 = m.captured(4).toLatin1();
    unsigned char salt[crypto_pwhash_SALTBYTES];
    size_t saltSize = 0;
    // The salt must decode to exactly crypto_pwhash_SALTBYTES bytes; any other length gives empty.
    if (sodium_base642bin(salt, sizeof salt, salt64.constData(), size_t(salt64.size()), nullptr,
                          &saltSize, nullptr, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
        saltSize != sizeof salt)
        return QString();
    // crypto_pwhash_str's own length and rules, so the result reads as the stored string does.
    if (opslimit < crypto_pwhash_OPSLIMIT_MIN || opslimit > crypto_pwhash_OPSLIMIT_MAX ||
        memlimit < crypto_pwhash_MEMLIMIT_MIN || memlimit > crypto_pwhash_MEMLIMIT_MAX)
        return QString();
    const QByteArray plain = normalized(typed).toUtf8();
    unsigned char out[strHashBytes];
    if (crypto_pwhash(out, sizeof out, plain.constData(),
                      static_cast<unsigned long long>(plain.size()), salt, opslimit, memlimit,
                      algorithm) != 0)
        return QString();
    char
        encoded[sodium_base64_ENCODED_LEN(strHashBytes, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
    sodium_bin2base64(encoded, sizeof encoded, out, sizeof out,
                      sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    sodium_memzero(out, sizeof out);
    // The setting already ends in "$", so appending the encoded hash completes the string.
    return setting + QString::fromLatin1(encoded);
}

} // namespace Passwords
