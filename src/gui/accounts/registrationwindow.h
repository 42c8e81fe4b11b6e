#pragma once

#include "appcontext.h"

#include <QWidget>

class QLineEdit;

// The registration window. A new account is written and the program asks to be started again.
class RegistrationWindow : public QWidget {
    Q_OBJECT
public:
    explicit RegistrationWindow(AppContext ctx, QWidget *parent = nullptr);

Q_SIGNALS:
    // The account exists and the user was asked to start again: the program ends.
    void registered();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void registerAccount();

    AppContext m_ctx;
    QLineEdit *m_nameBox;
    QLineEdit *m_passwordBox;
    QLineEdit *m_repeatBox;
};
