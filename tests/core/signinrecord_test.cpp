/*
 * Tests how a sign-in is recorded and how the program places itself on the desktop. Pure checks
 * cover taking the address from a lookup page and turning it into a number. Table-driven runs
 * cover writing the time, address and place into the `name` table on each database kind. Live runs
 * have a `SignInRecorder` ask a lookup page over HTTP, under a fixed clock, and check the row
 * against pages that are too long, dead or cut off. Last come the launcher entry text, its file
 * and the XDG desktop lookup.
 */
#include "accounts/desktoplauncher.h"
#include "accounts/signinrecord.h"
#include "accounts/sqlaccounts.h"
#include "clock.h"
#include "httproot.h"
#include "testdatabase.h"

#include <QFile>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Clock that always answers with the time it holds, so every written `ntime` can be compared
// exactly.
class FixedClock : public Clock {
public:
    QDateTime now() const override { return time; }
    // The half second is there to show that the stored time keeps whole seconds only: the tests
    // expect 7:08:09, never 7:08:09.500.
    QDateTime time = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 500));
};

// One user's `ntime`, `ip` and `dz` columns as read back; all three are null variants when no row
// was found.
struct Row {
    QVariant ntime, ip, dz;
};

// Reads the record of one user by bound value; an empty `Row` comes back when the query fails or
// no such user exists, which the tests read as nothing written.
Row record(TestDatabase &t, const QString &user) {
    QSqlQuery q(t.sql());
    q.prepare(QStringLiteral("select ntime, ip, dz from name where us = ?"));
    q.addBindValue(user);
    if (!q.exec() || !q.next())
        return {};
    return {q.value(0), q.value(1), q.value(2)};
}
} // namespace

class SignInRecordTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addressFromPage_data();
    void addressFromPage();
    void addressNumber_data();
    void addressNumber();

    void writeRecordsOnce_data();
    void writeRecordsOnce();

    void recorderReadsTheLookupPage_data();
    void recorderReadsTheLookupPage();
    void endlessPageRecordsNoAddress_data();
    void endlessPageRecordsNoAddress();
    void deadPageStillRecordsTheTime_data();
    void deadPageStillRecordsTheTime();
    void recorderGoneStopsTheRequest();

    void launcherStartsThisProgram();
    void launcherGoesToTheXdgDesktop();
};

// The page's address is whatever lies after the first '[' up to the next bracket of either kind,
// provided a ']' appears somewhere after that '['.
void SignInRecordTest::addressFromPage_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("address");
    QTest::newRow("brackets") << "您的IP是：[61.135.169.121] 来自：北京市" << true
                              << "61.135.169.121";
    // The ']' before the '[' is ignored, and the text after the '[' is taken up to the end because
    // no later bracket follows it.
    QTest::newRow("close before open") << "x] y [10.0.0.1 tail" << true << "10.0.0.1 tail";
    QTest::newRow("second open ends it") << "a[1.2.3.4[5]" << true << "1.2.3.4";
    QTest::newRow("first pair only") << "[1.2.3.4] and [5.6.7.8]" << true << "1.2.3.4";
    // A pair with nothing between counts as found and yields an empty address; the missing-bracket
    // cases yield nothing at all.
    QTest::newRow("empty pair") << "[]" << true << "";
    QTest::newRow("no open") << "1.2.3.4]" << false << "";
    QTest::newRow("no close") << "[1.2.3.4" << false << "";
    QTest::newRow("empty page") << "" << false << "";
}

void SignInRecordTest::addressFromPage() {
    QFETCH(QString, page);
    QFETCH(bool, found);
    QFETCH(QString, address);
    const std::optional<QString> got = SignInRecord::addressFromPage(page);
    QCOMPARE(got.has_value(), found);
    if (found)
        QCOMPARE(*got, address);
}

