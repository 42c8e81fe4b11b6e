/*
 * Drives the main window's file commands end to end, through its menus, drag and drop onto the
 * list and folder tree, and the progress window, against the database and FTP store the fixture
 * sets up. Each test opens a window, fills the scripted prompter's queues of answers and chosen
 * files in advance, starts a command and waits for FileCommands::finished. It then checks the
 * boxes shown, the database rows, the files on the server or in the download folder, and the
 * window states. For slow transfers, an OwnFtpServer whose root is read directly and
 * onFirstProgress let a test act while bytes are still moving.
 */
#include "fileops/filecommands.h"
#include "fileops/progresswindow.h"
#include "mainwindow/filelistview.h"
#include "mainwindow/foldertreewidget.h"
#include "mainwindow/mainwindow.h"
#include "mainwindowfixture.h"
#include "testfiles.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QHash>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidgetItem>
#include <QTreeWidgetItemIterator>
#include <QUrl>

#include <functional>
#include <memory>

namespace {

// Adds to FtpWindowFixture a way to start a menu command as a user would and block until the
// command reports that it has finished.
struct Fixture : FtpWindowFixture {
    // Chooses an item of a menu of the window as a user would, and waits for the command.
    bool choose(const QString &menu, const QString &item) {
        // Fails when the menu or the action is missing, or when the action is not on that menu, so
        // a data row that names the wrong menu fails rather than reaching the same action through
        // another menu.
        QMenu *m = window->findChild<QMenu *>(menu);
        QAction *a = window->action(item);
        if (!m || !a || !m->actions().contains(a))
            return false;
        // The spy must exist before trigger(), because a command that ends without waiting on
        // anything emits finished inside the trigger; count() catches that case, and wait() covers
        // a command still running, for up to 60 seconds.
        QSignalSpy done(commands, &FileCommands::finished);
        a->trigger();
        return done.count() > 0 || done.wait(60000);
    }
};

// Runs act once, the first time ProgressWindow's bar shows some but not all of the file.
void onFirstProgress(MainWindow *w, std::function<void()> act) {
    QProgressBar *bar = w->progressWindow()->progressBar();
    // The flag is shared by every copy of the lambda, so once act has run it stays set; a second
    // call to onFirstProgress on the same window adds a new connection, and the older one stays
    // silent.
    auto done = std::make_shared<bool>(false);
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [bar, done, act](int v) {
        // Values of 0 and of the maximum are skipped, so act runs while part of the file has moved
        // and part has not, never at the start or the end of a transfer.
        if (*done || v <= 0 || v >= bar->maximum())
            return;
        *done = true;
        act();
    });
}

void clickCancel(MainWindow *w) {
    // Clicks the button with a mouse event instead of calling its slot, so the command sees the
    // same path as a real press.
    QTest::mouseClick(w->progressWindow()->cancelButton(), Qt::LeftButton);
}

// Takes the file: addresses that the desktop would open in its file manager.
class FolderOpener : public QObject {
    Q_OBJECT
public:
    // While this object lives, QDesktopServices::openUrl sends every file: url to open() instead
    // of the desktop; the slot is named by string here, so open must stay a slot taking a QUrl.
    FolderOpener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Removes the handler so the next test reaches the desktop's own opener again.
    ~FolderOpener() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    // The urls in the order they were passed to openUrl.
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

// A drop of urls from the file manager at pos of the view's viewport, as Qt delivers it:
// the drag enters, then drops. Gives whether the drop was taken.
bool dropUrls(QAbstractItemView *view, const QPoint &pos, const QList<QUrl> &urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    // A refused enter means the view would not let the drag in at all, so no drop is sent and the
    // function answers false, as Qt would.
    if (!enter.isAccepted())
        return false;
    // The drop reuses the same mime data on the stack; both events only point at it, so it must
    // outlive both sends.
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    return drop.isAccepted();
}

// Local paths become file: urls, the form a file manager's drag carries.
QList<QUrl> fileUrls(const QStringList &paths) {
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    return urls;
}

} // namespace

// QTEST_MAIN runs each slot as a test; each _data slot supplies the rows for the slot of the same
// name.
class FileCommandsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storeThroughTheFileMenu();
    void storeChecksComeFirst();
    void downloadThroughBothMenus_data();
    void downloadThroughBothMenus();
    void folderThatCannotBeOpenedIsTold();
    void deleteThroughBothMenus_data();
    void deleteThroughBothMenus();
    void windowKeepsRunningDuringTransfer();
    void cancelledStoreLeavesNothing_data();
    void cancelledStoreLeavesNothing();
    void cancelledDownloadKeepsTheEarlierCopy();
    void closingWhileTransferringAsks_data();
    void closingWhileTransferringAsks();
    void filesDroppedOnTheListAreStoredInTurn();
    void fileDroppedOnAFolderIsStoredThere();
    void dropOfAFolderIsRefused_data();
    void dropOfAFolderIsRefused();
    void folderUnderTheDragLightsUp();
    void severalFilesFromTheDialogOneFailing_data();
    void severalFilesFromTheDialogOneFailing();
    void cancelStopsTheQueue();
};

