/*
 * Exercises Database and Config against each backend kind that TestDatabase offers, and against
 * servers or files that cannot be reached. Several tests lay down a schema, then drop or downgrade
 * tables and either reopen the database or rerun Database::runScript with Database::schemaFor.
 * They show that the script only adds what is missing and keeps existing rows. Other tests check
 * that openConn keeps a live connection, reports a failed open to every caller but fires the
 * onConnectionLost callback once, and reopens a killed PostgreSQL backend. The rest check that
 * Database::errorText strips quoted data and statement lines, that Database::unreachableReason
 * maps failed opens to fixed messages, and that Config::fromFile picks the download folder from
 * HOME and XDG settings.
 */
#include "database/database.h"
#include "testdatabase.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The reservation table as the first version with reservations made it.
const QString oldReservationTable = QStringLiteral(
    "create table reservation (name varchar(255) not null primary key, us varchar(50), "
    "state varchar(10) not null, holder varchar(64), seen bigint not null)");
} // namespace

// Qt Test runs each slot in declaration order, and runs a slot once per row that its namesake
// ending in _data adds.
class DatabaseTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void schemaKeepsColumnPositions_data();
    void schemaKeepsColumnPositions();
    void secondOpenChangesNothing();
    void failingOpenReportsOnce();
    void lostConnectionIsOpenedAgain();
    void embeddedDefaultCreatesSchemaOnFirstStart();
    void schemaScriptAddsWhatAnOlderDatabaseLacks_data();
    void schemaScriptAddsWhatAnOlderDatabaseLacks();
    void olderEmbeddedFileGetsNewTables();
    void errorTextIsTheReasonAlone_data();
    void errorTextIsTheReasonAlone();
    void unreachableReasonsInPlainWords_data();
    void unreachableReasonsInPlainWords();
    void downloadsGoToTheDesktopFolder_data();
    void downloadsGoToTheDesktopFolder();
};

// Adds one row per kind returned by TestDatabase::kinds(), named after the kind; the schema script
// test reuses these rows.
void DatabaseTest::schemaKeepsColumnPositions_data() {
    QTest::addColumn<QString>("kind");
    for (const QString &k : TestDatabase::kinds())
        QTest::newRow(qPrintable(k)) << k;
}

// Pins column positions by index, not just by name: fwjj's first three columns, and lbname's
// columns 1, 3, 4 and 5. A schema change that inserts or reorders columns before them fails here.
void DatabaseTest::schemaKeepsColumnPositions() {
    QFETCH(QString, kind);
    TestDatabase t(kind);
    OSTRELLE_REQUIRE_DB(t);
    QSqlQuery q(t.sql());
    QVERIFY(q.exec(QStringLiteral("select * from fwjj")));
    QSqlRecord fw = q.record();
    QCOMPARE(fw.fieldName(0), QStringLiteral("iad"));
    QCOMPARE(fw.fieldName(1), QStringLiteral("ind"));
    QCOMPARE(fw.fieldName(2), QStringLiteral("wjj"));
    QVERIFY(q.exec(QStringLiteral("select * from lbname")));
    QSqlRecord lb = q.record();
    QCOMPARE(lb.fieldName(1), QStringLiteral("name"));
    QCOMPARE(lb.fieldName(3), QStringLiteral("siz"));
    QCOMPARE(lb.fieldName(4), QStringLiteral("date"));
    QCOMPARE(lb.fieldName(5), QStringLiteral("bz"));

    // Account names are unique; address bounds hold the full 32-bit range.
    QVERIFY(t.exec(QStringLiteral("insert into name (us, password, jb) values (?, ?, ?)"),
                   {QStringLiteral("o'neil"), QStringLiteral("x"), 1}));
    // A second row with the same us, o'neil, must be refused, which shows us is unique on each
    // kind; the first insert also shows a quote inside a bound value is stored.
    QVERIFY(!t.exec(QStringLiteral("insert into name (us, password, jb) values (?, ?, ?)"),
                    {QStringLiteral("o'neil"), QStringLiteral("y"), 1}));
    // 4294967294 is above the signed 32-bit maximum of 2147483647, so ip2 must be a 64-bit column
    // for the value to read back unchanged; the country and city values check that Chinese text is
    // stored.
    QVERIFY(t.exec(
        QStringLiteral("insert into ip (ip1, ip2, country, city) values (?, ?, ?, ?)"),
        {qlonglong(0), qlonglong(4294967294LL), QStringLiteral("中国"), QStringLiteral("北京")}));
    QCOMPARE(t.scalar(QStringLiteral("select ip2 from ip")).toLongLong(), 4294967294LL);
}

