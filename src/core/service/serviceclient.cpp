/*
 * Speaks to the account and file service over HTTP through libcurl, and turns its JSON answers
 * into the values and Results the rest of the application uses. Every request goes through send.
 * send first refuses plain http to any host that is not loopback, then runs one easy handle whose
 * callbacks fill a Received record: small answers go into a capped buffer, file bodies into a
 * QFile or a sink, and uploads come from a QFile, with progress and cancellation. The session
 * token lives in m_token: a successful sign-in sets it, and sign-out or a password change clears
 * it. Every response is stored in m_last. Calls that change things go through keptSend, which adds
 * an Idempotency-Key. When such a request may have arrived but no answer came, keptSend asks
 * /v1/outcome under that key until it learns the result or its time runs out.
 */
#include "serviceclient.h"

#include "logging.h"
#include "store/curlcommon.h"
#include "store/partialdownload.h"
#include "store/replacingfile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>

namespace {

// The largest answer read: the avatar (under 1 MiB) is the largest the account calls give.
constexpr qint64 maxAnswerBytes = 4 * 1024 * 1024;

// The state one transfer's callbacks share. send builds it on its stack and passes its address as
// each callback's userdata, so it lives only as long as one curl_easy_perform.
struct Received {
    CURL *handle = nullptr;
    QByteArray body;
    // Set when a buffered answer would pass maxAnswerBytes; send then reports the answer as too
    // long.
    bool tooLong = false;
    // Seconds from a Retry-After header, read only as a number; a date there reads as 0.
    qint64 retryAfter = 0;
    int status = 0;        // of the last status line
    QFile *sink = nullptr; // takes the body of a 2xx answer (a 206 when partial)
    const StoreChannel::Sink *handOn = nullptr; // takes it instead of sink
    // True for a ranged download (offset above zero); only a 206 body then goes to the sink.
    bool partial = false;
    bool sinkFailed = false;
    // The upload's file; while it is set, progress reports upload counts.
    QFile *source = nullptr;
    const StoreChannel::Progress *progress = nullptr;
    const std::atomic_bool *cancel = nullptr;
    qint64 base = 0;       // bytes of the file there before a ranged download
    qint64 wholeSize = -1; // the file's length a ranged download expects, when known
    qint64 announced = -1; // the file's length as the answer gives it
    // Set when a ranged answer announces a length other than wholeSize; no byte of that body is
    // kept.
    bool otherFile = false;
};

// Write callback. A 2xx body (only a 206 when partial) goes to handOn or sink; anything else,
// error answers included, is buffered in body up to maxAnswerBytes. Returning less than n makes
// libcurl end the transfer with a write error.
size_t receive(char *data, size_t size, size_t count, void *userdata) {
    auto *r = static_cast<Received *>(userdata);
    const size_t n = size * count;
    // A whole file must not land after the bytes an earlier download left.
    if ((r->sink || r->handOn) &&
        (r->partial ? r->status == 206 : r->status >= 200 && r->status < 300)) {
        // A range of a file of another length is of another file: none of it is kept.
        if (r->partial && r->wholeSize >= 0 && r->announced != r->wholeSize) {
            // Example: a resume that expects 5000 bytes gets an answer saying "bytes
            // 2000-4999/6000", so announced is 6000. Nothing is written and the transfer stops.
            r->otherFile = true;
            return 0;
        }
        // handOn wins when both are set. A short write to the file counts as a failure.
        const bool taken = r->handOn ? (*r->handOn)(data, qint64(n))
                                     : r->sink->write(data, qint64(n)) == qint64(n);
        if (!taken) {
            r->sinkFailed = true;
            return 0;
        }
        return n;
    }
    // Example: with 4 MiB less 10 bytes buffered, a 16-byte chunk is refused and the transfer
    // stops as too long.
    if (r->body.size() + qint64(n) > maxAnswerBytes) {
        r->tooLong = true;
        return 0;
    }
    r->body.append(data, qsizetype(n));
    return n;
}

size_t header(char *data, size_t size, size_t count, void *userdata) {
    auto *r = static_cast<Received *>(userdata);
    // Each head is read once it has ended (a 100 Continue comes before the real one).
    if (!QByteArray(data, qsizetype(size * count)).trimmed().isEmpty())
        return size * count;
    // Status and headers are read from the handle when a head ends. Each later head overwrites
    // status, so after a 100 Continue and a 200 the status left is 200.
    r->status = curlStatus(r->handle);
    if (const std::optional<QByteArray> after = curlHeader(r->handle, "Retry-After"))
        r->retryAfter = after->trimmed().toLongLong();
    // The whole file's length: after the slash of a range's answer, or a whole answer's length.
    const std::optional<QByteArray> range = curlHeader(r->handle, "Content-Range");
    const std::optional<QByteArray> length = curlHeader(r->handle, "Content-Length");
    if (range) {
        const qsizetype slash = range->lastIndexOf('/');
        bool read = false;
        const qint64 total = slash < 0 ? -1 : range->mid(slash + 1).trimmed().toLongLong(&read);
        r->announced = read ? total : -1;
    } else if (length && r->status == 200) {
        r->announced = length->trimmed().toLongLong();
    }
    return size * count;
}

// Read callback for uploads, reading straight from the source file. A read error aborts; 0 at end
// of file tells libcurl the body is complete.
size_t sendBytes(char *buffer, size_t size, size_t count, void *userdata) {
    auto *r = static_cast<Received *>(userdata);
    const qint64 n = r->source->read(buffer, qint64(size * count));
    return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
}

// Transfer-info callback. A nonzero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK,
// which send reports as cancelled.
int progressed(void *userdata, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
               curl_off_t upNow) {
    auto *r = static_cast<Received *>(userdata);
    if (r->cancel && r->cancel->load())
        return 1;
    // Example for a resumed download: with base 3000 and an answer of 7000 bytes, 1000 received
    // reports (4000, 10000). An unknown total stays 0 rather than becoming base.
    if (r->progress && *r->progress) {
        if (r->source)
            (*r->progress)(upNow, upTotal);
        else if (r->base > 0) // counting what was there, of the whole file
            (*r->progress)(r->base + downNow, downTotal > 0 ? r->base + downTotal : 0);
        else
            (*r->progress)(downNow, downTotal);
    }
    return 0;
}

// Percent-encodes everything but the unreserved characters, so "&", "=", "?" or a space in a name
// cannot split the query.
QByteArray queryValue(const QString &value) {
    return QUrl::toPercentEncoding(value);
}

// Missing keys read as empty strings. A numeric id becomes an integer, so 12 arrives as qint64 12
// rather than 12.0; an id of any other type keeps its JSON type.
FileRow rowOf(const QJsonObject &o) {
    FileRow row;
    const QJsonValue id = o.value(QStringLiteral("id"));
    row.id = id.isDouble() ? QVariant(qint64(id.toDouble())) : id.toVariant();
    row.user = o.value(QStringLiteral("user")).toString();
    row.name = o.value(QStringLiteral("name")).toString();
    row.url = o.value(QStringLiteral("url")).toString();
    row.size = o.value(QStringLiteral("size")).toString();
    row.date = o.value(QStringLiteral("date")).toString();
    row.remark = o.value(QStringLiteral("remark")).toString();
    row.path = o.value(QStringLiteral("path")).toString();
    row.folder = o.value(QStringLiteral("folder")).toString();
    return row;
}

// Anything that is not a JSON object, an empty or broken body included, gives an empty object, so
// callers read every key as missing instead of failing.
QJsonObject objectOf(const QByteArray &body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    return doc.isObject() ? doc.object() : QJsonObject();
}

// The address as the user may see it: without a user and password in it.
QString shownAddress(const QString &url) {
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    const qsizetype from = scheme < 0 ? 0 : scheme + 3;
    qsizetype end = url.size();
    for (const QChar c : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = url.indexOf(c, from);
        if (at >= 0)
            end = qMin(end, at);
    }
    const qsizetype at = url.lastIndexOf(QLatin1Char('@'), end - 1);
    return at >= from ? url.left(from) + url.mid(at + 1) : url;
}

// Why a call came back without the service's answer; the application's box puts its own
// words before it.
QString noAnswer() {
    return QStringLiteral("无法连接服务");
}

} // namespace

