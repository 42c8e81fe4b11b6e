#include "update/updatedownload.h"

#include "logging.h"
#include "privatefiles.h"
#include "store/curlcommon.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QtConcurrent>

#include <curl/curl.h>
#include <sodium.h>

#include <cstdio>
#include <optional>

#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int maxRedirects = 5;

// Whether the first size bytes of the file at path have the SHA-256 digest. The file is mapped,
// not read: it is hashed from the page cache and never copied into memory as a whole. Its own
// descriptor, so that the download may be dropped meanwhile.
bool hasDigest(const QString &path, qint64 size, const QByteArray &digest) {
    static const bool ready = sodium_init() >= 0;
    if (!ready || digest.size() != crypto_hash_sha256_BYTES)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != size)
        return false;
    const uchar *bytes = file.map(0, size);
    if (!bytes)
        return false;
    unsigned char actual[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(actual, bytes, quint64(size));
    return sodium_memcmp(actual, digest.constData(), sizeof actual) == 0;
}

// What a verified manifest says of its package.
struct Manifest {
    QString version;
    qint64 size = 0;
    QByteArray digest;
};

// The manifest in text, when it is one and its signature by publicKey verifies.
std::optional<Manifest> readManifest(const QByteArray &text, const QByteArray &publicKey) {
    static const bool ready = sodium_init() >= 0;
    static const QByteArray signatureKey = "\nsignature ";
    const qsizetype at = text.lastIndexOf(signatureKey);
    if (!ready || at < 0 || !text.endsWith('\n'))
        return std::nullopt;
    const QByteArray lines = text.left(at + 1);
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        text.mid(at + signatureKey.size()).chopped(1), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != crypto_sign_BYTES ||
        crypto_sign_verify_detached(
            reinterpret_cast<const unsigned char *>(decoded.decoded.constData()),
            reinterpret_cast<const unsigned char *>(lines.constData()), quint64(lines.size()),
            reinterpret_cast<const unsigned char *>(publicKey.constData())) != 0)
        return std::nullopt;

    QList<QByteArray> fields = lines.split('\n');
    fields.removeLast(); // after the last newline
    if (fields.isEmpty() || fields.takeFirst() != "ostrelle-update 1")
        return std::nullopt;
    Manifest m;
    QList<QByteArray> seen;
    for (const QByteArray &field : std::as_const(fields)) {
        const qsizetype space = field.indexOf(' ');
        const QByteArray key = field.left(space);
        const QByteArray value = field.mid(space + 1);
        if (space <= 0 || seen.contains(key))
            return std::nullopt;
        seen.append(key);
        bool ok = true;
        if (key == "version") {
            m.version = QString::fromUtf8(value);
            qsizetype end = 0;
            ok = !QVersionNumber::fromString(m.version, &end).isNull() && end == m.version.size();
        } else if (key == "size") {
            m.size = value.toLongLong(&ok);
            ok = ok && m.size > 0 && value == QByteArray::number(m.size);
        } else if (key == "sha256") {
            const auto hex = QByteArray::fromHex(value);
            m.digest = hex;
            ok = value.size() == 2 * crypto_hash_sha256_BYTES && hex.toHex() == value.toLower();
        }
        if (!ok)
            return std::nullopt;
    }
    if (m.version.isEmpty() || m.size <= 0 || m.digest.isEmpty())
        return std::nullopt;
    return m;
}
} // namespace

// The read and write notifiers of one socket libcurl waits on.
struct UpdateDownload::Watch {
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
};

// libcurl's callbacks, which only note what they see on the download.
struct CurlCallbacks {
    using Request = UpdateDownload::Request;

