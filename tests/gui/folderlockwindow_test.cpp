/*
 * Exercises the folder lock window, which the Application opens and names forlock, with a
 * ScriptedPrompter answering every dialog and recording every box it is asked to show. Each test
 * gets a fresh temporary directory as config location and data folder, and cleanup discards it
 * together with any folders made for locking. Folder choice goes through choose(), which queues
 * the prompter's answer before clicking the browse button; the recorded boxes are then checked in
 * order, the browse dialog first and then any message. The tests cover the initial controls, how a
 * chosen path is shown, locking and unlocking on disk, refusals, the password hand-over, the
 * single-window rule and opening from the main window.
 */
#include "app/application.h"
#include "mainwindow/mainwindow.h"
#include "scriptedprompter.h"
#include "testdatabase.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Expected title of the lock, unlock and not-found messages; it differs from the window's own
// title checked in controlsAndTexts.
const QString title = QStringLiteral("Tarnwick文件保险箱");
} // namespace

class FolderLockWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void controlsAndTexts();
    void browse_data();
    void browse();
    void lockAndUnlockThroughWindow();
    void notFoundKeepsWindowOpen();
    void refusedRenameShowsNothing();
    void passwordButtonHandsOver();
    void oneWindowAtATime();
    void mainWindowOpensIt();

private:
    // Returns the lock window once it is exposed, or null if it was not created or never exposed.
    QWidget *open();
    // The path box, found by its object name Text1.
    QLineEdit *text(QWidget *w) { return w->findChild<QLineEdit *>(QStringLiteral("Text1")); }
    QPushButton *button(QWidget *w, const char *name) {
        return w->findChild<QPushButton *>(QLatin1String(name));
    }
    // Chooses a folder through the browse button.
    void choose(QWidget *w, const QString &folder) {
        // An empty QString queued here makes the dialog report a cancel, as the cancelled browse
        // row uses.
        m_prompter->folders.enqueue(folder);
        QTest::mouseClick(button(w, "Command6"), Qt::LeftButton);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScriptedPrompter> m_prompter;
    std::unique_ptr<Application> m_app;
};

void FolderLockWindowTest::init() {
    // A new directory for each test keeps folders and config from one test out of the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    Config config = Config::fromFile(m_dir->path() + QStringLiteral("/ostrelle.conf"));
    // Keeps the data folder inside the temporary directory so nothing outside it is written.
    config.dataDir = m_dir->path() + QStringLiteral("/data");
    m_prompter = std::make_unique<ScriptedPrompter>();
    m_app = std::make_unique<Application>(config, m_prompter.get());
}

void FolderLockWindowTest::cleanup() {
    // The Application goes first because it was handed a pointer to the prompter; the directory
    // goes last.
    m_app.reset();
    m_prompter.reset();
    m_dir.reset();
}

QWidget *FolderLockWindowTest::open() {
    // A closed window is gone once its deletion has run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // When a lock window is already open the same one is found again rather than a second, as
    // oneWindowAtATime requires.
    m_app->showFolderLock();
    QWidget *w = m_app->window(QStringLiteral("forlock"));
    return w && QTest::qWaitForWindowExposed(w) ? w : nullptr;
}

void FolderLockWindowTest::controlsAndTexts() {
    QWidget *w = open();
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QCOMPARE(w->windowTitle(), QStringLiteral("Tarnwick文件夹保险锁"));
    QCOMPARE(text(w)->text(), QStringLiteral("请点击右边按钮选择要加锁或解锁的文件夹"));
    QCOMPARE(button(w, "Command6")->text(), QStringLiteral("选择文件夹"));
    QCOMPARE(button(w, "Command4")->text(), QStringLiteral("加锁"));
    QCOMPARE(button(w, "Command5")->text(), QStringLiteral("解锁"));
    QCOMPARE(button(w, "Command1")->text(), QStringLiteral("修改密码"));
    // Lock and unlock stay disabled until a folder is chosen; browse and the password button are
    // usable at once.
    QVERIFY(!button(w, "Command4")->isEnabled());
    QVERIFY(!button(w, "Command5")->isEnabled());
    QVERIFY(button(w, "Command6")->isEnabled());
    QVERIFY(button(w, "Command1")->isEnabled());
    // The path box is left of its browse button.
    QVERIFY(text(w)->geometry().right() < button(w, "Command6")->geometry().left());
}