// Trailing slashes are dropped because every path begins with "/": a base of ".../api/" plus
// "/v1/folders" gives ".../api/v1/folders".
ServiceClient::ServiceClient(Settings settings) : m_settings(std::move(settings)) {
    initCurlOnce();
    while (m_settings.url.endsWith(QLatin1Char('/')))
        m_settings.url.chop(1);
}

// Parses the address as libcurl would, guessing a scheme when none is written. A message comes
// back only for http to a host that is not loopback; every other address, including one that does
// not parse, gives an empty string and is left to libcurl.
QString ServiceClient::refusalOf(const QString &url) {
    CURLU *parsed = curl_url();
    if (!parsed)
        return QString();
    QString scheme;
    QString host;
    const QByteArray address = url.toUtf8();
    if (curl_url_set(parsed, CURLUPART_URL, address.constData(), CURLU_GUESS_SCHEME) == CURLUE_OK) {
        char *part = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK)
            scheme = QString::fromUtf8(part).toLower();
        curl_free(part);
        part = nullptr;
        if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK)
            host = QString::fromUtf8(part).toLower();
        curl_free(part);
    }
    curl_url_cleanup(parsed);
    // libcurl itself refuses an address it cannot read and any scheme but these two.
    if (scheme != QLatin1String("http"))
        return QString();
    // Brackets are taken off an IPv6 host before the loopback check, so "[::1]" counts as
    // loopback.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // libcurl answers "localhost" with loopback addresses itself, never asking a name server.
    if (host == QLatin1String("localhost") || QHostAddress(host).isLoopback())
        return QString();
    // The message shows the address without any user and password written in it.
    return QStringLiteral("服务地址 ") + shownAddress(url) +
           QStringLiteral(" 不加密，密码会以明文在网络上传送，已拒绝连接。只有本机上的服务可以用 "
                          "http://，请把 service/url 改为 https:// 地址。");
}

ServiceClient::Response ServiceClient::request(const QByteArray &method, const QString &path,
                                               const QByteArray &body,
                                               const QByteArray &contentType, const QString &token,
                                               const QList<QByteArray> &headers) {
    // A plain call with no file: send with no Transfer.
    return send(method, path, body, contentType, token, nullptr, headers);
}

