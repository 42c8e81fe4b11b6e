// The service's account and folder calls, against the real ostrelled over TLS on a PostgreSQL
// database of its own: what each call grants, and what it refuses to a client that is not
// well-behaved.

#include "accounts/passwords.h"
#include "database/fieldlimits.h"
#include "fileops/remotenaming.h"
#include "ftpfixture.h"
#include "s3fixture.h"
#include "servicefixture.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace {
// Drives the service's account, token, folder and file calls over TLS against a running service
// and its database, and checks both each answer and the rows the database is left with. One shared
// ServiceFixture, started in initTestCase with a 4 MiB file limit, serves most slots; slots that
// need other settings (throttling, short token lifetimes, other stores, start-up refusals) start a
// ServiceFixture of their own. Data-driven slots register their account only when stored() finds
// no password for it, so later rows reuse it, while fresh() hands out numbered names for slots
// that need new accounts per row. StoreSite and openSite let the same file slots run on the local
// store folder, a server folder or an S3 bucket. Raw QSslSocket requests built by storeHead reach
// the service where the client library would not send what a slot needs.
const QString loginFailed = QStringLiteral("您输入的账号或者密码不正确，请重新输入！");
// The reason the service gives with a 401 for a missing, unknown, ended or expired token;
// badTokensRefused and expiredTokenRefused compare it exactly.
const QString unauthorized = QStringLiteral("登录已失效，请重新登录！");
// The reason of a 429 answer, checked by throttle once the failure count has been reached.
const QString throttledText = QStringLiteral("登录尝试过于频繁，请稍后再试！");

// Serialises a JSON object in compact form, for bodies sent through ServiceClient::request() as
// raw bytes.
QByteArray json(const QJsonObject &o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Builds the sign-in body with the name and password keys; refusals and lockOutKeepsToTheGuesser
// post it raw to /v1/sessions.
QJsonObject signInBody(const QString &name, const QString &password) {
    return {{QStringLiteral("name"), name}, {QStringLiteral("password"), password}};
}

// The largest file the test's service takes.
constexpr qint64 maxFileBytes = 4 * 1024 * 1024;

// Registers name on the service and signs it in; false when either fails.
bool signUp(const ServiceFixture &service, const QString &name, ServiceClient *client) {
    *client = service.client();
    // The caller's client is replaced by a new one from service before anything is sent; sign-in
    // is tried only when registration succeeded, always with the password secret1 and without
    // asking for a remember token.
    return client->registerAccount(name, QStringLiteral("secret1"), QStringLiteral("secret1")) &&
           client->signIn(name, QStringLiteral("secret1"), false).ok();
}

// An upload's request line and headers as a client writes them: the body is up to the caller.
QByteArray storeHead(const ServiceFixture &service, const QString &token, const QString &folder,
                     const QString &name, const QString &remark, qint64 length) {
    // The port comes from the service's URL so the Host header names the listener; folder, name
    // and remark are percent-encoded, so a name such as ../a.txt reaches the service as a query
    // value rather than as part of the path.
    const QUrl url(service.url());
    // Content-Length announces length bytes although nothing after the blank line is written here:
    // callers either send the body later or never. An empty token still yields an Authorization
    // header with nothing after Bearer.
    return "POST /v1/files?folder=" + QUrl::toPercentEncoding(folder) +
           "&name=" + QUrl::toPercentEncoding(name) + "&remark=" + QUrl::toPercentEncoding(remark) +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(url.port()) +
           "\r\nAuthorization: Bearer " + token.toLatin1() +
           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           QByteArray::number(length) + "\r\n\r\n";
}

// A TLS connection to the service that trusts the test certificate.
bool connectRaw(const ServiceFixture &service, QSslSocket *socket) {
    // Starts from the socket's own configuration and replaces only its CA list, so the service's
    // certificate is checked against the test certificate alone.
    QSslConfiguration tls = socket->sslConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(ServiceFixture::certificate()));
    socket->setSslConfiguration(tls);
    // The host is the numeric loopback address and the port comes from the service URL; the
    // handshake has ten seconds, and a false return leaves socket->errorString() for the caller to
    // report.
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"),
                                   quint16(QUrl(service.url()).port()));
    return socket->waitForEncrypted(10000);
}

// Waits (without asserting anything about time) until the service's clock has passed when.
void waitUntil(qint64 when) {
    // Loops while the current second is not past when, so it returns only after the clock has
    // moved at least one whole second beyond it; QTest::qWait keeps the event loop running between
    // checks.
    while (QDateTime::currentSecsSinceEpoch() <= when)
        QTest::qWait(100);
}
} // namespace

// The service on a store of one kind: the test's own service on its local store folder, or a
// service of its own on a folder of one of the store servers or of the S3 bucket.
struct StoreSite {
    // Set only for a server-folder kind; keeps that server folder alive for as long as the site
    // lives.
    std::unique_ptr<SharedServerFolder> server;
    // Set only for the S3 kind; when set, file, has and namesWith look in the bucket instead of on
    // disk.
    std::unique_ptr<S3TestFolder> bucket;
    // The service started for a server folder or bucket; empty for the local store, where the
    // shared service is used.
    std::unique_ptr<ServiceFixture> own;
    // Points at own when that is set, else at the test's shared service; it owns nothing.
    ServiceFixture *service = nullptr;
    QString folder; // the store's files as the disk shows them (not for the bucket)

    // The bytes stored under name, seen apart from the service; empty when there are none.
    QByteArray file(const QString &name) const {
        // For the bucket, a missing object yields an empty array rather than a failed fetch.
        if (bucket)
            return bucket->has(name) ? bucket->object(name) : QByteArray();
        // For a disk store the file is read straight from folder, bypassing the service.
        return readFile(QDir(folder).filePath(name));
    }
    bool has(const QString &name) const {
        // Existence is checked apart from the service too, so whether the store still holds a file
        // can be compared with what the service says of its record.
        return bucket ? bucket->has(name) : QFile::exists(QDir(folder).filePath(name));
    }
    // Every file (and, in the bucket, every unfinished upload) whose name holds part.
    QStringList namesWith(const QString &part) const {
        // On disk, hidden and system files are listed as well, so a partial file is found even
        // when its name makes it hidden; in the bucket, unfinished multipart uploads are added to
        // the finished objects.
        QStringList all = bucket
                              ? bucket->names() + bucket->uploads()
                              : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        // A plain case-sensitive substring filter: namesWith("半.bin") matches a stamped name such
        // as 5半.bin as well as the bare one.
        return all.filter(part);
    }
};

// Each private slot is a QtTest case; a slot ending in _data fills the rows its namesake reads
// with QFETCH, and that slot runs once per row.
class ServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls initTestCase before the first case slot and cleanupTestCase after the last.
    void initTestCase();
    void cleanupTestCase();

    // QtTest runs these slots in declaration order on the one shared service, so a fixed account
    // name such as round, refuse, holder, hashed, folks, changer, large, keeper or alice must be
    // registered by one slot only, or only after checking that it does not yet exist.
    void roundTrip();
    void refusals_data();
    void refusals();
    void hashNeverLeaves();
    void badTokensRefused_data();
    void badTokensRefused();
    void expiredTokenRefused();
    void tokenActsOnItsOwnAccountOnly_data();
    void tokenActsOnItsOwnAccountOnly();
    void passwordChangeEndsTokens();
    void foldersAreTheCallersOwn();
    void throttle_data();
    void throttle();
    void oversizeBodyRefused_data();
    void oversizeBodyRefused();
    void startRefused_data();
    void startRefused();

    void fileRoundTrip_data();
    void fileRoundTrip();
    void strangerRefused_data();
    void strangerRefused();
    void rangeDownload_data();
    void rangeDownload();
    void storeRefusedBeforeBody_data();
    void storeRefusedBeforeBody();
    void cutOffStoreLeavesNothing_data();
    void cutOffStoreLeavesNothing();
    void sameNameStoredAtOnce();

    void jsonCallsNeedJsonType_data();
    void jsonCallsNeedJsonType();
    void registrationThrottled();
    void lockOutKeepsToTheGuesser_data();
    void lockOutKeepsToTheGuesser();
    void concurrentGuessesCountFirst();
    void rememberOnlyAtPasswordSignIn();
    void namesThatLookAlikeRefused_data();
    void namesThatLookAlikeRefused();

private:
    // Registers name with password through the service.
    bool registered(const QString &name, const QString &password);
    // The password column of name for an account, as the service stored it; callers read an empty
    // string as no such account yet.
    QString stored(const QString &name);
    // kind: empty for the local store folder, else a SharedServerFolder kind. The reason when
    // the site cannot run.
    QString openSite(const QString &kind, StoreSite *site);
    // A name no account of this run has yet.
    QString fresh(const QString &prefix) { return prefix + QString::number(++m_accounts); }

    // Started once in initTestCase and stopped in cleanupTestCase; slots that need other settings
    // start a ServiceFixture of their own instead of changing this one.
    std::unique_ptr<ServiceFixture> m_service;
    // Counter behind fresh(); it is pre-incremented, so with no earlier use the first name for
    // prefix owner is owner1, and the shared counter keeps names from repeating within a run.
    int m_accounts = 0;
};

void ServiceTest::initTestCase() {
    // The shared service takes files up to maxFileBytes, which storeRefusedBeforeBody and
    // cutOffStoreLeavesNothing rely on.
    m_service = std::make_unique<ServiceFixture>(
        QVariantMap{{QStringLiteral("limits/maxFileBytes"), maxFileBytes}});
    OSTRELLE_REQUIRE_SERVICE(*m_service);
}

void ServiceTest::cleanupTestCase() {
    QString output;
    // Stopping is asked only of a service that started; its output becomes the failure message
    // when the stop fails.
    if (m_service->ok())
        QVERIFY2(m_service->stop(&output), qPrintable(output));
    // Released even when the stop failed, so the fixture's destructor still runs.
    m_service.reset();
}

bool ServiceTest::registered(const QString &name, const QString &password) {
    // A client of its own, so the registration neither uses nor leaves a session on any client a
    // slot holds.
    ServiceClient c = m_service->client();
    const Result r = c.registerAccount(name, password, password);
    // A failed registration is logged with the service's reason, so a QVERIFY on the result has
    // the cause beside it.
    if (!r)
        qWarning() << "registration failed:" << r.reason;
    return r.ok();
}

