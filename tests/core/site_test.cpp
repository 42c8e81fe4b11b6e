// A site of two ostrelled instances on one PostgreSQL database and one store (an FTP folder or
// a folder of the S3 bucket), behind HAProxy: real processes all. What one instance grants, the
// other grants too; an instance killed in the middle of a client's session costs the client only
// the call it was serving; and the address the service counts and records is the client's,
// whatever a client claims.

#include "sitefixture.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

Q_DECLARE_METATYPE(SiteFixture::Store)

namespace {
const QString password = QStringLiteral("secret1");

QByteArray json(const QJsonObject &o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

ServiceClient clientOf(const QString &url) {
    ServiceClient::Settings settings;
    settings.url = url;
    settings.caFile = ServiceFixture::certificate();
    return ServiceClient(settings);
}

bool signUp(ServiceClient &client, const QString &name) {
    return client.registerAccount(name, password, password) &&
           client.signIn(name, password, false).ok();
}

qint64 count(TestDatabase &db, const QString &statement, const QVariantList &values) {
    return db.scalar(statement, values).toLongLong();
}
} // namespace

class SiteTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void instancesStartTogether();
    void everyInstanceHoldsTheSameState();
    void clientAddress_data();
    void clientAddress();
    void trustedProxyRefused_data();
    void trustedProxyRefused();
    void throttleCountsTheRealAddress();
    void instanceKilledMidSession_data();
    void instanceKilledMidSession();
    void slowBodiesStayWithTheBalancer();
};

// The instances of a new site start at once on a database that lacks the service's tables: each
// lays them down unless they are there, and every one must come up. Two at once met in
// PostgreSQL's catalogue about every other time; five tries make a miss unlikely.
void SiteTest::instancesStartTogether() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        TestDatabase db(QStringLiteral("postgresql"));
        OSTRELLE_REQUIRE_DB(db);
        {
            // Not prepared: PostgreSQL prepares no DDL.
            QSqlQuery drop(db.sql());
            QVERIFY2(drop.exec(QStringLiteral("drop table token, throttle, outcome")),
                     qPrintable(drop.lastError().text()));
        }
        QTemporaryDir dir;
        std::vector<std::unique_ptr<QProcess>> instances;
        for (int i = 0; i < 2; ++i) {
            const QString path = dir.filePath(QStringLiteral("ostrelled-%1.conf").arg(i));
            QVERIFY(db.config().save(path));
            {
                QSettings s(path, QSettings::IniFormat);
                s.setValue(QStringLiteral("listen/address"), QStringLiteral("127.0.0.1"));
                s.setValue(QStringLiteral("listen/port"), ServiceFixture::freePort());
            }
            instances.push_back(std::make_unique<QProcess>());
            instances.back()->setProcessChannelMode(QProcess::MergedChannels);
        }
        for (int i = 0; i < 2; ++i)
            instances[size_t(i)]->start(QStringLiteral(OSTRELLE_SERVICE),
                                        {QStringLiteral("--config"),
                                         dir.filePath(QStringLiteral("ostrelled-%1.conf").arg(i))});
        for (auto &p : instances) {
            QByteArray printed;
            while (!printed.contains("listening on") && p->state() != QProcess::NotRunning &&
                   p->waitForReadyRead(20000))
                printed += p->readAll();
            printed += p->readAll();
            QVERIFY2(printed.contains("listening on"), printed.constData());
        }
        for (auto &p : instances) {
            p->terminate();
            QVERIFY(p->waitForFinished(15000));
        }
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from token")).toInt(), 0);
    }
}

