#include "service.h"

#include "database/database.h"
#include "outcomes.h"
#include "servicelog.h"

#include <httplib.h>

#include <QAtomicInt>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <atomic>

namespace ServiceTexts {
QString noConnection() {
    return QStringLiteral("服务暂时无法访问数据库");
}
QString unauthorized() {
    return QStringLiteral("登录已失效，请重新登录！");
}
} // namespace ServiceTexts

namespace {
// One connection per worker thread, closed when the thread ends.
thread_local std::unique_ptr<Database> threadDatabase;
QAtomicInt connectionCounter;

std::string key(const std::string &method, const std::string &path) {
    return method + ' ' + path;
}

} // namespace

qint64 Service::announcedLength(const httplib::Request &req) {
    const std::string length = req.get_header_value("Content-Length");
    if (length.empty() || length.size() > 18 ||
        !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::stoll(length);
}

Service::Service(const ServerConfig &config) : m_config(config), m_hashing(config.hashing) {
    if (m_config.tls())
        m_server = std::make_unique<httplib::SSLServer>(m_config.certFile.toLocal8Bit().constData(),
                                                        m_config.keyFile.toLocal8Bit().constData());
    else
        m_server = std::make_unique<httplib::Server>();
    httplib::Server &s = *m_server;
    const size_t threads = size_t(m_config.threads);
    s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    s.set_read_timeout(m_config.readTimeoutSeconds, 0);
    s.set_write_timeout(m_config.writeTimeoutSeconds, 0);
    s.set_keep_alive_timeout(m_config.keepAliveSeconds);
    s.set_payload_max_length(size_t(m_config.maxJsonBytes));

    // Bodies are bounded before a byte of them is read, by the announced length, which must be
    // there (the library reads no more than it announces). A client that waits for the go-ahead
    // (Expect: 100-continue) gets the refusal instead and never sends its body.
    s.set_expect_100_continue_handler([this](const httplib::Request &req, httplib::Response &res) {
        if (refuseBody(req, res))
            return res.status;
        const auto check = m_checks.find(key(req.method, req.path));
        if (check != m_checks.end() && !check->second(req, res)) {
            res.set_header("Connection", "close");
            return res.status;
        }
        return 100;
    });
    s.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        if (!refuseBody(req, res))
            return httplib::Server::HandlerResponse::Unhandled;
        // The body that was not read must not be taken for the next request.
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
    s.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (!res.body.empty())
            return;
        if (res.status == 404)
            error(res, 404, QStringLiteral("no-call"), QStringLiteral("没有这项服务"));
        else if (res.status == 413)
            error(res, 413, QStringLiteral("too-large"), QStringLiteral("请求过大"));
        else
            error(res, res.status, QStringLiteral("bad-request"), QStringLiteral("请求格式不正确"));
    });
    s.set_exception_handler(
        [](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
            qCWarning(lcService) << "a call ended in an exception";
            error(res, 500, QStringLiteral("failed"), QStringLiteral("服务暂时无法完成这一操作"));
        });
    s.set_logger([](const httplib::Request &req, const httplib::Response &res) {
        if (res.status >= 500)
            qCWarning(lcService) << req.method.c_str() << req.path.c_str() << res.status;
        else
            qCDebug(lcService) << req.method.c_str() << req.path.c_str() << res.status;
    });
    add("GET", "/v1/health", [](const httplib::Request &, httplib::Response &res) {
        reply(res, 200, {{QStringLiteral("ok"), true}});
    });
    add("POST", "/v1/outcome",
        [this](const httplib::Request &req, httplib::Response &res) { outcome(req, res); });
}

Service::~Service() = default;

Database &Service::db() {
    if (!threadDatabase)
        threadDatabase = std::make_unique<Database>(
            m_config.database,
            QStringLiteral("ostrelled-%1").arg(connectionCounter.fetchAndAddRelaxed(1)));
    return *threadDatabase;
}

void Service::setLimit(const std::string &method, const std::string &path, qint64 bodyLimit,
                       const QString &tooLarge) {
    if (bodyLimit <= 0)
        return;
    m_limits[key(method, path)] = {bodyLimit, tooLarge};
    // The library's own bound is the largest any call allows.
    qint64 largest = m_config.maxJsonBytes;
    for (const auto &entry : m_limits)
        largest = std::max(largest, entry.second.first);
    m_server->set_payload_max_length(size_t(largest));
}

