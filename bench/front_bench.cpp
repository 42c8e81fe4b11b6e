// The service's HTTP front under connections that hold on to it, started by the benchmark
// itself (TLS with the test certificate, a fresh PostgreSQL database of scripts/services, a
// local store folder, the default 8 workers).
//
// Latency (the default mode): a normal client's health call and signed-in folder list
// (GET /v1/files, 20 rows), each on a new TLS connection and on a kept-alive one, median and
// 99th percentile, while 0, 100 and 1,000 connections are held open idle (TCP that never starts
// TLS) or slow (TLS, then a request head that gets one more header line every 4 s); a
// connection the service closes is opened again at once, as an attacker would. Meanwhile the
// service's memory: VmRSS sampled every 50 ms, VmHWM started afresh for each line. The reference
// is a bare Boost.Beast server in this process (asynchronous, the same certificate and TLS
// versions, one thread, no limits) answering every request with {"ok":true}, measured the same
// way under the same held connections: what a call costs beyond a bare answer.
//
// Attacks ("attacks"): slow, idle and greedy clients of each kind played against the service, and
// what a normal client (health and sign-in, each on a new connection, one after the other) saw
// meanwhile: its calls, failures, the slowest answer and the longest time without any answer;
// the service's memory; the status codes and headers of the single-request rows; the TLS 1.2
// suites the service accepts; the database connections of 4 slow uploads with 4 workers.
//
//   bench_front [--samples n] [--timeout-ms n] [--cap-seconds n] [--held idle|slow|all]
//   bench_front attacks [--seconds n]
//
// Needs the PostgreSQL server and the certificate of scripts/services (its environment file).

#include "benchsupport.h"
#include "config.h"
#include "database/database.h"
#include "service/serviceclient.h"
#include "serviceload.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using ServiceLoad::certificate;
using ServiceLoad::kFolder;
using ServiceLoad::kPassword;
using ServiceLoad::readAll;
using ServiceLoad::tlsKey;

const QString kUser = QStringLiteral("front");

int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

double mb(qint64 kb) {
    return kb / 1024.0;
}

// ostrelled on a database of its own with a local store folder; stopped and the database
// dropped at the end. settings are written over the configuration's.
class Site {
public:
    Site(const QString &work, const QList<QPair<QString, QVariant>> &settings) : m_work(work) {
        if (!qEnvironmentVariableIsSet("OSTRELLE_TEST_PG_HOST")) {
            m_reason =
                QStringLiteral("no OSTRELLE_TEST_PG_HOST: run it as "
                               "source $(scripts/services start) && build/bench/bench_front");
            return;
        }
        m_pg = std::make_unique<Bench::PgDatabase>(QStringLiteral("ostrelle_bench_front"));
        if (!m_pg->ok()) {
            m_reason = QStringLiteral("cannot create a database (see above)");
            return;
        }
        QDir().mkpath(work);
        Config config = Config::fromFile(work + QStringLiteral("/none.conf"));
        config.dbDriver = QStringLiteral("QPSQL");
        config.serviceHost = qEnvironmentVariable("OSTRELLE_TEST_PG_HOST");
        config.dbPort = qEnvironmentVariable("OSTRELLE_TEST_PG_PORT").toInt();
        config.dbUser = qEnvironmentVariable("OSTRELLE_TEST_PG_USER");
        config.dbPassword = qEnvironmentVariable("OSTRELLE_TEST_PG_PASSWORD");
        config.dbName = m_pg->name();
        config.dataDir = work + QStringLiteral("/data");
        config.storeFolder = work + QStringLiteral("/store");
        config.storeUrl.clear();
        config.lookupUrl.clear();
        QDir().mkpath(config.storeFolder);
        db = std::make_unique<Database>(config, QStringLiteral("bench-front-site"));
        if (!db->openConn()) {
            m_reason = QStringLiteral("cannot open the database: ") + db->lastError();
            return;
        }
        const Result laid =
            Database::runScript(db->db(), Database::schemaFor(QStringLiteral("QPSQL")));
        if (!laid) {
            m_reason = QStringLiteral("cannot lay the schema down: ") + laid.reason;
            return;
        }
        const QString path = work + QStringLiteral("/ostrelled.conf");
        port = freePort();
        if (!config.save(path)) {
            m_reason = QStringLiteral("cannot write the service's configuration");
            return;
        }
        {
            QSettings s(path, QSettings::IniFormat);
            s.setValue(QStringLiteral("listen/address"), QStringLiteral("127.0.0.1"));
            s.setValue(QStringLiteral("listen/port"), port);
            s.setValue(QStringLiteral("tls/certificate"), certificate());
            s.setValue(QStringLiteral("tls/key"), tlsKey());
            s.setValue(QStringLiteral("throttle/registrations"), 1000000);
            // Every held connection and every probe comes from 127.0.0.1.
            s.setValue(QStringLiteral("limits/connectionsPerAddress"), 4096);
            s.setValue(QStringLiteral("limits/connections"), 8192);
            for (const auto &setting : settings)
                s.setValue(setting.first, setting.second);
        }
        url = QStringLiteral("https://127.0.0.1:%1").arg(port);
        log = work + QStringLiteral("/ostrelled.log");
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(log);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("ostrelle.service.debug=false"));
        m_process.setProcessEnvironment(env);
        // Another build of the service (an older one, to compare) when OSTRELLE_BENCH_SERVICE
        // names one.
        const QString program =
            qEnvironmentVariable("OSTRELLE_BENCH_SERVICE", QStringLiteral(OSTRELLE_SERVICE));
        m_process.start(program, {QStringLiteral("--config"), path});
        const QDeadlineTimer deadline(20000);
        while (m_process.waitForStarted(10000) && !deadline.hasExpired() &&
               m_process.state() != QProcess::NotRunning) {
            m_process.waitForFinished(100);
            if (readAll(log).contains("listening on")) {
                m_ok = client().request("GET", QStringLiteral("/v1/health"), QByteArray()).ok();
                if (!m_ok)
                    m_reason = QStringLiteral("ostrelled does not answer");
                return;
            }
        }
        m_reason =
            QStringLiteral("ostrelled did not start: ") + QString::fromLocal8Bit(readAll(log));
    }

    ~Site() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(15000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
        db.reset();
        QSqlDatabase::removeDatabase(QStringLiteral("bench-front-site"));
        m_pg.reset();
    }

    bool ok() const { return m_ok; }
    QString reason() const { return m_reason; }
    qint64 pid() const { return m_process.processId(); }
    QString dbName() const { return m_pg->name(); }

    ServiceClient client() const {
        ServiceClient::Settings settings;
        settings.url = url;
        settings.caFile = certificate();
        settings.timeoutMs = 60000;
        return ServiceClient(settings);
    }

    // The account kUser with the folder 资料 holding files stored files; its session token.
    // The first file's remote name goes to firstFile.
    QString account(int files) {
        ServiceClient c = client();
        if (!c.registerAccount(kUser, kPassword, kPassword).ok() ||
            !c.signIn(kUser, kPassword, false).ok() || !c.addFolder(kFolder, 0).ok())
            return QString();
        for (int i = 0; i < files; ++i) {
            const QString local = m_work + QStringLiteral("/报告%1.txt").arg(i);
            QFile f(local);
            if (!f.open(QIODevice::WriteOnly) || f.write(ServiceLoad::noise(2048, quint64(i))) < 0)
                return QString();
            f.close();
            const auto stored =
                c.storeFile(local, ServiceLoad::folderKeyOf(kUser), QStringLiteral("bench"), 0);
            if (!stored.ok())
                return QString();
            if (firstFile.isEmpty())
                firstFile = stored.value.name;
        }
        return c.token();
    }

    std::unique_ptr<Database> db;
    QString url, log, firstFile;
    int port = 0;

