#include "s3storechannel.h"

#include "curlcommon.h"
#include "logging.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrl>
#include <QXmlStreamReader>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace {
// S3 takes at most this many parts, each but the last of at least minPart bytes.
constexpr int maxParts = 10000;
constexpr qint64 minPart = 5LL * 1024 * 1024;
// The longest key S3 takes, in UTF-8 bytes.
constexpr int maxKeyBytes = 1024;
// An error answer or a listing is read whole; nothing the gateway says is longer.
constexpr qint64 maxAnswerBytes = 4LL * 1024 * 1024;

// Our words for what libcurl met on the way (the gateway's own answers are read elsewhere).
QString reasonFor(CURLcode code) {
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("文件服务器的证书不受信任");
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("无法读取受信任的证书文件");
    default:
        break;
    }
    const QString text = curlFailureText(code);
    return text.isEmpty() ? QStringLiteral("文件服务器出错（错误代码 %1）").arg(int(code)) : text;
}

// The text of the first element called name in an XML answer.
QString xmlText(const QByteArray &xml, const QString &name) {
    QXmlStreamReader r(xml);
    while (!r.atEnd() && !r.hasError()) {
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == name)
            return r.readElementText();
    }
    return QString();
}

// A query value as SigV4 signs it: every byte outside the unreserved set encoded, "/" too.
QByteArray queryValue(const QByteArray &value) {
    return value.toPercentEncoding();
}
} // namespace

struct S3StoreChannel::Call {
    CURL *handle = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    curl_slist *headers = nullptr;
    int status = 0;
    QByteArray etag;
    QByteArray date;
    // The body of an answer that is not the object's bytes (an error, a listing).
    QByteArray answer;
    bool answerTooLong = false;

    // Upload: exactly remaining bytes from source.
    const Source *source = nullptr;
    qint64 remaining = 0;
    bool sourceFailed = false;
    bool sourceShort = false;
    QByteArray body; // a small request body (an XML document), sent instead of source
    qint64 bodySent = 0;

    // Download: the bytes of a 2xx answer go to sink, no more than receiveLimit of them.
    const Sink *sink = nullptr;
    qint64 received = 0;
    qint64 receiveLimit = -1;
    bool overrun = false;
    bool sinkRefused = false;

    const Progress *progress = nullptr;
    qint64 progressBase = 0; // bytes of earlier parts
    qint64 progressTotal = 0;
    bool upload = false;
    const std::atomic_bool *cancel = nullptr;

    ~Call() { curl_slist_free_all(headers); }

    void header(const QByteArray &line) { headers = curl_slist_append(headers, line.constData()); }

    bool success() const { return status >= 200 && status < 300; }

    static size_t onRead(char *buffer, size_t size, size_t count, void *self) {
        auto *call = static_cast<Call *>(self);
        if (!call->source) {
            const qint64 n = qMin(qint64(size * count), call->body.size() - call->bodySent);
            memcpy(buffer, call->body.constData() + call->bodySent, size_t(n));
            call->bodySent += n;
            return size_t(n);
        }
        if (call->remaining == 0)
            return 0;
        const qint64 n = (*call->source)(buffer, qMin(qint64(size * count), call->remaining));
        if (n < 0) {
            call->sourceFailed = true;
            return CURL_READFUNC_ABORT;
        }
        // A source that ends before its length would leave the gateway waiting for the rest:
        // the request is broken off instead, and the gateway keeps nothing of it.
        if (n == 0) {
            call->sourceShort = true;
            return CURL_READFUNC_ABORT;
        }
        call->remaining -= n;
        return size_t(n);
    }
    static size_t onWrite(char *data, size_t size, size_t count, void *self) {
        auto *call = static_cast<Call *>(self);
        const qint64 n = qint64(size * count);
        if (!call->success() || !call->sink) {
            if (call->answer.size() + n > maxAnswerBytes) {
                call->answerTooLong = true;
                return 0;
            }
            call->answer.append(data, n);
            return size * count;
        }
        if (call->receiveLimit >= 0 && call->received + n > call->receiveLimit) {
            call->overrun = true;
            return 0;
        }
        if (!(*call->sink)(data, n)) {
            call->sinkRefused = true;
            return 0;
        }
        call->received += n;
        return size * count;
    }
    static size_t onHeader(char *data, size_t size, size_t count, void *self) {
        auto *call = static_cast<Call *>(self);
        // A head is read once it has ended; a later one (the answer after a 100 Continue)
        // replaces what an earlier one said.
        if (QByteArray(data, qsizetype(size * count)).trimmed().isEmpty()) {
            call->status = curlStatus(call->handle);
            call->etag = curlHeader(call->handle, "ETag").value_or(QByteArray()).trimmed();
            call->date = curlHeader(call->handle, "Date").value_or(QByteArray()).trimmed();
        }
        return size * count;
    }
    static int onProgress(void *self, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow) {
        auto *call = static_cast<Call *>(self);
        if (call->cancel && call->cancel->load())
            return 1;
        if (call->progress && *call->progress)
            (*call->progress)(call->progressBase + (call->upload ? ulNow : dlNow),
                              call->progressTotal);
        return 0;
    }
};