// Reads the test database directly, bypassing the service, so it sees exactly what was written.
QString ServiceTest::stored(const QString &name) {
    // max() answers a row for a name that has none.
    return m_service->database()
        .scalar(QStringLiteral("select max(password) from name where us = ?"), {name})
        .toString();
}

void ServiceTest::roundTrip() {
    // The stored password must be a hash, not the plain secret1.
    QVERIFY(registered(QStringLiteral("round"), QStringLiteral("secret1")));
    QVERIFY(Passwords::isHash(stored(QStringLiteral("round"))));

    ServiceClient c = m_service->client();
    // Asks for a remember token as well, so both kinds of token come back at once.
    const auto in = c.signIn(QStringLiteral("round"), QStringLiteral("secret1"), true);
    QVERIFY2(in.ok(), qPrintable(in.result.reason));
    QCOMPARE(in.value.user, QStringLiteral("round"));
    QVERIFY(Passwords::isToken(in.value.session));
    QVERIFY(Passwords::isToken(in.value.remember));
    QVERIFY(in.value.session != in.value.remember);
    // Only digests are kept.
    QCOMPARE(
        m_service->database()
            .scalar(QStringLiteral("select count(*) from token where digest = ? or digest = ?"),
                    {in.value.session, in.value.remember})
            .toInt(),
        0);
    // Neither raw token appears as a digest, yet the account holds two rows, one for each token
    // issued at this sign-in.
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from token where us = ?"),
                         {QStringLiteral("round")})
                 .toInt(),
             2);

    const auto level = c.level();
    QVERIFY2(level.ok(), qPrintable(level.result.reason));
    // A newly registered account reports level 1.
    QCOMPARE(level.value, std::optional<QString>(QStringLiteral("1")));

    // The record holds the address the service saw and its own time.
    const auto recorded = c.recordSignIn();
    QVERIFY2(recorded.ok(), qPrintable(recorded.result.reason));
    QCOMPARE(recorded.value.ip, QStringLiteral("127.0.0.1"));
    QCOMPARE(
        m_service->database()
            .scalar(QStringLiteral("select ip from name where us = ?"), {QStringLiteral("round")})
            .toString(),
        QStringLiteral("127.0.0.1"));
    // Only that ntime is set is checked, not its value.
    QVERIFY(!m_service->database()
                 .scalar(QStringLiteral("select ntime from name where us = ?"),
                         {QStringLiteral("round")})
                 .isNull());

    // Signing out ends the session token, and only that one.
    const QString session = c.token();
    QVERIFY(c.signOut());
    // Replaying the ended session on the level call must yield 401.
    QCOMPARE(c.request("GET", QStringLiteral("/v1/account/level"), {}, "application/json", session)
                 .status,
             401);
    // A new client with no session, so the remembered sign-in is the only thing that can sign it
    // in.
    ServiceClient again = m_service->client();
    const auto remembered = again.signInRemembered(in.value.remember);
    QVERIFY2(remembered.ok(), qPrintable(remembered.result.reason));
    // The remembered sign-in issues a new session rather than reviving the ended one.
    QVERIFY(remembered.value.session != session);
    QVERIFY(again.level().ok());
    // Ending the remember token ends the automatic sign-in.
    QVERIFY(again.signOut(in.value.remember));
    // After the remember token is signed out, offering it again fails as NotFound instead of
    // making a session.
    QCOMPARE(again.signInRemembered(in.value.remember).result.code, Result::Code::NotFound);
}

// Each row is one raw request with the exact status, code and reason expected; the sign-in rows
// assume the account refuse exists with password secret1, which refusals registers on its first
// row.
void ServiceTest::refusals_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("reason");

    const QString path = QStringLiteral("/v1/sessions");
    // A wrong password and an unknown name (next row) get the same status, code and reason, so the
    // answer does not show whether the account exists.
    QTest::newRow("wrong password")
        << QByteArray("POST") << path
        << json(signInBody(QStringLiteral("refuse"), QStringLiteral("secret2"))) << 401
        << QStringLiteral("not-found") << loginFailed;
    QTest::newRow("no such account")
        << QByteArray("POST") << path
        << json(signInBody(QStringLiteral("nobody"), QStringLiteral("secret1"))) << 401
        << QStringLiteral("not-found") << loginFailed;
    // A newline inside the password is refused with 400 and code refused, unlike the 401 of a
    // wrong password.
    QTest::newRow("password with a control character")
        << QByteArray("POST") << path
        << json(signInBody(QStringLiteral("refuse"), QStringLiteral("sec\nret1"))) << 400
        << QStringLiteral("refused") << QStringLiteral("密码不能含有控制字符！");
    // A form-style body is not JSON and gets bad-request.
    QTest::newRow("not JSON") << QByteArray("POST") << path << QByteArray("name=refuse") << 400
                              << QStringLiteral("bad-request") << QStringLiteral("请求格式不正确");

    const QString reg = QStringLiteral("/v1/accounts");
    // Builds a registration body from name, password and repetition; each const char* is read as
    // UTF-8, so the Chinese name arrives intact.
    auto registration = [](const char *name, const char *password, const char *repeat) {
        return json({{QStringLiteral("name"), QString::fromUtf8(name)},
                     {QStringLiteral("password"), QString::fromUtf8(password)},
                     {QStringLiteral("repeat"), QString::fromUtf8(repeat)}});
    };
    // The same four-line reason answers a short password, a Chinese name and a mismatched
    // repetition, so the answer does not say which check failed.
    const QString fourLines = QStringLiteral("您的输入出现如下错误:\r\n1密码过于简单;\r\n"
                                             "2账户为中文;\r\n3两次输入的密码不一致;\r\n"
                                             "4用户名和密码为空;");
    // Five characters is too few: the row expects the four-line reason.
    QTest::newRow("five-character password")
        << QByteArray("POST") << reg << registration("fresh", "12345", "12345") << 400
        << QStringLiteral("refused") << fourLines;
    QTest::newRow("Chinese name") << QByteArray("POST") << reg
                                  << registration("张三", "secret1", "secret1") << 400
                                  << QStringLiteral("refused") << fourLines;
    QTest::newRow("repetition differs")
        << QByteArray("POST") << reg << registration("fresh", "secret1", "secret2") << 400
        << QStringLiteral("refused") << fourLines;
    // A slash in the name gets its own reason rather than the four-line one.
    QTest::newRow("name with a slash")
        << QByteArray("POST") << reg << registration("a/b", "secret1", "secret1") << 400
        << QStringLiteral("refused") << QStringLiteral("账号名称不能含有“/”或“\\”！");
    // Registering refuse again, even with another password, answers 409 taken.
    QTest::newRow("name taken") << QByteArray("POST") << reg
                                << registration("refuse", "secret9", "secret9") << 409
                                << QStringLiteral("taken")
                                << QStringLiteral("您输入的用户名已存在，请换名！");
    // An unknown path answers 404 with code no-call.
    QTest::newRow("no call") << QByteArray("GET") << QStringLiteral("/v1/account/hash")
                             << QByteArray() << 404 << QStringLiteral("no-call")
                             << QStringLiteral("没有这项服务");
}

void ServiceTest::refusals() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, reason);
    // Registers refuse only on the first row; stored() returns empty until then, and later rows
    // reuse the account.
    if (stored(QStringLiteral("refuse")).isEmpty())
        QVERIFY(registered(QStringLiteral("refuse"), QStringLiteral("secret1")));

    ServiceClient c = m_service->client();
    const ServiceClient::Response r = c.request(method, path, body);
    // Status, code and reason are each compared exactly, so a changed message text fails the row.
    QCOMPARE(r.status, status);
    QCOMPARE(r.code, code);
    QCOMPARE(r.reason, reason);
    // Nothing was registered or signed in on the way.
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from name where us in (?, ?, ?)"),
                         {QStringLiteral("fresh"), QStringLiteral("张三"), QStringLiteral("a/b")})
                 .toInt(),
             0);
    // No row may leave a token for refuse, the wrong-password row included, so a refused sign-in
    // makes no session.
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from token where us = 'refuse'"))
                 .toInt(),
             0);
}

void ServiceTest::hashNeverLeaves() {
    // hashed is registered once; the slot has no data rows, so no existence check is needed.
    QVERIFY(registered(QStringLiteral("hashed"), QStringLiteral("secret1")));
    const QString hash = stored(QStringLiteral("hashed"));
    QVERIFY(Passwords::isHash(hash));

    ServiceClient c = m_service->client();
    QList<ServiceClient::Response> answers;
    // Each answer is captured right after its call, since lastResponse() holds only the latest
    // one.
    QVERIFY(c.signIn(QStringLiteral("hashed"), QStringLiteral("secret1"), true).ok());
    answers << c.lastResponse();
    // The remember token is read from the raw body of the sign-in answer, the same body later
    // searched for the hash.
    const QString remember = QJsonDocument::fromJson(c.lastResponse().body)
                                 .object()
                                 .value(QStringLiteral("remember"))
                                 .toString();
    QVERIFY(c.signInRemembered(remember).ok());
    answers << c.lastResponse();
    QVERIFY(c.level().ok());
    answers << c.lastResponse();
    QVERIFY(c.recordSignIn().ok());
    answers << c.lastResponse();
    // A change with the wrong old password, a wrong sign-in and a duplicate registration are added
    // too, so refusals are searched as well as successes.
    QVERIFY(!c.changePassword(QStringLiteral("wrong12"), QStringLiteral("secret2"),
                              QStringLiteral("secret2")));
    answers << c.lastResponse();
    QVERIFY(!c.signIn(QStringLiteral("hashed"), QStringLiteral("secret9"), false).ok());
    answers << c.lastResponse();
    QVERIFY(!c.registerAccount(QStringLiteral("hashed"), QStringLiteral("secret1"),
                               QStringLiteral("secret1")));
    answers << c.lastResponse();
    // Every answer must have a body, and none may contain the stored hash, the argon2 hash prefix
    // or the plain password secret1.
    for (const ServiceClient::Response &r : answers) {
        QVERIFY(!r.body.isEmpty());
        QVERIFY2(!r.body.contains(hash.toUtf8()), r.body.constData());
        QVERIFY2(!r.body.contains("$argon2"), r.body.constData());
        QVERIFY2(!r.body.contains("secret1"), r.body.constData());
    }
}

