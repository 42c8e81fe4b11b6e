#include "fileops/sharecommands.h"
#include "mainwindow/filelistview.h"
#include "mainwindow/foldertreewidget.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/panelstatusbar.h"
#include "mainwindowfixture.h"

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidgetItem>

#include <memory>

using Icon = Prompter::Icon;

namespace {

// The main window of u1 (3 points, 2 folders, 3 files of his, one public file of u2) on a
// fresh SQLite database, where bob has an account too.
struct Fixture : MainWindowFixture {
    Fixture() {
        session.user = QStringLiteral("u1");
        if (!tdb.ok())
            return;
        addUser(QStringLiteral("u1"));
        addUser(QStringLiteral("bob"));
        addFolder(7, 0, QStringLiteral("文档"), QStringLiteral("u1"));
        addFolder(8, 0, QStringLiteral("共享"), QStringLiteral("u1"));
        addFile(QStringLiteral("u1"), QStringLiteral("12a.doc"), QStringLiteral("文档u1\\文档"));
        addFile(QStringLiteral("u1"), QStringLiteral("13b.doc"), QStringLiteral("共享"));
        addFile(QStringLiteral("u2"), QStringLiteral("14b.doc"), QStringLiteral("共享"));
    }
    void addFile(const QString &user, const QString &name, const QString &lx) {
        tdb.addFile({user, name, name, QStringLiteral("0.001M"), QStringLiteral("2024-03-05"),
                     QStringLiteral("备注") + name, QString(), lx});
    }
    MainWindow *open() { return MainWindowFixture::open(QSize(1200, 800)); }
    int jb() { return tdb.scalar(QStringLiteral("select jb from name where us='u1'")).toInt(); }
    QString lx(const QString &name, const QString &user = QStringLiteral("u1")) {
        return tdb
            .scalar(QStringLiteral("select lx from lbname where us=? and name=?"), {user, name})
            .toString();
    }
};

// A real click on a toolbar button.
void clickButton(MainWindow *w, int index) {
    QWidget *button = toolbarButton(w, index);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

void clickNode(MainWindow *w, const QString &text) {
    QTreeWidgetItem *node = nullptr;
    for (int i = 1; (node = w->tree()->nodeAt(i)); ++i)
        if (node->text(0) == text)
            break;
    QVERIFY2(node, qPrintable(text));
    QTest::mouseClick(w->tree()->viewport(), Qt::LeftButton, {},
                      w->tree()->visualItemRect(node).center());
}

void clickRow(MainWindow *w, const QString &text) {
    int row = 0;
    while (row < w->list()->fileModel()->rowCount() && w->list()->fileModel()->text(row) != text)
        ++row;
    QVERIFY2(row < w->list()->fileModel()->rowCount(), qPrintable(text));
    const QRect r = w->list()->visualRect(w->list()->fileModel()->index(row, 0));
    QTest::mouseClick(w->list()->viewport(), Qt::LeftButton, {}, r.center());
}

QStringList rows(MainWindow *w) {
    QStringList out;
    for (int r = 0; r < w->list()->fileModel()->rowCount(); ++r)
        out << w->list()->fileModel()->text(r);
    out.sort();
    return out;
}

} // namespace

class ShareCommandsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void searchButtonAndToolbar_data() {
        QTest::addColumn<bool>("toolbar");
        QTest::newRow("Command2") << false;
        QTest::newRow("toolbar button 3") << true;
    }
    void searchButtonAndToolbar() {
        QFETCH(bool, toolbar);
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        MainWindow *w = f.open();
        auto search = [&] {
            if (toolbar)
                clickButton(w, 3);
            else
                QTest::mouseClick(w->command(2), Qt::LeftButton);
        };

        // An empty box: only the message, the welcome picture stays.
        search();
        QCOMPARE(f.prompter.texts(),
                 QStringList{toolbar ? QStringLiteral("请输入要搜索的资料的关键字！")
                                     : QStringLiteral("请输入关键字！")});
        QCOMPARE(f.prompter.boxes.last().title, QStringLiteral("Tarnwick"));
        QCOMPARE(f.prompter.boxes.last().icon, Icon::None);
        QVERIFY(!w->list()->listShown());

        clickNode(w, QStringLiteral("文档"));
        const QString folderStatus = w->statusPanels()->panelText(2);
        QCOMPARE(rows(w), QStringList{QStringLiteral("12a.doc")});

        // No match: the message, and the list as it was.
        f.prompter.clear();
        QTest::keyClicks(w->searchBox(), QStringLiteral("zz"));
        search();
        QCOMPARE(f.prompter.texts(), QStringList{QStringLiteral("没有您需要的资料！")});
        QCOMPARE(rows(w), QStringList{QStringLiteral("12a.doc")});
        QCOMPARE(w->statusPanels()->panelText(2), folderStatus);

        // The public files of every user whose name holds "b".
        f.prompter.clear();
        w->searchBox()->setText(QStringLiteral("b"));
        search();
        QVERIFY(f.prompter.boxes.isEmpty());
        QVERIFY(w->list()->listShown());
        QCOMPARE(rows(w), (QStringList{QStringLiteral("13b.doc"), QStringLiteral("14b.doc")}));
        QCOMPARE(w->statusPanels()->panelText(1), QStringLiteral("1级"));
        QCOMPARE(w->statusPanels()->panelText(2),
                 toolbar ? folderStatus : QStringLiteral("您搜索出2个文件"));

        const QList<int> twips =
            toolbar ? QList<int>{3500, 2000, 2500, 3000} : QList<int>{2500, 2500, 2500, 2500};
        QHeaderView *header = w->list()->header();
        QVERIFY(header->isVisible());
        const QStringList texts = {QStringLiteral("文件"), QStringLiteral("大小"),
                                   QStringLiteral("存储时间"), QStringLiteral("备注")};
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(w->list()->fileModel()->headerData(c, Qt::Horizontal).toString(), texts.at(c));
            QCOMPARE(header->sectionSize(c), w->twipsToPixelsX(float(twips.at(c))));
            const bool picture =
                !w->list()->fileModel()->headerData(c, Qt::Horizontal, Qt::DecorationRole).isNull();
            QCOMPARE(picture, !toolbar);
        }
        QCOMPARE(w->list()->fileModel()->text(0, 3), QStringLiteral("备注13b.doc"));
    }

    void sharesFromMenuAndToolbar_data() {
        QTest::addColumn<bool>("toolbar");
        QTest::newRow("pop-up menu") << false;
        QTest::newRow("toolbar buttons 4 and 5") << true;
    }
    void sharesFromMenuAndToolbar() {
        QFETCH(bool, toolbar);
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        MainWindow *w = f.open();
        auto run = [&](int button, const char *item) {
            if (toolbar)
                clickButton(w, button);
            else
                w->action(QString::fromLatin1(item))->trigger();
        };

        // Public share of the own file of the folder 文档.
        clickNode(w, QStringLiteral("文档"));
        clickRow(w, QStringLiteral("12a.doc"));
        f.prompter.answers << true;
        run(4, "gx");
        QCOMPARE(f.prompter.last(), QStringLiteral("12a.doc共享完毕，奖励3分，恭喜您又升三级!"));
        QCOMPARE(f.lx(QStringLiteral("12a.doc")), QStringLiteral("共享"));
        QCOMPARE(f.jb(), 4);
        // The level shown is read when the window opens.
        QCOMPARE(w->statusPanels()->panelText(1), QStringLiteral("1级"));

        // The same row again: already public, no points.
        f.prompter.clear();
        f.prompter.answers << true;
        run(4, "gx");
        QCOMPARE(f.prompter.texts(),
                 (QStringList{QStringLiteral("确定要共享文件？"),
                              QStringLiteral("您要共享的文件为12a.doc"),
                              QStringLiteral("此文件已经是共享文件不能再次共享！")}));
        QCOMPARE(f.jb(), 4);

        // Personal share of the selected row to bob.
        f.prompter.clear();
        f.prompter.answers << true;
        QTest::keyClicks(w->remarkBox(), QStringLiteral("bob"));
        run(5, "fx");
        QCOMPARE(
            f.prompter.last(),
            QStringLiteral("12a.doc分享完毕，请让对方创建'分享'文件夹!奖励1分，恭喜您又升一级"));
        QCOMPARE(f.lx(QStringLiteral("12a.doc"), QStringLiteral("bob")), QStringLiteral("分享"));
        QCOMPARE(f.jb(), 5);

        // A search result of another user cannot be handed on.
        w->searchBox()->setText(QStringLiteral("14"));
        QTest::mouseClick(w->command(2), Qt::LeftButton);
        clickRow(w, QStringLiteral("14b.doc"));
        f.prompter.clear();
        f.prompter.answers << true;
        run(5, "fx");
        QCOMPARE(f.prompter.last(),
                 QStringLiteral("您没有名为14b.doc的文件记录，只能分享您自己存储的文件！"));
        QCOMPARE(f.jb(), 5);
    }
};

QTEST_MAIN(ShareCommandsTest)
#include "sharecommands_test.moc"