S3StoreChannel::S3StoreChannel(const Settings &settings) : m_settings(settings) {
    initCurlOnce();
    const QUrl url(settings.url.trimmed());
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("s3+http"))
        m_tls = false;
    else if (scheme != QLatin1String("s3")) {
        m_badUrl = QStringLiteral("存储地址无效");
        return;
    }
    const QStringList segments = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (url.host().isEmpty() || segments.isEmpty()) {
        m_badUrl = QStringLiteral("存储地址无效");
        return;
    }
    if (settings.accessKey.isEmpty() || settings.secretKey.isEmpty()) {
        m_badUrl = QStringLiteral("存储设置缺少访问密钥");
        return;
    }
    if (m_settings.region.trimmed().isEmpty())
        m_settings.region = QStringLiteral("us-east-1");
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const int port = url.port(m_tls ? 443 : 80);
    m_hostPort = host + QLatin1Char(':') + QString::number(port);
    m_origin = (m_tls ? "https://" : "http://") + m_hostPort.toLatin1();
    m_bucketRoot = '/' + segments.first().toUtf8().toPercentEncoding() + '/';
    m_bucketPath = m_bucketRoot;
    for (qsizetype i = 1; i < segments.size(); ++i) {
        m_folderKey += segments.at(i).toUtf8() + '/';
        m_bucketPath += segments.at(i).toUtf8().toPercentEncoding() + '/';
    }
    m_sigv4 = "aws:amz:" + m_settings.region.toUtf8() + ":s3";
    m_settings.partBytes = qMax(minPart, m_settings.partBytes);
}

S3StoreChannel::~S3StoreChannel() = default;

QString S3StoreChannel::nameProblem(const QString &remoteName) const {
    if (!m_badUrl.isEmpty())
        return m_badUrl;
    const QString hostile = StoreChannel::nameProblem(remoteName);
    if (!hostile.isEmpty())
        return hostile;
    if (m_folderKey.size() + remoteName.toUtf8().size() > maxKeyBytes)
        return QStringLiteral("文件名太长");
    return QString();
}

QByteArray S3StoreChannel::objectPath(const QString &remoteName) const {
    return m_bucketPath + remoteName.toUtf8().toPercentEncoding();
}

CURL *S3StoreChannel::prepare(Call &call, const QByteArray &pathAndQuery) {
    return prepareOn(m_curl, call, pathAndQuery);
}

CURL *S3StoreChannel::prepareOn(CurlEasy &handle, Call &call, const QByteArray &pathAndQuery) {
    CURL *c =
        handle.prepare(storeCurlSetup(m_settings.connectTimeoutSeconds, m_settings.stallSeconds,
                                      m_tls, m_settings.caFile, call.error));
    if (!c)
        return nullptr;
    call.handle = c;
    const QByteArray url = m_origin + pathAndQuery;
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    // Taken as it stands: the path is encoded already, and SigV4 signs exactly these bytes.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_AWS_SIGV4, m_sigv4.constData());
    curl_easy_setopt(c, CURLOPT_USERNAME, m_settings.accessKey.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, m_settings.secretKey.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Call::onWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &call);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Call::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &call);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Call::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &call);
    // The gateway refuses a signature without the payload's digest header (403
    // SignatureDoesNotMatch); the bytes are not hashed ahead, TLS or the size check guard them.
    call.header("x-amz-content-sha256: UNSIGNED-PAYLOAD");
    // Not "Expect:" to do without the 100 Continue before a body: libcurl 7.88 signs the header
    // it was given, empty, then leaves it out of the request, and the signature fails.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, call.headers);
    return c;
}

