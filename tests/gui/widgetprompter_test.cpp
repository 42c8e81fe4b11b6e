/*
 * Drives WidgetPrompter's message boxes and file dialogs through the real Qt widgets and checks
 * what actually appears on screen. Each test arms whenModal first and then calls the prompter. The
 * zero-delay timer fires inside the modal event loop that the call enters, so the lambda reads the
 * open QMessageBox or QFileDialog, stores what it sees in locals the test captured by reference,
 * and answers the dialog. Once the call returns, the test compares those locals. Data rows cover
 * the icon mapping, yes/no answers, markup shown as plain text, line breaking and box width, and
 * choosing one or several files.
 */
#include "widgetprompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

// The real boxes and dialogs: what the user sees is what the windows asked for.
class WidgetPrompterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void boxShowsTextTitleAndIcon_data();
    void boxShowsTextTitleAndIcon();
    void askAnswersYesOnlyForYes_data();
    void askAnswersYesOnlyForYes();
    void markupShownAsWritten_data();
    void markupShownAsWritten();
    void openFileIsTheCommonDialog();
    void boxesReadWell_data();
    void boxesReadWell();
    void openFilesGivesEveryChosenFile();

private:
    // Runs act on the modal widget that the next call opens; whatever act leaves open is
    // cancelled, so that a failing check cannot leave the test waiting.
    static void whenModal(std::function<void(QWidget *)> act) {
        // A zero-delay single shot runs only when an event loop turns. Because tell, ask and
        // openFile block in their dialog's own loop, the lambda runs while that dialog is open.
        QTimer::singleShot(0, [act] {
            // A null here means the call opened no modal widget, so the test fails.
            if (QWidget *w = QApplication::activeModalWidget())
                act(w);
            else
                QFAIL("no dialog opened");
            // A QVERIFY that fails inside act only returns from act, so this cleanup still runs.
            // Since a QMessageBox is a QDialog, it covers boxes as well as file dialogs.
            if (auto *still = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                still->reject();
        });
    }
};

// Each row pairs a Prompter::Icon with the QMessageBox icon expected for it. Both are held as int,
// so the columns need no registered enum types.
void WidgetPrompterTest::boxShowsTextTitleAndIcon_data() {
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("shown");
    QTest::newRow("none") << int(Prompter::Icon::None) << int(QMessageBox::NoIcon);
    QTest::newRow("information") << int(Prompter::Icon::Information)
                                 << int(QMessageBox::Information);
    QTest::newRow("warning") << int(Prompter::Icon::Warning) << int(QMessageBox::Warning);
    QTest::newRow("error") << int(Prompter::Icon::Critical) << int(QMessageBox::Critical);
}

void WidgetPrompterTest::boxShowsTextTitleAndIcon() {
    QFETCH(int, icon);
    QFETCH(int, shown);
    WidgetPrompter prompter;
    QString title;
    QString text;
    // Starts at -1 rather than 0, because 0 is QMessageBox::NoIcon; a -1 left at the end means the
    // lambda never read the box.
    int boxIcon = -1;
    int buttons = 0;
    whenModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        boxIcon = int(box->icon());
        buttons = int(box->buttons().size());
        // Clicking Ok closes the box, which is what lets tell return.
        box->button(QMessageBox::Ok)->click();
    });
    prompter.tell(QStringLiteral("您的输入出现如下错误:\r\n1密码过于简单;"), QStringLiteral("提示"),
                  Prompter::Icon(icon));
    QCOMPARE(title, QStringLiteral("提示"));
    QCOMPARE(text, QStringLiteral("您的输入出现如下错误:\r\n1密码过于简单;"));
    QCOMPARE(boxIcon, shown);
    // A tell box offers exactly one button.
    QCOMPARE(buttons, 1);
}

// Only pressing Yes makes ask return true; No makes it return false.
void WidgetPrompterTest::askAnswersYesOnlyForYes_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("answer");
    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << int(QMessageBox::No) << false;
}

void WidgetPrompterTest::askAnswersYesOnlyForYes() {
    QFETCH(int, button);
    QFETCH(bool, answer);
    WidgetPrompter prompter;
    QString title;
    int boxIcon = -1;
    int buttons = 0;
    whenModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        title = box->windowTitle();
        boxIcon = int(box->icon());
        // The standard-button flags as an int. Comparing them with Yes|No requires those two
        // buttons and no others.
        buttons = int(box->standardButtons());
        box->button(QMessageBox::StandardButton(button))->click();
    });
    // While ask blocks, the armed lambda presses this row's button, so the answer compared here is
    // the one that button produces.
    QCOMPARE(prompter.ask(QStringLiteral("确定要删除文件？"), QStringLiteral("Ostrelle"),
                          Prompter::Icon::Warning),
             answer);
    QCOMPARE(title, QStringLiteral("Ostrelle"));
    QCOMPARE(boxIcon, int(QMessageBox::Warning));
    QCOMPARE(buttons, int(QMessageBox::Yes | QMessageBox::No));
}

void WidgetPrompterTest::markupShownAsWritten_data() {
    QTest::addColumn<bool>("asking");
    QTest::newRow("tell") << false;
    QTest::newRow("ask") << true;
}

