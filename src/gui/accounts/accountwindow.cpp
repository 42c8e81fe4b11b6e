#include "accountwindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QString>
#include <QWidget>

namespace AccountWindow {

void showStars(QLineEdit *field) {
    field->setEchoMode(QLineEdit::Password);
    field->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
}

bool enterForWindow(const QWidget *window, const QKeyEvent *event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    const QWidget *focus = QApplication::focusWidget();
    return focus == window || (focus == nullptr && window->isActiveWindow());
}

QString failureText(const QString &what, const QString &reason) {
    if (reason.trimmed().isEmpty())
        return what;
    return what + QStringLiteral("\r\n") + reason.trimmed();
}

} // namespace AccountWindow
