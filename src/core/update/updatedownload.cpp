#include "update/updatedownload.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

UpdateDownload::UpdateDownload(Prompter &prompter, QObject *parent)
    : QObject(parent), m_prompter(prompter) {}

UpdateDownload::~UpdateDownload() {
    stop();
}

QString UpdateDownload::progressText(qint64 bytes, int percent) {
    return QStringLiteral("已下载 ") + QString::number(bytes) + QStringLiteral(" 字节 (") +
           QString::number(percent) + QStringLiteral("%)");
}

void UpdateDownload::start(const QUrl &url, const QString &packagePath) {
    stop();
    m_packagePath = packagePath;
    m_size = 0;
    m_received = 0;
    m_sizeChecked = false;
    Q_EMIT percentChanged(0);
    setStatus(QString());

    QNetworkRequest request(url);
    // The announced length must be the length of the bytes we write.
    request.setRawHeader("Accept-Encoding", "identity");
    m_reply = m_nam.get(request);
    connect(m_reply, &QNetworkReply::socketStartedConnecting, this,
            [this] { setStatus(QStringLiteral("正在联系服务器")); });
    connect(m_reply, &QNetworkReply::requestSent, this,
            [this] { setStatus(QStringLiteral("成功发送请求")); });
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &UpdateDownload::onHeaders);
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateDownload::onFinished);
    setStatus(QStringLiteral("请等待..."));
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
    m_size = size;

    QDir().mkpath(QFileInfo(m_packagePath).absolutePath());
    m_file = std::make_unique<QSaveFile>(m_packagePath);
    if (!m_file->open(QIODevice::WriteOnly))
        fail(QStringLiteral("无法写入升级包：") + QDir::toNativeSeparators(m_packagePath));
}

void UpdateDownload::onReadyRead() {
    if (!m_reply || sender() != m_reply)
        return;
    if (!m_file) {
        // The body of a response that is not the package (an error page).
        m_reply->readAll();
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
        if (m_file->write(chunk) != chunk.size()) {
            fail(QStringLiteral("无法写入升级包：") + QDir::toNativeSeparators(m_packagePath));
            return false;
        }
        m_received += chunk.size();
        const qint64 shown = qMin(m_received, m_size);
        const int percent = int(shown * 100 / m_size);
        setStatus(progressText(shown, percent));
        Q_EMIT percentChanged(percent);
    }
    return m_reply != nullptr;
}

void UpdateDownload::onFinished() {
    if (!m_reply || sender() != m_reply)
        return;
    if (m_reply->error() != QNetworkReply::NoError || !m_file) {
        fail(QStringLiteral("与服务器通信出错"));
        return;
    }
    if (!drain(true))
        return;
    if (m_received != m_size) {
        fail(QStringLiteral("与服务器通信出错"));
        return;
    }
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();

    const bool saved = m_file->commit();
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
    if (m_file) {
        // Without a commit the temporary file is closed and removed.
        m_file->cancelWriting();
        m_file.reset();
    }
}

void UpdateDownload::fail(const QString &text) {
    stop();
    m_prompter.tell(text, title(), Prompter::Icon::Warning);
    Q_EMIT failed();
}