// Tokens and sign-in failures live in the database: an instance answers for what another did.
void SiteTest::everyInstanceHoldsTheSameState() {
    SiteFixture site({{QStringLiteral("throttle/accountFailures"), 3}});
    OSTRELLE_REQUIRE_SITE(site);
    ServiceClient first = clientOf(site.instance(0).url());
    ServiceClient second = clientOf(site.instance(1).url());
    QVERIFY(signUp(first, QStringLiteral("sameann")));

    // A session made by one instance is good on the other, and ended there for both.
    second.setToken(first.token());
    QVERIFY(second.folders().ok());
    QVERIFY(second.signOut());
    QCOMPARE(first.folders().result.code, Result::Code::NotFound);

    // Failures counted by either instance add up: the third, on the second instance, starts
    // the back-off that the first instance then applies to the right password.
    for (int i = 0; i < 3; ++i) {
        ServiceClient &c = i % 2 == 0 ? first : second;
        QCOMPARE(c.signIn(QStringLiteral("sameann"), QStringLiteral("wrong1"), false).result.code,
                 Result::Code::NotFound);
    }
    const auto held = first.signIn(QStringLiteral("sameann"), password, false);
    QCOMPARE(held.result.code, Result::Code::Refused);
    QCOMPARE(first.lastResponse().status, 429);
}

void SiteTest::clientAddress_data() {
    QTest::addColumn<bool>("throughBalancer");
    QTest::addColumn<QByteArray>("forged");
    // proxy/trusted of the instances; empty: the balancer's own address.
    QTest::addColumn<QString>("trusted");
    QTest::addColumn<QString>("seen");
    const QString client = QStringLiteral("127.0.0.1");
    // The balancer's word is taken; the client's own claim never is, through the balancer
    // (which replaces it) or straight to an instance (which does not trust the client).
    QTest::newRow("through the balancer") << true << QByteArray() << QString() << client;
    QTest::newRow("a forged header through the balancer")
        << true << QByteArray("203.0.113.7") << QString() << client;
    QTest::newRow("a forged list through the balancer")
        << true << QByteArray("203.0.113.7, 198.51.100.2") << QString() << client;
    QTest::newRow("a forged header straight to an instance")
        << false << QByteArray("203.0.113.7") << QString() << client;
    QTest::newRow("the balancer in a trusted subnet of a list")
        << true << QByteArray("203.0.113.7") << QStringLiteral("10.1.0.0/16, 127.0.0.0/29")
        << client;
    // An untrusted balancer's header is not believed either: the client is the balancer.
    QTest::newRow("a balancer that is not trusted")
        << true << QByteArray() << QStringLiteral("10.1.0.0/16") << SiteFixture::proxyAddress();
}

void SiteTest::clientAddress() {
    QFETCH(bool, throughBalancer);
    QFETCH(QByteArray, forged);
    QFETCH(QString, trusted);
    QFETCH(QString, seen);
    QVariantMap settings;
    if (!trusted.isEmpty())
        settings.insert(QStringLiteral("proxy/trusted"), trusted);
    SiteFixture site(settings);
    OSTRELLE_REQUIRE_SITE(site);
    ServiceClient c = clientOf(throughBalancer ? site.url() : site.instance(0).url());
    QVERIFY(signUp(c, QStringLiteral("addrann")));
    QList<QByteArray> headers;
    if (!forged.isEmpty())
        headers << "X-Forwarded-For: " + forged;
    const ServiceClient::Response r = c.request("POST", QStringLiteral("/v1/account/signin-record"),
                                                "{}", "application/json", c.token(), headers);
    QCOMPARE(r.status, 200);
    QCOMPARE(QJsonDocument::fromJson(r.body).object().value(QStringLiteral("ip")).toString(), seen);
    QCOMPARE(
        site.database()
            .scalar(QStringLiteral("select ip from name where us = ?"), {QStringLiteral("addrann")})
            .toString(),
        seen);
}

void SiteTest::trustedProxyRefused_data() {
    QTest::addColumn<QString>("trusted");
    QTest::newRow("a host name") << QStringLiteral("balancer.example.org");
    QTest::newRow("an address out of range") << QStringLiteral("10.0.0.300");
    QTest::newRow("a subnet longer than the address") << QStringLiteral("10.0.0.0/40");
    QTest::newRow("a bad entry after a good one") << QStringLiteral("127.0.0.2, 10.0.0.x");
}

