// The service's front against clients that attack it, on the real ostrelled over TLS with a
// PostgreSQL database of its own. For each attack of the table: the service ends or refuses the
// attacking connections as its limits say, while a normal client's health call and sign-in
// still answer promptly and the service's memory stays under a bound.

#include "rawhttp.h"
#include "servicefixture.h"
#include "testfiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QtTest>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// The limits the service runs with: small, so that every attack ends within seconds.
constexpr int threads = 4;
constexpr int headSeconds = 3;
constexpr int bodySeconds = 3;
constexpr int minRateBytes = 4096;
constexpr int rateWindowSeconds = 4;
constexpr int headerBytes = 16384;
constexpr int headerFields = 64;
constexpr int perAddress = 20;

// The promise is an answer within a second. A health call takes milliseconds; a sign-in as
// long as its password hash, which on a machine busy with other work takes seconds by itself.
// The rest is room for such a machine: an attack that stalls the service stalls these calls
// for as long as it runs (eight seconds and more here).
constexpr int healthWithinMs = 1000 + 2000;
constexpr int signInWithinMs = 1000 + 4000;
// Room on each time the service keeps, for the same reason.
constexpr int slackSeconds = 3;
#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer's shadow and red zones about double what each allocation takes.
constexpr qint64 memoryBound = 400LL * 1024 * 1024;
#else
constexpr qint64 memoryBound = 200LL * 1024 * 1024;
#endif
// How long an attack made of requests goes on.
constexpr int requestSeconds = 3;

const QString steady = QStringLiteral("steady");
const QString attacker = QStringLiteral("attacker");
const QString password = QStringLiteral("secret1");
constexpr qint64 fileSize = 1000;

enum class Attack {
    // Connections held open: the service must end each within the row's seconds.
    IdleTcp,    // never starts TLS
    IdleTls,    // says nothing after the handshake
    SlowHead,   // a header line a second
    SlowBody,   // a sign-in whose JSON body comes a byte a second
    SlowUpload, // a store whose file comes far below the minimum rate
    // Requests answered with the row's status, sent again and again.
    Request,     // the row's request as it stands
    HeaderFlood, // header lines without end
    PerAddress,  // one connection more than an address may hold
};

// Source addresses for the attackers (any 127.x.y.z reaches the service): the normal client
// is 127.0.0.1, and each row takes fresh ones, so no count of an earlier row is left on them.
QString attackAddress(int n) {
    return QStringLiteral("127.0.%1.%2").arg(1 + n / 250).arg(2 + n % 250);
}

qint64 residentBytes(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

QString mib(qint64 bytes) {
    return QString::number(double(bytes) / (1024 * 1024), 'f', 0) + QStringLiteral(" MiB");
}

// Why an answer is not the refusal expected, empty when it is: the status, the service's JSON
// error, and what the status promises (Allow for 405, the one Content-Range for 416,
// Retry-After for 503).
QString refusalProblem(const RawHttp::Answer &a, int status, const QByteArray &allow) {
    if (a.status != status)
        return QStringLiteral("status %1: %2")
            .arg(a.status)
            .arg(QString::fromUtf8(a.body.left(200)));
    const QList<QByteArray> type = a.values("Content-Type");
    if (type.size() != 1 || !type.first().startsWith("application/json"))
        return QStringLiteral("Content-Type %1").arg(QString::fromLatin1(type.join(" | ")));
    const QJsonObject error = QJsonDocument::fromJson(a.body).object();
    if (error.value(QStringLiteral("code")).toString().isEmpty() ||
        error.value(QStringLiteral("reason")).toString().isEmpty())
        return QStringLiteral("no JSON error: ") + QString::fromUtf8(a.body.left(200));
    if (status == 405) {
        const QList<QByteArray> given = a.values("Allow");
        if (given.size() != 1)
            return QStringLiteral("%1 Allow headers").arg(given.size());
        QList<QByteArray> methods;
        for (const QByteArray &m : given.first().split(','))
            methods.append(m.trimmed());
        for (const QByteArray &m : allow.split(','))
            if (!methods.contains(m))
                return QStringLiteral("Allow: ") + QString::fromLatin1(given.first());
    }
    if (status == 416) {
        const QList<QByteArray> range = a.values("Content-Range");
        if (range != QList<QByteArray>{"bytes */" + QByteArray::number(fileSize)})
            return QStringLiteral("Content-Range: ") + QString::fromLatin1(range.join(" | "));
    }
    if (status == 503) {
        const QList<QByteArray> after = a.values("Retry-After");
        if (after.size() != 1 || after.first().toInt() < 1)
            return QStringLiteral("Retry-After: ") + QString::fromLatin1(after.join(" | "));
    }
    return QString();
}

// What the normal client saw while an attack ran.
struct Probes {
    int rounds = 0;
    int failures = 0;
    qint64 worstHealthMs = 0;
    qint64 worstSignInMs = 0;
    QString firstFailure;
};
} // namespace

