// The program with a configuration that names the service alone: the same windows, steps and
// texts as on a database of its own, against the real ostrelled.

#include "accounts/rememberedaccount.h"
#include "app/application.h"
#include "fileops/filecommands.h"
#include "mainwindow/filelistmodel.h"
#include "mainwindow/filelistview.h"
#include "mainwindow/foldertreewidget.h"
#include "mainwindow/mainwindow.h"
#include "scriptedprompter.h"
#include "servicefixture.h"
#include "windowdriving.h"

#include <QAction>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {
using WindowDriving::click;
using WindowDriving::type;
using WindowDriving::visible;

// Runs a command of the main window's and waits until it has ended.
bool run(MainWindow *w, const char *action) {
    FileCommands *commands = w->fileCommands();
    QAction *a = w->action(QLatin1String(action));
    if (!commands || !a)
        return false;
    QSignalSpy done(commands, &FileCommands::finished);
    a->trigger();
    // Events are processed by hand: once a program of this binary has ended (the registration),
    // an event loop of Qt's returns at once.
    const QDeadlineTimer deadline(60000);
    while (done.count() == 0 && !deadline.hasExpired())
        QTest::qWait(20);
    return done.count() > 0;
}

void selectRow(MainWindow *w, const QString &text) {
    for (int r = 0; r < w->list()->fileModel()->rowCount(); ++r)
        if (w->list()->fileModel()->text(r, 0) == text)
            w->list()->selectionModel()->select(w->list()->fileModel()->index(r, 0),
                                                QItemSelectionModel::ClearAndSelect |
                                                    QItemSelectionModel::Rows);
}

QStringList listed(MainWindow *w) {
    QStringList names;
    for (int r = 0; r < w->list()->fileModel()->rowCount(); ++r)
        names << w->list()->fileModel()->text(r, 0);
    return names;
}
} // namespace

class ServiceDeploymentTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void configurationHoldsNoSecret();
    void unreachableServiceEndsTheProgram();
    void registerSignInStoreDownloadDelete();
    void signInWhileServiceAway_data();
    void signInWhileServiceAway();
    void folderListWhileDatabaseAway();

private:
    // A client of service (the shared one when none is named), in a file of that name.
    Config clientConfig(const ServiceFixture *service = nullptr,
                        const QString &file = QStringLiteral("ostrelle.conf")) const;

    QTemporaryDir m_home;
    std::unique_ptr<ServiceFixture> m_service;
};

void ServiceDeploymentTest::initTestCase() {
    qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
    m_service = std::make_unique<ServiceFixture>(
        QVariantMap{{QStringLiteral("store/folder"), m_home.filePath(QStringLiteral("store"))}});
    OSTRELLE_REQUIRE_SERVICE(*m_service);
}

void ServiceDeploymentTest::cleanupTestCase() {
    QString output;
    if (m_service && m_service->ok())
        QVERIFY2(m_service->stop(&output), qPrintable(output));
    m_service.reset();
}

void ServiceDeploymentTest::init() {
    QFile::remove(RememberedAccount::defaultPath());
}

Config ServiceDeploymentTest::clientConfig(const ServiceFixture *service,
                                           const QString &file) const {
    const QString path = m_home.filePath(file);
    {
        QSettings s(path, QSettings::IniFormat);
        s.clear();
        s.setValue(QStringLiteral("service/url"), (service ? service : m_service.get())->url());
        s.setValue(QStringLiteral("service/caFile"), ServiceFixture::certificate());
        s.setValue(QStringLiteral("paths/download"), m_home.filePath(QStringLiteral("down")));
    }
    return Config::fromFile(path);
}

void ServiceDeploymentTest::configurationHoldsNoSecret() {
    // Database and store keys are neither read nor written, not even their defaults.
    const QString path = m_home.filePath(QStringLiteral("written.conf"));
    {
        QSettings s(path, QSettings::IniFormat);
        s.setValue(QStringLiteral("service/url"), QStringLiteral("https://files.example:8443"));
        s.setValue(QStringLiteral("database/password"), QStringLiteral("left-over"));
        s.setValue(QStringLiteral("store/password"), QStringLiteral("left-over"));
    }
    const Config c = Config::fromFile(path);
    QVERIFY(c.usesService());
    QVERIFY(!c.embedded());
    QVERIFY(c.dbPassword.isEmpty() && c.dbUser.isEmpty());
    QVERIFY(c.storePassword.isEmpty() && c.storeUser.isEmpty());
    QCOMPARE(c.homePage, QStringLiteral("http://files.example"));
    const QString again = m_home.filePath(QStringLiteral("again.conf"));
    QVERIFY(c.save(again));
    QSettings saved(again, QSettings::IniFormat);
    for (const QString &key : saved.allKeys())
        QVERIFY2(!key.startsWith(QLatin1String("database/")) &&
                     !key.startsWith(QLatin1String("store/")),
                 qPrintable(key));
    QCOMPARE(saved.value(QStringLiteral("service/url")).toString(),
             QStringLiteral("https://files.example:8443"));
}

