// The service holds one database connection per worker and no more: a store, its sweep and a
// delete work on the connection of the worker that serves the call. Counted on the real
// ostrelled over TLS on a PostgreSQL database of its own.

#include "fileops/directtransfers.h"
#include "servicefixture.h"
#include "testfiles.h"

#include <QDir>
#include <QSqlQuery>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
// The service's connections to its database: every one but the test's own, begun since
// (its start-up's own connections, closed before it listens, may still be ending on a loaded
// machine).
int serviceConnections(TestDatabase &db, const QVariant &since) {
    return db
        .scalar(QStringLiteral("select count(*) from pg_stat_activity "
                               "where datname = current_database() and pid <> pg_backend_pid() "
                               "and backend_start >= ?"),
                {since})
        .toInt();
}

// An upload's request line and headers; the body is up to the caller.
QByteArray storeHead(const ServiceFixture &service, const QString &token, const QString &name,
                     qint64 length) {
    return "POST /v1/files?folder=" + QUrl::toPercentEncoding(QStringLiteral("文档")) +
           "&name=" + QUrl::toPercentEncoding(name) +
           "&remark=r HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(service.port()) +
           "\r\nAuthorization: Bearer " + token.toLatin1() +
           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           QByteArray::number(length) + "\r\n\r\n";
}

bool connectTls(const ServiceFixture &service, QSslSocket *socket) {
    QSslConfiguration tls = socket->sslConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(ServiceFixture::certificate()));
    socket->setSslConfiguration(tls);
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(service.port()));
    return socket->waitForEncrypted(10000);
}

// One upload whose body the test hands out in pieces. The socket sends what it was given
// while the test waits in the event loop: an upload that waits for a worker never holds up the
// others.
struct Upload {
    std::unique_ptr<QSslSocket> socket = std::make_unique<QSslSocket>();
    QByteArray body;
    qint64 sent = 0;
    QByteArray answer;

    bool send(qint64 bytes) {
        const qint64 n = std::min(bytes, qint64(body.size()) - sent);
        if (n <= 0)
            return true;
        if (socket->write(body.constData() + sent, n) != n)
            return false;
        sent += n;
        return true;
    }
    bool answered() {
        answer += socket->readAll();
        return answer.contains("\r\n\r\n");
    }
};

const StoreChannel::Progress unwatched = [](qint64, qint64) {};

// A store of a local file into 文档 of user, on config.
FileTransfers::Store storeOf(const Config &config, const QString &user, const QString &localFile,
                             const QString &remark) {
    FileTransfers::Store job;
    job.config = config;
    job.localFile = localFile;
    job.firstStamp = 5;
    job.record.url = QFileInfo(localFile).fileName();
    job.record.path = job.record.url;
    job.record.user = user;
    job.record.folderKey = QStringLiteral("文档") + user + QStringLiteral("\\文档");
    job.record.size = QString::number(QFileInfo(localFile).size());
    job.record.remark = remark;
    job.record.date = QDate::currentDate();
    return job;
}

// The settings of db with a database name that no server has: a connection of the
// transfers' own cannot open, the one handed in is all they have.
Config nowhere(const TestDatabase &db) {
    Config config = db.config();
    config.dbName = QStringLiteral("ostrelle_nowhere");
    return config;
}
} // namespace

class WorkerConnectionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void uploadsStayWithinTheWorkers();
    void transfersWorkOnTheConnectionHandedIn();
    void recordRetriedOnTheConnectionHandedIn();
};

// As many uploads as the service has workers, held midway: the stores run at once (all
// workers, or all but one that a service keeps for the other calls), and the service holds no
// more connections than it has workers.
void WorkerConnectionsTest::uploadsStayWithinTheWorkers() {
    constexpr int workers = 4;
    ServiceFixture service({{QStringLiteral("limits/threads"), workers},
                            {QStringLiteral("limits/maxFileBytes"), 4 * 1024 * 1024}});
    OSTRELLE_REQUIRE_SERVICE(service);
    const QString user = QStringLiteral("slow");
    const QVariant listening =
        service.database().scalar(QStringLiteral("select clock_timestamp()"));
    QString token;
    {
        // Gone before the uploads start: a front that gives a connection a thread would keep
        // one for it.
        ServiceClient client = service.client();
        QVERIFY(client.registerAccount(user, QStringLiteral("secret1"), QStringLiteral("secret1")));
        QVERIFY(client.signIn(user, QStringLiteral("secret1"), false).ok());
        token = client.token();
    }
    TestDatabase &db = service.database();
    const auto reserved = [&] {
        return db.scalar(QStringLiteral("select count(*) from reservation where us = ?"), {user})
            .toInt();
    };

    constexpr qint64 length = 1024 * 1024;
    std::vector<Upload> uploads(workers);
    for (int i = 0; i < workers; ++i) {
        Upload &u = uploads[size_t(i)];
        u.body = patterned(length, i);
        QVERIFY2(connectTls(service, u.socket.get()), qPrintable(u.socket->errorString()));
        u.socket->write(storeHead(service, token, QStringLiteral("慢%1.bin").arg(i), length));
        QVERIFY(u.send(16 * 1024));
    }
    // A running store holds its name, and whatever connection it uses, while its body still
    // trickles in, fast enough that no deadline of the service cuts it off.
    int most = 0;
    QDeadlineTimer deadline(30000);
    while (reserved() < workers - 1 && !deadline.hasExpired()) {
        most = std::max(most, serviceConnections(db, listening));
        for (Upload &u : uploads)
            QVERIFY(u.send(2 * 1024));
        QTest::qWait(100);
    }
    QVERIFY2(reserved() >= workers - 1, qPrintable(QString::number(reserved())));
    most = std::max(most, serviceConnections(db, listening));
    for (Upload &u : uploads)
        QVERIFY(u.send(length));
    QDeadlineTimer answered(60000);
    while (!std::all_of(uploads.begin(), uploads.end(), [](Upload &u) { return u.answered(); }) &&
           !answered.hasExpired()) {
        most = std::max(most, serviceConnections(db, listening));
        QTest::qWait(50);
    }
    for (const Upload &u : uploads)
        QVERIFY2(u.answer.startsWith("HTTP/1.1 201"), u.answer.constData());
    qInfo() << "most connections the service held:" << most;
    QVERIFY2(most <= workers, qPrintable(QString::number(most)));
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from lbname where us = ?"), {user}).toInt(),
             workers);
    QCOMPARE(reserved(), 0);
}

