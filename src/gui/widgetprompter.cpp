#include "widgetprompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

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
// Texts carry names, remarks, servers' replies and drivers' errors: never markup to render.
void showPlain(QMessageBox &box) {
    box.setTextFormat(Qt::PlainText);
}
} // namespace

bool WidgetPrompter::ask(const QString &text, const QString &title, Icon icon) {
    QMessageBox box(boxIcon(icon), title, text, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    showPlain(box);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

void WidgetPrompter::tell(const QString &text, const QString &title, Icon icon) {
    QMessageBox box(boxIcon(icon), title, text, QMessageBox::Ok, QApplication::activeWindow());
    showPlain(box);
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