// Calling openConn on a connection that is already open must keep that connection. The temporary
// table made just before would be gone if it were closed and reopened, and the lost-connection
// callback must not fire.
void DatabaseTest::secondOpenChangesNothing() {
    TestDatabase t;
    QVERIFY(t.ok());
    int failures = 0;
    // Counts every onConnectionLost call; the test expects none.
    t.db().onConnectionLost([&](const QString &) { ++failures; });
    QVERIFY(t.exec(QStringLiteral("CREATE TEMP TABLE marker (x INTEGER)")));
    QVERIFY(t.db().openConn());
    // A temporary table lives only as long as its connection.
    QVERIFY(t.exec(QStringLiteral("insert into marker values (1)")));
    QCOMPARE(failures, 0);
}

// Builds a Config from a file that does not exist, then points it at port 1 on loopback with the
// PostgreSQL driver, so every open fails.
void DatabaseTest::failingOpenReportsOnce() {
    Config c = Config::fromFile(QStringLiteral("/nonexistent/ostrelle.conf"));
    c.serviceHost = QStringLiteral("127.0.0.1");
    c.dbDriver = QStringLiteral("QPSQL");
    c.dbPort = 1; // nothing listens there
    Database db(c);
    QStringList reasons;
    // Collects each reason handed to the callback; after two failing opens exactly one must have
    // arrived.
    db.onConnectionLost([&](const QString &r) { reasons << r; });
    // Every caller hears NoConnection with the reason; the owner of the program hears it once.
    for (int i = 0; i < 2; ++i) {
        // Each attempt must return NoConnection with a non-empty reason, so the second caller
        // still learns why even though the callback stays silent.
        const Result opened = db.openConn();
        QCOMPARE(opened.code, Result::Code::NoConnection);
        QVERIFY(!opened.reason.isEmpty());
    }
    QCOMPARE(reasons.size(), 1);
}

// Kills this connection's server process from a second connection, then checks that openConn opens
// a new link, seen as a different backend pid.
void DatabaseTest::lostConnectionIsOpenedAgain() {
    TestDatabase t(QStringLiteral("postgresql"));
    OSTRELLE_REQUIRE_DB(t);
    const int pid = t.scalar(QStringLiteral("select pg_backend_pid()")).toInt();
    TestDatabase other(QStringLiteral("postgresql"));
    QVERIFY(other.ok());
    // pg_terminate_backend ends the server process behind t's connection, identified by the pid
    // read above.
    QVERIFY(other.exec(QStringLiteral("select pg_terminate_backend(?)"), {pid}));
    QVERIFY(t.db().openConn());
    QVERIFY(t.scalar(QStringLiteral("select pg_backend_pid()")).toInt() != pid);
}

// In an empty temporary folder, a config file that does not exist yields an embedded database. The
// file is placed two folders deep in folders that do not exist yet, so openConn must create them
// and the schema.
void DatabaseTest::embeddedDefaultCreatesSchemaOnFirstStart() {
    QTemporaryDir dir;
    Config c = Config::fromFile(dir.filePath(QStringLiteral("ostrelle.conf")));
    QVERIFY(c.embedded());
    c.dbFile = dir.filePath(QStringLiteral("data/sub/ostrelle.db"));
    {
        Database db(c);
        QVERIFY(db.openConn());
        QSqlQuery q(db.db());
        QVERIFY(q.exec(QStringLiteral("insert into fwjj (ind, wjj, us) values (0, 'a', 'u')")));
    }
    // Reopening must neither recreate nor empty fwjj: the one row inserted above is still counted.
    Database again(c);
    QVERIFY(again.openConn());
    QSqlQuery q(again.db());
    QVERIFY(q.exec(QStringLiteral("select count(*) from fwjj")) && q.next());
    QCOMPARE(q.value(0).toInt(), 1);
}

// Same per-kind rows as the column position test.
void DatabaseTest::schemaScriptAddsWhatAnOlderDatabaseLacks_data() {
    schemaKeepsColumnPositions_data();
}