// Builds one request and blocks until libcurl finishes it. Every path through here also stores the
// response in m_last for lastResponse.
ServiceClient::Response ServiceClient::send(const QByteArray &method, const QString &path,
                                            const QByteArray &body, const QByteArray &contentType,
                                            const QString &token, Transfer *transfer,
                                            const QList<QByteArray> &extraHeaders) {
    Response response;
    // The check runs on every call before a handle is made, so no request, and no password, goes
    // to a remote http address.
    if (const QString refusal = refusalOf(m_settings.url); !refusal.isEmpty()) {
        response.code = QStringLiteral("insecure");
        response.reason = refusal;
        m_last = response;
        return response;
    }
    CurlSetup setup;
    setup.protocols = "http,https";
    // The connect limit is the call time, but at most ten seconds.
    setup.connectTimeoutMs = long(qMin(m_settings.timeoutMs, 10000));
    setup.caFile = m_settings.caFile;
    if (transfer)
        // A file takes as long as it takes; one that stalls for twice a call's time (a minute)
        // is given up.
        setup.stallSeconds = long(qMax(1, 2 * m_settings.timeoutMs / 1000));
    else
        setup.timeoutMs = long(m_settings.timeoutMs);
    CurlEasy handle;
    CURL *curl = handle.prepare(setup);
    // A handle that cannot be prepared is reported like a service that did not answer: status 0
    // and no code.
    if (!curl) {
        response.reason = noAnswer();
        m_last = response;
        return response;
    }
    // received lives on this stack until perform returns; every callback holds its address.
    Received received;
    received.handle = curl;
    const QByteArray url = (m_settings.url + path).toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    if (transfer) {
        received.sink = transfer->download;
        received.handOn = transfer->handOn;
        received.partial = transfer->offset > 0;
        received.source = transfer->upload;
        received.progress = transfer->progress;
        received.cancel = transfer->cancel;
        // base counts only for downloads; an upload's progress uses libcurl's own counts.
        received.base = transfer->download || transfer->handOn ? transfer->offset : 0;
        received.wholeSize = transfer->wholeSize;
        // Progress callbacks run only for transfers, the only calls that bring progress and
        // cancel.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progressed);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &received);
    }
    // CUSTOMREQUEST sets the method word for every request, whatever body option follows.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.constData());
    QByteArray range;
    // An upload streams the file through sendBytes as a body of known size; body is not sent.
    if (transfer && transfer->upload) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, sendBytes);
        curl_easy_setopt(curl, CURLOPT_READDATA, &received);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(transfer->upload->size()));
    } else if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        // A resume asks for everything from offset on: offset 4096 gives the range "4096-".
        if (transfer && transfer->offset > 0) {
            range = QByteArray::number(transfer->offset) + '-';
            curl_easy_setopt(curl, CURLOPT_RANGE, range.constData());
        }
    } else if (method != "DELETE" || !body.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    }
    curl_slist *headers = nullptr;
    const QByteArray type = "Content-Type: " + contentType;
    headers = curl_slist_append(headers, type.constData());
    // The answer to a small request is worth no extra round trip; a file waits for the
    // go-ahead, so that a refused one is never sent.
    headers = curl_slist_append(headers,
                                transfer && transfer->upload ? "Expect: 100-continue" : "Expect:");
    QByteArray authorization;
    // With no token, no Authorization header is sent; a token is sent as Latin-1.
    if (!token.isEmpty()) {
        authorization = "Authorization: Bearer " + token.toLatin1();
        headers = curl_slist_append(headers, authorization.constData());
    }
    for (const QByteArray &line : extraHeaders)
        headers = curl_slist_append(headers, line.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &received);

    // Blocks for the whole call; the callbacks run inside it.
    const CURLcode done = curl_easy_perform(curl);
    // The announced length and the otherFile flag go back to the caller even when the transfer
    // failed.
    if (transfer) {
        transfer->announced = received.announced;
        transfer->otherFile = received.otherFile;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Connected and past the TLS handshake: the request may have reached the service.
    long requestBytes = 0;
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &requestBytes);
    curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    // sent tells whether the service may have the request, and outcomeUnknown relies on it.
    // Example: a refused connection has no request bytes and no pretransfer time, so sent stays
    // false and the call is never asked after.
    response.sent = requestBytes > 0 || pretransfer > 0;
    // A store is done only with all of its file: one whose bytes did not all leave is not.
    if (transfer && transfer->upload) {
        curl_off_t uploaded = 0;
        curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded);
        // Example: 6 MB of a 10 MB file sent before a break leaves sent false.
        response.sent = response.sent && uploaded >= curl_off_t(transfer->upload->size());
    }
    // The list is freed only after perform, because libcurl reads it during the transfer.
    curl_slist_free_all(headers);
    handle.clear();

    // A refusal that the service answered while a file was still on its way ends the
    // sending with an error, but the refusal is the answer.
    const bool refusedMidway = status >= 400 && !objectOf(received.body).isEmpty();
    // Status 0 means no head came at all. A failed transfer that has a status but no JSON refusal
    // is a broken transfer, not an answer.
    if ((done != CURLE_OK && !refusedMidway) || status == 0) {
        qCWarning(lcAccounts) << "the service did not answer:" << curl_easy_strerror(done);
        response.reason = received.tooLong ? QStringLiteral("服务的回答过长") : noAnswer();
        // Order of checks: a cancel wins first, then a local write or read failure or a transfer
        // cut after a status line. What remains keeps an empty code, with status 0 and the
        // no-answer or too-long reason, which resultOf reads as NoConnection.
        if (done == CURLE_ABORTED_BY_CALLBACK) {
            response.code = QStringLiteral("cancelled");
            response.reason = QStringLiteral("传输已取消");
        } else if (received.sinkFailed || done == CURLE_READ_ERROR || status != 0) {
            response.code = QStringLiteral("transfer");
            response.reason = received.sinkFailed ? QStringLiteral("无法写入本地文件")
                              : done == CURLE_READ_ERROR ? QStringLiteral("无法读取本地文件")
                                                         : QStringLiteral("传输中断");
        }
        m_last = response;
        return response;
    }
    response.status = int(status);
    response.body = received.body;
    response.retryAfter = received.retryAfter;
    // On an error status the service's JSON code and reason are taken. A body without them keeps a
    // general reason and an empty code, which resultOf then reads by status alone.
    if (!response.ok()) {
        const QJsonObject error = objectOf(received.body);
        response.code = error.value(QStringLiteral("code")).toString();
        response.reason = error.value(QStringLiteral("reason")).toString();
        if (response.reason.isEmpty())
            response.reason = QStringLiteral("服务没有完成这一操作");
    }
    m_last = response;
    return response;
}