    static int socket(CURL *, curl_socket_t s, int what, void *owner, void *) {
        static_cast<UpdateDownload *>(owner)->watchSocket(int(s), what);
        return 0;
    }
    static int timer(CURLM *, long ms, void *owner) {
        static_cast<UpdateDownload *>(owner)->setTimeout(ms);
        return 0;
    }
    // The resolver is about to look the host's name up.
    static int resolverStart(void *, void *, void *request) {
        auto *req = static_cast<Request *>(request);
        if (req->package)
            req->owner->phase(UpdateDownload::Resolving);
        return 0;
    }
    // An address of the host is in hand and libcurl wants a socket to connect to it.
    static curl_socket_t openSocket(void *request, curlsocktype, curl_sockaddr *address) {
        auto *req = static_cast<Request *>(request);
        if (req->package) {
            req->owner->phase(UpdateDownload::Resolved);
            req->owner->phase(UpdateDownload::Connecting);
        }
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }
    // The connection is made and the request is about to go out.
    static int prerequest(void *request, char *, char *, int, int) {
        auto *req = static_cast<Request *>(request);
        if (req->package) {
            req->owner->phase(UpdateDownload::Connected);
            req->owner->phase(UpdateDownload::Sending);
        }
        return CURL_PREREQFUNC_OK;
    }
    static int debug(CURL *easy, curl_infotype type, char *, size_t, void *request) {
        auto *req = static_cast<Request *>(request);
        if (!req->package)
            return 0;
        // Whatever libcurl says first once the connection is made finds its time noted.
        curl_off_t connected = 0;
        if (curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK &&
            connected > 0)
            req->owner->phase(UpdateDownload::Connected);
        // Told once the request's head has been written to the socket.
        if (type == CURLINFO_HEADER_OUT)
            req->owner->phase(UpdateDownload::Sent);
        return 0;
    }
    static size_t header(char *data, size_t size, size_t n, void *request) {
        auto *req = static_cast<Request *>(request);
        return req->owner->headerLine(*req, QByteArray(data, qsizetype(size * n))) ? size * n : 0;
    }
    static size_t write(char *data, size_t size, size_t n, void *request) {
        auto *req = static_cast<Request *>(request);
        return req->owner->body(*req, data, size * n) ? size * n : 0;
    }
    // libcurl lets go of a connection: closing it, then closed.
    static int closeSocket(void *request, curl_socket_t s) {
        auto *req = static_cast<Request *>(request);
        if (req->package)
            req->owner->phase(UpdateDownload::Disconnecting, true);
        const int result = ::close(s);
        if (req->package)
            req->owner->phase(UpdateDownload::Disconnected, true);
        return result;
    }
};

UpdateDownload::UpdateDownload(Prompter &prompter, QObject *parent)
    : QObject(parent), m_prompter(prompter) {
    initCurlOnce();
    m_package.owner = this;
    m_package.package = true;
    m_manifestRequest.owner = this;
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] { run(int(CURL_SOCKET_TIMEOUT), 0); });
}

UpdateDownload::~UpdateDownload() {
    stop();
}

QUrl UpdateDownload::manifestUrl(const QUrl &packageUrl) {
    QUrl url = packageUrl;
    url.setPath(url.path() + QStringLiteral(".manifest"));
    return url;
}

QVersionNumber UpdateDownload::programVersion() {
    return QVersionNumber::fromString(QStringLiteral(OSTRELLE_VERSION));
}

QString UpdateDownload::progressText(qint64 bytes, int percent) {
    return QStringLiteral("已下载 ") + QString::number(bytes) + QStringLiteral(" 字节 (") +
           QString::number(percent) + QStringLiteral("%)");
}

QString UpdateDownload::noKeyText() {
    return QStringLiteral(
        "无法验证升级包：没有配置有效的升级签名公钥（web/updateKey），未下载升级包");
}

QString UpdateDownload::unsignedText() {
    return QStringLiteral("升级包没有签名清单，无法验证，未下载升级包，原有的升级包保持不变");
}

QString UpdateDownload::badSignatureText() {
    return QStringLiteral("升级包的签名清单验证失败，未下载升级包，原有的升级包保持不变");
}

QString UpdateDownload::mismatchText() {
    return QStringLiteral("下载的升级包与签名清单不符，已丢弃下载的升级包，原有的升级包保持不变");
}

QString UpdateDownload::notNewerText(const QString &version, const QVersionNumber &current) {
    return QStringLiteral("升级包的版本 ") + version + QStringLiteral(" 不比本程序的版本 ") +
           current.toString() + QStringLiteral(" 新，未下载升级包，原有的升级包保持不变");
}