void FileCommandsTest::storeThroughTheFileMenu() {
    Fixture f;
    REQUIRE_FIXTURE(f);
    MainWindow *w = f.open();
    QVERIFY(f.commands);
    f.clickFolder();
    // Without a remark the store stops at once (see storeChecksComeFirst); this one must be
    // cleared again after a store that succeeds.
    w->remarkBox()->insert(QStringLiteral("年度总结"));
    // 3 MB plus 17 bytes, so the final bar value has to match the exact byte count rather than a
    // round block size.
    const QByteArray data(3 * 1048576 + 17, 'd');
    const QString local = f.localFile(QStringLiteral("报告.doc"), data);
    f.prompter.files.enqueue(local);
    // The fixture's clock hands out these two times in turn, 65 seconds apart, so the last box
    // must report 65 seconds; the stored name expected below carries the same 65 in front.
    const QDateTime t0(QDate(2024, 3, 15), QTime(9, 30, 0));
    f.clock.times << t0 << t0.addSecs(65);

    ProgressWindow *bar = w->progressWindow();
    QVERIFY(bar);
    // Made before the command starts, so every value the bar takes during the store is recorded.
    QSignalSpy values(bar->progressBar(), &QProgressBar::valueChanged);
    bool barShownWhileMinimized = false;
    // Becomes true only if, at some value change, the bar is visible while the main window is
    // minimised, the state the store is expected to run in.
    connect(bar->progressBar(), &QProgressBar::valueChanged, bar, [&](int) {
        if (bar->isVisible() && (w->windowState() & Qt::WindowMinimized))
            barShownWhileMinimized = true;
    });
    QVERIFY(f.choose(QStringLiteral("mnuPopUp"), QStringLiteral("a1")));

    // The first text is the file dialog's, which has none.
    QCOMPARE(f.prompter.texts(),
             (QStringList{QString(),
                          QStringLiteral("您要存储的文件为") + local + QStringLiteral("报告.doc"),
                          QStringLiteral("存储完毕!"), QStringLiteral("此次存储耗时65秒！")}));
    QCOMPARE(f.records(QStringLiteral("65报告.doc")), 1);
    QCOMPARE(f.tdb.scalar(QStringLiteral("select lx from lbname")).toString(),
             QStringLiteral("文档u1\\文档"));
    QCOMPARE(QFileInfo(f.ftp.path() + QStringLiteral("/65报告.doc")).size(), qint64(data.size()));
    // ProgressWindow showed the bytes as they went, over the byte length, then went away.
    QVERIFY(barShownWhileMinimized);
    QCOMPARE(bar->progressBar()->maximum(), data.size());
    QVERIFY(!values.isEmpty());
    // Index size - 2 assumes exactly one more change follows the full count; a store that changes
    // the bar again after reaching the end would move the full count to another index.
    QCOMPARE(values.at(values.size() - 2).first().toInt(), data.size());
    QVERIFY(!bar->isVisible());
    // After a store the main window is back to maximised, not left minimised.
    QVERIFY(w->windowState() & Qt::WindowMaximized);
    QVERIFY(w->remarkBox()->text().isEmpty());
}

void FileCommandsTest::storeChecksComeFirst() {
    Fixture f;
    REQUIRE_FIXTURE(f);
    MainWindow *w = f.open();
    f.clickFolder();
    // No remark: stopped before the progress window or the dialog.
    QVERIFY(f.choose(QStringLiteral("mnuPopUp"), QStringLiteral("a1")));
    // Only this one box: neither the file dialog nor the progress window came up.
    QCOMPARE(f.prompter.texts(), QStringList{QStringLiteral("请在右下角输入备注或选定存储位置！")});
    QVERIFY(!w->progressWindow()->isVisible());
    // Cancelling the dialog: the progress window stays, the main window stays minimised.
    f.prompter.clear();
    w->remarkBox()->insert(QStringLiteral("x"));
    // prompter.files is empty now, so the scripted dialog is cancelled and the no-file box is the
    // last one shown.
    QVERIFY(f.choose(QStringLiteral("mnuPopUp"), QStringLiteral("a1")));
    QCOMPARE(f.prompter.last(), QStringLiteral("没有可以传送的文件!"));
    // A cancelled dialog leaves the progress window up and the main window minimised until 取消 is
    // pressed.
    QVERIFY(w->progressWindow()->isVisible());
    QVERIFY(w->windowState() & Qt::WindowMinimized);
    // With nothing to stop, 取消 takes the progress window away and brings the main one back.
    f.prompter.clear();
    clickCancel(w);
    QVERIFY(!w->progressWindow()->isVisible());
    QVERIFY(w->windowState() & Qt::WindowMaximized);
    // Cancel with nothing running asks nothing and tells nothing.
    QVERIFY(f.prompter.boxes.isEmpty());
}

// Both rows run the same download through different menus; the third column answers the offer to
// open the folder, so one row opens it and the other declines.
void FileCommandsTest::downloadThroughBothMenus_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("openFolder"); // the answer to the offer at the end
    QTest::newRow("文件 > 下载") << QStringLiteral("mnuPopUp") << QStringLiteral("a2") << true;
    QTest::newRow("提取") << QStringLiteral("yjcd") << QStringLiteral("tq") << false;
}

