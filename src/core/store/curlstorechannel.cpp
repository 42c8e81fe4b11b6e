#include "curlstorechannel.h"

#include "curlcommon.h"
#include "logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryFile>
#include <QUrl>

#include <curl/curl.h>

#include <filesystem>
#include <mutex>
#include <optional>

namespace {
// libcurl 7.87 to 7.88 forgot TLS on an FTP data connection the server opens (active mode):
// the file would cross the network in the clear.
bool activeTlsBroken() {
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    return info->version_num >= 0x075700 && info->version_num < 0x080000;
}

// A file name inside an SFTP command, quoted the way libcurl reads it.
QByteArray sftpQuoted(const QByteArray &path) {
    QByteArray out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// The length a LIST line gives for the file name: the Unix form (mode, links, owner, group,
// length, date, name) or the DOS form (date, time, length, name); -1 when no line names it.
qint64 listedSize(const QByteArray &listing, const QByteArray &name) {
    for (const QByteArray &raw : listing.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.endsWith(QByteArray(" " + name)) && !line.endsWith(QByteArray("/" + name)))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool ok = false;
        qint64 length = -1;
        if (line.startsWith('-') && fields.size() >= 9)
            length = fields[4].toLongLong(&ok);
        else if (!line.startsWith('d') && fields.size() >= 4)
            length = fields[2].toLongLong(&ok);
        if (ok && length >= 0)
            return length;
    }
    return -1;
}

// The size fact of an MLST reply (" type=file;size=8;modify=...; name"); -1 without one.
qint64 factSize(const QList<QByteArray> &replies) {
    for (const QByteArray &line : replies) {
        const qsizetype space = line.indexOf(' ');
        if (space <= 0 || line.at(0) < 'A')
            continue; // a reply code, not the facts
        for (const QByteArray &fact : line.left(space).split(';')) {
            const qsizetype eq = fact.indexOf('=');
            if (eq > 0 && fact.left(eq).toLower() == "size") {
                bool ok = false;
                const qint64 length = fact.mid(eq + 1).toLongLong(&ok);
                if (ok && length >= 0)
                    return length;
            }
        }
    }
    return -1;
}
} // namespace

struct CurlStoreChannel::Call {
    char error[CURL_ERROR_SIZE] = {};
    QByteArray lastReply;
    QList<QByteArray> replies; // every reply line, for the commands that answer in them
    const Progress *progress = nullptr;
    const std::atomic_bool *cancel = nullptr;
    bool upload = false;
    qint64 knownTotal = 0;
    qint64 base = 0; // bytes that were there before this transfer (a continued one)
    const Source *source = nullptr;
    bool sourceFailed = false;
    QFile *sink = nullptr;
    const Sink *handOn = nullptr; // takes the bytes instead of sink
    qint64 received = 0;
    qint64 receiveLimit = -1; // a download takes no byte past the size the server announced
    bool overrun = false;
    curl_slist *commands = nullptr;

    ~Call() { curl_slist_free_all(commands); }

    static size_t onRead(char *buffer, size_t size, size_t count, void *self) {
        auto *call = static_cast<Call *>(self);
        const qint64 n = (*call->source)(buffer, qint64(size * count));
        call->sourceFailed = call->sourceFailed || n < 0;
        return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
    }
    static size_t onWrite(char *data, size_t size, size_t count, void *self) {
        auto *call = static_cast<Call *>(self);
        if (call->receiveLimit >= 0 && call->received + qint64(size * count) > call->receiveLimit) {
            call->overrun = true;
            return 0;
        }
        if (call->handOn) {
            if (!(*call->handOn)(data, qint64(size * count)))
                return 0;
            call->received += qint64(size * count);
            return size * count;
        }
        const qint64 n = call->sink->write(data, qint64(size * count));
        if (n > 0)
            call->received += n;
        return n < 0 ? 0 : size_t(n);
    }
    static size_t discard(char *, size_t size, size_t count, void *) { return size * count; }
    static size_t onHeader(char *data, size_t size, size_t count, void *self) {
        auto *call = static_cast<Call *>(self);
        const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
        if (!line.isEmpty()) {
            call->lastReply = line;
            if (call->replies.size() < 64)
                call->replies.append(line);
        }
        return size * count;
    }
    static int onProgress(void *self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                          curl_off_t ulNow) {
        auto *call = static_cast<Call *>(self);
        if (call->cancel && call->cancel->load())
            return 1;
        if (call->progress && *call->progress) {
            // A continued transfer counts what was there already, of the whole file.
            const qint64 now = call->base + (call->upload ? ulNow : dlNow);
            qint64 total = call->knownTotal;
            if (total <= 0)
                total = call->upload ? ulTotal : dlTotal;
            (*call->progress)(now, total);
        }
        return 0;
    }
};

