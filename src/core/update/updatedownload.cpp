#include "update/updatedownload.h"

#include "logging.h"
#include "privatefiles.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QtConcurrent>

#include <sodium.h>

#include <cstdio>

#include <unistd.h>

namespace {
// What Qt may hold of a response before we take it.
constexpr qint64 readBuffer = 64 * 1024;

// Whether signature is the Ed25519 signature of the first size bytes of the file at path by
// publicKey. The file is mapped, not read: it is checked from the page cache and never copied
// into memory as a whole. Its own descriptor, so that the download may be dropped meanwhile.
bool verifySignature(const QString &path, qint64 size, const QByteArray &signature,
                     const QByteArray &publicKey) {
    static const bool ready = sodium_init() >= 0;
    if (!ready || signature.size() != crypto_sign_BYTES ||
        publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != size)
        return false;
    const uchar *bytes = file.map(0, size);
    if (!bytes)
        return false;
    return crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char *>(signature.constData()), bytes, quint64(size),
               reinterpret_cast<const unsigned char *>(publicKey.constData())) == 0;
}
} // namespace

UpdateDownload::UpdateDownload(Prompter &prompter, QObject *parent)
    : QObject(parent), m_prompter(prompter) {}

UpdateDownload::~UpdateDownload() {
    stop();
}

QUrl UpdateDownload::signatureUrl(const QUrl &packageUrl) {
    QUrl url = packageUrl;
    url.setPath(url.path() + QStringLiteral(".sig"));
    return url;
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
    return QStringLiteral("升级包没有签名，无法验证，已丢弃下载的升级包，原有的升级包保持不变");
}

QString UpdateDownload::badSignatureText() {
    return QStringLiteral("升级包的签名验证失败，已丢弃下载的升级包，原有的升级包保持不变");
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
    m_signature.clear();
    Q_EMIT percentChanged(0);
    setStatus(QString());
    if (m_publicKey.isEmpty()) {
        // A package nobody can vouch for is not worth its download.
        setStatus(noKeyText());
        fail(noKeyText());
        return;
    }
    request(url);
    connect(m_reply, &QNetworkReply::socketStartedConnecting, this,
            [this] { setStatus(QStringLiteral("正在联系服务器")); });
    connect(m_reply, &QNetworkReply::requestSent, this,
            [this] { setStatus(QStringLiteral("成功发送请求")); });
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &UpdateDownload::onHeaders);
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateDownload::onFinished);
    setStatus(QStringLiteral("请等待..."));
}

void UpdateDownload::request(const QUrl &url) {
    QNetworkRequest request(url);
    // The announced length must be the length of the bytes we write.
    request.setRawHeader("Accept-Encoding", "identity");
    // Every redirect is looked at before it is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    m_reply = m_nam.get(request);
    m_reply->setReadBufferSize(readBuffer);
    connect(m_reply, &QNetworkReply::redirected, this, &UpdateDownload::onRedirected);
}

void UpdateDownload::onRedirected(const QUrl &to) {
    if (!m_reply || sender() != m_reply)
        return;
    // The same host only, and never from HTTPS down to plain HTTP.
    const QUrl target = m_reply->url().resolved(to);
    const bool sameHost = target.host().compare(m_url.host(), Qt::CaseInsensitive) == 0;
    const bool downgrade =
        m_url.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https");
    if (!sameHost || downgrade) {
        fail(otherHostText());
        return;
    }
    Q_EMIT m_reply->redirectAllowed();
}

void UpdateDownload::cancel() {
    stop();
}

void UpdateDownload::setStatus(const QString &text) {
    Q_EMIT statusChanged(text);
}

void UpdateDownload::onHeaders() {
    if (!m_reply || sender() != m_reply || m_sizeChecked)
        return;
    // Redirects are followed and error statuses end the reply; only the package's own
    // response says how long the package is.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        return;
    m_sizeChecked = true;
    setStatus(QStringLiteral("正在接收回应..."));

    const QByteArray length = m_reply->rawHeader("Content-Length").trimmed();
    bool ok = false;
    const qint64 size = length.toLongLong(&ok);
    if (length.isEmpty() || !ok || size < 0) {
        fail(QStringLiteral("ERROR!"));
        return;
    }
    if (size == 0) {
        fail(QStringLiteral("读取远程数据出错"));
        return;
    }
    if (!m_reply->rawHeader("Transfer-Encoding").isEmpty()) {
        // A length beside another framing of the body bounds nothing (and Qt would hold
        // whatever one chunk brings).
        fail(overrunText());
        return;
    }
    if (size > m_maxSize) {
        // Refused before a byte of the body is read.
        fail(tooLargeText(m_maxSize));
        return;
    }
    m_size = size;

    const QFileInfo target(m_packagePath);
    makePrivateFolder(target.absolutePath());
    m_file = std::make_unique<QTemporaryFile>(target.absoluteFilePath() +
                                              QStringLiteral(".XXXXXX.part"));
    if (!m_file->open())
        fail(QStringLiteral("无法写入升级包：") + QDir::toNativeSeparators(m_packagePath));
}

