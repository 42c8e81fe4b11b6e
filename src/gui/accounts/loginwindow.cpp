#include "loginwindow.h"

#include "accounts/accounts.h"
#include "accounts/accountwindow.h"
#include "logging.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

LoginWindow::LoginWindow(AppContext ctx, const RememberedAccount &remembered, QWidget *parent)
    : QWidget(parent), m_ctx(ctx), m_remembered(remembered) {
    setObjectName(QStringLiteral("Fordl"));
    setWindowTitle(QStringLiteral("Ostrelle"));
    // A click on the window's own surface gives it the focus, where Enter signs in.
    setFocusPolicy(Qt::ClickFocus);

    auto *label1 = new QLabel(QStringLiteral("用  户"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    m_nameBox = new QLineEdit(this);
    m_nameBox->setObjectName(QStringLiteral("Text1(0)"));
    auto *label2 = new QLabel(QStringLiteral("密  码"), this);
    label2->setObjectName(QStringLiteral("Label2"));
    m_passwordBox = new QLineEdit(this);
    m_passwordBox->setObjectName(QStringLiteral("Text1(1)"));
    AccountWindow::showStars(m_passwordBox);

    m_rememberBox = new QCheckBox(this);
    m_rememberBox->setObjectName(QStringLiteral("Check1"));
    m_rememberBox->setChecked(false);
    auto *label3 = new QLabel(QStringLiteral("记住账号"), this);
    label3->setObjectName(QStringLiteral("Label3"));

    auto *command1 = new QPushButton(QStringLiteral("确定"), this);
    command1->setObjectName(QStringLiteral("Command1"));
    auto *command2 = new QPushButton(QStringLiteral("注册"), this);
    command2->setObjectName(QStringLiteral("Command2"));
    // A focused button answers Enter itself.
    command1->setAutoDefault(true);
    command2->setAutoDefault(true);

    auto *fields = new QGridLayout;
    fields->setHorizontalSpacing(12);
    fields->setVerticalSpacing(10);
    fields->addWidget(label1, 0, 0);
    fields->addWidget(m_nameBox, 0, 1);
    fields->addWidget(label2, 1, 0);
    fields->addWidget(m_passwordBox, 1, 1);
    auto *rememberRow = new QHBoxLayout;
    rememberRow->setSpacing(4);
    rememberRow->addWidget(m_rememberBox);
    rememberRow->addWidget(label3);
    rememberRow->addStretch();
    fields->addLayout(rememberRow, 2, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(command1);
    buttons->addSpacing(16);
    buttons->addWidget(command2);
    buttons->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 22, 28, 18);
    layout->setSpacing(14);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    m_nameBox->setMinimumWidth(180);
    setFixedSize(sizeHint());

    connect(command1, &QPushButton::clicked, this, &LoginWindow::signIn);
    connect(command2, &QPushButton::clicked, this, &LoginWindow::registrationRequested);
}

void LoginWindow::load() {
    Session &session = m_ctx.session;
    session.user = m_remembered.user();
    // The remembered token is no password: it stays out of the session, which holds the
    // account's stored password once an account has signed in.
    const QString token = m_remembered.token();
    if (const Result opened = m_ctx.storage.open(); !opened) {
        // A service that may not be spoken to: said here, and every sign-in says it again.
        if (opened == Result::Code::Refused) {
            m_ctx.prompter.tell(opened.reason, QStringLiteral("提示"), Prompter::Icon::Warning);
            show();
        }
        return; // no connection: the application tells the user
    }

    // A failing statement here only means no automatic sign-in: the window asks instead.
    const Fetched<Account> in = m_ctx.storage.accounts().signInRemembered(session.user, token);
    const Result &outcome = in.result;
    if (outcome == Result::Code::NoConnection)
        return;
    const bool automatic = outcome.ok();
    if (automatic) {
        session.user = in.value.user;
        session.pwd = in.value.key;
        Q_EMIT signedIn();
        // The login window is never seen.
    } else if (outcome == Result::Code::NotFound && !token.isEmpty()) {
        // A token that signs in no more, or the hash or password an older client remembered:
        // it leaves the file, and the window asks.
        m_remembered.forgetToken();
    }

    if (!automatic)
        show();
}

void LoginWindow::signIn() {
    Accounts &accounts = m_ctx.storage.accounts();
    const Fetched<Account> in = accounts.signIn(m_nameBox->text(), m_passwordBox->text());
    const Result &outcome = in.result;
    const Account &account = in.value;
    switch (outcome.code) {
    case Result::Code::NoConnection:
        return;
    case Result::Code::Ok:
        break;
    case Result::Code::Refused:
        m_ctx.prompter.tell(outcome.reason, QStringLiteral("提示"), Prompter::Icon::Warning);
        return;
    case Result::Code::Failed:
        m_ctx.prompter.tell(
            AccountWindow::failureText(QStringLiteral("登录失败，请稍后重试！"), outcome.reason),
            QStringLiteral("提示"), Prompter::Icon::Warning);
        return;
    default:
        m_ctx.prompter.tell(QStringLiteral("您输入的账号或者密码不正确，请重新输入！"),
                            QStringLiteral("提示"), Prompter::Icon::Warning);
        return;
    }
    m_ctx.session.user = account.user;
    m_ctx.session.pwd = account.key;
    if (m_rememberBox->isChecked()) {
        // A new token for this settings file; the one it held before is no longer kept.
        const Fetched<QString> token = accounts.remember(account, m_remembered.token());
        if (token.ok())
            m_remembered.save(account.user, token.value);
        else
            qCWarning(lcLogin) << "the account is not remembered:" << token.result.reason;
    } else if (const Result forgot = accounts.forget(account); forgot == Result::Code::Failed) {
        qCWarning(lcLogin) << "the account's remembered sign-ins stay:" << forgot.reason;
    }
    Q_EMIT signedIn();
}

void LoginWindow::keyPressEvent(QKeyEvent *event) {
    if (AccountWindow::enterForWindow(this, event)) {
        signIn();
        return;
    }
    QWidget::keyPressEvent(event);
}