TransferResult S3StoreChannel::failed() const {
    return TransferResult::failure(m_badUrl.isEmpty() ? QStringLiteral("文件服务器出错")
                                                      : m_badUrl);
}

TransferResult S3StoreChannel::finish(Call &call, int code) {
    const auto curlCode = CURLcode(code);
    if (curlCode == CURLE_ABORTED_BY_CALLBACK && call.cancel && call.cancel->load())
        return TransferResult::failure(reasonFor(curlCode), TransferResult::Code::Cancelled);
    if (call.sourceFailed || call.sourceShort)
        return TransferResult::failure(reasonFor(CURLE_READ_ERROR));
    if (call.overrun)
        return TransferResult::failure(
            QStringLiteral("文件服务器发来的数据超过了文件的大小（%1 字节）")
                .arg(call.receiveLimit));
    if (curlCode != CURLE_OK && !(curlCode == CURLE_WRITE_ERROR && call.answerTooLong)) {
        QString reason = reasonFor(curlCode);
        if (curlCode == CURLE_COULDNT_RESOLVE_HOST || curlCode == CURLE_COULDNT_CONNECT ||
            curlCode == CURLE_OPERATION_TIMEDOUT)
            reason += QStringLiteral("（") + m_hostPort + QStringLiteral("）");
        qCWarning(lcStore).noquote() << "S3 request failed:" << curl_easy_strerror(curlCode)
                                     << QString::fromLocal8Bit(call.error).trimmed();
        return TransferResult::failure(reason);
    }
    if (call.success())
        return TransferResult::success();
    // The gateway's own code (NoSuchKey, SignatureDoesNotMatch, ...) follows our words.
    const QString s3Code = xmlText(call.answer, QStringLiteral("Code"));
    const QString said = QStringLiteral("\n服务器答复：%1 %2").arg(call.status).arg(s3Code);
    // A gateway out of room answers its quota with 403 (Ceph) or another status; what counts
    // is the code.
    if (s3Code == QLatin1String("QuotaExceeded"))
        return TransferResult::failure(QStringLiteral("文件服务器空间不足") + said);
    if (s3Code == QLatin1String("EntityTooLarge"))
        return TransferResult::failure(QStringLiteral("文件超过了文件服务器允许的大小") + said);
    switch (call.status) {
    case 404:
        if (s3Code == QLatin1String("NoSuchBucket"))
            return TransferResult::failure(QStringLiteral("文件服务器上没有这个存储桶") + said);
        return TransferResult::failure(QStringLiteral("服务器上没有这个文件"),
                                       TransferResult::Code::NotFound);
    case 412:
        return TransferResult::failure(QStringLiteral("文件服务器上已有同名文件"),
                                       TransferResult::Code::Taken);
    case 401:
    case 403:
        if (s3Code == QLatin1String("AccessDenied"))
            return TransferResult::failure(QStringLiteral("文件服务器拒绝了操作") + said);
        return TransferResult::failure(QStringLiteral("文件服务器拒绝了登录") + said);
    case 416:
        return TransferResult::failure(QStringLiteral("文件范围无效") + said);
    default:
        qCWarning(lcStore).noquote() << "S3 answer" << call.status << s3Code;
        return TransferResult::failure(QStringLiteral("文件服务器出错") + said);
    }
}

TransferResult S3StoreChannel::putFrom(const Source &source, qint64 length,
                                       const QString &remoteName, const Progress &progress,
                                       const std::atomic_bool *cancel) {
    const QString problem = nameProblem(remoteName);
    if (!problem.isEmpty())
        return TransferResult::failure(problem);
    if (length < 0)
        return TransferResult::failure(QStringLiteral("文件大小无效"));
    if (cancel && cancel->load())
        return TransferResult::failure(reasonFor(CURLE_ABORTED_BY_CALLBACK),
                                       TransferResult::Code::Cancelled);
    const TransferResult sent = length > m_settings.partBytes
                                    ? putInParts(source, length, remoteName, progress, cancel)
                                    : putWhole(source, length, remoteName, progress, cancel);
    if (!sent.ok())
        return sent;
    // The gateway's word that the object is complete is not enough.
    return checkStoredLength(remoteName, length);
}

