// The service's account and folder calls, against the real ostrelled over TLS on a PostgreSQL
// database of its own: what each call grants, and what it refuses to a client that is not
// well-behaved.

#include "accounts/passwords.h"
#include "database/fieldlimits.h"
#include "servicefixture.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
const QString loginFailed = QStringLiteral("您输入的账号或者密码不正确，请重新输入！");
const QString unauthorized = QStringLiteral("登录已失效，请重新登录！");
const QString throttledText = QStringLiteral("登录尝试过于频繁，请稍后再试！");

QByteArray json(const QJsonObject &o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonObject signInBody(const QString &name, const QString &password) {
    return {{QStringLiteral("name"), name}, {QStringLiteral("password"), password}};
}

// Waits (without asserting anything about time) until the service's clock has passed when.
void waitUntil(qint64 when) {
    while (QDateTime::currentSecsSinceEpoch() <= when)
        QTest::qWait(100);
}
} // namespace

class ServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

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

private:
    // Registers name with password through the service.
    bool registered(const QString &name, const QString &password);
    QString stored(const QString &name);

    std::unique_ptr<ServiceFixture> m_service;
};

void ServiceTest::initTestCase() {
    m_service = std::make_unique<ServiceFixture>();
    OSTRELLE_REQUIRE_SERVICE(*m_service);
}

void ServiceTest::cleanupTestCase() {
    QString output;
    if (m_service->ok())
        QVERIFY2(m_service->stop(&output), qPrintable(output));
    m_service.reset();
}

bool ServiceTest::registered(const QString &name, const QString &password) {
    ServiceClient c = m_service->client();
    const Result r = c.registerAccount(name, password, password);
    if (!r)
        qWarning() << "registration failed:" << r.reason;
    return r.ok();
}

QString ServiceTest::stored(const QString &name) {
    // max() answers a row for a name that has none.
    return m_service->database()
        .scalar(QStringLiteral("select max(password) from name where us = ?"), {name})
        .toString();
}

void ServiceTest::roundTrip() {
    QVERIFY(registered(QStringLiteral("round"), QStringLiteral("secret1")));
    QVERIFY(Passwords::isHash(stored(QStringLiteral("round"))));

    ServiceClient c = m_service->client();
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
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from token where us = ?"),
                         {QStringLiteral("round")})
                 .toInt(),
             2);

    const auto level = c.level();
    QVERIFY2(level.ok(), qPrintable(level.result.reason));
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
    QVERIFY(!m_service->database()
                 .scalar(QStringLiteral("select ntime from name where us = ?"),
                         {QStringLiteral("round")})
                 .isNull());

    // Signing out ends the session token, and only that one.
    const QString session = c.token();
    QVERIFY(c.signOut());
    QCOMPARE(c.request("GET", QStringLiteral("/v1/account/level"), {}, "application/json", session)
                 .status,
             401);
    ServiceClient again = m_service->client();
    const auto remembered = again.signInRemembered(in.value.remember);
    QVERIFY2(remembered.ok(), qPrintable(remembered.result.reason));
    QVERIFY(remembered.value.session != session);
    QVERIFY(again.level().ok());
    // Ending the remember token ends the automatic sign-in.
    QVERIFY(again.signOut(in.value.remember));
    QCOMPARE(again.signInRemembered(in.value.remember).result.code, Result::Code::NotFound);
}