QString UpdateDownload::tooLargeText(qint64 maxSize) {
    return QStringLiteral("升级包超过了允许的大小（") + QString::number(maxSize) +
           QStringLiteral(" 字节），已停止下载，原有的升级包保持不变");
}

QString UpdateDownload::overrunText() {
    return QStringLiteral("服务器发送的数据与它声明的长度不符，已停止下载，原有的升级包保持不变");
}

QString UpdateDownload::otherHostText() {
    return QStringLiteral("升级地址被转到了另一台主机，已拒绝下载，原有的升级包保持不变");
}

void UpdateDownload::setPublicKey(const QString &base64) {
    const QByteArray key = QByteArray::fromBase64(base64.trimmed().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    m_publicKey = key.size() == crypto_sign_PUBLICKEYBYTES ? key : QByteArray();
}

void UpdateDownload::start(const QUrl &url, const QString &packagePath) {
    stop();
    m_url = url;
    m_packagePath = packagePath;
    m_size = 0;
    m_received = 0;
    m_sizeChecked = false;
    m_manifest.clear();
    m_manifestSize = 0;
    m_manifestDigest.clear();
    Q_EMIT percentChanged(0);
    setStatus(QString());
    if (m_publicKey.isEmpty()) {
        // A package nobody can vouch for is not worth its download.
        setStatus(noKeyText());
        fail(noKeyText());
        return;
    }
    // A multi handle of its own: its name cache and connections start empty, so every
    // download goes through every phase again.
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlCallbacks::socket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlCallbacks::timer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    m_stage = Stage::Manifest;
    if (!request(m_manifestRequest, manifestUrl(url))) {
        fail(QStringLiteral("与服务器通信出错"));
        return;
    }
    // libcurl starts from the event loop, after this.
    setStatus(QStringLiteral("请等待..."));
}

bool UpdateDownload::request(Request &req, const QUrl &url) {
    UpdateDownload *owner = req.owner;
    const bool package = req.package;
    req = Request();
    req.owner = owner;
    req.package = package;

    CurlSetup setup;
    setup.protocols = "http,https";
    setup.connectTimeoutMs = 30000;
    // A server that stops sending for a minute has gone.
    setup.stallSeconds = 60;
    // A handle of its own for each request (see start()).
    CurlEasy handle;
    CURL *easy = handle.prepare(setup);
    if (!easy)
        return false;
    const QByteArray address = url.toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, address.constData());
    // Every redirect is looked at before it is followed (endOfHeaders); the same host only.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(maxRedirects));
    // The connection ends with its request, so that its closing is the package's own, and
    // the package's name is looked up anew after the manifest's.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, &CurlCallbacks::resolverStart);
    curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, &req);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlCallbacks::openSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &req);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlCallbacks::closeSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &req);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &CurlCallbacks::prerequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &req);
    // The debug callback is how libcurl tells that the request went out; it prints nothing.
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &CurlCallbacks::debug);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &req);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlCallbacks::header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &req);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlCallbacks::write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &req);
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK)
        return false;
    m_easy = std::move(handle);
    return true;
}

void UpdateDownload::finishRequest() {
    if (!m_easy.get())
        return;
    curl_multi_remove_handle(m_multi, m_easy.get());
    m_easy.clear();
}

void UpdateDownload::cancel() {
    stop();
}

void UpdateDownload::setStatus(const QString &text) {
    Q_EMIT statusChanged(text);
}

void UpdateDownload::phase(Phase p, bool closing) {
    // Each phase once and in order: a redirect's second connection repeats none. The closing
    // of a connection counts once the package's response has come.
    if (int(p) <= m_phase || (closing && m_phase < Receiving))
        return;
    static const char *const texts[] = {
        "",
        "正在查找服务器...",
        "已经找到服务器",
        "正在联系服务器",
        "已经连接到服务器",
        "正在发送请求...",
        "成功发送请求",
        "正在接收回应...",
        "",
        "正在断开连接...",
        "已经断开连接",
    };
    m_phase = int(p);
    Event e;
    e.text = QString::fromUtf8(texts[p]);
    e.closing = closing;
    m_events.append(e);
}