// A balancer list the service cannot read stops it at start: trusting less than was meant
// would throttle every client as one, trusting more would believe forged addresses.
void SiteTest::trustedProxyRefused() {
    QFETCH(QString, trusted);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ostrelled.conf"));
    {
        QSettings s(path, QSettings::IniFormat);
        s.setValue(QStringLiteral("store/folder"), dir.filePath(QStringLiteral("store")));
        s.setValue(QStringLiteral("proxy/trusted"), trusted);
    }
    QString output;
    const int code = ServiceFixture::runUntilExit(path, &output);
    QVERIFY2(code > 0, qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("proxy/trusted:")), qPrintable(output));
}

// Guesses at many accounts from one address, each claiming another address, are counted
// against the one address they came from.
void SiteTest::throttleCountsTheRealAddress() {
    SiteFixture site({{QStringLiteral("throttle/addressFailures"), 3},
                      {QStringLiteral("throttle/accountFailures"), 100}});
    OSTRELLE_REQUIRE_SITE(site);
    ServiceClient c = site.client();
    for (int i = 0; i < 4; ++i)
        QVERIFY(c.registerAccount(QStringLiteral("guess%1").arg(i), password, password));
    for (int i = 0; i < 3; ++i) {
        const ServiceClient::Response r =
            c.request("POST", QStringLiteral("/v1/sessions"),
                      json({{QStringLiteral("name"), QStringLiteral("guess%1").arg(i)},
                            {QStringLiteral("password"), QStringLiteral("wrong1")}}),
                      "application/json", QString(),
                      {"X-Forwarded-For: 198.51.100." + QByteArray::number(i)});
        QCOMPARE(r.status, 401);
    }
    const ServiceClient::Response held =
        c.request("POST", QStringLiteral("/v1/sessions"),
                  json({{QStringLiteral("name"), QStringLiteral("guess3")},
                        {QStringLiteral("password"), password}}),
                  "application/json", QString(), {"X-Forwarded-For: 198.51.100.99"});
    QCOMPARE(held.status, 429);
    TestDatabase &db = site.database();
    QCOMPARE(count(db, QStringLiteral("select failures from throttle where tkey = ?"),
                   {QStringLiteral("a:127.0.0.1")}),
             3);
    QCOMPARE(count(db, QStringLiteral("select count(*) from throttle where tkey like ?"),
                   {QStringLiteral("a:198.51.100.%")}),
             0);
}

void SiteTest::instanceKilledMidSession_data() {
    QTest::addColumn<SiteFixture::Store>("store");
    // The cut file and how much of it the client sends before it holds still. In the bucket
    // that is past the first 5 MiB part, with the multipart upload open.
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("holdAt");
    QTest::newRow("FTP store") << SiteFixture::Store::Ftp << qint64(3 * 1024 * 1024)
                               << qint64(512 * 1024);
    QTest::newRow("S3 store") << SiteFixture::Store::S3 << qint64(12 * 1024 * 1024)
                              << qint64(7 * 1024 * 1024);
}