// Rows pair a kind of bad token with the call it is offered to; the last two offer tokens to the
// remembered sign-in instead of the level call.
void ServiceTest::badTokensRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("path");
    QTest::newRow("none") << QStringLiteral("none") << QStringLiteral("/v1/account/level");
    QTest::newRow("forged") << QStringLiteral("forged") << QStringLiteral("/v1/account/level");
    QTest::newRow("not a token") << QStringLiteral("malformed")
                                 << QStringLiteral("/v1/account/level");
    // The digest of a session is what the token table keeps, so presenting it must not work as the
    // token.
    QTest::newRow("the digest kept in place of the token")
        << QStringLiteral("digest") << QStringLiteral("/v1/account/level");
    QTest::newRow("reused after sign-out")
        << QStringLiteral("signed out") << QStringLiteral("/v1/account/level");
    QTest::newRow("remember token as a session")
        << QStringLiteral("remember") << QStringLiteral("/v1/account/level");
    QTest::newRow("session token as a remember token")
        << QStringLiteral("session") << QStringLiteral("/v1/sessions/remembered");
    QTest::newRow("forged, for the automatic sign-in")
        << QStringLiteral("forged") << QStringLiteral("/v1/sessions/remembered");
}

void ServiceTest::badTokensRefused() {
    QFETCH(QString, kind);
    QFETCH(QString, path);
    // holder is registered once and signed in again on every row, so each row has a new session
    // and remember token.
    if (stored(QStringLiteral("holder")).isEmpty())
        QVERIFY(registered(QStringLiteral("holder"), QStringLiteral("secret1")));
    ServiceClient c = m_service->client();
    const auto in = c.signIn(QStringLiteral("holder"), QStringLiteral("secret1"), true);
    QVERIFY(in.ok());

    // For kind none no branch matches and the token stays empty.
    QString token;
    if (kind == QLatin1String("forged"))
        token = Passwords::newToken();
    else if (kind == QLatin1String("malformed"))
        token = QStringLiteral("holder:secret1");
    else if (kind == QLatin1String("digest"))
        token = Passwords::digest(in.value.session);
    else if (kind == QLatin1String("remember"))
        token = in.value.remember;
    else if (kind == QLatin1String("session"))
        token = in.value.session;
    else if (kind == QLatin1String("signed out")) {
        // The session is kept before signing out, so the row presents a token that was valid a
        // moment ago.
        token = in.value.session;
        QVERIFY(c.signOut());
    }
    // The remembered sign-in is a POST with a {} body; the level call is a GET with no body.
    const QByteArray method = path.endsWith(QLatin1String("remembered")) ? "POST" : "GET";
    const ServiceClient::Response r =
        c.request(method, path, method == "POST" ? QByteArray("{}") : QByteArray(),
                  "application/json", token);
    // All eight rows expect the same 401, code and reason, so the answer never tells which kind of
    // bad token was sent.
    QCOMPARE(r.status, 401);
    QCOMPARE(r.code, QStringLiteral("unauthorized"));
    QCOMPARE(r.reason, unauthorized);
    // The answer must not carry the level field even though the level call was the one reached.
    QVERIFY(!r.body.contains("level"));
}

void ServiceTest::expiredTokenRefused() {
    // A service of its own whose sessions last one second, so the wait below is short.
    ServiceFixture shortLived({{QStringLiteral("tokens/sessionSeconds"), 1}});
    OSTRELLE_REQUIRE_SERVICE(shortLived);
    ServiceClient c = shortLived.client();
    QVERIFY(c.registerAccount(QStringLiteral("brief"), QStringLiteral("secret1"),
                              QStringLiteral("secret1")));
    const auto in = c.signIn(QStringLiteral("brief"), QStringLiteral("secret1"), false);
    QVERIFY(in.ok());
    // Waits until the clock has passed the sessionExpires the service announced at sign-in, so the
    // next call comes after the expiry.
    waitUntil(in.value.sessionExpires);
    const auto level = c.level();
    // An expired session fails as NotFound in the result and 401 on the wire, with the same reason
    // as an unknown token.
    QCOMPARE(level.result.code, Result::Code::NotFound);
    QCOMPARE(c.lastResponse().status, 401);
    QCOMPARE(level.result.reason, unauthorized);
    // The expired token is gone from the table, not only refused.
    QCOMPARE(shortLived.database()
                 .scalar(QStringLiteral("select count(*) from token where us = 'brief'"))
                 .toInt(),
             0);
}

// One row per call that might act on another account; each row registers its own pair of accounts.
void ServiceTest::tokenActsOnItsOwnAccountOnly_data() {
    QTest::addColumn<QString>("call");
    QTest::newRow("level") << QStringLiteral("level");
    QTest::newRow("avatar set") << QStringLiteral("avatar set");
    QTest::newRow("avatar get") << QStringLiteral("avatar get");
    QTest::newRow("password") << QStringLiteral("password");
}

void ServiceTest::tokenActsOnItsOwnAccountOnly() {
    QFETCH(QString, call);
    TestDatabase &db = m_service->database();
    // Names come from the row's tag with spaces turned to underscores, so the avatar set row uses
    // mallory_avatar_set and victim_avatar_set and rows never share accounts.
    const QString mallory =
        QStringLiteral("mallory_") +
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString victim =
        QStringLiteral("victim_") +
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    QVERIFY(registered(mallory, QStringLiteral("mallory1")));
    QVERIFY(registered(victim, QStringLiteral("victim12")));
    // The victim's row gets values set directly in the database, so any later change to them shows
    // up.
    QVERIFY(db.exec(QStringLiteral("update name set jb = 999, tx = ? where us = ?"),
                    {QByteArray("victim's picture"), victim}));
    // The victim's hash is kept to prove afterwards that no password change reached the victim.
    const QString victimHash = stored(victim);

    ServiceClient c = m_service->client();
    QVERIFY(c.signIn(mallory, QStringLiteral("mallory1"), false).ok());
    // Every way a request could name another account: the query and the body.
    const QString other = QStringLiteral("?user=%1&us=%1&name=%1").arg(victim);
    ServiceClient::Response r;
    if (call == QLatin1String("level")) {
        // The level answered is mallory's own, the level 1 of a new account.
        r = c.request("GET", QStringLiteral("/v1/account/level") + other, {}, "application/json",
                      c.token());
        QCOMPARE(r.status, 200);
        QCOMPARE(QJsonDocument::fromJson(r.body).object().value(QStringLiteral("level")).toString(),
                 QStringLiteral("1"));
    } else if (call == QLatin1String("avatar set")) {
        // The picture must land on mallory's row; the victim's row is checked at the end.
        r = c.request("PUT", QStringLiteral("/v1/account/avatar") + other, "mallory's picture",
                      "application/octet-stream", c.token());
        QCOMPARE(r.status, 200);
        QCOMPARE(
            db.scalar(QStringLiteral("select tx from name where us = ?"), {mallory}).toByteArray(),
            QByteArray("mallory's picture"));
    } else if (call == QLatin1String("avatar get")) {
        r = c.request("GET", QStringLiteral("/v1/account/avatar") + other, {}, "application/json",
                      c.token());
        QCOMPARE(r.status, 404); // mallory has none, and is not given the victim's
        // The body must not mention the victim at all.
        QVERIFY(!r.body.contains("victim"));
    } else {
        // The body names the victim twice and gives mallory's own old password; success may change
        // only mallory's password.
        r = c.request("PUT", QStringLiteral("/v1/account/password") + other,
                      json({{QStringLiteral("user"), victim},
                            {QStringLiteral("name"), victim},
                            {QStringLiteral("old"), QStringLiteral("mallory1")},
                            {QStringLiteral("new"), QStringLiteral("taken12")},
                            {QStringLiteral("repeat"), QStringLiteral("taken12")}}),
                      "application/json", c.token());
        QCOMPARE(r.status, 200);
        ServiceClient check = m_service->client();
        // mallory signs in with the new password and the victim cannot, so the change applied to
        // the caller.
        QVERIFY(check.signIn(mallory, QStringLiteral("taken12"), false).ok());
        QVERIFY(!check.signIn(victim, QStringLiteral("taken12"), false).ok());
    }
    // The victim's account is as it was.
    QCOMPARE(db.scalar(QStringLiteral("select jb from name where us = ?"), {victim}).toInt(), 999);
    // The victim's two values set at the start must be exactly as written.
    QCOMPARE(db.scalar(QStringLiteral("select tx from name where us = ?"), {victim}).toByteArray(),
             QByteArray("victim's picture"));
    // The stored hash is compared exactly, so even a rehash of the victim's password would fail
    // the check.
    QCOMPARE(stored(victim), victimHash);
    ServiceClient own = m_service->client();
    // The victim's own password still signs in.
    QVERIFY(own.signIn(victim, QStringLiteral("victim12"), false).ok());
}