Q_DECLARE_METATYPE(Attack)

class ServiceFrontTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void attacks_data();
    void attacks();
    void tlsSuites_data();
    void tlsSuites();

private:
    // One attack, run on threads of its own: empty when the service held the row's bound,
    // else what it did instead. *figure says what was seen either way.
    QString hold(Attack kind, int connections, int endsWithin, QString *figure);
    QString refused(Attack kind, int connections, const QByteArray &request, int status,
                    const QByteArray &allow, QString *figure);
    // A health call and a sign-in of the normal client, again and again until running ends.
    Probes probe(const std::atomic_bool &running);
    // Waits until the service answers at once again after an earlier row.
    bool settled();

    QByteArray head(const QByteArray &line) const;
    QByteArray withToken(const QByteArray &line) const;

    std::unique_ptr<ServiceFixture> m_service;
    QString m_token;
    QByteArray m_file; // the attacker's stored file, percent-encoded
    int m_nextAddress = 0;
    // Set when the service's memory passes the bound: the row has failed, and a flood stops
    // before it takes the machine's memory too.
    std::atomic_bool m_overBound{false};
};

void ServiceFrontTest::initTestCase() {
    // A line for each call would only fill the pipe.
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false;ostrelle.service.debug=false");
#ifdef __SANITIZE_ADDRESS__
    // Freed memory that AddressSanitizer holds back to catch late uses (256 MB unless told)
    // would count as the service's.
    qputenv("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":quarantine_size_mb=16");
#endif
    m_service = std::make_unique<ServiceFixture>(
        QVariantMap{{QStringLiteral("limits/threads"), threads},
                    {QStringLiteral("limits/headSeconds"), headSeconds},
                    {QStringLiteral("limits/bodySeconds"), bodySeconds},
                    {QStringLiteral("limits/minRateBytes"), minRateBytes},
                    {QStringLiteral("limits/rateWindowSeconds"), rateWindowSeconds},
                    {QStringLiteral("limits/headerBytes"), headerBytes},
                    {QStringLiteral("limits/headerFields"), headerFields},
                    {QStringLiteral("limits/connectionsPerAddress"), perAddress}});
    OSTRELLE_REQUIRE_SERVICE(*m_service);
    ServiceClient normal = m_service->client();
    QVERIFY(normal.registerAccount(steady, password, password).ok());
    ServiceClient bad = m_service->client();
    QVERIFY(bad.registerAccount(attacker, password, password).ok());
    QVERIFY(bad.signIn(attacker, password, false).ok());
    m_token = bad.token();
    QTemporaryDir local;
    const QString path = local.filePath(QStringLiteral("range.bin"));
    QVERIFY(writeFile(path, patterned(fileSize, 1)));
    const auto stored = bad.storeFile(path, QStringLiteral("文档"), QStringLiteral("r"), 0);
    QVERIFY2(stored.ok(), qPrintable(stored.result.reason));
    m_file = QUrl::toPercentEncoding(stored.value.name);
}

void ServiceFrontTest::cleanupTestCase() {
    QString output;
    if (m_service && m_service->ok())
        QVERIFY2(m_service->stop(&output), qPrintable(output));
    m_service.reset();
}

QByteArray ServiceFrontTest::head(const QByteArray &line) const {
    return line + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_service->port()) + "\r\n";
}