ServiceClient::Response ServiceClient::call(const QByteArray &method, const QString &path,
                                            const QJsonObject &body, bool withToken) {
    // GET and DELETE send no body; other methods send the object as compact JSON. With withToken
    // false no Authorization header is sent, as for the sign-in calls.
    const QByteArray json = method == "GET" || method == "DELETE"
                                ? QByteArray()
                                : QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request(method, path, json, "application/json", withToken ? m_token : QString());
}

// The order matters: codes the client sets itself come first, then a missing answer, then gateway
// errors without a code, then status classes. Example: a 503 with a code of the service's own is
// Failed, while a bare 503 is NoConnection. A 401 is NotFound, so a rejected token reads like a
// missing record; any other 4xx, such as 400 or 409, is Refused.
Result ServiceClient::resultOf(const Response &response) {
    if (response.ok())
        return Result::success();
    if (response.code == QLatin1String("cancelled"))
        return Result::failure(response.reason, Result::Code::Cancelled);
    if (response.code == QLatin1String("unknown"))
        return Result::failure(response.reason, Result::Code::Unknown);
    if (response.code == QLatin1String("transfer"))
        return Result::failure(response.reason, Result::Code::Failed);
    if (response.code == QLatin1String("insecure"))
        return Result::failure(response.reason, Result::Code::Refused);
    if (response.status == 0 || response.code == QLatin1String("no-connection"))
        return Result::failure(response.reason, Result::Code::NoConnection);
    // A balancer's or proxy's answer for a service it cannot reach carries no code of ours.
    if (response.code.isEmpty() &&
        (response.status == 502 || response.status == 503 || response.status == 504))
        return Result::failure(noAnswer(), Result::Code::NoConnection);
    if (response.status == 404 || response.status == 401)
        return Result::failure(response.reason, Result::Code::NotFound);
    if (response.status >= 500)
        return Result::failure(response.reason, Result::Code::Failed);
    return Result::failure(response.reason, Result::Code::Refused);
}

// A success without a session becomes a failure, so a caller that gets ok always has a session to
// bear. Missing expiry numbers read as 0.
Fetched<ServiceClient::SignedIn> ServiceClient::signedIn(const Response &response) {
    if (!response.ok())
        return {{}, resultOf(response)};
    const QJsonObject o = objectOf(response.body);
    SignedIn in;
    in.user = o.value(QStringLiteral("user")).toString();
    in.session = o.value(QStringLiteral("session")).toString();
    in.sessionExpires = o.value(QStringLiteral("sessionExpires")).toInteger();
    in.remember = o.value(QStringLiteral("remember")).toString();
    in.rememberExpires = o.value(QStringLiteral("rememberExpires")).toInteger();
    if (in.session.isEmpty())
        return Fetched<SignedIn>::failure(QStringLiteral("服务没有给出登录凭据"));
    return Fetched<SignedIn>::of(in);
}

Result ServiceClient::registerAccount(const QString &name, const QString &password,
                                      const QString &repeat) {
    // The name is kept in m_user, which settle sends along with its outcome question.
    m_user = name;
    return resultOf(keptCall("POST", QStringLiteral("/v1/accounts"),
                             {{QStringLiteral("name"), name},
                              {QStringLiteral("password"), password},
                              {QStringLiteral("repeat"), repeat}},
                             false));
}

// Sent without a token. Only a successful sign-in replaces m_token; a failed one leaves the old
// session in place.
Fetched<ServiceClient::SignedIn> ServiceClient::signIn(const QString &name, const QString &password,
                                                       bool remember) {
    const Fetched<SignedIn> in = signedIn(call("POST", QStringLiteral("/v1/sessions"),
                                               {{QStringLiteral("name"), name},
                                                {QStringLiteral("password"), password},
                                                {QStringLiteral("remember"), remember}},
                                               false));
    if (in.ok())
        m_token = in.value.session;
    return in;
}

Fetched<ServiceClient::SignedIn> ServiceClient::signInRemembered(const QString &rememberToken) {
    // The remembered token itself is the bearer of this request. The new session replaces m_token
    // only on success.
    const Fetched<SignedIn> in = signedIn(request("POST", QStringLiteral("/v1/sessions/remembered"),
                                                  "{}", "application/json", rememberToken));
    if (in.ok())
        m_token = in.value.session;
    return in;
}