private:
    QString m_work;
    QProcess m_process;
    std::unique_ptr<Bench::PgDatabase> m_pg;
    QString m_reason;
    bool m_ok = false;
};

ssl::context serverTls() {
    ssl::context tls(ssl::context::tls_server);
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                    ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    SSL_CTX_set_cipher_list(tls.native_handle(), "ECDHE+AESGCM:ECDHE+CHACHA20");
    tls.use_certificate_chain_file(QFile::encodeName(certificate()).toStdString());
    tls.use_private_key_file(QFile::encodeName(tlsKey()).toStdString(), ssl::context::pem);
    return tls;
}

// The reference: a bare asynchronous Beast server (TLS, keep-alive, no deadlines or limits of
// its own) that answers every request as the service answers its health call.
class BareSession : public std::enable_shared_from_this<BareSession> {
public:
    BareSession(tcp::socket socket, ssl::context &tls) : m_stream(std::move(socket), tls) {}

    void run() {
        beast::get_lowest_layer(m_stream).socket().set_option(tcp::no_delay(true));
        m_stream.async_handshake(ssl::stream_base::server,
                                 [self = shared_from_this()](beast::error_code ec) {
                                     if (!ec)
                                         self->read();
                                 });
    }

private:
    void read() {
        m_request = {};
        http::async_read(m_stream, m_buffer, m_request,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (!ec)
                                 self->answer();
                         });
    }

    void answer() {
        m_response = {};
        m_response.result(http::status::ok);
        m_response.version(m_request.version());
        m_response.set(http::field::content_type, "application/json");
        m_response.body() = R"({"ok":true})";
        m_response.keep_alive(m_request.keep_alive());
        m_response.prepare_payload();
        http::async_write(m_stream, m_response,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec && self->m_response.keep_alive())
                                  self->read();
                              else
                                  beast::get_lowest_layer(self->m_stream).close();
                          });
    }

    beast::ssl_stream<beast::tcp_stream> m_stream;
    beast::flat_buffer m_buffer;
    http::request<http::string_body> m_request;
    http::response<http::string_body> m_response;
};

class BareServer {
public:
    BareServer() : m_tls(serverTls()), m_acceptor(m_io, {net::ip::make_address("127.0.0.1"), 0}) {
        port = m_acceptor.local_endpoint().port();
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~BareServer() {
        m_io.stop();
        m_thread.join();
    }
    int port = 0;

private:
    void accept() {
        m_acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (!ec)
                std::make_shared<BareSession>(std::move(socket), m_tls)->run();
            accept();
        });
    }

    net::io_context m_io;
    ssl::context m_tls;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
};

// Connections held open against a port, each opened again at once when the server closes it.
enum class Hold {
    IdleTcp,     // connects, never starts TLS, sends nothing
    IdleTls,     // TLS, then nothing
    SlowHead,    // TLS, a request line, then one header line every lineSeconds
    SlowBody,    // TLS, a sign-in's complete head, then one byte of its body every lineSeconds
    HeaderFlood, // TLS, a request line, then header lines as fast as the server takes them
};