void FolderLockWindowTest::browse_data() {
    QTest::addColumn<QString>("chosen"); // %1 the temporary folder; empty: cancelled
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("enabled");
    // A cancel keeps the prompt text and leaves both actions disabled.
    QTest::newRow("cancelled") << ""
                               << "请点击右边按钮选择要加锁或解锁的文件夹" << false;
    QTest::newRow("a folder") << "%1/我的文件"
                              << "%1/我的文件" << true;
    // The leading dot is dropped from the shown name: .abc.. shows as abc..
    QTest::newRow("a locked folder shows as its locked name") << "%1/.abc.."
                                                              << "%1/abc.." << true;
    // Trailing NUL characters, five here, are cut from the returned path before it is shown.
    QTest::newRow("the dialog's buffer")
        << QStringLiteral("%1/abc") + QString(5, QChar(u'\0')) << "%1/abc" << true;
}

void FolderLockWindowTest::browse() {
    QFETCH(QString, chosen);
    QFETCH(QString, shown);
    QFETCH(bool, enabled);
    QWidget *w = open();
    QVERIFY(w);
    choose(w, chosen.isEmpty() ? QString() : chosen.arg(m_dir->path()));
    // Only the browse dialog was raised, whatever its answer.
    QCOMPARE(m_prompter->boxes.size(), 1);
    QCOMPARE(m_prompter->boxes[0].kind, QStringLiteral("browseFolder"));
    QCOMPARE(m_prompter->boxes[0].title, QStringLiteral("选择文件夹："));
    // Rows without %1, the cancelled one, compare the fixed prompt text.
    QCOMPARE(text(w)->text(),
             shown.contains(QLatin1String("%1")) ? shown.arg(m_dir->path()) : shown);
    QCOMPARE(button(w, "Command4")->isEnabled(), enabled);
    QCOMPARE(button(w, "Command5")->isEnabled(), enabled);
}

void FolderLockWindowTest::lockAndUnlockThroughWindow() {
    const QString base = m_dir->path();
    const QString folder = base + QStringLiteral("/保险 abc");
    // The sub folder later proves that the contents survive the lock and unlock renames.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));

    QWidget *w = open();
    QVERIFY(w);
    choose(w, folder);
    // Locking renames the folder in place to its name with a leading dot and two trailing dots,
    // reports the original path after a CRLF, and hides the window.
    QTest::mouseClick(button(w, "Command4"), Qt::LeftButton);
    QCOMPARE(m_prompter->boxes.size(), 2);
    QCOMPARE(m_prompter->boxes[1].kind, QStringLiteral("tell"));
    QCOMPARE(m_prompter->boxes[1].text, QStringLiteral("加密成功：\r\n") + folder);
    QCOMPARE(m_prompter->boxes[1].title, title);
    QCOMPARE(m_prompter->boxes[1].icon, Prompter::Icon::Information);
    QVERIFY(!w->isVisible());
    QVERIFY(entriesIn(base).contains(QStringLiteral(".保险 abc..")));
    QVERIFY(!entriesIn(base).contains(QStringLiteral("保险 abc")));

    // Opened again, the dialog gives the hidden folder by its name on disk.
    m_prompter->clear();
    w = open();
    QVERIFY(w);
    choose(w, base + QStringLiteral("/.保险 abc.."));
    // The hidden name maps back to the original path plus two dots.
    QCOMPARE(text(w)->text(), folder + QStringLiteral(".."));
    QTest::mouseClick(button(w, "Command5"), Qt::LeftButton);
    QCOMPARE(m_prompter->boxes.size(), 2);
    // The unlock message gives the original path followed by .../ and the sub folder is back where
    // it was.
    QCOMPARE(m_prompter->boxes[1].text,
             QStringLiteral("解密成功：\r\n") + folder + QStringLiteral(".../"));
    QCOMPARE(m_prompter->boxes[1].title, title);
    QCOMPARE(m_prompter->boxes[1].icon, Prompter::Icon::Information);
    QVERIFY(!w->isVisible());
    QVERIFY(QFileInfo(folder + QStringLiteral("/sub")).isDir());
}