Result ServiceClient::signOut(const QString &token) {
    // An empty token means the client's own session. m_token is cleared only when that very
    // session ended, so ending another session leaves m_token set.
    const QString ending = token.isEmpty() ? m_token : token;
    const Result ended = resultOf(request("DELETE", QStringLiteral("/v1/sessions/current"),
                                          QByteArray(), "application/json", ending));
    if (ended.ok() && ending == m_token)
        m_token.clear();
    return ended;
}

Result ServiceClient::changePassword(const QString &oldPassword, const QString &newPassword,
                                     const QString &repeat) {
    // A kept call, so a change whose answer was lost is asked after. On success m_token is
    // cleared, and the caller signs in again before later calls bear a token.
    const Result changed = resultOf(keptCall("PUT", QStringLiteral("/v1/account/password"),
                                             {{QStringLiteral("old"), oldPassword},
                                              {QStringLiteral("new"), newPassword},
                                              {QStringLiteral("repeat"), repeat}}));
    if (changed.ok())
        m_token.clear();
    return changed;
}

Fetched<QString> ServiceClient::remember(const QString &previous) {
    // previous is sent even when empty. A success that carries no token is a failure.
    const Response r = call("POST", QStringLiteral("/v1/account/remembered"),
                            {{QStringLiteral("previous"), previous}});
    if (!r.ok())
        return {{}, resultOf(r)};
    const QString token = objectOf(r.body).value(QStringLiteral("remember")).toString();
    if (token.isEmpty())
        return Fetched<QString>::failure(QStringLiteral("服务没有给出登录凭据"));
    return Fetched<QString>::of(token);
}

Result ServiceClient::forget() {
    return resultOf(call("DELETE", QStringLiteral("/v1/account/remembered"), {}));
}

Fetched<ServiceClient::Recorded> ServiceClient::recordSignIn() {
    // A missing ip reads as an empty string and a missing placeKnown as false.
    const Response r = call("POST", QStringLiteral("/v1/account/signin-record"), {});
    if (!r.ok())
        return {{}, resultOf(r)};
    const QJsonObject o = objectOf(r.body);
    return Fetched<Recorded>::of(
        {o.value(QStringLiteral("ip")).toString(), o.value(QStringLiteral("placeKnown")).toBool()});
}

Fetched<std::optional<QString>> ServiceClient::level() {
    const Response r = call("GET", QStringLiteral("/v1/account/level"), {});
    if (!r.ok())
        return {{}, resultOf(r)};
    // A level that is not a string, null or missing included, gives an empty optional, still as a
    // success.
    const QJsonValue v = objectOf(r.body).value(QStringLiteral("level"));
    return Fetched<std::optional<QString>>::of(v.isString() ? std::optional<QString>(v.toString())
                                                            : std::nullopt);
}

Fetched<QByteArray> ServiceClient::avatar() {
    const Response r = call("GET", QStringLiteral("/v1/account/avatar"), {});
    if (!r.ok())
        return {{}, resultOf(r)};
    // The body is returned raw, not parsed as JSON.
    return Fetched<QByteArray>::of(r.body);
}

Result ServiceClient::setAvatar(const QByteArray &picture) {
    // Sent as raw bytes with the token, under an idempotency key.
    return resultOf(keptSend("PUT", QStringLiteral("/v1/account/avatar"), picture,
                             "application/octet-stream", true, nullptr));
}

Fetched<QList<FolderRecord>> ServiceClient::folders() {
    const Response r = call("GET", QStringLiteral("/v1/folders"), {});
    if (!r.ok())
        return {{}, resultOf(r)};
    QList<FolderRecord> out;
    // A body without a folders array gives an empty list, as a success.
    const QJsonArray rows = objectOf(r.body).value(QStringLiteral("folders")).toArray();
    for (const QJsonValue &row : rows) {
        const QJsonObject f = row.toObject();
        // A key or parent the service sends as null stays null; numbers come back as integers.
        auto value = [&f](const char *key) {
            const QJsonValue v = f.value(QLatin1String(key));
            if (v.isDouble())
                return QVariant(qint64(v.toDouble()));
            return v.isString() ? QVariant(v.toString()) : QVariant();
        };
        out.append({value("iad"), value("ind"), value("wjj")});
    }
    return Fetched<QList<FolderRecord>>::of(out);
}

Result ServiceClient::addFolder(const QString &name, qint64 parent) {
    const QJsonObject in{{QStringLiteral("name"), name}, {QStringLiteral("parent"), parent}};
    // A kept call: an add whose answer was lost is asked after rather than sent again.
    return resultOf(keptCall("POST", QStringLiteral("/v1/folders"), in));
}

Result ServiceClient::removeFolder(qint64 iad) {
    return resultOf(keptCall("DELETE", QStringLiteral("/v1/folders/%1").arg(iad), {}));
}

Fetched<QList<FileRow>> ServiceClient::folderFiles(const QString &nodeText) {
    // The folder text is percent-encoded into the query, and each row is read by rowOf; the public
    // search below works the same way.
    const Response r = call(
        "GET", QStringLiteral("/v1/files?folder=") + QString::fromLatin1(queryValue(nodeText)), {});
    if (!r.ok())
        return {{}, resultOf(r)};
    QList<FileRow> out;
    for (const QJsonValue &row : objectOf(r.body).value(QStringLiteral("files")).toArray())
        out.append(rowOf(row.toObject()));
    return Fetched<QList<FileRow>>::of(out);
}