bool UpdateDownload::headerLine(Request &req, const QByteArray &line) {
    if (line.startsWith("HTTP/")) {
        // A new response (after a redirect): nothing of the one before counts.
        UpdateDownload *owner = req.owner;
        const bool package = req.package;
        req = Request();
        req.owner = owner;
        req.package = package;
        return true;
    }
    // The head is read whole once it has ended.
    return !line.trimmed().isEmpty() || endOfHeaders(req);
}

bool UpdateDownload::endOfHeaders(Request &req) {
    CURL *easy = m_easy.get();
    req.status = curlStatus(easy);
    const QByteArray location = curlHeader(easy, "Location").value_or(QByteArray()).trimmed();
    if (req.status >= 300 && req.status < 400 && !location.isEmpty()) {
        // The same host only, and never from HTTPS down to plain HTTP.
        char *effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        const QUrl target =
            QUrl::fromEncoded(QByteArray(effective)).resolved(QUrl::fromEncoded(location));
        const bool sameHost = target.host().compare(m_url.host(), Qt::CaseInsensitive) == 0;
        const bool downgrade =
            m_url.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https");
        if (!sameHost || downgrade) {
            req.refusal = otherHostText();
            return false;
        }
        return true; // libcurl follows it
    }
    req.finalResponse = true;
    if (!req.package)
        return true;
    phase(Receiving);
    // Error statuses end the transfer; only the package's own response says how long it is.
    if (req.status < 200 || req.status > 299 || m_sizeChecked)
        return true;
    m_sizeChecked = true;

    const std::optional<QByteArray> length = curlHeader(easy, "Content-Length");
    const bool chunked = !curlHeader(easy, "Transfer-Encoding").value_or(QByteArray()).isEmpty();
    bool ok = false;
    const qint64 size = length ? length->trimmed().toLongLong(&ok) : -1;
    if (!length || length->trimmed().isEmpty() || !ok || size < 0)
        req.refusal = QStringLiteral("ERROR!");
    else if (size == 0)
        req.refusal = QStringLiteral("读取远程数据出错");
    else if (chunked)
        // A length beside another framing of the body bounds nothing.
        req.refusal = overrunText();
    else if (size > m_maxSize)
        // Refused before a byte of the body is read.
        req.refusal = tooLargeText(m_maxSize);
    else if (size != m_manifestSize)
        req.refusal = mismatchText();
    if (!req.refusal.isEmpty())
        return false;
    m_size = size;

    const QFileInfo target(m_packagePath);
    makePrivateFolder(target.absolutePath());
    m_file = std::make_unique<QTemporaryFile>(target.absoluteFilePath() +
                                              QStringLiteral(".XXXXXX.part"));
    if (!m_file->open()) {
        req.refusal = QStringLiteral("无法写入升级包：") + QDir::toNativeSeparators(m_packagePath);
        return false;
    }
    return true;
}

bool UpdateDownload::body(Request &req, const char *data, size_t size) {
    if (!req.finalResponse)
        return true; // the body of a redirect
    if (!req.package) {
        if (req.status < 200 || req.status > 299)
            return true;
        if (m_manifest.size() + qint64(size) > maxManifestSize) {
            req.refusal = badSignatureText();
            return false;
        }
        m_manifest.append(data, qsizetype(size));
        return true;
    }
    if (!m_file)
        return true; // the body of a response that is not the package (an error page)
    if (m_received + m_pending.size() + qint64(size) > m_size) {
        // Never a byte past the announced length, which is within the limit.
        req.refusal = overrunText();
        return false;
    }
    m_pending.append(data, qsizetype(size));
    if (!drain(false)) {
        req.refusal = QStringLiteral("无法写入升级包：") + QDir::toNativeSeparators(m_packagePath);
        return false;
    }
    return true;
}