class Holders {
public:
    Holders(int port, Hold kind, int count, int lineSeconds = 4)
        : m_target(net::ip::make_address("127.0.0.1"), quint16(port)), m_kind(kind),
          m_lineSeconds(lineSeconds), m_slots(size_t(count)) {
        m_tls.set_verify_mode(ssl::verify_none);
        SSL_CTX_set_session_cache_mode(m_tls.native_handle(), SSL_SESS_CACHE_OFF);
        net::post(m_io, [this] {
            for (size_t i = 0; i < m_slots.size(); ++i)
                open(i);
        });
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~Holders() {
        net::post(m_io, [this] {
            m_stopping = true;
            for (auto &slot : m_slots)
                if (slot)
                    slot->close();
            m_io.stop();
        });
        m_thread.join();
    }

    // Connected now, past the TLS handshake now, and how many the server has closed.
    int connected() const { return m_connected; }
    int pastTls() const { return m_pastTls; }
    long closed() const { return m_closed; }
    long answered() const { return m_answered; }

    // Waits until all are connected (and past TLS where they start it), at most ms.
    void settle(int ms) const {
        const QDeadlineTimer deadline(ms);
        const bool tls = m_kind != Hold::IdleTcp;
        while (!deadline.hasExpired() && (tls ? m_pastTls : m_connected) < int(m_slots.size()))
            QThread::msleep(20);
    }

private:
    struct Connection : std::enable_shared_from_this<Connection> {
        Connection(Holders &owner, size_t slot)
            : owner(owner), slot(slot), stream(owner.m_io, owner.m_tls), timer(owner.m_io) {}
        Holders &owner;
        size_t slot;
        ssl::stream<tcp::socket> stream;
        net::steady_timer timer;
        char in[4096];
        std::string out;
        bool counted = false, tls = false, dead = false;
        int lines = 0;

        void close() {
            beast::error_code ignored;
            stream.next_layer().close(ignored);
            timer.cancel();
        }
        void fail() {
            if (dead)
                return;
            dead = true;
            close();
            if (counted)
                --owner.m_connected;
            if (tls)
                --owner.m_pastTls;
            if (counted)
                ++owner.m_closed;
            if (owner.m_stopping)
                return;
            // Open again soon: the slot is what the attacker keeps, not the connection.
            auto again = std::make_shared<net::steady_timer>(owner.m_io);
            again->expires_after(std::chrono::milliseconds(50));
            Holders *o = &owner;
            const size_t s = slot;
            again->async_wait([o, s, again](beast::error_code) {
                if (!o->m_stopping)
                    o->open(s);
            });
        }
        // Reads whatever the server says until it closes: an answer (431, 408...) counts.
        void watch() {
            auto self = shared_from_this();
            auto done = [self](beast::error_code ec, std::size_t n) {
                if (ec)
                    return self->fail();
                if (n > 0 && std::string_view(self->in, std::min<size_t>(n, 5)) == "HTTP/")
                    ++self->owner.m_answered;
                self->watch();
            };
            if (tls)
                stream.async_read_some(net::buffer(in), done);
            else
                stream.next_layer().async_read_some(net::buffer(in), done);
        }
        void send(std::string bytes, std::function<void()> then) {
            out = std::move(bytes);
            net::async_write(stream, net::buffer(out),
                             [self = shared_from_this(), then](beast::error_code ec, std::size_t) {
                                 if (ec)
                                     return self->fail();
                                 then();
                             });
        }
        void later(std::function<void()> then) {
            timer.expires_after(std::chrono::seconds(owner.m_lineSeconds));
            timer.async_wait([self = shared_from_this(), then](beast::error_code ec) {
                if (!ec && !self->dead)
                    then();
            });
        }
        void slowLine() {
            send("X-Slow-" + std::to_string(++lines) + ": a\r\n",
                 [this] { later([this] { slowLine(); }); });
        }
        void slowByte() {
            send(" ", [this] { later([this] { slowByte(); }); });
        }
        void flood() {
            std::string lines16k;
            while (lines16k.size() < 16384)
                lines16k +=
                    "X-Flood-" + std::to_string(++lines) + ": " + std::string(40, 'a') + "\r\n";
            send(std::move(lines16k), [this] { flood(); });
        }
        void begin() {
            watch();
            switch (owner.m_kind) {
            case Hold::IdleTcp:
            case Hold::IdleTls:
                break;
            case Hold::SlowHead:
                send("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                     [this] { later([this] { slowLine(); }); });
                break;
            case Hold::SlowBody:
                send("POST /v1/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Content-Type: application/json\r\nContent-Length: 64\r\n\r\n{",
                     [this] { later([this] { slowByte(); }); });
                break;
            case Hold::HeaderFlood:
                send("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n", [this] { flood(); });
                break;
            }
        }
    };

    void open(size_t slot) {
        auto c = std::make_shared<Connection>(*this, slot);
        if (m_slots[slot])
            m_slots[slot]->close();
        m_slots[slot] = c;
        c->stream.next_layer().async_connect(m_target, [this, c](beast::error_code ec) {
            if (ec)
                return c->fail();
            c->counted = true;
            ++m_connected;
            beast::error_code ignored;
            c->stream.next_layer().set_option(tcp::no_delay(true), ignored);
            if (m_kind == Hold::IdleTcp)
                return c->begin();
            c->stream.async_handshake(ssl::stream_base::client, [this, c](beast::error_code ec) {
                if (ec)
                    return c->fail();
                c->tls = true;
                ++m_pastTls;
                c->begin();
            });
        });
    }

    net::io_context m_io;
    ssl::context m_tls{ssl::context::tls_client};
    tcp::endpoint m_target;
    Hold m_kind;
    int m_lineSeconds;
    std::vector<std::shared_ptr<Connection>> m_slots;
    std::thread m_thread;
    bool m_stopping = false;
    std::atomic<int> m_connected{0}, m_pastTls{0};
    std::atomic<long> m_closed{0}, m_answered{0};
};

// A normal client's call through libcurl: a new TLS connection each time (no TLS session
// kept, as a new visitor), or one kept alive across calls.
class Caller {
public:
    Caller(bool fresh, int timeoutMs) : m_curl(curl_easy_init()) {
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, QFile::encodeName(certificate()).constData());
        curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, long(timeoutMs));
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        if (fresh) {
            curl_easy_setopt(m_curl, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(m_curl, CURLOPT_FORBID_REUSE, 1L);
            curl_easy_setopt(m_curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        }
        curl_easy_setopt(
            m_curl, CURLOPT_WRITEFUNCTION,
            +[](char *, size_t size, size_t count, void *) { return size * count; });
    }
    ~Caller() {
        curl_easy_cleanup(m_curl);
        curl_slist_free_all(m_headers);
    }
    Caller(const Caller &) = delete;
    Caller &operator=(const Caller &) = delete;

    void setHeader(const QByteArray &header) {
        m_headers = curl_slist_append(m_headers, header.constData());
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
    }
    void setPost(const QByteArray &body) {
        m_body = body;
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, m_body.constData());
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, long(m_body.size()));
    }

