#pragma once

class QKeyEvent;
class QLineEdit;
class QString;
class QWidget;

// Small pieces the account windows share.
namespace AccountWindow {

// A password field that shows "*" for each character, as these windows always did.
void showStars(QLineEdit *field);

// True for Enter received by the window itself: a key typed into a field stays in that field,
// even when the field passes Enter on to its window.
bool enterForWindow(const QWidget *window, const QKeyEvent *event);

// The message for a statement that failed: what did not happen, and the database's reason.
QString failureText(const QString &what, const QString &reason);

} // namespace AccountWindow