// A database laid down before reservations and remembered sign-ins existed is brought up to
// date by running the same script again: what it has stays, what it lacks is added.
void DatabaseTest::schemaScriptAddsWhatAnOlderDatabaseLacks() {
    QFETCH(QString, kind);
    TestDatabase t(kind);
    OSTRELLE_REQUIRE_DB(t);
    // Dropping both tables imitates a database made before they existed; the lbname row inserted
    // next shows that rerunning the script keeps existing data.
    QVERIFY(QSqlQuery(t.sql()).exec(QStringLiteral("drop table reservation")));
    QVERIFY(QSqlQuery(t.sql()).exec(QStringLiteral("drop table remembered")));
    QVERIFY(
        t.exec(QStringLiteral("insert into lbname (us, name, lx) values ('u1', '5a.txt', 'x')")));
    // Reservations as they were first laid down, before a kept store knew its local file.
    QVERIFY(QSqlQuery(t.sql()).exec(oldReservationTable));
    // A row in the old layout that must survive the script run.
    QVERIFY(t.exec(QStringLiteral("insert into reservation (name, state, seen) values (?, ?, ?)"),
                   {QStringLiteral("5b.txt"), QStringLiteral("remove"), 1}));
    // schemaFor takes a Qt driver name, not a kind, so the kind is mapped here; any kind other
    // than sqlite gets the QPSQL script.
    const QString driver =
        kind == QLatin1String("sqlite") ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    // The script must succeed over tables that already exist and add the columns the old
    // reservation table lacks; on failure its reason is printed.
    Result laid = Database::runScript(t.sql(), Database::schemaFor(driver));
    QVERIFY2(laid.ok(), qPrintable(laid.reason));
    QCOMPARE(t.scalar(QStringLiteral("select count(*) from lbname")).toInt(), 1);
    // name is still the key of reservation: the same name inserted twice is refused the second
    // time, even with a different seen.
    QVERIFY(t.exec(QStringLiteral("insert into reservation (name, state, seen) values (?, ?, ?)"),
                   {QStringLiteral("6a.txt"), QStringLiteral("sending"), 1}));
    QVERIFY(!t.exec(QStringLiteral("insert into reservation (name, state, seen) values (?, ?, ?)"),
                    {QStringLiteral("6a.txt"), QStringLiteral("sending"), 2}));
    // The older rows stay; the columns of a kept store are there, as wide as a path.
    QCOMPARE(
        t.scalar(QStringLiteral("select state from reservation where name = '5b.txt'")).toString(),
        QStringLiteral("remove"));
    // A 900-character path with Chinese folder names checks that origin is wide enough. 5 << 32 is
    // 21474836480, beyond 32 bits, so originsize must be 64-bit. 1700000000123 is also beyond 32
    // bits, for origintime.
    const QString path = QStringLiteral("/home/用户/") + QString(900, QLatin1Char('p'));
    QVERIFY(t.exec(QStringLiteral("update reservation set origin = ?, originsize = ?, "
                                  "origintime = ?, lx = ? where name = '6a.txt'"),
                   {path, qint64(5) << 32, qint64(1700000000123), QStringLiteral("文档u1\\文档")}));
    // Looking the row up by the long path shows that origin kept every character and originsize
    // kept the full 64-bit value.
    QCOMPARE(t.scalar(QStringLiteral("select originsize from reservation where origin = ?"), {path})
                 .toLongLong(),
             qint64(5) << 32);
    // A token's digest is kept once.
    const QString insertToken =
        QStringLiteral("insert into remembered (digest, us, seal, made) values (?, ?, ?, ?)");
    // The same 64-character digest under another user must be refused, so digest is unique in
    // remembered.
    const QString digest(64, QLatin1Char('d'));
    QVERIFY(t.exec(insertToken, {digest, QStringLiteral("u1"), QString(64, QLatin1Char('s')),
                                 QDateTime::currentSecsSinceEpoch()}));
    QVERIFY(!t.exec(insertToken, {digest, QStringLiteral("u2"), QString(64, QLatin1Char('s')), 1}));
    // Running it on a database that has everything changes nothing.
    laid = Database::runScript(t.sql(), Database::schemaFor(driver));
    // A second run over a complete schema must also succeed and leave the remembered row
    // untouched.
    QVERIFY2(laid.ok(), qPrintable(laid.reason));
    QCOMPARE(t.scalar(QStringLiteral("select us from remembered")).toString(),
             QStringLiteral("u1"));
}