CurlStoreChannel::CurlStoreChannel(const Settings &settings) : m_settings(settings) {
    initCurlOnce();
    const QUrl url(settings.url.trimmed());
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("sftp")) {
        m_sftp = true;
    } else if (scheme == QLatin1String("ftps")) {
        m_tls = true;
    } else if (scheme != QLatin1String("ftp")) {
        m_badUrl = QStringLiteral("存储地址无效");
        return;
    }
    if (url.host().isEmpty()) {
        m_badUrl = QStringLiteral("存储地址无效");
        return;
    }
    if (m_settings.codePage.trimmed().isEmpty())
        m_settings.codePage = m_sftp ? QStringLiteral("UTF-8") : QStringLiteral("GBK");
    m_passive = settings.passive || (m_tls && activeTlsBroken());
    m_knownHosts = QFile::encodeName(settings.knownHostsFile.isEmpty()
                                         ? QDir::homePath() + QStringLiteral("/.ssh/known_hosts")
                                         : settings.knownHostsFile);
    if (!QStringEncoder(m_settings.codePage.toLatin1().constData()).isValid()) {
        m_badUrl =
            QStringLiteral("存储设置的代码页无效（") + m_settings.codePage + QStringLiteral("）");
        return;
    }
    const int port = url.port(-1) > 0 ? url.port() : (m_sftp ? 22 : settings.port);
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');

    QString folder = url.path();
    if (!folder.startsWith(QLatin1Char('/')))
        folder.prepend(QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder.append(QLatin1Char('/'));
    const Fetched<QByteArray> wireFolder = encodeName(folder);
    if (!wireFolder.ok()) {
        m_badUrl = QStringLiteral("存储地址无效");
        return;
    }
    const QByteArray &encodedFolder = wireFolder.value;
    // TLS is asked for on the FTP port itself (AUTH TLS) and required for the whole session.
    const QByteArray wireScheme = m_sftp ? "sftp" : "ftp";
    m_hostPort = host + QLatin1Char(':') + QString::number(port);
    m_root = wireScheme + "://" + host.toLatin1() + ':' + QByteArray::number(port) + '/';
    m_base = m_root.chopped(1) + encodedFolder.toPercentEncoding("/~");
    // A delete names the file by its path. The FTP session never leaves the login folder
    // (no CWD), and an FTP address's folder is relative to it; for SFTP "/~/" is the login
    // folder and anything else absolute.
    if (m_sftp)
        m_commandFolder = encodedFolder.startsWith("/~/") ? encodedFolder.mid(3) : encodedFolder;
    else
        m_commandFolder = encodedFolder.mid(1);
}

CurlStoreChannel::~CurlStoreChannel() = default;

Fetched<QByteArray> CurlStoreChannel::encodeName(const QString &remoteName) const {
    QStringEncoder encoder(m_settings.codePage.toLatin1().constData());
    QByteArray bytes;
    if (encoder.isValid())
        bytes = encoder.encode(remoteName);
    if (!encoder.isValid() || encoder.hasError())
        return Fetched<QByteArray>::failure(QStringLiteral("文件名含有文件服务器不能表示的字符"));
    return Fetched<QByteArray>::of(bytes);
}

QString CurlStoreChannel::nameProblem(const QString &remoteName) const {
    if (!m_badUrl.isEmpty())
        return m_badUrl;
    const QString hostile = StoreChannel::nameProblem(remoteName);
    if (!hostile.isEmpty())
        return hostile;
    return encodeName(remoteName).result.reason;
}

Fetched<QByteArray> CurlStoreChannel::wireName(const QString &remoteName) const {
    // nameProblem() names an unusable address first.
    const QString problem = nameProblem(remoteName);
    if (!problem.isEmpty())
        return Fetched<QByteArray>::failure(problem);
    return encodeName(remoteName);
}

