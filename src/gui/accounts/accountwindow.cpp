/*
 * Helpers for a small account window: one shows a field's input as stars, one lays out three
 * captioned fields above a centered confirm button, one decides whether Return or Enter belongs to
 * the window itself, and one joins a failure message to its reason. layOutFields fixes the
 * window's size once its layout is in place.
 */
#include "accountwindow.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace AccountWindow {

void showStars(QLineEdit *field) {
    field->setEchoMode(QLineEdit::Password);
    // 42 is the code of '*', so the field shows stars rather than the style's own mask character.
    field->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
}

QPushButton *layOutFields(QWidget *window, const QString (&captions)[3],
                          QLineEdit *const (&fields)[3]) {
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    for (int i = 0; i < 3; ++i) {
        auto *label = new QLabel(captions[i], window);
        label->setObjectName(QStringLiteral("Label%1").arg(i + 1));
        grid->addWidget(label, i, 0);
        grid->addWidget(fields[i], i, 1);
    }
    // The fields share column 1, so this width holds for all three.
    fields[0]->setMinimumWidth(180);

    auto *command1 = new QPushButton(QStringLiteral("确定"), window);
    command1->setObjectName(QStringLiteral("Command1"));
    command1->setAutoDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(command1);
    buttons->addStretch();

    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(28, 22, 28, 18);
    layout->setSpacing(16);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    // From here on the window cannot be resized; widgets added later do not enlarge it.
    window->setFixedSize(window->sizeHint());
    return command1;
}

bool enterForWindow(const QWidget *window, const QKeyEvent *event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    const QWidget *focus = QApplication::focusWidget();
    // The key is the window's only when no other widget holds focus, so Enter typed in a field is
    // not claimed here.
    return focus == window || (focus == nullptr && window->isActiveWindow());
}

QString failureText(const QString &what, const QString &reason) {
    // A reason of only whitespace gives just what; e.g. ("Failed", " timeout\n") gives
    // "Failed\r\ntimeout".
    if (reason.trimmed().isEmpty())
        return what;
    return what + QStringLiteral("\r\n") + reason.trimmed();
}

} // namespace AccountWindow
