#pragma once

#include <QByteArray>
#include <QString>

// An Ed25519 key pair for signing update packages in tests, made fresh for each instance.
class UpdateKeys {
public:
    UpdateKeys();
    // The public key as the configuration holds it (base64).
    QString publicKey() const { return QString::fromLatin1(m_public.toBase64()); }
    // The detached signature of data, 64 bytes.
    QByteArray sign(const QByteArray &data) const;

private:
    QByteArray m_public;
    QByteArray m_secret;
};
