/*
 * Tests FolderCommands by running each command against a test database through a Rig that bundles
 * the database, a scripted prompter, a session for user u1, a clock and a widget-free Window. Each
 * test seeds fwjj rows with addFolder, sets the typed name and the selected node on the window,
 * and queues yes/no answers for confirmations. It then calls run and checks the boolean result,
 * the message boxes the prompter recorded, the rows left in fwjj, and the window's added nodes and
 * unload count. Most tests repeat over every kind from TestDatabase::kinds(), so the same
 * expectations must hold on each server.
 */
#include "appcontext.h"
#include "folders/foldercommands.h"
#include "scriptedprompter.h"
#include "testclock.h"
#include "testdatabase.h"

#include <QSqlQuery>
#include <QtTest>

using Command = FolderCommands::Command;
using Icon = Prompter::Icon;

// Registers Command with Qt's meta-type system so that QTest::addColumn<Command> and QFETCH can
// carry it in data rows.
Q_DECLARE_METATYPE(FolderCommands::Command)

namespace {

// The main window's part, without widgets: a name, a selection, and what the commands did.
struct Window : FolderWindow {
    // What the window hands a command: the name typed and the selected node.
    FolderRequest request() const {
        // The node text is passed only when a node is selected (position > 0); position 0 gives
        // nullopt. The last field is true only for node 1, the root. Example: select(2, "合同")
        // yields text 合同, position 2, root false.
        return {name, position > 0 ? std::optional<QString>(text) : std::nullopt, position,
                position == 1};
    }
    // Records each node a command adds so tests can compare its parent position and text; messages
    // expects parent 0 for Command3 and Dkd and the selected position for Command4 and Xkd.
    void addNewFolderNode(int parentPosition, const QString &t) override {
        added << qMakePair(parentPosition, t);
    }
    // messages expects exactly one unload after a change and none otherwise.
    void unload() override { ++unloads; }

    // The root is node 1; folders follow in the order of the test's tree.
    void select(int pos, const QString &t) {
        position = pos;
        text = t;
    }

    QString name;
    // 0 means nothing is selected, which request turns into an absent node text.
    int position = 0;
    QString text;
    QList<QPair<int, QString>> added;
    int unloads = 0;
};

struct Rig {
    // Defaults to the sqlite kind; u1 is the session user, the default owner of seeded folders and
    // the us value expected in rows().
    explicit Rig(const QString &kind = QStringLiteral("sqlite")) : tdb(kind) {
        session.user = QStringLiteral("u1");
    }
    // Builds a fresh AppContext from references to the rig's members, so the rig must outlive any
    // FolderCommands that uses it.
    AppContext ctx() { return {session, prompter, tdb.config(), clock, tdb.storage()}; }
    bool run(Command c) {
        // A new FolderCommands on each run, so nothing carries between runs except the database,
        // the prompter's queues and the window.
        FolderCommands commands(ctx(), window);
        return commands.run(c, window.request());
    }
    // iad is the row's own number and ind its parent's iad, with 0 for a top-level folder.
    void addFolder(int iad, int ind, const QString &name,
                   const QString &user = QStringLiteral("u1")) {
        tdb.addFolder(iad, ind, name, user);
    }
    int count() { return tdb.scalar(QStringLiteral("select count(*) from fwjj")).toInt(); }
    // "us|wjj|ind" of every folder, sorted (the servers number new rows differently).
    QStringList rows() {
        QStringList out;
        QSqlQuery q(tdb.sql());
        // Sorting afterwards makes the comparison independent of the order each server returns
        // rows in.
        q.exec(QStringLiteral("select us, wjj, ind from fwjj"));
        while (q.next())
            out << q.value(0).toString() + QLatin1Char('|') + q.value(1).toString() +
                       QLatin1Char('|') + QString::number(q.value(2).toLongLong());
        out.sort();
        return out;
    }
    QVariant iadOf(const QString &name) {
        // Ordered by iad so that, with duplicate names, the lowest number comes first.
        return tdb.scalar(QStringLiteral("select iad from fwjj where wjj = ? order by iad"),
                          {name});
    }

    TestDatabase tdb;
    ScriptedPrompter prompter;
    Session session;
    TestClock clock;
    Window window;
};

// Takes the list by value, so expected literals are sorted the same way rows() sorts its output.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// One data row per database kind, named after the kind.
void kindRows() {
    QTest::addColumn<QString>("kind");
    for (const QString &k : TestDatabase::kinds())
        QTest::newRow(qPrintable(k)) << k;
}

} // namespace

class FolderCommandsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every message of every command. The user u1 has 合同 (iad 12) and 年度财务报表汇总,
    // shown cut to 年度财务报表; the root is node 1, 合同 node 2, the cut one node 3.
    void messages_data() {
        // yes is the answer queued for a confirmation, texts the messages in the order shown,
        // changed the expected run result, and rowsAfter the fwjj count starting from two seeded
        // rows.
        QTest::addColumn<Command>("command");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("node");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<int>("rowsAfter");

        // Expected only in Command1 rows, and always first there, because the question comes
        // before the node checks.
        const QString ask = QStringLiteral("确定要删除目录？");
        const QString pick = QStringLiteral("请选择父目录");
        const QString n = QStringLiteral("资料");

        // With an empty name nothing is written: the count stays at the two seeded rows.
        QTest::newRow("Command3 empty")
            << Command::Command3 << QString() << 2 << true
            << QStringList{QStringLiteral("请给目录起名！")} << false << 2;
        QTest::newRow("Command3 done")
            << Command::Command3 << n << 0 << true
            << QStringList{QStringLiteral("目录创建成功,请重新启动系统！")} << true << 3;
        QTest::newRow("dkd empty") << Command::Dkd << QString() << 0 << true
                                   << QStringList{QStringLiteral("请给父目录起名！")} << false << 2;
        QTest::newRow("dkd done") << Command::Dkd << n << 1 << true
                                  << QStringList{QStringLiteral("父目录创建成功,请重新启动系统！")}
                                  << true << 3;

        QTest::newRow("Command4 empty")
            << Command::Command4 << QString() << 2 << true
            << QStringList{QStringLiteral("请给目录起名！")} << false << 2;
        QTest::newRow("Command4 no node")
            << Command::Command4 << n << 0 << true << QStringList{pick} << false << 2;
        QTest::newRow("Command4 root")
            << Command::Command4 << n << 1 << true
            << QStringList{QStringLiteral("根目录下不能创建子目录，请用“父目录”创建！")} << false
            << 2;
        // Node 3 shows the cut text 年度财务报表, which matches no stored wjj exactly, so no parent is
        // found and nothing is created.
        QTest::newRow("Command4 cut name")
            << Command::Command4 << n << 3 << true
            << QStringList{QStringLiteral("找不到名为“年度财务报表”的父目录，子目录没有创建！")}
            << false << 2;
        QTest::newRow("Command4 done")
            << Command::Command4 << n << 2 << true
            << QStringList{QStringLiteral("目录创建成功,请重新启动系统！")} << true << 3;

        QTest::newRow("xkd empty") << Command::Xkd << QString() << 2 << true
                                   << QStringList{QStringLiteral("请给子目录起名！")} << false << 2;
        QTest::newRow("xkd no node")
            << Command::Xkd << n << 0 << true << QStringList{pick} << false << 2;
        QTest::newRow("xkd root") << Command::Xkd << n << 1 << true
                                  << QStringList{QStringLiteral(
                                         "根目录下不能创建子目录，请用“设置父目录”创建！")}
                                  << false << 2;
        QTest::newRow("xkd done") << Command::Xkd << n << 2 << true
                                  << QStringList{QStringLiteral("子目录创建成功,请重新启动系统！")}
                                  << true << 3;

        // Answering no stops Command1 after the question alone, with no further message.
        QTest::newRow("Command1 no")
            << Command::Command1 << QString() << 2 << false << QStringList{ask} << false << 2;
        QTest::newRow("Command1 no node")
            << Command::Command1 << QString() << 0 << true
            << QStringList{ask, QStringLiteral("请选定要删除的目录！")} << false << 2;
        QTest::newRow("Command1 root")
            << Command::Command1 << QString() << 1 << true
            << QStringList{ask, QStringLiteral("根目录不能删除！")} << false << 2;
        QTest::newRow("Command1 cut name")
            << Command::Command1 << QString() << 3 << true
            << QStringList{ask,
                           QStringLiteral("找不到名为“年度财务报表”的目录，没有删除任何目录！")}
            << false << 2;
        // rowsAfter 1: only 合同's record is removed and 年度财务报表汇总 stays.
        QTest::newRow("Command1 done")
            << Command::Command1 << QString() << 2 << true
            << QStringList{ask, QStringLiteral("删除成功，请重新启动系统！")} << true << 1;
    }
    void messages() {
        QFETCH(Command, command);
        QFETCH(QString, name);
        QFETCH(int, node);
        QFETCH(bool, yes);
        QFETCH(QStringList, texts);
        QFETCH(bool, changed);
        QFETCH(int, rowsAfter);

        Rig r;
        OSTRELLE_REQUIRE_DB(r.tdb);
        // Both seeds are top level, iad 12 and 13, owned by u1.
        r.addFolder(12, 0, QStringLiteral("合同"));
        r.addFolder(13, 0, QStringLiteral("年度财务报表汇总"));
        // Indexed by node: 0 has no text, 1 is the root showing the user name, 2 and 3 the folders
        // as displayed.
        const QString nodeTexts[] = {QString(), QStringLiteral("u1"), QStringLiteral("合同"),
                                     QStringLiteral("年度财务报表")};
        r.window.name = name;
        r.window.select(node, nodeTexts[node]);
        // Every row queues one answer; rows whose expected texts hold no question leave it unused.
        r.prompter.answers.enqueue(yes);

        QCOMPARE(r.run(command), changed);
        QCOMPARE(r.prompter.texts(), texts);
        for (const ScriptedPrompter::Box &b : std::as_const(r.prompter.boxes)) {
            // Questions and information boxes must differ in title and icon; any box that is not a
            // question must be a tell.
            if (b.kind == QLatin1String("ask")) {
                QCOMPARE(b.title, QStringLiteral("Ostrelle"));
                QCOMPARE(b.icon, Icon::Warning);
            } else {
                QCOMPARE(b.kind, QStringLiteral("tell"));
                QCOMPARE(b.title, QStringLiteral("Tarnwick")); // the application title
                QCOMPARE(b.icon, Icon::None);
            }
        }
        // Only a change ends the program, after its message.
        QCOMPARE(r.window.unloads, changed ? 1 : 0);
        QCOMPARE(r.count(), rowsAfter);

        const bool creates = command != Command::Command1;
        // Example: "Command4 done" with name 资料 must add (2, 资料) under the selected 合同 node, while
        // "Command3 done" adds (0, 资料) at the top.
        if (changed && creates) {
            // The new node at once, image 1, at the top or under the selected node.
            const bool sub = command == Command::Command4 || command == Command::Xkd;
            QCOMPARE(r.window.added, (QList<QPair<int, QString>>{qMakePair(sub ? 2 : 0, name)}));
        } else {
            QVERIFY(r.window.added.isEmpty());
        }
    }

    void topLevelRecord_data() { kindRows(); }
    void topLevelRecord() {
        QFETCH(QString, kind);
        // Each command gets its own rig, so the second starts from an empty table; the single row
        // must have ind 0 and an iad greater than zero chosen by the database.
        for (Command c : {Command::Command3, Command::Dkd}) {
            Rig r(kind);
            OSTRELLE_REQUIRE_DB(r.tdb);
            r.window.name = QStringLiteral("合同");
            QVERIFY(r.run(c));
            QCOMPARE(r.rows(), QStringList{QStringLiteral("u1|合同|0")});
            QVERIFY(r.iadOf(QStringLiteral("合同")).toLongLong() > 0); // numbered by the database
        }
    }

    void subFolderRecord_data() { kindRows(); }
    void subFolderRecord() {
        QFETCH(QString, kind);
        for (Command c : {Command::Command4, Command::Xkd}) {
            Rig r(kind);
            OSTRELLE_REQUIRE_DB(r.tdb);
            r.addFolder(12, 0, QStringLiteral("合同"));
            // Another user's 合同 is no parent of u1's folders.
            r.addFolder(5, 0, QStringLiteral("合同"), QStringLiteral("u2"));
            r.window.name = QStringLiteral("草稿");
            r.window.select(2, QStringLiteral("合同"));
            QVERIFY(r.run(c));
            QCOMPARE(r.rows(), sorted({QStringLiteral("u2|合同|0"), QStringLiteral("u1|合同|0"),
                                       QStringLiteral("u1|草稿|12")}));
        }
    }

    // Two folders of u1 named 文档 at different places: both commands act on the first (the
    // oldest), and the delete removes that one record only.
    void sameNamedFolders_data() { kindRows(); }
    void sameNamedFolders() {
        QFETCH(QString, kind);
        Rig r(kind);
        OSTRELLE_REQUIRE_DB(r.tdb);
        r.addFolder(12, 0, QStringLiteral("合同"));
        // Two 文档 records: iad 8 under 合同 and iad 3 at the top. The expected ind 3 shows that the
        // lower iad is chosen as the parent.
        r.addFolder(8, 12, QStringLiteral("文档"));
        r.addFolder(3, 0, QStringLiteral("文档"));
        r.addFolder(20, 3, QStringLiteral("附件"));
        r.window.name = QStringLiteral("新建");
        r.window.select(4, QStringLiteral("文档"));
        QVERIFY(r.run(Command::Command4));
        QCOMPARE(r.tdb
                     .scalar(QStringLiteral("select ind from fwjj where wjj = ?"),
                             {QStringLiteral("新建")})
                     .toLongLong(),
                 qint64(3));

        r.prompter.answers.enqueue(true);
        // Removes iad 3's record only: 文档 iad 8 remains, and 附件 and 新建 keep ind 3 although no row
        // has that iad now.
        QVERIFY(r.run(Command::Command1));
        // Its own record only: its sub-folder 附件 keeps its record, parent gone.
        QCOMPARE(r.rows(), sorted({QStringLiteral("u1|文档|12"), QStringLiteral("u1|合同|0"),
                                   QStringLiteral("u1|附件|3"), QStringLiteral("u1|新建|3")}));
    }

    // A single quote in a name is a character of the name: stored, found and deleted as typed.
    void quotedName_data() { kindRows(); }
    void quotedName() {
        QFETCH(QString, kind);
        Rig r(kind);
        OSTRELLE_REQUIRE_DB(r.tdb);
        const QString name = QStringLiteral("O'Neil");
        // A folder named O, so a name cut at its quote would match an existing row.
        r.addFolder(50, 0, QStringLiteral("O"));
        r.window.name = name;
        QVERIFY(r.run(Command::Command3));
        QCOMPARE(r.rows(), sorted({QStringLiteral("u1|O|0"), QStringLiteral("u1|O'Neil|0")}));
        const qint64 iad = r.iadOf(name).toLongLong();

        // A typed name full of quotes is stored as given under O'Neil, and its ind must equal
        // O'Neil's iad.
        r.window.name = QStringLiteral("x' or '1'='1");
        r.window.select(3, name);
        QVERIFY(r.run(Command::Command4));
        QCOMPARE(r.tdb.scalar(QStringLiteral("select ind from fwjj where wjj = ?"), {r.window.name})
                     .toLongLong(),
                 iad);

        r.prompter.answers.enqueue(true);
        // Deletes O'Neil, the selected node, leaving O and the quoted sub-folder.
        QVERIFY(r.run(Command::Command1));
        QCOMPARE(r.rows(), sorted({QStringLiteral("u1|O|0"),
                                   QStringLiteral("u1|x' or '1'='1|") + QString::number(iad)}));

        // A node text that only a quoted statement would match finds nothing.
        r.prompter.answers.enqueue(true);
        r.window.select(3, QStringLiteral("O' or '1'='1"));
        // That node text matches no stored name, so run returns false and the count stays at 2.
        QVERIFY(!r.run(Command::Command1));
        QCOMPARE(r.count(), 2);
    }

    // The database refuses: a clear error, no node, the program keeps running.
    void databaseRefuses_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Command>("command");
        QTest::addColumn<QString>("prefix");
        // Names the two kinds itself instead of using kinds(); Command4 is not among these rows.
        for (const QString &k : {QStringLiteral("sqlite"), QStringLiteral("postgresql")}) {
            QTest::newRow(qPrintable(k + QStringLiteral(" Command3")))
                << k << Command::Command3 << QStringLiteral("目录创建失败：");
            QTest::newRow(qPrintable(k + QStringLiteral(" dkd")))
                << k << Command::Dkd << QStringLiteral("目录创建失败：");
            QTest::newRow(qPrintable(k + QStringLiteral(" xkd")))
                << k << Command::Xkd << QStringLiteral("目录创建失败：");
            QTest::newRow(qPrintable(k + QStringLiteral(" Command1")))
                << k << Command::Command1 << QStringLiteral("目录删除失败：");
        }
    }
    void databaseRefuses() {
        QFETCH(QString, kind);
        QFETCH(Command, command);
        QFETCH(QString, prefix);
        Rig r(kind);
        OSTRELLE_REQUIRE_DB(r.tdb);
        // Without the table every statement fails, whatever the command.
        QVERIFY(QSqlQuery(r.tdb.sql()).exec(QStringLiteral("drop table fwjj")));
        r.window.name = QStringLiteral("合同");
        r.window.select(2, QStringLiteral("资料"));
        r.prompter.answers.enqueue(true);
        QVERIFY(!r.run(command));
        // The last box must be the error: the prefix followed by a non-empty reason, under the
        // critical icon.
        const ScriptedPrompter::Box box = r.prompter.boxes.last();
        QVERIFY2(box.text.startsWith(prefix) && box.text.size() > prefix.size(),
                 qPrintable(box.text));
        QCOMPARE(box.title, QStringLiteral("Ostrelle"));
        QCOMPARE(box.icon, Icon::Critical);
        QVERIFY(r.window.added.isEmpty());
        QCOMPARE(r.window.unloads, 0);
    }

    // A refusal is told with the server's reason alone, never the row it would have written.
    void refusalQuotesNoRow() {
        Rig r(QStringLiteral("postgresql"));
        OSTRELLE_REQUIRE_DB(r.tdb);
        // The check rejects any row whose us is u1, so the server refuses the insert for the
        // session user.
        QVERIFY(QSqlQuery(r.tdb.sql())
                    .exec(QStringLiteral(
                        "alter table fwjj add constraint owners_only check (us <> 'u1')")));
        r.window.name = QStringLiteral("季度合同");
        QVERIFY(!r.run(Command::Command3));
        const QString text = r.prompter.last();
        QVERIFY2(text.startsWith(QStringLiteral("目录创建失败：")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("owners_only")), qPrintable(text));
        // The message may name the constraint but must not echo the typed name, the user, a DETAIL
        // section or a second line.
        for (const QString &quoted : {QStringLiteral("季度合同"), QStringLiteral("u1"),
                                      QStringLiteral("DETAIL"), QStringLiteral("\n")})
            QVERIFY2(!text.contains(quoted), qPrintable(text));
        QCOMPARE(r.count(), 0);
    }

    // The width of the folder column, and its characters, are checked before any statement:
    // the same answer on every server, nothing written, no node, the program keeps running.
    // A name that just fits is a folder everywhere.
    void nameLimits_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Command>("command");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        // 100 of these are 300 UTF-8 bytes yet must fit, so the limit counts characters: 100
        // passes, 101 is refused.
        const QString han(1, QChar(0x6C49)); // three bytes in UTF-8, one character
        const struct {
            const char *what;
            QString name;
            QString message;
        } cases[] = {
            {"100 characters", han.repeated(100), QString()},
            {"101 characters", han.repeated(101), QStringLiteral("目录名称不能超过100个字符！")},
            {"120 characters", QString(120, QLatin1Char('a')),
             QStringLiteral("目录名称不能超过100个字符！")},
            {"tab", QStringLiteral("合\t同"), QStringLiteral("目录名称不能含有控制字符！")},
            {"NUL", QStringLiteral("合同") + QChar(0),
             QStringLiteral("目录名称不能含有控制字符！")},
        };
        const struct {
            const char *what;
            Command command;
        } commands[] = {{"Command3", Command::Command3},
                        {"dkd", Command::Dkd},
                        {"Command4", Command::Command4},
                        {"xkd", Command::Xkd}};
        // Every kind times four commands times five names, so the limits apply identically to
        // top-level and sub-folder creation.
        for (const QString &k : TestDatabase::kinds())
            for (const auto &c : commands)
                for (const auto &n : cases)
                    QTest::addRow("%s, %s, %s", qPrintable(k), c.what, n.what)
                        << k << c.command << n.name << n.message;
    }
    void nameLimits() {
        QFETCH(QString, kind);
        QFETCH(Command, command);
        QFETCH(QString, name);
        QFETCH(QString, message);
        Rig r(kind);
        OSTRELLE_REQUIRE_DB(r.tdb);
        // Seeds 合同 at iad 12 and selects it, so sub-folder commands have a parent and only the
        // name can be refused.
        r.addFolder(12, 0, QStringLiteral("合同"));
        r.window.name = name;
        r.window.select(2, QStringLiteral("合同"));
        const bool fits = message.isEmpty();
        QCOMPARE(r.run(command), fits);
        // Exactly one box either way: the success message or the refusal, with no question first.
        QCOMPARE(r.prompter.boxes.size(), 1);
        QCOMPARE(r.prompter.boxes[0].title, QStringLiteral("Tarnwick"));
        QCOMPARE(r.prompter.boxes[0].icon, Icon::None);
        if (fits) {
            QVERIFY(r.prompter.last().contains(QStringLiteral("创建成功")));
            // The seed plus the new row, and the stored wjj must equal the typed name character
            // for character.
            QCOMPARE(r.count(), 2);
            QCOMPARE(
                r.tdb.scalar(QStringLiteral("select wjj from fwjj where iad <> 12")).toString(),
                name);
            return;
        }
        QCOMPARE(r.prompter.last(), message);
        // Only the seed remains: the refused name reached no statement.
        QCOMPARE(r.count(), 1);
        QVERIFY(r.window.added.isEmpty());
        QCOMPARE(r.window.unloads, 0);
    }
};

// QTEST_MAIN supplies main, and the moc include is needed because the Q_OBJECT class is defined in
// this source file.
QTEST_MAIN(FolderCommandsTest)
#include "foldercommands_test.moc"