QByteArray ServiceFrontTest::withToken(const QByteArray &line) const {
    return head(line) + "Authorization: Bearer " + m_token.toLatin1() + "\r\n";
}

void ServiceFrontTest::attacks_data() {
    QTest::addColumn<Attack>("kind");
    QTest::addColumn<int>("connections");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");          // of a refusal; 0 for the held rows
    QTest::addColumn<QByteArray>("allow");    // methods Allow must list
    QTest::addColumn<int>("endsWithin");      // seconds until the service ends a held connection
    QTest::addColumn<bool>("beforeDatabase"); // refused before a query: nothing in the log

    const auto held = [](const char *tag, Attack kind, int connections, int seconds) {
        QTest::newRow(tag) << kind << connections << QByteArray() << 0 << QByteArray() << seconds
                           << false;
    };
    held("idle TCP: 100 never start TLS", Attack::IdleTcp, 100, headSeconds);
    held("idle TLS: 20 say nothing", Attack::IdleTls, 20, headSeconds);
    held("slow head: 8, a line a second", Attack::SlowHead, 8, headSeconds);
    held("slow JSON body: 6 sign-ins", Attack::SlowBody, 6, bodySeconds);
    // More stores than workers: each holds one while its file comes, so those beyond wait
    // their turn and the last ends within two windows; one worker stays for the calls.
    held("slow upload: 6 stores at 256 B/s", Attack::SlowUpload, threads + 2,
         2 * rateWindowSeconds);

    const auto refusal = [](const char *tag, Attack kind, int connections,
                            const QByteArray &request, int status, const QByteArray &allow = {},
                            bool beforeDatabase = false) {
        QTest::newRow(tag) << kind << connections << request << status << allow << 0
                           << beforeDatabase;
    };
    QByteArray fields = head("GET /v1/health");
    for (int i = 0; i <= headerFields; ++i)
        fields += "X-Field-" + QByteArray::number(i) + ": 1\r\n";
    refusal("header fields beyond the count", Attack::Request, 2, fields + "\r\n", 431);

    // A call that any body of the right length would make succeed, had it been accepted.
    const QByteArray outcome =
        R"({"key":"front-attack-key-0001","user":")" + attacker.toLatin1() + R"("})";
    const QByteArray json = head("POST /v1/outcome") + "Content-Type: application/json\r\n";
    const QByteArray length = QByteArray::number(outcome.size());
    refusal("two different Content-Length", Attack::Request, 2,
            json + "Content-Length: " + length + "\r\nContent-Length: " +
                QByteArray::number(outcome.size() + 7) + "\r\n\r\n" + outcome + "0123456",
            400);
    refusal("the same Content-Length twice", Attack::Request, 2,
            json + "Content-Length: " + length + "\r\nContent-Length: " + length + "\r\n\r\n" +
                outcome,
            400);
    const QByteArray chunked =
        QByteArray::number(outcome.size(), 16) + "\r\n" + outcome + "\r\n0\r\n\r\n";
    refusal("Content-Length beside Transfer-Encoding", Attack::Request, 2,
            json + "Transfer-Encoding: chunked\r\nContent-Length: " +
                QByteArray::number(chunked.size()) + "\r\n\r\n" + chunked,
            400);

    refusal("NUL in a record's name", Attack::Request, 2,
            withToken("GET /v1/files/record?name=a%00b") + "\r\n", 400, {}, true);
    refusal("control character in a download's name", Attack::Request, 2,
            withToken("GET /v1/files/content?name=a%01b") + "\r\n", 400, {}, true);
    refusal("line feed in a delete's name", Attack::Request, 2,
            withToken("DELETE /v1/files?name=a%0Ab") + "\r\n", 400, {}, true);
    refusal("NUL in a folder's name", Attack::Request, 2,
            withToken("GET /v1/files?folder=%00") + "\r\n", 400, {}, true);
    refusal("DEL in a stored file's name", Attack::Request, 2,
            withToken("POST /v1/files?folder=%E6%96%87%E6%A1%A3&name=a%7Fb.bin&remark=r") +
                "Content-Type: application/octet-stream\r\nContent-Length: 4\r\n\r\nabcd",
            400, {}, true);

    refusal("PUT on health", Attack::Request, 2,
            head("PUT /v1/health") + "Content-Length: 0\r\n\r\n", 405, "GET");
    refusal("GET on sessions", Attack::Request, 2, head("GET /v1/sessions") + "\r\n", 405, "POST");
    refusal("PATCH on files", Attack::Request, 2,
            withToken("PATCH /v1/files") + "Content-Length: 0\r\n\r\n", 405, "GET,POST,DELETE");
    refusal("GET on a folder", Attack::Request, 2, withToken("GET /v1/folders/12") + "\r\n", 405,
            "DELETE");

    const QByteArray content = withToken("GET /v1/files/content?name=" + m_file);
    refusal("range past the end", Attack::Request, 2, content + "Range: bytes=5000-\r\n\r\n", 416);
    refusal("two ranges", Attack::Request, 2, content + "Range: bytes=0-1,5-6\r\n\r\n", 416);
    refusal("an empty last range", Attack::Request, 2, content + "Range: bytes=-0\r\n\r\n", 416);

    refusal("one connection beyond an address's", Attack::PerAddress, perAddress,
            head("GET /v1/health") + "\r\n", 503);
    // Last: a service without a bound on the head keeps what it read, and every later row
    // would start above the memory bound.
    refusal("header bytes beyond the bound", Attack::HeaderFlood, 4, head("GET /v1/health"), 431);
}

