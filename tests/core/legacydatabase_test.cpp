#include "accounts/passwords.h"
#include "appcontext.h"
#include "fileops/deleteoperation.h"
#include "fileops/downloadoperation.h"
#include "fileops/publicsearch.h"
#include "fileops/shareoperation.h"
#include "fileops/storeoperation.h"
#include "recordingwindow.h"
#include "scriptedprompter.h"
#include "servicefixture.h"
#include "testclock.h"
#include "testdatabase.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

// A site's database as the first clients made it: the four tables with the columns they use
// and no key, no unique name, the points as text. Passwords are plain text, records carry no
// number. The schema script (on a server) or the first start (the embedded file) meets it.
namespace {
QString originalTables(const QString &kind) {
    if (kind == QLatin1String("sqlite"))
        return QStringLiteral(
            "create table name (us text, password text, jb text, tx blob, ntime text, ip text, "
            "dz text);\n"
            "create table lbname (us text, name text, url text, siz text, date text, bz text, "
            "path text, lx text);\n"
            "create table fwjj (iad integer primary key autoincrement, ind integer, wjj text, "
            "us text);\n"
            "create table ip (ip1 integer, ip2 integer, country text, city text);\n");
    return QStringLiteral(
        "create table name (us varchar(50), password varchar(50), jb varchar(50), tx bytea, "
        "ntime timestamp, ip varchar(50), dz varchar(100));\n"
        "create table lbname (us varchar(50), name varchar(255), url varchar(255), "
        "siz varchar(50), date date, bz varchar(255), path varchar(255), lx varchar(255));\n"
        "create table fwjj (iad serial, ind integer, wjj varchar(100), us varchar(50));\n"
        "create table ip (ip1 bigint, ip2 bigint, country varchar(50), city varchar(50));\n");
}

// Rows as those clients wrote them: a file's record names its stamped remote name, the bare
// name, the size in megabytes, the day, the remark, the old upload path and the folder text.
QString originalRows() {
    return QStringLiteral(
        "insert into name (us, password, jb) values ('老王', 'mima1', '1');\n"
        "insert into name (us, password, jb) values ('小李', 'abc', '1');\n"
        // Names those clients let in that differ only by letter case: the guard against
        // them waits, and nothing else may fail for it.
        "insert into name (us, password, jb) values ('Wang', 'w1', '1');\n"
        "insert into name (us, password, jb) values ('wang', 'w2', '1');\n"
        "insert into fwjj (ind, wjj, us) values (0, '文档', '老王');\n"
        "insert into fwjj (ind, wjj, us) values (1, '合同', '老王');\n"
        "insert into lbname (us, name, url, siz, date, bz, path, lx) values ('老王', "
        "'11报告.doc', '报告.doc', '0.000M', '2019-05-01', '季度报告', "
        "'F:\\wenb\\upd\\upload\\报告.doc', '文档老王\\文档');\n"
        "insert into lbname (us, name, url, siz, date, bz, path, lx) values ('老王', "
        "'12合同.pdf', '合同.pdf', '0.000M', '2019-05-02', '合同', "
        "'F:\\wenb\\upd\\upload\\合同.pdf', '合同老王\\文档\\合同');\n"
        "insert into lbname (us, name, url, siz, date, bz, path, lx) values ('老王', "
        "'13照片.jpg', '照片.jpg', '0.000M', '2019-05-03', '照片', "
        "'F:\\wenb\\upd\\upload\\照片.jpg', '文档老王\\文档');\n"
        "insert into lbname (us, name, url, siz, date, bz, path, lx) values ('老王', "
        "'14旧.txt', '旧.txt', '0.000M', '2019-05-04', '旧', "
        "'F:\\wenb\\upd\\upload\\旧.txt', '文档老王\\文档');\n"
        "insert into lbname (us, name, url, siz, date, bz, path, lx) values ('小李', "
        "'15公开.txt', '公开.txt', '0.000M', '2019-05-05', '公开', "
        "'F:\\wenb\\upd\\upload\\公开.txt', '共享');\n");
}

template <typename Op, typename... Args> bool runToEnd(Op &op, Args... args) {
    QSignalSpy spy(&op, &Op::finished);
    op.start(args...);
    return spy.count() > 0 || spy.wait(60000);
}

class NoView : public SearchView {
public:
    void showList() override {}
    void resetList(const QList<SearchColumn> &) override { names.clear(); }
    int appendRows(const QList<FileRow> &rows) override {
        for (const FileRow &f : rows)
            names << f.name;
        return int(rows.size());
    }
    void setStatus(const QString &) override {}
    QStringList names;
};
} // namespace

class LegacyDatabaseTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recordsGetAKeyAtTheEnd_data();
    void recordsGetAKeyAtTheEnd();
    void everyCommandWorks_data();
    void everyCommandWorks();
    void serviceKeysRecordsAtStart();
};

void LegacyDatabaseTest::recordsGetAKeyAtTheEnd_data() {
    QTest::addColumn<QString>("kind");
    for (const QString &k : TestDatabase::kinds())
        QTest::newRow(qPrintable(k)) << k;
}

// The key comes last, so the columns the list reads by position stay where they were; the
// rows there are numbered in the order they were stored, and a record an older client adds
// (naming no key) is numbered too.
void LegacyDatabaseTest::recordsGetAKeyAtTheEnd() {
    QFETCH(QString, kind);
    TestDatabase t(kind, originalTables(kind) + originalRows());
    OSTRELLE_REQUIRE_DB(t);
    const QSqlRecord columns = t.sql().record(QStringLiteral("lbname"));
    QCOMPARE(columns.count(), 9);
    QCOMPARE(columns.fieldName(1), QStringLiteral("name"));
    QCOMPARE(columns.fieldName(3), QStringLiteral("siz"));
    QCOMPARE(columns.fieldName(4), QStringLiteral("date"));
    QCOMPARE(columns.fieldName(5), QStringLiteral("bz"));
    QCOMPARE(columns.fieldName(8), QStringLiteral("id"));

    QSqlQuery q(t.sql());
    QVERIFY(q.exec(QStringLiteral("select name from lbname order by id")));
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    QCOMPARE(names, (QStringList{QStringLiteral("11报告.doc"), QStringLiteral("12合同.pdf"),
                                 QStringLiteral("13照片.jpg"), QStringLiteral("14旧.txt"),
                                 QStringLiteral("15公开.txt")}));

    // Laid again (the next upgrade), nothing changes; then an older client's insert.
    const Result again = Database::runScript(
        t.sql(), Database::schemaFor(kind == QLatin1String("sqlite") ? QStringLiteral("QSQLITE")
                                                                     : QStringLiteral("QPSQL")));
    QVERIFY2(again.ok(), qPrintable(again.reason));
    QVERIFY(t.exec(QStringLiteral("delete from lbname where name = '15公开.txt'")));
    QVERIFY(t.exec(QStringLiteral("insert into lbname (us, name, lx) values ('小李', '16新.txt', "
                                  "'共享')")));
    QVERIFY(t.exec(QStringLiteral("insert into lbname (us, name, lx) values ('小李', '17新.txt', "
                                  "'共享')")));
    QCOMPARE(t.scalar(QStringLiteral("select count(*) from lbname where id is null")).toInt(), 0);
    QCOMPARE(t.scalar(QStringLiteral("select count(distinct id) from lbname")).toInt(), 6);
    QVERIFY(t.scalar(QStringLiteral("select id from lbname where name = '17新.txt'")).toLongLong() >
            t.scalar(QStringLiteral("select id from lbname where name = '16新.txt'")).toLongLong());
    QVERIFY(t.scalar(QStringLiteral("select id from lbname where name = '16新.txt'")).toLongLong() >
            t.scalar(QStringLiteral("select id from lbname where name = '14旧.txt'")).toLongLong());
    // Two records never share a number.
    QVERIFY(!t.exec(QStringLiteral("update lbname set id = (select min(id) from lbname) "
                                   "where name = '17新.txt'")));
}

void LegacyDatabaseTest::everyCommandWorks_data() {
    recordsGetAKeyAtTheEnd_data();
}

