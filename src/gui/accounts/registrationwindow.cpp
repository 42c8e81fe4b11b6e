/*
 * A registration window laid out by AccountWindow::layOutFields, with the name field plain and
 * both password fields starred. registerAccount runs two local checks, registrationRefused and
 * then registrationProblem, before the database is asked anything. It then asks the accounts of
 * m_ctx.storage to check the name and to create the account, and each result goes through one
 * shared refused lambda. On success the session takes the new account's key and registered is
 * emitted; any refusal returns with the typed text kept.
 */
#include "registrationwindow.h"

#include "accounts/accountrules.h"
#include "accounts/accounts.h"
#include "accounts/accountwindow.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

RegistrationWindow::RegistrationWindow(AppContext ctx, QWidget *parent)
    : QWidget(parent), m_ctx(ctx) {
    setObjectName(QStringLiteral("Forgl"));
    setWindowTitle(QStringLiteral("用户注册"));
    setFocusPolicy(Qt::ClickFocus);

    const QString captions[3] = {QStringLiteral("用户名"), QStringLiteral("密码"),
                                 QStringLiteral("再次输入密码")};
    QLineEdit *fields[3];
    for (int i = 0; i < 3; ++i) {
        fields[i] = new QLineEdit(this);
        fields[i]->setObjectName(QStringLiteral("Text1(%1)").arg(i));
        if (i > 0)
            AccountWindow::showStars(fields[i]);
    }
    m_nameBox = fields[0];
    m_passwordBox = fields[1];
    m_repeatBox = fields[2];
    QPushButton *command1 = AccountWindow::layOutFields(this, captions, fields);

    connect(command1, &QPushButton::clicked, this, &RegistrationWindow::registerAccount);
}

void RegistrationWindow::registerAccount() {
    const QString name = m_nameBox->text();
    const QString password = m_passwordBox->text();
    const QString title = QStringLiteral("提示");
    auto warn = [this, &title](const QString &text) {
        m_ctx.prompter.tell(text, title, Prompter::Icon::Warning);
    };

    if (AccountRules::registrationRefused(name, password, m_repeatBox->text())) {
        warn(QStringLiteral("您的输入出现如下错误:\r\n"
                            "1密码过于简单;\r\n"
                            "2账户为中文;\r\n"
                            "3两次输入的密码不一致;\r\n"
                            "4用户名和密码为空;"));
        return;
    }
    // Said before the database is asked anything, the same on every server.
    const QString problem = AccountRules::registrationProblem(name, password, m_repeatBox->text());
    if (!problem.isEmpty()) {
        warn(problem);
        return;
    }

    Accounts &accounts = m_ctx.storage.accounts();
    // True when the step did not go through: the user was told (no connection: the application
    // tells), nothing was written and the window stays with what was typed.
    auto refused = [&](const Result &result) {
        switch (result.code) {
        case Result::Code::Ok:
            return false;
        case Result::Code::Taken:
            warn(QStringLiteral("您输入的用户名已存在，请换名！"));
            return true;
        case Result::Code::NoConnection:
            return true;
        case Result::Code::Refused:
            warn(result.reason);
            return true;
        default:
            warn(AccountWindow::failureText(QStringLiteral("注册失败，请稍后重试！"),
                                            result.reason));
            return true;
        }
    };
    // checkName and create share refused, so Taken from either step gives the same message.
    if (refused(accounts.checkName(name)))
        return;
    const Fetched<Account> created = accounts.create(name, password);
    if (refused(created.result))
        return;
    // Only the key is taken from the created account; session.user is left as it was.
    m_ctx.session.pwd = created.value.key;
    warn(QStringLiteral("请您重新启动系统！"));
    Q_EMIT registered();
}

void RegistrationWindow::keyPressEvent(QKeyEvent *event) {
    if (AccountWindow::enterForWindow(this, event)) {
        registerAccount();
        return;
    }
    QWidget::keyPressEvent(event);
}