void SignInRecordTest::addressNumber_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("number");
    QTest::newRow("0.0.0.1") << "0.0.0.1" << true << qint64(0);
    QTest::newRow("1.0.0.0") << "1.0.0.0" << true << qint64(16777215);
    QTest::newRow("127.0.0.1") << "127.0.0.1" << true << qint64(2130706432);
    QTest::newRow("beyond 31 bits") << "255.255.255.255" << true << qint64(4294967294LL);
    QTest::newRow("leading zeros") << "001.002.003.004" << true << qint64(16909059);
    // Four decimal numbers from 0 to 255 and nothing else.
    QTest::newRow("blanks around parts") << " 61. 135.169.121 " << false << qint64(0);
    QTest::newRow("fifth part") << "1.2.3.4.5" << false << qint64(0);
    QTest::newRow("page text after it") << "1.2.3.4.<html><script>" << false << qint64(0);
    QTest::newRow("part over 255") << "1.2.3.256" << false << qint64(0);
    QTest::newRow("four digits") << "0001.2.3.4" << false << qint64(0);
    QTest::newRow("negative part") << "-1.2.3.4" << false << qint64(0);
    QTest::newRow("signed part") << "+1.2.3.4" << false << qint64(0);
    QTest::newRow("full-width digit") << "１.2.3.4" << false << qint64(0);
    QTest::newRow("three parts") << "1.2.3" << false << qint64(0);
    QTest::newRow("empty part") << "1..2.3" << false << qint64(0);
    QTest::newRow("not a number") << "a.b.c.d" << false << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0);
}

void SignInRecordTest::addressNumber() {
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QFETCH(qint64, number);
    const std::optional<qint64> got = SignInRecord::addressNumber(address);
    QCOMPARE(got.has_value(), valid);
    if (valid)
        QCOMPARE(*got, number);
}

// One row per database kind from `TestDatabase::kinds()`, so each write is checked on every back
// end.
void SignInRecordTest::writeRecordsOnce_data() {
    QTest::addColumn<QString>("kind");
    for (const QString &k : TestDatabase::kinds())
        QTest::newRow(qPrintable(k)) << k;
}