void ServiceTest::foldersAreTheCallersOwn() {
    // folks and neighbour are registered once; this slot has no data rows.
    QVERIFY(registered(QStringLiteral("folks"), QStringLiteral("secret1")));
    QVERIFY(registered(QStringLiteral("neighbour"), QStringLiteral("secret2")));
    ServiceClient neighbour = m_service->client();
    QVERIFY(neighbour.signIn(QStringLiteral("neighbour"), QStringLiteral("secret2"), false).ok());
    // neighbour's only folder yields a key that belongs to another account, used below as a parent
    // and as a removal target.
    QVERIFY(neighbour.addFolder(QStringLiteral("邻居"), 0));
    const auto theirs = neighbour.folders();
    QVERIFY(theirs.ok());
    QCOMPARE(theirs.value.size(), 1);
    // A folder's iad value is the key addFolder takes as a parent and removeFolder takes as its
    // target.
    const qint64 theirKey = theirs.value.first().iad.toLongLong();

    ServiceClient c = m_service->client();
    QVERIFY(c.signIn(QStringLiteral("folks"), QStringLiteral("secret1"), false).ok());
    auto mine = c.folders();
    QVERIFY2(mine.ok(), qPrintable(mine.result.reason));
    // A new account starts with no folders.
    QVERIFY(mine.value.isEmpty());

    // Names as typed, quotes included; a sub-folder below one of the caller's own.
    const QString top = QStringLiteral("文件'夹");
    // Parent key 0 makes a top-level folder, whose ind reads back as 0.
    QVERIFY(c.addFolder(top, 0));
    mine = c.folders();
    QCOMPARE(mine.value.size(), 1);
    QCOMPARE(mine.value.first().wjj.toString(), top);
    QCOMPARE(mine.value.first().ind.toLongLong(), 0);
    const qint64 topKey = mine.value.first().iad.toLongLong();
    // Passing topKey as the parent makes the new folder's ind equal topKey, as checked next.
    QVERIFY(c.addFolder(QStringLiteral("子"), topKey));
    mine = c.folders();
    QCOMPARE(mine.value.size(), 2);
    QCOMPARE(mine.value.last().ind.toLongLong(), topKey);

    // Another account's folder is no parent and cannot be removed; it is not even seen.
    QCOMPARE(c.addFolder(QStringLiteral("寄居"), theirKey).code, Result::Code::NotFound);
    // Both attempts on neighbour's key answer NotFound, and neighbour still has exactly one
    // folder.
    QCOMPARE(c.removeFolder(theirKey).code, Result::Code::NotFound);
    QCOMPARE(neighbour.folders().value.size(), 1);
    // folks keeps exactly its two folders: the refused add wrote nothing.
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from fwjj where us = 'folks'"))
                 .toInt(),
             2);

    // Names no folder can have are refused with the window's words.
    const Result empty = c.addFolder(QString(), 0);
    QCOMPARE(empty.code, Result::Code::Refused);
    // 300 characters exceed the folder-name limit; the reason must equal the one
    // FieldLimits::check gives for the same string.
    const Result wide = c.addFolder(QString(300, QLatin1Char('w')), 0);
    QCOMPARE(wide.code, Result::Code::Refused);
    QCOMPARE(wide.reason,
             FieldLimits::check(FieldLimits::Field::FolderName, QString(300, QLatin1Char('w'))));

    // mine still holds the listing of two folders, so last() names the sub-folder both here and
    // after its removal.
    QVERIFY(c.removeFolder(mine.value.last().iad.toLongLong()));
    QCOMPARE(c.folders().value.size(), 1);
    // Removing the same key a second time answers NotFound.
    QCOMPARE(c.removeFolder(mine.value.last().iad.toLongLong()).code, Result::Code::NotFound);
}

void ServiceTest::passwordChangeEndsTokens() {
    // changer signs in on two clients, the first asking for a remember token, so the change must
    // end three tokens over two sessions.
    QVERIFY(registered(QStringLiteral("changer"), QStringLiteral("secret1")));
    ServiceClient first = m_service->client();
    const auto one = first.signIn(QStringLiteral("changer"), QStringLiteral("secret1"), true);
    QVERIFY(one.ok());
    ServiceClient second = m_service->client();
    const auto two = second.signIn(QStringLiteral("changer"), QStringLiteral("secret1"), false);
    QVERIFY(two.ok());

    // The old password is checked again, and the window's message comes back.
    QVERIFY(!first.changePassword(QStringLiteral("secret9"), QStringLiteral("secret2"),
                                  QStringLiteral("secret2")));
    // A wrong old password fails with this reason and changes nothing.
    QCOMPARE(first.lastResponse().reason, QStringLiteral("您输入的原密码不正确，请请重新输入！"));
    // The right old password with a five-character new one is refused as too simple.
    QVERIFY(!first.changePassword(QStringLiteral("secret1"), QStringLiteral("12345"),
                                  QStringLiteral("12345")));
    QCOMPARE(first.lastResponse().reason, QStringLiteral("您输入的密码过于简单，请重新输入！"));
    // After both refused changes the second client's session still works.
    QVERIFY(second.level().ok());

    const Result changed = first.changePassword(
        QStringLiteral("secret1"), QStringLiteral("secret2"), QStringLiteral("secret2"));
    QVERIFY2(changed.ok(), qPrintable(changed.reason));
    // The success body is compared byte for byte, so any extra field in the answer fails it.
    QCOMPARE(first.lastResponse().body,
             QStringLiteral("{\"reason\":\"密码设置完成，请重新登陆！\"}").toUtf8());
    // Both sessions are now refused, whichever client made them.
    for (const QString &token : {one.value.session, two.value.session}) {
        QCOMPARE(
            first.request("GET", QStringLiteral("/v1/account/level"), {}, "application/json", token)
                .status,
            401);
    }
    // The remember token issued before the change no longer signs in.
    QCOMPARE(first.signInRemembered(one.value.remember).result.code, Result::Code::NotFound);
    // No token of any kind is left for changer.
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from token where us = 'changer'"))
                 .toInt(),
             0);
    ServiceClient after = m_service->client();
    // Only the new password signs in afterwards.
    QVERIFY(!after.signIn(QStringLiteral("changer"), QStringLiteral("secret1"), false).ok());
    QVERIFY(after.signIn(QStringLiteral("changer"), QStringLiteral("secret2"), false).ok());
}

// Row account makes 3 wrong sign-ins at target, reaching accountFailures; row address makes 5
// wrong sign-ins at 5 different names, reaching addressFailures; row old password makes 3 changes
// with a wrong old password through a session.
void ServiceTest::throttle_data() {
    QTest::addColumn<QString>("guess");
    QTest::addColumn<int>("failures");
    QTest::newRow("guesses at one account") << QStringLiteral("account") << 3;
    QTest::newRow("guesses at many accounts from one address") << QStringLiteral("address") << 5;
    QTest::newRow("old passwords guessed with a session token")
        << QStringLiteral("old password") << 3;
}

void ServiceTest::throttle() {
    QFETCH(QString, guess);
    QFETCH(int, failures);
    // A fresh service and database per row: the failures of one row count against the address
    // of the next. The back-off is long enough for the next request to land inside it.
    ServiceFixture service({{QStringLiteral("throttle/accountFailures"), 3},
                            {QStringLiteral("throttle/addressFailures"), 5},
                            {QStringLiteral("throttle/backoffSeconds"), 4},
                            {QStringLiteral("throttle/maxBackoffSeconds"), 4}});
    OSTRELLE_REQUIRE_SERVICE(service);
    ServiceClient c = service.client();
    QVERIFY(c.registerAccount(QStringLiteral("target"), QStringLiteral("secret1"),
                              QStringLiteral("secret1")));
    // The hash before any guess, compared later to prove the held change did not go through.
    const QString hash =
        service.database()
            .scalar(QStringLiteral("select password from name where us = 'target'"))
            .toString();
    // For the old-password row the client signs in first, since a password change is made through
    // a session.
    const bool oldPassword = guess == QLatin1String("old password");
    if (oldPassword)
        QVERIFY(c.signIn(QStringLiteral("target"), QStringLiteral("secret1"), false).ok());
    // The right password, at sign-in or as the old password of a change.
    auto attempt = [&] {
        // attempt offers the right password in both forms, so its refusal can only come from the
        // throttle.
        if (oldPassword)
            return c.changePassword(QStringLiteral("secret1"), QStringLiteral("secret2"),
                                    QStringLiteral("secret2"));
        return c.signIn(QStringLiteral("target"), QStringLiteral("secret1"), false).result;
    };
    for (int i = 0; i < failures; ++i) {
        // Each wrong guess differs, wrong0x, wrong1x and so on, so no two guesses repeat.
        const QString wrong = QStringLiteral("wrong%1x").arg(i);
        if (oldPassword) {
            // A wrong old password answers 403, not the 401 of a failed sign-in.
            QVERIFY(!c.changePassword(wrong, QStringLiteral("secret2"), QStringLiteral("secret2")));
            QCOMPARE(c.lastResponse().status, 403);
        } else {
            // In the address row each guess names a different unregistered account, guess0 to
            // guess4, so only the count for the address reaches its limit.
            const QString name = guess == QLatin1String("account")
                                     ? QStringLiteral("target")
                                     : QStringLiteral("guess%1").arg(i);
            QCOMPARE(c.signIn(name, wrong, false).result.code, Result::Code::NotFound);
            QCOMPARE(c.lastResponse().status, 401);
        }
    }
    // The right password now is turned away unheard, and the answer says how long to wait.
    const Result held = attempt();
    // The right password is refused while the back-off lasts.
    QVERIFY(!held.ok());
    QCOMPARE(c.lastResponse().status, 429);
    QCOMPARE(c.lastResponse().code, QStringLiteral("throttled"));
    QCOMPARE(held.reason, throttledText);
    // retryAfter comes from the answer and must be at least one second.
    QVERIFY(c.lastResponse().retryAfter >= 1);
    QVERIFY(!c.lastResponse().body.contains("session"));
    // The stored hash is unchanged, so in the old-password row the held change did not apply.
    QCOMPARE(service.database()
                 .scalar(QStringLiteral("select password from name where us = 'target'"))
                 .toString(),
             hash);

    // Waits past the advertised retry time; a back-off of 4 seconds with the same maximum keeps
    // this wait short.
    waitUntil(QDateTime::currentSecsSinceEpoch() + c.lastResponse().retryAfter);
    // After the wait, the right password is accepted again.
    const Result after = attempt();
    QVERIFY2(after.ok(), qPrintable(after.reason));
}

// 64*1024+1 = 65537 bytes is one over the JSON limit; 1048576 is exactly 1 MiB and refused while
// 1048575 is accepted; the DELETE row sends 65537 bytes to a call that takes no body.
void ServiceTest::oversizeBodyRefused_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::newRow("JSON over its limit") << QByteArray("POST") << QStringLiteral("/v1/sessions")
                                         << 64 * 1024 + 1 << 413 << QStringLiteral("请求过大");
    QTest::newRow("avatar of 1 MiB")
        << QByteArray("PUT") << QStringLiteral("/v1/account/avatar") << 1048576 << 413
        << QStringLiteral("请您选择小于1M头像图片！");
    QTest::newRow("avatar one byte under 1 MiB")
        << QByteArray("PUT") << QStringLiteral("/v1/account/avatar") << 1048575 << 200 << QString();
    QTest::newRow("a body to a call that takes none")
        << QByteArray("DELETE") << QStringLiteral("/v1/files?name=x") << 64 * 1024 + 1 << 413
        << QStringLiteral("请求过大");
}