// Sign-in with a plain-text password, level, folders, list, download, both shares, search,
// delete and store, one after the other as a user would, on a database the first clients made.
void LegacyDatabaseTest::everyCommandWorks() {
    QFETCH(QString, kind);
    TestDatabase t(kind, originalTables(kind) + originalRows());
    OSTRELLE_REQUIRE_DB(t);
    Storage &storage = t.storage();
    const QString user = QStringLiteral("老王");
    const QString storeDir = t.config().storeFolder;
    QVERIFY(QDir().mkpath(storeDir));
    for (const char *n : {"11报告.doc", "12合同.pdf", "13照片.jpg", "14旧.txt", "15公开.txt"}) {
        QFile f(storeDir + QLatin1Char('/') + QString::fromUtf8(n));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(n) + " bytes");
    }

    QCOMPARE(storage.accounts().signIn(user, QStringLiteral("wrong")).result.code,
             Result::Code::NotFound);
    const Fetched<Account> signedIn = storage.accounts().signIn(user, QStringLiteral("mima1"));
    QVERIFY2(signedIn.ok(), qPrintable(signedIn.result.reason));
    const Account account = signedIn.value;
    QCOMPARE(account.user, user);
    // The plain password is hashed at this sign-in: the column the first clients made for it
    // holds a hash now.
    QVERIFY(Passwords::isHash(account.key));
    QCOMPARE(t.scalar(QStringLiteral("select password from name where us = ?"), {user}).toString(),
             account.key);
    // The level reads the text the first clients wrote.
    const auto level = storage.accounts().level(account);
    QVERIFY2(level.ok(), qPrintable(level.result.reason));
    QVERIFY(level.value);
    QCOMPARE(*level.value, QStringLiteral("1"));

    Session session;
    session.user = user;
    session.pwd = account.key;
    ScriptedPrompter prompter;
    TestClock clock;
    Config config = t.config();
    RecordingWindow window;
    window.nodePath = QStringLiteral("老王\\文档");
    AppContext ctx{session, prompter, config, clock, storage};

    // Folders: the tree and a new one.
    auto folders = storage.folders().list(user);
    QVERIFY2(folders.ok(), qPrintable(folders.result.reason));
    QCOMPARE(folders.value.size(), 2);
    QVERIFY(storage.folders().add(user, QStringLiteral("照片"), 1).ok());
    folders = storage.folders().list(user);
    QCOMPARE(folders.value.size(), 3);

    // The folder's list.
    const auto listed = storage.files().folderFiles(user, QStringLiteral("文档"));
    QVERIFY2(listed.ok(), qPrintable(listed.result.reason));
    QCOMPARE(listed.value.size(), 4);

    // Download.
    window.itemSelected = true;
    window.itemText = QStringLiteral("11报告.doc");
    prompter.answers << true;
    {
        DownloadOperation op(ctx, window);
        QVERIFY(runToEnd(op, window.fileRequest()));
    }
    QFile got(config.downloadDir + QStringLiteral("/11报告.doc"));
    QVERIFY2(got.open(QIODevice::ReadOnly), qPrintable(prompter.texts().join(QLatin1Char('|'))));
    QCOMPARE(got.readAll(), QByteArray("11报告.doc bytes"));

    // Public share: three points on the text "1".
    prompter.clear();
    prompter.answers << true;
    QCOMPARE(ShareOperation(ctx).sharePublicly(
                 {QStringLiteral("12合同.pdf"), QString(), QStringLiteral("文档"), QString()}),
             Result::Code::Ok);
    QCOMPARE(t.scalar(QStringLiteral("select lx from lbname where name = '12合同.pdf'")).toString(),
             QStringLiteral("共享"));
    QCOMPARE(t.scalar(QStringLiteral("select jb from name where us = ?"), {user}).toInt(), 4);

    // Personal share to 小李: one point, a record of his.
    prompter.clear();
    prompter.answers << true;
    QCOMPARE(
        ShareOperation(ctx).shareWithUser({QStringLiteral("13照片.jpg"), QStringLiteral("小李"),
                                           QStringLiteral("文档"), QString()}),
        Result::Code::Ok);
    QCOMPARE(t.scalar(QStringLiteral("select lx from lbname where name = '13照片.jpg' and us = ?"),
                      {QStringLiteral("小李")})
                 .toString(),
             QStringLiteral("分享"));
    QCOMPARE(t.scalar(QStringLiteral("select jb from name where us = ?"), {user}).toInt(), 5);

    // Search: 小李's public file and the one just shared.
    NoView view;
    PublicSearch search(ctx, view);
    QCOMPARE(search.run(QStringLiteral(".")).value, 2);
    view.names.sort();
    QCOMPARE(view.names, (QStringList{QStringLiteral("12合同.pdf"), QStringLiteral("15公开.txt")}));

    // Delete: the record and the file go.
    prompter.clear();
    prompter.answers << true;
    window.itemText = QStringLiteral("14旧.txt");
    {
        DeleteOperation op(ctx);
        QVERIFY(runToEnd(op, window.fileRequest(), DeleteOperation::Variant::PopUp));
    }
    QCOMPARE(prompter.last(), QStringLiteral("14旧.txt删除完成！"));
    QCOMPARE(
        t.scalar(QStringLiteral("select count(*) from lbname where name = '14旧.txt'")).toInt(), 0);
    QVERIFY(!QFile::exists(storeDir + QStringLiteral("/14旧.txt")));

    // Store a new file into 文档.
    prompter.clear();
    window.nodeSelected = true;
    window.nodeText = QStringLiteral("文档");
    window.curFolder = QStringLiteral("文档");
    window.remarkText = QStringLiteral("新的");
    QDir().mkpath(t.dir() + QStringLiteral("/local"));
    const QString local = t.dir() + QStringLiteral("/local/新.txt");
    {
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("new file");
    }
    prompter.files.enqueue(local);
    const QDateTime t0(QDate(2024, 3, 15), QTime(10, 0, 0));
    clock.times << t0 << t0.addSecs(5);
    {
        StoreOperation op(ctx, window);
        QVERIFY(runToEnd(op, window.storeRequest()));
        QVERIFY2(prompter.texts().contains(QStringLiteral("存储完毕!")),
                 qPrintable(prompter.texts().join(QLatin1Char('|'))));
        QCOMPARE(t.scalar(QStringLiteral("select bz from lbname where name = ?"), {op.remoteName()})
                     .toString(),
                 QStringLiteral("新的"));
    }
    // 报告, 照片 (its copy went to 小李) and the new file; 合同 is public now, 旧 gone.
    QCOMPARE(storage.files().folderFiles(user, QStringLiteral("文档")).value.size(), 3);
    // Every record has its own number, those added by this client too.
    QCOMPARE(t.scalar(QStringLiteral("select count(*) from lbname where id is null")).toInt(), 0);
    QCOMPARE(t.scalar(QStringLiteral("select count(distinct id) from lbname")).toInt(),
             t.scalar(QStringLiteral("select count(*) from lbname")).toInt());
}