void FileCommandsTest::downloadThroughBothMenus() {
    QFETCH(QString, menu);
    QFETCH(QString, item);
    QFETCH(bool, openFolder);
    Fixture f;
    REQUIRE_FIXTURE(f);
    // Made before the command, so a yes to the offer lands in opener.opened instead of starting a
    // file manager.
    FolderOpener opener;
    const QString name = QStringLiteral("37报告.doc");
    f.addFile(QStringLiteral("u1"), name, QStringLiteral("文档u1\\文档"));
    f.putRemote(name, "stored content");
    MainWindow *w = f.open();
    f.clickFolder();
    f.selectRow(name);
    QCOMPARE(w->list()->selectedItemText(), name);
    // The first answer confirms the download, the second answers the offer to open the folder
    // afterwards.
    f.prompter.answers << true << openFolder;
    QVERIFY(f.choose(menu, item));
    // Only the first three boxes are fixed here; the offer is checked as the last box below.
    QCOMPARE(f.prompter.texts().mid(0, 3),
             (QStringList{QStringLiteral("确定要下载文件？"),
                          QStringLiteral("您下载的文件为") + name, QStringLiteral("下载成功")}));
    // After the Part's boxes, the offer to show the file where it went.
    const ScriptedPrompter::Box offer = f.prompter.boxes.last();
    QCOMPARE(offer.kind, QStringLiteral("ask"));
    QCOMPARE(offer.text, QStringLiteral("文件已保存到文件夹 ") + f.config.downloadDir +
                             QStringLiteral("\n要打开这个文件夹吗？"));
    QCOMPARE(offer.title, QStringLiteral("Ostrelle"));
    QCOMPARE(offer.icon, Prompter::Icon::Question);
    // One url, the download folder, when the offer was accepted; none when it was declined.
    QCOMPARE(opener.opened,
             openFolder ? QList<QUrl>{QUrl::fromLocalFile(f.config.downloadDir)} : QList<QUrl>{});
    QFile got(f.config.downloadDir + QLatin1Char('/') + name);
    QVERIFY(got.open(QIODevice::ReadOnly));
    QCOMPARE(got.readAll(), QByteArray("stored content"));
    // The bar's maximum is the file's byte length: "stored content" is 14 bytes.
    QCOMPARE(w->progressWindow()->progressBar()->maximum(), 14);
    QVERIFY(!w->progressWindow()->isVisible());
    QVERIFY(w->windowState() & Qt::WindowMaximized);
}

// A desktop with no program to open a folder (no xdg-open, no browser, no desktop's own
// opener): 是 says the folder could not be opened, and where it is.
void FileCommandsTest::folderThatCannotBeOpenedIsTold() {
    // No FolderOpener here, so the real QDesktopServices is used; with PATH pointed at an empty
    // folder and the desktop variables removed, it finds nothing to open the folder with.
    Fixture f;
    REQUIRE_FIXTURE(f);
    const QTemporaryDir nothing;
    const QByteArray path = qgetenv("PATH");
    const QStringList desktopVariables{QStringLiteral("BROWSER"),
                                       QStringLiteral("DEFAULT_BROWSER"),
                                       QStringLiteral("XDG_CURRENT_DESKTOP"),
                                       QStringLiteral("DESKTOP_SESSION"),
                                       QStringLiteral("KDE_FULL_SESSION"),
                                       QStringLiteral("GNOME_DESKTOP_SESSION_ID")};
    // Only the variables that were set are kept, so the restore puts those back and leaves the
    // others unset.
    QHash<QString, QByteArray> kept;
    for (const QString &name : desktopVariables) {
        if (qEnvironmentVariableIsSet(name.toLatin1().constData()))
            kept.insert(name, qgetenv(name.toLatin1().constData()));
        qunsetenv(name.toLatin1().constData());
    }
    qputenv("PATH", nothing.path().toLocal8Bit());
    // The guard runs when the function returns, including the early return of a failing QVERIFY,
    // so later tests get the real environment.
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", path);
        for (auto it = kept.cbegin(); it != kept.cend(); ++it)
            qputenv(it.key().toLatin1().constData(), it.value());
    });

    const QString name = QStringLiteral("37报告.doc");
    f.addFile(QStringLiteral("u1"), name, QStringLiteral("文档u1\\文档"));
    f.putRemote(name, "stored content");
    f.open();
    f.clickFolder();
    f.selectRow(name);
    // Yes to the download and yes to opening the folder, so the opening is actually tried.
    f.prompter.answers << true << true;
    QVERIFY(f.choose(QStringLiteral("mnuPopUp"), QStringLiteral("a2")));
    // Six boxes: the offer is the fifth and the report that the folder could not be opened is the
    // sixth.
    QCOMPARE(f.prompter.boxes.size(), 6);
    QCOMPARE(f.prompter.boxes[4].text, QStringLiteral("文件已保存到文件夹 ") +
                                           f.config.downloadDir +
                                           QStringLiteral("\n要打开这个文件夹吗？"));
    const ScriptedPrompter::Box told = f.prompter.boxes[5];
    QCOMPARE(told.kind, QStringLiteral("tell"));
    QCOMPARE(told.text,
             QStringLiteral("无法打开文件夹 ") + f.config.downloadDir +
                 QStringLiteral("\n系统中没有可以打开文件夹的程序；下载的文件已保存在这个"
                                "文件夹中。"));
    QCOMPARE(told.title, QStringLiteral("Ostrelle"));
    QCOMPARE(told.icon, Prompter::Icon::Warning);
    QFile got(f.config.downloadDir + QLatin1Char('/') + name);
    QVERIFY(got.open(QIODevice::ReadOnly));
    QCOMPARE(got.readAll(), QByteArray("stored content"));
}

void FileCommandsTest::deleteThroughBothMenus_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("lx");
    QTest::addColumn<bool>("deleted");
    const QString folder = QStringLiteral("文档u1\\文档");
    const QString pub = QStringLiteral("共享");
    // The public rows differ by menu: sc refuses to delete a file in 共享 while a3 deletes it, so
    // the same file and answer give opposite results.
    QTest::newRow("sc own") << QStringLiteral("yjcd") << QStringLiteral("sc") << folder << true;
    QTest::newRow("a3 own") << QStringLiteral("mnuPopUp") << QStringLiteral("a3") << folder << true;
    QTest::newRow("sc public") << QStringLiteral("yjcd") << QStringLiteral("sc") << pub << false;
    QTest::newRow("a3 public") << QStringLiteral("mnuPopUp") << QStringLiteral("a3") << pub << true;
}

