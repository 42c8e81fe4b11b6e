// Fills the main window's file list from 10,000 and 100,000 records of a SQLite database and
// compares the time with fetching the same rows through Qt SQL alone, in the same run.

#include "appcontext.h"
#include "benchsupport.h"
#include "clock.h"
#include "config.h"
#include "database/database.h"
#include "mainwindow/filelistmodel.h"
#include "mainwindow/filelistview.h"
#include "mainwindow/foldertreewidget.h"
#include "mainwindow/mainwindow.h"
#include "prompter.h"
#include "session.h"
#include "sqlstorage.h"

#include <QApplication>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>

namespace {

const QString kQuery = QStringLiteral("select * from lbname where us=? and lx like ?");

QSqlQuery runQuery(Database &db) {
    QSqlQuery q(db.db());
    q.setForwardOnly(true);
    q.prepare(kQuery);
    q.addBindValue(QStringLiteral("u1"));
    q.addBindValue(QStringLiteral("%资料%"));
    q.exec();
    return q;
}

void fill(Database &db, int rows) {
    QSqlQuery q(db.db());
    q.exec(QStringLiteral("delete from lbname"));
    db.db().transaction();
    q.prepare(QStringLiteral("insert into lbname (us, name, url, siz, date, bz, path, lx) "
                             "values (?, ?, ?, ?, ?, ?, ?, ?)"));
    for (int i = 0; i < rows; ++i) {
        const QString name = QStringLiteral("%1报告第%2号.doc").arg(100000 + i).arg(i);
        q.addBindValue(QStringLiteral("u1"));
        q.addBindValue(name);
        q.addBindValue(name);
        q.addBindValue(QStringLiteral("%1M").arg(i % 1000 / 7.0, 0, 'f', 3));
        q.addBindValue(QStringLiteral("2024-03-05"));
        q.addBindValue(QStringLiteral("季度报告的备注"));
        q.addBindValue(QString(QStringLiteral("F:\\wenb\\upd\\upload\\") + name));
        q.addBindValue(QStringLiteral("资料u1\\资料"));
        q.exec();
    }
    db.db().commit();
}

} // namespace

int main(int argc, char **argv) {
    Bench::offscreenByDefault();
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const Config config = Bench::sqliteConfig(dir);
    Database db(config);
    if (!db.openConn()) {
        std::printf("cannot open the database: %s\n", qPrintable(db.lastError()));
        return 0;
    }
    Session session;
    session.user = QStringLiteral("u1");
    Bench::QuietPrompter prompter;
    SystemClock clock;
    SqlStorage storage(db);
    MainWindow window(AppContext{session, prompter, config, clock, storage});
    window.load();
    window.resize(1280, 800);
    window.show();
    window.list()->showList();
    QApplication::processEvents();

    std::printf("list fill from SQLite (median of 5 runs)\n");
    std::printf("%8s %12s %12s %12s %8s\n", "rows", "Qt SQL ms", "fill ms", "click ms", "ratio");
    for (int rows : {10000, 100000}) {
        fill(db, rows);
        // Reference: the same query, every row fetched and its four shown fields read.
        const double sql = Bench::medianMs(5, [&] {
            QSqlQuery q = runQuery(db);
            Bench::readShownFields(q);
        });
        // The list: the same question to the catalogue, its rows into listrec, then the view
        // drawn once.
        int shown = 0;
        const double list = Bench::medianMs(5, [&] {
            shown = window.list()->listrec(
                storage.files().folderFiles(QStringLiteral("u1"), QStringLiteral("资料")).value);
            window.list()->viewport()->repaint();
        });
        // The whole tree click: selection, query, list, status text, drawing.
        const double click = Bench::medianMs(5, [&] {
            window.tree()->setCurrentItem(window.tree()->rootNode());
            Q_EMIT window.tree()->clicked();
            window.list()->viewport()->repaint();
        });
        std::printf("%8d %12.1f %12.1f %12.1f %8.2f\n", shown, sql, list, click, list / sql);
    }
    std::printf("goal: ratio (fill / Qt SQL) under 2\n");
    return 0;
}
