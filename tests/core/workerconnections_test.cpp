// The service holds one database connection per worker and no more: a store, its sweep and a
// delete work on the connection of the worker that serves the call. Counted on the real
// ostrelled over TLS on a PostgreSQL database of its own.

#include "servicefixture.h"
#include "testfiles.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
// The service's connections to its database: every one but the test's own.
int serviceConnections(TestDatabase &db) {
    return db
        .scalar(QStringLiteral("select count(*) from pg_stat_activity "
                               "where datname = current_database() and pid <> pg_backend_pid()"))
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

// One upload whose body the test hands out in pieces.
struct Upload {
    std::unique_ptr<QSslSocket> socket = std::make_unique<QSslSocket>();
    QByteArray body;
    qint64 sent = 0;

    bool send(qint64 bytes) {
        const qint64 n = std::min(bytes, qint64(body.size()) - sent);
        if (n <= 0)
            return true;
        if (socket->write(body.constData() + sent, n) != n)
            return false;
        sent += n;
        while (socket->bytesToWrite() > 0)
            if (!socket->waitForBytesWritten(10000))
                return false;
        return true;
    }
};
} // namespace

class WorkerConnectionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void uploadsStayWithinTheWorkers();
};

// As many uploads as the service has workers, each held midway: every worker is busy with a
// store at once, and the service still holds no more connections than it has workers.
void WorkerConnectionsTest::uploadsStayWithinTheWorkers() {
    constexpr int workers = 4;
    ServiceFixture service({{QStringLiteral("limits/threads"), workers},
                            {QStringLiteral("limits/maxFileBytes"), 4 * 1024 * 1024}});
    OSTRELLE_REQUIRE_SERVICE(service);
    const QString user = QStringLiteral("slow");
    QString token;
    {
        // Gone before the uploads start: its kept connection would hold a worker.
        ServiceClient client = service.client();
        QVERIFY(client.registerAccount(user, QStringLiteral("secret1"), QStringLiteral("secret1")));
        QVERIFY(client.signIn(user, QStringLiteral("secret1"), false).ok());
        token = client.token();
    }
    TestDatabase &db = service.database();
    const auto reserved = [&] {
        return db
            .scalar(QStringLiteral("select count(*) from reservation where us = ?"), {user})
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
    // Every store holds its name (so it runs, and has whatever connection it uses) while its
    // body still trickles in, fast enough that no deadline of the service cuts it off.
    int most = 0;
    QDeadlineTimer deadline(30000);
    while (reserved() < workers && !deadline.hasExpired()) {
        most = std::max(most, serviceConnections(db));
        for (Upload &u : uploads)
            QVERIFY(u.send(2 * 1024));
        QTest::qWait(100);
    }
    QCOMPARE(reserved(), workers);
    most = std::max(most, serviceConnections(db));
    for (Upload &u : uploads) {
        QVERIFY(u.send(length));
        most = std::max(most, serviceConnections(db));
    }
    for (Upload &u : uploads) {
        QByteArray answer;
        QDeadlineTimer answered(30000);
        while (!answer.contains("\r\n\r\n") && !answered.hasExpired()) {
            most = std::max(most, serviceConnections(db));
            u.socket->waitForReadyRead(100);
            answer += u.socket->readAll();
        }
        QVERIFY2(answer.startsWith("HTTP/1.1 201"), answer.constData());
    }
    qInfo() << "most connections the service held:" << most;
    QVERIFY2(most <= workers, qPrintable(QString::number(most)));
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from lbname where us = ?"), {user}).toInt(),
             workers);
    QCOMPARE(reserved(), 0);
}

QTEST_GUILESS_MAIN(WorkerConnectionsTest)
#include "workerconnections_test.moc"