// Drives `SqlAccounts::recordSignIn` straight, without the page lookup, and checks both the
// returned flags and the stored row after each call.
void SignInRecordTest::writeRecordsOnce() {
    QFETCH(QString, kind);
    TestDatabase t(kind);
    OSTRELLE_REQUIRE_DB(t);
    // The user starts with an old address and place, so a call that leaves them alone can be told
    // from one that clears them; the apostrophe in the name must still match its one row.
    QVERIFY(
        t.exec(QStringLiteral("insert into name (us, password, jb, ip, dz) values (?, ?, ?, ?, ?)"),
               {QStringLiteral("o'neil"), QStringLiteral("x"), 1, QStringLiteral("9.9.9.9"),
                QStringLiteral("旧地方")}));
    QVERIFY(t.exec(QStringLiteral("insert into name (us, password, jb) values (?, ?, ?)"),
                   {QStringLiteral("other"), QStringLiteral("x"), 1}));
    QVERIFY(t.exec(QStringLiteral("insert into ip (ip1, ip2, country, city) values (?, ?, ?, ?)"),
                   {qlonglong(2130706432), qlonglong(2147483647), QStringLiteral("中国"),
                    QStringLiteral("本机")}));
    QVERIFY(t.exec(QStringLiteral("insert into ip (ip1, ip2, country, city) values (?, ?, ?, ?)"),
                   {qlonglong(3000000000LL), qlonglong(4294967294LL), QStringLiteral("美国"),
                    QStringLiteral("高段")}));
    const QString user = QStringLiteral("o'neil");
    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9, 500));
    SqlAccounts accounts(t.db());
    // Flags of which columns the last write changed: `ntime`, `ip` and `dz`.
    SignInWritten w;
    // Writes the record as the start of a run does; false when it failed.
    auto write = [&](const QDateTime &at, const std::optional<QString> &address) {
        const Fetched<SignInWritten> done = accounts.recordSignIn({user, QString()}, at, address);
        w = done.value;
        return done.ok();
    };

    // Outside every range: time and address, the place stays.
    QVERIFY(write(when, QStringLiteral("1.2.3.4")));
    QVERIFY(w.ntime && w.ip && !w.dz);
    Row r = record(t, user);
    QCOMPARE(r.ntime.toDateTime(), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    QCOMPARE(r.ip.toString(), QStringLiteral("1.2.3.4"));
    QCOMPARE(r.dz.toString(), QStringLiteral("旧地方"));

    // Inside a range: country followed by city.
    QVERIFY(write(when.addDays(1), QStringLiteral("127.0.0.1")));
    QVERIFY(w.ntime && w.ip && w.dz);
    r = record(t, user);
    QCOMPARE(r.ntime.toDateTime().date(), QDate(2024, 5, 7));
    QCOMPARE(r.ip.toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(r.dz.toString(), QStringLiteral("中国本机"));

    // Numbers beyond 32-bit signed integers are compared as 64-bit ones.
    QVERIFY(write(when, QStringLiteral("200.1.1.1")));
    QCOMPARE(record(t, user).dz.toString(), QStringLiteral("美国高段"));

    // No page, or no address on it: only the time.
    QVERIFY(write(when.addDays(2), std::nullopt));
    QVERIFY(w.ntime && !w.ip && !w.dz);
    r = record(t, user);
    QCOMPARE(r.ntime.toDateTime().date(), QDate(2024, 5, 8));
    QCOMPARE(r.ip.toString(), QStringLiteral("200.1.1.1"));
    // A text that is not an address counts like no address: only the time moves, and the last good
    // address stays.
    QVERIFY(write(when.addDays(3), QStringLiteral("unknown")));
    QVERIFY(w.ntime && !w.ip && !w.dz);
    QCOMPARE(record(t, user).ip.toString(), QStringLiteral("200.1.1.1"));

    // Nobody else's record is touched.
    r = record(t, QStringLiteral("other"));
    // The other user's row existed before any write and all its three columns are still null.
    QVERIFY(r.ntime.isNull() && r.ip.isNull() && r.dz.isNull());
}

// Each row is served as a file under the test HTTP root and fetched by a real `SignInRecorder`;
// the place written is looked up in the one range 1032000000–2147483647.
void SignInRecordTest::recorderReadsTheLookupPage_data() {
    QTest::addColumn<QString>("page");    // written in GBK; empty: the server's own page
    QTest::addColumn<QString>("address"); // what the recorder finds
    QTest::addColumn<bool>("ipWritten");
    QTest::newRow("server's own page") << QString() << "127.0.0.1" << true;
    QTest::newRow("Chinese page in GBK")
        << "<html><body>您的IP是：[61.135.169.121] 来自：北京市 联通</body></html>"
        << "61.135.169.121" << true;
    QTest::newRow("no brackets") << "您的IP是：61.135.169.121" << QString() << false;
    QTest::newRow("no address between the brackets")
        << "您的IP是：[1.2.3.4.<a href=\"x\">点此</a>] 来自：北京市" << QString() << false;
    QTest::newRow("page of 64 KiB")
        << QStringLiteral("[61.135.169.121]") + QString(64 * 1024 - 16, QLatin1Char('x'))
        << "61.135.169.121" << true;
    // One byte more and nothing of the page counts.
    QTest::newRow("page one byte over 64 KiB")
        << QStringLiteral("[61.135.169.121]") + QString(64 * 1024 - 15, QLatin1Char('x'))
        << QString() << false;
}

// Needs the HTTP server and root named by the environment; without them the test is skipped with
// the message given.
void SignInRecordTest::recorderReadsTheLookupPage() {
    QFETCH(QString, page);
    QFETCH(QString, address);
    QFETCH(bool, ipWritten);
    const QString http = qEnvironmentVariable("OSTRELLE_TEST_HTTP_URL");
    OSTRELLE_REQUIRE(!http.isEmpty(), QStringLiteral("no HTTP server: run through scripts/test"));
    TestDatabase t;
    QVERIFY(t.ok());
    QVERIFY(t.exec(QStringLiteral("insert into name (us, password, jb) values ('amy', 'x', 1)")));
    QVERIFY(t.exec(QStringLiteral("insert into ip (ip1, ip2, country, city) values (?, ?, ?, ?)"),
                   {qlonglong(1032000000), qlonglong(2147483647), QStringLiteral("中国"),
                    QStringLiteral("北京")}));

    Config config = t.config();
    config.lookupUrl = http + QStringLiteral("/ip2city.asp");
    // The file name carries the process id and the data tag with spaces made '-', so runs and rows
    // never share a file.
    if (!page.isEmpty()) {
        const QString file = QStringLiteral("accounts-lookup-%1-%2.asp")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QString::fromUtf8(QTest::currentDataTag()));
        QFile out(qEnvironmentVariable("OSTRELLE_TEST_HTTP_ROOT") + QLatin1Char('/') +
                  QString(file).replace(QLatin1Char(' '), QLatin1Char('-')));
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The page is written in GBK, so the recorder must decode that encoding to find the
        // brackets in the Chinese text.
        QStringEncoder gbk("GBK");
        out.write(gbk.encode(page));
        out.close();
        config.lookupUrl = http + QLatin1Char('/') + QFileInfo(out).fileName();
    }
    // The clock fixes `ntime` at the value the row is compared with below.
    FixedClock clock;
    SqlAccounts accounts(t.db());
    SignInRecorder recorder(accounts, config, clock);
    QSignalSpy done(&recorder, &SignInRecorder::finished);
    recorder.start({QStringLiteral("amy"), QString()});
    // `start` returns before the page arrives; the result comes only with `finished`, up to ten
    // seconds later.
    QVERIFY(!recorder.isFinished()); // the page is asked for without blocking
    QVERIFY(done.wait(10000));
    QCOMPARE(recorder.address(), address);
    QCOMPARE(recorder.written().ip, ipWritten);
    const Row r = record(t, QStringLiteral("amy"));
    QCOMPARE(r.ntime.toDateTime(), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    QCOMPARE(r.ip.toString(), ipWritten ? address : QString());
    QCOMPARE(r.dz.toString(), ipWritten ? QStringLiteral("中国北京") : QString());
}

// Pages from the test's own server that never end, run past their announced length, or announce
// more than 64 KiB; none of them may lead to an address.
void SignInRecordTest::endlessPageRecordsNoAddress_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("size"); // of the page the server starts with
    QTest::newRow("endless page") << "/endless" << 100;
    QTest::newRow("endless past its announced length") << "/overrun" << 100;
    // Refused on its announced length; the rest would follow only after 10 seconds.
    QTest::newRow("announced longer than 64 KiB") << "/slow" << 200 * 1024;
}