void ServiceTest::refusals_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("reason");

    const QString path = QStringLiteral("/v1/sessions");
    QTest::newRow("wrong password")
        << QByteArray("POST") << path
        << json(signInBody(QStringLiteral("refuse"), QStringLiteral("secret2"))) << 401
        << QStringLiteral("not-found") << loginFailed;
    QTest::newRow("no such account")
        << QByteArray("POST") << path
        << json(signInBody(QStringLiteral("nobody"), QStringLiteral("secret1"))) << 401
        << QStringLiteral("not-found") << loginFailed;
    QTest::newRow("password with a control character")
        << QByteArray("POST") << path
        << json(signInBody(QStringLiteral("refuse"), QStringLiteral("sec\nret1"))) << 400
        << QStringLiteral("refused") << QStringLiteral("密码不能含有控制字符！");
    QTest::newRow("not JSON") << QByteArray("POST") << path << QByteArray("name=refuse") << 400
                              << QStringLiteral("bad-request") << QStringLiteral("请求格式不正确");

    const QString reg = QStringLiteral("/v1/accounts");
    auto registration = [](const char *name, const char *password, const char *repeat) {
        return json({{QStringLiteral("name"), QString::fromUtf8(name)},
                     {QStringLiteral("password"), QString::fromUtf8(password)},
                     {QStringLiteral("repeat"), QString::fromUtf8(repeat)}});
    };
    const QString fourLines = QStringLiteral("您的输入出现如下错误:\r\n1密码过于简单;\r\n"
                                             "2账户为中文;\r\n3两次输入的密码不一致;\r\n"
                                             "4用户名和密码为空;");
    QTest::newRow("five-character password")
        << QByteArray("POST") << reg << registration("fresh", "12345", "12345") << 400
        << QStringLiteral("refused") << fourLines;
    QTest::newRow("Chinese name") << QByteArray("POST") << reg
                                  << registration("张三", "secret1", "secret1") << 400
                                  << QStringLiteral("refused") << fourLines;
    QTest::newRow("repetition differs")
        << QByteArray("POST") << reg << registration("fresh", "secret1", "secret2") << 400
        << QStringLiteral("refused") << fourLines;
    QTest::newRow("name with a slash")
        << QByteArray("POST") << reg << registration("a/b", "secret1", "secret1") << 400
        << QStringLiteral("refused") << QStringLiteral("账号名称不能含有“/”或“\\”！");
    QTest::newRow("name taken") << QByteArray("POST") << reg
                                << registration("refuse", "secret9", "secret9") << 409
                                << QStringLiteral("taken")
                                << QStringLiteral("您输入的用户名已存在，请换名！");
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
    if (stored(QStringLiteral("refuse")).isEmpty())
        QVERIFY(registered(QStringLiteral("refuse"), QStringLiteral("secret1")));

    ServiceClient c = m_service->client();
    const ServiceClient::Response r = c.request(method, path, body);
    QCOMPARE(r.status, status);
    QCOMPARE(r.code, code);
    QCOMPARE(r.reason, reason);
    // Nothing was registered or signed in on the way.
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from name where us in (?, ?, ?)"),
                         {QStringLiteral("fresh"), QStringLiteral("张三"), QStringLiteral("a/b")})
                 .toInt(),
             0);
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from token where us = 'refuse'"))
                 .toInt(),
             0);
}

void ServiceTest::hashNeverLeaves() {
    QVERIFY(registered(QStringLiteral("hashed"), QStringLiteral("secret1")));
    const QString hash = stored(QStringLiteral("hashed"));
    QVERIFY(Passwords::isHash(hash));

    ServiceClient c = m_service->client();
    QList<ServiceClient::Response> answers;
    QVERIFY(c.signIn(QStringLiteral("hashed"), QStringLiteral("secret1"), true).ok());
    answers << c.lastResponse();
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
    QVERIFY(!c.changePassword(QStringLiteral("wrong12"), QStringLiteral("secret2"),
                              QStringLiteral("secret2")));
    answers << c.lastResponse();
    QVERIFY(!c.signIn(QStringLiteral("hashed"), QStringLiteral("secret9"), false).ok());
    answers << c.lastResponse();
    QVERIFY(!c.registerAccount(QStringLiteral("hashed"), QStringLiteral("secret1"),
                               QStringLiteral("secret1")));
    answers << c.lastResponse();
    for (const ServiceClient::Response &r : answers) {
        QVERIFY(!r.body.isEmpty());
        QVERIFY2(!r.body.contains(hash.toUtf8()), r.body.constData());
        QVERIFY2(!r.body.contains("$argon2"), r.body.constData());
        QVERIFY2(!r.body.contains("secret1"), r.body.constData());
    }
}

void ServiceTest::badTokensRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("path");
    QTest::newRow("none") << QStringLiteral("none") << QStringLiteral("/v1/account/level");
    QTest::newRow("forged") << QStringLiteral("forged") << QStringLiteral("/v1/account/level");
    QTest::newRow("not a token") << QStringLiteral("malformed")
                                 << QStringLiteral("/v1/account/level");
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
    if (stored(QStringLiteral("holder")).isEmpty())
        QVERIFY(registered(QStringLiteral("holder"), QStringLiteral("secret1")));
    ServiceClient c = m_service->client();
    const auto in = c.signIn(QStringLiteral("holder"), QStringLiteral("secret1"), true);
    QVERIFY(in.ok());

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
        token = in.value.session;
        QVERIFY(c.signOut());
    }
    const QByteArray method = path.endsWith(QLatin1String("remembered")) ? "POST" : "GET";
    const ServiceClient::Response r =
        c.request(method, path, method == "POST" ? QByteArray("{}") : QByteArray(),
                  "application/json", token);
    QCOMPARE(r.status, 401);
    QCOMPARE(r.code, QStringLiteral("unauthorized"));
    QCOMPARE(r.reason, unauthorized);
    QVERIFY(!r.body.contains("level"));
}