void UpdateDownload::onReadyRead() {
    if (!m_reply || sender() != m_reply)
        return;
    if (!m_file) {
        // The body of a response that is not the package (an error page).
        m_reply->skip(m_reply->bytesAvailable());
        return;
    }
    drain(false);
}

bool UpdateDownload::drain(bool all) {
    while (m_reply &&
           (m_reply->bytesAvailable() >= chunkSize || (all && m_reply->bytesAvailable() > 0))) {
        const QByteArray chunk = m_reply->read(chunkSize);
        if (chunk.isEmpty())
            break;
        if (m_received + chunk.size() > m_size) {
            // Never a byte past the announced length, which is within the limit.
            fail(overrunText());
            return false;
        }
        if (m_file->write(chunk) != chunk.size()) {
            fail(QStringLiteral("无法写入升级包：") + QDir::toNativeSeparators(m_packagePath));
            return false;
        }
        m_received += chunk.size();
        const int percent = int(m_received * 100 / m_size);
        setStatus(progressText(m_received, percent));
        Q_EMIT percentChanged(percent);
    }
    return m_reply != nullptr;
}

void UpdateDownload::onFinished() {
    if (!m_reply || sender() != m_reply)
        return;
    if (m_reply->error() != QNetworkReply::NoError || !m_file) {
        qCWarning(lcUpdate) << "package not received:" << m_reply->error();
        fail(QStringLiteral("与服务器通信出错"));
        return;
    }
    if (!drain(true))
        return;
    if (m_received != m_size) {
        qCWarning(lcUpdate) << "package cut short:" << m_received << "of" << m_size << "bytes";
        fail(QStringLiteral("与服务器通信出错"));
        return;
    }
    QNetworkReply *reply = m_reply;
    reply->disconnect(this);
    reply->deleteLater();

    // The package is whole; now the signature beside it.
    request(signatureUrl(m_url));
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        if (!m_reply || sender() != m_reply)
            return;
        // A signature is 64 bytes; anything longer is no signature of ours.
        m_signature += m_reply->read(crypto_sign_BYTES + 1 - m_signature.size());
        if (m_signature.size() > crypto_sign_BYTES)
            fail(badSignatureText());
    });
    connect(m_reply, &QNetworkReply::finished, this, &UpdateDownload::onSignatureFinished);
}

void UpdateDownload::onSignatureFinished() {
    if (!m_reply || sender() != m_reply)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (m_reply->error() != QNetworkReply::NoError) {
        // The server answered but has no signature for the package, or could not be reached.
        qCWarning(lcUpdate) << "signature not received:" << m_reply->error() << status.toInt();
        fail(status.isValid() ? unsignedText() : QStringLiteral("与服务器通信出错"));
        return;
    }
    if (m_reply->bytesAvailable() > 0)
        m_signature += m_reply->read(crypto_sign_BYTES + 1 - m_signature.size());
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    if (m_signature.isEmpty()) {
        fail(unsignedText());
        return;
    }
    if (!m_file->flush()) {
        fail(QStringLiteral("无法写入升级包：") + QDir::toNativeSeparators(m_packagePath));
        return;
    }
    m_verifying = new QFutureWatcher<bool>(this);
    connect(m_verifying, &QFutureWatcherBase::finished, this, &UpdateDownload::onVerified);
    m_verifying->setFuture(
        QtConcurrent::run(verifySignature, m_file->fileName(), m_size, m_signature, m_publicKey));
}

void UpdateDownload::onVerified() {
    if (!m_verifying || sender() != m_verifying)
        return;
    const bool good = m_verifying->result();
    m_verifying->deleteLater();
    m_verifying = nullptr;
    if (!good) {
        fail(badSignatureText());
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
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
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