// The row starts with an old address and place, which must survive, while the time is still
// written.
void SignInRecordTest::endlessPageRecordsNoAddress() {
    QFETCH(QString, prefix);
    QFETCH(int, size);
    std::unique_ptr<HttpRoot> own = HttpRoot::ownServer();
    QVERIFY2(own->ok(), qPrintable(own->skipReason()));
    // The address sits at the very start, so only refusing the whole page, not missing the text,
    // can keep it out; `size` pads the page to the length given.
    QByteArray page = "[61.135.169.121] ";
    page += QByteArray(size - page.size(), 'x');
    QVERIFY(own->put(QStringLiteral("ip2city.asp"), page));
    TestDatabase t;
    QVERIFY(t.ok());
    QVERIFY(
        t.exec(QStringLiteral("insert into name (us, password, jb, ip, dz) values (?, ?, ?, ?, ?)"),
               {QStringLiteral("amy"), QStringLiteral("x"), 1, QStringLiteral("9.9.9.9"),
                QStringLiteral("旧地方")}));
    QVERIFY(t.exec(QStringLiteral("insert into ip (ip1, ip2, country, city) values (?, ?, ?, ?)"),
                   {qlonglong(1032000000), qlonglong(2147483647), QStringLiteral("中国"),
                    QStringLiteral("北京")}));
    Config config = t.config();
    // `prefix` picks the way the server sends the same file.
    config.lookupUrl = own->url(QStringLiteral("ip2city.asp"), prefix).toString();
    // Patience is not what ends it: the page stops at its limit.
    config.lookupTimeoutMs = 60000;

    FixedClock clock;
    SqlAccounts accounts(t.db());
    SignInRecorder recorder(accounts, config, clock);
    QSignalSpy done(&recorder, &SignInRecorder::finished);
    recorder.start({QStringLiteral("amy"), QString()});
    // The wait of 15 seconds is far below the 60-second timeout, so finishing in time shows the
    // size limit ended the read.
    QVERIFY(done.wait(15000));
    QCOMPARE(recorder.address(), QString());
    QVERIFY(!recorder.written().ip);
    const Row r = record(t, QStringLiteral("amy"));
    QCOMPARE(r.ntime.toDateTime(), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    QCOMPARE(r.ip.toString(), QStringLiteral("9.9.9.9"));
    QCOMPARE(r.dz.toString(), QStringLiteral("旧地方"));
}

// Three ways the lookup yields nothing: no URL, a closed port, and a server that accepts but never
// answers.
void SignInRecordTest::deadPageStillRecordsTheTime_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("no lookup page set") << "none";
    QTest::newRow("nothing listens") << "refused";
    QTest::newRow("page never answers") << "silent";
}

