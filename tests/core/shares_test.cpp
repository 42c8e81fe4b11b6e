/*
 * Drives the search, public-share, personal-share and delete commands against each database kind
 * from TestDatabase::kinds() and, in rows tagged "service", against the running service through
 * ServiceStorage. Each test builds a Rig: a fresh or emptied database holding the account u1, a
 * ScriptedPrompter whose queued answers reply to questions and whose boxes record what was told,
 * and a TestClock. Rig::ctx() bundles these into the AppContext that ShareOperation, PublicSearch
 * and DeleteOperation take. FakeShareWindow stands in for the window's selections and
 * RecordingView for its list and status panel. Each test then checks the boxes shown, the Result
 * code and reason, the lbname catalogue before and after, and u1's jb value, so a refused or
 * failed command is proved to leave records and jb untouched.
 */
#include "appcontext.h"
#include "fileops/deleteoperation.h"
#include "fileops/publicsearch.h"
#include "fileops/shareoperation.h"
#include "fileops/sharepoints.h"
#include "scriptedprompter.h"
#include "service/servicestorage.h"
#include "servicefixture.h"
#include "testclock.h"
#include "testdatabase.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using Box = ScriptedPrompter::Box;
using Icon = Prompter::Icon;
using Variant = PublicSearch::Variant;

// Registers Box as a metatype so it can be a QFETCH column: personalShareRefusals_data stores a
// QList<Box> per row, and QTest only accepts column types the metatype system knows.
Q_DECLARE_METATYPE(ScriptedPrompter::Box)

namespace {

// The main window's list and status panel without widgets.
class RecordingView : public SearchView {
public:
    // Each call is appended to flow so tests can check the order, for example that showList comes
    // before resetList, and that a search refused for an empty keyword calls neither.
    void showList() override {
        listShown = true;
        flow << QStringLiteral("showList");
    }
    // Rows are dropped whenever headers arrive, so a view holds only the rows of the latest list;
    // searchQueryFails relies on the columns being set while rows stay empty after the query
    // fails.
    void resetList(const QList<SearchColumn> &c) override {
        columns = c;
        rows.clear();
        flow << QStringLiteral("resetList");
    }
    // Each file becomes one row in header order: name, size, date, remark, matching the four
    // headers searchListsRows checks. The returned count is what the search adds to its total.
    int appendRows(const QList<FileRow> &files) override {
        for (const FileRow &f : files)
            rows << QStringList{f.name, f.size, f.date, f.remark};
        return int(files.size());
    }
    // status changes only when the operation calls this, so a preset status that survives proves
    // the command never wrote it (the toolbar variant and the searches without a result).
    void setStatus(const QString &text) override { status = text; }

    // Sorted, so comparisons do not depend on the order the database returns rows in; the expected
    // lists in searchKeywords_data are written already sorted by QString order, for example
    // "137报告.doc" before "1_x.txt" because '3' sorts before '_'.
    QStringList names() const {
        QStringList out;
        for (const QStringList &r : rows)
            out << r.first();
        out.sort();
        return out;
    }

    // The search box's text; the tests hand it to run() themselves, mirroring how the window
    // passes its box.
    QString text2;
    bool listShown = false;
    QList<SearchColumn> columns;
    QList<QStringList> rows;
    QString status;
    QStringList flow;
};

// The main window's selections and boxes, handed to a share as the window would hand them.
class FakeShareWindow {
public:
    // An unselected list item becomes empty text, indistinguishable from an item with empty text,
    // while an unselected tree node becomes nullopt, which differs from every node name; the four
    // values follow ShareRequest's member order: item, receiver (text1), node, search text
    // (text2).
    ShareRequest request() const {
        return {itemSelected ? item : QString(), text1,
                nodeSelected ? std::optional<QString>(node) : std::nullopt, text2};
    }

    // The defaults are a ready request: item a.doc and node 文档 selected, empty search box and no
    // receiver; each test flips one field to reach one refusal.
    bool itemSelected = true;
    QString item = QStringLiteral("a.doc");
    bool nodeSelected = true;
    QString node = QStringLiteral("文档");
    QString text2;
    QString text1;
};

// One service (ostrelled on PostgreSQL) for every row that runs on it; each Rig empties its
// tables.
ServiceFixture *sharedService() {
    // Function-local statics: the fixture is built on the first service row and lives until exit,
    // so every service row shares one running service. The store folder is constructed first and
    // therefore destroyed last, after the service that writes into it.
    static QTemporaryDir store;
    static ServiceFixture service(QVariantMap{{QStringLiteral("store/folder"), store.path()}});
    return &service;
}

// A fresh database with the account u1, the scripted dialogue and a clock on 2024-03-15.
// Kind "service": the client of the service, u1 registered and signed in; tdb is then the
// service's database, and the service dates what it writes by its own clock.
struct Rig {
    // The member order below matters: service and own are declared before tdb, so tdb can bind
    // either to the shared service's database or to the freshly made own one; declaring tdb
    // earlier would bind it through a unique_ptr not yet initialised.
    explicit Rig(const QString &kind)
        : service(kind == QLatin1String("service") ? sharedService() : nullptr),
          own(service ? nullptr : std::make_unique<TestDatabase>(kind)),
          tdb(service ? service->database() : *own) {
        // u1 is the session user for every kind; only the service path fills session.pwd, with the
        // key registration returns.
        session.user = QStringLiteral("u1");
        if (!service)
            return;
        // Starts from Config::fromFile on a path with no file, then points it at the shared
        // service and its certificate; these fields are what ctx() hands to commands on the
        // service path.
        config = Config::fromFile(QStringLiteral("/nonexistent/ostrelle.conf"));
        config.serviceUrl = service->url();
        config.serviceCaFile = ServiceFixture::certificate();
        // A service that never started leaves storage null, so ok() is false and skipReason()
        // reports the fixture's own reason instead of a registration failure.
        if (!service->ok())
            return;
        // The service and its database outlive each row, so every table a row can write is emptied
        // here; name is emptied too, otherwise creating u1 again below would be answered as taken.
        for (const char *table : {"lbname", "fwjj", "token", "throttle", "reward", "name"})
            tdb.exec(QStringLiteral("delete from %1").arg(QLatin1String(table)));
        // Registering through the service also signs u1 in, and the key it returns is the session,
        // kept as session.pwd. storage is only set when registration succeeds, so a failure here
        // leaves ok() false and the row is skipped with "u1 was not registered".
        auto remote = std::make_unique<ServiceStorage>(config);
        if (const Fetched<Account> u1 =
                remote->accounts().create(session.user, QStringLiteral("secret1"));
            u1.ok()) {
            session.pwd = u1.value.key;
            storage = std::move(remote);
        }
    }
    // A service rig needs both a running service and a signed-in storage; a local rig only needs
    // its database.
    bool ok() const { return service ? service->ok() && storage : tdb.ok(); }
    // Checked in this order because a running service with no storage can only mean registration
    // failed, while a stopped service or a local database carries its own reason.
    QString skipReason() const {
        return service && service->ok() ? QStringLiteral("u1 was not registered")
               : service                ? service->skipReason()
                                        : tdb.skipReason();
    }
    // The service path uses the Config built above and the remote storage; a local kind uses the
    // database's own Config and storage, so commands reach the same tables tdb inspects.
    AppContext ctx() {
        return {session, prompter, service ? config : tdb.config(), clock,
                storage ? *storage : tdb.storage()};
    }
    // The day a share writes.
    QString today() const {
        // The service stamps what it writes with its own clock, so its expected day is the real
        // current date; a local database gets the fixed day of the TestClock the rig hands to
        // commands.
        return service ? QDate::currentDate().toString(Qt::ISODate) : QStringLiteral("2024-03-15");
    }