QByteArray CurlStoreChannel::fileUrl(const QByteArray &encodedName) const {
    return m_base + encodedName.toPercentEncoding();
}

CURL *CurlStoreChannel::prepare(Call &call, const QByteArray &url) {
    CURL *c =
        m_curl.prepare(storeCurlSetup(m_settings.connectTimeoutSeconds, m_settings.stallSeconds,
                                      m_tls, m_settings.caFile, call.error));
    if (!c)
        return nullptr;
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_USERNAME, m_settings.user.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, m_settings.password.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
    // A look at a file's size reports it as text through the body: not for the terminal.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Call::discard);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Call::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &call);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Call::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &call);
    if (m_sftp) {
        curl_easy_setopt(c, CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_PASSWORD));
        curl_easy_setopt(c, CURLOPT_SSH_KNOWNHOSTS, m_knownHosts.constData());
    } else {
        if (!m_passive)
            curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
        curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
        curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS,
                         long(m_settings.connectTimeoutSeconds) * 1000);
        if (m_tls)
            curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    }
    return c;
}

CURL *CurlStoreChannel::prepareCommand(Call &call, const QByteArray &command) {
    call.commands = curl_slist_append(nullptr, command.constData());
    CURL *c = prepare(call, m_base);
    if (!c)
        return nullptr;
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_QUOTE, call.commands);
    return c;
}

QString CurlStoreChannel::replyText(const QByteArray &reply) const {
    QStringDecoder decoder(m_settings.codePage.toLatin1().constData());
    return decoder.decode(reply);
}

TransferResult CurlStoreChannel::missingOrRefused(const QString &remoteName,
                                                  const TransferResult &failed,
                                                  const QByteArray &reply) {
    const TransferResult look = size(remoteName).result;
    if (look.code == TransferResult::Code::NotFound)
        return TransferResult::failure(QStringLiteral("服务器上没有这个文件"),
                                       TransferResult::Code::NotFound);
    if (!look.ok())
        return look;
    if (failed.code != TransferResult::Code::NotFound)
        return failed;
    return TransferResult::failure(curlFailureText(CURLE_REMOTE_ACCESS_DENIED) +
                                   QStringLiteral("\n服务器答复：") + replyText(reply));
}

TransferResult CurlStoreChannel::finish(Call &call, int code) {
    if (code == CURLE_OK)
        return TransferResult::success();
    const auto curlCode = CURLcode(code);
    if (curlCode == CURLE_ABORTED_BY_CALLBACK && call.cancel && call.cancel->load())
        return TransferResult::failure(curlFailureText(curlCode), TransferResult::Code::Cancelled);
    // Our words for the cause; libcurl's English stays in the log. Only the server's own reply
    // is shown as it came, on a line of its own, since it may say what no code does (a quota,
    // a name the server forbids).
    QString reason = curlFailureText(curlCode);
    // A server out of room may answer so only once the bytes have gone (a quota checked at the
    // end of the transfer), which libcurl reports as a transfer cut short: its reply says why.
    const bool noRoom = curlCode == CURLE_REMOTE_DISK_FULL || call.lastReply.startsWith("452") ||
                        call.lastReply.startsWith("552");
    switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        reason += QStringLiteral("（") + m_hostPort + QStringLiteral("）");
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        reason = m_sftp ? QStringLiteral("文件服务器的主机密钥不受信任")
                        : QStringLiteral("文件服务器的证书不受信任");
        if (m_sftp && !QFileInfo(QFile::decodeName(m_knownHosts)).isReadable())
            reason += QStringLiteral("（无法读取已知主机文件 ") + QFile::decodeName(m_knownHosts) +
                      QStringLiteral("）");
        break;
    case CURLE_SSL_CACERT_BADFILE:
        reason = QStringLiteral("无法读取受信任的证书文件");
        break;
    default:
        if (reason.isEmpty())
            reason = QStringLiteral("文件服务器出错（错误代码 %1）").arg(int(curlCode));
        break;
    }
    if (noRoom)
        reason = curlFailureText(CURLE_REMOTE_DISK_FULL);
    // A name that is not there is the everyday answer of a look before a store.
    if (curlCode != CURLE_REMOTE_FILE_NOT_FOUND)
        qCWarning(lcStore).noquote() << "transfer failed:" << curl_easy_strerror(curlCode)
                                     << QString::fromLocal8Bit(call.error).trimmed();
    // A refusal's reply may say why (permissions, a quota, a forbidden name); for a missing
    // file or a refused login our words say all there is.
    const bool replyHelps = curlCode == CURLE_REMOTE_ACCESS_DENIED ||
                            curlCode == CURLE_UPLOAD_FAILED || curlCode == CURLE_QUOTE_ERROR ||
                            noRoom || curlCode == CURLE_FTP_COULDNT_RETR_FILE ||
                            reason.startsWith(QStringLiteral("文件服务器出错"));
    if (replyHelps && (call.lastReply.startsWith('4') || call.lastReply.startsWith('5')))
        reason += QStringLiteral("\n服务器答复：") + replyText(call.lastReply);
    if (curlCode == CURLE_REMOTE_FILE_NOT_FOUND)
        return TransferResult::failure(reason, TransferResult::Code::NotFound);
    return TransferResult::failure(reason);
}