bool UpdateDownload::drain(bool all) {
    qsizetype taken = 0;
    while (m_pending.size() - taken >= chunkSize || (all && m_pending.size() - taken > 0)) {
        const qint64 n = qMin<qint64>(chunkSize, m_pending.size() - taken);
        if (!all && m_received + n >= m_size)
            break; // the package's last chunk waits for the end of the response
        if (m_file->write(m_pending.constData() + taken, n) != n) {
            m_pending.remove(0, taken);
            return false;
        }
        taken += n;
        m_received += n;
        const int percent = int(m_received * 100 / m_size);
        Event e;
        e.text = progressText(m_received, percent);
        e.percent = percent;
        m_events.append(e);
    }
    m_pending.remove(0, taken);
    return true;
}

void UpdateDownload::watchSocket(int socket, int what) {
    Watch *watch = m_watches.value(socket);
    if (what == CURL_POLL_REMOVE) {
        if (watch) {
            m_watches.remove(socket);
            // It may be the notifier being handled right now.
            for (QSocketNotifier *n : {watch->read, watch->write}) {
                n->setEnabled(false);
                n->deleteLater();
            }
            delete watch;
        }
        return;
    }
    if (!watch) {
        watch = new Watch;
        watch->read = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        watch->write = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(watch->read, &QSocketNotifier::activated, this,
                [this, socket] { run(socket, CURL_CSELECT_IN); });
        connect(watch->write, &QSocketNotifier::activated, this,
                [this, socket] { run(socket, CURL_CSELECT_OUT); });
        m_watches.insert(socket, watch);
    }
    watch->read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    watch->write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

void UpdateDownload::setTimeout(long ms) {
    if (ms < 0)
        m_timeout.stop();
    else
        m_timeout.start(int(qMin<long>(ms, 60000)));
}

void UpdateDownload::run(int socket, int action) {
    if (!m_multi)
        return;
    int running = 0;
    curl_multi_socket_action(m_multi, curl_socket_t(socket), action, &running);
    afterCurl();
}

void UpdateDownload::afterCurl() {
    // What ended in libcurl's last turn; only the request under way can.
    int code = -1;
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(m_multi, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == m_easy.get())
            code = int(msg->data.result);
    QList<Event> events;
    events.swap(m_events);
    const bool packageFailed = code >= 0 && m_stage == Stage::Package &&
                               (code != CURLE_OK || !m_package.refusal.isEmpty() ||
                                m_package.status < 200 || m_package.status > 299);
    const QPointer<UpdateDownload> self(this);
    const int generation = m_generation;
    for (const Event &e : std::as_const(events)) {
        // A failed transfer keeps its last progress in view, not the closing of its connection.
        if (e.closing && packageFailed)
            continue;
        setStatus(e.text);
        if (e.percent >= 0)
            Q_EMIT percentChanged(e.percent);
        if (!self || generation != m_generation)
            return;
    }
    if (code < 0)
        return;
    if (m_stage == Stage::Package)
        onPackageDone(code);
    else
        onManifestDone(code);
}

void UpdateDownload::onManifestDone(int code) {
    const QString refusal = m_manifestRequest.refusal;
    const long status = m_manifestRequest.status;
    finishRequest();
    if (!refusal.isEmpty()) {
        fail(refusal);
        return;
    }
    if (code != CURLE_OK || status == 0) {
        qCWarning(lcUpdate) << "manifest not received:" << curl_easy_strerror(CURLcode(code));
        fail(QStringLiteral("与服务器通信出错"));
        return;
    }
    if (status < 200 || status > 299) {
        // The server answered but has no manifest for the package.
        qCWarning(lcUpdate) << "no manifest beside the package:" << status;
        fail(unsignedText());
        return;
    }
    const std::optional<Manifest> manifest = readManifest(m_manifest, m_publicKey);
    if (!manifest) {
        fail(badSignatureText());
        return;
    }
    // Signed, but perhaps for an older release: what is installed already is not replaced by
    // it, nor by itself.
    // 0.2 and 0.2.0 are one release.
    if (QVersionNumber::compare(QVersionNumber::fromString(manifest->version).normalized(),
                                m_currentVersion.normalized()) <= 0) {
        fail(notNewerText(manifest->version, m_currentVersion));
        return;
    }
    if (manifest->size > m_maxSize) {
        fail(tooLargeText(m_maxSize));
        return;
    }
    m_manifestSize = manifest->size;
    m_manifestDigest = manifest->digest;
    m_stage = Stage::Package;
    if (!request(m_package, m_url))
        fail(QStringLiteral("与服务器通信出错"));
}

void UpdateDownload::onPackageDone(int code) {
    const QString refusal = m_package.refusal;
    const long status = m_package.status;
    finishRequest();
    if (!refusal.isEmpty()) {
        fail(refusal);
        return;
    }
    if (code != CURLE_OK || status < 200 || status > 299 || !m_file) {
        qCWarning(lcUpdate) << "package not received:"
                            << (code != CURLE_OK ? curl_easy_strerror(CURLcode(code)) : "status")
                            << status;
        fail(QStringLiteral("与服务器通信出错"));
        return;
    }
    if (!drain(true)) {
        fail(QStringLiteral("无法写入升级包：") + QDir::toNativeSeparators(m_packagePath));
        return;
    }
    QList<Event> events;
    events.swap(m_events);
    for (const Event &e : std::as_const(events)) {
        setStatus(e.text);
        Q_EMIT percentChanged(e.percent);
    }
    if (m_received != m_size) {
        qCWarning(lcUpdate) << "package cut short:" << m_received << "of" << m_size << "bytes";
        fail(QStringLiteral("与服务器通信出错"));
        return;
    }
    if (!m_file->flush()) {
        fail(QStringLiteral("无法写入升级包：") + QDir::toNativeSeparators(m_packagePath));
        return;
    }
    m_verifying = new QFutureWatcher<bool>(this);
    connect(m_verifying, &QFutureWatcherBase::finished, this, &UpdateDownload::onVerified);
    m_verifying->setFuture(
        QtConcurrent::run(hasDigest, m_file->fileName(), m_size, m_manifestDigest));
}

void UpdateDownload::onVerified() {
    if (!m_verifying || sender() != m_verifying)
        return;
    const bool good = m_verifying->result();
    m_verifying->deleteLater();
    m_verifying = nullptr;
    if (!good) {
        fail(mismatchText());
        return;
    }
    install();
}

void UpdateDownload::install() {
    bool saved = ::fsync(m_file->handle()) == 0;
    const QString temporary = m_file->fileName();
    m_file->close();
    // rename(2) replaces the earlier package in one step; QFile::rename would not replace it.
    saved = saved && std::rename(QFile::encodeName(temporary).constData(),
                                 QFile::encodeName(m_packagePath).constData()) == 0;
    if (saved)
        m_file->setAutoRemove(false);
    m_file.reset();
    if (!saved) {
        m_prompter.tell(QStringLiteral("无法写入升级包：") +
                            QDir::toNativeSeparators(m_packagePath),
                        title(), Prompter::Icon::Warning);
        Q_EMIT failed();
        return;
    }
    m_prompter.tell(QStringLiteral("升级完成，您可以解压升级包替换原程序"), title(),
                    Prompter::Icon::Information);
    Q_EMIT completed();
}

void UpdateDownload::stop() {
    // Whatever libcurl noted of this download is not handed on any more.
    ++m_generation;
    if (m_multi) {
        finishRequest();
        // Closes what is left open; the closing is no news for the window.
        curl_multi_cleanup(m_multi);
        m_multi = nullptr;
    }
    m_timeout.stop();
    for (Watch *watch : std::as_const(m_watches)) {
        for (QSocketNotifier *n : {watch->read, watch->write}) {
            n->setEnabled(false);
            n->deleteLater();
        }
        delete watch;
    }
    m_watches.clear();
    m_events.clear();
    m_pending.clear();
    m_phase = 0;
    m_stage = Stage::Manifest;
    if (m_verifying) {
        // The check ends on its own; its result is not waited for.
        m_verifying->disconnect(this);
        m_verifying->deleteLater();
        m_verifying = nullptr;
    }
    // The unfinished or unverified download is closed and removed.
    m_file.reset();
}

void UpdateDownload::fail(const QString &text) {
    stop();
    m_prompter.tell(text, title(), Prompter::Icon::Warning);
    Q_EMIT failed();
}
