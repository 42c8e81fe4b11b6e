#pragma once

#include "appcontext.h"

#include <QWidget>

class QLineEdit;

// The password change of the signed-in account. After a change the program ends so that the
// user signs in again with the new password.
class PasswordWindow : public QWidget {
    Q_OBJECT
public:
    explicit PasswordWindow(AppContext ctx, QWidget *parent = nullptr);

Q_SIGNALS:
    // The new password is stored and the user was told: the program ends.
    void passwordChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void changePassword();

    AppContext m_ctx;
    QLineEdit *m_oldPasswordBox;
    QLineEdit *m_newPasswordBox;
    QLineEdit *m_repeatBox;
};