// Turns a freshly laid embedded file into an older one: reservation goes back to its first layout
// and four later tables are dropped. Reopening must recreate those tables and add the four newer
// columns to reservation, while keeping the fwjj row.
void DatabaseTest::olderEmbeddedFileGetsNewTables() {
    QTemporaryDir dir;
    Config c = Config::fromFile(dir.filePath(QStringLiteral("ostrelle.conf")));
    c.dbFile = dir.filePath(QStringLiteral("ostrelle.db"));
    {
        Database db(c);
        QVERIFY(db.openConn());
        QSqlQuery q(db.db());
        QVERIFY(q.exec(QStringLiteral("drop table reservation")));
        QVERIFY(q.exec(oldReservationTable));
        QVERIFY(q.exec(QStringLiteral("drop table remembered")));
        QVERIFY(q.exec(QStringLiteral("drop table token")));
        QVERIFY(q.exec(QStringLiteral("drop table throttle")));
        QVERIFY(q.exec(QStringLiteral("drop table outcome")));
        QVERIFY(q.exec(QStringLiteral("insert into fwjj (ind, wjj, us) values (0, 'a', 'u')")));
    }
    Database again(c);
    QVERIFY(again.openConn());
    QVERIFY(again.db().tables().contains(QStringLiteral("reservation")));
    QVERIFY(again.db().tables().contains(QStringLiteral("remembered")));
    QVERIFY(again.db().tables().contains(QStringLiteral("token")));
    QVERIFY(again.db().tables().contains(QStringLiteral("throttle")));
    QVERIFY(again.db().tables().contains(QStringLiteral("outcome")));
    // record() lists reservation's columns as the file now has them, so this shows the older table
    // gained origin, originsize, origintime and lx.
    const QSqlRecord kept = again.db().record(QStringLiteral("reservation"));
    for (const char *column : {"origin", "originsize", "origintime", "lx"})
        QVERIFY2(kept.contains(QLatin1String(column)), column);
    QSqlQuery q(again.db());
    QVERIFY(q.exec(QStringLiteral("select count(*) from fwjj")) && q.next());
    QCOMPARE(q.value(0).toInt(), 1);
}

// Each row pairs a failing statement with a word its reason must contain and with text the driver
// adds after the reason. Only server kinds add a row or key, and only postgresql quotes the
// statement line.
void DatabaseTest::errorTextIsTheReasonAlone_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("reason"); // a word of the reason, in any letter case
    // What PostgreSQL (directly or through ODBC) tells below its reason: a row or key, or the
    // statement's line; empty where it tells nothing more.
    QTest::addColumn<QString>("quoted");
    // Each statement carries password-like text and the name amy, so the test can show errorText
    // leaves them out.
    const QString missingName =
        QStringLiteral("insert into name (us, password, jb) values (null, 'bob-secret', 7)");
    const QString takenName =
        QStringLiteral("insert into name (us, password, jb) values ('amy', 'bob-secret', 7)");
    const QString badSyntax =
        QStringLiteral("select us from name where password = 'amy-secret' oops");
    // Any kind but sqlite counts as a server here.
    for (const QString &k : TestDatabase::kinds()) {
        const bool server = k != QLatin1String("sqlite");
        // name holds the UTF-8 bytes alive while addRow formats the row name from kind.
        const QByteArray name = k.toUtf8();
        const char *kind = name.constData();
        QTest::addRow("%s, not null", kind)
            << k << missingName << "null" << (server ? "Failing row contains" : "");
        QTest::addRow("%s, unique", kind)
            << k << takenName << "unique" << (server ? "Key (us)=(amy)" : "");
        QTest::addRow("%s, syntax", kind)
            << k << badSyntax << "syntax" << (k == QLatin1String("postgresql") ? "amy-secret" : "");
        if (server) // SQLite keeps any length
            QTest::addRow("%s, too long", kind)
                << k
                << QStringLiteral("insert into fwjj (ind, wjj, us) values (0, '%1', 'amy')")
                       .arg(QString(101, QLatin1Char('w')))
                << "too long"
                << "";
    }
}