    // Milliseconds to a 200, or a negative number for a failure.
    double call(const QByteArray &url) {
        curl_easy_setopt(m_curl, CURLOPT_URL, url.constData());
        QElapsedTimer t;
        t.start();
        const CURLcode code = curl_easy_perform(m_curl);
        const double ms = t.nsecsElapsed() / 1e6;
        long status = 0;
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
        lastStatus = code == CURLE_OK ? int(status) : 0;
        return lastStatus == 200 ? ms : -1;
    }

    int lastStatus = 0; // of the last call; 0 when no answer came

private:
    CURL *m_curl;
    curl_slist *m_headers = nullptr;
    QByteArray m_body;
};

struct Series {
    std::vector<double> ms; // negative: failed
    int failed() const {
        return int(std::count_if(ms.begin(), ms.end(), [](double v) { return v < 0; }));
    }
    // A failure counts as slower than any answer; "-" when the quantile lands on one.
    QByteArray quantile(double q) const {
        if (ms.empty())
            return "-";
        std::vector<double> v = ms;
        for (double &x : v)
            if (x < 0)
                x = std::numeric_limits<double>::infinity();
        std::sort(v.begin(), v.end());
        const double x = v[std::min(v.size() - 1, size_t(std::ceil(q * double(v.size())) - 1))];
        return std::isinf(x) ? QByteArray("-") : QByteArray::number(x, 'f', 2);
    }
    double median() const {
        const QByteArray m = quantile(0.5);
        return m == "-" ? std::numeric_limits<double>::quiet_NaN() : m.toDouble();
    }
};

