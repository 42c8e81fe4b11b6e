#pragma once

#include "accounts/rememberedaccount.h"
#include "appcontext.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The login window, the first window of the program. Its load signs the remembered account in
// at once when it is still valid; otherwise it shows itself and waits for a name and password.
class LoginWindow : public QWidget {
    Q_OBJECT
public:
    explicit LoginWindow(AppContext ctx, const RememberedAccount &remembered = RememberedAccount(),
                         QWidget *parent = nullptr);

    // Reads the remembered account, opens the connection (an unreachable database ends the
    // program here) and signs in automatically, or shows the window.
    void load();

Q_SIGNALS:
    // The session holds the signed-in account; the splash follows and this window closes.
    void signedIn();
    void registrationRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void signIn();

    AppContext m_ctx;
    RememberedAccount m_remembered;
    QLineEdit *m_nameBox;
    QLineEdit *m_passwordBox;
    QCheckBox *m_rememberBox;
};
