#pragma once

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

namespace httplib {
class ContentReader;
class Server;
struct Request;
struct Response;
} // namespace httplib

// What every call needs: the settings, the database connection of the calling thread, and the
// helpers that read requests and write answers in one form. Answers are JSON; an error is
// {"code": ..., "reason": ...} with its HTTP status, the reason in the words the client shows.
class Service {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    explicit Service(const ServerConfig &config);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    const ServerConfig &config() const { return m_config; }

    // The calling thread's own connection: Qt SQL connections belong to the thread that opened
    // them, and each worker thread serves one request at a time.
    Database &db();

    // The places for computing or checking a password hash (see HashingSlot).
    QSemaphore &hashingPlaces() { return m_hashing; }

    // Registers a call. bodyLimit bounds its request body (the JSON limit when 0); a longer or
    // unannounced body is refused with tooLarge before it is read.
    void add(const char *method, const std::string &path, Handler handler, qint64 bodyLimit = 0,
             const QString &tooLarge = QString());
    // The same for a call written as a function of this service.
    using Call = void (*)(Service &, const httplib::Request &, httplib::Response &);
    void add(const char *method, const std::string &path, Call call, qint64 bodyLimit = 0,
             const QString &tooLarge = QString()) {
        add(
            method, path,
            [this, call](const httplib::Request &req, httplib::Response &res) {
                call(*this, req, res);
            },
            bodyLimit, tooLarge);
    }

    // Registers a call whose body is streamed to it: the handler reads it through the reader,
    // or not at all. check runs before a byte of the body is read, also for a client that
    // waits for the go-ahead (Expect: 100-continue), which then gets the refusal instead: it
    // answers the refusal and returns false.
    using UploadHandler = std::function<void(const httplib::Request &, httplib::Response &,
                                             const httplib::ContentReader &)>;
    using BodyCheck = std::function<bool(const httplib::Request &, httplib::Response &)>;
    void addUpload(const char *method, const std::string &path, UploadHandler handler,
                   BodyCheck check, qint64 bodyLimit, const QString &tooLarge);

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
    void runKept(const httplib::Request &req, httplib::Response &res, KeyedBy by, bool streamed,
                 const std::function<void()> &work);

    // Binds and serves until stop(); false, with the reason logged, when it cannot bind or
    // the certificate and key do not load.
    bool listen();
    void stop();
    // True from when the server accepts until it has stopped.
    bool running() const;
    int port() const { return m_port; }

    static qint64 now();
    // The body length the request announces; -1 when there is none or it is no plain decimal
    // number.
    static qint64 announcedLength(const httplib::Request &req);
    // The client's address: the peer's, or for a request from a trusted balancer the last
    // address of its X-Forwarded-For header (the one the balancer itself saw: earlier entries
    // are the client's word and are never believed).
    QString address(const httplib::Request &req) const;
    // The address of the connection's other end.
    static QString peerAddress(const httplib::Request &req);

    static void reply(httplib::Response &res, int status, const QJsonObject &body);
    static void error(httplib::Response &res, int status, const QString &code,
                      const QString &reason);
    // The answer for a result that is not Ok: 404 NotFound, 400 Refused, 503 NoConnection and
    // 500 otherwise, with failedText in place of the database's reason (which is logged).
    static void error(httplib::Response &res, const Result &result, const QString &failedText);
    // The JSON object of the body; false after answering 400 when it is none, and 415 when the
    // request does not say it is JSON: a form another site posts from a browser says otherwise,
    // and is never taken for a call.
    static bool body(const httplib::Request &req, httplib::Response &res, QJsonObject *object);

    // The account whose token the request bears, of the kind asked for (any when none); after
    // answering 401 (or 503) when there is none.
    std::optional<Tokens::Owner> caller(const httplib::Request &req, httplib::Response &res,
                                        std::optional<Tokens::Kind> kind = Tokens::Kind::Session);
    // The session's account and the JSON object of the body, checked in that order; no account
    // after answering as caller() or body() does.
    std::optional<Tokens::Owner> callerWithBody(const httplib::Request &req, httplib::Response &res,
                                                QJsonObject *object);

private:
    void outcome(const httplib::Request &req, httplib::Response &res);
    void sweepOutcomes();

    // Answers 411 or 413 for a body that has no length or a longer one than the call allows.
    bool refuseBody(const httplib::Request &req, httplib::Response &res) const;
    void setLimit(const std::string &method, const std::string &path, qint64 bodyLimit,
                  const QString &tooLarge);
    qint64 limitFor(const httplib::Request &req, QString *tooLarge) const;

    ServerConfig m_config;
    QSemaphore m_hashing;
    std::unique_ptr<httplib::Server> m_server;
    std::map<std::string, std::pair<qint64, QString>> m_limits; // "METHOD path"
    std::map<std::string, BodyCheck> m_checks;
    int m_port = 0;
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