void FileCommandsTest::deleteThroughBothMenus() {
    QFETCH(QString, menu);
    QFETCH(QString, item);
    QFETCH(QString, lx);
    QFETCH(bool, deleted);
    Fixture f;
    REQUIRE_FIXTURE(f);
    const QString name = QStringLiteral("41计划.xls");
    // The list of a folder shows the files whose folder text contains it; a public file is
    // reached through its own name here.
    f.addFile(QStringLiteral("u1"), name, lx + QStringLiteral("文档"));
    // Sets lx on every lbname row to the bare value of the row, replacing what addFile stored.
    f.add(QStringLiteral("update lbname set lx = ?"), {lx});
    f.putRemote(name, "plan");
    MainWindow *w = f.open();
    // The list is filled by hand with one row instead of by clicking a folder, so a file in 共享 can
    // be selected directly.
    w->list()->showList();
    w->list()->resetList(FileListView::standardColumns());
    w->list()->addListRow(
        {name, QStringLiteral("0.000M"), QStringLiteral("2024-03-05"), QStringLiteral("备注")});
    f.selectRow(name);
    // One yes, for the question before the delete.
    f.prompter.answers.enqueue(true);
    QVERIFY(f.choose(menu, item));
    QCOMPARE(f.prompter.last(), deleted ? name + QStringLiteral("删除完成！")
                                        : QStringLiteral("您无权限删除此文件！"));
    QCOMPARE(f.records(name), deleted ? 0 : 1);
    // The server copy is gone exactly when the record is gone.
    QCOMPARE(QFile::exists(f.ftp.path() + QLatin1Char('/') + name), !deleted);
    // The row stays until the folder is clicked again.
    QCOMPARE(w->list()->fileModel()->text(0, 0), name);
}

void FileCommandsTest::windowKeepsRunningDuringTransfer() {
    Fixture f;
    REQUIRE_FIXTURE(f);
    // A throttled server, so this 2 MB download takes more than a second and the event loop can be
    // watched while it runs.
    OwnFtpServer slow(1 << 20);
    QVERIFY(slow.ok());
    f.config.storeUrl = slow.url();
    const QString name = QStringLiteral("7慢.bin");
    // 2 << 20 is 2097152 bytes, which is also the bar maximum expected at the end.
    const int size = 2 << 20;
    QFile remote(slow.root() + QLatin1Char('/') + name);
    QVERIFY(remote.open(QIODevice::WriteOnly));
    remote.write(QByteArray(size, 's'));
    remote.close();
    f.addFile(QStringLiteral("u1"), name, QStringLiteral("文档u1\\文档"));
    MainWindow *w = f.open();
    f.clickFolder();
    f.selectRow(name);
    f.prompter.answers.enqueue(true);
    // The window's thread keeps turning while the bytes arrive (the server sends a burst a
    // second): timers fire, and the bar shows the part that has come.
    int ticks = 0;
    // Fires every 20 ms; the count shows whether the window's thread kept handling events during
    // the download.
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    QSet<int> steps;
    connect(w->progressWindow()->progressBar(), &QProgressBar::valueChanged,
            [&](int v) { steps << v; });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(f.choose(QStringLiteral("yjcd"), QStringLiteral("tq")));
    QVERIFY2(f.prompter.texts().contains(QStringLiteral("下载成功")),
             qPrintable(f.prompter.texts().join(QLatin1Char('|'))));
    QVERIFY2(clock.elapsed() > 1000, qPrintable(QString::number(clock.elapsed())));
    // With 1500 ms elapsed, 1500 / 20 is 75 possible ticks and a third of that is 25, so at least
    // 26 must have fired; a thread blocked by the transfer would give almost none.
    QVERIFY2(ticks > int(clock.elapsed() / 20 / 3), qPrintable(QString::number(ticks)));
    // At least one value strictly between empty and full shows the bar moved during the download,
    // not just at its ends.
    QVERIFY(std::any_of(steps.begin(), steps.end(), [&](int v) { return v > 0 && v < size; }));
    QCOMPARE(w->progressWindow()->progressBar()->maximum(), size);
}

void FileCommandsTest::cancelledStoreLeavesNothing_data() {
    // true presses 取消; false closes the progress window itself, which must cancel the same way.
    QTest::addColumn<bool>("button"); // 取消, or else the window's own close
    QTest::newRow("取消") << true;
    QTest::newRow("ForBar closed") << false;
}

void FileCommandsTest::cancelledStoreLeavesNothing() {
    QFETCH(bool, button);
    Fixture f;
    REQUIRE_FIXTURE(f);
    OwnFtpServer slow(1 << 20);
    QVERIFY(slow.ok());
    f.config.storeUrl = slow.url();
    MainWindow *w = f.open();
    f.clickFolder();
    w->remarkBox()->insert(QStringLiteral("年度总结"));
    // Far more than the sockets buffer: the server takes a megabyte a second.
    const QByteArray data(16 << 20, 'c');
    f.prompter.files.enqueue(f.localFile(QStringLiteral("大.bin"), data));
    QString shown;
    // The text is read at the first progress value, before the cancel changes anything.
    onFirstProgress(w, [&] {
        shown = w->progressWindow()->progressText()->text();
        if (button)
            clickCancel(w);
        else
            w->progressWindow()->close();
    });
    QVERIFY(f.choose(QStringLiteral("mnuPopUp"), QStringLiteral("a1")));
    QVERIFY2(shown.contains(QStringLiteral(" / 16.0 MB")), qPrintable(shown));
    const ScriptedPrompter::Box told = f.prompter.boxes.last();
    QCOMPARE(told.text, QStringLiteral("传送已取消。"));
    QCOMPARE(told.title, QStringLiteral("Ostrelle"));
    QCOMPARE(told.icon, Prompter::Icon::Information);
    // No record, no reserved name, nothing on the server.
    QCOMPARE(f.tdb.scalar(QStringLiteral("select count(*) from lbname")).toInt(), 0);
    QCOMPARE(f.tdb.scalar(QStringLiteral("select count(*) from reservation")).toInt(), 0);
    // Hidden files are listed too, so no partial upload left under a dot name would pass.
    QCOMPARE(QDir(slow.root()).entryList(QDir::Files | QDir::Hidden), QStringList());
    // Back where the command started; the remark stays for another try.
    QVERIFY(!w->progressWindow()->isVisible());
    QVERIFY(w->windowState() & Qt::WindowMaximized);
    QCOMPARE(w->remarkBox()->text(), QStringLiteral("年度总结"));
}