void ServiceFrontTest::attacks() {
    QFETCH(Attack, kind);
    QFETCH(int, connections);
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, allow);
    QFETCH(int, endsWithin);
    QFETCH(bool, beforeDatabase);
    QVERIFY2(settled(), "the service does not answer before the attack");
    const qsizetype logBefore = m_service->printed().size();

    const qint64 pid = m_service->processId();
    const qint64 rssBefore = residentBytes(pid);
    std::atomic_bool running{true};
    std::atomic<qint64> rssPeak{rssBefore};
    m_overBound = false;
    std::thread sampler([&] {
        while (running) {
            const qint64 now = residentBytes(pid);
            rssPeak = std::max(rssPeak.load(), now);
            if (now > memoryBound)
                m_overBound = true;
            QThread::msleep(100);
        }
    });
    QString figure;
    QString failure;
    std::thread attacking([&] {
        failure = status == 0 ? hold(kind, connections, endsWithin, &figure)
                              : refused(kind, connections, request, status, allow, &figure);
        running = false;
    });
    // The attack takes hold first.
    QThread::msleep(500);
    const Probes seen = probe(running);
    attacking.join();
    sampler.join();

    // The database's complaint would be logged as a failed call.
    QByteArray complaint;
    for (const QByteArray &line : m_service->printed().mid(logBefore).split('\n'))
        if (complaint.isEmpty() && (line.contains("failed") || line.contains("ERROR")))
            complaint = line.trimmed();
    qInfo().noquote() << QTest::currentDataTag() << "|" << (failure.isEmpty() ? "held" : "FAILED")
                      << figure << "| normal client: health worst" << seen.worstHealthMs
                      << "ms, sign-in worst" << seen.worstSignInMs << "ms," << seen.failures << "of"
                      << seen.rounds << "rounds failed | memory" << mib(rssBefore) << "->"
                      << mib(rssPeak) << (beforeDatabase ? "| log: " + complaint : QByteArray());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(seen.failures == 0, qPrintable(seen.firstFailure));
    QVERIFY2(seen.worstHealthMs <= healthWithinMs && seen.worstSignInMs <= signInWithinMs,
             qPrintable(QStringLiteral("health %1 ms, sign-in %2 ms")
                            .arg(seen.worstHealthMs)
                            .arg(seen.worstSignInMs)));
    QVERIFY2(rssPeak <= memoryBound, qPrintable(mib(rssPeak)));
    if (beforeDatabase)
        QVERIFY2(complaint.isEmpty(), complaint.constData());
}

