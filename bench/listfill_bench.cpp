// Fills the main window's file list from 10,000 and 100,000 records of a SQLite database and
// compares the time with fetching the same rows through Qt SQL alone, in the same run.

#include "appcontext.h"
#include "clock.h"
#include "config.h"
#include "database/database.h"
#include "mainwindow/filelistmodel.h"
#include "mainwindow/foldertreewidget.h"
#include "mainwindow/formwl.h"
#include "prompter.h"
#include "session.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

class QuietPrompter : public Prompter {
public:
    bool ask(const QString &, const QString &, Icon) override { return false; }
    void tell(const QString &, const QString &, Icon) override {}
    QString openFile(const QString &, const QString &) override { return QString(); }
    QString browseFolder(const QString &) override { return QString(); }
};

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

template <typename F> double medianMs(int runs, F f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    Config config = Config::fromFile(dir.filePath(QStringLiteral("none.conf")));
    config.dataDir = dir.filePath(QStringLiteral("data"));
    config.dbDriver = QStringLiteral("QSQLITE");
    config.dbFile = dir.filePath(QStringLiteral("bench.db"));
    Database db(config);
    if (!db.openConn()) {
        std::printf("cannot open the database: %s\n", qPrintable(db.lastError()));
        return 0;
    }
    Session session;
    session.user = QStringLiteral("u1");
    QuietPrompter prompter;
    SystemClock clock;
    Formwl window(AppContext{session, db, prompter, config, clock});
    window.load();
    window.resize(1280, 800);
    window.show();
    window.showList();
    QApplication::processEvents();

    std::printf("list fill from SQLite (median of 5 runs)\n");
    std::printf("%8s %12s %12s %12s %8s\n", "rows", "Qt SQL ms", "fill ms", "click ms", "ratio");
    for (int rows : {10000, 100000}) {
        fill(db, rows);
        // Reference: the same query, every row fetched and its four shown fields read.
        const double sql = medianMs(5, [&] {
            QSqlQuery q = runQuery(db);
            qsizetype chars = 0;
            while (q.next())
                chars += q.value(1).toString().size() + q.value(3).toString().size() +
                         q.value(4).toString().size() + q.value(5).toString().size();
            if (chars == 0)
                std::printf("no rows\n");
        });
        // The list: the same query into listrec, then the view drawn once.
        int shown = 0;
        const double list = medianMs(5, [&] {
            QSqlQuery q = runQuery(db);
            shown = window.listrec(q);
            window.list()->viewport()->repaint();
        });
        // The whole tree click: selection, query, list, status text, drawing.
        const double click = medianMs(5, [&] {
            window.tree()->setCurrentItem(window.rootNode());
            Q_EMIT window.tree()->clicked();
            window.list()->viewport()->repaint();
        });
        std::printf("%8d %12.1f %12.1f %12.1f %8.2f\n", shown, sql, list, click, list / sql);
    }
    std::printf("goal: ratio (fill / Qt SQL) under 2\n");
    return 0;
}