void FolderLockWindowTest::notFoundKeepsWindowOpen() {
    QWidget *w = open();
    QVERIFY(w);
    choose(w, m_dir->path());
    // The path can also be typed.
    const QString typed = m_dir->path() + QStringLiteral("/nowhere");
    // Text typed into the box replaces the chosen path for the next command.
    text(w)->setText(typed);
    QTest::mouseClick(button(w, "Command5"), Qt::LeftButton);
    QCOMPARE(m_prompter->boxes.size(), 2);
    // The not-found message appends ./ to the typed path, and the window stays open for another
    // try.
    QCOMPARE(m_prompter->boxes[1].text,
             QStringLiteral("文件没有找到：\r\n") + typed + QStringLiteral("./"));
    QCOMPARE(m_prompter->boxes[1].title, title);
    QCOMPARE(m_prompter->boxes[1].icon, Prompter::Icon::Information);
    QVERIFY(w->isVisible());
}

void FolderLockWindowTest::refusedRenameShowsNothing() {
    const QString base = m_dir->path();
    QVERIFY(QDir().mkpath(base + QStringLiteral("/abc")));
    // The locked name for abc already exists, so the lock's rename is refused.
    QVERIFY(QDir().mkpath(base + QStringLiteral("/.abc..")));
    const QStringList before = entriesIn(base);
    QWidget *w = open();
    QVERIFY(w);
    choose(w, base + QStringLiteral("/abc"));
    QTest::mouseClick(button(w, "Command4"), Qt::LeftButton);
    QCOMPARE(m_prompter->boxes.size(), 1); // only the dialog
    QVERIFY(w->isVisible());
    // A refused lock leaves the directory as it was, shows no message and keeps the window and
    // lock button available.
    QCOMPARE(entriesIn(base), before);
    QVERIFY(button(w, "Command4")->isEnabled());
}

void FolderLockWindowTest::passwordButtonHandsOver() {
    QWidget *w = open();
    QVERIFY(w);
    // Connected by signature because w is held only as a QWidget here.
    QSignalSpy spy(w, SIGNAL(passwordChangeRequested()));
    QTest::mouseClick(button(w, "Command1"), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    // The window hides and hands over through the signal alone, with no box shown.
    QVERIFY(!w->isVisible());
    QVERIFY(m_prompter->boxes.isEmpty());
}

void FolderLockWindowTest::oneWindowAtATime() {
    QWidget *first = open();
    QVERIFY(first);
    choose(first, m_dir->path());
    // first is still open, so the same widget comes back with its chosen path intact.
    QWidget *second = open();
    QCOMPARE(second, first);
    QCOMPARE(text(second)->text(), m_dir->path());
    int shown = 0;
    // Counts the Application's windows named forlock to show that no duplicate was created.
    for (QWidget *w : m_app->windows())
        shown += w->objectName() == QLatin1String("forlock");
    QCOMPARE(shown, 1);
}

void FolderLockWindowTest::mainWindowOpensIt() {
    // Uses its own database and Application, apart from the one made in init.
    TestDatabase tdb;
    OSTRELLE_REQUIRE_DB(tdb);
    ScriptedPrompter prompter;
    Application app(tdb.config(), &prompter);
    app.session().user = QStringLiteral("u1");
    MainWindow *main = app.showMainWindow();
    QVERIFY(main);
    // Emitting the main window's request signal opens the lock window while the main window stays
    // shown.
    Q_EMIT main->folderLockRequested();
    QWidget *w = app.window(QStringLiteral("forlock"));
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QVERIFY(main->isVisible());
}

QTEST_MAIN(FolderLockWindowTest)
#include "folderlockwindow_test.moc"