TransferResult CurlStoreChannel::putFrom(const Source &source, qint64 length,
                                         const QString &remoteName, const Progress &progress,
                                         const std::atomic_bool *cancel) {
    return send(source, length, remoteName, 0, progress, cancel);
}

TransferResult CurlStoreChannel::putRest(const QString &localPath, const QString &remoteName,
                                         qint64 offset, const Progress &progress,
                                         const std::atomic_bool *cancel) {
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return TransferResult::failure(QStringLiteral("无法读取本地文件（") + file.errorString() +
                                       QStringLiteral("）"));
    if (offset < 0 || offset > file.size() || !file.seek(offset))
        return TransferResult::failure(QStringLiteral("文件范围无效"));
    const Source source = [&file](char *buffer, qint64 max) { return file.read(buffer, max); };
    return send(source, file.size(), remoteName, offset, progress, cancel);
}

TransferResult CurlStoreChannel::send(const Source &source, qint64 length,
                                      const QString &remoteName, qint64 offset,
                                      const Progress &progress, const std::atomic_bool *cancel) {
    const Fetched<QByteArray> wire = wireName(remoteName);
    if (!wire.ok())
        return wire.result;
    const QByteArray &name = wire.value;

    Call call;
    call.progress = &progress;
    call.cancel = cancel;
    call.upload = true;
    call.knownTotal = length;
    call.base = offset;
    call.source = &source;
    CURL *c = prepare(call, fileUrl(name));
    if (!c)
        return TransferResult::failure(QStringLiteral("文件服务器出错"));
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &Call::onRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &call);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(length - offset));
    // The source starts after the bytes that are there: the server adds what it is sent.
    if (offset > 0)
        curl_easy_setopt(c, CURLOPT_APPEND, 1L);
    // The upload buffer stays libcurl's 64 KB, as in the curl tool. Each buffer is read whole
    // before any of it goes out: with larger ones a server that drains 64 KB at a time (vsftpd)
    // sat idle while we refilled, and we waited longer in poll; they never sent faster.
    const TransferResult sent = finish(call, curl_easy_perform(c));
    if (call.sourceFailed)
        return TransferResult::failure(curlFailureText(CURLE_READ_ERROR));
    if (!sent.ok())
        return sent;
    curl_off_t counted = -1;
    curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &counted);

    // The server's word that the transfer ended is not enough: the length it stored is.
    const Fetched<Looked> looked = lookUp(remoteName, false);
    Fetched<qint64> stored = lengthOf(looked);
    if (looked.ok() && !looked.value.bytes && counted >= 0) {
        // A server that tells a file's length in no way: what libcurl counted out, which it
        // has matched against the length it announced.
        qCInfo(lcStore) << "the server tells no length; taking the bytes sent" << remoteName;
        stored = Fetched<qint64>::of(offset + qint64(counted));
    }
    return storedLengthIs(stored, length);
}