void ServiceTest::expiredTokenRefused() {
    ServiceFixture shortLived({{QStringLiteral("tokens/sessionSeconds"), 1}});
    OSTRELLE_REQUIRE_SERVICE(shortLived);
    ServiceClient c = shortLived.client();
    QVERIFY(c.registerAccount(QStringLiteral("brief"), QStringLiteral("secret1"),
                              QStringLiteral("secret1")));
    const auto in = c.signIn(QStringLiteral("brief"), QStringLiteral("secret1"), false);
    QVERIFY(in.ok());
    waitUntil(in.value.sessionExpires);
    const auto level = c.level();
    QCOMPARE(level.result.code, Result::Code::NotFound);
    QCOMPARE(c.lastResponse().status, 401);
    QCOMPARE(level.result.reason, unauthorized);
    // The expired token is gone from the table, not only refused.
    QCOMPARE(shortLived.database()
                 .scalar(QStringLiteral("select count(*) from token where us = 'brief'"))
                 .toInt(),
             0);
}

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
    const QString mallory =
        QStringLiteral("mallory_") +
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString victim =
        QStringLiteral("victim_") +
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    QVERIFY(registered(mallory, QStringLiteral("mallory1")));
    QVERIFY(registered(victim, QStringLiteral("victim12")));
    QVERIFY(db.exec(QStringLiteral("update name set jb = 999, tx = ? where us = ?"),
                    {QByteArray("victim's picture"), victim}));
    const QString victimHash = stored(victim);

    ServiceClient c = m_service->client();
    QVERIFY(c.signIn(mallory, QStringLiteral("mallory1"), false).ok());
    // Every way a request could name another account: the query and the body.
    const QString other = QStringLiteral("?user=%1&us=%1&name=%1").arg(victim);
    ServiceClient::Response r;
    if (call == QLatin1String("level")) {
        r = c.request("GET", QStringLiteral("/v1/account/level") + other, {}, "application/json",
                      c.token());
        QCOMPARE(r.status, 200);
        QCOMPARE(QJsonDocument::fromJson(r.body).object().value(QStringLiteral("level")).toString(),
                 QStringLiteral("1"));
    } else if (call == QLatin1String("avatar set")) {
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
        QVERIFY(!r.body.contains("victim"));
    } else {
        r = c.request("PUT", QStringLiteral("/v1/account/password") + other,
                      json({{QStringLiteral("user"), victim},
                            {QStringLiteral("name"), victim},
                            {QStringLiteral("old"), QStringLiteral("mallory1")},
                            {QStringLiteral("new"), QStringLiteral("taken12")},
                            {QStringLiteral("repeat"), QStringLiteral("taken12")}}),
                      "application/json", c.token());
        QCOMPARE(r.status, 200);
        ServiceClient check = m_service->client();
        QVERIFY(check.signIn(mallory, QStringLiteral("taken12"), false).ok());
        QVERIFY(!check.signIn(victim, QStringLiteral("taken12"), false).ok());
    }
    // The victim's account is as it was.
    QCOMPARE(db.scalar(QStringLiteral("select jb from name where us = ?"), {victim}).toInt(), 999);
    QCOMPARE(db.scalar(QStringLiteral("select tx from name where us = ?"), {victim}).toByteArray(),
             QByteArray("victim's picture"));
    QCOMPARE(stored(victim), victimHash);
    ServiceClient own = m_service->client();
    QVERIFY(own.signIn(victim, QStringLiteral("victim12"), false).ok());
}