// The service's resident size every 50 ms while it runs.
class MemoryWatch {
public:
    explicit MemoryWatch(qint64 pid) : m_pid(pid) {
        Bench::resetPeak(pid);
        start = Bench::statusKb(pid, "VmRSS:");
        highest = start;
        m_thread = std::thread([this] {
            while (!m_stop) {
                highest = std::max<qint64>(highest, Bench::statusKb(m_pid, "VmRSS:"));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~MemoryWatch() { stop(); }
    void stop() {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
            end = Bench::statusKb(m_pid, "VmRSS:");
            peak = Bench::statusKb(m_pid, "VmHWM:");
        }
    }
    QByteArray text() const {
        return QStringLiteral("VmRSS %1 → max %2 → %3 MB, VmHWM %4 MB")
            .arg(mb(start), 0, 'f', 1)
            .arg(mb(highest), 0, 'f', 1)
            .arg(mb(end), 0, 'f', 1)
            .arg(mb(peak), 0, 'f', 1)
            .toUtf8();
    }
    qint64 start = 0, end = 0, peak = 0;
    std::atomic<qint64> highest{0};

private:
    qint64 m_pid;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Waits until the service answers its health call again; the seconds it took, or -1.
double recovered(const QByteArray &base, int seconds) {
    Caller health(true, 2000);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000) {
        if (health.call(base + "/v1/health") >= 0)
            return t.elapsed() / 1000.0;
        QThread::msleep(100);
    }
    return -1;
}

struct Options {
    int samples = 200;
    int timeoutMs = 5000;
    int capSeconds = 40;
    QString held = QStringLiteral("all"); // idle, slow or all
    int attackSeconds = 30;
};

QByteArray signInBody() {
    return QJsonDocument(QJsonObject{{QStringLiteral("name"), kUser},
                                     {QStringLiteral("password"), kPassword},
                                     {QStringLiteral("remember"), false}})
        .toJson(QJsonDocument::Compact);
}

// --- latency ---

struct Target {
    const char *name;
    QByteArray url;
    bool fresh;
    bool list;
};

void printRow(const char *held, const char *call, const Series &fresh, const Series &kept,
              const QByteArray &memory) {
    std::printf("%-22s %-11s %8s %8s %4d/%-4zu %8s %8s %4d/%-4zu  %s\n", held, call,
                fresh.quantile(0.5).constData(), fresh.quantile(0.99).constData(), fresh.failed(),
                fresh.ms.size(), kept.quantile(0.5).constData(), kept.quantile(0.99).constData(),
                kept.failed(), kept.ms.size(), memory.constData());
    std::fflush(stdout);
}

int latency(const Options &o, const QString &work) {
    Site site(work + QStringLiteral("/site"), {});
    if (!site.ok()) {
        std::printf("skipped: %s\n", qPrintable(site.reason()));
        return 0;
    }
    const QString token = site.account(20);
    if (token.isEmpty()) {
        std::printf("cannot make the account\n");
        return 1;
    }
    BareServer bare;
    const QByteArray base = site.url.toUtf8();
    const QByteArray bareBase = "https://127.0.0.1:" + QByteArray::number(bare.port);
    const QByteArray listUrl = base + "/v1/files?folder=" + QUrl::toPercentEncoding(kFolder);
    const QByteArray authorization = "Authorization: Bearer " + token.toLatin1();

    std::printf("bench_front: ostrelled (TLS, PostgreSQL, default workers) at %s, pid %lld;\n"
                "bare Beast in this process at port %d; %d calls a line, time-out %d ms, at most "
                "%d s a line\n",
                base.constData(), site.pid(), bare.port, o.samples, o.timeoutMs, o.capSeconds);
    std::printf("milliseconds; failed/calls; a failure counts as slower than any answer "
                "(\"-\": the quantile is a failure)\n\n");
    std::printf("%-22s %-11s %-24s %-24s  %s\n", "held open", "call", "new connection",
                "kept alive", "service memory over the line");
    std::printf("%-22s %-11s %8s %8s %9s %8s %8s %9s\n", "", "", "median", "p99", "failed",
                "median", "p99", "failed");

    struct Load {
        const char *name;
        Hold kind;
        int count;
    };
    const Load loads[] = {{"none", Hold::IdleTcp, 0},
                          {"100 idle TCP", Hold::IdleTcp, 100},
                          {"1,000 idle TCP", Hold::IdleTcp, 1000},
                          {"100 slow TLS heads", Hold::SlowHead, 100},
                          {"1,000 slow TLS heads", Hold::SlowHead, 1000}};
    double ownHealth[2] = {0, 0}, ownList[2] = {0, 0}, ownBare[2] = {0, 0};
    qint64 runStart = Bench::statusKb(site.pid(), "VmRSS:"), runHighest = runStart, runPeak = 0;
    for (const Load &load : loads) {
        // Held memory that the service keeps after they close shows in the next lines: one
        // kind alone gives its cost a connection on a service that had none before.
        const bool slow = load.kind == Hold::SlowHead;
        if (load.count > 0 && o.held != QLatin1String("all") &&
            (o.held == QLatin1String("slow")) != slow)
            continue;
        for (int side = 0; side < 2; ++side) {
            const bool service = side == 0;
            std::unique_ptr<Holders> holders;
            const qint64 rssBefore = service ? Bench::statusKb(site.pid(), "VmRSS:") : 0;
            if (load.count > 0) {
                holders = std::make_unique<Holders>(service ? site.port : bare.port, load.kind,
                                                    load.count);
                holders->settle(10000);
                // The burst of connecting is over before the calls begin.
                QThread::sleep(1);
            }
            const int pastTls = holders ? holders->pastTls() : 0;
            const int connected = holders ? holders->connected() : 0;
            std::unique_ptr<MemoryWatch> memory;
            if (service)
                memory = std::make_unique<MemoryWatch>(site.pid());
            std::vector<Target> targets;
            if (service)
                targets = {{"health", base + "/v1/health", true, false},
                           {"health", base + "/v1/health", false, false},
                           {"list", listUrl, true, true},
                           {"list", listUrl, false, true}};
            else
                targets = {{"bare Beast", bareBase + "/v1/health", true, false},
                           {"bare Beast", bareBase + "/v1/health", false, false}};
            std::vector<std::unique_ptr<Caller>> callers;
            for (const Target &t : targets) {
                callers.push_back(std::make_unique<Caller>(t.fresh, o.timeoutMs));
                if (t.list)
                    callers.back()->setHeader(authorization);
            }
            std::vector<Series> series(targets.size());
            QElapsedTimer spent;
            spent.start();
            for (int i = 0; i < o.samples && spent.elapsed() < o.capSeconds * 1000; ++i)
                for (size_t k = 0; k < targets.size(); ++k)
                    series[k].ms.push_back(callers[k]->call(targets[k].url));
            QByteArray memoryText;
            if (memory) {
                memory->stop();
                memoryText = memory->text();
                runHighest = std::max<qint64>(runHighest, memory->highest);
                runPeak = std::max(runPeak, memory->peak);
            }
            if (holders) {
                std::printf("%s against %s: %d connected, %d past TLS at the start; %ld closed "
                            "by the server during the line\n",
                            load.name, service ? "ostrelled" : "bare Beast", connected, pastTls,
                            holders->closed());
                // What the held connections cost the service, beside what it had before them.
                if (service && memory)
                    std::printf("  service VmRSS %.1f MB before they connected, %.1f MB held: "
                                "%.1f KB a connection\n",
                                mb(rssBefore), mb(memory->start),
                                double(memory->start - rssBefore) / load.count);
            }
            if (service) {
                printRow(load.name, "health", series[0], series[1], memoryText);
                printRow("", "list", series[2], series[3], QByteArray());
                if (load.count == 0) {
                    ownHealth[0] = series[0].median();
                    ownHealth[1] = series[1].median();
                    ownList[0] = series[2].median();
                    ownList[1] = series[3].median();
                }
            } else {
                printRow("", "bare Beast", series[0], series[1], QByteArray());
                if (load.count == 0) {
                    ownBare[0] = series[0].median();
                    ownBare[1] = series[1].median();
                }
            }
            holders.reset();
            if (service && load.count > 0) {
                const double back = recovered(base, 120);
                if (back > 0.5 || back < 0)
                    std::printf("  (the service answered again %.1f s after they closed)\n", back);
            }
        }
    }
    std::printf("\nA call's own cost beside a bare Beast answer, nothing held (medians):\n"
                "  health  %+.2f ms on a new connection, %+.2f ms kept alive\n"
                "  list    %+.2f ms on a new connection, %+.2f ms kept alive\n",
                ownHealth[0] - ownBare[0], ownHealth[1] - ownBare[1], ownList[0] - ownBare[0],
                ownList[1] - ownBare[1]);
    std::printf("The service's memory over the run: VmRSS %.1f MB at the start, %.1f MB at the "
                "highest, %.1f MB at the end; the highest VmHWM of a line %.1f MB\n",
                mb(runStart), mb(runHighest), mb(Bench::statusKb(site.pid(), "VmRSS:")),
                mb(runPeak));
    return 0;
}

// --- attacks ---

// One request on a connection of its own, over TLS (tls false: plain TCP), with
// "Connection: close" expected in the request: everything the server sends until it closes
// or timeoutMs pass.
QByteArray exchange(int port, const QByteArray &request, int timeoutMs, bool *handshaken = nullptr,
                    const char *ciphers = nullptr, int maxVersion = 0, int minVersion = 0) {
    if (handshaken)
        *handshaken = false;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return {};
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray got;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return {};
    }
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_security_level(ctx, 0);
    if (ciphers) {
        SSL_CTX_set_cipher_list(ctx, ciphers);
    }
    if (maxVersion)
        SSL_CTX_set_max_proto_version(ctx, maxVersion);
    if (minVersion)
        SSL_CTX_set_min_proto_version(ctx, minVersion);
    SSL *s = SSL_new(ctx);
    SSL_set_fd(s, fd);
    if (SSL_connect(s) == 1) {
        if (handshaken)
            *handshaken = true;
        if (!request.isEmpty() && SSL_write(s, request.constData(), int(request.size())) > 0) {
            char buffer[16384];
            QElapsedTimer t;
            t.start();
            int n;
            while (t.elapsed() < timeoutMs && (n = SSL_read(s, buffer, sizeof buffer)) > 0)
                got.append(buffer, n);
        }
    }
    ERR_clear_error();
    SSL_free(s);
    SSL_CTX_free(ctx);
    ::close(fd);
    return got;
}

// The status line and the header lines named, of an answer.
QByteArray describe(const QByteArray &answer, const QList<QByteArray> &names) {
    if (answer.isEmpty())
        return "no answer";
    const int end = answer.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = answer.left(end).split('\n');
    QByteArray out = lines.first().trimmed();
    for (const QByteArray &line : lines.mid(1))
        for (const QByteArray &name : names)
            if (line.toLower().startsWith(QByteArray(name.toLower() + ":")))
                out += " | " + line.trimmed();
    if (end >= 0) {
        QByteArray body = answer.mid(end + 4).left(160);
        body.replace("\r", "\\r").replace("\n", "\\n");
        out += " | body: " + body;
    }
    return out;
}

// A normal client, health then sign-in on new connections, one after the other.
class Watcher {
public:
    Watcher(const QByteArray &base, int timeoutMs) {
        m_thread = std::thread([this, base, timeoutMs] {
            Caller health(true, timeoutMs), signIn(true, timeoutMs);
            signIn.setHeader("Content-Type: application/json");
            signIn.setPost(signInBody());
            QElapsedTimer t;
            t.start();
            m_lastAnswer = 0;
            while (!m_stop) {
                for (Caller *c : {&health, &signIn}) {
                    const QByteArray url = base + (c == &health ? "/v1/health" : "/v1/sessions");
                    const double ms = c->call(url);
                    std::lock_guard<std::mutex> lock(m_mutex);
                    ++m_calls;
                    const double now = t.elapsed() / 1000.0;
                    if (ms < 0) {
                        ++m_failed;
                        ++m_failures[c->lastStatus];
                    } else {
                        m_worst = std::max(m_worst, ms);
                        m_gap = std::max(m_gap, now - m_lastAnswer);
                        m_lastAnswer = now;
                    }
                }
                QThread::msleep(200);
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_gap = std::max(m_gap, t.elapsed() / 1000.0 - m_lastAnswer);
        });
    }
    ~Watcher() { stop(); }
    void stop() {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
        }
    }
    QByteArray text() {
        std::lock_guard<std::mutex> lock(m_mutex);
        QStringList failures;
        for (const auto &[status, count] : m_failures)
            failures << (status == 0 ? QStringLiteral("no answer %1").arg(count)
                                     : QStringLiteral("%1: %2").arg(status).arg(count));
        return QStringLiteral("calls %1, failed %2%5, slowest answer %3 ms, longest without an "
                              "answer %4 s")
            .arg(m_calls)
            .arg(m_failed)
            .arg(m_worst, 0, 'f', 1)
            .arg(m_gap, 0, 'f', 1)
            .arg(failures.isEmpty() ? QString()
                                    : QStringLiteral(" (") + failures.join(QStringLiteral(", ")) +
                                          QLatin1Char(')'))
            .toUtf8();
    }

private:
    std::map<int, int> m_failures; // by status
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    int m_calls = 0, m_failed = 0;
    double m_worst = 0, m_gap = 0, m_lastAnswer = 0;
};

void heldRow(const Site &site, const char *name, Hold kind, int count, int lineSeconds, int seconds,
             const Options &o, int frontPort = 0) {
    const int port = frontPort ? frontPort : site.port;
    const QByteArray base = "https://127.0.0.1:" + QByteArray::number(port);
    MemoryWatch memory(site.pid());
    Watcher watcher(base, o.timeoutMs);
    long closed = 0, answered = 0;
    {
        Holders holders(port, kind, count, lineSeconds);
        QThread::sleep(unsigned(seconds));
        closed = holders.closed();
        answered = holders.answered();
    }
    watcher.stop();
    memory.stop();
    const double back = recovered(base, 120);
    QThread::sleep(3);
    std::printf("%s, %d s\n  normal client: %s\n  the attack's connections: %ld closed by the "
                "%s, %ld answered\n  service memory: %s; %.1f MB 3 s after; answering "
                "again %.1f s after the attack\n",
                name, seconds, watcher.text().constData(), closed,
                frontPort ? "balancer" : "service", answered, memory.text().constData(),
                mb(Bench::statusKb(site.pid(), "VmRSS:")), back);
    std::fflush(stdout);
}

// HAProxy in front of one instance, with the time-outs, the checks and the connection bounds
// of the sample configuration (resources/service/haproxy.cfg): its defaults and its frontend
// and backend lines as they are, only the addresses, the certificates and the logging ours.
class Balancer {
public:
    Balancer(const QString &work, int instancePort) {
        const QByteArray sample =
            readAll(QStringLiteral(OSTRELLE_SOURCE_DIR "/resources/service/haproxy.cfg"));
        const QString pem = work + QStringLiteral("/site.pem");
        {
            QFile out(pem);
            if (!out.open(QIODevice::WriteOnly))
                return;
            out.write(readAll(certificate()) + '\n' + readAll(tlsKey()));
        }
        port = freePort();
        QByteArray cfg = "global\n    maxconn 8192\n";
        QByteArray section;
        // The server goes last in its backend: default-server applies to those after it.
        const QByteArray server =
            "    server one 127.0.0.1:" + QByteArray::number(instancePort) + '\n';
        for (QByteArray line : sample.split('\n')) {
            const QByteArray bare = line.trimmed();
            if (bare.isEmpty() || bare.startsWith('#'))
                continue;
            if (!line.startsWith(' ')) {
                if (section == "backend")
                    cfg += server;
                section = bare.split(' ').first();
                if (section != "global")
                    cfg += bare + '\n';
                if (section == "frontend")
                    cfg += "    bind 127.0.0.1:" + QByteArray::number(port) + " ssl crt " +
                           QFile::encodeName(pem) + " alpn http/1.1\n";
                continue;
            }
            if (section == "global" || bare.startsWith("log ") || bare == "option httplog" ||
                bare.startsWith("bind ") || bare.startsWith("server "))
                continue;
            const int ca = bare.indexOf("ca-file ");
            if (ca >= 0) {
                const int end = bare.indexOf(' ', ca + 8);
                line = "    " + bare.left(ca) + "ca-file " + QFile::encodeName(certificate()) +
                       (end < 0 ? QByteArray() : bare.mid(end));
            }
            cfg += line + '\n';
        }
        if (section == "backend")
            cfg += server;
        const QString path = work + QStringLiteral("/haproxy.cfg");
        {
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly))
                return;
            out.write(cfg);
        }
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(work + QStringLiteral("/haproxy.log"));
        const QString program = qEnvironmentVariableIsEmpty("OSTRELLE_TEST_HAPROXY")
                                    ? QStringLiteral("/usr/sbin/haproxy")
                                    : qEnvironmentVariable("OSTRELLE_TEST_HAPROXY");
        m_process.start(program, {QStringLiteral("-db"), QStringLiteral("-f"), path});
        ok = m_process.waitForStarted(10000) &&
             recovered("https://127.0.0.1:" + QByteArray::number(port), 20) >= 0;
        if (!ok)
            std::printf("HAProxy did not start: %s\n",
                        readAll(work + QStringLiteral("/haproxy.log")).constData());
    }
    ~Balancer() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    int port = 0;
    bool ok = false;

private:
    QProcess m_process;
};