TransferResult CurlStoreChannel::readRest(const QString &remoteName, qint64 offset, qint64,
                                          const Sink &sink, const std::atomic_bool *cancel) {
    const Fetched<QByteArray> wire = wireName(remoteName);
    if (!wire.ok())
        return wire.result;
    const QByteArray &name = wire.value;

    Call call;
    call.cancel = cancel;
    call.handOn = &sink;
    CURL *c = prepare(call, fileUrl(name));
    if (!c)
        return TransferResult::failure(QStringLiteral("文件服务器出错"));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Call::onWrite);
    if (offset > 0) {
        // Not with CURLOPT_IGNORE_CONTENT_LENGTH: libcurl would send no REST then.
        curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, curl_off_t(offset));
    } else {
        // The size is known from the look and held to by the sink: libcurl need not ask the
        // server for it a second time.
        curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    }
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &call);
    const int code = curl_easy_perform(c);
    if (offset > 0 && (code == CURLE_BAD_DOWNLOAD_RESUME || code == CURLE_FTP_COULDNT_USE_REST))
        return TransferResult::failure(QStringLiteral("存储不能续传"),
                                       TransferResult::Code::Refused);
    const TransferResult got = finish(call, code);
    if (got.code == TransferResult::Code::NotFound)
        return missingOrRefused(remoteName, got, call.lastReply);
    return got;
}

TransferResult CurlStoreChannel::read(const QString &remoteName, qint64 offset, qint64 count,
                                      const Sink &sink, const std::atomic_bool *cancel) {
    const Fetched<QByteArray> wire = wireName(remoteName);
    if (!wire.ok())
        return wire.result;
    const QByteArray &name = wire.value;
    if (offset < 0 || count < 0)
        return TransferResult::failure(QStringLiteral("文件范围无效"));
    if (count == 0)
        return TransferResult::success();

    Call call;
    call.cancel = cancel;
    call.handOn = &sink;
    call.receiveLimit = count;
    CURL *c = prepare(call, fileUrl(name));
    if (!c)
        return TransferResult::failure(QStringLiteral("文件服务器出错"));
    const QByteArray range =
        QByteArray::number(offset) + '-' + QByteArray::number(offset + count - 1);
    curl_easy_setopt(c, CURLOPT_RANGE, range.constData());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Call::onWrite);
    // Not CURLOPT_IGNORE_CONTENT_LENGTH: with it libcurl sends no REST and the range would
    // start at the file's first byte.
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &call);
    const TransferResult got = finish(call, curl_easy_perform(c));
    if (call.overrun)
        return TransferResult::failure(
            QStringLiteral("文件服务器发来的数据超过了所要的范围（%1 字节）").arg(count));
    if (got.code == TransferResult::Code::NotFound)
        return missingOrRefused(remoteName, got, call.lastReply);
    if (!got.ok())
        return got;
    if (call.received != count)
        return TransferResult::failure(QStringLiteral("文件没有完整收到（%1 字节，应为 %2 字节）")
                                           .arg(call.received)
                                           .arg(count));
    return TransferResult::success();
}

TransferResult CurlStoreChannel::remove(const QString &remoteName) {
    const Fetched<QByteArray> wire = wireName(remoteName);
    if (!wire.ok())
        return wire.result;
    const QByteArray &name = wire.value;

    Call call;
    CURL *c = prepareCommand(call, m_sftp ? QByteArray("rm " + sftpQuoted(m_commandFolder + name))
                                          : QByteArray("DELE " + m_commandFolder + name));
    if (!c)
        return TransferResult::failure(QStringLiteral("文件服务器出错"));
    const TransferResult done = finish(call, curl_easy_perform(c));
    if (done.ok() || done.code == TransferResult::Code::Cancelled)
        return done;
    const TransferResult look = missingOrRefused(remoteName, done, call.lastReply);
    return look.code == TransferResult::Code::NotFound ? look : done;
}

Fetched<qint64> CurlStoreChannel::lengthOf(const Fetched<Looked> &looked) {
    if (!looked.ok())
        return {-1, looked.result};
    if (!looked.value.bytes)
        return Fetched<qint64>::failure(QStringLiteral("文件服务器没有告知文件大小"));
    return Fetched<qint64>::of(*looked.value.bytes);
}

Fetched<qint64> CurlStoreChannel::size(const QString &remoteName) {
    return lengthOf(lookUp(remoteName, false));
}

