/*
 * Gives every call its shared plumbing on top of HttpFront: registration of calls, a database
 * connection per worker thread, the client address, JSON request reading, and answers in one error
 * shape. Calls registered with addKept pass through runKept. It reads the Idempotency-Key, works
 * out the account, claims the key in Outcomes, runs the work only when this call is the first
 * under the key, and then keeps its status and JSON answer. POST /v1/outcome reads that same
 * record through Outcomes::settle. Old records are purged by sweepOutcomes, at most once a minute
 * per process.
 */
#include "service.h"

#include "database/database.h"
#include "outcomes.h"
#include "servicelog.h"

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
// Gives every thread's connection a distinct name, such as ostrelled-0 and ostrelled-1.
QAtomicInt connectionCounter;

} // namespace

// At most 18 decimal digits, so the largest accepted value, 999,999,999,999,999,999, is below the
// qint64 maximum of about 9.22e18 and stoll cannot overflow. Signs, spaces or hex digits give -1.
qint64 Service::announcedLength(const HttpRequest &req) {
    const std::string length = req.header("Content-Length");
    if (length.empty() || length.size() > 18 ||
        !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::stoll(length);
}

// The semaphore starts with config.hashing places. HttpFront gets an error callback, so its own
// refusals use the same JSON {code, reason} shape as the calls.
Service::Service(const ServerConfig &config)
    : m_config(config), m_hashing(config.hashing),
      m_front(config,
              [](HttpResponse &res, int status, const char *code, const std::string &reason) {
                  error(res, status, QString::fromLatin1(code), QString::fromStdString(reason));
              }) {
    // Answered by the network threads: a balancer's health check never waits for a worker.
    m_front.add("GET", "/v1/health", HttpFront::Kind::Inline,
                [](const HttpRequest &, HttpResponse &res) {
                    reply(res, 200, {{QStringLiteral("ok"), true}});
                });
    // Registered as a plain call, so it runs on a worker with that worker's database connection.
    add("POST", "/v1/outcome",
        [this](const HttpRequest &req, HttpResponse &res) { outcome(req, res); });
}

Service::~Service() = default;

// Opened lazily on the first use in each thread; the thread_local pointer destroys the connection
// when its thread ends.
Database &Service::db() {
    if (!threadDatabase)
        threadDatabase = std::make_unique<Database>(
            m_config.database,
            QStringLiteral("ostrelled-%1").arg(connectionCounter.fetchAndAddRelaxed(1)));
    return *threadDatabase;
}

void Service::add(const char *method, const std::string &path, Handler handler, qint64 bodyLimit,
                  const QString &tooLarge) {
    m_front.add(method, path, HttpFront::Kind::Call, std::move(handler), bodyLimit,
                tooLarge.toStdString());
}

void Service::addDownload(const char *method, const std::string &path, Call call) {
    m_front.add(method, path, HttpFront::Kind::Download,
                [this, call](const HttpRequest &req, HttpResponse &res) { call(*this, req, res); });
}

void Service::addUpload(const char *method, const std::string &path, UploadHandler handler,
                        qint64 bodyLimit, const QString &tooLarge) {
    m_front.addUpload(method, path, std::move(handler), bodyLimit, tooLarge.toStdString());
}

bool Service::listen() {
    return m_front.listen();
}

void Service::stop() {
    m_front.stop();
}

bool Service::running() const {
    return m_front.running();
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

QString Service::peerAddress(const HttpRequest &req) {
    const QString given = QString::fromStdString(req.remoteAddress);
    const QHostAddress peer(given);
    // Text that does not read as an address is returned unchanged.
    return peer.isNull() ? given : plainAddress(peer);
}

QString Service::address(const HttpRequest &req) const {
    const QString peer = peerAddress(req);
    // Unless the peer itself is trusted, X-Forwarded-For is ignored entirely.
    if (m_config.trustedProxies.isEmpty() || !m_config.trustsProxy(QHostAddress(peer)))
        return peer;
    const size_t headers = req.headerCount("X-Forwarded-For");
    if (headers == 0)
        return peer;
    // The balancer adds its entry last, whatever the client sent before it.
    const std::string last = req.header("X-Forwarded-For", headers - 1);
    const size_t comma = last.rfind(',');
    const QString entry =
        QString::fromStdString(comma == std::string::npos ? last : last.substr(comma + 1))
            .trimmed();
    const QHostAddress client(entry);
    // An unreadable entry falls back to the balancer's own address rather than failing the
    // request.
    if (client.isNull()) {
        qCWarning(lcService) << "a trusted proxy sent an unreadable X-Forwarded-For";
        return peer;
    }
    return plainAddress(client);
}

void Service::reply(HttpResponse &res, int status, const QJsonObject &body) {
    res.status = status;
    res.setContent(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                   "application/json; charset=utf-8");
}

void Service::error(HttpResponse &res, int status, const QString &code, const QString &reason) {
    reply(res, status, {{QStringLiteral("code"), code}, {QStringLiteral("reason"), reason}});
}

// NotFound and Refused pass the database's reason to the client. NoConnection shows the fixed
// no-connection text rather than failedText. Everything else logs the reason and answers 500 with
// failedText.
void Service::error(HttpResponse &res, const Result &result, const QString &failedText) {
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

bool Service::body(const HttpRequest &req, HttpResponse &res, QJsonObject *object) {
    const QByteArray type = QByteArray::fromStdString(req.header("Content-Type"));
    const int end = type.indexOf(';');
    // Parameters are ignored and case is folded: "Application/JSON; charset=utf-8" is accepted.
    if (type.left(end < 0 ? type.size() : end).trimmed().toLower() != "application/json") {
        error(res, 415, QStringLiteral("unsupported-type"), QStringLiteral("请求格式不正确"));
        return false;
    }
    QJsonParseError parsed{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &parsed);
    // No text of a call holds a NUL (the database takes none): refused before it is asked.
    const auto holdsNul = [](const QJsonObject &o) {
        return std::any_of(o.begin(), o.end(), [](const QJsonValue &v) {
            return v.isString() && v.toString().contains(QChar(0));
        });
    };
    if (parsed.error != QJsonParseError::NoError || !doc.isObject() || holdsNul(doc.object())) {
        error(res, 400, QStringLiteral("bad-request"), QStringLiteral("请求格式不正确"));
        return false;
    }
    *object = doc.object();
    return true;
}

std::optional<Tokens::Owner> Service::caller(const HttpRequest &req, HttpResponse &res,
                                             std::optional<Tokens::Kind> kind) {
    // A missing or unknown token (NotFound) gets 401 with WWW-Authenticate; other failures, such
    // as an unreachable database, go through error(Result).
    const QString token = Tokens::bearer(req.header("Authorization"));
    const Fetched<Tokens::Owner> owner = Tokens::check(db(), token, kind, now());
    if (owner.ok())
        return owner.value;
    if (owner.result.code == Result::Code::NotFound) {
        res.setHeader("WWW-Authenticate", "Bearer");
        error(res, 401, QStringLiteral("unauthorized"), ServiceTexts::unauthorized());
    } else {
        error(res, owner.result, ServiceTexts::unauthorized());
    }
    return std::nullopt;
}

std::optional<Tokens::Owner> Service::callerWithBody(const HttpRequest &req, HttpResponse &res,
                                                     QJsonObject *object) {
    // The token is checked first, so a request without a session gets 401 even when its body is
    // also bad.
    std::optional<Tokens::Owner> owner = caller(req, res);
    if (owner && !body(req, res, object))
        return std::nullopt;
    return owner;
}

namespace {

QString requestKey(const HttpRequest &req) {
    return QString::fromStdString(req.header("Idempotency-Key")).trimmed();
}

void badKey(HttpResponse &res) {
    Service::error(res, 400, QStringLiteral("bad-request"), QStringLiteral("请求标识无效"));
}

// The answer for a call under a key that another call claimed first.
void answerKept(HttpResponse &res, const Outcomes::Kept &kept, const QString &op) {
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
        res.setHeader("Retry-After", "1");
        Service::error(res, 409, QStringLiteral("in-progress"),
                       QStringLiteral("服务正在完成这一操作，请稍候"));
        return;
    }
    res.status = kept.status;
    res.setHeader("Idempotent-Replayed", "true");
    // A done call whose answer was not JSON has an empty answer kept, and is replayed as "{}".
    res.setContent(kept.answer.isEmpty() ? std::string("{}") : kept.answer.toStdString(),
                   "application/json; charset=utf-8");
}

} // namespace

void Service::addKept(const char *method, const std::string &path, Call call, KeyedBy by,
                      qint64 bodyLimit, const QString &tooLarge) {
    add(
        method, path,
        [this, call, by](const HttpRequest &req, HttpResponse &res) {
            // The work closure captures req and res by reference; runKept calls it synchronously
            // within this handler.
            runKept(req, res, by, [&] { call(*this, req, res); });
        },
        bodyLimit, tooLarge);
}

void Service::runKept(const HttpRequest &req, HttpResponse &res, KeyedBy by,
                      const std::function<void()> &work) {
    const QString key = requestKey(req);
    // Without a key the call runs and nothing is recorded.
    if (key.isEmpty())
        return work(); // a client that does not ask again
    if (!Outcomes::validKey(key))
        return badKey(res);
    QString user;
    // The token is checked here only to learn the account; when it fails, the work runs and
    // refuses it with its own check.
    if (by == KeyedBy::Session) {
        const Fetched<Tokens::Owner> owner = Tokens::check(
            db(), Tokens::bearer(req.header("Authorization")), Tokens::Kind::Session, now());
        if (!owner.ok())
            return work(); // which refuses the token as every call does
        user = owner.value.user;
    } else {
        // The body is parsed loosely: unparsable JSON gives an empty name, and the call then runs
        // unkept.
        user = QJsonDocument::fromJson(QByteArray::fromStdString(req.body))
                   .object()
                   .value(QStringLiteral("name"))
                   .toString();
        // A name the account rules refuse never makes an account: nothing to keep.
        if (user.isEmpty() || user.size() > 50)
            return work();
    }
    sweepOutcomes();
    // For example "POST /v1/x"; answerKept compares it, so one key reused on another route is
    // refused.
    const QString op = QString::fromStdString(req.method + ' ' + req.path);
    const Fetched<std::optional<Outcomes::Kept>> claimed =
        Outcomes::claim(db(), user, key, op, now());
    // When the claim itself fails, the work is not run, because a repeat could not tell it had
    // been done.
    if (!claimed.ok()) {
        // Work that could not be claimed is not done: a repeat would do it again.
        return error(res, claimed.result, QStringLiteral("服务暂时无法完成这一操作"));
    }
    if (claimed.value)
        return answerKept(res, *claimed.value, op);
    work();
    // rfind with position 0 is a prefix test. The status is always passed to finish, but the body
    // only when it is JSON.
    const bool json = res.header("Content-Type").rfind("application/json", 0) == 0;
    const Result finished = Outcomes::finish(
        db(), user, key, res.status, json ? QByteArray::fromStdString(res.body) : QByteArray());
    // A failure to keep the outcome is only logged, since the client's answer in res is already
    // complete.
    if (!finished)
        qCWarning(lcService) << "the outcome of a call was not kept:" << finished.reason;
}

// POST /v1/outcome {key, user}: what became of the call made under key. The account is the
// session's; without a session (a registration, a password change that ended it) the user
// named. A key that no call has claimed is claimed as never to be done, so the client may
// tell the user that nothing happened: {"state": "never"}. Otherwise "running", "lost" (begun
// longer ago than any call takes, its end never kept) or "done" with the call's status and
// answer.
void Service::outcome(const HttpRequest &req, HttpResponse &res) {
    QJsonObject in;
    if (!body(req, res, &in))
        return;
    const QString key = in.value(QStringLiteral("key")).toString();
    if (!Outcomes::validKey(key))
        return badKey(res);
    // NotFound is allowed here, because a client without a session (after a registration or a
    // password change) names the user in the body.
    const Fetched<Tokens::Owner> owner = Tokens::check(
        db(), Tokens::bearer(req.header("Authorization")), Tokens::Kind::Session, now());
    if (!owner.ok() && owner.result.code != Result::Code::NotFound)
        return error(res, owner.result, QStringLiteral("服务暂时无法完成这一操作"));
    const QString user =
        owner.ok() ? owner.value.user : in.value(QStringLiteral("user")).toString();
    // A missing or overlong user is answered with the same bad-request text as a bad key.
    if (user.isEmpty() || user.size() > 50)
        return badKey(res);
    // settle claims an unclaimed key as Never, so a late first call under it gets 409 "abandoned"
    // from answerKept and does no work.
    const Fetched<Outcomes::Kept> kept = Outcomes::settle(db(), user, key, now());
    if (!kept.ok())
        return error(res, kept.result, QStringLiteral("服务暂时无法完成这一操作"));
    switch (kept.value.state) {
    case Outcomes::State::Done: {
        // An answer that is empty or is no JSON object is reported as null.
        const QJsonDocument answer = QJsonDocument::fromJson(kept.value.answer);
        reply(res, 200,
              {{QStringLiteral("state"), QStringLiteral("done")},
               {QStringLiteral("status"), kept.value.status},
               {QStringLiteral("answer"),
                answer.isObject() ? QJsonValue(answer.object()) : QJsonValue()}});
        return;
    }
    case Outcomes::State::Running:
        // With a lease of 3600, a call made at 1000 and asked about at 4700 is lost, because 1000
        // < 1100.
        if (kept.value.made < now() - m_config.outcomeLeaseSeconds) {
            reply(res, 200, {{QStringLiteral("state"), QStringLiteral("lost")}});
            return;
        }
        res.setHeader("Retry-After", "1");
        reply(res, 200, {{QStringLiteral("state"), QStringLiteral("running")}});
        return;
    // Unknown is answered the same as never.
    case Outcomes::State::Never:
    case Outcomes::State::Unknown:
        break;
    }
    reply(res, 200, {{QStringLiteral("state"), QStringLiteral("never")}});
}

// Outcomes are kept for outcomeSeconds; each instance sweeps now and then, at a call that
// keeps one.
void Service::sweepOutcomes() {
    // The static is shared by every thread and every Service in the process. It starts at 0, so
    // the first keyed call sweeps.
    static std::atomic<qint64> lastSweep{0};
    const qint64 t = now();
    qint64 last = lastSweep.load();
    // With last at 100, a call at 150 skips because 50 < 60. At 161 only the thread whose
    // compare-exchange wins goes on to sweep.
    if (t - last < 60 || !lastSweep.compare_exchange_strong(last, t))
        return;
    // With outcomeSeconds 86400 and t 200000, the outcomes made before 113600 are removed.
    if (const Result swept = Outcomes::purge(db(), t - m_config.outcomeSeconds); !swept)
        qCWarning(lcService) << "old outcomes stay:" << swept.reason;
}
