/*
 * Makes a fresh Ed25519 key pair with libsodium for each instance and signs data with detached
 * signatures. A manifest is built from lines giving a version, the package size and its SHA-256 in
 * hex. A signature line is then appended, holding the base64 signature over exactly those
 * preceding bytes.
 */
#include "updatekeys.h"

#include <sodium.h>

UpdateKeys::UpdateKeys()
    : m_public(crypto_sign_PUBLICKEYBYTES, '\0'), m_secret(crypto_sign_SECRETKEYBYTES, '\0') {
    // libsodium must start before keys are made; a negative result aborts the test run.
    if (sodium_init() < 0)
        qFatal("libsodium cannot start");
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(m_public.data()),
                        reinterpret_cast<unsigned char *>(m_secret.data()));
}

QByteArray UpdateKeys::sign(const QByteArray &data) const {
    QByteArray sig(crypto_sign_BYTES, '\0');
    // No length output is needed because the signature always takes `crypto_sign_BYTES`.
    crypto_sign_detached(reinterpret_cast<unsigned char *>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(data.constData()),
                         quint64(data.size()),
                         reinterpret_cast<const unsigned char *>(m_secret.constData()));
    return sig;
}

QByteArray UpdateKeys::manifestLines(const QByteArray &package, const QString &version) {
    QByteArray digest(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char *>(digest.data()),
                       reinterpret_cast<const unsigned char *>(package.constData()),
                       quint64(package.size()));
    return "ostrelle-update 1\nversion " + version.toUtf8() + "\nsize " +
           QByteArray::number(package.size()) + "\nsha256 " + digest.toHex() + '\n';
}

QByteArray UpdateKeys::signLines(const QByteArray &lines) const {
    // The signature covers the lines byte for byte, trailing newline included, so a verifier must
    // sign-check everything before the signature line.
    return lines + "signature " + sign(lines).toBase64() + '\n';
}

QByteArray UpdateKeys::manifest(const QByteArray &package, const QString &version) const {
    return signLines(manifestLines(package, version));
}