TransferResult S3StoreChannel::putWhole(const Source &source, qint64 length,
                                        const QString &remoteName, const Progress &progress,
                                        const std::atomic_bool *cancel) {
    Call call;
    call.source = &source;
    call.remaining = length;
    call.upload = true;
    call.progress = &progress;
    call.progressTotal = length;
    call.cancel = cancel;
    // The gateway refuses the object when the key is there already (412): a name is never
    // written over, whatever the reservations say.
    call.header("If-None-Match: *");
    CURL *c = prepare(call, objectPath(remoteName));
    if (!c)
        return failed();
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &Call::onRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &call);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(length));
    return finish(call, curl_easy_perform(c));
}

Fetched<QString> S3StoreChannel::startUpload(const QString &remoteName) {
    const QString problem = nameProblem(remoteName);
    if (!problem.isEmpty())
        return Fetched<QString>::failure(problem);
    Call call;
    // "?uploads" alone is signed differently from how the gateway reads it: the "=" is needed.
    CURL *c = prepare(call, objectPath(remoteName) + "?uploads=");
    if (!c)
        return {QString(), failed()};
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    const TransferResult done = finish(call, curl_easy_perform(c));
    if (!done.ok())
        return {QString(), done};
    const QString uploadId = xmlText(call.answer, QStringLiteral("UploadId"));
    if (uploadId.isEmpty())
        return Fetched<QString>::failure(QStringLiteral("文件服务器没有给出分段上传的编号"));
    return Fetched<QString>::of(uploadId);
}

CURL *S3StoreChannel::preparePart(CurlEasy &handle, Call &call, const QString &remoteName,
                                  const QString &uploadId, int partNumber, const Source &source,
                                  qint64 length, TransferResult *refused) {
    const QString problem = nameProblem(remoteName);
    if (!problem.isEmpty()) {
        *refused = TransferResult::failure(problem);
        return nullptr;
    }
    // The gateway takes a part without an upload for a PUT of the whole object: the part would
    // stand under the name as if it were the file.
    if (uploadId.isEmpty() || partNumber < 1 || partNumber > maxParts) {
        *refused = TransferResult::failure(QStringLiteral("分段上传的编号无效"));
        return nullptr;
    }
    call.source = &source;
    call.remaining = length;
    call.upload = true;
    // libcurl signs the query as it is written: its parameters go in SigV4's sorted order.
    CURL *c = prepareOn(handle, call,
                        objectPath(remoteName) + "?partNumber=" + QByteArray::number(partNumber) +
                            "&uploadId=" + queryValue(uploadId.toUtf8()));
    if (!c) {
        *refused = failed();
        return nullptr;
    }
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &Call::onRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &call);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(length));
    return c;
}

TransferResult S3StoreChannel::sendPart(const QString &remoteName, const QString &uploadId,
                                        int partNumber, const Source &source, qint64 length,
                                        QByteArray *etag, const Progress &progress,
                                        const std::atomic_bool *cancel) {
    etag->clear();
    Call call;
    call.progress = &progress;
    call.cancel = cancel;
    TransferResult refused = TransferResult::success();
    CURL *c = preparePart(m_curl, call, remoteName, uploadId, partNumber, source, length, &refused);
    if (!c)
        return refused;
    const TransferResult done = finish(call, curl_easy_perform(c));
    if (!done.ok())
        return done;
    *etag = call.etag;
    if (etag->isEmpty())
        return TransferResult::failure(QStringLiteral("文件服务器没有确认收到分段"));
    return TransferResult::success();
}

TransferResult S3StoreChannel::complete(const QString &remoteName, const QString &uploadId,
                                        const QList<QByteArray> &etags) {
    Call call;
    // The ETags are quoted hex digests: nothing in them needs escaping.
    call.body = "<CompleteMultipartUpload>";
    for (qsizetype i = 0; i < etags.size(); ++i)
        call.body += "<Part><PartNumber>" + QByteArray::number(i + 1) + "</PartNumber><ETag>" +
                     etags.at(i) + "</ETag></Part>";
    call.body += "</CompleteMultipartUpload>";
    CURL *c = prepare(call, objectPath(remoteName) + "?uploadId=" + queryValue(uploadId.toUtf8()));
    if (!c)
        return failed();
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(call.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body.constData());
    const TransferResult done = finish(call, curl_easy_perform(c));
    if (!done.ok())
        return done;
    // S3 may answer 200 and still fail the assembly: the error is then the body.
    if (call.answer.contains("<Error>"))
        return TransferResult::failure(QStringLiteral("文件服务器出错\n服务器答复：") +
                                       xmlText(call.answer, QStringLiteral("Code")));
    return TransferResult::success();
}