// In every case the time is still written while the old address and place stay.
void SignInRecordTest::deadPageStillRecordsTheTime() {
    QFETCH(QString, how);
    TestDatabase t;
    QVERIFY(t.ok());
    QVERIFY(
        t.exec(QStringLiteral("insert into name (us, password, jb, ip, dz) values (?, ?, ?, ?, ?)"),
               {QStringLiteral("amy"), QStringLiteral("x"), 1, QStringLiteral("9.9.9.9"),
                QStringLiteral("旧地方")}));
    Config config = t.config();
    // Short timeout so the silent case ends within the ten-second wait below.
    config.lookupTimeoutMs = 600;

    // A server that takes the connection and never says a word.
    QTcpServer silent;
    // Accepted sockets are kept open until the end, so the silent server never closes the
    // connection itself.
    QList<QTcpSocket *> held;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    connect(&silent, &QTcpServer::newConnection, this,
            [&] { held.append(silent.nextPendingConnection()); });
    if (how == QLatin1String("refused")) {
        // A port just listened on and then closed is one that nothing listens on, so the
        // connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        config.lookupUrl =
            QStringLiteral("http://127.0.0.1:%1/ip2city.asp").arg(probe.serverPort());
        probe.close();
    } else if (how == QLatin1String("silent")) {
        config.lookupUrl =
            QStringLiteral("http://127.0.0.1:%1/ip2city.asp").arg(silent.serverPort());
    } else {
        config.lookupUrl.clear();
    }

    FixedClock clock;
    SqlAccounts accounts(t.db());
    SignInRecorder recorder(accounts, config, clock);
    QSignalSpy done(&recorder, &SignInRecorder::finished);
    // The window keeps running while the page is waited for.
    int turns = 0;
    // A 50 ms timer counts event-loop turns; at least five during the 600 ms wait show the
    // recorder did not block the thread.
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++turns; });
    ticker.start(50);
    QElapsedTimer elapsed;
    elapsed.start();
    recorder.start({QStringLiteral("amy"), QString()});
    QVERIFY(done.wait(10000));
    // Only the silent case must last near its timeout (at least 500 ms of 600) and make exactly
    // one connection.
    if (how == QLatin1String("silent")) {
        QVERIFY(elapsed.elapsed() >= 500);
        QVERIFY(turns >= 5);
        QCOMPARE(held.size(), 1);
    }
    QCOMPARE(recorder.address(), QString());
    const Row r = record(t, QStringLiteral("amy"));
    QCOMPARE(r.ntime.toDateTime(), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    QCOMPARE(r.ip.toString(), QStringLiteral("9.9.9.9"));
    QCOMPARE(r.dz.toString(), QStringLiteral("旧地方"));
    qDeleteAll(held);
}

// Destroying the recorder while its request hangs must close the connection and write nothing.
void SignInRecordTest::recorderGoneStopsTheRequest() {
    TestDatabase t;
    QVERIFY(t.ok());
    QVERIFY(t.exec(QStringLiteral("insert into name (us, password, jb) values ('amy', 'x', 1)")));
    // A server that takes the connection and never says a word; only the client can end it.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QTcpSocket *held = nullptr;
    bool closed = false;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        held = silent.nextPendingConnection();
        connect(held, &QTcpSocket::disconnected, this, [&] { closed = true; });
    });
    Config config = t.config();
    config.lookupUrl = QStringLiteral("http://127.0.0.1:%1/ip2city.asp").arg(silent.serverPort());
    // Ten minutes, so only the recorder's destruction can end the request within the ten-second
    // checks.
    config.lookupTimeoutMs = 600000;

    FixedClock clock;
    SqlAccounts accounts(t.db());
    auto recorder = std::make_unique<SignInRecorder>(accounts, config, clock);
    QSignalSpy done(recorder.get(), &SignInRecorder::finished);
    recorder->start({QStringLiteral("amy"), QString()});
    QTRY_VERIFY_WITH_TIMEOUT(held != nullptr, 10000);
    // Closing the splash window mid-request takes the recorder with it: the request ends
    // with it, long before its time is up, and nothing is written.
    recorder.reset();
    QTRY_VERIFY_WITH_TIMEOUT(closed, 10000);
    // No `finished` was emitted and `ntime` is still null: the record is not written when the
    // recorder goes away.
    QCOMPARE(done.size(), 0);
    QVERIFY(record(t, QStringLiteral("amy")).ntime.isNull());
    delete held;
}

