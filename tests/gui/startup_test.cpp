#include "accounts/rememberedaccount.h"
#include "accounts/signinrecord.h"
#include "accounts/splashwindow.h"
#include "accounts/sqlaccounts.h"
#include "app/application.h"
#include "fileops/progresswindow.h"
#include "ftpfixture.h"
#include "mainwindow/filelistmodel.h"
#include "mainwindow/filelistview.h"
#include "mainwindow/mainwindow.h"
#include "scriptedprompter.h"
#include "testdatabase.h"
#include "windowdriving.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTcpServer>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QtTest>

namespace {
using WindowDriving::click;
using WindowDriving::type;
using WindowDriving::visible;

// The program ends when its last window closes; windows that do not count for that (a splash,
// normally) cannot carry it.
bool carried(Application &app) {
    for (QWidget *w : app.windows())
        if (w->testAttribute(Qt::WA_QuitOnClose))
            return true;
    return false;
}

// Whether inner lies centred on outer, to the pixel that halving an odd size may leave.
bool centredOn(const QWidget *inner, const QWidget *outer) {
    const QPoint d = inner->geometry().center() - outer->geometry().center();
    return qAbs(d.x()) <= 1 && qAbs(d.y()) <= 1;
}

QString text(QWidget *w, const char *name) {
    auto *label = w->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}
} // namespace

class StartupTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void unreachableDatabaseEndsTheProgram();
    void rememberedAccountReachesTheMainWindow();
    void typedSignInHandsOverToTheSplash();
    void registrationEndsTheProgram();
    void passwordChangeEndsTheProgram();
    void splashStepsThroughItsTicks();
    void registrationOpensCentredOnTheLogin();
    void folderLockOpensCentredOnTheMainWindow();
    void passwordChangeWaitsForTheTransfer();

private:
    QTemporaryDir m_home;
    QString desktop() const { return m_home.filePath(QStringLiteral("Desktop")); }
};

void StartupTest::initTestCase() {
    // The remembered account and the desktop launcher go to folders of this test only.
    const QString config = m_home.filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(config));
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DESKTOP_DIR=\"" + desktop().toUtf8() + "\"\n");
    dirs.close();
    QVERIFY(QDir().mkpath(desktop()));
}

void StartupTest::init() {
    QFile::remove(RememberedAccount::defaultPath());
    QFile::remove(desktop() + QStringLiteral("/Ostrelle.desktop"));
}