TransferResult S3StoreChannel::abortUpload(const QString &remoteName, const QString &uploadId) {
    if (uploadId.isEmpty())
        return TransferResult::failure(QStringLiteral("分段上传的编号无效"));
    Call call;
    CURL *c = prepare(call, objectPath(remoteName) + "?uploadId=" + queryValue(uploadId.toUtf8()));
    if (!c)
        return failed();
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE");
    return finish(call, curl_easy_perform(c));
}

TransferResult S3StoreChannel::putInParts(const Source &source, qint64 length,
                                          const QString &remoteName, const Progress &progress,
                                          const std::atomic_bool *cancel) {
    // A name held by an object is not written over: multipart uploads take no If-None-Match
    // on this gateway, so the look comes first, and the reservation of the name keeps every
    // other store of ours away from it meanwhile.
    const TransferResult look = size(remoteName).result;
    if (look.ok())
        return TransferResult::failure(QStringLiteral("文件服务器上已有同名文件"),
                                       TransferResult::Code::Taken);
    if (look.code != TransferResult::Code::NotFound)
        return look;

    const qint64 partBytes = qMax(m_settings.partBytes, (length + maxParts - 1) / maxParts);
    const Fetched<QString> started = startUpload(remoteName);
    if (!started.ok())
        return started.result;
    const QString &uploadId = started.value;
    QList<QByteArray> etags;
    TransferResult result =
        sendParts(remoteName, uploadId, source, length, partBytes, &etags, progress, cancel);
    if (result.ok())
        result = complete(remoteName, uploadId, etags);
    if (result.ok())
        return result;
    // The parts sent so far would stay on the gateway, unseen and taking space.
    if (const TransferResult aborted = abortUpload(remoteName, uploadId); !aborted.ok())
        qCWarning(lcStore).noquote()
            << "multipart upload of" << remoteName << "left for the sweep:" << aborted.reason;
    return result;
}

TransferResult S3StoreChannel::sendParts(const QString &remoteName, const QString &uploadId,
                                         const Source &source, qint64 length, qint64 partBytes,
                                         QList<QByteArray> *etags, const Progress &progress,
                                         const std::atomic_bool *cancel) {
    // A part's answer comes only once the gateway has written all of it to the OSDs, and
    // nothing would flow meanwhile. So the next part starts on a second connection as soon as
    // the last byte of one has been read from the source (the source is read in order, by one
    // part at a time), while the first waits for its answer: at most two parts are under way,
    // each streamed, and every callback runs on this thread.
    struct Lane {
        CurlEasy handle;
        std::unique_ptr<Call> call;
        int number = 0;
        bool busy = false;
    };
    Lane lanes[2];
    CURLM *multi = curl_multi_init();
    if (!multi)
        return failed();
    QList<QByteArray> tags;
    qint64 handedOut = 0; // bytes of the file given to parts so far
    qint64 reported = 0;
    // Progress counts what the source gave up; the parts in flight report together.
    const Progress counted = [&](qint64, qint64) {
        qint64 read = handedOut;
        for (const Lane &lane : lanes)
            if (lane.busy)
                read -= lane.call->remaining;
        if (progress && read > reported) {
            reported = read;
            progress(read, length);
        }
    };
    TransferResult result = TransferResult::success();
    auto startPart = [&](Lane &lane) {
        const qint64 n = qMin(partBytes, length - handedOut);
        lane.call = std::make_unique<Call>();
        Call &call = *lane.call;
        call.progress = &counted;
        call.cancel = cancel;
        lane.number = int(tags.size() + 1);
        tags << QByteArray();
        CURL *c =
            preparePart(lane.handle, call, remoteName, uploadId, lane.number, source, n, &result);
        if (!c)
            return;
        if (curl_multi_add_handle(multi, c) != CURLM_OK) {
            result = failed();
            return;
        }
        lane.busy = true;
        handedOut += n;
    };
    auto anyBusy = [&] { return lanes[0].busy || lanes[1].busy; };
    startPart(lanes[0]);
    while (result.ok() && anyBusy()) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = failed();
            break;
        }
        int queued = 0;
        while (CURLMsg *m = curl_multi_info_read(multi, &queued)) {
            if (m->msg != CURLMSG_DONE)
                continue;
            for (Lane &lane : lanes) {
                if (!lane.busy || lane.handle.get() != m->easy_handle)
                    continue;
                curl_multi_remove_handle(multi, lane.handle.get());
                lane.busy = false;
                TransferResult done = finish(*lane.call, m->data.result);
                if (done.ok() && lane.call->etag.isEmpty())
                    done = TransferResult::failure(QStringLiteral("文件服务器没有确认收到分段"));
                if (done.ok())
                    tags[lane.number - 1] = lane.call->etag;
                else if (result.ok())
                    result = done;
            }
        }
        const bool reading = (lanes[0].busy && lanes[0].call->remaining > 0) ||
                             (lanes[1].busy && lanes[1].call->remaining > 0);
        if (result.ok() && !reading && handedOut < length) {
            for (Lane &lane : lanes) {
                if (!lane.busy) {
                    startPart(lane);
                    break;
                }
            }
        }
        if (result.ok() && anyBusy())
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    for (Lane &lane : lanes) {
        if (lane.busy)
            curl_multi_remove_handle(multi, lane.handle.get());
        lane.handle.clear();
    }
    curl_multi_cleanup(multi);
    if (result.ok())
        *etags = tags;
    return result;
}

