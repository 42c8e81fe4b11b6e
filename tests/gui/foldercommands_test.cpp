/*
 * Drives the main window's folder commands, each through its push button or menu action, over a
 * test database that holds one account and one folder under it. Each data row clicks a node, types
 * a name into the remark box, fires the trigger and checks the message the prompter receives. A
 * WatchingPrompter hook samples the window at the moment the message is told, so the test sees the
 * tree and the window's visibility before a successful change ends the program. Afterwards it
 * checks the programEnded signal, app.ended() and whether the window is still shown.
 */
#include "app/application.h"
#include "mainwindow/foldertreewidget.h"
#include "mainwindow/mainwindow.h"
#include "mainwindowfixture.h"
#include "scriptedprompter.h"
#include "testdatabase.h"

#include <QAction>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidgetItem>

#include <functional>

namespace {

// Also looks at the window while each message is up.
struct WatchingPrompter : ScriptedPrompter {
    // Calls the base first, then the hook, so the hook runs while the command that told the
    // message is still in progress.
    void tell(const QString &text, const QString &title, Icon icon) override {
        ScriptedPrompter::tell(text, title, icon);
        if (onTell)
            onTell();
    }
    // Empty by default, so tell behaves as the base until a test sets it.
    std::function<void()> onTell;
};

// Returns the first item whose column-0 text matches exactly, searching child items too, or null
// when nothing matches.
QTreeWidgetItem *nodeWithText(MainWindow *w, const QString &text) {
    const QList<QTreeWidgetItem *> found =
        w->tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

} // namespace

class FolderCommandsGuiTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The buttons and menu items run their commands in the running program: a change shows
    // its node (image 1) behind the message and then ends the program; a refusal leaves it.
    void commands_data() {
        QTest::addColumn<QString>("trigger"); // a button or a menu item
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("node"); // the node clicked first, if any
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("parent"); // where the new node shows; empty: none
        QTest::addColumn<bool>("ends");

        // Converts each UTF-8 literal to QString so the Chinese names and messages compare with
        // what the program shows.
        auto row = [](const char *tag, const char *trigger, const char *name, const char *node,
                      const char *message, const char *parent, bool ends) {
            QTest::newRow(tag) << QString::fromUtf8(trigger) << QString::fromUtf8(name)
                               << QString::fromUtf8(node) << QString::fromUtf8(message)
                               << QString::fromUtf8(parent) << ends;
        };
        row("Command3", "Command3", "资料", "", "目录创建成功,请重新启动系统！", "<top>", true);
        row("dkd", "dkd", "资料", "合同", "父目录创建成功,请重新启动系统！", "<top>", true);
        row("Command4", "Command4", "草稿", "合同", "目录创建成功,请重新启动系统！", "合同", true);
        row("xkd", "xkd", "草稿", "合同", "子目录创建成功,请重新启动系统！", "合同", true);
        // Delete rows type no name; the yes answer queued in commands() answers the delete's
        // question.
        row("Command1", "Command1", "", "合同", "删除成功，请重新启动系统！", "", true);
        row("dkd empty", "dkd", "", "", "请给父目录起名！", "", false);
        row("Command4 no node", "Command4", "草稿", "", "请选择父目录", "", false);
        // Clicks the node titled with the account name u1, which the delete command refuses.
        row("Command1 root", "Command1", "", "u1", "根目录不能删除！", "", false);
    }
    void commands() {
        QFETCH(QString, trigger);
        QFETCH(QString, name);
        QFETCH(QString, node);
        QFETCH(QString, message);
        QFETCH(QString, parent);
        QFETCH(bool, ends);

        TestDatabase tdb;
        OSTRELLE_REQUIRE_DB(tdb);
        tdb.addAccount(QStringLiteral("u1"));
        tdb.addFolder(12, 0, QStringLiteral("合同"), QStringLiteral("u1"));
        WatchingPrompter prompter;
        Application app(tdb.config(), &prompter);
        app.session().user = QStringLiteral("u1");
        // QPointer turns null if the window is deleted when the program ends, which the final
        // visibility check allows for.
        QPointer<MainWindow> w = app.showMainWindow();
        QVERIFY(w);
        // Created before the trigger so an end emitted during the command is counted.
        QSignalSpy ended(&app, &Application::programEnded);

        if (!node.isEmpty())
            clickNode(w, nodeWithText(w, node));
        w->remarkBox()->insert(name);   // as typed: keyClicks knows no Chinese
        prompter.answers.enqueue(true); // the delete's question

        bool visibleDuringMessage = false;
        QTreeWidgetItem *added = nullptr;
        // Captures by reference; visibility is read here because after a successful change the
        // window must no longer be shown once the command returns.
        prompter.onTell = [&] {
            visibleDuringMessage = w->isVisible();
            if (parent.isEmpty())
                return;
            // The node of the new folder is there behind the message.
            QTreeWidgetItem *n = nodeWithText(w, name);
            // The new node must carry image 1 and an empty key; a node failing either test leaves
            // added null and the row fails.
            if (n && FolderTreeWidget::nodeImage(n) == 1 && FolderTreeWidget::nodeKey(n).isEmpty())
                added = n;
        };

        // Triggers named Command… are push buttons found by object name; the rest are menu actions
        // looked up by name.
        if (trigger.startsWith(QLatin1String("Command")))
            QTest::mouseClick(w->findChild<QPushButton *>(trigger), Qt::LeftButton);
        else
            w->action(trigger)->trigger();

        QCOMPARE(prompter.last(), message);
        QVERIFY(visibleDuringMessage);
        if (!parent.isEmpty()) {
            QVERIFY(added);
            if (parent == QLatin1String("<top>"))
                QVERIFY(!added->parent());
            else
                QCOMPARE(added->parent()->text(0), parent);
        }
        // A refusal must neither emit programEnded nor set ended(), and must leave the window
        // shown.
        QCOMPARE(ended.count(), ends ? 1 : 0);
        QCOMPARE(app.ended(), ends);
        QCOMPARE(w && w->isVisible(), !ends);
    }
};

QTEST_MAIN(FolderCommandsGuiTest)
#include "foldercommands_test.moc"
