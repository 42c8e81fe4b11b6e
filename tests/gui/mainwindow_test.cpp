/*
 * Builds the main window through a fixture over a test database and checks what it shows and does:
 * its controls, menus and toolbar, the folder tree built from folder rows, the file list filled on
 * a node click, the list's popup menu, the support links, screen-reader names, the search box,
 * ending the program and the scaling of its artwork. Fixture adds a per-user open and a short file
 * insert to MainWindowFixture, listTexts and headers read back the list's model, and UrlCatcher
 * takes the links the window hands to QDesktopServices. Most tests make their own Fixture, so no
 * database rows or windows pass from one test to the next.
 */
#include "app/application.h"
#include "fileops/progresswindow.h"
#include "mainwindow/artwork.h"
#include "mainwindow/filelistview.h"
#include "mainwindow/foldertreewidget.h"
#include "mainwindow/imagebox.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/panelstatusbar.h"
#include "mainwindowfixture.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidgetItem>

#include <memory>

namespace {

// Constructors are inherited, so Fixture(kind) hands the database kind to MainWindowFixture; the
// using line for open keeps the base open() callable, since declaring open(user) would otherwise
// hide it.
struct Fixture : MainWindowFixture {
    using MainWindowFixture::MainWindowFixture;
    using MainWindowFixture::open;

    // The user has to be in the session before the base open runs, so the window loads that user's
    // level, folders and files.
    MainWindow *open(const QString &user) {
        session.user = user;
        return open();
    }
    void addFile(const QString &user, const QString &name, const QString &lx,
                 const QString &remark = QString()) {
        // The name fills two fields; the size and date are fixed, so column 1 of every listed row
        // reads 0.001M. The stored path is a fixed prefix plus the name. lx is the folder text
        // that listings are matched against.
        tdb.addFile({user, name, name, QStringLiteral("0.001M"), QStringLiteral("2024-03-05"),
                     remark, QStringLiteral("F:\\wenb\\upd\\upload\\") + name, lx});
    }
};

// Reads one column of each row from the list's model, in row order; column 0 is the file name. A
// model with no rows gives an empty list.
QStringList listTexts(MainWindow *w, int column = 0) {
    QStringList out;
    for (int r = 0; r < w->list()->fileModel()->rowCount(); ++r)
        out << w->list()->fileModel()->text(r, column);
    return out;
}

// Gives an empty list when the model has no columns, as after clicking an empty folder.
QStringList headers(MainWindow *w) {
    QStringList out;
    for (int c = 0; c < w->list()->fileModel()->columnCount(); ++c)
        out << w->list()->fileModel()->headerData(c, Qt::Horizontal).toString();
    return out;
}

} // namespace

// Catches the links the window hands to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Each opened link in the order it came in; supportLinks compares that order.
    QStringList urls;
public Q_SLOTS:
    // It is a slot so setUrlHandler can call it by the method name "open".
    void open(const QUrl &url) { urls << url.toString(); }
};

class MainWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void controlsAndMenus() {
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        MainWindow *w = f.open(QStringLiteral("u1"));
        // The object names and titles checked here are what findChild and the tests below look
        // controls up by.
        QCOMPARE(w->objectName(), QStringLiteral("Formwl"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Ostrelle"));
        const QStringList controls = {
            QStringLiteral("CoolBar1(0)"), QStringLiteral("Picture2"),  QStringLiteral("Toolbar1"),
            QStringLiteral("Picture1"),    QStringLiteral("Image3"),    QStringLiteral("Text2"),
            QStringLiteral("Command2"),    QStringLiteral("TV"),        QStringLiteral("Command3"),
            QStringLiteral("Command4"),    QStringLiteral("Command1"),  QStringLiteral("Text1"),
            QStringLiteral("Picture5"),    QStringLiteral("Picture3"),  QStringLiteral("LV"),
            QStringLiteral("Image2"),      QStringLiteral("StatusBar1")};
        // findChild searches the whole child tree, so how the controls are nested does not matter;
        // QVERIFY2 prints the missing name.
        for (const QString &name : controls)
            QVERIFY2(w->findChild<QWidget *>(name), qPrintable(name));
        const QList<QPair<QString, QString>> buttons = {
            {QStringLiteral("Command1"), QStringLiteral("删目录")},
            {QStringLiteral("Command2"), QStringLiteral("搜")},
            {QStringLiteral("Command3"), QStringLiteral("父目录")},
            {QStringLiteral("Command4"), QStringLiteral("子目录")}};
        for (const auto &b : buttons)
            QCOMPARE(w->findChild<QPushButton *>(b.first)->text(), b.second);
        QCOMPARE(w->remarkBox()->text(), QString());
        QCOMPARE(w->searchBox()->text(), QString());
        // The search box's background colour is part of the checked look, in RGB 192, 192, 255.
        QCOMPARE(w->searchBox()->palette().color(QPalette::Base), QColor(192, 192, 255));

        // Pairs of action name and caption. a3 and sc share the caption 删除, so actions must be
        // told apart by name, never by text. None of them has a shortcut.
        const QList<QPair<QString, QString>> items = {
            {QStringLiteral("a1"), QStringLiteral("存储")},
            {QStringLiteral("a2"), QStringLiteral("下载")},
            {QStringLiteral("a3"), QStringLiteral("删除")},
            {QStringLiteral("dkd"), QStringLiteral("设置父目录")},
            {QStringLiteral("xkd"), QStringLiteral("设置子目录")},
            {QStringLiteral("sj"), QStringLiteral("升级")},
            {QStringLiteral("em"), QStringLiteral("反映问题或提出建议")},
            {QStringLiteral("gy"), QStringLiteral("关于")},
            {QStringLiteral("tq"), QStringLiteral("提取")},
            {QStringLiteral("gx"), QStringLiteral("共享")},
            {QStringLiteral("fx"), QStringLiteral("分享")},
            {QStringLiteral("sc"), QStringLiteral("删除")}};
        for (const auto &i : items) {
            QAction *a = w->action(i.first);
            QVERIFY2(a, qPrintable(i.first));
            QCOMPARE(a->text(), i.second);
            QVERIFY(a->shortcut().isEmpty());
        }
        QCOMPARE(w->findChild<QMenu *>(QStringLiteral("mnuPopUp"))->title(),
                 QStringLiteral("文件"));
        QCOMPARE(w->findChild<QMenu *>(QStringLiteral("gl"))->title(), QStringLiteral("管理"));
        // yjcd is built at start-up but stays hidden until a right click on the list, as listPopup
        // shows.
        QMenu *yjcd = w->findChild<QMenu *>(QStringLiteral("yjcd"));
        QCOMPARE(yjcd->title(), QStringLiteral("右键菜单"));
        QVERIFY(!yjcd->isVisible());
        // The menu bar shows 文件, 管理 and 关于 only.
        QStringList bar;
        // Only three top-level entries: the popup menu yjcd is a menu of the window but not of the
        // bar.
        for (QAction *a : w->menuBar()->actions())
            bar << a->text();
        QCOMPARE(bar, (QStringList{QStringLiteral("文件"), QStringLiteral("管理"),
                                   QStringLiteral("关于")}));

        // Seven picture buttons without caption or tooltip.
        const QList<QAction *> tools = w->toolbar()->actions();
        QCOMPARE(tools.size(), 7);
        // The buttons are named Button1 to Button7 in toolbar order; each has an icon but an empty
        // text.
        for (int i = 0; i < 7; ++i) {
            QCOMPARE(tools.at(i)->objectName(), QStringLiteral("Button%1").arg(i + 1));
            QVERIFY(tools.at(i)->text().isEmpty());
            QVERIFY(!tools.at(i)->icon().isNull());
        }
    }

    void loadWithoutFolders() {
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        // The user's row gives level 4, which the root's image and status panel 1 reflect below.
        f.addUser(QStringLiteral("u1"), 4);
        MainWindow *w = f.open(QStringLiteral("u1"));
        QCOMPARE(w->tree()->topLevelItemCount(), 1);
        QTreeWidgetItem *root = w->tree()->rootNode();
        QVERIFY(root);
        QCOMPARE(root->text(0), QStringLiteral("u1"));
        // The root's key is boot whatever the user is called; folder nodes get keys of the form K_
        // plus their id.
        QCOMPARE(FolderTreeWidget::nodeKey(root), QStringLiteral("boot"));
        QCOMPARE(FolderTreeWidget::nodeImage(root), 4);
        QCOMPARE(root->childCount(), 0);
        // The welcome picture until the first click; an empty list without headers behind it.
        QVERIFY(w->welcome()->isVisible());
        // The list is hidden and has neither rows nor columns until the first node click.
        QVERIFY(!w->list()->isVisible());
        QCOMPARE(w->list()->fileModel()->rowCount(), 0);
        QCOMPARE(w->list()->fileModel()->columnCount(), 0);
        // Panel 1 and the session's levelText hold the same text, the level followed by 级.
        QCOMPARE(w->statusPanels()->panelText(1), QStringLiteral("4级"));
        QCOMPARE(f.session.levelText, QStringLiteral("4级"));
        // The progress window is loaded, hidden, at 0.
        QVERIFY(w->progressWindow());
        QVERIFY(!w->progressWindow()->isVisible());
        QCOMPARE(w->progressWindow()->progressBar()->value(), 0);
        // The progressBar accessor returns the child named ProgressBar1, so code that finds the
        // bar by name gets the same widget.
        QCOMPARE(w->progressWindow()->findChild<QProgressBar *>(QStringLiteral("ProgressBar1")),
                 w->progressWindow()->progressBar());
        // No message box was shown while loading.
        QVERIFY(f.prompter.boxes.isEmpty());

        // The root lists the files whose folder text contains the user's name.
        f.addFile(QStringLiteral("u1"), QStringLiteral("1a.txt"), QStringLiteral("u1\\"));
        clickNode(w, root);
        QVERIFY(w->list()->isVisible());
        QVERIFY(!w->welcome()->isVisible());
        QCOMPARE(listTexts(w), QStringList{QStringLiteral("1a.txt")});
        // Panel 2 names the opened folder in quotes and then counts the files listed.
        QCOMPARE(w->statusPanels()->panelText(2),
                 QStringLiteral("当前系统打开的为'u1'目录当前目录中有1个文件"));
    }

    // jb is a QVariant so the last row can carry no value at all; without a user row, both panel 1
    // and levelText stay empty and no message box appears.
    void level_data() {
        QTest::addColumn<QVariant>("jb");
        QTest::addColumn<bool>("record");
        QTest::addColumn<QString>("shown");
        QTest::newRow("12") << QVariant(12) << true << QStringLiteral("12级");
        QTest::newRow("1") << QVariant(1) << true << QStringLiteral("1级");
        QTest::newRow("no record") << QVariant() << false << QString();
    }
    void level() {
        QFETCH(QVariant, jb);
        QFETCH(bool, record);
        QFETCH(QString, shown);
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        // The user row is written only for rows that have one.
        if (record)
            f.addUser(QStringLiteral("u1"), jb);
        MainWindow *w = f.open(QStringLiteral("u1"));
        QCOMPARE(w->statusPanels()->panelText(1), shown);
        QCOMPARE(f.session.levelText, shown);
        QVERIFY(f.prompter.boxes.isEmpty());
    }

    // Opens the window three times, changing the local avatar file in between; the window is
    // expected to look at the file again on each open.
    void avatar() {
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        // No local avatar: the default picture and no message.
        MainWindow *w = f.open(QStringLiteral("u1"));
        QCOMPARE(w->avatar()->picture().toImage(), Artwork::defaultAvatar().toImage());
        QVERIFY(f.prompter.boxes.isEmpty());

        // A local avatar, whatever its real format: it is shown.
        QDir().mkpath(f.tdb.config().dataDir);
        QImage red(20, 10, QImage::Format_RGB32);
        red.fill(Qt::red);
        // PNG bytes under a .gif name: the shown 20 by 10 size proves the file was read by its
        // content, not its suffix.
        QVERIFY(red.save(f.tdb.config().dataDir + QStringLiteral("/touxiang.gif"), "PNG"));
        MainWindow *w2 = f.open(QStringLiteral("u1"));
        QCOMPARE(w2->avatar()->picture().size(), QSize(20, 10));

        // A file that is no picture leaves the default.
        QFile junk(f.tdb.config().dataDir + QStringLiteral("/touxiang.gif"));
        // Truncate replaces the picture with text, so the third open finds an unreadable file.
        QVERIFY(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
        junk.write("not a picture");
        junk.close();
        MainWindow *w3 = f.open(QStringLiteral("u1"));
        QCOMPARE(w3->avatar()->picture().toImage(), Artwork::defaultAvatar().toImage());
    }

    void tree_data() {
        QTest::addColumn<QString>("kind");
        // One row per database kind, so the tree is checked on each kind TestDatabase offers.
        for (const QString &k : TestDatabase::kinds())
            QTest::newRow(qPrintable(k)) << k;
    }
    void tree() {
        QFETCH(QString, kind);
        Fixture f(kind);
        OSTRELLE_REQUIRE_DB(f.tdb);
        f.addUser(QStringLiteral("u1"), 1);
        // A sub-folder returned before its parent, an orphan, another user's folder.
        f.addFolder(3, 8, QStringLiteral("先子"), QStringLiteral("u1"));
        f.addFolder(7, 0, QStringLiteral("资料"), QStringLiteral("u1"));
        f.addFolder(8, 0, QStringLiteral("年度财务报表汇总"), QStringLiteral("u1"));
        f.addFolder(9, 7, QStringLiteral("图片"), QStringLiteral("u1"));
        f.addFolder(10, 99, QStringLiteral("孤儿"), QStringLiteral("u1"));
        f.addFolder(11, 0, QStringLiteral("别人的"), QStringLiteral("u2"));
        MainWindow *w = f.open(QStringLiteral("u1"));

        QTreeWidgetItem *root = w->tree()->rootNode();
        // The root opens expanded; folder nodes such as K_7 start closed.
        QVERIFY(root->isExpanded());
        QStringList top;
        for (int i = 0; i < root->childCount(); ++i)
            top << FolderTreeWidget::nodeKey(root->child(i)) + QLatin1Char('=') +
                       root->child(i)->text(0);
        // Only folders with parent 0 hang on the root, in order K_7, K_8. The node for 年度财务报表汇总
        // shows a shorter text than the stored name.
        QCOMPARE(top,
                 (QStringList{QStringLiteral("K_7=资料"), QStringLiteral("K_8=年度财务报表")}));

        QTreeWidgetItem *k7 = w->tree()->nodeByKey(QStringLiteral("K_7"));
        QCOMPARE(k7->parent(), root);
        // A top-level folder shows image 2 and its child shows image 3.
        QCOMPARE(FolderTreeWidget::nodeImage(k7), 2);
        QVERIFY(!k7->isExpanded());
        QTreeWidgetItem *k9 = w->tree()->nodeByKey(QStringLiteral("K_9"));
        QCOMPARE(k9->parent(), k7);
        QCOMPARE(k9->text(0), QStringLiteral("图片"));
        QCOMPARE(FolderTreeWidget::nodeImage(k9), 3);
        // Attached although its row came before its parent's.
        QTreeWidgetItem *k3 = w->tree()->nodeByKey(QStringLiteral("K_3"));
        QVERIFY(k3);
        QCOMPARE(k3->parent(), w->tree()->nodeByKey(QStringLiteral("K_8")));
        QVERIFY(!w->tree()->nodeByKey(QStringLiteral("K_10")));
        QVERIFY(!w->tree()->nodeByKey(QStringLiteral("K_11")));
        // Positions count from 1, and position 1 is the root.
        QCOMPARE(w->tree()->nodeAt(1), root);

        // A click on a node: its path for the store, then its files.
        f.addFile(QStringLiteral("u1"), QStringLiteral("3a.doc"),
                  QStringLiteral("图片u1\\资料\\图片"), QStringLiteral("备注一"));
        f.addFile(QStringLiteral("u1"), QStringLiteral("1b.txt"), QStringLiteral("资料u1\\资料"));
        f.addFile(QStringLiteral("u1"), QStringLiteral("2c.log"), QStringLiteral("资料u1\\资料"));
        f.addFile(QStringLiteral("u2"), QStringLiteral("4d.txt"), QStringLiteral("资料u2\\资料"));
        f.addFile(QStringLiteral("u1"), QStringLiteral("5e.txt"),
                  QStringLiteral("年度财务报表汇总u1\\年度财务报表汇总"));
        // A click on the plus sign opens the branch and lists nothing.
        QSignalSpy treeClicks(w->tree(), &FolderTreeWidget::clicked);
        const QRect k7Rect = w->tree()->visualItemRect(k7);
        // Half an indentation left of the item's rectangle is where the expand sign is drawn.
        QTest::mouseClick(
            w->tree()->viewport(), Qt::LeftButton, {},
            QPoint(k7Rect.left() - w->tree()->indentation() / 2, k7Rect.center().y()));
        QVERIFY(k7->isExpanded());
        QCOMPARE(treeClicks.count(), 0);
        QVERIFY(!w->list()->isVisible());
        // Every node, k9 included, is shown before it is clicked.
        w->tree()->expandAll();
        clickNode(w, k9);
        // nodePath joins the texts from the root down with backslashes; curFolder is the clicked
        // node's own text.
        QCOMPARE(w->state().nodePath, QStringLiteral("u1\\资料\\图片"));
        QCOMPARE(w->state().curFolder, QStringLiteral("图片"));
        // nodePosition and nodeAt undo each other for this node.
        QCOMPARE(w->tree()->nodeAt(w->tree()->nodePosition(k9)), k9);
        QCOMPARE(listTexts(w), QStringList{QStringLiteral("3a.doc")});
        // Column 1 is the size and column 3 the remark; the headers below name four columns.
        QCOMPARE(listTexts(w, 1), QStringList{QStringLiteral("0.001M")});
        QCOMPARE(listTexts(w, 3), QStringList{QStringLiteral("备注一")});
        QCOMPARE(w->statusPanels()->panelText(2),
                 QStringLiteral("当前系统打开的为'图片'目录当前目录中有1个文件"));

        // A parent folder lists the files of its sub-folders too, in the query's order.
        clickNode(w, k7);
        // 3a.doc lies two levels down but its folder text contains 资料, so it is listed here with
        // the folder's own files.
        QCOMPARE(listTexts(w), (QStringList{QStringLiteral("3a.doc"), QStringLiteral("1b.txt"),
                                            QStringLiteral("2c.log")}));
        QCOMPARE(headers(w), (QStringList{QStringLiteral("文件"), QStringLiteral("大小"),
                                          QStringLiteral("存储时间"), QStringLiteral("备注")}));
        QVERIFY(w->list()->header()->isVisible());
        QCOMPARE(w->statusPanels()->panelText(2),
                 QStringLiteral("当前系统打开的为'资料'目录当前目录中有3个文件"));

        // The cut name is what the query looks for.
        clickNode(w, w->tree()->nodeByKey(QStringLiteral("K_8")));
        // The shown, shorter name is what gets matched, and 5e.txt's folder text contains it.
        QCOMPARE(w->state().curFolder, QStringLiteral("年度财务报表"));
        QCOMPARE(listTexts(w), QStringList{QStringLiteral("5e.txt")});

        // An empty folder: no rows, no column headers, 0 files.
        clickNode(w, k3);
        QCOMPARE(w->list()->fileModel()->rowCount(), 0);
        QCOMPARE(w->list()->fileModel()->columnCount(), 0);
        QVERIFY(!w->list()->header()->isVisible());
        QCOMPARE(w->statusPanels()->panelText(2),
                 QStringLiteral("当前系统打开的为'先子'目录当前目录中有0个文件"));

        // A second click shows the table as it is now.
        f.addFile(QStringLiteral("u1"), QStringLiteral("6f.txt"),
                  QStringLiteral("先子u1\\年度财务报表\\先子"));
        // Each click reads the table again, so the file added after the first click now shows.
        clickNode(w, k3);
        QCOMPARE(listTexts(w), QStringList{QStringLiteral("6f.txt")});
    }

    // A folder whose name holds a pattern character lists its own files: on PostgreSQL a
    // backslash is no escape, and nowhere do % or _ match other folders.
    void folderNamesAreNoPatterns_data() {
        QTest::addColumn<QString>("kind");
        for (const QString &k : TestDatabase::kinds())
            QTest::newRow(qPrintable(k)) << k;
    }
    void folderNamesAreNoPatterns() {
        QFETCH(QString, kind);
        Fixture f(kind);
        OSTRELLE_REQUIRE_DB(f.tdb);
        // The names come in pairs that a pattern reading would confuse: if % or _ were read as
        // wildcards, 5% and x_y would also match the folder texts of 5x and xzy.
        const QStringList folders{QStringLiteral("a\\b"), QStringLiteral("5%"),
                                  QStringLiteral("x_y"),  QStringLiteral("a!b"),
                                  QStringLiteral("ab"),   QStringLiteral("5x"),
                                  QStringLiteral("xzy")};
        for (int i = 0; i < folders.size(); ++i) {
            f.addFolder(i + 1, 0, folders[i], QStringLiteral("u1"));
            // Each file's folder text is built as folder, user and a backslash, then the folder
            // again, the form the other tests use.
            f.addFile(QStringLiteral("u1"), QString::number(i + 1) + QStringLiteral(".txt"),
                      folders[i] + QStringLiteral("u1\\") + folders[i]);
        }
        MainWindow *w = f.open(QStringLiteral("u1"));
        for (int i = 0; i < folders.size(); ++i) {
            // Ids start at 1, so folder i has key K_ plus i + 1.
            QTreeWidgetItem *node = w->tree()->nodeByKey(QStringLiteral("K_%1").arg(i + 1));
            QCOMPARE(node->text(0), folders[i]);
            clickNode(w, node);
            // Exactly one file per folder: any extra match would show as a second row.
            QCOMPARE(listTexts(w), QStringList{QString::number(i + 1) + QStringLiteral(".txt")});
            QCOMPARE(w->statusPanels()->panelText(2),
                     QStringLiteral("当前系统打开的为'") + folders[i] +
                         QStringLiteral("'目录当前目录中有1个文件"));
        }
    }

    // A click on the tree beside any node, with nothing selected, lists by the folder of the
    // last click and leaves panel 2 alone.
    void unreadableTablesAreLogged() {
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        f.addUser(QStringLiteral("u1"), 4);
        // With the folder table gone, the tree is left with only its root.
        QVERIFY(f.tdb.exec(QStringLiteral("drop table fwjj")));
        // A file table with no key at all would be laid again when the window opens: this one
        // keeps the key and nothing else.
        QVERIFY(f.tdb.exec(QStringLiteral("drop table lbname")));
        // The view keeps only an id column, so the file query fails when it runs.
        QVERIFY(f.tdb.exec(QStringLiteral("create view lbname as select 1 as id")));
        // The user is told nothing, as before; the log says what failed.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^folder tree not read: .+")));
        MainWindow *w = f.open(QStringLiteral("u1"));
        QCOMPARE(w->tree()->rootNode()->childCount(), 0);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^file list not read: .+")));
        clickNode(w, w->tree()->rootNode());
        QCOMPARE(w->list()->fileModel()->rowCount(), 0);
        // Both failures only reach the log; no message box is shown.
        QVERIFY(f.prompter.boxes.isEmpty());
    }

    void clickWithoutSelection() {
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        f.addFolder(7, 0, QStringLiteral("资料"), QStringLiteral("u1"));
        f.addFile(QStringLiteral("u1"), QStringLiteral("1b.txt"), QStringLiteral("资料u1\\资料"));
        f.addFile(QStringLiteral("u1"), QStringLiteral("2b.txt"), QStringLiteral("其他u1\\其他"));
        MainWindow *w = f.open(QStringLiteral("u1"));
        // With nothing selected, the click below is on no node at all.
        w->tree()->clearSelection();
        QSignalSpy clicks(w->tree(), &FolderTreeWidget::clicked);
        // Five pixels above the viewport's bottom, below the only nodes, the root and 资料.
        const QPoint below(5, w->tree()->viewport()->height() - 5);
        QTest::mouseClick(w->tree()->viewport(), Qt::LeftButton, {}, below);
        // The tree still reports one clicked signal, and the list is filled.
        QCOMPARE(clicks.count(), 1);
        QVERIFY(w->list()->isVisible());
        QCOMPARE(w->state().curFolder, QString());
        QCOMPARE(listTexts(w).size(), 2); // every file: lx contains the empty text
        // Panel 2 stays empty instead of naming a folder.
        QCOMPARE(w->statusPanels()->panelText(2), QString());
    }

    void listPopup() {
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        f.addFolder(7, 0, QStringLiteral("资料"), QStringLiteral("u1"));
        f.addFile(QStringLiteral("u1"), QStringLiteral("1b.txt"), QStringLiteral("资料u1\\资料"));
        MainWindow *w = f.open(QStringLiteral("u1"));
        clickNode(w, w->tree()->nodeByKey(QStringLiteral("K_7")));
        QMenu *yjcd = w->popupMenu();
        QWidget *viewport = w->list()->viewport();
        const QPoint emptyPart(viewport->width() / 2, viewport->height() - 5);

        // Nothing is selected before the clicks.
        QCOMPARE(w->list()->selectedItemText(), QString());
        QTest::mouseClick(viewport, Qt::LeftButton, {}, emptyPart);
        // Left and middle clicks never open the popup.
        QTest::mouseClick(viewport, Qt::MiddleButton, {}, emptyPart);
        QVERIFY(!yjcd->isVisible());
        // A right click on an empty part opens it all the same.
        QTest::mouseClick(viewport, Qt::RightButton, {}, emptyPart);
        // QTRY_VERIFY keeps processing events until the menu shows or time runs out.
        QTRY_VERIFY(yjcd->isVisible());
        // The popup holds four actions.
        QCOMPARE(yjcd->actions().size(), 4);
        yjcd->close();

        // On a row: the row is the selection the commands read.
        const QRect row = w->list()->visualRect(w->list()->fileModel()->index(0, 0));
        // Right-clicking a row selects it first, so the popup's commands read that row's name.
        QTest::mouseClick(viewport, Qt::RightButton, {}, row.center());
        QTRY_VERIFY(yjcd->isVisible());
        QCOMPARE(w->list()->selectedItemText(), QStringLiteral("1b.txt"));
        yjcd->close();
    }

    void supportLinks() {
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        // A deployment with a web site.
        f.config.homePage = QStringLiteral("http://files.example/");
        f.config.updateUrl = QStringLiteral("http://files.example/images/TarnwickBOX.rar");
        MainWindow *w = f.open(QStringLiteral("u1"));
        UrlCatcher catcher;
        // Handlers for mailto and http send QDesktopServices' links to catcher.open instead of the
        // desktop; they are removed right after, so later tests are not affected.
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        w->action(QStringLiteral("em"))->trigger();
        w->action(QStringLiteral("gy"))->trigger();
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        // em opens a mailto link to the configured support address and gy the home page. sj adds
        // no link: it only emits updateRequested.
        QCOMPARE(catcher.urls, (QStringList{QStringLiteral("mailto:") + f.tdb.config().supportMail,
                                            QStringLiteral("http://files.example/")}));
        QVERIFY(!f.tdb.config().supportMail.isEmpty());

        QSignalSpy update(w, &MainWindow::updateRequested);
        w->action(QStringLiteral("sj"))->trigger();
        QCOMPARE(update.count(), 1);
        QVERIFY(f.prompter.boxes.isEmpty());
    }

    void withoutSiteTheLinksSaySo() {
        // The embedded default names no web site.
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        // The embedded config has no home page and no update address.
        QVERIFY(f.config.embedded());
        MainWindow *w = f.open(QStringLiteral("u1"));
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        // https is caught too, so a link on either scheme would show up in catcher.urls.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        QSignalSpy update(w, &MainWindow::updateRequested);
        w->action(QStringLiteral("gy"))->trigger();
        w->action(QStringLiteral("sj"))->trigger();
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QVERIFY(catcher.urls.isEmpty());
        QCOMPARE(update.count(), 0);
        // With no address, gy and sj each show one information box instead of opening a link or
        // emitting updateRequested.
        QCOMPARE(f.prompter.boxes.size(), 2);
        QCOMPARE(f.prompter.boxes[0].text, QStringLiteral("没有配置网站地址，无法打开主页。"));
        QCOMPARE(f.prompter.boxes[0].title, QStringLiteral("Ostrelle"));
        QCOMPARE(f.prompter.boxes[0].icon, Prompter::Icon::Information);
        QCOMPARE(f.prompter.boxes[1].text, QStringLiteral("没有配置升级服务器，无法在线升级。"));
        QCOMPARE(f.prompter.boxes[1].title, QStringLiteral("在线升级"));
        QCOMPARE(f.prompter.boxes[1].icon, Prompter::Icon::Information);
    }

    void controlsAreNamedForScreenReaders_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tip");
        // Each tooltip starts with the button's accessible name followed by a colon and says what
        // the button does.
        const char *const buttons[7][2] = {
            {"存储文件", "存储文件：把本机的文件存入选中的文件夹"},
            {"下载文件", "下载文件：把列表中选中的文件下载到本机"},
            {"搜索共享文件", "搜索共享文件：按左边搜索框中的关键字搜索大家共享的文件"},
            {"共享文件", "共享文件：把列表中选中的文件共享给所有用户"},
            {"分享文件", "分享文件：把列表中选中的文件分享给一位用户"},
            {"文件夹保险锁", "文件夹保险锁：给本机的文件夹加锁或解锁"},
            {"删除文件", "删除文件：删除列表中选中的文件"},
        };
        for (int i = 0; i < 7; ++i) {
            const QString button = QStringLiteral("Button%1").arg(i + 1);
            QTest::newRow(qPrintable(button))
                << button << QString::fromUtf8(buttons[i][0]) << QString::fromUtf8(buttons[i][1]);
        }
        // Text1 is the remark box and Text2 the search box.
        QTest::newRow("Text1") << "Text1" << QStringLiteral("备注")
                               << QStringLiteral(
                                      "备注：存储文件前在这里写下文件的说明，随文件一起保存");
        QTest::newRow("Text2") << "Text2" << QStringLiteral("搜索关键字")
                               << QStringLiteral("搜索关键字：输入后点击“搜”，搜索大家共享的文件");
        // The avatar's tooltip is the user's level, shown as the mouse moves over it.
        QTest::newRow("Image3") << "Image3" << QStringLiteral("头像") << QString();
    }

    void controlsAreNamedForScreenReaders() {
        QFETCH(QString, control);
        QFETCH(QString, name);
        QFETCH(QString, tip);
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        MainWindow *w = f.open(QStringLiteral("u1"));
        auto *widget = w->findChild<QWidget *>(control);
        QVERIFY(widget);
        QCOMPARE(widget->accessibleName(), name);
        // An empty tip means the control is the avatar, whose accessible description is checked
        // instead.
        if (!tip.isEmpty()) {
            QCOMPARE(widget->toolTip(), tip);
        } else {
            QCOMPARE(widget->accessibleDescription(),
                     QStringLiteral("点击头像可以换一张图片作头像"));
        }
        // The toolbar's buttons still show no caption.
        if (auto *button = qobject_cast<QToolButton *>(widget)) {
            QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
            QCOMPARE(button->text(), QString());
            // The toolbar's widget for the action of the same name is this control, so each tool
            // button carries its action's object name.
            QCOMPARE(w->toolbar()->widgetForAction(w->action(control)), widget);
        }
    }

    void searchBoxClickEmpties() {
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        MainWindow *w = f.open(QStringLiteral("u1"));
        QLineEdit *text2 = w->searchBox();
        text2->setText(QStringLiteral("报告"));
        // A click empties the box even when it has text in it.
        QTest::mouseClick(text2, Qt::LeftButton);
        QCOMPARE(text2->text(), QString());
        // Also when it already has the focus.
        QTest::keyClicks(text2, QStringLiteral("37"));
        QCOMPARE(text2->text(), QStringLiteral("37"));
        QTest::mouseClick(text2, Qt::LeftButton);
        QCOMPARE(text2->text(), QString());
    }

    // Closing the main window closes every other window and ends the program.
    void closeEndsTheProgram() {
        // Builds the whole Application instead of the fixture, since the test is about the program
        // ending.
        TestDatabase tdb;
        OSTRELLE_REQUIRE_DB(tdb);
        ScriptedPrompter prompter;
        Application app(tdb.config(), &prompter);
        app.session().user = QStringLiteral("u1");
        MainWindow *w = app.showMainWindow();
        QVERIFY(w);
        QVERIFY(w->isVisible());
        // The main window opens maximized.
        QVERIFY(w->windowState() & Qt::WindowMaximized);
        QCOMPARE(app.showMainWindow(), w); // one instance
        // QPointer becomes null if the progress window is deleted, so the check below accepts it
        // either deleted or hidden.
        QPointer<ProgressWindow> bar = w->progressWindow();
        bar->show();
        QSignalSpy ended(&app, &Application::programEnded);
        QVERIFY(w->close());
        // Closing emits programEnded once, marks the application ended and leaves it no windows.
        QCOMPARE(ended.count(), 1);
        QVERIFY(app.ended());
        QVERIFY(!bar || !bar->isVisible());
        QVERIFY(app.windows().isEmpty());
    }

    // Our pictures keep their shape in the boxes that stretch: the default avatar is drawn at its
    // box's proportions, and the welcome drawing is fitted to whatever shape the pane has.
    void artworkKeepsItsShape() {
        const QSize avatar = Artwork::defaultAvatar().deviceIndependentSize().toSize();
        // The default avatar's width over height is within 0.01 of 1935 by 780, the size the
        // layout gives the avatar box.
        QVERIFY2(qAbs(double(avatar.width()) / avatar.height() - 1935.0 / 780.0) < 0.01,
                 qPrintable(QStringLiteral("%1 x %2").arg(avatar.width()).arg(avatar.height())));

        // The welcome drawing rendered alone at 850 by 450 is the reference the box's pixels are
        // compared with.
        const QImage alone = Artwork::render(Artwork::welcomeDrawing(), QSize(850, 450))
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        ImageBox box;
        box.setDrawing(Artwork::welcomeDrawing());
        // A box given a drawing has no picture.
        QVERIFY(box.picture().isNull());
        // As wide again, then as tall again: the drawing sits unscaled in the middle, and the
        // sky fills the rest of the box.
        const QList<QPair<QSize, QPoint>> shapes = {{QSize(1700, 450), QPoint(425, 0)},
                                                    {QSize(850, 900), QPoint(0, 225)}};
        for (const auto &[size, offset] : shapes) {
            box.resize(size);
            const QImage shown = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
            QCOMPARE(shown.size(), size);
            // The same picture, but for the last bit of a colour here and there.
            const QImage middle = shown.copy(QRect(offset, alone.size()));
            int unlike = 0;
            for (int y = 0; y < alone.height(); ++y)
                for (int x = 0; x < alone.width(); ++x) {
                    const QRgb a = middle.pixel(x, y), b = alone.pixel(x, y);
                    // A pixel counts as different when any channel is more than 6 apart.
                    if (qAbs(qRed(a) - qRed(b)) > 6 || qAbs(qGreen(a) - qGreen(b)) > 6 ||
                        qAbs(qBlue(a) - qBlue(b)) > 6)
                        ++unlike;
                }
            QCOMPARE(unlike, 0);
            const QRgb corner = shown.pixel(2, 2);
            // The corner, outside the drawing, is blue above 200 and bluer than red.
            QVERIFY2(qBlue(corner) > qRed(corner) && qBlue(corner) > 200,
                     qPrintable(QString::number(corner, 16)));
        }

        // A picture the user chose is stretched over the box as before.
        box.setPicture(QPixmap(20, 10));
        // Setting a picture clears the drawing.
        QVERIFY(box.drawing().isEmpty());
    }
};

// QTEST_MAIN, unlike the guiless form, gives these tests the application object that widgets need.
QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