Fetched<S3StoreChannel::Head> S3StoreChannel::head(const QString &remoteName) {
    const QString problem = nameProblem(remoteName);
    if (!problem.isEmpty())
        return Fetched<Head>::failure(problem);
    Call call;
    CURL *c = prepare(call, objectPath(remoteName));
    if (!c)
        return {{}, failed()};
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    const TransferResult done = finish(call, curl_easy_perform(c));
    if (!done.ok())
        return {{}, done};
    curl_off_t length = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0)
        return Fetched<Head>::failure(QStringLiteral("文件服务器没有告知文件大小"));
    return Fetched<Head>::of({qint64(length), call.etag});
}

Fetched<qint64> S3StoreChannel::size(const QString &remoteName) {
    const Fetched<Head> found = head(remoteName);
    return {found.value.size, found.result};
}

Fetched<RemoteIdentity> S3StoreChannel::look(const QString &remoteName) {
    const Fetched<Head> found = head(remoteName);
    return {{remoteName, found.value.size, QString::fromLatin1(found.value.etag)}, found.result};
}

TransferResult S3StoreChannel::read(const QString &remoteName, qint64 offset, qint64 count,
                                    const Sink &sink, const std::atomic_bool *cancel) {
    const QString problem = nameProblem(remoteName);
    if (!problem.isEmpty())
        return TransferResult::failure(problem);
    if (offset < 0 || count < 0)
        return TransferResult::failure(QStringLiteral("文件范围无效"));
    if (count == 0)
        return TransferResult::success();
    Call call;
    call.sink = &sink;
    call.receiveLimit = count;
    call.cancel = cancel;
    call.header("Range: bytes=" + QByteArray::number(offset) + '-' +
                QByteArray::number(offset + count - 1));
    CURL *c = prepare(call, objectPath(remoteName));
    if (!c)
        return failed();
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    const TransferResult got = finish(call, curl_easy_perform(c));
    if (call.sinkRefused)
        return TransferResult::failure(reasonFor(CURLE_WRITE_ERROR));
    if (!got.ok())
        return got;
    // A gateway that ignored the range would answer 200 with the whole object.
    if (call.status != 206 && offset > 0)
        return TransferResult::failure(QStringLiteral("文件服务器没有按所要的范围发送"));
    if (call.received != count)
        return TransferResult::failure(QStringLiteral("文件没有完整收到（%1 字节，应为 %2 字节）")
                                           .arg(call.received)
                                           .arg(count));
    return TransferResult::success();
}