// A file name or a server's reply that looks like markup is shown as the characters it is,
// not as a formatted box with a link.
void WidgetPrompterTest::markupShownAsWritten() {
    // The same text goes through both tell and ask, each with its own icon.
    QFETCH(bool, asking);
    const QString hostile = QStringLiteral("存储失败：<h1>您的账号已被冻结!</h1>"
                                           "<a href='mailto:x@example.com'>申诉</a>");
    WidgetPrompter prompter;
    int format = -1;
    QString shown;
    whenModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        // qt_msgbox_label is the object name of the QLabel that a QMessageBox uses for its text.
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        format = int(label->textFormat());
        shown = label->text();
        // Rejecting is enough, because only the label is checked and ask's answer is not used.
        box->reject();
    });
    if (asking)
        prompter.ask(hostile, QStringLiteral("Ostrelle"), Prompter::Icon::Question);
    else
        prompter.tell(hostile, QStringLiteral("Ostrelle"), Prompter::Icon::Critical);
    // Qt::PlainText, unlike AutoText, keeps the label from rendering the tags as rich text.
    QCOMPARE(format, int(Qt::PlainText));
    // Only newlines are removed, so every other character must match the input exactly.
    QCOMPARE(shown.remove(QLatin1Char('\n')), hostile); // long lines break at punctuation
}

// One row checks the breaking of a long message, the other the box width a long title needs.
void WidgetPrompterTest::boxesReadWell_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::newRow("long share message")
        << QStringLiteral("分享完毕，请让对方创建'分享'文件夹!奖励1分，恭喜您又升一级。"
                          "分享完毕，请让对方创建'分享'文件夹!奖励1分，恭喜您又升一级")
        << QStringLiteral("Ostrelle");
    QTest::newRow("long title") << QStringLiteral("存储完毕!")
                                << QStringLiteral("Ostrelle 文件盒子：存储完毕以后的提示");
}

// Long lines break after punctuation, never between two characters of a word, and the box is
// wide enough to show its whole title beside a window manager's buttons.
void WidgetPrompterTest::boxesReadWell() {
    QFETCH(QString, text);
    QFETCH(QString, title);
    WidgetPrompter prompter;
    QStringList lines;
    int width = 0;
    int wanted = 0;
    bool wraps = true;
    whenModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        // Splitting at '\n' gives the lines exactly as the prompter broke them.
        lines = label->text().split(QLatin1Char('\n'));
        int widest = 0;
        for (const QString &line : std::as_const(lines))
            widest = qMax(widest, label->fontMetrics().horizontalAdvance(line));
        // True only if the label would still wrap by itself: word wrap is on and some line is
        // wider than the label's content area. The prompter's own breaks must make every line fit.
        wraps = label->wordWrap() && widest > label->contentsRect().width();
        width = box->width();
        // Allows 160 pixels beside the title's own width. For example, a title 300 pixels wide
        // requires a box at least 460 pixels wide.
        wanted = box->fontMetrics().horizontalAdvance(title) + 160;
        box->reject();
    });
    prompter.tell(text, title, Prompter::Icon::Information);
    QCOMPARE(lines.join(QString()), text); // the same characters, only broken into lines
    // Every line except the last must end in one of these punctuation marks or a space. On
    // failure, QVERIFY2 prints the line that broke elsewhere.
    for (int i = 0; i + 1 < lines.size(); ++i)
        QVERIFY2(QStringLiteral("，。！？；：、!?; ").contains(lines[i].back()),
                 qPrintable(lines[i]));
    QVERIFY2(!wraps, qPrintable(lines.join(QLatin1Char('|'))));
    QVERIFY2(width >= wanted, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(wanted)));
}

// Cancelling openFile gives an empty string, and the dialog must carry the object name checked
// below. Accepting a selected file gives that file's path.
void WidgetPrompterTest::openFileIsTheCommonDialog() {
    // The file is real and exists, so the dialog accepts it as a selection.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("README"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    WidgetPrompter prompter;

    QString name;
    whenModal([&](QWidget *w) {
        name = w->objectName();
        QVERIFY(qobject_cast<QFileDialog *>(w));
        static_cast<QFileDialog *>(w)->reject();
    });
    QCOMPARE(prompter.openFile(QString(), QStringLiteral("所有文件 (*)")), QString());
    QCOMPARE(name, QStringLiteral("Comdlg"));

    whenModal([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        // Selecting by full path; accepting then returns that same path from openFile.
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept(); // the Open button
    });
    QCOMPARE(prompter.openFile(QString(), QStringLiteral("所有文件 (*)")), path);
}

// Cancelling openFiles gives an empty list. Accepting two quoted names gives both full paths.
void WidgetPrompterTest::openFilesGivesEveryChosenFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The names include a non-ASCII name and one with a space. "other" is never selected, so it
    // must not appear in the result.
    for (const char *name : {"甲.txt", "b c.txt", "other"}) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    WidgetPrompter prompter;

    whenModal([&](QWidget *w) { static_cast<QDialog *>(w)->reject(); });
    QCOMPARE(prompter.openFiles(QString(), QStringLiteral("所有文件 (*)")), QStringList());

    int mode = -1;
    whenModal([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        mode = int(dialog->fileMode());
        dialog->setDirectory(dir.path());
        // In the dialog's name field several files are written as quoted names separated by
        // spaces; the quotes keep "b c.txt" as one name.
        dialog->selectFile(QStringLiteral("\"甲.txt\" \"b c.txt\""));
        static_cast<QDialog *>(dialog)->accept(); // the Open button
    });
    QStringList chosen = prompter.openFiles(QString(), QStringLiteral("所有文件 (*)"));
    // Sorting makes the check independent of the dialog's order. QStringList::sort compares UTF-16
    // code units, so 'b' (0x62) comes before 甲 (0x7532), which matches the expected list.
    chosen.sort();
    // ExistingFiles lets the user pick several files at once, but only files that already exist.
    QCOMPARE(mode, int(QFileDialog::ExistingFiles));
    QCOMPARE(chosen, (QStringList{dir.filePath(QStringLiteral("b c.txt")),
                                  dir.filePath(QStringLiteral("甲.txt"))}));
}

// QTEST_MAIN creates the QApplication that widgets need. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(WidgetPrompterTest)
#include "widgetprompter_test.moc"
