#pragma once

#include "http.h"
#include "httpfront.h"
#include "result.h"
#include "serverconfig.h"
#include "tokens.h"

#include <QJsonObject>
#include <QSemaphore>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class Database;

// What every call needs: the settings, the database connection of the calling thread, and the
// helpers that read requests and write answers in one form. Answers are JSON; an error is
// {"code": ..., "reason": ...} with its HTTP status, the reason in the words the client shows.
class Service {
public:
    using Handler = std::function<void(const HttpRequest &, HttpResponse &)>;

    explicit Service(const ServerConfig &config);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    const ServerConfig &config() const { return m_config; }

    // The calling worker's own connection: Qt SQL connections belong to the thread that opened
    // them, and each worker serves one request at a time, so the workers (limits/threads) are
    // the service's connections to the database.
    Database &db();

    // The places for computing or checking a password hash (see HashingSlot).
    QSemaphore &hashingPlaces() { return m_hashing; }

    // Registers a call. bodyLimit bounds its request body (the JSON limit when 0); a longer or
    // unannounced body is refused with tooLarge before it is read.
    void add(const char *method, const std::string &path, Handler handler, qint64 bodyLimit = 0,
             const QString &tooLarge = QString());
    // The same for a call written as a function of this service.
    using Call = void (*)(Service &, const HttpRequest &, HttpResponse &);
    void add(const char *method, const std::string &path, Call call, qint64 bodyLimit = 0,
             const QString &tooLarge = QString()) {
        add(
            method, path,
            [this, call](const HttpRequest &req, HttpResponse &res) { call(*this, req, res); },
            bodyLimit, tooLarge);
    }
    // A call whose answer streams a file (HttpResponse::stream): it holds its worker while the
    // bytes flow.
    void addDownload(const char *method, const std::string &path, Call call);

    // Registers a call whose body is streamed to it: the handler reads it from the source, or
    // not at all. Nothing of the body is read before the handler's first read, so a refusal
    // answered before it costs the client nothing (one waiting for the go-ahead, Expect:
    // 100-continue, gets the refusal instead and never sends its body).
    using UploadHandler = HttpFront::UploadHandler;
    void addUpload(const char *method, const std::string &path, UploadHandler handler,
                   qint64 bodyLimit, const QString &tooLarge);

    // Calls that change something. A request that bears an Idempotency-Key header (a random
    // key the client makes per user action) is done once per key and account: a repeat gets
    // the kept answer, one whose first is still at work is told so (409 in-progress), and
    // POST /v1/outcome tells a client that gave up on a call what became of it. The account is
    // the session's, or for a registration the name in the body.
    enum class KeyedBy { Session, NameInBody };
    void addKept(const char *method, const std::string &path, Call call,
                 KeyedBy by = KeyedBy::Session, qint64 bodyLimit = 0,
                 const QString &tooLarge = QString());
    // Runs work as the calls of addKept run. streamed: the body is read by work, and left
    // unread when work does not run.
    void runKept(const HttpRequest &req, HttpResponse &res, KeyedBy by,
                 const std::function<void()> &work);

    // Binds and serves until stop(); false, with the reason logged, when it cannot bind or
    // the certificate and key do not load.
    bool listen();
    void stop();
    // True from when the server accepts until it has stopped.
    bool running() const;

    static qint64 now();
    // The body length the request announces; -1 when there is none or it is no plain decimal
    // number.
    static qint64 announcedLength(const HttpRequest &req);
    // The client's address: the peer's, or for a request from a trusted balancer the last
    // address of its X-Forwarded-For header (the one the balancer itself saw: earlier entries
    // are the client's word and are never believed).
    QString address(const HttpRequest &req) const;
    // The address of the connection's other end.
    static QString peerAddress(const HttpRequest &req);

    static void reply(HttpResponse &res, int status, const QJsonObject &body);
    static void error(HttpResponse &res, int status, const QString &code, const QString &reason);
    // The answer for a result that is not Ok: 404 NotFound, 400 Refused, 503 NoConnection and
    // 500 otherwise, with failedText in place of the database's reason (which is logged).
    static void error(HttpResponse &res, const Result &result, const QString &failedText);
    // The JSON object of the body; false after answering 400 when it is none, and 415 when the
    // request does not say it is JSON: a form another site posts from a browser says otherwise,
    // and is never taken for a call.
    static bool body(const HttpRequest &req, HttpResponse &res, QJsonObject *object);

    // The account whose token the request bears, of the kind asked for (any when none); after
    // answering 401 (or 503) when there is none.
    std::optional<Tokens::Owner> caller(const HttpRequest &req, HttpResponse &res,
                                        std::optional<Tokens::Kind> kind = Tokens::Kind::Session);
    // The session's account and the JSON object of the body, checked in that order; no account
    // after answering as caller() or body() does.
    std::optional<Tokens::Owner> callerWithBody(const HttpRequest &req, HttpResponse &res,
                                                QJsonObject *object);

private:
    void outcome(const HttpRequest &req, HttpResponse &res);
    void sweepOutcomes();

    ServerConfig m_config;
    QSemaphore m_hashing;
    HttpFront m_front;
};

// Holds one of the service's places for a password hash while it lives: each hash takes 64 MiB
// and a core for a moment, so the calls that hash wait for a place instead of all hashing at
// once.
class HashingSlot {
public:
    explicit HashingSlot(Service &service) : m_places(service.hashingPlaces()) {
        m_places.acquire();
    }
    ~HashingSlot() { m_places.release(); }
    HashingSlot(const HashingSlot &) = delete;
    HashingSlot &operator=(const HashingSlot &) = delete;

private:
    QSemaphore &m_places;
};

// The user texts that more than one call shows.
namespace ServiceTexts {
QString noConnection();
QString unauthorized();
} // namespace ServiceTexts
