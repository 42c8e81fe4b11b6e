// Searches the public files among 1,000,000 lbname records and compares the time to a filled
// and drawn list with the bare query (every row fetched, its four shown fields read) in the
// same run. SQLite always; PostgreSQL too when OSTRELLE_TEST_PG_* name a server (source the
// file that scripts/services start prints).

#include "appcontext.h"
#include "benchsupport.h"
#include "clock.h"
#include "config.h"
#include "database/database.h"
#include "fileops/publicsearch.h"
#include "fileops/sharecommands.h"
#include "mainwindow/filelistview.h"
#include "mainwindow/mainwindow.h"
#include "prompter.h"
#include "session.h"
#include "sqlstorage.h"

#include <QApplication>
#include <QLineEdit>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>

namespace {

// One million rows, numbered 0 to 999999 on both paths of fill below.
constexpr int kRecords = 1000000;

// Every second record is public; names carry a stamp and a running number, so that a keyword
// can pick one record, a few hundred or all the public ones.
bool fill(Database &db, bool server) {
    QSqlQuery q(db.db());
    if (server) {
        // Builds in the server the same values as the SQLite loop further down; generate_series
        // runs from 0 to kRecords - 1 inclusive, so it yields exactly kRecords rows.
        const bool ok =
            q.exec(QStringLiteral(
                       "insert into lbname (us, name, url, siz, date, bz, path, lx) "
                       "select 'u' || (i % 100), (i % 3600) || '报告第' || i || '号.doc', "
                       "'报告第' || i || '号.doc', '1.500M', date '2024-03-05', '季度报告的备注', "
                       "'F:\\wenb\\upd\\upload\\报告.doc', "
                       "case when i % 2 = 0 then '共享' else '资料u1\\资料' end "
                       "from generate_series(0, %1) as i")
                       .arg(kRecords - 1));
        if (!ok)
            std::printf("fill failed: %s\n", qPrintable(q.lastError().text()));
        // Planner statistics are refreshed after the bulk insert so the timed queries are planned
        // for a million rows; the result is true only when both statements succeed.
        return ok && q.exec(QStringLiteral("analyze lbname"));
    }
    // On SQLite every row goes through one prepared statement inside a single transaction; the
    // first failing row returns false before any commit.
    db.db().transaction();
    q.prepare(QStringLiteral("insert into lbname (us, name, url, siz, date, bz, path, lx) "
                             "values (?, ?, ?, ?, ?, ?, ?, ?)"));
    for (int i = 0; i < kRecords; ++i) {
        // Example for i = 123456: bare is 报告第123456号.doc, the name gets 123456 % 3600 = 1056 in
        // front (1056报告第123456号.doc), the user is u56, and since i is even the row is public (共享).
        const QString bare = QStringLiteral("报告第%1号.doc").arg(i);
        q.addBindValue(QStringLiteral("u%1").arg(i % 100));
        q.addBindValue(QString(QString::number(i % 3600) + bare));
        q.addBindValue(bare);
        q.addBindValue(QStringLiteral("1.500M"));
        q.addBindValue(QStringLiteral("2024-03-05"));
        q.addBindValue(QStringLiteral("季度报告的备注"));
        q.addBindValue(QStringLiteral("F:\\wenb\\upd\\upload\\报告.doc"));
        q.addBindValue(i % 2 == 0 ? QStringLiteral("共享") : QStringLiteral("资料u1\\资料"));
        if (!q.exec()) {
            std::printf("fill failed: %s\n", qPrintable(q.lastError().text()));
            return false;
        }
    }
    // On SQLite the result of fill is whether the one commit succeeded.
    return db.db().commit();
}

// For each of three keywords, times the bare statement and then the window's search command on the
// same Database, and prints the median of three runs of each and their ratio.
void measure(const char *label, Database &db, const Config &config) {
    Session session;
    session.user = QStringLiteral("u1");
    Bench::QuietPrompter prompter;
    SystemClock clock;
    SqlStorage storage(db);
    // The window is built over the same Database through SqlStorage, signed in as u1 through the
    // session, with a prompter that asks nothing.
    MainWindow window(AppContext{session, prompter, config, clock, storage});
    window.load();
    window.resize(1280, 800);
    window.show();
    // Events are processed once so the window is laid out and shown before any timing starts.
    QApplication::processEvents();
    // The search command is taken from the window's children and called directly rather than
    // through a click.
    auto *commands = window.findChild<ShareCommands *>();

    std::printf("\nsearch over %d records on %s (median of 3 runs)\n", kRecords, label);
    std::printf("%-12s %8s %12s %12s %8s\n", "keyword", "rows", "query ms", "list ms", "ratio");
    for (const QString &keyword :
         {QStringLiteral("第123456号"), QStringLiteral("第9999"), QStringLiteral("报告")}) {
        // Reference: the same statement, every row fetched and its four shown fields read.
        int fetched = 0;
        const double sql = Bench::medianMs(3, [&] {
            QSqlQuery q(db.db());
            // Forward-only, so each row is read once and in order.
            q.setForwardOnly(true);
            // The pattern comes from the catalogue's own searchPattern, with ! as the escape
            // character, so the reference matches the same rows as the list.
            q.prepare(QStringLiteral("select * from lbname where lx=? and name like ? escape '!'"));
            q.addBindValue(QStringLiteral("共享"));
            q.addBindValue(SqlFileCatalogue::searchPattern(keyword));
            q.exec();
            // fetched keeps the count of the last run; it is compared with the listed rows below.
            fetched = Bench::readShownFields(q);
        });
        // The search button's command: the query, the list filled, the status, one drawing.
        window.searchBox()->setText(keyword);
        const double list = Bench::medianMs(3, [&] {
            commands->search(PublicSearch::Variant::Button);
            // repaint draws the viewport synchronously, so exactly one drawing falls inside each
            // timed run.
            window.list()->viewport()->repaint();
        });
        // After the last run the model holds this keyword's rows; a count that differs from the
        // reference means the two did not search the same rows.
        const int shown = window.list()->fileModel()->rowCount();
        if (shown != fetched)
            std::printf("mismatch: %d rows listed, %d fetched\n", shown, fetched);
        // The ratio is list time over query time, so 1.00 would mean filling and drawing cost
        // nothing beyond the query.
        std::printf("%-12s %8d %12.1f %12.1f %8.2f\n", qPrintable(keyword), shown, sql, list,
                    list / sql);
    }
}

} // namespace