Fetched<RemoteIdentity> CurlStoreChannel::look(const QString &remoteName) {
    const Fetched<Looked> looked = lookUp(remoteName, true);
    const Fetched<qint64> length = lengthOf(looked);
    return {{remoteName, length.value, looked.value.stamp}, length.result};
}

Fetched<CurlStoreChannel::Looked> CurlStoreChannel::lookUp(const QString &remoteName,
                                                           bool withStamp) {
    using Out = Fetched<Looked>;
    const Fetched<QByteArray> wire = wireName(remoteName);
    if (!wire.ok())
        return {{}, wire.result};
    const QByteArray &name = wire.value;

    Call call;
    CURL *c = prepare(call, fileUrl(name));
    if (!c)
        return Out::failure(QStringLiteral("文件服务器出错"));
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    // FTP's MDTM, SFTP's stat: one more round trip, asked only where the time is wanted.
    if (withStamp)
        curl_easy_setopt(c, CURLOPT_FILETIME, 1L);
    const TransferResult done = finish(call, curl_easy_perform(c));
    if (!done.ok())
        return {{}, done};
    Looked looked;
    if (withStamp) {
        curl_off_t time = -1;
        curl_easy_getinfo(c, CURLINFO_FILETIME_T, &time);
        looked.stamp = time >= 0 ? QString::number(qint64(time)) : QString();
    }
    curl_off_t length = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // The look asked SIZE; a server without it answers nothing libcurl reads, and says
    // nothing of whether the file is there either.
    if (length < 0 && !m_sftp) {
        const Fetched<std::optional<qint64>> listed = listedLength(name);
        if (!listed.ok())
            return {{}, listed.result};
        looked.bytes = listed.value;
        return Out::of(looked);
    }
    if (length < 0)
        return Out::failure(QStringLiteral("文件服务器没有告知文件大小"));
    looked.bytes = qint64(length);
    return Out::of(looked);
}

Fetched<std::optional<qint64>> CurlStoreChannel::listedLength(const QByteArray &encodedName) {
    using Out = Fetched<std::optional<qint64>>;
    const auto notThere = [] {
        return Out::failure(QStringLiteral("服务器上没有这个文件"), TransferResult::Code::NotFound);
    };
    const Out untold = Out::of(std::nullopt);
    {
        // MLST answers on the control connection: one round trip.
        Call call;
        CURL *c = prepareCommand(call, "MLST " + m_commandFolder + encodedName);
        if (!c)
            return Out::failure(QStringLiteral("文件服务器出错"));
        const int code = curl_easy_perform(c);
        if (code == CURLE_OK) {
            const qint64 bytes = factSize(call.replies);
            if (bytes >= 0)
                return Out::of(bytes);
        } else if (code == CURLE_QUOTE_ERROR && call.lastReply.startsWith("550")) {
            return notThere();
        } else if (code != CURLE_QUOTE_ERROR) {
            return {std::nullopt, finish(call, code)};
        }
    }
    // A LIST of the file itself, named from the login folder as a DELE names it.
    Call call;
    QByteArray listing;
    const Sink keep = [&listing](const char *data, qint64 size) {
        listing.append(data, qsizetype(size));
        return true;
    };
    call.handOn = &keep;
    call.receiveLimit = 64 * 1024;
    CURL *c = prepare(call, m_root);
    if (!c)
        return Out::failure(QStringLiteral("文件服务器出错"));
    const QByteArray command = "LIST " + m_commandFolder + encodedName;
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, command.constData());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Call::onWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &call);
    const int code = curl_easy_perform(c);
    if (code == CURLE_FTP_COULDNT_RETR_FILE && call.lastReply.startsWith("550"))
        return notThere();
    if (code == CURLE_FTP_COULDNT_RETR_FILE && call.lastReply.startsWith('5'))
        return untold;
    if (code != CURLE_OK && !call.overrun)
        return {std::nullopt, finish(call, code)};
    const qint64 bytes = listedSize(listing, encodedName);
    if (bytes >= 0)
        return Out::of(bytes);
    // An empty listing is how vsftpd answers for a file that is not there.
    if (listing.trimmed().isEmpty())
        return notThere();
    return untold;
}