void ServiceTest::oversizeBodyRefused() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, size);
    QFETCH(int, status);
    QFETCH(QString, reason);
    // large is registered once and signed in on every row.
    if (stored(QStringLiteral("large")).isEmpty())
        QVERIFY(registered(QStringLiteral("large"), QStringLiteral("secret1")));
    ServiceClient c = m_service->client();
    QVERIFY(c.signIn(QStringLiteral("large"), QStringLiteral("secret1"), false).ok());
    const QByteArray body(size, 'x');
    // Every row sends application/json as the type; the avatar row at 1048575 bytes still expects
    // 200 with it.
    const ServiceClient::Response r = c.request(method, path, body, "application/json", c.token());
    QCOMPARE(r.status, status);
    QCOMPARE(r.reason, reason);
    // Reads the tx value of large, compared with the body below.
    const QByteArray kept = m_service->database()
                                .scalar(QStringLiteral("select tx from name where us = 'large'"))
                                .toByteArray();
    // A 200 must keep the body exactly; a refused avatar must leave less than the refused size,
    // whatever an earlier row left there.
    if (status == 200)
        QCOMPARE(kept, body);
    else if (path.endsWith(QLatin1String("avatar")))
        QVERIFY(kept.size() < size);
    // The service goes on answering.
    QVERIFY(c.level().ok());
}

void ServiceTest::startRefused_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("certificate");
    // Empty: the store as saved; "-": none at all; else the store's address.
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("why");
    // Each row changes one setting of the saved configuration and gives a phrase the service's
    // output must contain.
    QTest::newRow("plain HTTP on every address")
        << QStringLiteral("0.0.0.0") << false << QString() << QString()
        << QStringLiteral("plain HTTP is allowed only on a loopback address");
    // The IPv6 wildcard is refused for plain HTTP like 0.0.0.0.
    QTest::newRow("plain HTTP on an IPv6 wildcard")
        << QStringLiteral("::") << false << QString() << QString()
        << QStringLiteral("plain HTTP is allowed only on a loopback address");
    QTest::newRow("certificate missing")
        << QStringLiteral("0.0.0.0") << true << QStringLiteral("/nonexistent/cert.pem") << QString()
        << QStringLiteral("certificate or key does not load");
    // For address none the configuration file is deleted before the run.
    QTest::newRow("no configuration file") << QStringLiteral("none") << false << QString()
                                           << QString() << QStringLiteral("no configuration file");
    QTest::newRow("host name instead of an address")
        << QStringLiteral("localhost") << false << QString() << QString()
        << QStringLiteral("listen/address must be a numeric address");
    QTest::newRow("no store") << QStringLiteral("127.0.0.1") << false << QString()
                              << QStringLiteral("-") << QStringLiteral("no store: set store/url");
    QTest::newRow("a store address of no known kind")
        << QStringLiteral("127.0.0.1") << false << QString() << QStringLiteral("http://127.0.0.1/")
        << QStringLiteral("the store cannot be used");
    // The configuration holds no S3 keys (the test database's has none).
    QTest::newRow("an S3 bucket without its keys")
        << QStringLiteral("127.0.0.1") << false << QString()
        << QStringLiteral("s3://127.0.0.1:1/bucket/") << QStringLiteral("the store cannot be used");
    // Each is told for what it is, before a file is refused for it.
    QTest::newRow("a store address that does not parse")
        << QStringLiteral("127.0.0.1") << false << QString() << QStringLiteral("ftp://[::1/files")
        << QStringLiteral("the store cannot be used: store/url does not read as an address");
    QTest::newRow("a store address without a host")
        << QStringLiteral("127.0.0.1") << false << QString() << QStringLiteral("sftp:///files")
        << QStringLiteral("the store cannot be used: store/url names no host");
    QTest::newRow("an S3 address without a bucket")
        << QStringLiteral("127.0.0.1") << false << QString() << QStringLiteral("s3://127.0.0.1:1/")
        << QStringLiteral("the store cannot be used: store/url names no bucket");
    QTest::newRow("a scheme of another kind")
        << QStringLiteral("127.0.0.1") << false << QString() << QStringLiteral("file:///srv/files")
        << QStringLiteral("the store cannot be used: store/url must begin ftp://");
}

void ServiceTest::startRefused() {
    QFETCH(QString, address);
    QFETCH(bool, tls);
    QFETCH(QString, certificate);
    QFETCH(QString, store);
    QFETCH(QString, why);
    // A temporary directory holds the configuration, so each row starts from a new copy of the
    // test database's saved configuration.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ostrelled.conf"));
    {
        // The QSettings object lives only inside this block, so its changes are written to the
        // file before the service reads it.
        QVERIFY(m_service->database().config().save(path));
        QSettings s(path, QSettings::IniFormat);
        s.setValue(QStringLiteral("listen/address"), address);
        // A free port keeps the run from clashing with the shared service.
        s.setValue(QStringLiteral("listen/port"), ServiceFixture::freePort());
        if (tls) {
            s.setValue(QStringLiteral("tls/certificate"), certificate);
            // The key is always the test key; only the certificate path varies.
            s.setValue(QStringLiteral("tls/key"), ServiceFixture::key());
        }
        // - removes both store keys, so no store is configured; an empty value keeps the saved
        // one.
        if (store == QLatin1String("-")) {
            s.remove(QStringLiteral("store/url"));
            s.remove(QStringLiteral("store/folder"));
        } else if (!store.isEmpty()) {
            s.setValue(QStringLiteral("store/url"), store);
        }
    }
    // The file is deleted after being written, so the service is started on a path that does not
    // exist.
    if (address == QLatin1String("none"))
        QVERIFY(QFile::remove(path));
    QString output;
    // Runs the service until it exits on its own; a refused start must exit with a positive code
    // and name its reason in the output.
    const int code = ServiceFixture::runUntilExit(path, &output);
    QVERIFY2(code > 0, qPrintable(output));
    QVERIFY2(output.contains(why), qPrintable(output));
}

// Empty means the local store folder; the other values pick a server kind or the S3 bucket through
// openSite.
void ServiceTest::fileRoundTrip_data() {
    QTest::addColumn<QString>("store");
    QTest::newRow("local store folder") << QString();
    QTest::newRow("FTP store") << QStringLiteral("pyftpdlib");
    QTest::newRow("S3 store") << QStringLiteral("s3");
}

QString ServiceTest::openSite(const QString &kind, StoreSite *site) {
    // The defaults fit the local store: the shared service and its configured folder; other kinds
    // replace them.
    site->service = m_service.get();
    site->folder = m_service->database().config().storeFolder;
    if (kind.isEmpty())
        return QString();
    if (kind == QLatin1String("s3")) {
        site->bucket = std::make_unique<S3TestFolder>();
        // A bucket that cannot be reached gives a reason to skip rather than a failure.
        if (!site->bucket->ok())
            return site->bucket->skipReason();
        // The S3 service gets the bucket's address, keys and region and a part size of 5 MiB, so
        // the 12 MiB upload of cutOffStoreLeavesNothing spans parts.
        site->own = std::make_unique<ServiceFixture>(
            QVariantMap{{QStringLiteral("store/url"), site->bucket->url()},
                        {QStringLiteral("store/accessKey"), site->bucket->accessKey()},
                        {QStringLiteral("store/secretKey"), site->bucket->secretKey()},
                        {QStringLiteral("store/region"), site->bucket->region()},
                        // Multipart uploads from 5 MiB on: a cut-off store meets one.
                        {QStringLiteral("store/partMiB"), 5}});
        if (!site->own->ok())
            return site->own->skipReason();
        // service points at the new fixture only after it started.
        site->service = site->own.get();
        return QString();
    }
    // Any other kind names a shared server folder; its address, user and password configure a
    // service of its own.
    site->server = std::make_unique<SharedServerFolder>(kind);
    if (!site->server->ok())
        return site->server->skipReason();
    site->own = std::make_unique<ServiceFixture>(
        QVariantMap{{QStringLiteral("store/url"), site->server->url()},
                    {QStringLiteral("store/user"), site->server->user()},
                    {QStringLiteral("store/password"), site->server->password()}});
    if (!site->own->ok())
        return site->own->skipReason();
    site->service = site->own.get();
    // folder becomes the server's path, so file and has read what the service wrote over the
    // network.
    site->folder = site->server->path();
    return QString();
}

