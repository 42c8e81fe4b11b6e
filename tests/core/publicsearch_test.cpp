/*
 * Checks how PublicSearch::run treats keywords at or past its limits, for each database kind and
 * both variants. A stub view records in order the list and status calls it gets, and the names of
 * the rows it is given, so a refused keyword can be shown to leave the view untouched. A keyword
 * of 255 characters finds the one stored record whole. A longer one, or one with a control
 * character, is refused with a message box before anything reaches the view.
 */
#include "appcontext.h"
#include "fileops/publicsearch.h"
#include "scriptedprompter.h"
#include "testclock.h"
#include "testdatabase.h"

#include <QtTest>

using Variant = PublicSearch::Variant;

namespace {
// The main window's part of a search: what it was asked to do, in order.
struct View : SearchView {
    // Only the calls that change what the window shows go to flow. Rows go to names.
    void showList() override { flow << QStringLiteral("showList"); }
    void resetList(const QList<SearchColumn> &) override { flow << QStringLiteral("resetList"); }
    int appendRows(const QList<FileRow> &rows) override {
        for (const FileRow &row : rows)
            names << row.name;
        return int(rows.size());
    }
    void setStatus(const QString &text) override { flow << QStringLiteral("status ") + text; }

    // Holds the keyword that the test passes to run, as the window's search text would.
    QString text2;
    QStringList flow;
    QStringList names;
};
} // namespace

class PublicSearchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keywordLimits_data();
    void keywordLimits();
};

void PublicSearchTest::keywordLimits_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("message");
    // The widest name the column holds, in three-byte characters; the search finds it whole.
    const QString widest = QStringLiteral("37") + QString(253, QChar(0x6587));
    // The first case is at the limit and must be found. The other three must each be refused with
    // their message.
    const struct {
        const char *what;
        QString keyword;
        QString message;
    } cases[] = {
        {"255 characters", widest, QString()},
        {"256 characters", widest + QLatin1Char('x'), QStringLiteral("关键字不能超过255个字符！")},
        {"NUL", QStringLiteral("37") + QChar(0), QStringLiteral("关键字不能含有控制字符！")},
        {"LF", QStringLiteral("37\n"), QStringLiteral("关键字不能含有控制字符！")},
    };
    // Every case runs for each database kind and for each of Button and Toolbar, which makes eight
    // rows per kind.
    for (const QString &k : TestDatabase::kinds())
        for (const Variant v : {Variant::Button, Variant::Toolbar})
            for (const auto &c : cases)
                QTest::addRow("%s, %s, %s", qPrintable(k),
                              v == Variant::Button ? "button" : "toolbar", c.what)
                    << k << int(v) << c.keyword << c.message;
}

// A keyword that no file name can hold is told before any statement, the same on every
// server, and nothing else changes, as for an empty keyword.
void PublicSearchTest::keywordLimits() {
    QFETCH(QString, kind);
    QFETCH(int, variant);
    QFETCH(QString, keyword);
    QFETCH(QString, message);
    TestDatabase t(kind);
    OSTRELLE_REQUIRE_DB(t);
    // 2 + 253 gives exactly 255 characters. The record belongs to u2 and is marked 共享, so u1's
    // search can reach it.
    const QString widest = QStringLiteral("37") + QString(253, QChar(0x6587));
    QVERIFY(t.exec(QStringLiteral("insert into lbname (us, name, lx) values (?, ?, ?)"),
                   {QStringLiteral("u2"), widest, QStringLiteral("共享")}));
    ScriptedPrompter prompter;
    Session session;
    session.user = QStringLiteral("u1");
    TestClock clock;
    View view;
    view.text2 = keyword;
    PublicSearch search({session, prompter, t.config(), clock, t.storage()}, view);
    const Fetched<int> outcome = search.run(view.text2, Variant(variant));

    // An empty message marks the accepted case: exactly one row, no message box, and the stored
    // name handed to the view.
    if (message.isEmpty()) {
        QVERIFY(outcome.ok());
        QCOMPARE(outcome.value, 1);
        QVERIFY(prompter.boxes.isEmpty());
        QCOMPARE(view.names, QStringList{widest});
        return;
    }
    // In a refusal, the reason and the single box both carry the message, the box has the title
    // and no icon, and the view got no calls at all.
    QCOMPARE(outcome.result, Result::Code::Refused);
    QCOMPARE(outcome.result.reason, message);
    QCOMPARE(prompter.texts(), QStringList{message});
    QCOMPARE(prompter.boxes[0].title, QStringLiteral("Tarnwick"));
    QCOMPARE(prompter.boxes[0].icon, Prompter::Icon::None);
    QVERIFY(view.flow.isEmpty());
}

QTEST_GUILESS_MAIN(PublicSearchTest)
#include "publicsearch_test.moc"