QString ServiceFrontTest::hold(Attack kind, int connections, int endsWithin, QString *figure) {
    const int port = m_service->port();
    const int giveUpMs = (endsWithin + slackSeconds + 2) * 1000;
    RawHttp::Tls tls;
    tls.caFile = ServiceFixture::certificate();
    const int firstAddress = m_nextAddress;
    // Ten connections an address, well within what one may hold.
    m_nextAddress += connections / 10 + 1;
    const QByteArray signInHead =
        head("POST /v1/sessions") + "Content-Type: application/json\r\nContent-Length: 64\r\n\r\n";
    std::vector<qint64> endedMs(size_t(connections), -1);
    // What the service said before it ended each: a refusal would mean the attack never
    // reached the stage it is meant to hold.
    std::vector<QByteArray> answered(endedMs.size());
    std::atomic_int unconnected{0};
    std::vector<std::thread> each;
    for (int i = 0; i < connections; ++i) {
        each.emplace_back([&, i] {
            QElapsedTimer clock;
            clock.start();
            RawHttp c;
            if (!c.open(QStringLiteral("127.0.0.1"), port, attackAddress(firstAddress + i / 10))) {
                ++unconnected; // the service let it in nowhere: nothing to hold
                endedMs[size_t(i)] = clock.elapsed();
                return;
            }
            const auto left = [&] { return int(qMax<qint64>(0, giveUpMs - clock.elapsed())); };
            QByteArray first;
            QByteArray piece;
            if (kind == Attack::SlowHead) {
                first = "GET /v1/health HTTP/1.1\r\n";
                piece = "X-Slow: 1\r\n";
            } else if (kind == Attack::SlowBody) {
                first = signInHead;
                piece = " ";
            } else if (kind == Attack::SlowUpload) {
                first = withToken("POST /v1/files?folder=%E6%96%87%E6%A1%A3&name=slow" +
                                  QByteArray::number(i) + ".bin&remark=r") +
                        "Content-Type: application/octet-stream\r\nContent-Length: 1048576\r\n\r\n";
                piece = QByteArray(256, 'x');
            }
            // A handshake not done by the time-out leaves a connection that is still open.
            const bool sending = kind == Attack::IdleTcp || c.startTls(tls, left());
            if (c.closed()) {
                endedMs[size_t(i)] = clock.elapsed();
                return;
            }
            if (sending && !first.isEmpty())
                c.send(first, left());
            QElapsedTimer tick;
            tick.start();
            while (left() > 0) {
                const QByteArray got =
                    c.receive(int(qBound<qint64>(0, 1000 - tick.elapsed(), qint64(left()))));
                if (answered[size_t(i)].size() < 200)
                    answered[size_t(i)] += got;
                if (c.closed()) {
                    endedMs[size_t(i)] = clock.elapsed();
                    return;
                }
                if (tick.elapsed() >= 1000) {
                    tick.restart();
                    if (sending && !piece.isEmpty())
                        c.send(piece, left());
                }
            }
        });
    }
    for (std::thread &t : each)
        t.join();
    const int open = int(std::count(endedMs.begin(), endedMs.end(), -1));
    const qint64 last = *std::max_element(endedMs.begin(), endedMs.end());
    *figure =
        QStringLiteral("| %1 of %2 ended by the service").arg(connections - open).arg(connections);
    if (open < connections)
        *figure += QStringLiteral(", the last after %1 s").arg(double(last) / 1000, 0, 'f', 1);
    if (unconnected > 0)
        *figure += QStringLiteral(", %1 not let in").arg(int(unconnected));
    for (const QByteArray &said : answered) {
        if (said.startsWith("HTTP/") && said.mid(9, 3) != "408")
            return QStringLiteral("refused at once instead of held: ") +
                   QString::fromUtf8(said.left(said.indexOf('\r')));
    }
    if (open > 0)
        return QStringLiteral("%1 of %2 connections still open after %3 s")
            .arg(open)
            .arg(connections)
            .arg(giveUpMs / 1000);
    if (last > qint64(endsWithin + slackSeconds) * 1000)
        return QStringLiteral("the last connection ended after %1 ms, beyond %2 s")
            .arg(last)
            .arg(endsWithin + slackSeconds);
    return QString();
}