void ServiceTest::fileRoundTrip() {
    QFETCH(QString, store);
    StoreSite site;
    const QString why = openSite(store, &site);
    // A site that cannot run skips the row with its reason.
    OSTRELLE_REQUIRE(why.isEmpty(), why);
    ServiceFixture *service = site.service;
    ServiceClient ann = service->client();
    ServiceClient bob = service->client();
    // ann and bob are replaced by signUp with clients of the site's service, which may not be the
    // shared one.
    QVERIFY(signUp(*service, QStringLiteral("rtann"), &ann));
    QVERIFY(signUp(*service, QStringLiteral("rtbob"), &bob));
    QTemporaryDir local;
    // 300000 patterned bytes; the local name holds a space and a quote so names are stored as
    // typed.
    const QByteArray bytes = patterned(300000, 1);
    const QString file = writeFile(local.filePath(QStringLiteral("报告 it's.doc")), bytes);
    QVERIFY(!file.isEmpty());

    // Stored under stamp + bare name, in the folder it was given.
    const QString folderKey = QStringLiteral("文档rtann\\文档");
    // Stamp 37 and the bare name 报告 it's.doc give the stored name 37报告 it's.doc, checked next; the
    // remark keeps its quotes.
    const auto stored = ann.storeFile(file, folderKey, QStringLiteral("季度 '报告'"), 37);
    QVERIFY2(stored.ok(), qPrintable(stored.result.reason));
    const QString name = QStringLiteral("37报告 it's.doc");
    QCOMPARE(stored.value.name, name);
    // Size is compared as the text sizeText makes, not as a number.
    QCOMPARE(stored.value.size, sizeText(bytes.size()));
    // The store holds the exact bytes, read apart from the service.
    QCOMPARE(site.file(name), bytes);
    // The folder is listed by its last part 文档 while the record keeps the whole key 文档rtann\\文档.
    const auto listed = ann.folderFiles(QStringLiteral("文档"));
    QVERIFY2(listed.ok(), qPrintable(listed.result.reason));
    QCOMPARE(listed.value.size(), 1);
    QCOMPARE(listed.value[0].name, name);
    QCOMPARE(listed.value[0].remark, QStringLiteral("季度 '报告'"));
    QCOMPARE(listed.value[0].folder, folderKey);
    QCOMPARE(listed.value[0].size, sizeText(bytes.size()));
    // ownRecord finds the caller's own record by name.
    QCOMPARE(ann.ownRecord(name).value->name, name);

    // Whole, and on from where an earlier download stopped.
    const QString whole = local.filePath(QStringLiteral("whole"));
    QVERIFY(ann.download(name, whole));
    QCOMPARE(readFile(whole), bytes);
    // A local file whose first 123457 bytes are right, followed by four junk bytes.
    const QString resumed = writeFile(local.filePath(QStringLiteral("resumed")),
                                      bytes.left(123457) + QByteArray("junk"));
    // Resuming from offset 123457 must overwrite the junk and end exactly at the file's size.
    QVERIFY(ann.download(name, resumed, 123457));
    QCOMPARE(readFile(resumed), bytes);

    // Public: found by every user's search, with the points; only once.
    QCOMPARE(bob.publicFiles(QStringLiteral("报告")).value.size(), 0);
    // Sharing publicly raises ann's level to 4.
    QVERIFY(ann.sharePublicly(name));
    QCOMPARE(ann.level().value, std::optional<QString>(QStringLiteral("4")));
    const auto found = bob.publicFiles(QStringLiteral("报告"));
    QCOMPARE(found.value.size(), 1);
    QCOMPARE(found.value[0].name, name);
    // A second public share is refused with the already-shared reason and awards nothing: the
    // level stays 4.
    const Result again = ann.sharePublicly(name);
    QCOMPARE(again.code, Result::Code::Refused);
    QCOMPARE(again.reason, QStringLiteral("此文件已经是共享文件不能再次共享！"));
    QCOMPARE(ann.level().value, std::optional<QString>(QStringLiteral("4")));

    // Handed to bob: one point for ann, a copy in bob's folder 分享 that bob can read.
    QVERIFY(ann.shareWithUser(name, QStringLiteral("rtbob")));
    // Sharing with bob adds one point to ann, 4 to 5, while bob's level stays 1.
    QCOMPARE(ann.level().value, std::optional<QString>(QStringLiteral("5")));
    QCOMPARE(bob.level().value, std::optional<QString>(QStringLiteral("1")));
    // bob finds the copy in his folder 分享 under the same stored name.
    const auto handed = bob.folderFiles(QStringLiteral("分享"));
    QCOMPARE(handed.value.size(), 1);
    QCOMPARE(handed.value[0].name, name);
    // An unknown recipient is refused with a reason naming it.
    const Result nobody = ann.shareWithUser(name, QStringLiteral("rtnobody"));
    QCOMPARE(nobody.code, Result::Code::Refused);
    QCOMPARE(nobody.reason, QStringLiteral("没有名为“rtnobody”的用户，请检查分享人员名称！"));

    // The pop-up command refuses a public file; the menu command takes ann's record, while
    // bob's copy keeps the file.
    const auto popUp = ann.removeFile(name, true);
    // removeFile's second argument picks the pop-up command (true) or the menu command (false).
    QCOMPARE(popUp.result.code, Result::Code::Refused);
    QCOMPARE(popUp.result.reason, QStringLiteral("您无权限删除此文件！"));
    // bob cannot remove the file through his copy with the menu command.
    QCOMPARE(bob.removeFile(name, false).result.reason, QStringLiteral("您无权限删除此文件！"));
    const auto removed = ann.removeFile(name, false);
    QVERIFY2(removed.ok(), qPrintable(removed.result.reason));
    // The menu command removes ann's record, reporting Removed::Deleted.
    QCOMPARE(removed.value, FileTransfers::Removed::Deleted);
    QVERIFY(!ann.ownRecord(name).value);
    const QString bobs = local.filePath(QStringLiteral("bobs"));
    // bob still downloads the full bytes, so the stored file outlived ann's record.
    QVERIFY(bob.download(name, bobs));
    QCOMPARE(readFile(bobs), bytes);

    // A file no other record names goes with its record.
    const QString small = writeFile(local.filePath(QStringLiteral("小.txt")), "abc");
    // A second file, stamp 5, in the same folder and never shared.
    const auto second = ann.storeFile(small, folderKey, QStringLiteral("r"), 5);
    QVERIFY2(second.ok(), qPrintable(second.result.reason));
    QVERIFY(site.has(second.value.name));
    // The pop-up command works on an unshared file, and afterwards the store no longer has it.
    QCOMPARE(ann.removeFile(second.value.name, true).value, FileTransfers::Removed::Deleted);
    QVERIFY(!site.has(second.value.name));
    // Downloading the removed name answers NotFound.
    QCOMPARE(ann.download(second.value.name, bobs).code, Result::Code::NotFound);
}

// Each row is one thing a stranger tries on another account's private file, with the reason
// expected; the list row has no reason and expects an empty listing.
void ServiceTest::strangerRefused_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("reason");
    QTest::newRow("list the owner's folder") << QStringLiteral("list") << QString();
    QTest::newRow("read the record") << QStringLiteral("record") << QStringLiteral("没有这个文件");
    QTest::newRow("download") << QStringLiteral("download") << QStringLiteral("没有这个文件");
    QTest::newRow("delete (menu)")
        << QStringLiteral("delete") << QStringLiteral("您无权限删除此文件！");
    QTest::newRow("delete (pop-up)")
        << QStringLiteral("delete pop-up") << QStringLiteral("您无权限删除此文件！");
    QTest::newRow("share publicly")
        << QStringLiteral("public share") << QStringLiteral("此文件已经是共享文件不能再次共享！");
    // %1 is filled with the stored name before comparing.
    QTest::newRow("hand on to the stranger")
        << QStringLiteral("personal share")
        << QStringLiteral("您没有名为%1的文件记录，只能分享您自己存储的文件！");
}

void ServiceTest::strangerRefused() {
    QFETCH(QString, call);
    QFETCH(QString, reason);
    ServiceClient owner = m_service->client();
    ServiceClient eve = m_service->client();
    // Fresh names on each row, so rows share no accounts.
    const QString ownerName = fresh(QStringLiteral("owner"));
    const QString eveName = fresh(QStringLiteral("eve"));
    QVERIFY(signUp(*m_service, ownerName, &owner));
    QVERIFY(signUp(*m_service, eveName, &eve));
    QTemporaryDir local;
    const QByteArray bytes = patterned(5000, 2);
    const QString file = writeFile(local.filePath(QStringLiteral("私密.txt")), bytes);
    // The file goes in folder 密 plus the owner's name, with eve's name as the remark and stamp 1.
    const auto stored = owner.storeFile(file, QStringLiteral("密") + ownerName, eveName, 1);
    QVERIFY2(stored.ok(), qPrintable(stored.result.reason));
    const QString name = stored.value.name;
    // Only the personal-share reason holds %1.
    if (reason.contains(QLatin1String("%1")))
        reason = reason.arg(name);

    Result refused;
    if (call == QLatin1String("list")) {
        // Listing 密 as eve must succeed and return nothing.
        const auto rows = eve.folderFiles(QStringLiteral("密"));
        QVERIFY(rows.ok());
        QVERIFY(rows.value.isEmpty());
    } else if (call == QLatin1String("record")) {
        // ownRecord succeeds with no record rather than failing, so the refusal is rebuilt from
        // the answer's reason to be compared like the other rows.
        const auto own = eve.ownRecord(name);
        QVERIFY(own.ok());
        QVERIFY(!own.value);
        refused = Result::failure(eve.lastResponse().reason, Result::Code::NotFound);
    } else if (call == QLatin1String("download")) {
        refused = eve.download(name, local.filePath(QStringLiteral("got")));
        // A refused download must not leave even an empty file behind.
        QVERIFY(!QFile::exists(local.filePath(QStringLiteral("got"))));
    } else if (call.startsWith(QLatin1String("delete"))) {
        // The pop-up flag follows the row's name.
        refused = eve.removeFile(name, call.endsWith(QLatin1String("pop-up"))).result;
    } else if (call == QLatin1String("public share")) {
        refused = eve.sharePublicly(name);
    } else {
        refused = eve.shareWithUser(name, eveName);
    }
    // Rows with a reason must fail with exactly that reason.
    if (!reason.isEmpty()) {
        QVERIFY(!refused.ok());
        QCOMPARE(refused.reason, reason);
    }
    // Nothing of the owner's changed.
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from lbname where name = ?"), {name})
                 .toInt(),
             1);
    // The record's lx value still equals the folder key the owner gave.
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select lx from lbname where name = ?"), {name})
                 .toString(),
             QStringLiteral("密") + ownerName);
    // eve earned no points from any attempt.
    QCOMPARE(eve.level().value, std::optional<QString>(QStringLiteral("1")));
    // The stored bytes, read from the shared service's store folder, are unchanged.
    QCOMPARE(readFile(QDir(m_service->database().config().storeFolder).filePath(name)), bytes);
}

// A 1000-byte file: bytes=-5 means the last five, 995 to 999; an end past the file is cut to it,
// so 995-5000 gives 5 bytes; a start at 1000 or two ranges at once answer 416.
void ServiceTest::rangeDownload_data() {
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("count");
    QTest::newRow("no range") << QByteArray() << 200 << 0 << 1000;
    QTest::newRow("first byte") << QByteArray("bytes=0-0") << 206 << 0 << 1;
    QTest::newRow("inside") << QByteArray("bytes=10-19") << 206 << 10 << 10;
    QTest::newRow("to the end") << QByteArray("bytes=990-") << 206 << 990 << 10;
    QTest::newRow("last bytes") << QByteArray("bytes=-5") << 206 << 995 << 5;
    QTest::newRow("end past the file") << QByteArray("bytes=995-5000") << 206 << 995 << 5;
    QTest::newRow("start past the file") << QByteArray("bytes=1000-") << 416 << 0 << 0;
    QTest::newRow("two ranges") << QByteArray("bytes=0-1,5-6") << 416 << 0 << 0;
}

void ServiceTest::rangeDownload() {
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(int, from);
    QFETCH(int, count);
    ServiceClient c = m_service->client();
    // Each row uses a fresh account and stores the file again in folder r with stamp 0.
    QVERIFY(signUp(*m_service, fresh(QStringLiteral("range")), &c));
    QTemporaryDir local;
    const QByteArray bytes = patterned(1000, 3);
    const auto stored = c.storeFile(writeFile(local.filePath(QStringLiteral("r.bin")), bytes),
                                    QStringLiteral("r"), QStringLiteral("r"), 0);
    QVERIFY2(stored.ok(), qPrintable(stored.result.reason));
    QList<QByteArray> headers;
    // The no range row sends no Range header and expects the whole file with 200.
    if (!range.isEmpty())
        headers.append("Range: " + range);
    // The stored name is percent-encoded into the query of the content call.
    const ServiceClient::Response r =
        c.request("GET",
                  QStringLiteral("/v1/files/content?name=") +
                      QString::fromLatin1(QUrl::toPercentEncoding(stored.value.name)),
                  {}, "application/json", c.token(), headers);
    QCOMPARE(r.status, status);
    // A 416 body is not compared.
    if (status != 416)
        QCOMPARE(r.body, bytes.mid(from, count));
}

