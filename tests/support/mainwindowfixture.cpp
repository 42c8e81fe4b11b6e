/*
 * Builds a MainWindow from the test database, scripted prompter, session, clock and config that
 * the fixture holds. It also offers helpers that seed accounts, folders and file records, and that
 * act on the window the way a user would. FtpWindowFixture points the store at a folder on the
 * shared FTP server. Its open seeds user u1 with one folder before building the window, then looks
 * up the window's FileCommands.
 */
#include "mainwindowfixture.h"

#include "fileops/filecommands.h"
#include "mainwindow/filelistmodel.h"
#include "mainwindow/filelistview.h"
#include "mainwindow/foldertreewidget.h"
#include "mainwindow/mainwindow.h"
#include "testfiles.h"

#include <QFile>
#include <QItemSelectionModel>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidgetItem>

// Members are initialised in header order, and tdb comes before config, so tdb.config() is read
// from an already constructed database fixture.
MainWindowFixture::MainWindowFixture(const QString &kind) : tdb(kind), config(tdb.config()) {}

MainWindowFixture::~MainWindowFixture() = default;

MainWindow *MainWindowFixture::open(const QSize &size) {
    // The AppContext refers to the fixture's own members. Because window is declared last, it is
    // destroyed before the members it uses.
    window =
        std::make_unique<MainWindow>(AppContext{session, prompter, config, clock, tdb.storage()});
    window->load();
    window->resize(size);
    window->show();
    return window.get();
}

void MainWindowFixture::add(const QString &sql, const QVariantList &values) {
    // A failing QVERIFY here only returns from add; the calling test runs on, but it is already
    // marked as failed.
    QVERIFY(tdb.exec(sql, values));
}

void MainWindowFixture::addUser(const QString &user, const QVariant &jb) {
    tdb.addAccount(user, jb);
}

void MainWindowFixture::addFolder(int iad, int ind, const QString &name, const QString &user) {
    tdb.addFolder(iad, ind, name, user);
}

void MainWindowFixture::selectRow(const QString &text) {
    // Every matching row is selected with ClearAndSelect, so with duplicate names the last match
    // stays selected. If nothing matches, the selection is left as it was.
    for (int r = 0; r < window->list()->fileModel()->rowCount(); ++r)
        if (window->list()->fileModel()->text(r, 0) == text)
            window->list()->selectionModel()->select(window->list()->fileModel()->index(r, 0),
                                                     QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
}

FtpWindowFixture::FtpWindowFixture() {
    // Set in the constructor so that the store address is already in config when open builds the
    // window.
    config.storeUrl = ftp.url();
}

MainWindow *FtpWindowFixture::open() {
    session.user = QStringLiteral("u1");
    addUser(session.user);
    addFolder(1, 0, QStringLiteral("文档"), session.user);
    MainWindowFixture::open();
    // findChild returns null when the window has no child named fileCommands.
    commands = window->findChild<FileCommands *>(QStringLiteral("fileCommands"));
    return window.get();
}

void FtpWindowFixture::addFile(const QString &user, const QString &name, const QString &lx) {
    // name.mid(2) treats the first two characters as the stamp and the rest as the file's own
    // name; for example, "01a.txt" gives "a.txt".
    tdb.addFile({user, name, name.mid(2), QStringLiteral("0.000M"), QStringLiteral("2024-03-05"),
                 QStringLiteral("备注"), QStringLiteral("F:\\wenb\\upd\\upload\\") + name.mid(2),
                 lx});
}

void FtpWindowFixture::putRemote(const QString &name, const QByteArray &data) {
    QVERIFY(writeFile(ftp.path() + QLatin1Char('/') + name, data));
}

bool FtpWindowFixture::remoteExists(const QString &name) const {
    return QFile::exists(ftp.path() + QLatin1Char('/') + name);
}

QString FtpWindowFixture::localFile(const QString &name, const QByteArray &data) {
    const QString path = tdb.dir() + QLatin1Char('/') + name;
    // qFatal is used because QVERIFY cannot return from a function that must return a value.
    if (!writeFile(path, data))
        qFatal("cannot write the test file");
    return path;
}

void FtpWindowFixture::clickFolder() {
    // child(0) is the root node's first child, which is the folder that open added.
    clickNode(window.get(), window->tree()->rootNode()->child(0));
}

int FtpWindowFixture::records(const QString &name) {
    // The number of lbname records carrying this name.
    return tdb.scalar(QStringLiteral("select count(*) from lbname where name = ?"), {name}).toInt();
}

void clickNode(MainWindow *w, QTreeWidgetItem *node) {
    QTreeWidget *tv = w->tree();
    tv->scrollToItem(node);
    // Scrolling first brings the node into the viewport, so that visualItemRect gives a point the
    // click can actually reach.
    QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, tv->visualItemRect(node).center());
}

QWidget *toolbarButton(MainWindow *w, int index) {
    return w->toolbar()->widgetForAction(w->action(QStringLiteral("Button%1").arg(index)));
}
