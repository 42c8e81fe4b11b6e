#pragma once

#include "config.h"
#include "ftpfixture.h"
#include "scriptedprompter.h"
#include "session.h"
#include "testclock.h"
#include "testdatabase.h"

#include <QSize>
#include <QString>
#include <QVariantList>

#include <memory>

class FileCommands;
class MainWindow;
class QTreeWidgetItem;
class QWidget;

// One main window on a fresh database of the given kind, with the pieces it is built from.
struct MainWindowFixture {
    explicit MainWindowFixture(const QString &kind = QStringLiteral("sqlite"));
    ~MainWindowFixture();

    // Builds, loads and shows the window of session.user.
    MainWindow *open(const QSize &size = QSize(1000, 700));
    // Runs a statement with bound values; a failure fails the test.
    void add(const QString &sql, const QVariantList &values);
    void addUser(const QString &user, const QVariant &jb = 1);
    void addFolder(int iad, int ind, const QString &name, const QString &user);
    // Selects the row of the file list whose first column reads text.
    void selectRow(const QString &text);

    TestDatabase tdb;
    Config config;
    ScriptedPrompter prompter;
    Session session;
    TestClock clock;
    std::unique_ptr<MainWindow> window;
};

// The main window of u1 with the folder 文档, on a fresh SQLite database and a folder of its
// own on the shared FTP server.
struct FtpWindowFixture : MainWindowFixture {
    FtpWindowFixture();
    bool ok() const { return tdb.ok() && ftp.ok(); }
    QString skipReason() const { return tdb.ok() ? ftp.skipReason() : tdb.skipReason(); }

    // Adds u1 and the folder, then opens the window; commands is its FileCommands.
    MainWindow *open();
    // A record of a stored file: name is the stamp and the file's own name.
    void addFile(const QString &user, const QString &name, const QString &lx);
    void putRemote(const QString &name, const QByteArray &data);
    bool remoteExists(const QString &name) const;
    // Writes a file in the test's folder and gives its path.
    QString localFile(const QString &name, const QByteArray &data);
    // A real click on the folder 文档 in the tree.
    void clickFolder();
    int records(const QString &name);

    SharedServerFolder ftp;
    FileCommands *commands = nullptr;
};

#define REQUIRE_FIXTURE(f) OSTRELLE_REQUIRE((f).ok(), (f).skipReason())

// A real click on a node of the window's tree.
void clickNode(MainWindow *w, QTreeWidgetItem *node);
// The button of toolbar action ButtonN, or null.
QWidget *toolbarButton(MainWindow *w, int index);