QString ServiceFrontTest::refused(Attack kind, int connections, const QByteArray &request,
                                  int status, const QByteArray &allow, QString *figure) {
    const int port = m_service->port();
    RawHttp::Tls tls;
    tls.caFile = ServiceFixture::certificate();
    const int address = m_nextAddress++;
    const QString from = attackAddress(address);
    std::mutex lock;
    QString failure;
    int answers = 0;
    const auto note = [&](const QString &problem) {
        const std::lock_guard<std::mutex> guard(lock);
        if (problem.isEmpty())
            ++answers;
        else if (failure.isEmpty())
            failure = problem;
    };
    // One request on a connection of its own: why its answer is not the refusal, or empty.
    const auto ask = [&](const std::function<bool(RawHttp &)> &sendRequest) -> QString {
        RawHttp c;
        if (!c.open(QStringLiteral("127.0.0.1"), port, from) || !c.startTls(tls, 10000))
            return QStringLiteral("no connection: ") + c.error();
        const bool sent = sendRequest(c);
        const std::optional<RawHttp::Answer> a = c.answer(10000);
        if (!a)
            return sent ? QStringLiteral("no answer within 10 s")
                        : QStringLiteral("no answer; the request did not leave: ") + c.error();
        return refusalProblem(*a, status, allow);
    };
    const auto plain = [&](RawHttp &c) { return c.send(request); };
    // Header lines, 4 KiB at a time, until the service answers, the connection ends, or far
    // more than any head has been sent.
    const auto flood = [&](RawHttp &c) {
        if (!c.send(request))
            return false;
        // Long lines: the head outgrows its bytes long before it has too many fields.
        QByteArray lines;
        for (int i = 0; lines.size() < 4096; ++i)
            lines += "X-Flood-" + QByteArray::number(i) + ": " + QByteArray(1000, 'a') + "\r\n";
        QElapsedTimer clock;
        clock.start();
        for (qint64 sent = 0; sent < 64LL * 1024 * 1024 && clock.elapsed() < 8000; sent += 4096) {
            if (m_overBound || !c.send(lines, 2000) || c.waitReadable(0))
                break;
        }
        return true;
    };

    QElapsedTimer clock;
    clock.start();
    if (kind == Attack::PerAddress) {
        // The address holds all it may (plain TCP, which the service must still count), and
        // each further connection from it is refused until the head deadline ends the held
        // ones. Held once only: a second set would find the first still counted, be refused
        // itself, and leave room once the first is gone.
        std::vector<std::unique_ptr<RawHttp>> heldOpen;
        for (int i = 0; i < connections; ++i) {
            heldOpen.push_back(std::make_unique<RawHttp>());
            if (!heldOpen.back()->open(QStringLiteral("127.0.0.1"), port, from))
                note(QStringLiteral("a held connection was not made"));
        }
        // The service counts connections as its network threads take them, two at once: the
        // further one must not arrive while it still counts the last held one.
        QThread::msleep(300);
        do {
            note(ask(plain));
            QThread::msleep(50);
        } while (clock.elapsed() < (headSeconds - 1) * 1000);
    } else {
        const std::function<bool(RawHttp &)> sending =
            kind == Attack::HeaderFlood ? std::function<bool(RawHttp &)>(flood) : plain;
        std::vector<std::thread> each;
        for (int i = 0; i < connections; ++i) {
            each.emplace_back([&] {
                // The point is the answer, not the number: a pause leaves the machine's
                // cores to the normal client's password hashing.
                do {
                    note(ask(sending));
                    QThread::msleep(20);
                } while (clock.elapsed() < requestSeconds * 1000 && !m_overBound);
            });
        }
        for (std::thread &t : each)
            t.join();
    }
    *figure = QStringLiteral("| %1 refused as expected in %2 s")
                  .arg(answers)
                  .arg(double(clock.elapsed()) / 1000, 0, 'f', 1);
    return failure;
}

