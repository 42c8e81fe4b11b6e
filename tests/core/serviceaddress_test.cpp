// Which service addresses the client speaks to: a password never leaves this machine in the
// clear. Plain http:// is for a service on loopback only; elsewhere nothing is sent at all.

#include "servicefixture.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

// The refusal the client gives for a service at shown (the address without its user part).
QString refusal(const QString &shown) {
    return QStringLiteral("服务地址 ") + shown +
           QStringLiteral(" 不加密，密码会以明文在网络上传送，已拒绝连接。只有本机上的服务可以用 "
                          "http://，请把 service/url 改为 https:// 地址。");
}

// An address of this machine that is not loopback (nor link-local, which needs a scope),
// IPv4 or IPv6; null when the machine has none.
QHostAddress outsideAddress(QAbstractSocket::NetworkLayerProtocol protocol) {
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.protocol() == protocol && !a.isLoopback() && !a.isLinkLocal())
            return a;
    return QHostAddress();
}

QString hostInUrl(const QHostAddress &a) {
    return a.protocol() == QAbstractSocket::IPv6Protocol
               ? QLatin1Char('[') + a.toString() + QLatin1Char(']')
               : a.toString();
}

// A socket that listens on address and tells which connections reached it. Connections are
// taken in the order they were made: a marker connection made last, found first, shows that
// none came before it.
struct Listener {
    QTcpServer server;
    explicit Listener(const QHostAddress &address) { server.listen(address); }
    bool ok() const { return server.isListening(); }
    QString hostPort() const {
        return hostInUrl(server.serverAddress()) + QLatin1Char(':') +
               QString::number(server.serverPort());
    }
    // True when the first connection to arrive is one made now, and no other follows.
    bool nothingBeforeMarker() {
        QTcpSocket marker;
        marker.connectToHost(server.serverAddress(), server.serverPort());
        if (!marker.waitForConnected(5000) || !server.waitForNewConnection(5000))
            return false;
        std::unique_ptr<QTcpSocket> first(server.nextPendingConnection());
        return first && first->peerPort() == marker.localPort() && !server.hasPendingConnections();
    }
};

} // namespace

class ServiceAddressTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void plainHttpOffLoopbackSendsNothing_data();
    void plainHttpOffLoopbackSendsNothing();
    void plainHttpToANameIsRefused_data();
    void plainHttpToANameIsRefused();
    void httpsOffLoopbackIsSpoken();
    void plainHttpOnLoopbackStillWorks_data();
    void plainHttpOnLoopbackStillWorks();
};

void ServiceAddressTest::plainHttpOffLoopbackSendsNothing_data() {
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("url");   // %1: host:port of the listening socket
    QTest::addColumn<QString>("shown"); // what the message names
    const int v4 = QAbstractSocket::IPv4Protocol;
    const int v6 = QAbstractSocket::IPv6Protocol;
    QTest::newRow("http") << v4 << "http://%1"
                          << "http://%1";
    // The slash after the address is not the service's; it is left out.
    QTest::newRow("http, upper case") << v4 << "HTTP://%1/"
                                      << "HTTP://%1";
    // libcurl speaks http to an address without a scheme.
    QTest::newRow("no scheme") << v4 << "%1"
                               << "%1";
    // A loopback name in the user part is no loopback host; the user part is never shown.
    QTest::newRow("localhost as user") << v4 << "http://localhost@%1"
                                       << "http://%1";
    QTest::newRow("password in the address") << v4 << "http://amy:secret@%1"
                                             << "http://%1";
    QTest::newRow("IPv6") << v6 << "http://%1"
                          << "http://%1";
}

void ServiceAddressTest::plainHttpOffLoopbackSendsNothing() {
    QFETCH(int, protocol);
    QFETCH(QString, url);
    QFETCH(QString, shown);
    const QHostAddress address = outsideAddress(QAbstractSocket::NetworkLayerProtocol(protocol));
    if (address.isNull())
        QSKIP("this machine has no address of that kind besides loopback");
    Listener listener(address);
    QVERIFY2(listener.ok(), qPrintable(listener.server.errorString()));
    url = url.arg(listener.hostPort());
    shown = shown.arg(listener.hostPort());

    ServiceClient client({url, QString(), 5000});
    const Fetched<ServiceClient::SignedIn> in =
        client.signIn(QStringLiteral("amy"), QStringLiteral("secret"), true);
    QCOMPARE(in.result.code, Result::Code::Refused);
    QCOMPARE(in.result.reason, refusal(shown));
    const Result registered = client.registerAccount(
        QStringLiteral("amy"), QStringLiteral("secret"), QStringLiteral("secret"));
    QCOMPARE(registered.code, Result::Code::Refused);
    QCOMPARE(registered.reason, refusal(shown));
    QCOMPARE(client.signInRemembered(QStringLiteral("a-remember-token")).result.code,
             Result::Code::Refused);
    const ServiceClient::Response health =
        client.request("GET", QStringLiteral("/v1/health"), QByteArray());
    QCOMPARE(health.status, 0);
    QCOMPARE(health.reason, refusal(shown));
    // Not a connection, not a byte.
    QVERIFY(listener.nothingBeforeMarker());
}