void FileCommandsTest::cancelledDownloadKeepsTheEarlierCopy() {
    Fixture f;
    REQUIRE_FIXTURE(f);
    OwnFtpServer slow(1 << 20);
    QVERIFY(slow.ok());
    f.config.storeUrl = slow.url();
    const QString name = QStringLiteral("7新版.bin");
    // 4 MB filled with a position-dependent pattern, so the prefix check below can tell bytes at
    // the right offset from bytes repeated elsewhere; a constant fill would pass any prefix.
    QByteArray data(4 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 40503) >> 7 ^ i);
    QVERIFY(writeFile(slow.root() + QLatin1Char('/') + name, data));
    f.addFile(QStringLiteral("u1"), name, QStringLiteral("文档u1\\文档"));
    QVERIFY(QDir().mkpath(f.config.downloadDir));
    const QString target = f.config.downloadDir + QLatin1Char('/') + name;
    // A copy already sits at the target; a cancelled download must leave it as it was.
    QVERIFY(writeFile(target, "earlier copy"));
    MainWindow *w = f.open();
    f.clickFolder();
    f.selectRow(name);
    f.prompter.answers.enqueue(true);
    onFirstProgress(w, [&] {
        // A second transfer and a folder change (which ends the program) wait for this one.
        w->action(QStringLiteral("a2"))->trigger();
        w->command(3)->click();
        clickCancel(w);
    });
    QVERIFY(f.choose(QStringLiteral("yjcd"), QStringLiteral("tq")));
    const QString busy = QStringLiteral("文件正在传送，请等传送结束或取消传送后再试。");
    QCOMPARE(f.prompter.texts(), (QStringList{QStringLiteral("确定要下载文件？"),
                                              QStringLiteral("您下载的文件为") + name, busy, busy,
                                              QStringLiteral("传送已取消。")}));
    QCOMPARE(readFile(target), QByteArray("earlier copy"));
    // What came stays beside it, out of the user's view, for the next download to go on from.
    QCOMPARE(QDir(f.config.downloadDir).entryList(QDir::Files), QStringList{name});
    const QString part =
        f.config.downloadDir + QStringLiteral("/.") + name + QStringLiteral(".ostrelle-part");
    const QByteArray got = readFile(part);
    // Part of the file came, but not all of it.
    QVERIFY(!got.isEmpty() && got.size() < data.size());
    // The partial file holds the first bytes of the remote file, in order.
    QVERIFY(data.startsWith(got));
    QCOMPARE(f.tdb.scalar(QStringLiteral("select count(*) from fwjj")).toInt(), 1);
    QVERIFY(!w->progressWindow()->isVisible());
    QVERIFY(w->windowState() & Qt::WindowMaximized);

    // Downloaded again: the window counts the bytes that were there, of the whole file, and the
    // copy is replaced by the whole file once it is all there.
    f.selectRow(name);
    // Yes to download, no to opening the folder when it is done.
    f.prompter.answers << true << false;
    int shownValue = -1;
    QString shownText;
    // The connection from the first onFirstProgress is still there but its flag is already set, so
    // only this new act runs.
    onFirstProgress(w, [&] {
        shownValue = w->progressWindow()->progressBar()->value();
        // The text follows a few times a second.
        QTimer::singleShot(700, w,
                           [&] { shownText = w->progressWindow()->progressText()->text(); });
    });
    QVERIFY(f.choose(QStringLiteral("yjcd"), QStringLiteral("tq")));
    QVERIFY2(f.prompter.texts().contains(QStringLiteral("下载成功")),
             qPrintable(f.prompter.texts().join(QLatin1Char('|'))));
    // The first value shown is at least the size of the partial file, so the bar starts from the
    // bytes already there, not from zero.
    QVERIFY2(shownValue >= got.size(), qPrintable(QString::number(shownValue)));
    QVERIFY2(shownText.contains(QStringLiteral(" / 4.0 MB")), qPrintable(shownText));
    QCOMPARE(readFile(target), data);
    // With hidden files included, only the finished file remains: the partial file is gone once
    // the whole file is in place.
    QCOMPARE(QDir(f.config.downloadDir).entryList(QDir::Files | QDir::Hidden), QStringList{name});
}

void FileCommandsTest::closingWhileTransferringAsks_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("yes: cancel and close") << true;
    QTest::newRow("no: keep going") << false;
}

