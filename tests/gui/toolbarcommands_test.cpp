/*
 * Drives the main window's toolbar through real clicks and menu triggers, and checks the messages,
 * records and remote files each command leaves behind. Fixture::run clicks a numbered toolbar
 * button, or triggers a named action, and waits for FileCommands::finished. ScriptedPrompter
 * records every message and hands out the queued answers and file paths. TestClock hands out the
 * queued times. Buttons 1, 2, 6 and 7 are exercised here, and the indices 0, 8 and -1 must do
 * nothing at all.
 */
#include "app/application.h"
#include "fileops/filecommands.h"
#include "fileops/progresswindow.h"
#include "fileops/toolbarcommands.h"
#include "mainwindow/filelistview.h"
#include "mainwindow/foldertreewidget.h"
#include "mainwindow/mainwindow.h"
#include "mainwindowfixture.h"

#include <QAction>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidgetItem>

#include <memory>

namespace {

struct Fixture : FtpWindowFixture {
    // A real click on a toolbar button, or a menu item, then the wait for the command's end.
    bool run(int button, const QString &item = QString()) {
        // The spy exists before the click so that a command finishing inside the click is still
        // counted.
        QSignalSpy done(commands, &FileCommands::finished);
        // An empty item means the toolbar button at that index; otherwise the action of that name
        // is triggered.
        if (item.isEmpty()) {
            QWidget *b = toolbarButton(window.get(), button);
            // A missing button fails the run at once instead of waiting the full timeout.
            if (!b)
                return false;
            QTest::mouseClick(b, Qt::LeftButton);
        } else {
            window->action(item)->trigger();
        }
        // If finished was already emitted during the click the count is non-zero; otherwise this
        // waits up to 60 seconds for it.
        return done.count() > 0 || done.wait(60000);
    }
};

// Notes whether the main window was already minimised when ProgressWindow came up.
class ShowWatcher : public QObject {
public:
    explicit ShowWatcher(QWidget *main) : m_main(main) {}
    // Each Show event adds one entry holding the main window's minimised flag at that moment.
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Show)
            minimizedAtShow << bool(m_main->windowState() & Qt::WindowMinimized);
        // Returning false lets the Show event reach ProgressWindow unchanged.
        return false;
    }
    QList<bool> minimizedAtShow;

private:
    QWidget *m_main;
};

} // namespace

class ToolbarCommandsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storeCountsFromTheClick() {
        Fixture f;
        REQUIRE_FIXTURE(f);
        MainWindow *w = f.open();
        f.clickFolder();
        w->remarkBox()->insert(QStringLiteral("年度总结"));
        QFile local(f.tdb.dir() + QStringLiteral("/报告.doc"));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write(QByteArray(1000, 'r'));
        local.close();
        // The queued path is what the prompter returns when the store command asks for a file.
        f.prompter.files.enqueue(local.fileName());
        // The click is noted at t0; the transfer begins 65 seconds later.
        const QDateTime t0(QDate(2024, 3, 15), QTime(9, 30, 0));
        // No third time is queued, so the command must take exactly these two readings.
        f.clock.times << t0 << t0.addSecs(65);
        // Button 1 is the store command.
        QVERIFY(f.run(1));
        QCOMPARE(w->findChild<ToolbarCommands *>()->startTime(), t0);
        // Exactly the messages of 文件 > 存储.
        QCOMPARE(f.prompter.texts(),
                 (QStringList{QString(),
                              QStringLiteral("您要存储的文件为") + local.fileName() +
                                  QStringLiteral("报告.doc"),
                              QStringLiteral("存储完毕!"), QStringLiteral("此次存储耗时65秒！")}));
        // The stored record carries the same 65 as the elapsed-time message, so the click time,
        // not a later reading, is the start.
        QCOMPARE(f.records(QStringLiteral("65报告.doc")), 1);
        QVERIFY(f.remoteExists(QStringLiteral("65报告.doc")));
        // Storing empties the remark box that was filled above.
        QVERIFY(w->remarkBox()->text().isEmpty());
    }

    // Both ways run against the same setup, so any difference in the results comes from the path
    // taken.
    void downloadWording_data() {
        QTest::addColumn<bool>("toolbar");
        QTest::newRow("toolbar button 2") << true;
        QTest::newRow("文件 > 下载") << false;
    }
    void downloadWording() {
        QFETCH(bool, toolbar);
        Fixture f;
        REQUIRE_FIXTURE(f);
        const QString name = QStringLiteral("37报告.doc");
        // The file belongs to u1 and has the own-folder kind, so the download is permitted.
        f.addFile(QStringLiteral("u1"), name, QStringLiteral("文档u1\\文档"));
        f.putRemote(name, "stored content");
        MainWindow *w = f.open();
        f.clickFolder();
        f.selectRow(name);
        ShowWatcher watcher(w);
        w->progressWindow()->installEventFilter(&watcher);
        // The queued true answers the confirmation question, which is the first message.
        f.prompter.answers.enqueue(true);
        // a2 is the action name used for the menu row.
        QVERIFY(f.run(2, toolbar ? QString() : QStringLiteral("a2")));
        QCOMPARE(f.prompter.texts().mid(0, 3),
                 (QStringList{QStringLiteral("确定要下载文件？"),
                              (toolbar ? QStringLiteral("您要下载的文件为")
                                       : QStringLiteral("您下载的文件为")) +
                                  name,
                              QStringLiteral("下载成功")}));
        // No clock times are queued here, so only the prefix of the elapsed-time message is fixed.
        QVERIFY(f.prompter.texts().value(3).startsWith(QStringLiteral("此次下载耗时")));
        QVERIFY(f.prompter.last().startsWith(QStringLiteral("文件已保存到文件夹 ")));
        // The toolbar minimises the main window before ProgressWindow comes up; the menu after.
        QVERIFY(!watcher.minimizedAtShow.isEmpty());
        // Only the first Show counts; later ones come from the same command.
        QCOMPARE(watcher.minimizedAtShow.first(), toolbar);
        // The same state in the end.
        QFile got(f.config.downloadDir + QLatin1Char('/') + name);
        QVERIFY(got.open(QIODevice::ReadOnly));
        QCOMPARE(got.readAll(), QByteArray("stored content"));
        QVERIFY(!w->progressWindow()->isVisible());
        // Whichever way it started, the window ends maximised again with ProgressWindow hidden.
        QVERIFY(w->windowState() & Qt::WindowMaximized);
    }

    // lx is the kind string passed to addFile; deleted is the expected outcome for that kind.
    void deleteIsThePopUpItem_data() {
        QTest::addColumn<QString>("lx");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("own file") << QStringLiteral("文档u1\\文档") << true;
        // a3 would delete it; the toolbar refuses as sc does.
        QTest::newRow("own public file") << QStringLiteral("共享") << false;
    }
    void deleteIsThePopUpItem() {
        QFETCH(QString, lx);
        QFETCH(bool, deleted);
        Fixture f;
        REQUIRE_FIXTURE(f);
        const QString name = QStringLiteral("41计划.xls");
        f.addFile(QStringLiteral("u1"), name, lx);
        f.putRemote(name, "plan");
        MainWindow *w = f.open();
        // The list is filled by hand with one row so that the selection does not depend on a
        // folder load.
        w->list()->showList();
        w->list()->resetList(FileListView::standardColumns());
        w->list()->addListRow(
            {name, QStringLiteral("0.000M"), QStringLiteral("2024-03-05"), QStringLiteral("备注")});
        f.selectRow(name);
        f.prompter.answers.enqueue(true);
        // Button 7 is the delete command.
        QVERIFY(f.run(7));
        QCOMPARE(f.prompter.texts().first(), QStringLiteral("确定要删除文件？"));
        // A refusal still shows the confirmation first; only the last message differs.
        QCOMPARE(f.prompter.last(), deleted ? name + QStringLiteral("删除完成！")
                                            : QStringLiteral("您无权限删除此文件！"));
        // A deletion removes both the database record and the remote file; a refusal keeps both.
        QCOMPARE(f.records(name), deleted ? 0 : 1);
        QCOMPARE(f.remoteExists(name), !deleted);
    }

    void folderLockButton() {
        // Through the application, which owns the one folder lock window.
        TestDatabase tdb;
        OSTRELLE_REQUIRE_DB(tdb);
        ScriptedPrompter prompter;
        Application app(tdb.config(), &prompter);
        app.session().user = QStringLiteral("u1");
        MainWindow *w = app.showMainWindow();
        QVERIFY(w);
        w->searchBox()->setText(QStringLiteral("kept"));
        QSignalSpy spy(w, &MainWindow::folderLockRequested);
        // Button 6 requests the folder lock window instead of running a file command.
        QWidget *button = toolbarButton(w, 6);
        QTest::mouseClick(button, Qt::LeftButton);
        QWidget *lock = app.window(QStringLiteral("forlock"));
        QVERIFY(lock);
        QVERIFY(lock->isVisible());
        // The lock window is top-level rather than a child of the main window.
        QVERIFY(lock->parentWidget() == nullptr);
        // Again while it is open: the same window, no second one.
        QTest::mouseClick(button, Qt::LeftButton);
        // Each click emits folderLockRequested, even while the window is already open.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(app.window(QStringLiteral("forlock")), lock);
        int shown = 0;
        // Every window named forlock is counted, so a second instance would show up here.
        for (QWidget *x : app.windows())
            shown += x->objectName() == QLatin1String("forlock");
        QCOMPARE(shown, 1);
        QVERIFY(w->isVisible());
        // The search text and the absence of message boxes show that the main window was left as
        // it was.
        QCOMPARE(w->searchBox()->text(), QStringLiteral("kept"));
        QVERIFY(prompter.boxes.isEmpty());
    }

    // MainWindow is built straight from an AppContext, with no Application behind it, and click is
    // called directly.
    void otherIndexDoesNothing() {
        TestDatabase tdb;
        OSTRELLE_REQUIRE_DB(tdb);
        ScriptedPrompter prompter;
        Session session;
        session.user = QStringLiteral("u1");
        TestClock clock;
        MainWindow w(AppContext{session, prompter, tdb.config(), clock, tdb.storage()});
        w.load();
        auto *toolbar = w.findChild<ToolbarCommands *>();
        QVERIFY(toolbar);
        QSignalSpy lock(&w, &MainWindow::folderLockRequested);
        // Every one of these indices must be ignored: no box, no lock request and no list shown.
        for (int index : {0, 8, -1})
            toolbar->click(index);
        QVERIFY(prompter.boxes.isEmpty());
        QCOMPARE(lock.count(), 0);
        QVERIFY(!w.list()->listShown());
    }
};

QTEST_MAIN(ToolbarCommandsTest)
#include "toolbarcommands_test.moc"