void ServiceAddressTest::plainHttpToANameIsRefused_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a name") << "http://files.example:8080"
                            << "http://files.example:8080";
    QTest::newRow("a name that begins like localhost") << "http://localhost.files.example"
                                                       << "http://localhost.files.example";
    QTest::newRow("a name that begins like loopback") << "http://127.0.0.1.files.example"
                                                      << "http://127.0.0.1.files.example";
    QTest::newRow("an address elsewhere") << "http://192.0.2.77:8080"
                                          << "http://192.0.2.77:8080";
    QTest::newRow("no scheme") << "files.example:8080"
                               << "files.example:8080";
}

// No request is made at all: the answer is the refusal, not a failure to connect.
void ServiceAddressTest::plainHttpToANameIsRefused() {
    QFETCH(QString, url);
    QFETCH(QString, shown);
    ServiceClient client({url, QString(), 5000});
    const Fetched<ServiceClient::SignedIn> in =
        client.signIn(QStringLiteral("amy"), QStringLiteral("secret"), false);
    QCOMPARE(in.result.code, Result::Code::Refused);
    QCOMPARE(in.result.reason, refusal(shown));
}

// HTTPS off this machine is what a site runs: the client connects and its first byte opens a
// TLS handshake, never a request in the clear.
void ServiceAddressTest::httpsOffLoopbackIsSpoken() {
    const QHostAddress address = outsideAddress(QAbstractSocket::IPv4Protocol);
    if (address.isNull())
        QSKIP("this machine has no IPv4 address besides loopback");
    Listener listener(address);
    QVERIFY2(listener.ok(), qPrintable(listener.server.errorString()));
    ServiceClient client({QStringLiteral("https://") + listener.hostPort(), QString(), 1000});
    const Fetched<ServiceClient::SignedIn> in =
        client.signIn(QStringLiteral("amy"), QStringLiteral("secret"), false);
    // Nobody answered the handshake.
    QCOMPARE(in.result.code, Result::Code::NoConnection);
    QVERIFY(listener.server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> socket(listener.server.nextPendingConnection());
    QVERIFY(socket);
    QVERIFY(socket->bytesAvailable() > 0 || socket->waitForReadyRead(5000));
    const QByteArray first = socket->readAll();
    QCOMPARE(first.at(0), char(0x16)); // a TLS handshake record
    QVERIFY(!first.contains("secret"));
}

void ServiceAddressTest::plainHttpOnLoopbackStillWorks_data() {
    QTest::addColumn<QString>("url"); // %1: the service's port
    QTest::newRow("127.0.0.1") << "http://127.0.0.1:%1";
    QTest::newRow("localhost") << "http://localhost:%1";
    QTest::newRow("LOCALHOST, upper-case scheme") << "HTTP://LOCALHOST:%1";
}

void ServiceAddressTest::plainHttpOnLoopbackStillWorks() {
    QFETCH(QString, url);
    ServiceFixture service(QVariantMap{{QStringLiteral("tls"), false}});
    OSTRELLE_REQUIRE_SERVICE(service);
    ServiceClient client({url.arg(service.port()), QString(), 30000});
    QVERIFY(client.registerAccount(QStringLiteral("loop1"), QStringLiteral("abc123"),
                                   QStringLiteral("abc123")));
    const Fetched<ServiceClient::SignedIn> in =
        client.signIn(QStringLiteral("loop1"), QStringLiteral("abc123"), false);
    QVERIFY2(in.ok(), qPrintable(in.result.reason));
    QCOMPARE(in.value.user, QStringLiteral("loop1"));
}

QTEST_GUILESS_MAIN(ServiceAddressTest)
#include "serviceaddress_test.moc"
