#pragma once

#include "prompter.h"
#include "store/curlcommon.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVersionNumber>

#include <memory>

class QSocketNotifier;
class QTemporaryFile;

// One download of the update package: the HTTP request, its state texts and progress, and the
// package file. First the signed manifest at the package's address + ".manifest" is fetched:
// it names the release's version, the package's size and its SHA-256, under an Ed25519
// signature by the configured public key. A manifest that does not verify, or whose version is
// not newer than this program's, ends the download before a byte of the package is asked for,
// so that an older release, signed all the same, never comes back. The package's body streams
// to a temporary file beside the package; only a package whose size and digest are the
// manifest's replaces the earlier one (by a rename), so a failed, stopped or unverified
// download leaves the earlier package as it was. Redirects are followed on the same host only.
//
// The manifest is text, one "key value" per line, each line ending in a newline:
//   ostrelle-update 1
//   version 0.2.0
//   size 123456
//   sha256 <64 hex digits>
//   signature <base64 of the Ed25519 signature of every byte above this line>
// Other keys may come before the signature; they are signed, and read by later clients.
//
// The transfer runs in libcurl's multi interface on the event loop (socket notifiers and a
// timer), so that each phase of the package's connection is reported when it happens: the
// name looked up, the connection made, the request sent, the response coming in, the
// connection closed. libcurl's callbacks only note what they saw; it is handed on once libcurl
// has returned, so that nothing a signal leads to (a message box and its event loop) runs
// inside libcurl.
class UpdateDownload : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 chunkSize = 512;
    static constexpr qint64 defaultMaxSize = 512LL * 1024 * 1024;
    // A manifest is a few lines; a longer answer is none of ours.
    static constexpr qint64 maxManifestSize = 4096;
    // Address of the manifest: the package's address with ".manifest" appended to its path.
    static QUrl manifestUrl(const QUrl &packageUrl);
    // The version of this program, which a package must be newer than.
    static QVersionNumber programVersion();

    explicit UpdateDownload(Prompter &prompter, QObject *parent = nullptr);
    ~UpdateDownload() override;

    // The Ed25519 public key that signs packages, base64 of its 32 bytes. Without a valid key
    // no package can be verified and none is downloaded.
    void setPublicKey(const QString &base64);
    // The largest package accepted, in bytes.
    void setMaxSize(qint64 bytes) { m_maxSize = bytes; }
    qint64 maxSize() const { return m_maxSize; }
    // The version a package must be newer than; programVersion() unless set.
    void setCurrentVersion(const QVersionNumber &version) { m_currentVersion = version; }

    // Starts a new download of url into packagePath; one still running is stopped first.
    void start(const QUrl &url, const QString &packagePath);
    // Stops the download without a message; the temporary file is closed and removed.
    void cancel();

    bool running() const { return m_easy.get() != nullptr || m_verifying != nullptr; }
    qint64 expectedSize() const { return m_size; }
    qint64 received() const { return m_received; }

    static QString title() { return QStringLiteral("在线升级"); }
    static QString progressText(qint64 bytes, int percent);
    static QString noKeyText();
    // No manifest beside the package.
    static QString unsignedText();
    // A manifest that is not one, or whose signature does not verify.
    static QString badSignatureText();
    // The package is not the one the manifest describes.
    static QString mismatchText();
    static QString notNewerText(const QString &version, const QVersionNumber &current);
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
        bool package = false; // else the manifest
        bool finalResponse = false;
        long status = 0;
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
    void onManifestDone(int code);
    void onPackageDone(int code);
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
    CurlEasy m_easy;         // the request under way
    QHash<int, Watch *> m_watches;
    QTimer m_timeout;
    Request m_manifestRequest;
    Request m_package;
    QList<Event> m_events;
    enum class Stage { Manifest, Package };
    Stage m_stage = Stage::Manifest;
    int m_generation = 0; // counts stops, so that a stop ends the handing on of events
    int m_phase = 0;
    QByteArray m_pending; // body bytes not yet written
    // The check of the package's digest, which runs off the window's thread.
    QPointer<QFutureWatcher<bool>> m_verifying;
    std::unique_ptr<QTemporaryFile> m_file;
    QByteArray m_publicKey; // empty unless a valid key is set
    QVersionNumber m_currentVersion = programVersion();
    QByteArray m_manifest;     // the manifest's text as it arrives
    qint64 m_manifestSize = 0; // the package's size and digest, from the verified manifest
    QByteArray m_manifestDigest;
    QUrl m_url;
    QString m_packagePath;
    qint64 m_maxSize = defaultMaxSize;
    qint64 m_size = 0;
    qint64 m_received = 0;
    bool m_sizeChecked = false;
};
