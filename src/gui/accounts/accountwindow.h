#pragma once

class QKeyEvent;
class QLineEdit;
class QPushButton;
class QString;
class QWidget;

// Small pieces the account windows share.
namespace AccountWindow {

// A password field that shows "*" for each character.
void showStars(QLineEdit *field);

// Lays the window out as three captioned fields (labels Label1 to Label3) above one centred
// "确定" button, Command1, and fixes the window's size. Gives the button.
QPushButton *layOutFields(QWidget *window, const QString (&captions)[3],
                          QLineEdit *const (&fields)[3]);

// True for Enter received by the window itself: a key typed into a field stays in that field,
// even when the field passes Enter on to its window.
bool enterForWindow(const QWidget *window, const QKeyEvent *event);

// The message for a statement that failed: what did not happen, and the database's reason.
QString failureText(const QString &what, const QString &reason);

} // namespace AccountWindow