// A store, a sweep and a delete, each on the connection handed in alone.
void WorkerConnectionsTest::transfersWorkOnTheConnectionHandedIn() {
    TestDatabase db(QStringLiteral("postgresql"));
    OSTRELLE_REQUIRE_DB(db);
    const Config config = nowhere(db);
    QVERIFY(QDir().mkpath(config.storeFolder));
    const QString user = QStringLiteral("u1");
    db.addAccount(user);
    QTemporaryDir local;
    const QByteArray bytes = patterned(300000, 3);
    const FileTransfers::Store job =
        storeOf(config, user, writeFile(local.filePath(QStringLiteral("连接.bin")), bytes),
                QStringLiteral("r"));
    std::atomic_bool cancel{false};

    // The client's transfers still open their own.
    const Fetched<FileTransfers::Stored> own = DirectTransfers().storeFile(job, unwatched, &cancel);
    QVERIFY(!own.ok());
    QVERIFY2(own.result.reason.startsWith(QStringLiteral("无法连接数据库")),
             qPrintable(own.result.reason));

    DirectTransfers onWorker(db.db());
    const Fetched<FileTransfers::Stored> stored = onWorker.storeFile(job, unwatched, &cancel);
    QVERIFY2(stored.ok(), qPrintable(stored.result.reason));
    const QString storedFile = QDir(config.storeFolder).filePath(stored.value.name);
    QCOMPARE(readFile(storedFile), bytes);
    const QVariant recordId =
        db.scalar(QStringLiteral("select id from lbname where name = ?"), {stored.value.name});
    QVERIFY(recordId.isValid());

    const QString left = QStringLiteral("9遗留.bin");
    QVERIFY(writeFile(QDir(config.storeFolder).filePath(left), "x"));
    QVERIFY(db.exec(QStringLiteral("insert into reservation (name, us, state, holder, seen) "
                                   "values (?, ?, 'remove', 'gone', 0)"),
                    {left, user}));
    const Result swept = onWorker.sweep(config);
    QVERIFY2(swept.ok(), qPrintable(swept.reason));
    QVERIFY(!QFile::exists(QDir(config.storeFolder).filePath(left)));
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from reservation")).toInt(), 0);

    FileTransfers::Removal removal;
    removal.config = config;
    removal.user = user;
    removal.name = stored.value.name;
    removal.recordId = recordId;
    const Fetched<FileTransfers::Removed> removed = onWorker.removeFile(removal);
    QVERIFY2(removed.ok(), qPrintable(removed.result.reason));
    QCOMPARE(removed.value, FileTransfers::Removed::Deleted);
    QVERIFY(!QFile::exists(storedFile));
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from lbname")).toInt(), 0);
}

// The connection handed in goes while the file is sent: the record, refused on it, is written
// on the same connection opened again.
void WorkerConnectionsTest::recordRetriedOnTheConnectionHandedIn() {
    TestDatabase db(QStringLiteral("postgresql"));
    OSTRELLE_REQUIRE_DB(db);
    const Config config = nowhere(db);
    QVERIFY(QDir().mkpath(config.storeFolder));
    const QString user = QStringLiteral("u1");
    db.addAccount(user);
    const int backend = db.scalar(QStringLiteral("select pg_backend_pid()")).toInt();
    Database side(db.config(), QStringLiteral("side"));
    QVERIFY(side.openConn());
    bool ended = false;
    const StoreChannel::Progress endingConnection = [&](qint64, qint64) {
        if (ended)
            return;
        QSqlQuery q(side.db());
        ended =
            Database::run(q, QStringLiteral("select pg_terminate_backend(?, 5000)"), {backend}) &&
            q.next() && q.value(0).toBool();
    };
    bool askedAgain = false;
    QTemporaryDir local;
    FileTransfers::Store job = storeOf(
        config, user, writeFile(local.filePath(QStringLiteral("再.bin")), patterned(5000, 1)),
        QStringLiteral("r"));
    job.recordAgain = [&] { return askedAgain = true; };
    std::atomic_bool cancel{false};
    const Fetched<FileTransfers::Stored> stored =
        DirectTransfers(db.db()).storeFile(job, endingConnection, &cancel);
    QVERIFY(ended);
    QVERIFY(askedAgain);
    QVERIFY2(stored.ok(), qPrintable(stored.result.reason));
    QVERIFY(db.scalar(QStringLiteral("select pg_backend_pid()")).toInt() != backend);
    QCOMPARE(
        db.scalar(QStringLiteral("select count(*) from lbname where name = ?"), {stored.value.name})
            .toInt(),
        1);
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from reservation")).toInt(), 0);
}

QTEST_GUILESS_MAIN(WorkerConnectionsTest)
#include "workerconnections_test.moc"
