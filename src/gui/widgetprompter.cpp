#include "widgetprompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>

namespace {
QMessageBox::Icon boxIcon(Prompter::Icon icon) {
    switch (icon) {
    case Prompter::Icon::Information:
        return QMessageBox::Information;
    case Prompter::Icon::Warning:
        return QMessageBox::Warning;
    case Prompter::Icon::Critical:
        return QMessageBox::Critical;
    case Prompter::Icon::Question:
        return QMessageBox::Question;
    case Prompter::Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}
// The widest line a box shows before it breaks one, in pixels; Qt's own wrapping would break
// Chinese text between any two characters, inside a word ("升一 / 级").
constexpr int lineLimit = 320;
// What a window manager's title bar takes beside the title: the icon and the buttons.
constexpr int titleBarExtra = 160;

bool breaksAfter(QChar c) {
    // Not ':' or '.', which addresses and file names hold.
    static const QString marks = QStringLiteral("，。！？；：、!?; ");
    return marks.contains(c);
}

// Breaks each line wider than the limit after its last punctuation mark that keeps the piece
// within it; a line without one is left to Qt.
QString brokenAtPunctuation(const QString &text, const QFontMetrics &fm) {
    QStringList out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        while (fm.horizontalAdvance(line) > lineLimit) {
            int cut = -1;
            for (int i = 0; i < line.size() - 1; ++i) {
                if (fm.horizontalAdvance(line.left(i + 1)) > lineLimit)
                    break;
                if (breaksAfter(line.at(i)))
                    cut = i + 1;
            }
            if (cut <= 0)
                break;
            out << line.left(cut);
            line = line.mid(cut);
        }
        out << line;
    }
    return out.join(QLatin1Char('\n'));
}

// Texts carry names, remarks, servers' replies and drivers' errors: never markup to render.
// Long lines break at punctuation, and the box is wide enough for its title.
void prepare(QMessageBox &box) {
    box.setTextFormat(Qt::PlainText);
    const QFontMetrics fm(box.font());
    box.setText(brokenAtPunctuation(box.text(), fm));
    QScreen *screen = box.screen();
    const int most = screen ? screen->availableGeometry().width() * 4 / 5 : 1000;
    const int titleWidth = qMin(fm.horizontalAdvance(box.windowTitle()) + titleBarExtra, most);
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}
} // namespace

bool WidgetPrompter::ask(const QString &text, const QString &title, Icon icon) {
    QMessageBox box(boxIcon(icon), title, text, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    prepare(box);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

void WidgetPrompter::tell(const QString &text, const QString &title, Icon icon) {
    QMessageBox box(boxIcon(icon), title, text, QMessageBox::Ok, QApplication::activeWindow());
    prepare(box);
    box.exec();
}

namespace {
QStringList chooseFiles(const QString &title, const QString &filter, QFileDialog::FileMode mode) {
    // The main window's common file dialog, found by its name like the window's controls.
    QFileDialog dialog(QApplication::activeWindow(), title, QString(), filter);
    dialog.setObjectName(QStringLiteral("Comdlg"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(mode);
    if (dialog.exec() != QDialog::Accepted)
        return QStringList();
    return dialog.selectedFiles();
}
} // namespace

QString WidgetPrompter::openFile(const QString &title, const QString &filter) {
    const QStringList chosen = chooseFiles(title, filter, QFileDialog::ExistingFile);
    return chosen.isEmpty() ? QString() : chosen.first();
}

QStringList WidgetPrompter::openFiles(const QString &title, const QString &filter) {
    return chooseFiles(title, filter, QFileDialog::ExistingFiles);
}

QString WidgetPrompter::browseFolder(const QString &title) {
    return QFileDialog::getExistingDirectory(QApplication::activeWindow(), title, QString(),
                                             QFileDialog::ShowDirsOnly);
}