void ServiceDeploymentTest::unreachableServiceEndsTheProgram() {
    QSettings s(m_home.filePath(QStringLiteral("away.conf")), QSettings::IniFormat);
    const QString url = QStringLiteral("https://127.0.0.1:%1").arg(ServiceFixture::freePort());
    s.setValue(QStringLiteral("service/url"), url);
    s.sync();
    ScriptedPrompter prompter;
    Application app(Config::fromFile(s.fileName()), &prompter);
    app.start();
    QCOMPARE(prompter.texts(),
             QStringList{QStringLiteral("网络连接失败，请检查网络配置是否完好！\n无法连接服务（") +
                         url + QStringLiteral("）")});
    QVERIFY(app.ended());
}

void ServiceDeploymentTest::registerSignInStoreDownloadDelete() {
    const Config config = clientConfig();
    {
        // The registration window, as on a database.
        ScriptedPrompter prompter;
        Application app(config, &prompter);
        app.start();
        QWidget *login = visible(app, "Fordl");
        QVERIFY(login);
        click(login, "Command2");
        QWidget *registration = visible(app, "Forgl");
        QVERIFY(registration);
        type(registration, "Text1(0)", QStringLiteral("svc1"));
        type(registration, "Text1(1)", QStringLiteral("abc123"));
        type(registration, "Text1(2)", QStringLiteral("abc123"));
        click(registration, "Command1");
        QCOMPARE(prompter.texts(), QStringList{QStringLiteral("请您重新启动系统！")});
        QVERIFY(app.ended());
    }
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from name where us = 'svc1'"))
                 .toInt(),
             1);
    // A folder of the account's, made through the service.
    ServiceClient client = m_service->client();
    QVERIFY(client.signIn(QStringLiteral("svc1"), QStringLiteral("abc123"), false).ok());
    QVERIFY(client.addFolder(QStringLiteral("文档"), 0));

    ScriptedPrompter prompter;
    Application app(config, &prompter);
    app.start();
    QWidget *login = visible(app, "Fordl");
    QVERIFY(login);
    type(login, "Text1(0)", QStringLiteral("svc1"));
    type(login, "Text1(1)", QStringLiteral("abc123"));
    login->findChild<QCheckBox *>(QStringLiteral("Check1"))->setChecked(true);
    click(login, "Command1");
    QTRY_VERIFY_WITH_TIMEOUT(visible(app, "Formwl"), 10000);
    auto *w = static_cast<MainWindow *>(app.window(QStringLiteral("Formwl")));
    QVERIFY(prompter.boxes.isEmpty());

    // The remembered sign-in is the service's token: no password, no hash.
    QFile remembered(RememberedAccount::defaultPath());
    QVERIFY(remembered.open(QIODevice::ReadOnly));
    const QByteArray kept = remembered.readAll();
    QVERIFY(!kept.contains("abc123") && !kept.contains("$argon2"));
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from token where us = 'svc1' and "
                                        "kind = 'remember'"))
                 .toInt(),
             1);

    // The folder from the service, a click on it, a remark, and the store.
    QTreeWidgetItem *folder = w->tree()->rootNode()->child(0);
    QVERIFY(folder);
    QCOMPARE(folder->text(0), QStringLiteral("文档"));
    auto *tv = w->tree();
    tv->scrollToItem(folder);
    QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, tv->visualItemRect(folder).center());
    w->remarkBox()->insert(QStringLiteral("年度总结"));
    QByteArray data(2 * 1048576 + 5, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 1000);
    const QString local = m_home.filePath(QStringLiteral("报告.doc"));
    {
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    prompter.files.enqueue(local);
    prompter.clear();
    QVERIFY(run(w, "a1"));
    QVERIFY2(prompter.texts().contains(QStringLiteral("存储完毕!")),
             qPrintable(prompter.texts().join(QLatin1Char('|'))));
    // The list shows the file once the folder is clicked again, as on a database.
    QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, tv->visualItemRect(folder).center());
    QTRY_COMPARE(listed(w).size(), 1);
    const QString name = listed(w).first();
    QVERIFY(name.endsWith(QStringLiteral("报告.doc")));
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select bz from lbname where name = ?"), {name})
                 .toString(),
             QStringLiteral("年度总结"));

    // The download, byte for byte.
    selectRow(w, name);
    prompter.clear();
    prompter.answers << true << false; // download it; do not open the folder
    QVERIFY(run(w, "a2"));
    QVERIFY2(prompter.texts().contains(QStringLiteral("下载成功")),
             qPrintable(prompter.texts().join(QLatin1Char('|'))));
    QFile got(QDir(config.downloadDir).filePath(name));
    QVERIFY(got.open(QIODevice::ReadOnly));
    QCOMPARE(got.readAll(), data);

    // The delete.
    selectRow(w, name);
    prompter.clear();
    prompter.answers << true;
    QVERIFY(run(w, "a3"));
    QVERIFY2(prompter.texts().contains(name + QStringLiteral("删除完成！")),
             qPrintable(prompter.texts().join(QLatin1Char('|'))));
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from lbname where name = ?"), {name})
                 .toInt(),
             0);
}

