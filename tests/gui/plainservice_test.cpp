// The program configured for a service in the clear (http://) on an address of this machine
// that is not loopback: the login and registration windows say why they will not sign in, and
// not a byte reaches the service, neither the remembered token nor a typed password.

#include "accounts/rememberedaccount.h"
#include "app/application.h"
#include "scriptedprompter.h"
#include "windowdriving.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
using WindowDriving::click;
using WindowDriving::type;
using WindowDriving::visible;

QHostAddress outsideAddress() {
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a;
    return QHostAddress();
}
} // namespace

class PlainServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void signInSendsNothingInTheClear();

private:
    QTemporaryDir m_home;
};

void PlainServiceTest::initTestCase() {
    qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
}

void PlainServiceTest::signInSendsNothingInTheClear() {
    const QHostAddress address = outsideAddress();
    if (address.isNull())
        QSKIP("this machine has no IPv4 address besides loopback");
    QTcpServer server;
    QVERIFY2(server.listen(address), qPrintable(server.errorString()));
    const QString url =
        QStringLiteral("http://%1:%2").arg(address.toString()).arg(server.serverPort());
    QSettings s(m_home.filePath(QStringLiteral("ostrelle.conf")), QSettings::IniFormat);
    s.setValue(QStringLiteral("service/url"), url);
    s.sync();
    // A remembered sign-in would go out at once.
    QVERIFY(RememberedAccount(RememberedAccount::defaultPath())
                .save(QStringLiteral("amy"), QStringLiteral("a-remember-token")));

    const QString why = QStringLiteral("服务地址 ") + url +
                        QStringLiteral(" 不加密，密码会以明文在网络上传送，已拒绝连接。只有本机上的"
                                       "服务可以用 http://，请把 service/url 改为 https:// 地址。");
    ScriptedPrompter prompter;
    Application app(Config::fromFile(s.fileName()), &prompter);
    app.start();
    // Told at once, and the login window is there to see.
    QCOMPARE(prompter.boxes.size(), 1);
    QCOMPARE(prompter.boxes[0].text, why);
    QCOMPARE(prompter.boxes[0].title, QStringLiteral("提示"));
    QCOMPARE(prompter.boxes[0].icon, Prompter::Icon::Warning);
    QWidget *login = visible(app, "Fordl");
    QVERIFY(login);

    type(login, "Text1(0)", QStringLiteral("amy"));
    type(login, "Text1(1)", QStringLiteral("abc123"));
    click(login, "Command1");
    QCOMPARE(prompter.texts(), (QStringList{why, why}));
    QVERIFY(visible(app, "Fordl"));
    QVERIFY(!visible(app, "frmSplash"));

    click(login, "Command2");
    QWidget *registration = visible(app, "Forgl");
    QVERIFY(registration);
    type(registration, "Text1(0)", QStringLiteral("amy"));
    type(registration, "Text1(1)", QStringLiteral("abc123"));
    type(registration, "Text1(2)", QStringLiteral("abc123"));
    click(registration, "Command1");
    QCOMPARE(prompter.texts(), (QStringList{why, why, why}));
    QVERIFY(!app.ended());

    // The first connection the socket takes is one made now: none came before.
    QTcpSocket marker;
    marker.connectToHost(address, server.serverPort());
    QVERIFY(marker.waitForConnected(5000));
    QVERIFY(server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> first(server.nextPendingConnection());
    QVERIFY(first);
    QCOMPARE(first->peerPort(), marker.localPort());
    QVERIFY(!server.hasPendingConnections());
}

QTEST_MAIN(PlainServiceTest)
#include "plainservice_test.moc"