void Service::addUpload(const char *method, const std::string &path, UploadHandler handler,
                        BodyCheck check, qint64 bodyLimit, const QString &tooLarge) {
    const std::string m(method);
    setLimit(m, path, bodyLimit, tooLarge);
    m_checks[key(m, path)] = std::move(check);
    if (m == "POST")
        m_server->Post(path, std::move(handler));
    else if (m == "PUT")
        m_server->Put(path, std::move(handler));
}

void Service::add(const char *method, const std::string &path, Handler handler, qint64 bodyLimit,
                  const QString &tooLarge) {
    const std::string m(method);
    setLimit(m, path, bodyLimit, tooLarge);
    if (m == "GET")
        m_server->Get(path, std::move(handler));
    else if (m == "POST")
        m_server->Post(path, std::move(handler));
    else if (m == "PUT")
        m_server->Put(path, std::move(handler));
    else if (m == "DELETE")
        m_server->Delete(path, std::move(handler));
}

bool Service::refuseBody(const httplib::Request &req, httplib::Response &res) const {
    if (req.method == "GET" || req.method == "HEAD")
        return false; // the library reads no body of theirs
    if (req.method != "POST" && req.method != "PUT" && req.method != "PATCH") {
        // No call of ours takes a body here, but the library reads one that is announced (of
        // a DELETE), up to the largest any call allows: it is bounded like JSON.
        if (req.has_header("Transfer-Encoding"))
            error(res, 411, QStringLiteral("length-required"), QStringLiteral("请求没有说明长度"));
        else if (announcedLength(req) > m_config.maxJsonBytes)
            error(res, 413, QStringLiteral("too-large"), QStringLiteral("请求过大"));
        else
            return false;
        return true;
    }
    QString tooLarge;
    const qint64 limit = limitFor(req, &tooLarge);
    const qint64 announced = announcedLength(req);
    if (announced < 0)
        error(res, 411, QStringLiteral("length-required"), QStringLiteral("请求没有说明长度"));
    else if (announced > limit)
        error(res, 413, QStringLiteral("too-large"), tooLarge);
    else
        return false;
    return true;
}

qint64 Service::limitFor(const httplib::Request &req, QString *tooLarge) const {
    const auto it = m_limits.find(key(req.method, req.path));
    if (it != m_limits.end()) {
        *tooLarge = it->second.second;
        return it->second.first;
    }
    *tooLarge = QStringLiteral("请求过大");
    return m_config.maxJsonBytes;
}

bool Service::listen() {
    if (!m_server->is_valid()) {
        qCCritical(lcService) << "the TLS certificate or key does not load:" << m_config.certFile
                              << m_config.keyFile;
        return false;
    }
    const std::string host = m_config.address.toStdString();
    if (!m_server->bind_to_port(host, m_config.port)) {
        qCCritical(lcService) << "cannot listen on" << m_config.address << m_config.port;
        return false;
    }
    m_port = m_config.port;
    qCInfo(lcService).noquote() << "listening on" << m_config.address << m_config.port
                                << (m_config.tls() ? "(HTTPS)" : "(plain HTTP, loopback)");
    return m_server->listen_after_bind();
}

void Service::stop() {
    m_server->stop();
}

bool Service::running() const {
    return m_server->is_running();
}

qint64 Service::now() {
    return QDateTime::currentSecsSinceEpoch();
}

namespace {
// An IPv4 client reaching a dual-stack socket shows as ::ffff:a.b.c.d.
QString plainAddress(const QHostAddress &address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : address.toString();
}
} // namespace

QString Service::peerAddress(const httplib::Request &req) {
    const QString given = QString::fromStdString(req.remote_addr);
    const QHostAddress peer(given);
    return peer.isNull() ? given : plainAddress(peer);
}

QString Service::address(const httplib::Request &req) const {
    const QString peer = peerAddress(req);
    if (m_config.trustedProxies.isEmpty() || !m_config.trustsProxy(QHostAddress(peer)))
        return peer;
    const size_t headers = req.get_header_value_count("X-Forwarded-For");
    if (headers == 0)
        return peer;
    // The balancer adds its entry last, whatever the client sent before it.
    const std::string last = req.get_header_value("X-Forwarded-For", headers - 1);
    const size_t comma = last.rfind(',');
    const QString entry =
        QString::fromStdString(comma == std::string::npos ? last : last.substr(comma + 1))
            .trimmed();
    const QHostAddress client(entry);
    if (client.isNull()) {
        qCWarning(lcService) << "a trusted proxy sent an unreadable X-Forwarded-For";
        return peer;
    }
    return plainAddress(client);
}

void Service::reply(httplib::Response &res, int status, const QJsonObject &body) {
    res.status = status;
    res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                    "application/json; charset=utf-8");
}