void FileCommandsTest::closingWhileTransferringAsks() {
    QFETCH(bool, cancel);
    Fixture f;
    REQUIRE_FIXTURE(f);
    OwnFtpServer slow(1 << 20);
    QVERIFY(slow.ok());
    f.config.storeUrl = slow.url();
    const QString name = QStringLiteral("8整.bin");
    // 2 MB from the throttled server, long enough for the close to come while bytes are still
    // arriving.
    const QByteArray data(2 << 20, 'w');
    QVERIFY(writeFile(slow.root() + QLatin1Char('/') + name, data));
    f.addFile(QStringLiteral("u1"), name, QStringLiteral("文档u1\\文档"));
    MainWindow *w = f.open();
    f.clickFolder();
    f.selectRow(name);
    QSignalSpy unloaded(w, &MainWindow::unloaded);
    // Yes to the download, then the answer to the question the close brings up.
    f.prompter.answers << true << cancel;
    // Closing the main window at the first progress value, while the download runs, must ask
    // before anything stops.
    onFirstProgress(w, [&] { w->close(); });
    QVERIFY(f.choose(QStringLiteral("yjcd"), QStringLiteral("tq")));
    // The third box: after the confirmation and the file-name box, before any result.
    const ScriptedPrompter::Box question = f.prompter.boxes.at(2);
    QCOMPARE(question.kind, QStringLiteral("ask"));
    QCOMPARE(question.text, QStringLiteral("文件正在传送。要取消传送并关闭程序吗？"));
    QCOMPARE(question.title, QStringLiteral("Ostrelle"));
    QCOMPARE(question.icon, Prompter::Icon::Warning);
    const QString target = f.config.downloadDir + QLatin1Char('/') + name;
    if (cancel) {
        // Stopped without a word, and then closed.
        QVERIFY(unloaded.count() == 1 || unloaded.wait(10000));
        // Three boxes: no cancellation notice follows the question when the program closes.
        QCOMPARE(f.prompter.boxes.size(), 3);
        QVERIFY(!w->isVisible());
        // Nothing in the user's view; the part that came waits, hidden, for the next download.
        QCOMPARE(QDir(f.config.downloadDir).entryList(QDir::Files), QStringList());
        const QByteArray got = readFile(f.config.downloadDir + QStringLiteral("/.") + name +
                                        QStringLiteral(".ostrelle-part"));
        QVERIFY(!got.isEmpty() && got.size() < data.size());
        QVERIFY(data.startsWith(got));
    } else {
        QCOMPARE(unloaded.count(), 0);
        // The no answer leaves the window open and lets the download finish whole.
        QVERIFY(w->isVisible());
        QVERIFY(f.prompter.texts().contains(QStringLiteral("下载成功")));
        QCOMPARE(readFile(target), data);
    }
}

void FileCommandsTest::filesDroppedOnTheListAreStoredInTurn() {
    Fixture f;
    REQUIRE_FIXTURE(f);
    MainWindow *w = f.open();
    f.clickFolder();
    w->remarkBox()->insert(QStringLiteral("合同"));
    const QString a = f.localFile(QStringLiteral("甲.txt"), "first file");
    const QString b = f.localFile(QStringLiteral("乙 2.txt"), QByteArray(70000, 'b'));
    QStringList lines;
    // Records each new queue line while it is visible, in the order the lines first appear, one
    // per file if the files are stored one after the other.
    connect(w->progressWindow()->progressBar(), &QProgressBar::valueChanged, [&] {
        const QString line = w->progressWindow()->queueText()->text();
        if (w->progressWindow()->queueText()->isVisible() && !lines.contains(line))
            lines << line;
    });
    // The drop starts the command directly, so the spy must exist before it.
    QSignalSpy done(f.commands, &FileCommands::finished);
    QVERIFY(dropUrls(w->list(), w->list()->viewport()->rect().center(), fileUrls({a, b})));
    QVERIFY(done.wait(60000));

    // No dialog and no box per file: one summary.
    QCOMPARE(f.prompter.boxes.size(), 1);
    const ScriptedPrompter::Box summary = f.prompter.boxes.first();
    // One summary for both files, with a duration of 0 seconds since no clock times are queued.
    QCOMPARE(summary.text, QStringLiteral("已存储 2 个文件，共 2 个。\n此次存储耗时0秒！"));
    QCOMPARE(summary.title, QStringLiteral("Ostrelle"));
    QCOMPARE(summary.icon, Prompter::Icon::Information);
    QCOMPARE(lines, (QStringList{QStringLiteral("第 1 个，共 2 个：甲.txt"),
                                 QStringLiteral("第 2 个，共 2 个：乙 2.txt")}));
    // Each dropped file gets the clicked folder's text and the remark typed before the drop.
    for (const QString &name : {QStringLiteral("0甲.txt"), QStringLiteral("0乙 2.txt")})
        QCOMPARE(
            f.tdb
                .scalar(QStringLiteral("select lx || '|' || bz from lbname where name = ?"), {name})
                .toString(),
            QStringLiteral("文档u1\\文档|合同"));
    QCOMPARE(readFile(f.ftp.path() + QStringLiteral("/0甲.txt")), QByteArray("first file"));
    QCOMPARE(readFile(f.ftp.path() + QStringLiteral("/0乙 2.txt")), QByteArray(70000, 'b'));
    QVERIFY(!w->progressWindow()->isVisible());
    QVERIFY(w->windowState() & Qt::WindowMaximized);
    QVERIFY(w->remarkBox()->text().isEmpty());
}

void FileCommandsTest::fileDroppedOnAFolderIsStoredThere() {
    Fixture f;
    REQUIRE_FIXTURE(f);
    f.addFolder(2, 0, QStringLiteral("照片"), QStringLiteral("u1"));
    MainWindow *w = f.open();
    f.clickFolder();
    w->remarkBox()->insert(QStringLiteral("旅行"));
    // Child 0 of the root is the 文档 folder; the folder just added is child 1.
    QTreeWidgetItem *photos = w->tree()->rootNode()->child(1);
    QCOMPARE(photos->text(0), QStringLiteral("照片"));
    const QString local = f.localFile(QStringLiteral("海.jpg"), "jpeg");
    QSignalSpy done(f.commands, &FileCommands::finished);
    // Dropped on the centre of the 照片 row, so the tree decides the folder from the drop position.
    QVERIFY(dropUrls(w->tree(), w->tree()->visualItemRect(photos).center(), fileUrls({local})));
    QVERIFY(done.wait(60000));
    // The folder is chosen as by a click; one file alone gets the usual boxes.
    QCOMPARE(w->tree()->selectedNodeChoice(), std::optional<QString>(QStringLiteral("照片")));
    // No dialog box comes first, because the file came from the drop.
    QCOMPARE(f.prompter.texts(),
             (QStringList{QStringLiteral("您要存储的文件为") + local + QStringLiteral("海.jpg"),
                          QStringLiteral("存储完毕!"), QStringLiteral("此次存储耗时0秒！")}));
    QCOMPARE(f.tdb
                 .scalar(QStringLiteral("select lx from lbname where name = ?"),
                         {QStringLiteral("0海.jpg")})
                 .toString(),
             QStringLiteral("照片u1\\照片"));
    QVERIFY(f.remoteExists(QStringLiteral("0海.jpg")));
}

