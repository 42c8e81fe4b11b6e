#include "serviceclient.h"

#include "logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <curl/curl.h>

#include <mutex>

namespace {

// The largest answer read: the avatar (under 1 MiB) is the largest the account calls give.
constexpr qint64 maxAnswerBytes = 4 * 1024 * 1024;

struct Received {
    QByteArray body;
    bool tooLong = false;
    qint64 retryAfter = 0;
};

size_t receive(char *data, size_t size, size_t count, void *userdata) {
    auto *r = static_cast<Received *>(userdata);
    const size_t n = size * count;
    if (r->body.size() + qint64(n) > maxAnswerBytes) {
        r->tooLong = true;
        return 0;
    }
    r->body.append(data, qsizetype(n));
    return n;
}

size_t header(char *data, size_t size, size_t count, void *userdata) {
    auto *r = static_cast<Received *>(userdata);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    static const QByteArray name = "retry-after:";
    if (line.toLower().startsWith(name))
        r->retryAfter = line.mid(name.size()).trimmed().toLongLong();
    return size * count;
}

QJsonObject objectOf(const QByteArray &body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    return doc.isObject() ? doc.object() : QJsonObject();
}

QString noAnswer() {
    return QStringLiteral("网络连接失败，请检查网络配置是否完好！");
}

} // namespace

ServiceClient::ServiceClient(Settings settings) : m_settings(std::move(settings)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    while (m_settings.url.endsWith(QLatin1Char('/')))
        m_settings.url.chop(1);
}

ServiceClient::Response ServiceClient::request(const QByteArray &method, const QString &path,
                                               const QByteArray &body,
                                               const QByteArray &contentType,
                                               const QString &token) {
    Response response;
    CURL *curl = curl_easy_init();
    if (!curl) {
        response.reason = noAnswer();
        m_last = response;
        return response;
    }
    Received received;
    const QByteArray url = (m_settings.url + path).toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(m_settings.timeoutMs));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(qMin(m_settings.timeoutMs, 10000)));
    const QByteArray caFile = m_settings.caFile.toLocal8Bit();
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.constData());
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method != "DELETE" || !body.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    }
    curl_slist *headers = nullptr;
    const QByteArray type = "Content-Type: " + contentType;
    headers = curl_slist_append(headers, type.constData());
    // The answer to a small request is worth no extra round trip.
    headers = curl_slist_append(headers, "Expect:");
    QByteArray authorization;
    if (!token.isEmpty()) {
        authorization = "Authorization: Bearer " + token.toLatin1();
        headers = curl_slist_append(headers, authorization.constData());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &received);

    const CURLcode done = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    if (done != CURLE_OK || status == 0) {
        qCWarning(lcAccounts) << "the service did not answer:" << curl_easy_strerror(done);
        response.reason = received.tooLong ? QStringLiteral("服务的回答过长") : noAnswer();
        m_last = response;
        return response;
    }
    response.status = int(status);
    response.body = received.body;
    response.retryAfter = received.retryAfter;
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
    const QByteArray json = method == "GET" || method == "DELETE"
                                ? QByteArray()
                                : QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request(method, path, json, "application/json", withToken ? m_token : QString());
}

Result ServiceClient::resultOf(const Response &response) {
    if (response.ok())
        return Result::success();
    if (response.status == 0 || response.code == QLatin1String("no-connection"))
        return Result::failure(response.reason, Result::Code::NoConnection);
    if (response.status == 404 || response.status == 401)
        return Result::failure(response.reason, Result::Code::NotFound);
    if (response.status >= 500)
        return Result::failure(response.reason, Result::Code::Failed);
    return Result::failure(response.reason, Result::Code::Refused);
}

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
    return resultOf(call("POST", QStringLiteral("/v1/accounts"),
                         {{QStringLiteral("name"), name},
                          {QStringLiteral("password"), password},
                          {QStringLiteral("repeat"), repeat}},
                         false));
}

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
    const Fetched<SignedIn> in = signedIn(request("POST", QStringLiteral("/v1/sessions/remembered"),
                                                  "{}", "application/json", rememberToken));
    if (in.ok())
        m_token = in.value.session;
    return in;
}

Result ServiceClient::signOut(const QString &token) {
    const QString ending = token.isEmpty() ? m_token : token;
    const Result ended = resultOf(request("DELETE", QStringLiteral("/v1/sessions/current"),
                                          QByteArray(), "application/json", ending));
    if (ended.ok() && ending == m_token)
        m_token.clear();
    return ended;
}

Result ServiceClient::changePassword(const QString &oldPassword, const QString &newPassword,
                                     const QString &repeat) {
    const Result changed = resultOf(call("PUT", QStringLiteral("/v1/account/password"),
                                         {{QStringLiteral("old"), oldPassword},
                                          {QStringLiteral("new"), newPassword},
                                          {QStringLiteral("repeat"), repeat}}));
    if (changed.ok())
        m_token.clear();
    return changed;
}

Fetched<QString> ServiceClient::remember(const QString &previous) {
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
    const QJsonValue v = objectOf(r.body).value(QStringLiteral("level"));
    return Fetched<std::optional<QString>>::of(v.isString() ? std::optional<QString>(v.toString())
                                                            : std::nullopt);
}

Fetched<QByteArray> ServiceClient::avatar() {
    const Response r = call("GET", QStringLiteral("/v1/account/avatar"), {});
    if (!r.ok())
        return {{}, resultOf(r)};
    return Fetched<QByteArray>::of(r.body);
}

Result ServiceClient::setAvatar(const QByteArray &picture) {
    return resultOf(request("PUT", QStringLiteral("/v1/account/avatar"), picture,
                            "application/octet-stream", m_token));
}

Fetched<QList<FolderRecord>> ServiceClient::folders() {
    const Response r = call("GET", QStringLiteral("/v1/folders"), {});
    if (!r.ok())
        return {{}, resultOf(r)};
    QList<FolderRecord> out;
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
    return resultOf(call("POST", QStringLiteral("/v1/folders"), in));
}

Result ServiceClient::removeFolder(qint64 iad) {
    return resultOf(call("DELETE", QStringLiteral("/v1/folders/%1").arg(iad), {}));
}