Fetched<QList<FileRow>> ServiceClient::publicFiles(const QString &keyword) {
    const Response r = call(
        "GET",
        QStringLiteral("/v1/files/search?keyword=") + QString::fromLatin1(queryValue(keyword)), {});
    if (!r.ok())
        return {{}, resultOf(r)};
    QList<FileRow> out;
    for (const QJsonValue &row : objectOf(r.body).value(QStringLiteral("files")).toArray())
        out.append(rowOf(row.toObject()));
    return Fetched<QList<FileRow>>::of(out);
}

Fetched<std::optional<FileRow>> ServiceClient::ownRecord(const QString &name) {
    const Response r =
        call("GET",
             QStringLiteral("/v1/files/record?name=") + QString::fromLatin1(queryValue(name)), {});
    // Only a 404 carrying the service's not-found code means there is no record. A bare 404 stays
    // an error and reaches the caller as NotFound through resultOf.
    if (r.status == 404 && r.code == QLatin1String("not-found"))
        return Fetched<std::optional<FileRow>>::of(std::nullopt);
    if (!r.ok())
        return {{}, resultOf(r)};
    return Fetched<std::optional<FileRow>>::of(
        rowOf(objectOf(r.body).value(QStringLiteral("file")).toObject()));
}

// Streams the file as the body, with folder, name, remark and stamp in the query, under an
// idempotency key so that a store whose answer was lost is asked after. Only the file's name is
// sent, not its path.
Fetched<ServiceClient::Stored> ServiceClient::storeFile(const QString &localFile,
                                                        const QString &folderKey,
                                                        const QString &remark, qint64 firstStamp,
                                                        const StoreChannel::Progress &progress,
                                                        const std::atomic_bool *cancel) {
    QFile file(localFile);
    // A directory or an unreadable file fails before any request is made.
    if (!QFileInfo(localFile).isFile() || !file.open(QIODevice::ReadOnly))
        return Fetched<Stored>::failure(QStringLiteral("无法读取本地文件"));
    const QString path = QStringLiteral("/v1/files?folder=") +
                         QString::fromLatin1(queryValue(folderKey)) + QStringLiteral("&name=") +
                         QString::fromLatin1(queryValue(QFileInfo(file).fileName())) +
                         QStringLiteral("&remark=") + QString::fromLatin1(queryValue(remark)) +
                         QStringLiteral("&stamp=") + QString::number(firstStamp);
    Transfer transfer;
    transfer.upload = &file;
    transfer.progress = &progress;
    transfer.cancel = cancel;
    const Response r =
        keptSend("POST", path, QByteArray(), "application/octet-stream", true, &transfer);
    if (!r.ok())
        return {{}, resultOf(r)};
    const QJsonObject o = objectOf(r.body);
    Stored stored{o.value(QStringLiteral("name")).toString(),
                  o.value(QStringLiteral("stamp")).toInteger(),
                  o.value(QStringLiteral("size")).toString()};
    // A success whose answer lacks a name is a failure.
    if (stored.name.isEmpty())
        return Fetched<Stored>::failure(QStringLiteral("服务没有完成这一操作"));
    return Fetched<Stored>::of(stored);
}

// Works one of two ways. With offset above zero, the existing file is cut to offset and appended
// to, and the answer must be a 206. With offset 0, the bytes go to a ReplacingFile that is
// committed only once the request has succeeded.
Result ServiceClient::download(const QString &name, const QString &localPath, qint64 offset,
                               const StoreChannel::Progress &progress,
                               const std::atomic_bool *cancel) {
    const QString path =
        QStringLiteral("/v1/files/content?name=") + QString::fromLatin1(queryValue(name));
    Transfer transfer;
    transfer.offset = offset;
    transfer.progress = &progress;
    transfer.cancel = cancel;
    if (offset > 0) {
        // The bytes before offset are the earlier download's; whatever followed them goes.
        QFile file(localPath);
        // A file shorter than offset cannot be resumed: 1000 bytes on disk with offset 2000 fails
        // at once.
        if (!file.open(QIODevice::ReadWrite) || file.size() < offset || !file.resize(offset) ||
            !file.seek(offset))
            return Result::failure(QStringLiteral("无法写入本地文件"));
        transfer.download = &file;
        const Response r = send("GET", path, QByteArray(), "application/json", m_token, &transfer);
        if (!r.ok())
            return resultOf(r);
        // A 200 would be the whole file from its start. receive wrote none of it, since a partial
        // download keeps only a 206.
        if (r.status != 206)
            return Result::failure(QStringLiteral("服务没有按所要的范围回答"));
        if (!file.flush())
            return Result::failure(QStringLiteral("无法写入本地文件"));
        return Result::success();
    }
    ReplacingFile sink(localPath);
    if (!sink.open())
        return Result::failure(QStringLiteral("无法写入本地文件（") + sink.errorString() +
                               QStringLiteral("）"));
    transfer.download = &sink.file();
    const Response r = send("GET", path, QByteArray(), "application/json", m_token, &transfer);
    if (!r.ok())
        return resultOf(r);
    const Result saved = sink.commit();
    if (!saved.ok())
        return Result::failure(QStringLiteral("无法保存本地文件（") + saved.reason +
                               QStringLiteral("）"));
    return Result::success();
}