    // On the service u1 already exists from registration, so only its jb is rewritten in place;
    // any other user, or any user on a local kind, is inserted through TestDatabase::addAccount.
    void addUser(const QString &user, const QVariant &jb) {
        if (service && user == session.user) {
            QVERIFY(tdb.exec(QStringLiteral("update name set jb = ? where us = ?"), {jb, user}));
            return;
        }
        tdb.addAccount(user, jb);
    }
    void addFile(const QString &user, const QString &name, const QString &lx,
                 const QString &remark = QStringLiteral("季度报告")) {
        // The url is the name without its first two characters and the path is the upload prefix
        // plus that url: "a.doc" gives url "doc", "37报告.doc" gives "报告.doc". Size and date are
        // fixed, which is why the expected catalogue rows read "doc|1.500M".
        tdb.addFile({user, name, name.mid(2), QStringLiteral("1.500M"),
                     QStringLiteral("2024-03-05"), remark,
                     QStringLiteral("F:\\wenb\\upd\\upload\\") + name.mid(2), lx});
    }
    // Returns the raw QVariant rather than a number so tests can see a null stay null and a word
    // stay a word, as nullPointsStayNull and pointsThatAreNoNumber need.
    QVariant jb(const QString &user = QStringLiteral("u1")) {
        return tdb.scalar(QStringLiteral("select jb from name where us=?"), {user});
    }
    // Every lbname record as text, in the order stored: what a failed or refused share must
    // leave as it was.
    QStringList catalogue() {
        // Nulls print as "<null>" so a null column differs from empty text; the record a personal
        // share adds shows "<null>" for url and path, and comparing whole lists also catches any
        // added, removed or reordered record.
        QStringList out;
        QSqlQuery q(tdb.sql());
        q.exec(QStringLiteral("select us, name, url, siz, date, bz, path, lx from lbname "
                              "order by id"));
        while (q.next()) {
            QStringList r;
            for (int i = 0; i < 8; ++i)
                r << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
            out << r.join(QLatin1Char('|'));
        }
        return out;
    }
    // Makes every change of a table fail inside the database.
    void refuseChanges(const QString &table, const QString &event) {
        // SQLite triggers abort with RAISE inside the trigger body; PostgreSQL needs a plpgsql
        // function for the trigger to call. Both carry the text "refused by test", which
        // failedShareChangesNothing looks for in the failure box, and both name the trigger
        // refuse_<table>, the name that test drops again.
        QSqlQuery q(tdb.sql());
        if (tdb.config().dbDriver == QLatin1String("QSQLITE")) {
            QVERIFY2(q.exec(QStringLiteral("create trigger refuse_%1 before %2 on %1 begin "
                                           "select raise(abort, 'refused by test'); end")
                                .arg(table, event)),
                     qPrintable(q.lastError().text()));
            return;
        }
        QVERIFY2(q.exec(QStringLiteral("create or replace function refuse_change() returns "
                                       "trigger as $$ begin raise exception 'refused by test'; "
                                       "end $$ language plpgsql")),
                 qPrintable(q.lastError().text()));
        QVERIFY2(q.exec(QStringLiteral("create trigger refuse_%1 before %2 on %1 for each row "
                                       "execute procedure refuse_change()")
                            .arg(table, event)),
                 qPrintable(q.lastError().text()));
    }

    // Null for local kinds; the ternaries in ok(), skipReason(), ctx() and today() branch on it.
    ServiceFixture *service;
    std::unique_ptr<TestDatabase> own;
    TestDatabase &tdb;
    // Stays null for local kinds and for a service where u1 could not be registered; ctx() then
    // falls back to tdb.storage().
    std::unique_ptr<Storage> storage; // the service's, signed in as u1
    Config config;
    Session session;
    ScriptedPrompter prompter;
    TestClock clock;
};

// Compares kind, text, title and icon in order and stops at the first difference. On a mismatch
// both whole lists are logged, so a failure shows the complete dialogue instead of the first
// differing box only.
bool sameBoxes(const QList<Box> &got, const QList<Box> &want) {
    bool same = got.size() == want.size();
    for (int i = 0; same && i < got.size(); ++i)
        same = got[i].kind == want[i].kind && got[i].text == want[i].text &&
               got[i].title == want[i].title && got[i].icon == want[i].icon;
    if (!same) {
        for (const Box &b : got)
            qWarning() << "got" << b.kind << b.text << b.title << int(b.icon);
        for (const Box &b : want)
            qWarning() << "want" << b.kind << b.text << b.title << int(b.icon);
    }
    return same;
}

// The two titles the expected boxes carry; which box carries which title is part of what each test
// asserts.
const QString kTarnwick = QStringLiteral("Tarnwick");
const QString kOstrelle = QStringLiteral("Ostrelle");

// One row per database kind, tagged by the kind's name, filling the "kind" column that RIG
// fetches.
void addKinds() {
    QTest::addColumn<QString>("kind");
    for (const QString &kind : TestDatabase::kinds())
        QTest::newRow(qPrintable(kind)) << kind;
}

// The kinds, and the client of the service.
void addKindsAndService() {
    addKinds();
    QTest::newRow("service") << QStringLiteral("service");
}

} // namespace

// Fetches the row's kind, builds the rig and skips the row with the rig's reason when it is
// unusable, so data functions must declare a "kind" column.
#define RIG(r)                                                                                     \
    QFETCH(QString, kind);                                                                         \
    Rig r(kind);                                                                                   \
    OSTRELLE_REQUIRE(r.ok(), r.skipReason())

class SharesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // --- search ---

    void searchKeywords_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("found");
        // Unlike most data functions this one also runs every keyword against the service.
        const QStringList kinds = TestDatabase::kinds() << QStringLiteral("service");
        for (const QString &kind : kinds) {
            auto row = [&](const char *tag, const QString &keyword, const QStringList &found) {
                QTest::addRow("%s %s", qPrintable(kind), tag) << kind << keyword << found;
            };
            // Digits also match the stamp; private files are never found.
            row("digits match stamps", QStringLiteral("37"),
                {QStringLiteral("137报告.doc"), QStringLiteral("37报告.doc")});
            // _ stands for any one character after the 1.
            row("underscore wildcard", QStringLiteral("1_"),
                {QStringLiteral("137报告.doc"), QStringLiteral("1_x.txt"),
                 QStringLiteral("50%1z.txt"), QStringLiteral("[1]c.txt")});
            // "%" matches any run of characters, so "5%z" finds "50%1z.txt"; with "_" above, these
            // are the only two characters the keyword treats as wildcards.
            row("percent wildcard", QStringLiteral("5%z"), {QStringLiteral("50%1z.txt")});
            row("other users' public files", QStringLiteral("报告"),
                {QStringLiteral("137报告.doc"), QStringLiteral("37报告.doc")});
            // The quote, bracket, backslash and exclamation mark rows each find exactly the one
            // name containing that text, so none of these characters changes the match or breaks
            // the statement.
            row("single quote is part of the value", QStringLiteral("o'b"),
                {QStringLiteral("2o'brien.txt")});
            row("bracket is plain", QStringLiteral("[1]"), {QStringLiteral("[1]c.txt")});
            row("backslash is plain", QStringLiteral("a\\b"), {QStringLiteral("9a\\b.txt")});
            row("escape character is plain", QStringLiteral("!x"), {QStringLiteral("8!x.txt")});
        }
    }
    void searchKeywords() {
        QFETCH(QString, kind);
        QFETCH(QString, keyword);
        QFETCH(QStringList, found);
        Rig r(kind);
        OSTRELLE_REQUIRE(r.ok(), r.skipReason());
        const QString pub = QStringLiteral("共享");
        // Seven public files of u1, a public file of u2, a private file of u1 whose name also
        // contains "37" and "报告", and a file of u2 in the 分享 folder; the last two must never
        // appear whatever the keyword.
        for (const QString &name :
             {QStringLiteral("37报告.doc"), QStringLiteral("1_x.txt"), QStringLiteral("50%1z.txt"),
              QStringLiteral("2o'brien.txt"), QStringLiteral("[1]c.txt"),
              QStringLiteral("9a\\b.txt"), QStringLiteral("8!x.txt")})
            r.addFile(QStringLiteral("u1"), name, pub);
        r.addFile(QStringLiteral("u2"), QStringLiteral("137报告.doc"), pub);
        r.addFile(QStringLiteral("u1"), QStringLiteral("37私人报告.doc"),
                  QStringLiteral("文档u1\\文档"));
        r.addFile(QStringLiteral("u2"), QStringLiteral("1a分享.doc"), QStringLiteral("分享"));

        RecordingView view;
        view.text2 = keyword;
        PublicSearch search(r.ctx(), view);
        // Runs with the default variant; the count returned must equal the rows the view received.
        const Fetched<int> listed = search.run(view.text2);
        QVERIFY(listed.ok());
        QCOMPARE(listed.value, int(found.size()));
        QCOMPARE(view.names(), found);
        // A search that finds something shows no box.
        QCOMPARE(r.prompter.boxes.size(), 0);
    }

    void searchListsRows_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("variant");
        for (const QString &kind : TestDatabase::kinds()) {
            QTest::addRow("%s button", qPrintable(kind)) << kind << int(Variant::Button);
            QTest::addRow("%s toolbar", qPrintable(kind)) << kind << int(Variant::Toolbar);
        }
    }
    void searchListsRows() {
        QFETCH(int, variant);
        RIG(r);
        // Three public files of three different owners: all are listed, whoever owns them; the
        // remark 年度 is set on one so its full row can be told apart.
        r.addFile(QStringLiteral("u2"), QStringLiteral("37报告.doc"), QStringLiteral("共享"),
                  QStringLiteral("年度"));
        r.addFile(QStringLiteral("u1"), QStringLiteral("38报告.doc"), QStringLiteral("共享"));
        r.addFile(QStringLiteral("u3"), QStringLiteral("39报告.doc"), QStringLiteral("共享"));

        RecordingView view;
        view.text2 = QStringLiteral("报告");
        // A preset status shows which variant writes it: the button replaces it with the count,
        // the toolbar leaves it as it was.
        view.status = QStringLiteral("当前系统打开的为'文档'目录当前目录中有0个文件");
        PublicSearch search(r.ctx(), view);
        const Fetched<int> listed = search.run(view.text2, Variant(variant));
        QVERIFY(listed.ok());
        QCOMPARE(listed.value, 3);
        QCOMPARE(view.flow, (QStringList{QStringLiteral("showList"), QStringLiteral("resetList")}));
        QCOMPARE(view.rows.size(), 3);
        // Only the row with its own remark is checked field by field, showing the stored size,
        // date and remark reach the list in header order.
        for (const QStringList &row : view.rows)
            if (row.first() == QLatin1String("37报告.doc"))
                QCOMPARE(row, (QStringList{QStringLiteral("37报告.doc"), QStringLiteral("1.500M"),
                                           QStringLiteral("2024-03-05"), QStringLiteral("年度")}));

        QStringList headers;
        QList<int> widths, pictures;
        for (const SearchColumn &c : view.columns) {
            headers << c.text;
            widths << c.widthTwips;
            pictures << c.headerImage;
        }
        QCOMPARE(headers, (QStringList{QStringLiteral("文件"), QStringLiteral("大小"),
                                       QStringLiteral("存储时间"), QStringLiteral("备注")}));
        // The button variant uses four equal widths of 2500 twips, header pictures 1 to 4 and a
        // status with the count; the toolbar variant uses 3500, 2000, 2500 and 3000 with no
        // pictures and keeps the status.
        if (Variant(variant) == Variant::Button) {
            QCOMPARE(widths, (QList<int>{2500, 2500, 2500, 2500}));
            QCOMPARE(pictures, (QList<int>{1, 2, 3, 4}));
            QCOMPARE(view.status, QStringLiteral("您搜索出3个文件"));
        } else {
            QCOMPARE(widths, (QList<int>{3500, 2000, 2500, 3000}));
            QCOMPARE(pictures, (QList<int>{0, 0, 0, 0}));
            QCOMPARE(view.status, QStringLiteral("当前系统打开的为'文档'目录当前目录中有0个文件"));
        }
        QCOMPARE(r.prompter.boxes.size(), 0);
    }

    void searchWithoutResult_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("message");
        for (const QString &kind : TestDatabase::kinds()) {
            QTest::addRow("%s empty keyword, button", qPrintable(kind))
                << kind << int(Variant::Button) << QString() << QStringLiteral("请输入关键字！");
            QTest::addRow("%s empty keyword, toolbar", qPrintable(kind))
                << kind << int(Variant::Toolbar) << QString()
                << QStringLiteral("请输入要搜索的资料的关键字！");
            QTest::addRow("%s no match, button", qPrintable(kind))
                << kind << int(Variant::Button) << QStringLiteral("不存在")
                << QStringLiteral("没有您需要的资料！");
            QTest::addRow("%s no match, toolbar", qPrintable(kind))
                << kind << int(Variant::Toolbar) << QStringLiteral("不存在")
                << QStringLiteral("没有您需要的资料！");
            // Only public records are searched.
            QTest::addRow("%s private file only", qPrintable(kind))
                << kind << int(Variant::Button) << QStringLiteral("私人")
                << QStringLiteral("没有您需要的资料！");
        }
    }
    void searchWithoutResult() {
        QFETCH(int, variant);
        QFETCH(QString, keyword);
        QFETCH(QString, message);
        RIG(r);
        r.addFile(QStringLiteral("u1"), QStringLiteral("37私人.doc"), QStringLiteral("文档"));
        r.addFile(QStringLiteral("u1"), QStringLiteral("38公开.doc"), QStringLiteral("共享"));

        RecordingView view;
        view.text2 = keyword;
        // The view starts with a row and a status, so the checks below can prove neither was
        // cleared when nothing was listed.
        view.rows = {{QStringLiteral("before")}};
        view.status = QStringLiteral("before");
        PublicSearch search(r.ctx(), view);
        const Fetched<int> outcome = search.run(view.text2, Variant(variant));
        QVERIFY(sameBoxes(r.prompter.boxes, {{QStringLiteral("tell"), message, kTarnwick}}));
        // The list keeps what it showed; only a search with a keyword makes it visible.
        QCOMPARE(view.rows, (QList<QStringList>{{QStringLiteral("before")}}));
        QCOMPARE(view.status, QStringLiteral("before"));
        // An empty keyword is refused before the list is touched, with the told message as the
        // reason; a keyword that matches nothing still shows the list and counts zero.
        if (keyword.isEmpty()) {
            QCOMPARE(outcome.result, Result::Code::Refused);
            QCOMPARE(outcome.result.reason, message);
            QVERIFY(view.flow.isEmpty());
        } else {
            // Nothing found is no failure.
            QVERIFY(outcome.ok());
            QCOMPARE(outcome.value, 0);
            QCOMPARE(view.flow, QStringList{QStringLiteral("showList")});
        }
    }

    void searchQueryFails_data() { addKinds(); }
    void searchQueryFails() {
        RIG(r);
        // Dropping lbname on the test's own connection makes the search statement fail inside the
        // database.
        QVERIFY(QSqlQuery(r.tdb.sql()).exec(QStringLiteral("drop table lbname")));
        RecordingView view;
        view.text2 = QStringLiteral("报告");
        view.rows = {{QStringLiteral("before")}};
        view.status = QStringLiteral("before");
        PublicSearch search(r.ctx(), view);
        const Fetched<int> failed = search.run(view.text2);
        QCOMPARE(failed.result, Result::Code::Failed);
        QVERIFY(!failed.result.reason.isEmpty());
        // The headers without rows, no message, the status panel as it was.
        QCOMPARE(view.columns.size(), 4);
        QVERIFY(view.rows.isEmpty());
        QCOMPARE(view.status, QStringLiteral("before"));
        QCOMPARE(r.prompter.boxes.size(), 0);
    }

    // --- points ---

    void pointsRule_data() {
        // An integer, numeric text even with blanks around it, and null are raisable; empty text,
        // a word, or a number followed by a word are not. nullPointsStayNull shows a null jb lets
        // a share through and stays null.
        QTest::addColumn<QVariant>("jb");
        QTest::addColumn<bool>("raisable");
        QTest::newRow("number") << QVariant(4) << true;
        QTest::newRow("text of a number") << QVariant(QStringLiteral("1")) << true;
        QTest::newRow("blanks around") << QVariant(QStringLiteral(" 12 ")) << true;
        QTest::newRow("null") << QVariant(QMetaType(QMetaType::Int)) << true;
        QTest::newRow("empty text") << QVariant(QString()) << false;
        QTest::newRow("word") << QVariant(QStringLiteral("abc")) << false;
        QTest::newRow("number then word") << QVariant(QStringLiteral("1级")) << false;
    }
    void pointsRule() {
        QFETCH(QVariant, jb);
        QFETCH(bool, raisable);
        QCOMPARE(SharePoints::raisable(jb), raisable);
    }

    // --- public share ---

    void publicShareRefusals_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("messages"); // after the question
        // The chosen-file box is told before the "already shared" refusal, while the "please
        // select" refusal comes without it, so each row lists the boxes after the question in
        // order.
        const QString chosen = QStringLiteral("您要共享的文件为a.doc");
        const QString already = QStringLiteral("此文件已经是共享文件不能再次共享！");
        const QString select = QStringLiteral("请选定要共享的文件!");
        for (const QString &kind : TestDatabase::kinds()) {
            auto row = [&](const char *tag, const QString &setup, const QStringList &messages) {
                QTest::addRow("%s %s", qPrintable(kind), tag) << kind << setup << messages;
            };
            row("answer no", QStringLiteral("no"), {});
            row("no list item", QStringLiteral("noItem"), {select});
            row("empty item text", QStringLiteral("emptyItem"), {select});
            // No node selected, the node 共享 selected, or a non-empty search box all end in the
            // same refusal as a record already public.
            row("no tree node", QStringLiteral("noNode"), {chosen, already});
            row("folder 共享 selected", QStringLiteral("publicNode"), {chosen, already});
            row("search box not empty", QStringLiteral("searchText"), {chosen, already});
            row("already public", QStringLiteral("public"), {chosen, already});
            row("another user's file", QStringLiteral("otherUser"), {chosen, already});
        }
    }
    void publicShareRefusals() {
        QFETCH(QString, setup);
        QFETCH(QStringList, messages);
        RIG(r);
        r.addUser(QStringLiteral("u1"), QStringLiteral("1"));
        // For otherUser the file belongs to u2, so u1 has no record of it; for public it already
        // sits in 共享; otherwise it is u1's private file.
        r.addFile(setup == QLatin1String("otherUser") ? QStringLiteral("u2") : QStringLiteral("u1"),
                  QStringLiteral("a.doc"),
                  setup == QLatin1String("public") ? QStringLiteral("共享")
                                                   : QStringLiteral("文档u1\\文档"));
        FakeShareWindow w;
        if (setup == QLatin1String("noItem"))
            w.itemSelected = false;
        else if (setup == QLatin1String("emptyItem"))
            w.item.clear();
        else if (setup == QLatin1String("noNode"))
            w.nodeSelected = false;
        else if (setup == QLatin1String("publicNode"))
            w.node = QStringLiteral("共享");
        else if (setup == QLatin1String("searchText"))
            w.text2 = QStringLiteral("a");
        // The question is answered yes in every row but "no", so each refusal is reached after the
        // question.
        r.prompter.answers << (setup != QLatin1String("no"));
        // Captured before the command so the catalogue can be compared whole afterwards.
        const QStringList before = r.catalogue();

        ShareOperation op(r.ctx());
        const Result shared = op.sharePublicly(w.request());
        // A declined question is no refusal; a refusal carries the text it told.
        if (messages.isEmpty()) {
            QCOMPARE(shared, Result::Code::Cancelled);
            QVERIFY(shared.reason.isEmpty());
        } else {
            QCOMPARE(shared, Result::Code::Refused);
            QCOMPARE(shared.reason, messages.last());
        }

        // Expected dialogue: the question with a warning icon, then each message; the "please
        // select" message has kOstrelle and an information icon, the others kTarnwick and no icon.
        QList<Box> want = {
            {QStringLiteral("ask"), QStringLiteral("确定要共享文件？"), kOstrelle, Icon::Warning}};
        const QString select = QStringLiteral("请选定要共享的文件!");
        for (const QString &m : messages)
            want.append({QStringLiteral("tell"), m, m == select ? kOstrelle : kTarnwick,
                         m == select ? Icon::Information : Icon::None});
        QVERIFY(sameBoxes(r.prompter.boxes, want));
        QCOMPARE(r.catalogue(), before);
        // A refused or declined share leaves jb at the 1 it started with.
        QCOMPARE(r.jb().toInt(), 1);
    }

    void publicShare_data() { addKindsAndService(); }
    void publicShare() {
        RIG(r);
        // Registration writes the text "1"; it is raised as a number.
        r.addUser(QStringLiteral("u1"), QStringLiteral("1"));
        // u2 has its own a.doc in its own folder and jb 7, so the checks can show the share
        // touched only u1's record and u1's jb.
        r.addUser(QStringLiteral("u2"), 7);
        r.addFile(QStringLiteral("u1"), QStringLiteral("a.doc"), QStringLiteral("文档u1\\文档"));
        r.addFile(QStringLiteral("u2"), QStringLiteral("a.doc"), QStringLiteral("文档u2\\文档"));
        FakeShareWindow w;
        r.prompter.answers << true;

        ShareOperation op(r.ctx());
        // The closing box reports a reward of three, and jb goes from 1 to 4 below.
        QCOMPARE(op.sharePublicly(w.request()), Result::Code::Ok);
        QVERIFY(sameBoxes(
            r.prompter.boxes,
            {{QStringLiteral("ask"), QStringLiteral("确定要共享文件？"), kOstrelle, Icon::Warning},
             {QStringLiteral("tell"), QStringLiteral("您要共享的文件为a.doc"), kTarnwick},
             {QStringLiteral("tell"), QStringLiteral("a.doc共享完毕，奖励3分，恭喜您又升三级!"),
              kOstrelle, Icon::Information}}));
        QCOMPARE(r.jb().toInt(), 4);
        QCOMPARE(r.jb(QStringLiteral("u2")).toInt(), 7);
        // The record moved in place: new folder and date, everything else as it was.
        QCOMPARE(r.catalogue(),
                 (QStringList{QStringLiteral("u1|a.doc|doc|1.500M|") + r.today() +
                                  QStringLiteral("|季度报告|F:\\wenb\\upd\\upload\\doc|共享"),
                              QStringLiteral("u2|a.doc|doc|1.500M|2024-03-05|季度报告|"
                                             "F:\\wenb\\upd\\upload\\doc|文档u2\\文档")}));

        // A second share of the same record is refused and earns nothing.
        r.prompter.clear();
        r.prompter.answers << true;
        QCOMPARE(op.sharePublicly(w.request()), Result::Code::Refused);
        QCOMPARE(r.prompter.last(), QStringLiteral("此文件已经是共享文件不能再次共享！"));
        QCOMPARE(r.jb().toInt(), 4);
    }

    void publicShareFirstRecord_data() { publicShare_data(); }
    void publicShareFirstRecord() {
        // Two records of the same name in two folders: the one stored first is moved.
        RIG(r);
        // Starts at 2; the first share adds 3 and the second is refused, giving 5.
        r.addUser(QStringLiteral("u1"), 2);
        r.addFile(QStringLiteral("u1"), QStringLiteral("a.doc"), QStringLiteral("文档u1\\文档"));
        r.addFile(QStringLiteral("u1"), QStringLiteral("a.doc"), QStringLiteral("图片u1\\图片"));
        FakeShareWindow w;
        r.prompter.answers << true << true;
        ShareOperation op(r.ctx());
        QCOMPARE(op.sharePublicly(w.request()), Result::Code::Ok);
        // The record left outside 共享 is the 图片 one, proving the first-stored record was the one
        // moved.
        QCOMPARE(r.tdb.scalar(QStringLiteral("select lx from lbname where lx<>? order by id"),
                              {QStringLiteral("共享")}),
                 QVariant(QStringLiteral("图片u1\\图片")));
        // The first record is now public and refuses again.
        QCOMPARE(op.sharePublicly(w.request()), Result::Code::Refused);
        // One reward only: 2 plus 3.
        QCOMPARE(r.jb().toInt(), 5);
    }

    void nullPointsStayNull_data() { publicShare_data(); }
    // A null jb survives both a public and a personal share; the receiver is added with 0 so the
    // personal share can find its account, and two answers are queued for the two questions.
    void nullPointsStayNull() {
        RIG(r);
        r.addUser(QStringLiteral("u1"), QVariant(QMetaType(QMetaType::Int)));
        r.addUser(QStringLiteral("bob"), 0);
        r.addFile(QStringLiteral("u1"), QStringLiteral("a.doc"), QStringLiteral("文档u1\\文档"));
        FakeShareWindow w;
        w.text1 = QStringLiteral("bob");
        r.prompter.answers << true << true;
        ShareOperation op(r.ctx());
        QCOMPARE(op.sharePublicly(w.request()), Result::Code::Ok);
        QCOMPARE(op.shareWithUser(w.request()), Result::Code::Ok);
        QVERIFY(r.jb().isNull());
    }

    // --- personal share ---

    void personalShareRefusals_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QList<Box>>("messages"); // after the question
        // The boxes the refusal rows expect after the question, each with the title and icon the
        // share tells it with.
        const Box select{QStringLiteral("tell"),
                         QStringLiteral("请选定要分享的文件或请在右下角输入分享此资料人员名称!"),
                         kOstrelle, Icon::Information};
        const Box chosen{QStringLiteral("tell"), QStringLiteral("您要分享的文件为a.doc"),
                         kTarnwick};
        const Box notOwn{QStringLiteral("tell"),
                         QStringLiteral("您没有名为a.doc的文件记录，只能分享您自己存储的文件！"),
                         kOstrelle, Icon::Information};
        const Box tooLong{QStringLiteral("tell"), QStringLiteral("分享人员名称不能超过50个字符！"),
                          kOstrelle, Icon::Warning};
        const Box nobody{QStringLiteral("tell"),
                         QStringLiteral("没有名为“nobody”的用户，请检查分享人员名称！"), kTarnwick};
        for (const QString &kind : TestDatabase::kinds()) {
            auto row = [&](const char *tag, const QString &setup, const QList<Box> &messages) {
                QTest::addRow("%s %s", qPrintable(kind), tag) << kind << setup << messages;
            };
            row("answer no", QStringLiteral("no"), {});
            row("no list item", QStringLiteral("noItem"), {select});
            row("empty item text", QStringLiteral("emptyItem"), {select});
            // A missing receiver counts as a missing selection and gets the same "please select"
            // message as a missing item.
            row("no receiver", QStringLiteral("noReceiver"), {select});
            row("another user's file", QStringLiteral("otherUser"), {chosen, notOwn});
            // The same answer on every backend, before any statement: SQLite would store it.
            row("receiver too long", QStringLiteral("longReceiver"), {tooLong});
            // A name without an account: no record, and no point for it.
            row("receiver without account", QStringLiteral("nobody"), {chosen, nobody});
        }
    }
    void personalShareRefusals() {
        QFETCH(QString, setup);
        QFETCH(QList<Box>, messages);
        RIG(r);
        // u1 starts at 4 and owns a public file, since a personal share accepts a file in any
        // folder of the sharer's.
        r.addUser(QStringLiteral("u1"), 4);
        r.addFile(setup == QLatin1String("otherUser") ? QStringLiteral("u2") : QStringLiteral("u1"),
                  QStringLiteral("a.doc"), QStringLiteral("共享"));
        FakeShareWindow w;
        // The receiver has no account in this test; every row is refused before that matters
        // except "nobody", which checks the missing account itself.
        w.text1 = QStringLiteral("bob");
        if (setup == QLatin1String("noItem"))
            w.itemSelected = false;
        else if (setup == QLatin1String("emptyItem"))
            w.item.clear();
        else if (setup == QLatin1String("noReceiver"))
            w.text1.clear();
        else if (setup == QLatin1String("longReceiver"))
            w.text1 = QString(51, QLatin1Char('b'));
        else if (setup == QLatin1String("nobody"))
            w.text1 = QStringLiteral("nobody");
        r.prompter.answers << (setup != QLatin1String("no"));
        const QStringList before = r.catalogue();

        ShareOperation op(r.ctx());
        const Result shared = op.shareWithUser(w.request());
        if (messages.isEmpty()) {
            QCOMPARE(shared, Result::Code::Cancelled);
            QVERIFY(shared.reason.isEmpty());
        } else {
            QCOMPARE(shared, Result::Code::Refused);
            QCOMPARE(shared.reason, messages.last().text);
        }
        // The personal share asks its own question, with kOstrelle and a warning icon, before any
        // row's messages.
        QList<Box> want = {{QStringLiteral("ask"), QStringLiteral("确定要与他人分享文件？"),
                            kOstrelle, Icon::Warning}};
        want += messages;
        QVERIFY(sameBoxes(r.prompter.boxes, want));
        QCOMPARE(r.catalogue(), before);
        QCOMPARE(r.jb().toInt(), 4);
    }

    void personalShare_data() { publicShare_data(); }
    void personalShare() {
        RIG(r);
        r.addUser(QStringLiteral("u1"), 4);
        r.addUser(QStringLiteral("bob"), 2);
        // Any file of the sharer can be handed on, a public one too.
        r.addFile(QStringLiteral("u1"), QStringLiteral("a.doc"), QStringLiteral("共享"));
        FakeShareWindow w;
        // Node 共享 and a non-empty search box, which would refuse a public share, do not stop a
        // personal one.
        w.node = QStringLiteral("共享");
        w.text2 = QStringLiteral("anything");
        w.text1 = QStringLiteral("bob");
        r.prompter.answers << true;
        const QStringList before = r.catalogue();

        ShareOperation op(r.ctx());
        QCOMPARE(op.shareWithUser(w.request()), Result::Code::Ok);
        const QString closing =
            QStringLiteral("a.doc分享完毕，请让对方创建'分享'文件夹!奖励1分，恭喜您又升一级");
        QVERIFY(
            sameBoxes(r.prompter.boxes,
                      {{QStringLiteral("ask"), QStringLiteral("确定要与他人分享文件？"), kOstrelle,
                        Icon::Warning},
                       {QStringLiteral("tell"), QStringLiteral("您要分享的文件为a.doc"), kTarnwick},
                       {QStringLiteral("tell"), closing, kOstrelle, Icon::Information}}));
        // The personal share adds one: 4 becomes 5.
        QCOMPARE(r.jb().toInt(), 5);
        // The sharer's record as it was, and one new record for bob without url and path.
        const QString bobs = QStringLiteral("bob|a.doc|<null>|1.500M|") + r.today() +
                             QStringLiteral("|季度报告|<null>|分享");
        QCOMPARE(r.catalogue(), before + QStringList{bobs});
        // bob's own account earns nothing.
        QCOMPARE(
            r.tdb.scalar(QStringLiteral("select jb from name where us=?"), {QStringLiteral("bob")})
                .toInt(),
            2);

        // The same share again: bob has the file, so no second record and no second point.
        r.prompter.clear();
        r.prompter.answers << true;
        // Refused because the receiver already holds the file; the catalogue and jb stay as after
        // the first share.
        QCOMPARE(op.shareWithUser(w.request()), Result::Code::Refused);
        QCOMPARE(r.prompter.last(), QStringLiteral("“bob”已经有此文件，不能再次分享！"));
        QCOMPARE(r.catalogue(), before + QStringList{bobs});
        QCOMPARE(r.jb().toInt(), 5);
    }

    // One file handed to one receiver over and over: one copy and one point, however often,
    // and a copy the receiver deleted comes again for nothing.
    void repeatedShareEarnsOnce_data() { publicShare_data(); }
    // Thirty identical shares: only the first succeeds, the other twenty-nine are refused because
    // the receiver already has the copy, so exactly one record and one point result.
    void repeatedShareEarnsOnce() {
        RIG(r);
        r.addUser(QStringLiteral("u1"), 4);
        r.addUser(QStringLiteral("bob"), 2);
        r.addFile(QStringLiteral("u1"), QStringLiteral("0a.doc"), QStringLiteral("文档u1\\文档"));
        FakeShareWindow w;
        w.item = QStringLiteral("0a.doc");
        w.text1 = QStringLiteral("bob");
        ShareOperation op(r.ctx());
        int shared = 0;
        for (int i = 0; i < 30; ++i) {
            r.prompter.answers << true;
            if (op.shareWithUser(w.request()) == Result::Code::Ok)
                ++shared;
        }
        QCOMPARE(shared, 1);
        const QString bobsCopies = QStringLiteral("select count(*) from lbname where us='bob'");
        QCOMPARE(r.tdb.scalar(bobsCopies).toInt(), 1);
        QCOMPARE(r.jb().toInt(), 5);

        // With the receiver's copy deleted, the next share succeeds again but its closing message
        // says no points are given this time, and jb stays 5.
        QVERIFY(r.tdb.exec(QStringLiteral("delete from lbname where us='bob'")));
        r.prompter.clear();
        r.prompter.answers << true;
        QCOMPARE(op.shareWithUser(w.request()), Result::Code::Ok);
        QCOMPARE(r.prompter.last(),
                 QStringLiteral("0a.doc分享完毕，请让对方创建'分享'文件夹!此文件以前分享给对方时"
                                "已经奖励过积分，这次不再奖励。"));
        QCOMPARE(r.tdb.scalar(bobsCopies).toInt(), 1);
        QCOMPARE(r.jb().toInt(), 5);
    }

    // A file shared publicly, deleted and stored again under the same remote name goes public
    // again, for nothing; the same name stored by another user is another file and pays.
    void publicSharePaysOncePerFile_data() { publicShare_data(); }
    // u1's public share adds 3 (4 to 7). After the record is deleted and stored again under the
    // same name and folder, a second public share goes through with the "no reward again" message,
    // and jb stays 7.
    void publicSharePaysOncePerFile() {
        RIG(r);
        r.addUser(QStringLiteral("u1"), 4);
        r.addUser(QStringLiteral("u2"), 4);
        const QString folder = QStringLiteral("文档u1\\文档");
        r.addFile(QStringLiteral("u1"), QStringLiteral("0a.doc"), folder);
        FakeShareWindow w;
        w.item = QStringLiteral("0a.doc");
        ShareOperation op(r.ctx());
        r.prompter.answers << true;
        QCOMPARE(op.sharePublicly(w.request()), Result::Code::Ok);
        QCOMPARE(r.jb().toInt(), 7);

        // Deleted (the record goes), then stored again into the same folder.
        QVERIFY(r.tdb.exec(QStringLiteral("delete from lbname where name='0a.doc'")));
        r.addFile(QStringLiteral("u1"), QStringLiteral("0a.doc"), folder);
        r.prompter.clear();
        r.prompter.answers << true;
        QCOMPARE(op.sharePublicly(w.request()), Result::Code::Ok);
        QCOMPARE(r.prompter.last(),
                 QStringLiteral("0a.doc共享完毕。此文件以前共享时已经奖励过积分，这次不再奖励。"));
        QCOMPARE(
            r.tdb.scalar(QStringLiteral("select lx from lbname where name='0a.doc'")).toString(),
            QStringLiteral("共享"));
        QCOMPARE(r.jb().toInt(), 7);
        // u2 never shared anything, so its jb stays 4.
        QCOMPARE(r.jb(QStringLiteral("u2")).toInt(), 4);
    }

    void shareWithOneself_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("receiver");
        const QStringList kinds = TestDatabase::kinds() << QStringLiteral("service");
        for (const QString &kind : kinds) {
            QTest::addRow("%s same name", qPrintable(kind)) << kind << QStringLiteral("u1");
            // Both rows are refused, so the receiver is compared with the user without regard to
            // case.
            QTest::addRow("%s other case", qPrintable(kind)) << kind << QStringLiteral("U1");
        }
    }
    void shareWithOneself() {
        QFETCH(QString, receiver);
        RIG(r);
        r.addUser(QStringLiteral("u1"), 4);
        r.addFile(QStringLiteral("u1"), QStringLiteral("a.doc"), QStringLiteral("文档u1\\文档"));
        FakeShareWindow w;
        w.text1 = receiver;
        r.prompter.answers << true;
        const QStringList before = r.catalogue();
        ShareOperation op(r.ctx());
        // Refused before any statement: catalogue and jb stay as they were.
        QCOMPARE(op.shareWithUser(w.request()), Result::Code::Refused);
        QCOMPARE(r.prompter.last(), QStringLiteral("不能把文件分享给自己！"));
        QCOMPARE(r.catalogue(), before);
        QCOMPARE(r.jb().toInt(), 4);
    }

    // --- a share and its points together or not at all ---

    void failedShareChangesNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("personal");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("event");
        // Four rows per kind: the public share fails on the lbname update (moving the record) or
        // the name update (jb); the personal share fails on the lbname insert (the receiver's
        // record) or the name update.
        for (const QString &kind : TestDatabase::kinds()) {
            QTest::addRow("%s public, record refused", qPrintable(kind))
                << kind << false << QStringLiteral("lbname") << QStringLiteral("update");
            QTest::addRow("%s public, points refused", qPrintable(kind))
                << kind << false << QStringLiteral("name") << QStringLiteral("update");
            QTest::addRow("%s personal, record refused", qPrintable(kind))
                << kind << true << QStringLiteral("lbname") << QStringLiteral("insert");
            QTest::addRow("%s personal, points refused", qPrintable(kind))
                << kind << true << QStringLiteral("name") << QStringLiteral("update");
        }
    }
    void failedShareChangesNothing() {
        QFETCH(bool, personal);
        QFETCH(QString, table);
        QFETCH(QString, event);
        RIG(r);
        r.addUser(QStringLiteral("u1"), 4);
        r.addUser(QStringLiteral("bob"), 0);
        r.addFile(QStringLiteral("u1"), QStringLiteral("a.doc"), QStringLiteral("文档u1\\文档"));
        // The trigger is installed only after the setup rows are written, so only the share's own
        // changes are refused.
        r.refuseChanges(table, event);
        FakeShareWindow w;
        w.text1 = QStringLiteral("bob");
        r.prompter.answers << true;
        const QStringList before = r.catalogue();

        ShareOperation op(r.ctx());
        const Result outcome =
            personal ? op.shareWithUser(w.request()) : op.sharePublicly(w.request());
        // Whichever of the two writes is refused, neither the catalogue nor jb changes, so the
        // record and jb are written together or not at all.
        QCOMPARE(outcome, Result::Code::Failed);
        QCOMPARE(r.catalogue(), before);
        QCOMPARE(r.jb().toInt(), 4);
        // The failure is told, with the database's reason, instead of the closing message.
        const Box &last = r.prompter.boxes.last();
        QVERIFY2(last.text.startsWith(personal ? QStringLiteral("分享失败：")
                                               : QStringLiteral("共享失败：")),
                 qPrintable(last.text));
        QVERIFY2(last.text.contains(QStringLiteral("refused by test")), qPrintable(last.text));
        QCOMPARE(last.title, kOstrelle);
        QCOMPARE(last.icon, Icon::Critical);
        // Three boxes: the question, the chosen-file box, and the failure box in place of the
        // closing message.
        QCOMPARE(r.prompter.boxes.size(), 3);

        // The connection is usable afterwards: without the refusal the same share goes through.
        QVERIFY(QSqlQuery(r.tdb.sql())
                    .exec(QStringLiteral("drop trigger refuse_%1%2")
                              .arg(table, r.tdb.config().dbDriver == QLatin1String("QSQLITE")
                                              ? QString()
                                              : QStringLiteral(" on ") + table)));
        r.prompter.answers << true;
        QCOMPARE(personal ? op.shareWithUser(w.request()) : op.sharePublicly(w.request()),
                 Result::Code::Ok);
        // On the second try the share succeeds with the usual reward, personal 4 to 5 and public 4
        // to 7, proving the failed attempt left no open transaction on the connection.
        QCOMPARE(r.jb().toInt(), personal ? 5 : 7);
    }

    // The user's own record cannot be read because the database failed under the look-up:
    // that is a failure, told with its reason, never a refusal about his own file. On a
    // database of its own the look-up fails inside it (SQLite: another client holds the file
    // locked; PostgreSQL: the table cannot be read). Through the service the database goes
    // away while the service still answers its health call: the program hears that the
    // service cannot reach its database, as a lost database of its own is heard, and the
    // command adds no box. "share": it goes between the look-up and the share itself.
    void lookupFailureIsNoRefusal_data() {
        // Every kind runs all four commands with the database broken before the look-up; two more
        // service rows break it during the two shares, at the "locking" pause.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("moment");
        const QStringList commands{QStringLiteral("public share"), QStringLiteral("personal share"),
                                   QStringLiteral("pop-up delete"), QStringLiteral("menu delete")};
        for (const QString &kind :
             {QStringLiteral("sqlite"), QStringLiteral("postgresql"), QStringLiteral("service")})
            for (const QString &command : commands)
                QTest::addRow("%s %s", qPrintable(kind), qPrintable(command))
                    << kind << command << QStringLiteral("lookup");
        // mid(0, 2) takes only the two share commands, since the pause point exists on
        // ShareOperation only.
        for (const QString &command : commands.mid(0, 2))
            QTest::addRow("service %s, database gone at the share", qPrintable(command))
                << QStringLiteral("service") << command << QStringLiteral("share");
    }
    void lookupFailureIsNoRefusal() {
        QFETCH(QString, command);
        QFETCH(QString, moment);
        RIG(r);
        r.addUser(QStringLiteral("u1"), 4);
        r.addUser(QStringLiteral("bob"), 0);
        r.addFile(QStringLiteral("u1"), QStringLiteral("a.doc"), QStringLiteral("文档u1\\文档"));
        const QStringList before = r.catalogue();
        // kind is the variable RIG fetched.
        const bool service = kind == QLatin1String("service");
        const bool sqlite = kind == QLatin1String("sqlite");

        // The client's own connection: on SQLite one that waits a moment only for a lock.
        Config config = service ? r.config : r.tdb.config();
        // A 200 ms busy timeout makes the look-up fail soon after it meets the exclusive lock
        // instead of waiting.
        if (sqlite)
            config.dbConnectOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=200");
        // A separate connection named lookup-client, so on SQLite the locker's exclusive
        // transaction blocks the command's reads, while tdb's own connection stays free to break
        // and mend. On the service it is never opened, because the commands go through the remote
        // storage.
        Database db(config, QStringLiteral("lookup-client"));
        SqlStorage direct(db);
        if (!service)
            QVERIFY2(db.openConn(), qPrintable(db.lastError()));
        QStringList heard;
        // Collects what the storage reports when the service says it lost its database; exactly
        // one report is expected.
        if (service)
            static_cast<ServiceStorage *>(r.storage.get())
                ->onConnectionLost([&heard](const QString &why) { heard << why; });
        // Built by hand instead of r.ctx() so local kinds use the separate connection above.
        AppContext ctx{r.session, r.prompter, config, r.clock,
                       service ? *r.storage : static_cast<Storage &>(direct)};

        QSqlDatabase locker;
        bool fault = false;
        // fault is set first so mend knows there is something to undo. The service path refuses
        // new connections to its database while the service still answers; SQLite takes an
        // exclusive lock on a second connection; PostgreSQL revokes read access to lbname.
        const auto breakDatabase = [&] {
            fault = true;
            if (service) {
                QVERIFY(r.tdb.allowConnections(false));
            } else if (sqlite) {
                locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                   QStringLiteral("lookup-locker"));
                locker.setDatabaseName(config.dbFile);
                QVERIFY(locker.open());
                QVERIFY(QSqlQuery(locker).exec(QStringLiteral("begin exclusive")));
            } else {
                QSqlQuery q(r.tdb.sql());
                QVERIFY2(q.exec(QStringLiteral("revoke select on lbname from current_user")),
                         qPrintable(q.lastError().text()));
            }
        };
        // Runs at most once, through the fault flag: it is called explicitly before the final
        // checks and again by the scope guard, which also covers a QVERIFY that returns early.
        const auto mend = [&] {
            if (!fault)
                return;
            fault = false;
            if (service) {
                r.tdb.allowConnections(true);
            } else if (sqlite) {
                // Rolling back releases the lock; the handle is closed and reset before
                // removeDatabase so no QSqlDatabase still refers to the connection being removed.
                QSqlQuery(locker).exec(QStringLiteral("rollback"));
                locker.close();
                locker = QSqlDatabase();
                QSqlDatabase::removeDatabase(QStringLiteral("lookup-locker"));
            } else {
                QSqlQuery(r.tdb.sql())
                    .exec(QStringLiteral("grant select on lbname to current_user"));
            }
        };
        const auto mended = qScopeGuard(mend);
        // For "lookup" the database is broken before the command starts; for "share" the pause
        // point below breaks it after the look-up has succeeded.
        if (moment == QLatin1String("lookup"))
            breakDatabase();

        FakeShareWindow w;
        w.text1 = QStringLiteral("bob");
        r.prompter.answers << true;
        QString what;
        QString kept;
        if (command.endsWith(QLatin1String("share"))) {
            const bool personal = command.startsWith(QLatin1String("personal"));
            what = personal ? QStringLiteral("分享失败：") : QStringLiteral("共享失败：");
            kept = personal ? QStringLiteral("没有写入分享记录，积分也没有改变。")
                            : QStringLiteral("文件和积分都没有改变。");
            ShareOperation op(ctx);
            // The operation calls this hook at named steps; breaking at "locking" lets the look-up
            // pass and fails the share itself.
            op.setPausePoint([&](const QString &where) {
                if (moment == QLatin1String("share") && where == QLatin1String("locking"))
                    breakDatabase();
            });
            const Result outcome =
                personal ? op.shareWithUser(w.request()) : op.sharePublicly(w.request());
            // On the service the loss is reported as NoConnection; on a local database the command
            // fails with the database's reason.
            QCOMPARE(outcome, service ? Result::Code::NoConnection : Result::Code::Failed);
        } else {
            what = QStringLiteral("删除失败：");
            kept = QStringLiteral("。文件记录仍然保留。");
            DeleteOperation op(ctx);
            // The delete may finish during start(), when the spy already holds its signal, or
            // later, which is waited for up to 30 seconds.
            QSignalSpy done(&op, &DeleteOperation::finished);
            op.start({w.item}, command.startsWith(QLatin1String("pop-up"))
                                   ? DeleteOperation::Variant::PopUp
                                   : DeleteOperation::Variant::Menu);
            QVERIFY(done.count() == 1 || done.wait(30000));
        }
        // Proves the database was actually broken; for the "share" rows it also proves the
        // "locking" step was reached.
        QVERIFY(fault);

        // None of these refusals may be shown: a failed look-up must never read as a public file,
        // a missing right or a record that is not his.
        const QStringList refusals{QStringLiteral("此文件已经是共享文件不能再次共享！"),
                                   QStringLiteral("您无权限删除此文件！"),
                                   QStringLiteral("您没有名为a.doc的文件记录，只能分享您自己存储的"
                                                  "文件！")};
        for (const QString &text : r.prompter.texts())
            QVERIFY2(!refusals.contains(text), qPrintable(text));
        // On the service the command adds no critical box of its own; the one report comes from
        // the connection-lost handler and names the service URL.
        if (service) {
            // Only the boxes before the look-up; the program tells why, once.
            for (const Box &b : std::as_const(r.prompter.boxes))
                QVERIFY2(b.icon != Icon::Critical, qPrintable(b.text));
            QCOMPARE(heard, QStringList{QStringLiteral("服务暂时无法访问数据库（") +
                                        r.config.serviceUrl + QStringLiteral("）")});
        } else {
            // On a local database the last box is a critical failure that begins with the
            // command's prefix and ends with what was kept.
            const Box &last = r.prompter.boxes.last();
            QVERIFY2(last.text.startsWith(what) && last.text.endsWith(kept), qPrintable(last.text));
            // The database's own reason stands between them.
            QVERIFY2(last.text.size() > what.size() + kept.size() + 1, qPrintable(last.text));
            QCOMPARE(last.title, kOstrelle);
            QCOMPARE(last.icon, Icon::Critical);
        }
        // Mended before the final reads, since the catalogue and jb cannot be read while the
        // database is broken.
        mend();
        QCOMPARE(r.catalogue(), before);
        QCOMPARE(r.jb().toInt(), 4);
    }

    // Runs on SQLite only, which keeps the word "abc" in the integer column; the public share then
    // fails, telling that jb is not a number and that nothing changed, on two lines, and leaves
    // both the record and jb as they were.
    void pointsThatAreNoNumber() {
        // Only SQLite keeps a word in the integer column; the share is refused as a failure.
        Rig r(QStringLiteral("sqlite"));
        OSTRELLE_REQUIRE_DB(r.tdb);
        r.addUser(QStringLiteral("u1"), QStringLiteral("abc"));
        r.addFile(QStringLiteral("u1"), QStringLiteral("a.doc"), QStringLiteral("文档u1\\文档"));
        FakeShareWindow w;
        r.prompter.answers << true;
        const QStringList before = r.catalogue();
        ShareOperation op(r.ctx());
        QCOMPARE(op.sharePublicly(w.request()), Result::Code::Failed);
        QCOMPARE(r.catalogue(), before);
        QCOMPARE(r.jb(), QVariant(QStringLiteral("abc")));
        QCOMPARE(r.prompter.last(),
                 QStringLiteral("共享失败：账户的积分不是数字\n文件和积分都没有改变。"));
    }
};

// Runs the tests without a GUI application; QSignalSpy::wait in the delete rows still needs the
// event loop this main provides.
QTEST_GUILESS_MAIN(SharesTest)
#include "shares_test.moc"