// First shows that the raw driver text does contain the quoted detail. Then it shows errorText
// keeps the reason word and drops the secret, the name, DETAIL and LINE labels, newlines and any
// trailing semicolon.
void DatabaseTest::errorTextIsTheReasonAlone() {
    QFETCH(QString, kind);
    QFETCH(QString, statement);
    QFETCH(QString, reason);
    QFETCH(QString, quoted);
    TestDatabase t(kind);
    OSTRELLE_REQUIRE_DB(t);
    // Inserts amy first, so the unique row has a name to collide with.
    QVERIFY(t.exec(QStringLiteral("insert into name (us, password, jb) values (?, ?, ?)"),
                   {QStringLiteral("amy"), QStringLiteral("amy-secret"), 3}));
    QSqlQuery q(t.sql());
    QVERIFY(!q.exec(statement));
    const QSqlError error = q.lastError();
    // An empty quoted string is contained in any text, so for rows with nothing quoted this check
    // always passes.
    QVERIFY2(error.text().contains(quoted), qPrintable(error.text()));

    const QString text = Database::errorText(error);
    QVERIFY2(text.contains(reason, Qt::CaseInsensitive), qPrintable(text));
    QVERIFY2(!text.endsWith(QLatin1Char(';')), qPrintable(text));
    for (const char *other : {"secret", "amy", "DETAIL", "LINE", "\n"})
        QVERIFY2(!text.contains(QLatin1String(other)), qPrintable(text));
}

// Rows give the content of user-dirs.dirs, the paths/download setting, and the expected folder. A
// relative expectation is resolved under the temporary home.
void DatabaseTest::downloadsGoToTheDesktopFolder_data() {
    QTest::addColumn<QString>("userDirs"); // the desktop's user-dirs.dirs; empty for none
    QTest::addColumn<QString>("setting");  // paths/download
    QTest::addColumn<QString>("expected"); // below the home folder, or absolute
    QTest::newRow("desktop's own name") << QStringLiteral("XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n")
                                        << QString() << QStringLiteral("下载/Ostrelle");
    QTest::newRow("no user dirs") << QString() << QString() << QStringLiteral("Downloads/Ostrelle");
    QTest::newRow("the setting wins")
        << QStringLiteral("XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n") << QStringLiteral("/srv/box/in")
        << QStringLiteral("/srv/box/in");
}