// An instance dies (SIGKILL) while it receives a client's file. The client is told that store
// failed, and its next commands succeed through the other instance with the same token. No
// record of the cut store is written; its reservation outlives the lease and the next store's
// sweep removes what reached the store (in the bucket, the multipart upload the dead instance
// left open), so the store holds no file without a record.
void SiteTest::instanceKilledMidSession() {
    QFETCH(SiteFixture::Store, store);
    QFETCH(qint64, length);
    QFETCH(qint64, holdAt);
    SiteFixture site({{QStringLiteral("store/leaseSeconds"), 2}}, store);
    OSTRELLE_REQUIRE_SITE(site);
    ServiceClient ann = site.client();
    ServiceClient bob = site.client();
    QVERIFY(signUp(ann, QStringLiteral("siteann")));
    QVERIFY(signUp(bob, QStringLiteral("sitebob")));
    const QString folderKey = QStringLiteral("文档siteann\\文档");
    QTemporaryDir local;
    const QByteArray firstBytes = patterned(200000, 1);
    const QString firstFile = writeFile(local.filePath(QStringLiteral("first.txt")), firstBytes);
    QVERIFY(!firstFile.isEmpty());
    const auto first = ann.storeFile(firstFile, folderKey, QStringLiteral("一"), 1);
    QVERIFY2(first.ok(), qPrintable(first.result.reason));

    // The store that is cut: its client holds still once part of the file has gone out, until
    // the instance serving it is dead.
    const QString bigFile =
        writeFile(local.filePath(QStringLiteral("cut.bin")), patterned(length, 2));
    QVERIFY(!bigFile.isEmpty());
    std::atomic_bool sentSome{false};
    std::atomic_bool goOn{false};
    ServiceClient uploader = site.client();
    uploader.setToken(ann.token());
    Fetched<ServiceClient::Stored> cut;
    std::thread storing([&] {
        cut = uploader.storeFile(bigFile, folderKey, QStringLiteral("断"), 5,
                                 [&](qint64 done, qint64) {
                                     if (done < holdAt || goOn)
                                         return;
                                     sentSome = true;
                                     for (int i = 0; i < 3000 && !goOn; ++i)
                                         QThread::msleep(10);
                                 });
    });
    TestDatabase &db = site.database();
    const QString cutNames = QStringLiteral("%cut.bin");
    const bool bucket = store == SiteFixture::Store::S3;
    int busy = -1;
    for (int i = 0; i < 200 && busy < 0; ++i) {
        QThread::msleep(50);
        if (!sentSome || count(db,
                               QStringLiteral("select count(*) from reservation where name "
                                              "like ?"),
                               {cutNames}) != 1)
            continue;
        if (bucket && site.unfinishedUploads().filter(QStringLiteral("cut.bin")).isEmpty())
            continue;
        for (int k = 0; k < site.instanceCount(); ++k)
            if (site.sessionsOn(k) > 0)
                busy = k;
    }
    if (busy < 0) {
        goOn = true;
        storing.join();
        QFAIL("the store never reached an instance");
    }
    site.instance(busy).kill();
    goOn = true;
    storing.join();
    QVERIFY2(!cut.ok(), "a store cut off by the instance's death was reported stored");
    // The dead instance may have left its request key running: then the client, asking what
    // became of the call, honestly hears that nobody can tell.
    QVERIFY2(
        cut.result.code == Result::Code::Failed || cut.result.code == Result::Code::NoConnection ||
            cut.result.code == Result::Code::Unknown,
        qPrintable(QStringLiteral("code %1: %2").arg(int(cut.result.code)).arg(cut.result.reason)));
    QCOMPARE(count(db, QStringLiteral("select count(*) from lbname where name like ?"), {cutNames}),
             0);
    QCOMPARE(
        count(db, QStringLiteral("select count(*) from reservation where name like ?"), {cutNames}),
        1);
    // Nobody aborted the dead instance's upload: it waits for the sweep.
    if (bucket)
        QCOMPARE(site.unfinishedUploads().filter(QStringLiteral("cut.bin")).size(), 1);
    // The balancer's health check takes the dead instance out.
    QTRY_VERIFY_WITH_TIMEOUT(!site.up(busy), 10000);

    // The session goes on through the other instance, with the same token: twice over, so
    // that the balancer's turn would have come to the dead one.
    const QByteArray secondBytes = patterned(150000, 3);
    const QString secondFile = writeFile(local.filePath(QStringLiteral("second.txt")), secondBytes);
    QStringList kept{first.value.name};
    for (int round = 0; round < 2; ++round) {
        const auto listed = ann.folderFiles(QStringLiteral("文档"));
        QVERIFY2(listed.ok(), qPrintable(listed.result.reason));
        QCOMPARE(listed.value.size(), kept.size());
        const auto stored = ann.storeFile(secondFile, folderKey, QStringLiteral("二"), 10 + round);
        QVERIFY2(stored.ok(), qPrintable(stored.result.reason));
        kept << stored.value.name;
        const QString got = local.filePath(QStringLiteral("got%1").arg(round));
        QVERIFY(ann.download(first.value.name, got));
        QCOMPARE(readFile(got), firstBytes);
        QVERIFY(ann.download(stored.value.name, got));
        QCOMPARE(readFile(got), secondBytes);
        QVERIFY(ann.shareWithUser(stored.value.name, QStringLiteral("sitebob")));
    }
    QVERIFY(ann.sharePublicly(first.value.name));
    QCOMPARE(bob.folderFiles(QStringLiteral("分享")).value.size(), 2);
    QCOMPARE(bob.publicFiles(QStringLiteral("first")).value.size(), 1);

    // Once the lease has passed, the next store sweeps the cut one away.
    const qint64 seen = count(db,
                              QStringLiteral("select max(seen) from reservation where name "
                                             "like ?"),
                              {cutNames});
    // The database's clock in whole seconds, as the reservations read it.
    while (count(db, QStringLiteral("select cast(floor(extract(epoch from now())) as bigint)"),
                 {}) <= seen + 2)
        QTest::qWait(200);
    const auto last = ann.storeFile(secondFile, folderKey, QStringLiteral("三"), 20);
    QVERIFY2(last.ok(), qPrintable(last.result.reason));
    kept << last.value.name;
    QCOMPARE(count(db, QStringLiteral("select count(*) from reservation"), {}), 0);
    QSet<QString> recorded;
    for (const QString &name : kept)
        recorded.insert(name);
    QCOMPARE(count(db, QStringLiteral("select count(distinct name) from lbname"), {}),
             qint64(recorded.size()));
    const QStringList onServer = site.storedNames();
    QCOMPARE(QSet<QString>(onServer.begin(), onServer.end()), recorded);
    if (bucket)
        QCOMPARE(site.unfinishedUploads(), QStringList());
}