// Like a resumed download, but the bytes go to sink, and what was learned is reported instead of
// acted on. wholeSize is checked only when offset is above zero.
ServiceClient::PartAnswer ServiceClient::fetchPart(const QString &name, qint64 offset,
                                                   qint64 wholeSize, const StoreChannel::Sink &sink,
                                                   const StoreChannel::Progress &progress,
                                                   const std::atomic_bool *cancel) {
    const QString path =
        QStringLiteral("/v1/files/content?name=") + QString::fromLatin1(queryValue(name));
    Transfer transfer;
    transfer.offset = offset;
    transfer.wholeSize = offset > 0 ? wholeSize : -1;
    transfer.handOn = &sink;
    transfer.progress = &progress;
    transfer.cancel = cancel;
    const Response r = send("GET", path, QByteArray(), "application/json", m_token, &transfer);
    PartAnswer answer;
    answer.announced = transfer.announced;
    // A range past the end (416) is of a file that shrank since: another file as well.
    answer.otherFile = transfer.otherFile || (offset > 0 && r.status == 416);
    // A 200 to a ranged request is a failure here as well; with offset 0, any 2xx answer is
    // accepted.
    if (!r.ok())
        answer.result = resultOf(r);
    else if (offset > 0 && r.status != 206)
        answer.result = Result::failure(QStringLiteral("服务没有按所要的范围回答"));
    return answer;
}

// A fetch as downloadResumably() reads it. The service answers no look: what the part beside
// the target says it is of stands in for one, and the answer to the read tells the length.
class ServiceClient::Download : public DownloadSource {
public:
    Download(ServiceClient &client, const QString &name, const QString &target)
        : m_client(client), m_name(name), m_target(target) {}

    Fetched<RemoteIdentity> look() override {
        // Example: a record naming this file with size 5000 and a part of 3000 bytes is kept. A
        // part of 5000 bytes or more, a size of 0, or another name gives an unknown identity.
        RemoteIdentity identity = PartialDownload::recorded(m_target);
        // A whole part whose file may have changed since is fetched again rather than trusted.
        if (identity.name != m_name || identity.size <= 0 ||
            QFileInfo(PartialDownload::partPath(m_target)).size() >= identity.size)
            identity = unknown();
        return Fetched<RemoteIdentity>::of(identity);
    }

    Result readRest(RemoteIdentity &identity, qint64 offset, const Sink &sink,
                    const Progress &progress, const std::atomic_bool *cancel) override {
        // A range of another file resets identity to unknown and fails as Refused, keeping the
        // fetch's reason. Otherwise an announced length updates identity.size, and the fetch's own
        // result passes on.
        const PartAnswer answer =
            m_client.fetchPart(m_name, offset, identity.size, sink, progress, cancel);
        if (answer.otherFile) {
            identity = unknown();
            return Result::failure(answer.result.reason, Result::Code::Refused);
        }
        if (answer.announced >= 0)
            identity.size = answer.announced;
        return answer.result;
    }

private:
    // Size -1 marks a length that is not known.
    RemoteIdentity unknown() const { return {m_name, -1, QString()}; }

    ServiceClient &m_client;
    QString m_name;
    QString m_target;
};

Result ServiceClient::fetchFile(const QString &name, const QString &localPath,
                                const StoreChannel::Progress &progress,
                                const std::atomic_bool *cancel) {
    // The part beside localPath and its record are handled by downloadResumably; Download only
    // supplies the look and the reads.
    Download download(*this, name, localPath);
    return downloadResumably(download, localPath, progress, cancel);
}

Fetched<FileTransfers::Removed> ServiceClient::removeFile(const QString &name, bool refusePublic) {
    // guard=public is added only when refusePublic is set. On failure Kept comes back with the
    // error; an outcome of "gone" maps to Gone, and any other outcome to Deleted.
    QString path = QStringLiteral("/v1/files?name=") + QString::fromLatin1(queryValue(name));
    if (refusePublic)
        path += QStringLiteral("&guard=public");
    const Response r = keptCall("DELETE", path, {});
    if (!r.ok())
        return {FileTransfers::Removed::Kept, resultOf(r)};
    const bool gone =
        objectOf(r.body).value(QStringLiteral("outcome")).toString() == QLatin1String("gone");
    return Fetched<FileTransfers::Removed>::of(gone ? FileTransfers::Removed::Gone
                                                    : FileTransfers::Removed::Deleted);
}

namespace {
// The points a share's answer says it earned; a service that does not say gave them.
void readEarned(const QByteArray &body, int *earned) {
    // Example: {"points":3} gives 3, and {} or a body that is not an object gives 1. A null earned
    // pointer is skipped.
    if (earned)
        *earned = QJsonDocument::fromJson(body).object().value(QStringLiteral("points")).toInt(1);
}
} // namespace

Result ServiceClient::sharePublicly(const QString &name, int *earned) {
    const Response r = keptCall("POST", QStringLiteral("/v1/files/public-share"),
                                {{QStringLiteral("name"), name}});
    // earned is written only on success; a failure leaves it untouched.
    if (r.ok())
        readEarned(r.body, earned);
    return resultOf(r);
}

Result ServiceClient::shareWithUser(const QString &name, const QString &receiver, int *earned) {
    const Response r =
        keptCall("POST", QStringLiteral("/v1/files/personal-share"),
                 {{QStringLiteral("name"), name}, {QStringLiteral("receiver"), receiver}});
    if (r.ok())
        readEarned(r.body, earned);
    return resultOf(r);
}