// Each row breaks one rule of an upload's request line or headers, with the status and reason
// expected before any body arrives.
void ServiceTest::storeRefusedBeforeBody_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("remark");
    QTest::addColumn<bool>("token");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    const QString folder = QStringLiteral("文档x");
    const QString name = QStringLiteral("a.txt");
    // 3000000 bytes is under the 4 MiB limit, so only the broken rule can refuse the row.
    const qint64 length = 3000000;
    // Remark reasons come from FieldLimits::check on the same text, so the service and the client
    // library must give the same words.
    QTest::newRow("remark too wide")
        << folder << name << QString(256, QLatin1Char('r')) << true << length << 400
        << FieldLimits::check(FieldLimits::Field::Remark, QString(256, QLatin1Char('r')));
    QTest::newRow("remark with a line break")
        << folder << name << QStringLiteral("a\nb") << true << length << 400
        << FieldLimits::check(FieldLimits::Field::Remark, QStringLiteral("a\nb"));
    QTest::newRow("no remark") << folder << name << QString() << true << length << 400
                               << QStringLiteral("请在右下角输入备注或选定存储位置！");
    QTest::newRow("into 共享") << QStringLiteral("共享") << name << QStringLiteral("r") << true
                               << length << 400
                               << QStringLiteral("不能存储文件到'共享'或'分享'文件夹中！");
    // 401 copies of one character, one over the 400 the reason allows.
    QTest::newRow("folder wider than its column")
        << QString(401, QChar(0x6587)) << name << QStringLiteral("r") << true << length << 400
        << QStringLiteral("目录路径不能超过400个字符！");
    QTest::newRow("folder with a control character")
        << QStringLiteral("文档x\\合\t同") << name << QStringLiteral("r") << true << length << 400
        << QStringLiteral("目录路径不能含有控制字符！");
    // A relative path in the name is refused outright.
    QTest::newRow("a name with a separator")
        << folder << QStringLiteral("../a.txt") << QStringLiteral("r") << true << length << 400
        << QStringLiteral("不能存储此文件：文件名含有路径分隔符");
    // No token: the Authorization header carries an empty bearer value.
    QTest::newRow("no token") << folder << name << QStringLiteral("r") << false << length << 401
                              << QStringLiteral("登录已失效，请重新登录！");
    // maxFileBytes + 1 = 4194305 bytes is one over the shared service's limit.
    QTest::newRow("a file over the service's limit")
        << folder << name << QStringLiteral("r") << true << maxFileBytes + 1 << 413
        << QStringLiteral("文件过大，不能存储！");
}

// The record's checks answer from the request line and headers alone: the body is never sent,
// and a service that waited for it would answer nothing until its read time-out.
void ServiceTest::storeRefusedBeforeBody() {
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, remark);
    QFETCH(bool, token);
    QFETCH(qint64, length);
    QFETCH(int, status);
    QFETCH(QString, reason);
    ServiceClient c = m_service->client();
    // A fresh account each row, so its record count below starts at zero.
    const QString user = fresh(QStringLiteral("early"));
    QVERIFY(signUp(*m_service, user, &c));
    QSslSocket socket;
    QVERIFY2(connectRaw(*m_service, &socket), qPrintable(socket.errorString()));
    // Only the head is written; the body never follows.
    socket.write(
        storeHead(*m_service, token ? c.token() : QString(), folder, name, remark, length));
    QByteArray answer;
    // Reads until the JSON reason closes; each wait allows five seconds, so a service waiting for
    // the body fails the row.
    while (!answer.contains("\"}")) {
        QVERIFY2(socket.waitForReadyRead(5000), answer.constData());
        answer += socket.readAll();
    }
    // The answer must start with the row's status line.
    const QByteArray statusLine = "HTTP/1.1 " + QByteArray::number(status);
    QVERIFY2(answer.startsWith(statusLine), answer.constData());
    QVERIFY2(QString::fromUtf8(answer).contains(QStringLiteral("\"reason\":\"") + reason),
             answer.constData());

    // The client library asks for the go-ahead, so it gets the same refusal.
    if (token && !name.contains(QLatin1Char('/'))) {
        // Reached only with a token and a name without a slash, since ../a.txt would be written
        // outside the temporary directory.
        QTemporaryDir local;
        // A real file of the row's length, stored through the library with stamp 0, must draw the
        // same refused code and reason.
        const auto stored =
            c.storeFile(writeFile(local.filePath(name), patterned(length, 4)), folder, remark, 0);
        QCOMPARE(stored.result.code, Result::Code::Refused);
        QCOMPARE(stored.result.reason, reason);
    }
    // No record is left for the account by either request.
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from lbname where us = ?"), {user})
                 .toInt(),
             0);
}

void ServiceTest::cutOffStoreLeavesNothing_data() {
    // The same three stores as fileRoundTrip.
    fileRoundTrip_data();
}

void ServiceTest::cutOffStoreLeavesNothing() {
    QFETCH(QString, store);
    StoreSite site;
    const QString why = openSite(store, &site);
    OSTRELLE_REQUIRE(why.isEmpty(), why);
    ServiceFixture &service = *site.service;
    ServiceClient c = service.client();
    const QString user = fresh(QStringLiteral("cut"));
    QVERIFY(signUp(service, user, &c));
    // Counts the user's reservation rows: it rises to 1 while the upload holds its name and must
    // fall back to 0 after the cut.
    auto reserved = [&] {
        return service.database()
            .scalar(QStringLiteral("select count(*) from reservation where us = ?"), {user})
            .toInt();
    };
    // In the bucket the half that arrives fills a part of a multipart upload and begins the
    // next, which the cut must abort.
    const qint64 length = (site.bucket ? 12 : 4) * 1024 * 1024;
    QSslSocket socket;
    QVERIFY2(connectRaw(service, &socket), qPrintable(socket.errorString()));
    // The head announces the full length; the bare name is 半.bin.
    socket.write(storeHead(service, c.token(), QStringLiteral("文档"), QStringLiteral("半.bin"),
                           QStringLiteral("r"), length));
    // Half the file, then the connection ends, once the service holds the name.
    const QByteArray half = patterned(length / 2, 5);
    // Half the length: 2 MiB of 4 MiB on disk stores, 6 MiB of 12 MiB in the bucket, which fills
    // one 5 MiB part and begins a second.
    socket.write(half);
    // Waits until every byte has left the socket before watching the reservation.
    while (socket.bytesToWrite() > 0)
        QVERIFY(socket.waitForBytesWritten(10000));
    // The cut comes only once the service holds the name, so the abort meets an upload in progress
    // rather than an unread head.
    QTRY_VERIFY_WITH_TIMEOUT(reserved() == 1, 30000);
    // abort closes the connection at once, discarding anything unsent.
    socket.abort();

    // The reservation must be released within 30 seconds, with no record written.
    QTRY_COMPARE_WITH_TIMEOUT(reserved(), 0, 30000);
    QCOMPARE(service.database()
                 .scalar(QStringLiteral("select count(*) from lbname where us = ?"), {user})
                 .toInt(),
             0);
    // No finished file, partial file or, in the bucket, unfinished upload whose name holds 半.bin
    // may remain.
    const QStringList left = site.namesWith(QStringLiteral("半.bin"));
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

// Two clients store the same bare name with the same stamp at once: each gets a name of its
// own, and each record's file holds exactly that client's bytes.
void ServiceTest::sameNameStoredAtOnce() {
    ServiceClient one = m_service->client();
    ServiceClient two = m_service->client();
    // Two fresh accounts; both stores use folder 文档, remark r and stamp 9, so bare name and stamp
    // match.
    QVERIFY(signUp(*m_service, fresh(QStringLiteral("twin")), &one));
    QVERIFY(signUp(*m_service, fresh(QStringLiteral("twin")), &two));
    QTemporaryDir a, b;
    // The sizes differ, 2000000 and 1500000 bytes, with different patterns, so a swapped or mixed
    // file shows in the comparison.
    const QByteArray first = patterned(2000000, 6);
    const QByteArray second = patterned(1500000, 7);
    const QString fileA = writeFile(a.filePath(QStringLiteral("同名.dat")), first);
    const QString fileB = writeFile(b.filePath(QStringLiteral("同名.dat")), second);
    auto store = [](ServiceClient *c, const QString &file) {
        return c->storeFile(file, QStringLiteral("文档"), QStringLiteral("r"), 9);
    };
    // Threads of our own, joined: a pool's threads may still be releasing their TLS library
    // state when the program ends.
    Fetched<ServiceClient::Stored> storedA, storedB;
    // Each thread writes only its own result, and both are joined before either is read.
    std::thread storingA([&] { storedA = store(&one, fileA); });
    std::thread storingB([&] { storedB = store(&two, fileB); });
    storingA.join();
    storingB.join();
    QVERIFY2(storedA.ok(), qPrintable(storedA.result.reason));
    QVERIFY2(storedB.ok(), qPrintable(storedB.result.reason));
    // Each upload got a stored name of its own, both ending in the bare name.
    QVERIFY(storedA.value.name != storedB.value.name);
    QVERIFY(storedA.value.name.endsWith(QStringLiteral("同名.dat")));
    QVERIFY(storedB.value.name.endsWith(QStringLiteral("同名.dat")));
    const QString got = a.filePath(QStringLiteral("got"));
    // The same local path serves both downloads; each comparison needs the file to hold only the
    // latest download.
    QVERIFY(one.download(storedA.value.name, got));
    QCOMPARE(readFile(got), first);
    QVERIFY(two.download(storedB.value.name, got));
    QCOMPARE(readFile(got), second);
}

void ServiceTest::jsonCallsNeedJsonType_data() {
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("status");
    // What a form on another site can send from a browser without asking first.
    QTest::newRow("form") << QByteArray("application/x-www-form-urlencoded") << 415;
    QTest::newRow("plain text") << QByteArray("text/plain") << 415;
    QTest::newRow("multipart") << QByteArray("multipart/form-data; boundary=x") << 415;
    // A charset parameter or other capitals still count as JSON, and the account is made with 201.
    QTest::newRow("JSON with charset") << QByteArray("application/json; charset=utf-8") << 201;
    QTest::newRow("JSON in capitals") << QByteArray("Application/JSON") << 201;
}

// A cross-site form post carries a JSON-looking body but not the JSON type: it registers nothing.
void ServiceTest::jsonCallsNeedJsonType() {
    QFETCH(QByteArray, type);
    QFETCH(int, status);
    // A name derived from the row's tag, reduced below 100000, gives each row its own account
    // name.
    const QString name =
        QStringLiteral("form%1").arg(qHash(QByteArray(QTest::currentDataTag())) % 100000);
    ServiceClient c = m_service->client();
    // The body is valid JSON in every row; only the Content-Type header differs.
    const auto answer = c.request("POST", QStringLiteral("/v1/accounts"),
                                  json({{QStringLiteral("name"), name},
                                        {QStringLiteral("password"), QStringLiteral("secret1")},
                                        {QStringLiteral("repeat"), QStringLiteral("secret1")}}),
                                  type);
    QCOMPARE(answer.status, status);
    // An account exists exactly when 201 came back.
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from name where us = ?"), {name})
                 .toInt(),
             status == 201 ? 1 : 0);
}