TransferResult S3StoreChannel::remove(const QString &remoteName) {
    // A DELETE of a key that is not there succeeds all the same: the look tells a missing file.
    const TransferResult look = size(remoteName).result;
    if (!look.ok())
        return look;
    Call call;
    CURL *c = prepare(call, objectPath(remoteName));
    if (!c)
        return failed();
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE");
    return finish(call, curl_easy_perform(c));
}

Fetched<QList<S3StoreChannel::Upload>> S3StoreChannel::unfinishedUploads(QDateTime *gatewayNow) {
    using Out = Fetched<QList<Upload>>;
    if (!m_badUrl.isEmpty())
        return Out::failure(m_badUrl);
    QList<Upload> uploads;
    QByteArray keyMarker, idMarker;
    for (;;) {
        // Sorted by name, as libcurl signs them as written; "uploads=" with its "=".
        QByteArray query = "?";
        if (!keyMarker.isEmpty())
            query += "key-marker=" + queryValue(keyMarker) + '&';
        if (!m_folderKey.isEmpty())
            query += "prefix=" + queryValue(m_folderKey) + '&';
        if (!idMarker.isEmpty())
            query += "upload-id-marker=" + queryValue(idMarker) + '&';
        query += "uploads=";
        Call call;
        CURL *c = prepare(call, m_bucketRoot + query);
        if (!c)
            return Out::failure(failed().reason);
        const TransferResult done = finish(call, curl_easy_perform(c));
        if (!done.ok())
            return Out::failure(done.reason, done.code);
        if (gatewayNow && !call.date.isEmpty())
            *gatewayNow = QDateTime::fromString(QString::fromLatin1(call.date), Qt::RFC2822Date);
        QXmlStreamReader r(call.answer);
        bool truncated = false;
        keyMarker.clear();
        idMarker.clear();
        while (!r.atEnd()) {
            if (r.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (r.name() == QLatin1String("IsTruncated")) {
                truncated = r.readElementText() == QLatin1String("true");
            } else if (r.name() == QLatin1String("NextKeyMarker")) {
                keyMarker = r.readElementText().toUtf8();
            } else if (r.name() == QLatin1String("NextUploadIdMarker")) {
                idMarker = r.readElementText().toUtf8();
            } else if (r.name() == QLatin1String("Upload")) {
                Upload u;
                QByteArray key;
                while (r.readNextStartElement()) {
                    if (r.name() == QLatin1String("Key"))
                        key = r.readElementText().toUtf8();
                    else if (r.name() == QLatin1String("UploadId"))
                        u.uploadId = r.readElementText();
                    else if (r.name() == QLatin1String("Initiated"))
                        u.initiated = QDateTime::fromString(r.readElementText(), Qt::ISODateWithMs);
                    else
                        r.skipCurrentElement();
                }
                if (key.startsWith(m_folderKey)) {
                    u.name = QString::fromUtf8(key.mid(m_folderKey.size()));
                    uploads << u;
                }
            }
        }
        if (r.hasError())
            return Out::failure(QStringLiteral("文件服务器的答复无法读取"));
        if (!truncated || keyMarker.isEmpty())
            break;
    }
    std::sort(uploads.begin(), uploads.end(),
              [](const Upload &a, const Upload &b) { return a.initiated < b.initiated; });
    return Out::of(uploads);
}

Fetched<int> S3StoreChannel::dropUnfinished(qint64 olderThanSeconds,
                                            const std::function<bool(const QString &)> &isLive) {
    QDateTime now;
    const Fetched<QList<Upload>> uploads = unfinishedUploads(&now);
    if (!uploads.ok())
        return Fetched<int>::failure(uploads.result.reason, uploads.result.code);
    // Ages by the gateway's clock, which stamped the uploads.
    if (!now.isValid())
        now = QDateTime::currentDateTimeUtc();
    int dropped = 0;
    for (const Upload &u : uploads.value) {
        if (u.initiated.isValid() && u.initiated.secsTo(now) < olderThanSeconds)
            continue;
        if (isLive && isLive(u.name))
            continue;
        const TransferResult aborted = abortUpload(u.name, u.uploadId);
        if (aborted.ok() || aborted.code == TransferResult::Code::NotFound)
            ++dropped;
        else
            return Fetched<int>::failure(aborted.reason, aborted.code);
    }
    return Fetched<int>::of(dropped);
}