void ServiceTest::foldersAreTheCallersOwn() {
    QVERIFY(registered(QStringLiteral("folks"), QStringLiteral("secret1")));
    QVERIFY(registered(QStringLiteral("neighbour"), QStringLiteral("secret2")));
    ServiceClient neighbour = m_service->client();
    QVERIFY(neighbour.signIn(QStringLiteral("neighbour"), QStringLiteral("secret2"), false).ok());
    QVERIFY(neighbour.addFolder(QStringLiteral("邻居"), 0));
    const auto theirs = neighbour.folders();
    QVERIFY(theirs.ok());
    QCOMPARE(theirs.value.size(), 1);
    const qint64 theirKey = theirs.value.first().iad.toLongLong();

    ServiceClient c = m_service->client();
    QVERIFY(c.signIn(QStringLiteral("folks"), QStringLiteral("secret1"), false).ok());
    auto mine = c.folders();
    QVERIFY2(mine.ok(), qPrintable(mine.result.reason));
    QVERIFY(mine.value.isEmpty());

    // Names as typed, quotes included; a sub-folder below one of the caller's own.
    const QString top = QStringLiteral("文件'夹");
    QVERIFY(c.addFolder(top, 0));
    mine = c.folders();
    QCOMPARE(mine.value.size(), 1);
    QCOMPARE(mine.value.first().wjj.toString(), top);
    QCOMPARE(mine.value.first().ind.toLongLong(), 0);
    const qint64 topKey = mine.value.first().iad.toLongLong();
    QVERIFY(c.addFolder(QStringLiteral("子"), topKey));
    mine = c.folders();
    QCOMPARE(mine.value.size(), 2);
    QCOMPARE(mine.value.last().ind.toLongLong(), topKey);

    // Another account's folder is no parent and cannot be removed; it is not even seen.
    QCOMPARE(c.addFolder(QStringLiteral("寄居"), theirKey).code, Result::Code::NotFound);
    QCOMPARE(c.removeFolder(theirKey).code, Result::Code::NotFound);
    QCOMPARE(neighbour.folders().value.size(), 1);
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from fwjj where us = 'folks'"))
                 .toInt(),
             2);

    // Names no folder can have are refused with the window's words.
    const Result empty = c.addFolder(QString(), 0);
    QCOMPARE(empty.code, Result::Code::Refused);
    const Result wide = c.addFolder(QString(300, QLatin1Char('w')), 0);
    QCOMPARE(wide.code, Result::Code::Refused);
    QCOMPARE(wide.reason,
             FieldLimits::check(FieldLimits::Field::FolderName, QString(300, QLatin1Char('w'))));

    QVERIFY(c.removeFolder(mine.value.last().iad.toLongLong()));
    QCOMPARE(c.folders().value.size(), 1);
    QCOMPARE(c.removeFolder(mine.value.last().iad.toLongLong()).code, Result::Code::NotFound);
}

void ServiceTest::passwordChangeEndsTokens() {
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
    QCOMPARE(first.lastResponse().reason, QStringLiteral("您输入的原密码不正确，请请重新输入！"));
    QVERIFY(!first.changePassword(QStringLiteral("secret1"), QStringLiteral("12345"),
                                  QStringLiteral("12345")));
    QCOMPARE(first.lastResponse().reason, QStringLiteral("您输入的密码过于简单，请重新输入！"));
    QVERIFY(second.level().ok());

    const Result changed = first.changePassword(
        QStringLiteral("secret1"), QStringLiteral("secret2"), QStringLiteral("secret2"));
    QVERIFY2(changed.ok(), qPrintable(changed.reason));
    QCOMPARE(first.lastResponse().body,
             QStringLiteral("{\"reason\":\"密码设置完成，请重新登陆！\"}").toUtf8());
    for (const QString &token : {one.value.session, two.value.session}) {
        QCOMPARE(
            first.request("GET", QStringLiteral("/v1/account/level"), {}, "application/json", token)
                .status,
            401);
    }
    QCOMPARE(first.signInRemembered(one.value.remember).result.code, Result::Code::NotFound);
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from token where us = 'changer'"))
                 .toInt(),
             0);
    ServiceClient after = m_service->client();
    QVERIFY(!after.signIn(QStringLiteral("changer"), QStringLiteral("secret1"), false).ok());
    QVERIFY(after.signIn(QStringLiteral("changer"), QStringLiteral("secret2"), false).ok());
}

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
    const QString hash =
        service.database()
            .scalar(QStringLiteral("select password from name where us = 'target'"))
            .toString();
    const bool oldPassword = guess == QLatin1String("old password");
    if (oldPassword)
        QVERIFY(c.signIn(QStringLiteral("target"), QStringLiteral("secret1"), false).ok());
    // The right password, at sign-in or as the old password of a change.
    auto attempt = [&] {
        if (oldPassword)
            return c.changePassword(QStringLiteral("secret1"), QStringLiteral("secret2"),
                                    QStringLiteral("secret2"));
        return c.signIn(QStringLiteral("target"), QStringLiteral("secret1"), false).result;
    };
    for (int i = 0; i < failures; ++i) {
        const QString wrong = QStringLiteral("wrong%1x").arg(i);
        if (oldPassword) {
            QVERIFY(!c.changePassword(wrong, QStringLiteral("secret2"), QStringLiteral("secret2")));
            QCOMPARE(c.lastResponse().status, 403);
        } else {
            const QString name = guess == QLatin1String("account")
                                     ? QStringLiteral("target")
                                     : QStringLiteral("guess%1").arg(i);
            QCOMPARE(c.signIn(name, wrong, false).result.code, Result::Code::NotFound);
            QCOMPARE(c.lastResponse().status, 401);
        }
    }
    // The right password now is turned away unheard, and the answer says how long to wait.
    const Result held = attempt();
    QVERIFY(!held.ok());
    QCOMPARE(c.lastResponse().status, 429);
    QCOMPARE(c.lastResponse().code, QStringLiteral("throttled"));
    QCOMPARE(held.reason, throttledText);
    QVERIFY(c.lastResponse().retryAfter >= 1);
    QVERIFY(!c.lastResponse().body.contains("session"));
    QCOMPARE(service.database()
                 .scalar(QStringLiteral("select password from name where us = 'target'"))
                 .toString(),
             hash);

    waitUntil(QDateTime::currentSecsSinceEpoch() + c.lastResponse().retryAfter);
    const Result after = attempt();
    QVERIFY2(after.ok(), qPrintable(after.reason));
}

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
}