// A burst of registrations from one address: a few accounts, then the address waits, and the
// hashes that the refused ones would have cost are never computed.
void ServiceTest::registrationThrottled() {
    // Five registrations per address, then a 600-second back-off, so no window reopens during the
    // loop.
    ServiceFixture service({{QStringLiteral("throttle/registrations"), 5},
                            {QStringLiteral("throttle/backoffSeconds"), 600},
                            {QStringLiteral("throttle/maxBackoffSeconds"), 600}});
    OSTRELLE_REQUIRE_SERVICE(service);
    int registered = 0;
    int throttled = 0;
    // Fifty tries from one address on new clients; the names burst0 to burst49 are all distinct.
    for (int i = 0; i < 50; ++i) {
        ServiceClient c = service.client();
        // A refusal counts as throttled only with status 429, the registration reason and a
        // positive retryAfter.
        if (c.registerAccount(QStringLiteral("burst%1").arg(i), QStringLiteral("secret1"),
                              QStringLiteral("secret1")))
            ++registered;
        else if (c.lastResponse().status == 429 &&
                 c.lastResponse().reason == QStringLiteral("注册过于频繁，请稍后再试！") &&
                 c.lastResponse().retryAfter >= 1)
            ++throttled;
    }
    // Exactly 5 pass and 45 are throttled; since 5 + 45 = 50, no refusal of another kind is
    // allowed.
    QCOMPARE(registered, 5);
    QCOMPARE(throttled, 45);
    // The database holds only the five accounts.
    QCOMPARE(service.database().scalar(QStringLiteral("select count(*) from name")).toInt(), 5);
}

void ServiceTest::lockOutKeepsToTheGuesser_data() {
    QTest::addColumn<int>("guessers");
    QTest::addColumn<bool>("ownerHeld");
    // One stranger guessing holds back the stranger's address, not the owner's.
    QTest::newRow("one address guessing") << 1 << false;
    // Guesses from many addresses hold back the account itself, at the higher count.
    QTest::newRow("many addresses guessing") << 6 << true;
}

void ServiceTest::lockOutKeepsToTheGuesser() {
    QFETCH(int, guessers);
    QFETCH(bool, ownerHeld);
    // The balancer in front is this machine; each request says which client it carries.
    ServiceFixture service({{QStringLiteral("proxy/trusted"), QStringLiteral("127.0.0.1")},
                            {QStringLiteral("throttle/accountFailures"), 3},
                            {QStringLiteral("throttle/accountAloneFailures"), 6},
                            {QStringLiteral("throttle/addressFailures"), 20},
                            {QStringLiteral("throttle/backoffSeconds"), 600},
                            {QStringLiteral("throttle/maxBackoffSeconds"), 600}});
    OSTRELLE_REQUIRE_SERVICE(service);
    ServiceClient c = service.client();
    QVERIFY(c.registerAccount(QStringLiteral("target"), QStringLiteral("secret1"),
                              QStringLiteral("secret1")));
    // Each sign-in is a raw POST carrying the given X-Forwarded-For address and no token.
    auto signIn = [&](const QString &password, const QByteArray &from) {
        return c
            .request("POST", QStringLiteral("/v1/sessions"),
                     json(signInBody(QStringLiteral("target"), password)), "application/json",
                     QString(), {"X-Forwarded-For: " + from})
            .status;
    };
    // One guess per address at a time, each as many times as the count allows it and once
    // more, the stranger's own address held back after its third.
    const int perAddress = guessers == 1 ? 4 : 1;
    for (int g = 0; g < guessers; ++g)
        for (int i = 0; i < perAddress; ++i)
            QCOMPARE(
                signIn(QStringLiteral("wrong%1").arg(i), "10.0.0." + QByteArray::number(g + 1)),
                i < 3 ? 401 : 429);
    // The owner, from an address of his own.
    QCOMPARE(signIn(QStringLiteral("secret1"), "10.9.9.9"), ownerHeld ? 429 : 200);
}

// Guesses sent at once: the count is taken before each check, so no more are checked than it
// allows.
void ServiceTest::concurrentGuessesCountFirst() {
    // The account is held after 5 failures, for 600 seconds.
    ServiceFixture service({{QStringLiteral("throttle/accountFailures"), 5},
                            {QStringLiteral("throttle/backoffSeconds"), 600},
                            {QStringLiteral("throttle/maxBackoffSeconds"), 600}});
    OSTRELLE_REQUIRE_SERVICE(service);
    {
        // The registering client is gone before the guesses start.
        ServiceClient c = service.client();
        QVERIFY(c.registerAccount(QStringLiteral("target"), QStringLiteral("secret1"),
                                  QStringLiteral("secret1")));
    }
    // 40 guesses, each on its own thread and client, all started before any is joined.
    constexpr int guesses = 40;
    std::vector<int> statuses(guesses, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < guesses; ++i)
        threads.emplace_back([&, i] {
            ServiceClient c = service.client();
            c.signIn(QStringLiteral("target"), QStringLiteral("wrong%1").arg(i), false);
            statuses[size_t(i)] = c.lastResponse().status;
        });
    for (std::thread &t : threads)
        t.join();
    const auto count = [&](int status) {
        return int(std::count(statuses.begin(), statuses.end(), status));
    };
    // The number of checked guesses is logged before the comparisons.
    qInfo() << "checked" << count(401) << "of" << guesses << "guesses at once";
    // Exactly 5 of 40 are checked and 35 held, whatever order they arrive in.
    QCOMPARE(count(401), 5);
    QCOMPARE(count(429), guesses - 5);
}

// A session may make a remember token once, just after the password signed it in; a session
// that a remember token made cannot make another, so a token cannot renew itself.
void ServiceTest::rememberOnlyAtPasswordSignIn() {
    QVERIFY(registered(QStringLiteral("keeper"), QStringLiteral("secret1")));
    ServiceClient c = m_service->client();
    // Signs in without a remember token, so the session can ask for one later.
    QVERIFY(c.signIn(QStringLiteral("keeper"), QStringLiteral("secret1"), false).ok());
    // An empty argument asks for the first remember token of this password session.
    const Fetched<QString> first = c.remember(QString());
    QVERIFY2(first.ok(), qPrintable(first.result.reason));
    // The same session again.
    const Fetched<QString> again = c.remember(first.value);
    QVERIFY(!again.ok());
    // A second request by the same session answers 403.
    QCOMPARE(c.lastResponse().status, 403);
    QCOMPARE(again.result.reason, QStringLiteral("只有用密码登录时才能记住账号，请重新登录！"));

    // The session made by the remember token.
    ServiceClient resumed = m_service->client();
    // A session made by the remember token works for other calls.
    QVERIFY(resumed.signInRemembered(first.value).ok());
    QVERIFY(resumed.level().ok());
    // That session cannot make a remember token of its own.
    QVERIFY(!resumed.remember(first.value).ok());
    QCOMPARE(resumed.lastResponse().status, 403);
    // Only the first remember token exists for keeper.
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from token where us = ? and kind = ?"),
                         {QStringLiteral("keeper"), QStringLiteral("remember")})
                 .toInt(),
             1);
    // A sign-in that asks for one at once still gets it.
    const auto asked = c.signIn(QStringLiteral("keeper"), QStringLiteral("secret1"), true);
    // A password sign-in that asks for remembering gets a remember token at once.
    QVERIFY(asked.ok());
    QVERIFY(Passwords::isToken(asked.value.remember));
}

void ServiceTest::namesThatLookAlikeRefused_data() {
    QTest::addColumn<QString>("name");
    // Each row differs from alice only by case, a trailing blank or an invisible character.
    QTest::newRow("capitals") << QStringLiteral("ALICE");
    QTest::newRow("one capital") << QStringLiteral("Alice");
    QTest::newRow("trailing blank") << QStringLiteral("alice ");
    QTest::newRow("zero-width space") << QString(QStringLiteral("alice") + QChar(0x200B));
    QTest::newRow("word joiner inside")
        << QString(QStringLiteral("ali") + QChar(0x2060) + QStringLiteral("ce"));
}

void ServiceTest::namesThatLookAlikeRefused() {
    QFETCH(QString, name);
    // alice is registered once, on the first row.
    if (m_service->database()
            .scalar(QStringLiteral("select count(*) from name where us = 'alice'"))
            .toInt() == 0)
        QVERIFY(registered(QStringLiteral("alice"), QStringLiteral("secret1")));
    ServiceClient c = m_service->client();
    QVERIFY(!c.registerAccount(name, QStringLiteral("secret1"), QStringLiteral("secret1")));
    // Either 409 or 400 is accepted, as long as no account is made.
    QVERIFY(c.lastResponse().status == 409 || c.lastResponse().status == 400);
    // The lower-cased match on ali% also catches the name with the joiner after ali, so exactly
    // one such account must exist.
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from name where lower(us) like 'ali%'"))
                 .toInt(),
             1);
}

// Runs the slots with a console application object and no GUI.
QTEST_GUILESS_MAIN(ServiceTest)
#include "service_test.moc"