int attacks(const Options &o, const QString &work) {
    const int seconds = o.attackSeconds;
    {
        Site site(work + QStringLiteral("/site"), {});
        if (!site.ok()) {
            std::printf("skipped: %s\n", qPrintable(site.reason()));
            return 0;
        }
        const QString token = site.account(1);
        if (token.isEmpty()) {
            std::printf("cannot make the account\n");
            return 1;
        }
        std::printf("bench_front attacks: ostrelled at %s, pid %lld, default limits (connections "
                    "per address raised: all comes from 127.0.0.1); a normal client calls health "
                    "and sign-in on new connections, time-out %d ms\n\n",
                    qPrintable(site.url), site.pid(), o.timeoutMs);
        heldRow(site, "8 TLS clients sending one header line every 4 s", Hold::SlowHead, 8, 4,
                seconds, o);
        heldRow(site, "100 TCP connections that never start TLS", Hold::IdleTcp, 100, 4, seconds,
                o);
        heldRow(site, "100 TLS connections that send nothing", Hold::IdleTls, 100, 4, seconds, o);
        heldRow(site, "6 unauthenticated sign-ins whose body trickles one byte every 5 s (direct)",
                Hold::SlowBody, 6, 5, seconds, o);
        {
            Balancer balancer(work, site.port);
            if (balancer.ok)
                heldRow(site,
                        "6 unauthenticated sign-ins whose body trickles one byte every 5 s, "
                        "through HAProxy (the sample's settings)",
                        Hold::SlowBody, 6, 5, seconds, o, balancer.port);
        }
        heldRow(site, "one connection sending header lines", Hold::HeaderFlood, 1, 4, 15, o);
        heldRow(site, "four connections sending header lines", Hold::HeaderFlood, 4, 4, 15, o);

        // The last bytes of an answer on a kept-alive connection: Nagle's wait shows here.
        {
            Caller kept(false, o.timeoutMs);
            Series s;
            for (int i = 0; i < 50; ++i)
                s.ms.push_back(kept.call(site.url.toUtf8() + "/v1/health"));
            std::printf("every answer: health on a kept-alive connection, median %s ms, p99 %s "
                        "ms (%d of 50 failed)\n",
                        s.quantile(0.5).constData(), s.quantile(0.99).constData(), s.failed());
        }

        const QByteArray auth = "Authorization: Bearer " + token.toLatin1() + "\r\n";
        const QByteArray body = signInBody();
        const qint64 logBefore = readAll(site.log).size();
        struct Single {
            const char *name;
            QByteArray request;
            QList<QByteArray> headers;
        };
        const QByteArray host = "Host: 127.0.0.1\r\nConnection: close\r\n";
        const QByteArray content =
            "/v1/files/content?name=" + QUrl::toPercentEncoding(site.firstFile);
        const QList<Single> singles{
            {"two different Content-Length headers",
             "POST /v1/sessions HTTP/1.1\r\n" + host +
                 "Content-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\nContent-Length: 2\r\n\r\n" + body,
             {}},
            {"Content-Length beside Transfer-Encoding",
             "POST /v1/sessions HTTP/1.1\r\n" + host +
                 "Content-Type: application/json\r\nTransfer-Encoding: "
                 "chunked\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" +
                 QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n",
             {}},
            {"a wrong method on a known path (PUT /v1/health)",
             "PUT /v1/health HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n",
             {"Allow"}},
            {"a wrong method on a known path (PATCH /v1/files)",
             "PATCH /v1/files HTTP/1.1\r\n" + host + auth + "Content-Length: 0\r\n\r\n",
             {"Allow"}},
            {"a NUL in a query parameter",
             "GET /v1/files?folder=a%00b HTTP/1.1\r\n" + host + auth + "\r\n",
             {}},
            {"a control character in a name parameter",
             "GET /v1/files/record?name=a%01b HTTP/1.1\r\n" + host + auth + "\r\n",
             {}},
            {"a refused range (one)",
             "GET " + content + " HTTP/1.1\r\n" + host + auth + "Range: bytes=99999999-\r\n\r\n",
             {"Content-Range", "Content-Type"}},
            {"a refused range (two)",
             "GET " + content + " HTTP/1.1\r\n" + host + auth +
                 "Range: bytes=99999999-,99999998-\r\n\r\n",
             {"Content-Range", "Content-Type"}},
        };
        for (const Single &single : singles)
            std::printf("%s\n  %s\n", single.name,
                        describe(exchange(site.port, single.request, o.timeoutMs), single.headers)
                            .constData());
        const QByteArray logAfter = readAll(site.log).mid(logBefore);
        int databaseErrors = 0;
        for (const QByteArray &line : logAfter.split('\n'))
            if (line.contains("QPSQL") || line.contains("syntax") || line.contains("ERROR:"))
                ++databaseErrors;
        std::printf("  database errors in the service's log after these requests: %d lines\n",
                    databaseErrors);

        // TLS 1.2: every suite this OpenSSL knows, offered alone.
        {
            SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
            SSL_CTX_set_security_level(ctx, 0);
            SSL_CTX_set_cipher_list(ctx, "ALL:COMPLEMENTOFALL");
            SSL *s = SSL_new(ctx);
            STACK_OF(SSL_CIPHER) *all = SSL_get_ciphers(s);
            QList<QByteArray> accepted, noForwardSecrecy, noAead;
            for (int i = 0; i < sk_SSL_CIPHER_num(all); ++i) {
                const SSL_CIPHER *c = sk_SSL_CIPHER_value(all, i);
                if (qstrcmp(SSL_CIPHER_get_version(c), "TLSv1.3") == 0)
                    continue;
                bool handshaken = false;
                exchange(site.port, QByteArray(), 2000, &handshaken, SSL_CIPHER_get_name(c),
                         TLS1_2_VERSION, TLS1_2_VERSION);
                if (!handshaken)
                    continue;
                accepted << SSL_CIPHER_get_name(c);
                const int kx = SSL_CIPHER_get_kx_nid(c);
                if (kx != NID_kx_ecdhe && kx != NID_kx_dhe)
                    noForwardSecrecy << SSL_CIPHER_get_name(c);
                if (!SSL_CIPHER_is_aead(c))
                    noAead << SSL_CIPHER_get_name(c);
            }
            SSL_free(s);
            SSL_CTX_free(ctx);
            bool tls13 = false;
            exchange(site.port, QByteArray(), 2000, &tls13, nullptr, TLS1_3_VERSION,
                     TLS1_3_VERSION);
            std::printf("TLS 1.2: %lld suites accepted; without forward secrecy %lld (%s); "
                        "without AEAD %lld (%s); TLS 1.3 %s\n",
                        qlonglong(accepted.size()), qlonglong(noForwardSecrecy.size()),
                        noForwardSecrecy.join(' ').constData(), qlonglong(noAead.size()),
                        noAead.join(' ').constData(), tls13 ? "accepted" : "refused");
        }
    }

    // 4 uploads, sent slowly, with 4 workers: how many database connections the service holds.
    {
        Site site(work + QStringLiteral("/site4"), {{QStringLiteral("limits/threads"), 4}});
        if (!site.ok()) {
            std::printf("skipped: %s\n", qPrintable(site.reason()));
            return 0;
        }
        const QString token = site.account(0);
        auto count = [&] {
            QSqlQuery q(site.db->db());
            q.prepare(QStringLiteral("select count(*) from pg_stat_activity where datname = ? "
                                     "and pid <> pg_backend_pid()"));
            q.addBindValue(site.dbName());
            return q.exec() && q.next() ? q.value(0).toInt() : -1;
        };
        const int before = count();
        std::atomic<bool> stop{false};
        std::vector<std::thread> uploads;
        for (int i = 0; i < 4; ++i)
            uploads.emplace_back([&, i] {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(quint16(site.port));
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
                SSL *s = SSL_new(ctx);
                if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
                    SSL_set_fd(s, fd);
                    if (SSL_connect(s) == 1) {
                        const QByteArray head =
                            "POST /v1/files?folder=" +
                            QUrl::toPercentEncoding(ServiceLoad::folderKeyOf(kUser)) + "&name=up" +
                            QByteArray::number(i) +
                            ".bin&remark=bench&stamp=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Authorization: Bearer " +
                            token.toLatin1() +
                            "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                            QByteArray::number(64 * 1024 * 1024) + "\r\n\r\n";
                        SSL_write(s, head.constData(), int(head.size()));
                        const QByteArray chunk(16384, 'x');
                        while (!stop && SSL_write(s, chunk.constData(), int(chunk.size())) > 0)
                            QThread::msleep(100);
                    }
                }
                SSL_free(s);
                SSL_CTX_free(ctx);
                ::close(fd);
            });
        int most = before;
        for (int i = 0; i < 40; ++i) {
            QThread::msleep(250);
            most = std::max(most, count());
        }
        stop = true;
        for (std::thread &t : uploads)
            t.join();
        std::printf("4 uploads with limits/threads=4 (bodies sent at 160 KB/s): the service's "
                    "database connections %d before, at most %d during\n",
                    before, most);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("mode"),
                                 QStringLiteral("latency (default) or attacks"));
    const QCommandLineOption samples(QStringLiteral("samples"),
                                     QStringLiteral("calls a line (200)"), QStringLiteral("n"));
    const QCommandLineOption timeout(QStringLiteral("timeout-ms"),
                                     QStringLiteral("a call's time-out (5000)"),
                                     QStringLiteral("n"));
    const QCommandLineOption cap(QStringLiteral("cap-seconds"),
                                 QStringLiteral("the longest a line measures (40)"),
                                 QStringLiteral("n"));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("how long each held attack runs (30)"),
                                     QStringLiteral("n"));
    const QCommandLineOption held(QStringLiteral("held"),
                                  QStringLiteral("the held connections: idle, slow or all (all)"),
                                  QStringLiteral("kind"));
    parser.addOptions({samples, timeout, cap, seconds, held});
    parser.addHelpOption();
    parser.process(app);
    Options o;
    if (parser.isSet(samples))
        o.samples = parser.value(samples).toInt();
    if (parser.isSet(timeout))
        o.timeoutMs = parser.value(timeout).toInt();
    if (parser.isSet(cap))
        o.capSeconds = parser.value(cap).toInt();
    if (parser.isSet(seconds))
        o.attackSeconds = parser.value(seconds).toInt();
    if (parser.isSet(held))
        o.held = parser.value(held);

    // Thousands of held connections, each a descriptor here and in the service (which
    // inherits the limit).
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QTemporaryDir work;
    const QString mode = parser.positionalArguments().value(0);
    const int rc =
        mode == QLatin1String("attacks") ? attacks(o, work.path()) : latency(o, work.path());
    curl_global_cleanup();
    return rc;
}
