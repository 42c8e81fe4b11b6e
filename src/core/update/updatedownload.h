#pragma once

#include "prompter.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

class QSocketNotifier;
class QTemporaryFile;

// One download of the update package: the HTTP request, its state texts and progress, and the
// package file. The body streams to a temporary file beside the package. When every announced
// byte has arrived, the detached Ed25519 signature at the package's address + ".sig" is fetched
// and checked against the configured public key; only a package whose signature verifies
// replaces the earlier one (by a rename), so a failed, stopped or unverified download leaves the
// earlier package as it was. Redirects are followed on the same host only.
//
// The transfer runs in libcurl's multi interface on the event loop (socket notifiers and a
// timer), so that each phase of the connection is reported when it happens: the name looked
// up, the connection made, the request sent, the response coming in, the connection closed.
// libcurl's callbacks only note what they saw; it is handed on once libcurl has returned, so
// that nothing a signal leads to (a message box and its event loop) runs inside libcurl.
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

    bool running() const { return m_easy != nullptr || m_verifying != nullptr; }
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
    // What one request of the download is for, and what its callbacks saw of it. Lives as
    // long as the download, as libcurl may still close a connection of a finished request.
    struct Request {
        UpdateDownload *owner = nullptr;
        bool package = false; // else the signature
        bool finalResponse = false;
        long status = 0;
        QByteArray contentLength;
        bool hasLength = false;
        bool chunked = false;
        QByteArray location;
        QString refusal; // why a callback stopped the transfer
    };

    // The phases of the package's request, in the order they come.
    enum Phase {
        Resolving = 1,
        Resolved,
        Connecting,
        Connected,
        Sending,
        Sent,
        Receiving,
        Disconnecting = 9,
        Disconnected,
    };
    struct Event {
        QString text;
        int percent = -1; // set for progress
        bool closing = false;
    };
    struct Watch;
    friend struct CurlCallbacks;

    bool request(Request &req, const QUrl &url);
    void finishRequest();
    void run(int socket, int action);
    void afterCurl();
    void onPackageDone(int code);
    void onSignatureDone(int code);
    // Writes what has arrived in chunks while more is to come; the chunk that completes the
    // package only once the response is over.
    bool drain(bool all);
    void onVerified();
    void install();
    void stop();
    void fail(const QString &text);
    void setStatus(const QString &text);

    // Called by libcurl.
    void phase(Phase p, bool closing = false);
    bool headerLine(Request &req, const QByteArray &line);
    bool endOfHeaders(Request &req);
    bool body(Request &req, const char *data, size_t size);
    void watchSocket(int socket, int what);
    void setTimeout(long ms);

    Prompter &m_prompter;
    void *m_multi = nullptr; // CURLM
    void *m_easy = nullptr;  // CURL: the request under way
    QHash<int, Watch *> m_watches;
    QTimer m_timeout;
    Request m_package;
    Request m_signatureRequest;
    QList<Event> m_events;
    enum class Stage { Package, Signature };
    Stage m_stage = Stage::Package;
    int m_generation = 0; // counts stops, so that a stop ends the handing on of events
    int m_phase = 0;
    QByteArray m_pending; // body bytes not yet written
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