void ServiceTest::oversizeBodyRefused() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, size);
    QFETCH(int, status);
    QFETCH(QString, reason);
    if (stored(QStringLiteral("large")).isEmpty())
        QVERIFY(registered(QStringLiteral("large"), QStringLiteral("secret1")));
    ServiceClient c = m_service->client();
    QVERIFY(c.signIn(QStringLiteral("large"), QStringLiteral("secret1"), false).ok());
    const QByteArray body(size, 'x');
    const ServiceClient::Response r = c.request(method, path, body, "application/json", c.token());
    QCOMPARE(r.status, status);
    QCOMPARE(r.reason, reason);
    const QByteArray kept = m_service->database()
                                .scalar(QStringLiteral("select tx from name where us = 'large'"))
                                .toByteArray();
    if (status == 200)
        QCOMPARE(kept, body);
    else
        QVERIFY(kept.size() < size);
    // The service goes on answering.
    QVERIFY(c.level().ok());
}

void ServiceTest::startRefused_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("why");
    QTest::newRow("plain HTTP on every address")
        << QStringLiteral("0.0.0.0") << false << QString()
        << QStringLiteral("plain HTTP is allowed only on a loopback address");
    QTest::newRow("plain HTTP on an IPv6 wildcard")
        << QStringLiteral("::") << false << QString()
        << QStringLiteral("plain HTTP is allowed only on a loopback address");
    QTest::newRow("certificate missing")
        << QStringLiteral("0.0.0.0") << true << QStringLiteral("/nonexistent/cert.pem")
        << QStringLiteral("certificate or key does not load");
    QTest::newRow("no configuration file")
        << QStringLiteral("none") << false << QString() << QStringLiteral("no configuration file");
    QTest::newRow("host name instead of an address")
        << QStringLiteral("localhost") << false << QString()
        << QStringLiteral("listen/address must be a numeric address");
}

void ServiceTest::startRefused() {
    QFETCH(QString, address);
    QFETCH(bool, tls);
    QFETCH(QString, certificate);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ostrelled.conf"));
    {
        QVERIFY(m_service->database().config().save(path));
        QSettings s(path, QSettings::IniFormat);
        s.setValue(QStringLiteral("listen/address"), address);
        s.setValue(QStringLiteral("listen/port"), ServiceFixture::freePort());
        if (tls) {
            s.setValue(QStringLiteral("tls/certificate"), certificate);
            s.setValue(QStringLiteral("tls/key"), ServiceFixture::key());
        }
    }
    if (address == QLatin1String("none"))
        QVERIFY(QFile::remove(path));
    QString output;
    const int code = ServiceFixture::runUntilExit(path, &output);
    QVERIFY2(code > 0, qPrintable(output));
    QVERIFY2(output.contains(why), qPrintable(output));
}

QTEST_GUILESS_MAIN(ServiceTest)
#include "service_test.moc"