// A site whose service laid its own tables over the first clients' ones before records had a
// key: the service adds the key when it starts.
void LegacyDatabaseTest::serviceKeysRecordsAtStart() {
    ServiceFixture service({}, [](TestDatabase &db, QVariantMap *, QString *why) {
        const QString tables = originalTables(QStringLiteral("postgresql"));
        const QString lbname = tables.split(QLatin1Char('\n')).at(1).chopped(1);
        // DDL runs unprepared.
        QSqlQuery q(db.sql());
        const bool made = q.exec(QStringLiteral("drop table lbname")) && q.exec(lbname) &&
                          q.exec(QStringLiteral("insert into lbname (us, name, lx) values "
                                                "('老王', '11报告.doc', '共享')"));
        if (!made)
            *why = QStringLiteral("cannot make the first clients' lbname");
        return made;
    });
    OSTRELLE_REQUIRE(service.ok(), service.skipReason());
    TestDatabase &t = service.database();
    QVERIFY(t.sql().record(QStringLiteral("lbname")).contains(QStringLiteral("id")));
    QCOMPARE(t.scalar(QStringLiteral("select count(*) from lbname where id is not null")).toInt(),
             1);
}

QTEST_GUILESS_MAIN(LegacyDatabaseTest)
#include "legacydatabase_test.moc"