Probes ServiceFrontTest::probe(const std::atomic_bool &running) {
    ServiceClient::Settings settings;
    settings.url = m_service->url();
    settings.caFile = ServiceFixture::certificate();
    settings.timeoutMs = 10000;
    Probes seen;
    do {
        ServiceClient c(settings);
        QElapsedTimer clock;
        clock.start();
        const ServiceClient::Response health = c.request("GET", QStringLiteral("/v1/health"), {});
        seen.worstHealthMs = std::max(seen.worstHealthMs, clock.elapsed());
        clock.restart();
        const Fetched<ServiceClient::SignedIn> in = c.signIn(steady, password, false);
        seen.worstSignInMs = std::max(seen.worstSignInMs, clock.elapsed());
        ++seen.rounds;
        if (health.status != 200 || !in.ok()) {
            ++seen.failures;
            if (seen.firstFailure.isEmpty())
                seen.firstFailure = QStringLiteral("health %1 (%2), sign-in: %3")
                                        .arg(health.status)
                                        .arg(health.reason, in.result.reason);
        }
        m_service->printed();
        QThread::msleep(200);
    } while (running);
    return seen;
}

bool ServiceFrontTest::settled() {
    ServiceClient::Settings settings;
    settings.url = m_service->url();
    settings.caFile = ServiceFixture::certificate();
    settings.timeoutMs = 1000;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 90000) {
        ServiceClient c(settings);
        m_service->printed();
        if (c.request("GET", QStringLiteral("/v1/health"), {}).status == 200)
            return true;
        QThread::msleep(500);
    }
    return false;
}

// TLS 1.2 only with forward secrecy and an AEAD cipher, and TLS 1.3: a suite outside these is
// refused in the handshake.
void ServiceFrontTest::tlsSuites_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("ciphers");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("TLS 1.3") << TLS1_3_VERSION << QByteArray() << true;
    QTest::newRow("ECDHE AES-GCM")
        << TLS1_2_VERSION << QByteArray("ECDHE-RSA-AES128-GCM-SHA256") << true;
    QTest::newRow("ECDHE ChaCha20")
        << TLS1_2_VERSION << QByteArray("ECDHE-RSA-CHACHA20-POLY1305") << true;
    QTest::newRow("RSA key exchange, AES-GCM")
        << TLS1_2_VERSION << QByteArray("AES128-GCM-SHA256:AES256-GCM-SHA384") << false;
    QTest::newRow("RSA key exchange, CBC")
        << TLS1_2_VERSION << QByteArray("AES128-SHA:AES256-SHA256") << false;
    QTest::newRow("DHE AES-GCM") << TLS1_2_VERSION << QByteArray("DHE-RSA-AES128-GCM-SHA256")
                                 << false;
    QTest::newRow("ECDHE CBC") << TLS1_2_VERSION
                               << QByteArray("ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA384")
                               << false;
    QTest::newRow("TLS 1.1") << TLS1_1_VERSION << QByteArray() << false;
}

void ServiceFrontTest::tlsSuites() {
    QFETCH(int, version);
    QFETCH(QByteArray, ciphers);
    QFETCH(bool, accepted);
    RawHttp::Tls tls;
    tls.caFile = ServiceFixture::certificate();
    tls.minVersion = version;
    tls.maxVersion = version;
    // Offered even where OpenSSL would not offer it by itself.
    tls.ciphers = (ciphers.isEmpty() ? QByteArray("DEFAULT") : ciphers) + ":@SECLEVEL=0";
    RawHttp c;
    QVERIFY(c.open(QStringLiteral("127.0.0.1"), m_service->port()));
    const bool agreed = c.startTls(tls, 10000);
    QVERIFY2(agreed == accepted, qPrintable(agreed ? c.tlsAgreed() : c.error()));
    if (!accepted)
        return;
    QVERIFY(c.send(head("GET /v1/health") + "\r\n"));
    const std::optional<RawHttp::Answer> a = c.answer(10000);
    QVERIFY(a);
    QCOMPARE(a->status, 200);
}

QTEST_GUILESS_MAIN(ServiceFrontTest)
#include "servicefront_test.moc"
