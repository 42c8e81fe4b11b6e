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
    // The manifest published beside a package: its version, size and SHA-256, signed.
    QByteArray manifest(const QByteArray &package, const QString &version) const;
    // lines (each ending in a newline) followed by the signature line over them, as a release
    // tool would sign them: for manifests that say what no release would.
    QByteArray signLines(const QByteArray &lines) const;
    // The first lines of a manifest, unsigned.
    static QByteArray manifestLines(const QByteArray &package, const QString &version);

private:
    QByteArray m_public;
    QByteArray m_secret;
};