void Service::error(httplib::Response &res, int status, const QString &code,
                    const QString &reason) {
    reply(res, status, {{QStringLiteral("code"), code}, {QStringLiteral("reason"), reason}});
}

void Service::error(httplib::Response &res, const Result &result, const QString &failedText) {
    switch (result.code) {
    case Result::Code::Ok:
        break;
    case Result::Code::NotFound:
        error(res, 404, QStringLiteral("not-found"), result.reason);
        return;
    case Result::Code::Refused:
        error(res, 400, QStringLiteral("refused"), result.reason);
        return;
    case Result::Code::NoConnection:
        qCWarning(lcService) << "the database cannot be reached:" << result.reason;
        error(res, 503, QStringLiteral("no-connection"), ServiceTexts::noConnection());
        return;
    default:
        break;
    }
    qCWarning(lcService) << "a call failed:" << result.reason;
    error(res, 500, QStringLiteral("failed"), failedText);
}

bool Service::body(const httplib::Request &req, httplib::Response &res, QJsonObject *object) {
    const QByteArray type = QByteArray::fromStdString(req.get_header_value("Content-Type"));
    const int end = type.indexOf(';');
    if (type.left(end < 0 ? type.size() : end).trimmed().toLower() != "application/json") {
        error(res, 415, QStringLiteral("unsupported-type"), QStringLiteral("请求格式不正确"));
        return false;
    }
    QJsonParseError parsed{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &parsed);
    if (parsed.error != QJsonParseError::NoError || !doc.isObject()) {
        error(res, 400, QStringLiteral("bad-request"), QStringLiteral("请求格式不正确"));
        return false;
    }
    *object = doc.object();
    return true;
}

std::optional<Tokens::Owner> Service::caller(const httplib::Request &req, httplib::Response &res,
                                             std::optional<Tokens::Kind> kind) {
    const QString token = Tokens::bearer(req.get_header_value("Authorization"));
    const Fetched<Tokens::Owner> owner = Tokens::check(db(), token, kind, now());
    if (owner.ok())
        return owner.value;
    if (owner.result.code == Result::Code::NotFound) {
        res.set_header("WWW-Authenticate", "Bearer");
        error(res, 401, QStringLiteral("unauthorized"), ServiceTexts::unauthorized());
    } else {
        error(res, owner.result, ServiceTexts::unauthorized());
    }
    return std::nullopt;
}

std::optional<Tokens::Owner> Service::callerWithBody(const httplib::Request &req,
                                                     httplib::Response &res, QJsonObject *object) {
    std::optional<Tokens::Owner> owner = caller(req, res);
    if (owner && !body(req, res, object))
        return std::nullopt;
    return owner;
}

namespace {

QString requestKey(const httplib::Request &req) {
    return QString::fromStdString(req.get_header_value("Idempotency-Key")).trimmed();
}

void badKey(httplib::Response &res) {
    Service::error(res, 400, QStringLiteral("bad-request"), QStringLiteral("请求标识无效"));
}

// The answer for a call under a key that another call claimed first.
void answerKept(httplib::Response &res, const Outcomes::Kept &kept, const QString &op) {
    if (kept.state == Outcomes::State::Never) {
        Service::error(res, 409, QStringLiteral("abandoned"),
                       QStringLiteral("这一请求已被放弃，没有执行"));
        return;
    }
    if (kept.op != op) {
        Service::error(res, 422, QStringLiteral("key-reused"),
                       QStringLiteral("请求标识已用于另一项操作"));
        return;
    }
    if (kept.state == Outcomes::State::Running) {
        res.set_header("Retry-After", "1");
        Service::error(res, 409, QStringLiteral("in-progress"),
                       QStringLiteral("服务正在完成这一操作，请稍候"));
        return;
    }
    res.status = kept.status;
    res.set_header("Idempotent-Replayed", "true");
    res.set_content(kept.answer.isEmpty() ? std::string("{}") : kept.answer.toStdString(),
                    "application/json; charset=utf-8");
}

} // namespace

void Service::addKept(const char *method, const std::string &path, Call call, KeyedBy by,
                      qint64 bodyLimit, const QString &tooLarge) {
    add(
        method, path,
        [this, call, by](const httplib::Request &req, httplib::Response &res) {
            runKept(req, res, by, false, [&] { call(*this, req, res); });
        },
        bodyLimit, tooLarge);
}