int main(int argc, char **argv) {
    // Must come before QApplication is built, because the platform plugin is chosen when the
    // application is constructed.
    Bench::offscreenByDefault();
    QApplication app(argc, argv);
    // One temporary folder holds the files of both configurations and is removed when main
    // returns.
    QTemporaryDir dir;

    {
        // The enclosing block ends the SQLite Database before the PostgreSQL part begins.
        const Config config = Bench::sqliteConfig(dir);
        Database db(config);
        if (db.openConn() && fill(db, false))
            measure("SQLite", db, config);
        else
            std::printf("SQLite: cannot prepare the database: %s\n", qPrintable(db.lastError()));
    }

    if (qEnvironmentVariableIsSet("OSTRELLE_TEST_PG_HOST")) {
        // When ok() is false, PostgreSQL is skipped with nothing printed here.
        Bench::PgDatabase pg(QStringLiteral("ostrelle_bench"));
        if (pg.ok()) {
            const Config config = pg.config(dir);
            {
                Database db(config, QStringLiteral("bench-pg"));
                // Declared outside the condition so its reason can be printed; fill runs only
                // after the schema script succeeded, because && stops at the first failure.
                Result schema;
                if (db.openConn() &&
                    (schema = Database::runScript(db.db(), Database::schemaFor(config.dbDriver))) &&
                    fill(db, true))
                    measure("PostgreSQL", db, config);
                else
                    std::printf("PostgreSQL: cannot prepare the database: %s %s\n",
                                qPrintable(db.lastError()), qPrintable(schema.reason));
            }
            // The named connection is removed only after the Database of the inner block is gone,
            // so nothing of it is still in use.
            QSqlDatabase::removeDatabase(QStringLiteral("bench-pg"));
        }
    } else {
        std::printf("\nPostgreSQL: not measured (OSTRELLE_TEST_PG_HOST is not set)\n");
    }
    // The goal is printed after both databases and holds for each of them.
    std::printf("\ngoal: ratio (list / query) under 2\n");
    return 0;
}