void ServiceDeploymentTest::signInWhileServiceAway_data() {
    QTest::addColumn<QString>("away");
    QTest::newRow("the service") << QStringLiteral("service");
    QTest::newRow("its database") << QStringLiteral("database");
}

// The login window was shown while the service answered; at the click it is gone, or answers
// 503 because its database is. The user hears it as from a database of his own, and the
// program ends.
void ServiceDeploymentTest::signInWhileServiceAway() {
    QFETCH(QString, away);
    ServiceFixture service(
        QVariantMap{{QStringLiteral("store/folder"), m_home.filePath(QStringLiteral("store2"))}});
    OSTRELLE_REQUIRE_SERVICE(service);
    QVERIFY(service.client().registerAccount(QStringLiteral("away1"), QStringLiteral("abc123"),
                                             QStringLiteral("abc123")));
    ScriptedPrompter prompter;
    Application app(clientConfig(&service, QStringLiteral("away-%1.conf").arg(away)), &prompter);
    app.start();
    QWidget *login = visible(app, "Fordl");
    QVERIFY(login);
    if (away == QLatin1String("service"))
        service.kill();
    else
        QVERIFY(service.database().allowConnections(false));
    type(login, "Text1(0)", QStringLiteral("away1"));
    type(login, "Text1(1)", QStringLiteral("abc123"));
    QElapsedTimer clock;
    clock.start();
    click(login, "Command1");
    QTRY_VERIFY_WITH_TIMEOUT(!prompter.boxes.isEmpty(), 60000);
    qInfo("the sign-in told the user after %lld ms", clock.elapsed());
    const QString why = away == QLatin1String("service")
                            ? QStringLiteral("无法连接服务（")
                            : QStringLiteral("服务暂时无法访问数据库（");
    QCOMPARE(prompter.texts(),
             QStringList{QStringLiteral("网络连接失败，请检查网络配置是否完好！\n") + why +
                         service.url() + QStringLiteral("）")});
    QCOMPARE(prompter.boxes.first().title, QStringLiteral("Ostrelle"));
    QCOMPARE(prompter.boxes.first().icon, Prompter::Icon::Information);
    QVERIFY(app.ended());
    if (away == QLatin1String("database"))
        QVERIFY(service.database().allowConnections(true));
}

// Signed in, the user clicks a folder while the service's database is away: not an empty
// folder, but the same box as a database of his own that went away.
void ServiceDeploymentTest::folderListWhileDatabaseAway() {
    ServiceFixture service(
        QVariantMap{{QStringLiteral("store/folder"), m_home.filePath(QStringLiteral("store3"))}});
    OSTRELLE_REQUIRE_SERVICE(service);
    ServiceClient client = service.client();
    QVERIFY(client.registerAccount(QStringLiteral("away2"), QStringLiteral("abc123"),
                                   QStringLiteral("abc123")));
    QVERIFY(client.signIn(QStringLiteral("away2"), QStringLiteral("abc123"), false).ok());
    QVERIFY(client.addFolder(QStringLiteral("文档"), 0));
    ScriptedPrompter prompter;
    Application app(clientConfig(&service, QStringLiteral("away-list.conf")), &prompter);
    app.start();
    QWidget *login = visible(app, "Fordl");
    QVERIFY(login);
    type(login, "Text1(0)", QStringLiteral("away2"));
    type(login, "Text1(1)", QStringLiteral("abc123"));
    click(login, "Command1");
    QTRY_VERIFY_WITH_TIMEOUT(visible(app, "Formwl"), 10000);
    auto *w = static_cast<MainWindow *>(app.window(QStringLiteral("Formwl")));
    QTreeWidgetItem *folder = w->tree()->rootNode()->child(0);
    QVERIFY(folder);
    QVERIFY(prompter.boxes.isEmpty());

    QVERIFY(service.database().allowConnections(false));
    auto *tv = w->tree();
    tv->scrollToItem(folder);
    QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, tv->visualItemRect(folder).center());
    QTRY_VERIFY_WITH_TIMEOUT(!prompter.boxes.isEmpty(), 60000);
    QCOMPARE(prompter.texts(),
             QStringList{QStringLiteral(
                             "网络连接失败，请检查网络配置是否完好！\n服务暂时无法访问数据库（") +
                         service.url() + QStringLiteral("）")});
    QVERIFY(app.ended());
    QVERIFY(service.database().allowConnections(true));
}

QTEST_MAIN(ServiceDeploymentTest)
#include "servicedeployment_test.moc"