void Service::runKept(const httplib::Request &req, httplib::Response &res, KeyedBy by,
                      bool streamed, const std::function<void()> &work) {
    const QString key = requestKey(req);
    if (key.isEmpty())
        return work(); // a client that does not ask again
    // The body that was not read must not be taken for the next request.
    const auto unread = [&res, streamed] {
        if (streamed)
            res.set_header("Connection", "close");
    };
    if (!Outcomes::validKey(key)) {
        badKey(res);
        return unread();
    }
    QString user;
    if (by == KeyedBy::Session) {
        const Fetched<Tokens::Owner> owner =
            Tokens::check(db(), Tokens::bearer(req.get_header_value("Authorization")),
                          Tokens::Kind::Session, now());
        if (!owner.ok())
            return work(); // which refuses the token as every call does
        user = owner.value.user;
    } else {
        user = QJsonDocument::fromJson(QByteArray::fromStdString(req.body))
                   .object()
                   .value(QStringLiteral("name"))
                   .toString();
        // A name the account rules refuse never makes an account: nothing to keep.
        if (user.isEmpty() || user.size() > 50)
            return work();
    }
    sweepOutcomes();
    const QString op = QString::fromStdString(req.method + ' ' + req.path);
    const Fetched<std::optional<Outcomes::Kept>> claimed =
        Outcomes::claim(db(), user, key, op, now());
    if (!claimed.ok()) {
        // Work that could not be claimed is not done: a repeat would do it again.
        error(res, claimed.result, QStringLiteral("服务暂时无法完成这一操作"));
        return unread();
    }
    if (claimed.value) {
        answerKept(res, *claimed.value, op);
        return unread();
    }
    work();
    const bool json = res.get_header_value("Content-Type").rfind("application/json", 0) == 0;
    const Result finished = Outcomes::finish(
        db(), user, key, res.status, json ? QByteArray::fromStdString(res.body) : QByteArray());
    if (!finished)
        qCWarning(lcService) << "the outcome of a call was not kept:" << finished.reason;
}

// POST /v1/outcome {key, user}: what became of the call made under key. The account is the
// session's; without a session (a registration, a password change that ended it) the user
// named. A key that no call has claimed is claimed as never to be done, so the client may
// tell the user that nothing happened: {"state": "never"}. Otherwise "running", "lost" (begun
// longer ago than any call takes, its end never kept) or "done" with the call's status and
// answer.
void Service::outcome(const httplib::Request &req, httplib::Response &res) {
    QJsonObject in;
    if (!body(req, res, &in))
        return;
    const QString key = in.value(QStringLiteral("key")).toString();
    if (!Outcomes::validKey(key))
        return badKey(res);
    const Fetched<Tokens::Owner> owner = Tokens::check(
        db(), Tokens::bearer(req.get_header_value("Authorization")), Tokens::Kind::Session, now());
    if (!owner.ok() && owner.result.code != Result::Code::NotFound)
        return error(res, owner.result, QStringLiteral("服务暂时无法完成这一操作"));
    const QString user =
        owner.ok() ? owner.value.user : in.value(QStringLiteral("user")).toString();
    if (user.isEmpty() || user.size() > 50)
        return badKey(res);
    const Fetched<Outcomes::Kept> kept = Outcomes::settle(db(), user, key, now());
    if (!kept.ok())
        return error(res, kept.result, QStringLiteral("服务暂时无法完成这一操作"));
    switch (kept.value.state) {
    case Outcomes::State::Done: {
        const QJsonDocument answer = QJsonDocument::fromJson(kept.value.answer);
        reply(res, 200,
              {{QStringLiteral("state"), QStringLiteral("done")},
               {QStringLiteral("status"), kept.value.status},
               {QStringLiteral("answer"),
                answer.isObject() ? QJsonValue(answer.object()) : QJsonValue()}});
        return;
    }
    case Outcomes::State::Running:
        if (kept.value.made < now() - m_config.outcomeLeaseSeconds) {
            reply(res, 200, {{QStringLiteral("state"), QStringLiteral("lost")}});
            return;
        }
        res.set_header("Retry-After", "1");
        reply(res, 200, {{QStringLiteral("state"), QStringLiteral("running")}});
        return;
    case Outcomes::State::Never:
    case Outcomes::State::Unknown:
        break;
    }
    reply(res, 200, {{QStringLiteral("state"), QStringLiteral("never")}});
}

// Outcomes are kept for outcomeSeconds; each instance sweeps now and then, at a call that
// keeps one.
void Service::sweepOutcomes() {
    static std::atomic<qint64> lastSweep{0};
    const qint64 t = now();
    qint64 last = lastSweep.load();
    if (t - last < 60 || !lastSweep.compare_exchange_strong(last, t))
        return;
    if (const Result swept = Outcomes::purge(db(), t - m_config.outcomeSeconds); !swept)
        qCWarning(lcService) << "old outcomes stay:" << swept.reason;
}