// Checks the launcher entry text, then the file `create` makes from it.
void SignInRecordTest::launcherStartsThisProgram() {
    QTemporaryDir dir;
    // The path holds a space, a quote, '$', a backtick, "%s" and a backslash, each needing quoting
    // in an `Exec` line.
    const QString program = QStringLiteral("/opt/my apps/o\"ddly $named`%s\\ostrelle");
    const QString text = DesktopLauncher::entryText(program, QStringLiteral("/icons/o.svg"));
    QVERIFY(text.startsWith(QLatin1String("[Desktop Entry]\n")));
    QVERIFY(text.contains(QLatin1String("\nType=Application\n")));
    QVERIFY(text.contains(QLatin1String("\nName=Ostrelle\n")));
    QVERIFY(text.contains(QLatin1String("\nIcon=/icons/o.svg\n")));
    // Quoted as one argument; the string escape doubles the backslashes of the quoting.
    QVERIFY2(text.contains(QLatin1String(
                 "\nExec=\"/opt/my apps/o\\\\\"ddly \\\\$named\\\\`%%s\\\\\\\\ostrelle\"\n")),
             qPrintable(text));
    // A program path holding a newline gives an empty text, since it could add its own line such
    // as a second `Exec`.
    QCOMPARE(DesktopLauncher::entryText(QStringLiteral("/tmp/a\nExec=rm")), QString());

    QVERIFY(DesktopLauncher::create(dir.path(), QStringLiteral("/usr/bin/ostrelle")));
    const QString path = dir.filePath(QStringLiteral("Ostrelle.desktop"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\nExec=\"/usr/bin/ostrelle\"\n"));
    file.close();
    // The launcher file is made executable.
    QVERIFY(QFileInfo(path).isExecutable());
    // Made again, it is replaced.
    QVERIFY(DesktopLauncher::create(dir.path(), QStringLiteral("/usr/local/bin/ostrelle")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\nExec=\"/usr/local/bin/ostrelle\"\n"));
    // Making it again overwrites the one file and leaves no other beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
             QStringList{QStringLiteral("Ostrelle.desktop")});

    // `create` fails when the target folder does not exist, and does not make it.
    QVERIFY(!DesktopLauncher::create(dir.filePath(QStringLiteral("missing")),
                                     QStringLiteral("/usr/bin/ostrelle")));
}

// Points `XDG_CONFIG_HOME` at a temporary folder whose `user-dirs.dirs` names a desktop folder,
// then restores the old value.
void SignInRecordTest::launcherGoesToTheXdgDesktop() {
    QTemporaryDir home;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    QDir().mkpath(home.filePath(QStringLiteral("config")));
    QFile dirs(home.filePath(QStringLiteral("config/user-dirs.dirs")));
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DESKTOP_DIR=\"" + home.filePath(QStringLiteral("桌面")).toUtf8() + "\"\n");
    dirs.close();
    // A desktop folder that is named but does not exist yields an empty path; once it is made, its
    // path comes back.
    QCOMPARE(DesktopLauncher::desktopFolder(), QString()); // not there yet
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("桌面"))));
    QCOMPARE(DesktopLauncher::desktopFolder(), home.filePath(QStringLiteral("桌面")));
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

// Runs the tests without a GUI application object; the event loop still serves the network and
// timer waits.
QTEST_GUILESS_MAIN(SignInRecordTest)
#include "signinrecord_test.moc"