void StartupTest::unreachableDatabaseEndsTheProgram() {
    QTcpServer probe; // a port where nothing listens
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const int port = probe.serverPort();
    probe.close();
    QTemporaryDir dir;
    Config config = Config::fromFile(dir.filePath(QStringLiteral("ostrelle.conf")));
    config.serviceHost = QStringLiteral("127.0.0.1");
    config.dbDriver = QStringLiteral("QPSQL");
    config.dbPort = port;

    ScriptedPrompter prompter;
    Application app(config, &prompter);
    QSignalSpy ended(&app, &Application::programEnded);
    app.start();
    QCOMPARE(prompter.boxes.size(), 1);
    QCOMPARE(prompter.boxes[0].kind, QStringLiteral("tell"));
    // The box's words, then why in plain words.
    QCOMPARE(prompter.boxes[0].text,
             QStringLiteral("网络连接失败，请检查网络配置是否完好！\n"
                            "数据库服务器拒绝连接（该地址和端口上没有数据库在运行）"));
    QCOMPARE(prompter.boxes[0].title, QStringLiteral("Ostrelle"));
    QCOMPARE(prompter.boxes[0].icon, Prompter::Icon::Information);
    QVERIFY(app.ended());
    QCOMPARE(ended.size(), 1);
    QVERIFY(app.windows().isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
    QCOMPARE(prompter.boxes.size(), 1);
}

void StartupTest::rememberedAccountReachesTheMainWindow() {
    TestDatabase t;
    QVERIFY(t.ok());
    const Fetched<Account> made =
        SqlAccounts(t.db()).create(QStringLiteral("amy"), QStringLiteral("secret1"));
    QVERIFY(made.ok());
    const Account account = made.value;
    QVERIFY(RememberedAccount().save(QStringLiteral("amy"),
                                     SqlAccounts(t.db()).remember(account).value));
    Config config = t.config();
    const QString http = qEnvironmentVariable("OSTRELLE_TEST_HTTP_URL");
    if (!http.isEmpty())
        config.lookupUrl = http + QStringLiteral("/ip2city.asp");

    ScriptedPrompter prompter;
    Application app(config, &prompter);
    app.start();
    QVERIFY(!app.ended());
    QVERIFY(!visible(app, "Fordl")); // never seen
    QWidget *splash = visible(app, "frmSplash");
    QVERIFY(splash);
    QCOMPARE(app.session().user, QStringLiteral("amy"));
    QVERIFY(!visible(app, "Formwl"));

    // Tick 10 (1.5 s) opens the main window behind the splash; tick 19 closes the splash.
    QVERIFY(carried(app));
    QTRY_VERIFY_WITH_TIMEOUT(visible(app, "Formwl"), 5000);
    QVERIFY(visible(app, "frmSplash"));
    QTRY_VERIFY_WITH_TIMEOUT(!app.window(QStringLiteral("frmSplash")), 5000);
    QVERIFY(visible(app, "Formwl"));
    QVERIFY(carried(app));
    QVERIFY(prompter.boxes.isEmpty());

    QVERIFY(!t.scalar(QStringLiteral("select ntime from name")).isNull());
    if (!http.isEmpty()) {
        QCOMPARE(t.scalar(QStringLiteral("select ip from name")).toString(),
                 QStringLiteral("127.0.0.1"));
    }
    QFile launcher(desktop() + QStringLiteral("/Ostrelle.desktop"));
    QVERIFY(launcher.open(QIODevice::ReadOnly));
    const QByteArray exec = "\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n";
    QVERIFY(launcher.readAll().contains(exec));
}

void StartupTest::typedSignInHandsOverToTheSplash() {
    TestDatabase t;
    QVERIFY(t.ok());
    QVERIFY(SqlAccounts(t.db()).create(QStringLiteral("amy"), QStringLiteral("secret1")).result ==
            Result::Code::Ok);
    ScriptedPrompter prompter;
    Application app(t.config(), &prompter);
    app.start();
    QWidget *login = visible(app, "Fordl");
    QVERIFY(login);
    QVERIFY(!visible(app, "frmSplash"));
    type(login, "Text1(0)", QStringLiteral("amy"));
    type(login, "Text1(1)", QStringLiteral("secret1"));
    click(login, "Command1");
    QVERIFY(visible(app, "frmSplash"));
    QVERIFY(!visible(app, "Fordl"));
    QVERIFY(carried(app));
    QTRY_VERIFY(!app.window(QStringLiteral("Fordl"))); // unloaded, not only hidden
    QVERIFY(prompter.boxes.isEmpty());
    QVERIFY(!app.ended());
}

void StartupTest::registrationEndsTheProgram() {
    TestDatabase t;
    QVERIFY(t.ok());
    ScriptedPrompter prompter;
    Application app(t.config(), &prompter);
    QSignalSpy ended(&app, &Application::programEnded);
    app.start();
    QWidget *login = visible(app, "Fordl");
    QVERIFY(login);
    click(login, "Command2");
    QWidget *registration = visible(app, "Forgl");
    QVERIFY(registration);
    QVERIFY(!visible(app, "Fordl"));
    type(registration, "Text1(0)", QStringLiteral("tom"));
    type(registration, "Text1(1)", QStringLiteral("abc123"));
    type(registration, "Text1(2)", QStringLiteral("abc123"));
    click(registration, "Command1");
    QCOMPARE(prompter.texts(), QStringList{QStringLiteral("请您重新启动系统！")});
    QVERIFY(app.ended());
    QCOMPARE(ended.size(), 1);
    QVERIFY(app.windows().isEmpty());
    QCOMPARE(t.scalar(QStringLiteral("select count(*) from name where us = 'tom'")).toInt(), 1);
}

void StartupTest::passwordChangeEndsTheProgram() {
    TestDatabase t;
    QVERIFY(t.ok());
    const Fetched<Account> made =
        SqlAccounts(t.db()).create(QStringLiteral("amy"), QStringLiteral("secret1"));
    QVERIFY(made.ok());
    const Account account = made.value;
    ScriptedPrompter prompter;
    Application app(t.config(), &prompter);
    app.session().user = account.user;
    app.session().pwd = account.key;
    // The folder lock's 修改密码 hands over to the password window and closes.
    app.showFolderLock();
    QWidget *lock = visible(app, "forlock");
    QVERIFY(lock);
    click(lock, "Command1");
    QWidget *change = visible(app, "Forxg");
    QVERIFY(change);
    QVERIFY(!visible(app, "forlock"));
    app.showPasswordChange(); // one window only
    QCOMPARE(app.windows().size(), 1);
    type(change, "Text1", QStringLiteral("secret1"));
    type(change, "Text2", QStringLiteral("newpw1"));
    type(change, "Text3", QStringLiteral("newpw1"));
    click(change, "Command1");
    QCOMPARE(prompter.texts(), QStringList{QStringLiteral("密码设置完成，请重新登陆！")});
    QVERIFY(app.ended());
    QVERIFY(app.windows().isEmpty());
}

void StartupTest::splashStepsThroughItsTicks() {
    TestDatabase t;
    QVERIFY(t.ok());
    t.addAccount(QStringLiteral("amy"));
    ScriptedPrompter prompter;
    Session session;
    session.user = QStringLiteral("amy");
    SystemClock clock;
    SplashWindow splash({session, prompter, t.config(), clock, t.storage()});
    QSignalSpy mainWindow(&splash, &SplashWindow::mainWindowRequested);

    QCOMPARE(splash.objectName(), QStringLiteral("frmSplash"));
    QVERIFY(splash.windowTitle().isEmpty());
    QVERIFY(splash.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(text(&splash, "Label1"), QStringLiteral("倾力提供基于云端网络服务..."));
    QCOMPARE(text(&splash, "lblMain"), QStringLiteral("正在校验系统..."));
    QCOMPARE(text(&splash, "lblSm"), QString());
    QCOMPARE(text(&splash, "lblAbout(0)"), QStringLiteral("授权使用: "));
    QVERIFY(splash.findChild<QLabel *>(QStringLiteral("Image1")));
    auto *timer = splash.findChild<QTimer *>(QStringLiteral("Timer1"));
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 150);

    QVERIFY(splash.load());
    QVERIFY(timer->isActive());
    QVERIFY(!splash.isVisible()); // the first tick shows it
    QCOMPARE(splash.ticks(), 0);
    timer->stop(); // stepped by hand from here

    const QStringList main = {QStringLiteral("组件注册..."),
                              QStringLiteral("组件注册..."),
                              QStringLiteral("正在验证..."),
                              QStringLiteral("正在验证..."),
                              QStringLiteral("正在装入窗体..."),
                              QStringLiteral("正在装入窗体..."),
                              QStringLiteral("正在装入窗体..."),
                              QStringLiteral("正在装入文件夹保险锁..."),
                              QStringLiteral("正在装入文件夹保险锁..."),
                              QStringLiteral("正在装入文件夹保险锁..."),
                              QStringLiteral("正在装入文件夹保险锁..."),
                              QStringLiteral("正在读入用户..."),
                              QStringLiteral("正在读入用户..."),
                              QStringLiteral("正在读入用户..."),
                              QStringLiteral("正在读入用户..."),
                              QStringLiteral("正在读入用户..."),
                              QStringLiteral("正在读入用户..."),
                              QStringLiteral("正在读入用户..."),
                              QStringLiteral("正在准备启动系统...")};
    for (int tick = 1; tick <= 19; ++tick) {
        splash.tick();
        QCOMPARE(splash.ticks(), tick);
        QCOMPARE(text(&splash, "lblMain"), main.at(tick - 1));
        QString sm;
        if (tick >= 19)
            sm = QStringLiteral("............");
        else if (tick >= 12)
            sm = QStringLiteral("......");
        else if (tick >= 5)
            sm = QStringLiteral("正在装入...");
        QCOMPARE(text(&splash, "lblSm"), sm);
        QCOMPARE(text(&splash, "lblAbout(0)"), QStringLiteral("授权使用: amy"));
        QCOMPARE(mainWindow.size(), tick >= 10 ? 1 : 0);
        if (tick < 19)
            QVERIFY(splash.isVisible());
    }
    QVERIFY(!splash.isVisible());
    QVERIFY(!timer->isActive());
    QTRY_VERIFY(splash.recorder()->isFinished());
    QVERIFY(!t.scalar(QStringLiteral("select ntime from name")).isNull());
    QVERIFY(prompter.boxes.isEmpty());
}

void StartupTest::registrationOpensCentredOnTheLogin() {
    TestDatabase t;
    QVERIFY(t.ok());
    ScriptedPrompter prompter;
    Application app(t.config(), &prompter);
    app.start();
    QWidget *login = visible(app, "Fordl");
    QVERIFY(login);
    // Away from the screen's centre, where the user moved it.
    login->move(30, 40);
    click(login, "Command2");
    QWidget *registration = visible(app, "Forgl");
    QVERIFY(registration);
    QVERIFY2(centredOn(registration, login),
             qPrintable(QStringLiteral("%1 on %2")
                            .arg(QDebug::toString(registration->geometry()))
                            .arg(QDebug::toString(login->geometry()))));
}

void StartupTest::folderLockOpensCentredOnTheMainWindow() {
    TestDatabase t;
    QVERIFY(t.ok());
    ScriptedPrompter prompter;
    Application app(t.config(), &prompter);
    app.session().user = QStringLiteral("u1");
    MainWindow *main = app.showMainWindow();
    QVERIFY(main);
    main->showNormal();
    main->setGeometry(60, 50, 900, 600);
    QTest::mouseClick(main->toolbar()->widgetForAction(main->action(QStringLiteral("Button6"))),
                      Qt::LeftButton);
    QWidget *lock = visible(app, "forlock");
    QVERIFY(lock);
    QVERIFY2(centredOn(lock, main),
             qPrintable(QDebug::toString(lock->geometry()) + QDebug::toString(main->geometry())));
    // Wholly on the screen, below the main window's menu.
    QVERIFY(main->screen()->availableGeometry().contains(lock->frameGeometry()));
    QVERIFY(lock->frameGeometry().top() > main->geometry().top() + main->menuBar()->height());

    // The password window it leads to opens where the lock was.
    lock->move(lock->pos() + QPoint(40, 30));
    const QRect lockPlace = lock->geometry();
    auto *password = lock->findChild<QPushButton *>(QStringLiteral("Command1"));
    QVERIFY(password);
    password->click();
    QWidget *change = visible(app, "Forxg");
    QVERIFY(change);
    QVERIFY2(change->geometry().center() == lockPlace.center(),
             qPrintable(QDebug::toString(change->geometry()) + QDebug::toString(lockPlace)));
}

// A changed password ends the program, but not in the middle of a download: the program
// says so and ends once the file is there.
void StartupTest::passwordChangeWaitsForTheTransfer() {
    TestDatabase t;
    QVERIFY(t.ok());
    OwnFtpServer slow(1 << 20);
    QVERIFY(slow.ok());
    Config config = t.config();
    config.storeUrl = slow.url();
    const QString name = QStringLiteral("7大.bin");
    const QByteArray data(2 << 20, 'p');
    QFile remote(slow.root() + QLatin1Char('/') + name);
    QVERIFY(remote.open(QIODevice::WriteOnly));
    QCOMPARE(remote.write(data), data.size());
    remote.close();
    const Fetched<Account> made =
        SqlAccounts(t.db()).create(QStringLiteral("amy"), QStringLiteral("secret1"));
    QVERIFY(made.ok());
    const Account account = made.value;
    ScriptedPrompter prompter;
    Application app(config, &prompter);
    QSignalSpy ended(&app, &Application::programEnded);
    app.session().user = account.user;
    app.session().pwd = account.key;
    MainWindow *main = app.showMainWindow();
    QVERIFY(main);
    app.showPasswordChange();
    QWidget *change = visible(app, "Forxg");
    QVERIFY(change);
    main->list()->showList();
    main->list()->resetList(FileListView::standardColumns());
    const int row = main->list()->addListRow(
        {name, QStringLiteral("2.000M"), QStringLiteral("2024-03-05"), QStringLiteral("备注")});
    main->list()->selectionModel()->select(main->list()->fileModel()->index(row, 0),
                                           QItemSelectionModel::ClearAndSelect |
                                               QItemSelectionModel::Rows);

    QProgressBar *bar = main->progressWindow()->progressBar();
    bool changed = false;
    connect(bar, &QProgressBar::valueChanged, change, [&](int v) {
        if (changed || v <= 0 || v >= bar->maximum())
            return;
        changed = true;
        type(change, "Text1", QStringLiteral("secret1"));
        type(change, "Text2", QStringLiteral("newpw1"));
        type(change, "Text3", QStringLiteral("newpw1"));
        click(change, "Command1");
        QVERIFY(!app.ended());
    });
    prompter.answers.enqueue(true);
    main->action(QStringLiteral("a2"))->trigger();
    // Earlier tests ended their programs, which leaves event loops quitting at once: turn the
    // events by hand.
    QTRY_VERIFY2_WITH_TIMEOUT(ended.count() == 1,
                              qPrintable(prompter.texts().join(QLatin1Char('|'))), 60000);
    QVERIFY(changed);
    QCOMPARE(prompter.texts().mid(0, 4), (QStringList{QStringLiteral("确定要下载文件？"),
                                                      QStringLiteral("密码设置完成，请重新登陆！"),
                                                      QStringLiteral("文件传送结束后程序将关闭。"),
                                                      QStringLiteral("下载成功")}));
    QFile got(config.downloadDir + QLatin1Char('/') + name);
    QVERIFY(got.open(QIODevice::ReadOnly));
    QCOMPARE(got.readAll(), data);
}

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