// More sign-ins than the instances take at once (HAProxy's maxconn), each trickling its body:
// HAProxy holds them until their bodies arrive, so they take no place on an instance, and
// another client's sign-in is served meanwhile instead of waiting in HAProxy's queue.
void SiteTest::slowBodiesStayWithTheBalancer() {
    SiteFixture site;
    OSTRELLE_REQUIRE(site.ok(), site.skipReason());
    ServiceClient client = site.client();
    QVERIFY(signUp(client, QStringLiteral("steady")));
    const QByteArray body = json({{QStringLiteral("name"), QStringLiteral("steady")},
                                  {QStringLiteral("password"), password}});
    const QByteArray head = "POST /v1/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\n\r\n";
    // maxconn is 8 per instance.
    const int slow = 8 * site.instanceCount() + 4;
    std::vector<std::unique_ptr<QSslSocket>> sockets;
    for (int i = 0; i < slow; ++i) {
        auto socket = std::make_unique<QSslSocket>();
        QSslConfiguration tls = socket->sslConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(ServiceFixture::certificate()));
        socket->setSslConfiguration(tls);
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"),
                                       quint16(QUrl(site.url()).port()));
        QVERIFY2(socket->waitForEncrypted(10000), qPrintable(socket->errorString()));
        socket->write(head + body.left(1));
        sockets.push_back(std::move(socket));
    }
    for (auto &socket : sockets)
        while (socket->bytesToWrite() > 0)
            QVERIFY(socket->waitForBytesWritten(10000));
    // What HAProxy forwards it forwards at once; a moment shows whether it did.
    QTest::qWait(500);
    for (int i = 0; i < site.instanceCount(); ++i)
        QCOMPARE(site.sessionsOn(i), 0);
    const Fetched<ServiceClient::SignedIn> signedIn =
        client.signIn(QStringLiteral("steady"), password, false);
    QVERIFY2(signedIn.ok(), qPrintable(signedIn.result.reason));
    for (auto &socket : sockets)
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
}

QTEST_GUILESS_MAIN(SiteTest)
#include "site_test.moc"
