#pragma once

#include "prompter.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class QTemporaryFile;

// One download of the update package: the HTTP request, its state texts and progress, and the
// package file. The body streams to a temporary file beside the package. When every announced
// byte has arrived, the detached Ed25519 signature at the package's address + ".sig" is fetched
// and checked against the configured public key; only a package whose signature verifies
// replaces the earlier one (by a rename), so a failed, stopped or unverified download leaves the
// earlier package as it was. Redirects are followed on the same host only. Runs on the event
// loop; the window only draws what it reports.
class UpdateDownload : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 chunkSize = 512;
    static constexpr qint64 defaultMaxSize = 512LL * 1024 * 1024;
    // Address of the signature: the package's address with this appended to its path.
    static QUrl signatureUrl(const QUrl &packageUrl);

    explicit UpdateDownload(Prompter &prompter, QObject *parent = nullptr);
    ~UpdateDownload() override;

    // The Ed25519 public key that signs packages, base64 of its 32 bytes. Without a valid key
    // no package can be verified and none is downloaded.
    void setPublicKey(const QString &base64);
    // The largest package accepted, in bytes.
    void setMaxSize(qint64 bytes) { m_maxSize = bytes; }
    qint64 maxSize() const { return m_maxSize; }

    // Starts a new download of url into packagePath; one still running is stopped first.
    void start(const QUrl &url, const QString &packagePath);
    // Stops the download without a message; the temporary file is closed and removed.
    void cancel();

    bool running() const { return m_reply != nullptr || m_verifying != nullptr; }
    qint64 expectedSize() const { return m_size; }
    qint64 received() const { return m_received; }

    static QString title() { return QStringLiteral("在线升级"); }
    static QString progressText(qint64 bytes, int percent);
    static QString noKeyText();
    static QString unsignedText();
    static QString badSignatureText();
    static QString tooLargeText(qint64 maxSize);
    static QString overrunText();
    static QString otherHostText();

Q_SIGNALS:
    void statusChanged(const QString &text);
    void percentChanged(int percent);
    // The package is in place and the completion message has been shown.
    void completed();
    // The download stopped on an error after its message.
    void failed();

private:
    void request(const QUrl &url);
    void onRedirected(const QUrl &to);
    void onHeaders();
    void onReadyRead();
    void onFinished();
    void onSignatureFinished();
    // Writes what has arrived in chunks; a short last chunk only once the response is over.
    bool drain(bool all);
    void onVerified();
    void install();
    void stop();
    void fail(const QString &text);
    void setStatus(const QString &text);

    Prompter &m_prompter;
    QNetworkAccessManager m_nam;
    QPointer<QNetworkReply> m_reply;
    // The signature check, which runs off the window's thread.
    QPointer<QFutureWatcher<bool>> m_verifying;
    std::unique_ptr<QTemporaryFile> m_file;
    QByteArray m_publicKey; // empty unless a valid key is set
    QByteArray m_signature;
    QUrl m_url;
    QString m_packagePath;
    qint64 m_maxSize = defaultMaxSize;
    qint64 m_size = 0;
    qint64 m_received = 0;
    bool m_sizeChecked = false;
};