void FileCommandsTest::dropOfAFolderIsRefused_data() {
    QTest::addColumn<QStringList>("dropped"); // "dir:" a folder of the test, "file:" a file
    QTest::addColumn<QString>("message");
    const QString folder = QStringLiteral("不能存储文件夹“相册”：文件只能一个一个地存储，请打开这个"
                                          "文件夹，把其中的文件拖进来。");
    QTest::newRow("a folder") << QStringList{QStringLiteral("dir:相册")} << folder;
    QTest::newRow("a file and a folder")
        << QStringList{QStringLiteral("file:a.txt"), QStringLiteral("dir:相册")} << folder;
    QTest::newRow("an address")
        << QStringList{QStringLiteral("file:a.txt"), QStringLiteral("http://example.org/b.txt")}
        << QStringLiteral("只能存储本机上的文件，“http://example.org/b.txt”不是本机上的文件。");
}

void FileCommandsTest::dropOfAFolderIsRefused() {
    QFETCH(QStringList, dropped);
    QFETCH(QString, message);
    Fixture f;
    REQUIRE_FIXTURE(f);
    MainWindow *w = f.open();
    f.clickFolder();
    w->remarkBox()->insert(QStringLiteral("x"));
    QList<QUrl> urls;
    for (const QString &d : dropped) {
        if (d.startsWith(QLatin1String("dir:"))) {
            // Each dir: entry is a real folder with one file inside, so the refusal is not about
            // an empty folder.
            const QString dir = f.tdb.dir() + QLatin1Char('/') + d.mid(4);
            QVERIFY(QDir().mkpath(dir));
            f.localFile(d.mid(4) + QStringLiteral("/内.txt"), "inside");
            urls << QUrl::fromLocalFile(dir);
        } else if (d.startsWith(QLatin1String("file:"))) {
            urls << QUrl::fromLocalFile(f.localFile(d.mid(5), "file"));
        } else {
            // Any other entry is taken as a url as it stands, such as an http address.
            urls << QUrl(d);
        }
    }
    QVERIFY(dropUrls(w->list(), w->list()->viewport()->rect().center(), urls));
    // The refusal may come after the drop event returns, so this polls until a box appears; then
    // exactly one box must be there.
    QTRY_VERIFY(!f.prompter.boxes.isEmpty());
    QCOMPARE(f.prompter.boxes.size(), 1);
    QCOMPARE(f.prompter.last(), message);
    QCOMPARE(f.prompter.boxes.first().icon, Prompter::Icon::Warning);
    // Nothing was stored from the drop, not even the plain file dropped with the folder or the
    // address.
    QCOMPARE(f.tdb.scalar(QStringLiteral("select count(*) from lbname")).toInt(), 0);
    QCOMPARE(QDir(f.ftp.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(!w->progressWindow()->isVisible());
    // The refused drop leaves no command running.
    QVERIFY(!f.commands->busy());
}

void FileCommandsTest::severalFilesFromTheDialogOneFailing_data() {
    QTest::addColumn<QString>("bad"); // the name of the file that cannot be stored
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("reason");
    // The file is chosen in the dialog but deleted before the store reaches it.
    QTest::newRow("gone since it was chosen")
        << QStringLiteral("已删除.doc") << false << QStringLiteral("没有可以传送的文件!");
    // A 255-character name, one more than the limit the reason states.
    QTest::newRow("name too long for the record")
        << QString(255, QLatin1Char('n')) << true
        << QStringLiteral("不能存储此文件：文件名不能超过254个字符！");
}

void FileCommandsTest::severalFilesFromTheDialogOneFailing() {
    QFETCH(QString, bad);
    QFETCH(bool, exists);
    QFETCH(QString, reason);
    Fixture f;
    REQUIRE_FIXTURE(f);
    MainWindow *w = f.open();
    f.clickFolder();
    w->remarkBox()->insert(QStringLiteral("三份"));
    QString badPath = f.localFile(bad, "bad");
    // The path was made and then removed, so the dialog hands out a name that no longer exists.
    if (!exists)
        QVERIFY(QFile::remove(badPath));
    // A list of paths for the multi-select dialog, which shows up as an openFiles box.
    f.prompter.fileLists << QStringList{f.localFile(QStringLiteral("一.txt"), "1"), badPath,
                                        f.localFile(QStringLiteral("三.txt"), "3")};
    QVERIFY(f.choose(QStringLiteral("mnuPopUp"), QStringLiteral("a1")));
    // Only the dialog and the summary: the failing file gets no box of its own.
    QCOMPARE(f.prompter.boxes.size(), 2);
    QCOMPARE(f.prompter.boxes.first().kind, QStringLiteral("openFiles"));
    const ScriptedPrompter::Box summary = f.prompter.boxes.last();
    QCOMPARE(summary.text, QStringLiteral("已存储 2 个文件，共 3 个。\n未能存储：\n") + bad +
                               QStringLiteral("：") + reason +
                               QStringLiteral("\n此次存储耗时0秒！"));
    QCOMPARE(summary.icon, Prompter::Icon::Warning);
    QCOMPARE(f.records(QStringLiteral("0一.txt")), 1);
    QCOMPARE(f.records(QStringLiteral("0三.txt")), 1);
    QCOMPARE(f.tdb.scalar(QStringLiteral("select count(*) from lbname")).toInt(), 2);
    // Only the two good files reached the server, with nothing hidden left over.
    QCOMPARE(QDir(f.ftp.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral("0一.txt"), QStringLiteral("0三.txt")}));
    // The remark stays for another try at the file that failed.
    QCOMPARE(w->remarkBox()->text(), QStringLiteral("三份"));
    QVERIFY(!w->progressWindow()->isVisible());
    QVERIFY(w->windowState() & Qt::WindowMaximized);
}

void FileCommandsTest::cancelStopsTheQueue() {
    Fixture f;
    REQUIRE_FIXTURE(f);
    OwnFtpServer slow(1 << 20);
    QVERIFY(slow.ok());
    f.config.storeUrl = slow.url();
    MainWindow *w = f.open();
    f.clickFolder();
    w->remarkBox()->insert(QStringLiteral("三份"));
    // The first file is 16 MB on the throttled server, so the cancel lands during it, before the
    // two small files start.
    f.prompter.fileLists << QStringList{
        f.localFile(QStringLiteral("大.bin"), QByteArray(16 << 20, 'c')),
        f.localFile(QStringLiteral("二.txt"), "2"), f.localFile(QStringLiteral("三.txt"), "3")};
    QString line;
    onFirstProgress(w, [&] {
        line = w->progressWindow()->queueText()->text();
        clickCancel(w);
    });
    QVERIFY(f.choose(QStringLiteral("mnuPopUp"), QStringLiteral("a1")));
    // Caught at the first progress value: the first of three files.
    QCOMPARE(line, QStringLiteral("第 1 个，共 3 个：大.bin"));
    // All three files are reported as not stored, the first marked as cancelled while in transfer.
    QCOMPARE(f.prompter.texts(),
             (QStringList{QString(), QStringLiteral("已存储 0 个文件，共 3 个。\n"
                                                    "传送已取消，以下 3 个文件没有存储：\n"
                                                    "大.bin（传送中取消）\n二.txt\n三.txt\n"
                                                    "此次存储耗时0秒！")}));
    QCOMPARE(f.tdb.scalar(QStringLiteral("select count(*) from lbname")).toInt(), 0);
    QCOMPARE(f.tdb.scalar(QStringLiteral("select count(*) from reservation")).toInt(), 0);
    QCOMPARE(QDir(slow.root()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(!w->progressWindow()->isVisible());
    // The queue line is hidden again once the queue has ended.
    QVERIFY(w->progressWindow()->queueText()->isHidden());
    QVERIFY(w->windowState() & Qt::WindowMaximized);
    QCOMPARE(w->remarkBox()->text(), QStringLiteral("三份"));
}

// While files hover over the tree, the folder they would go to is lit, and only that one.
void FileCommandsTest::folderUnderTheDragLightsUp() {
    // The tree gets a second folder, 照片, beside 文档, so the light can be seen moving between two
    // rows.
    Fixture f;
    REQUIRE_FIXTURE(f);
    f.addFolder(2, 0, QStringLiteral("照片"), QStringLiteral("u1"));
    MainWindow *w = f.open();
    QTreeWidgetItem *docs = w->tree()->rootNode()->child(0);
    QTreeWidgetItem *photos = w->tree()->rootNode()->child(1);
    QCOMPARE(photos->text(0), QStringLiteral("照片"));
    // Lists the names of the tree items that have a background set, which is how a lit folder is
    // told apart.
    auto lit = [&] {
        QStringList names;
        for (QTreeWidgetItemIterator it(w->tree()); *it; ++it)
            if ((*it)->data(0, Qt::BackgroundRole).isValid())
                names << (*it)->text(0);
        return names;
    };
    QMimeData data;
    data.setUrls(fileUrls({f.localFile(QStringLiteral("海.jpg"), "jpeg")}));
    QWidget *viewport = w->tree()->viewport();
    const QPoint overPhotos = w->tree()->visualItemRect(photos).center();
    QDragEnterEvent enter(overPhotos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QVERIFY(enter.isAccepted());
    // Entering over 照片 lights that folder alone.
    QCOMPARE(lit(), QStringList{QStringLiteral("照片")});

    QDragMoveEvent toDocs(w->tree()->visualItemRect(docs).center(), Qt::CopyAction, &data,
                          Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &toDocs);
    // Moving over 文档 takes the light off 照片 and puts it on 文档.
    QVERIFY(toDocs.isAccepted());
    QCOMPARE(lit(), QStringList{QStringLiteral("文档")});

    // Below the last folder nothing takes the files, and nothing is lit.
    QDragMoveEvent below(QPoint(5, viewport->height() - 3), Qt::CopyAction, &data, Qt::LeftButton,
                         Qt::NoModifier);
    QApplication::sendEvent(viewport, &below);
    QVERIFY(!below.isAccepted());
    QCOMPARE(lit(), QStringList());

    // Back over 文档 first, so the leave has a lit folder to clear.
    QApplication::sendEvent(viewport, &toDocs);
    QDragLeaveEvent leave;
    QApplication::sendEvent(viewport, &leave);
    QCOMPARE(lit(), QStringList());
    // Hovering and leaving never start a store or show a box.
    QVERIFY(f.prompter.boxes.isEmpty());
}

// Makes the application object and runs every slot of FileCommandsTest, each with its own fixture.
QTEST_MAIN(FileCommandsTest)
#include "filecommands_test.moc"