// Points HOME and XDG_CONFIG_HOME at a temporary folder, writes user-dirs.dirs and the settings
// file as each row asks, then compares Config::fromFile's downloadDir.
void DatabaseTest::downloadsGoToTheDesktopFolder() {
    QFETCH(QString, userDirs);
    QFETCH(QString, setting);
    QFETCH(QString, expected);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Restores both variables on any exit, including the early return of a failed QVERIFY.
    // XDG_CONFIG_HOME is unset again if it was unset before, which isNull on qgetenv's result
    // tells apart from an empty value.
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", oldHome);
        if (oldConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig);
    });
    // encodeName gives the path in the local file-name encoding that environment variables carry.
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString configHome = home.filePath(QStringLiteral(".config"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
    QVERIFY(QDir().mkpath(configHome));
    // An empty userDirs writes no file, which is the case where the fallback Downloads folder is
    // expected.
    if (!userDirs.isEmpty()) {
        QFile dirs(configHome + QStringLiteral("/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write(userDirs.toUtf8());
    }
    const QString file = home.filePath(QStringLiteral("ostrelle.conf"));
    if (!setting.isEmpty()) {
        // QSettings writes the file when it is destroyed at the closing brace, before fromFile
        // reads it.
        QSettings s(file, QSettings::IniFormat);
        s.setValue(QStringLiteral("paths/download"), setting);
    }
    // Example: with expected 下载/Ostrelle the wanted value is that path under the temporary home;
    // /srv/box/in is absolute and used as it is.
    const QString want = QDir::isAbsolutePath(expected) ? expected : home.filePath(expected);
    QCOMPARE(Config::fromFile(file).downloadDir, want);
}

// Makes main without a GUI application; the moc include supplies the meta-object code for the
// Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(DatabaseTest)
#include "database_test.moc"

void DatabaseTest::unreachableReasonsInPlainWords_data() {
    // Each row sets the driver, host, port, login and ODBC driver for an open that must fail, plus
    // the fixed message unreachableReason must return for it.
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");     // -1: the test server's
    QTest::addColumn<QString>("user"); // empty: the test server's
    QTest::addColumn<QString>("odbcDriver");
    QTest::addColumn<bool>("odbcInstalled"); // false: an odbcinst.ini without SQL Server
    QTest::addColumn<QString>("expected");
    const QString noDriver = QStringLiteral("No Such ODBC Driver");
    // Port 1 on loopback has no listener, so the connection is refused.
    QTest::newRow("refused port") << "QPSQL"
                                  << "127.0.0.1" << 1 << QString() << noDriver << true
                                  << QStringLiteral(
                                         "数据库服务器拒绝连接（该地址和端口上没有数据库在运行）");
    // Names under the .invalid top-level domain never resolve.
    QTest::newRow("unknown host") << "QPSQL"
                                  << "no-such-host.invalid" << -1 << QString() << noDriver << true
                                  << QStringLiteral("找不到数据库服务器（主机名无法解析）");
    // The test server trusts loopback, so the refused login is a name it does not know.
    QTest::newRow("unknown login")
        << "QPSQL"
        << "" << -1 << QStringLiteral("no_such_login") << noDriver << true
        << QStringLiteral("数据库拒绝登录（用户名或密码不正确）");
    // A Qt driver that does not exist and an ODBC driver that does not exist both map to the same
    // message.
    QTest::newRow("missing Qt driver") << "QNOSUCHDRIVER"
                                       << "127.0.0.1" << -1 << QString() << noDriver << true
                                       << QStringLiteral("缺少数据库驱动程序");
    QTest::newRow("missing ODBC driver") << "QODBC"
                                         << "127.0.0.1" << -1 << QString() << noDriver << true
                                         << QStringLiteral("缺少数据库驱动程序");
    // With no driver set, the installed SQL Server driver (FreeTDS here) reaches for the host;
    // with none installed the reason says which package brings one.
    QTest::newRow("installed driver")
        << "QODBC"
        << "127.0.0.1" << 1 << QString() << QString() << true
        << QStringLiteral(
               "无法连接数据库服务器（该地址和端口上没有 SQL Server 在运行，或主机无法到达）");
    QTest::newRow("no SQL Server driver")
        << "QODBC"
        << "127.0.0.1" << 1 << QString() << QString() << false
        << QStringLiteral("没有安装 SQL Server 的 ODBC 驱动程序（Debian 上是软件包 tdsodbc）");
}

// When a row says no driver is installed, ODBCSYSINI is pointed at a temporary folder whose
// odbcinst.ini lists only a PostgreSQL entry. The guard puts the variable back on any exit.
void DatabaseTest::unreachableReasonsInPlainWords() {
    QFETCH(QString, driver);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, odbcDriver);
    QFETCH(bool, odbcInstalled);
    QFETCH(QString, expected);
    QTemporaryDir noOdbc;
    if (!odbcInstalled) {
        QFile ini(noOdbc.filePath(QStringLiteral("odbcinst.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[PostgreSQL Unicode]\nDriver=psqlodbcw.so\n");
    }
    const QByteArray sysIni = qgetenv("ODBCSYSINI");
    if (!odbcInstalled)
        qputenv("ODBCSYSINI", QFile::encodeName(noOdbc.path()));
    const auto restore = qScopeGuard([&] {
        if (sysIni.isNull())
            qunsetenv("ODBCSYSINI");
        else
            qputenv("ODBCSYSINI", sysIni);
    });
    // Rows depend on the test server that the OSTRELLE_TEST_PG_* variables describe, which
    // supplies the host, port and login left empty in the data.
    OSTRELLE_REQUIRE(qEnvironmentVariableIsSet("OSTRELLE_TEST_PG_HOST"),
                     QStringLiteral("no PostgreSQL test server (OSTRELLE_TEST_PG_HOST)"));
    Config c = Config::fromFile(QStringLiteral("/nonexistent/ostrelle.conf"));
    c.dbDriver = driver;
    c.serviceHost = host.isEmpty() ? qEnvironmentVariable("OSTRELLE_TEST_PG_HOST") : host;
    c.dbPort = port >= 0 ? port : qEnvironmentVariable("OSTRELLE_TEST_PG_PORT").toInt();
    c.dbName = QStringLiteral("postgres");
    c.dbUser = user.isEmpty() ? qEnvironmentVariable("OSTRELLE_TEST_PG_USER") : user;
    c.dbPassword = qEnvironmentVariable("OSTRELLE_TEST_PG_PASSWORD");
    c.dbOdbcDriver = odbcDriver;
    // Gives each row a distinct name built from its data tag.
    Database db(c, QStringLiteral("unreachable-") + QString::fromLatin1(QTest::currentDataTag()));
    const Result opened = db.openConn();
    QCOMPARE(opened.code, Result::Code::NoConnection);
    // unreachableReason takes the raw reason returned by openConn; that raw text is printed if the
    // mapping differs.
    QVERIFY2(Database::unreachableReason(opened.reason) == expected, qPrintable(opened.reason));
}