// 128 bits from the system generator in URL-safe base64 without padding: 22 characters that fit in
// a header line.
QByteArray ServiceClient::newRequestKey() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Whether the service may have done the work although no answer of its own came: the request
// (or part of it) left, and the time ran out, the connection broke, the user stopped the
// transfer, or a balancer gave up waiting for the service (502, 504 without the service's
// error).
bool ServiceClient::outcomeUnknown(const Response &response) {
    // A request that never left cannot have been done, so it is not asked after. Example: a
    // timeout after the request left (status 0, sent true) is unknown, while a 504 carrying the
    // service's own code is its answer.
    if (!response.sent)
        return false;
    if (response.status == 0)
        return true;
    return (response.status == 502 || response.status == 504) && response.code.isEmpty();
}

ServiceClient::Response ServiceClient::keptCall(const QByteArray &method, const QString &path,
                                                const QJsonObject &body, bool withToken) {
    // The same as call, but routed through keptSend so that it carries an idempotency key.
    const QByteArray json = method == "GET" || method == "DELETE"
                                ? QByteArray()
                                : QJsonDocument(body).toJson(QJsonDocument::Compact);
    return keptSend(method, path, json, "application/json", withToken, nullptr);
}

ServiceClient::Response ServiceClient::keptSend(const QByteArray &method, const QString &path,
                                                const QByteArray &body,
                                                const QByteArray &contentType, bool withToken,
                                                Transfer *transfer) {
    // A fresh key for each call is sent with the request and used to ask after it, so two separate
    // calls with the same body are never taken as one.
    const QByteArray key = newRequestKey();
    const Response first = send(method, path, body, contentType, withToken ? m_token : QString(),
                                transfer, {"Idempotency-Key: " + key});
    if (!outcomeUnknown(first))
        return first;
    qCInfo(lcAccounts) << "no answer to" << method << "; asking the service what became of it";
    const Response settled = settle(key, first, withToken);
    // m_last is overwritten with the settled answer, since settle's own requests changed it.
    m_last = settled;
    return settled;
}

// Asks the service, for a while, what became of the call made under key. A file stopped by
// the user stays stopped unless the service has it all the same.
ServiceClient::Response ServiceClient::settle(const QByteArray &key, const Response &first,
                                              bool withToken) {
    const QByteArray ask =
        QJsonDocument(QJsonObject{{QStringLiteral("key"), QString::fromLatin1(key)},
                                  {QStringLiteral("user"), m_user}})
            .toJson(QJsonDocument::Compact);
    // Example: timeoutMs 1000 gives 10 seconds of asking; timeoutMs 30000 gives 120 seconds.
    const qint64 window = qMax<qint64>(10000, 4LL * m_settings.timeoutMs);
    QElapsedTimer asking;
    asking.start();
    for (int attempt = 0;; ++attempt) {
        const Response answer = request("POST", QStringLiteral("/v1/outcome"), ask,
                                        "application/json", withToken ? m_token : QString());
        const QJsonObject o = objectOf(answer.body);
        const QString state = o.value(QStringLiteral("state")).toString();
        if (answer.ok() && state == QLatin1String("done")) {
            // The kept status and answer are rebuilt into a Response as if the first request had
            // answered.
            Response done;
            done.status = o.value(QStringLiteral("status")).toInt();
            const QJsonObject kept = o.value(QStringLiteral("answer")).toObject();
            done.body = QJsonDocument(kept).toJson(QJsonDocument::Compact);
            done.sent = true;
            if (!done.ok()) {
                done.code = kept.value(QStringLiteral("code")).toString();
                done.reason = kept.value(QStringLiteral("reason")).toString();
                if (done.reason.isEmpty())
                    done.reason = QStringLiteral("服务没有完成这一操作");
                // What was stopped and then failed was stopped.
                if (first.code == QLatin1String("cancelled"))
                    return first;
            }
            return done;
        }
        if (answer.ok() && state == QLatin1String("never")) {
            // The service never took the request: the first failure comes back with sent false.
            Response never = first;
            never.sent = false; // and now it never will be
            return never;
        }
        // running means the service is still at work; the pause then follows its Retry-After.
        const bool running = answer.ok() && state == QLatin1String("running");
        // A service that answers but cannot tell (lost, refused) will not tell later.
        if ((answer.status != 0 && !running && answer.status < 500) || asking.elapsed() >= window)
            break;
        // Example: while running with Retry-After 3 the pause is 3 seconds, and a missing or 0
        // header gives 1 second. Otherwise the pause runs 500, 1000, 2000, 4000 ms and then stays
        // at 4000. Every pause is cut to what is left of the window, but is at least 100 ms.
        const qint64 pause = running ? qMax<qint64>(1, answer.retryAfter) * 1000
                                     : qMin<qint64>(500LL << qMin(attempt, 4), 4000);
        // The thread sleeps here, so the caller is blocked for the whole of the asking.
        QThread::msleep(ulong(qMin(pause, qMax<qint64>(100, window - asking.elapsed()))));
    }
    // Out of time, or told nothing: the first answer is kept but marked unknown, which resultOf
    // reads as Unknown.
    Response unknown = first;
    unknown.code = QStringLiteral("unknown");
    unknown.reason = QStringLiteral("没有得到服务的回答，无法确认是否已经完成，请稍后刷新查看。");
    return unknown;
}
