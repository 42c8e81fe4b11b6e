/*
 * A registration window built in code: three captioned line edits, the two password ones starred,
 * sit above one centred confirm button at a fixed size. A click on the button, or Enter on the
 * window itself, runs registerAccount. It checks the typed values with AccountRules, then asks an
 * Accounts object over m_ctx.db whether the name is free, and then creates the account. Each
 * refusal warns through m_ctx.prompter and keeps the typed text; on success the session takes the
 * stored password and registered is emitted.
 */
#include "forgl.h"

#include "accounts/accountrules.h"
#include "accounts/accounts.h"
#include "accounts/accountwindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

Forgl::Forgl(AppContext ctx, QWidget *parent) : QWidget(parent), m_ctx(ctx) {
    setObjectName(QStringLiteral("Forgl"));
    setWindowTitle(QStringLiteral("用户注册"));
    // ClickFocus lets a click on the window's own surface take the focus, so a later Enter reaches
    // keyPressEvent instead of a field.
    setFocusPolicy(Qt::ClickFocus);

    const QString captions[3] = {QStringLiteral("用户名"), QStringLiteral("密码"),
                                 QStringLiteral("再次输入密码")};
    auto *fields = new QGridLayout;
    fields->setHorizontalSpacing(12);
    fields->setVerticalSpacing(10);
    for (int i = 0; i < 3; ++i) {
        auto *label = new QLabel(captions[i], this);
        label->setObjectName(QStringLiteral("Label%1").arg(i + 1));
        m_text[i] = new QLineEdit(this);
        m_text[i]->setObjectName(QStringLiteral("Text1(%1)").arg(i));
        if (i > 0)
            AccountWindow::showStars(m_text[i]);
        fields->addWidget(label, i, 0);
        fields->addWidget(m_text[i], i, 1);
    }
    m_text[0]->setMinimumWidth(180);

    auto *command1 = new QPushButton(QStringLiteral("确定"), this);
    command1->setObjectName(QStringLiteral("Command1"));
    command1->setAutoDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(command1);
    buttons->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 22, 28, 18);
    layout->setSpacing(16);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    // The size hint is taken only after both layouts are filled, so the fixed size covers every
    // row and the button.
    setFixedSize(sizeHint());

    connect(command1, &QPushButton::clicked, this, &Forgl::registerAccount);
}

void Forgl::registerAccount() {
    const QString name = m_text[0]->text();
    const QString password = m_text[1]->text();
    const QString title = QStringLiteral("提示");
    auto warn = [this, &title](const QString &text) {
        m_ctx.prompter.tell(text, title, Prompter::Icon::Warning);
    };

    // Only a yes or no comes back, so the warning lists every cause at once rather than naming the
    // one that applied.
    if (AccountRules::registrationRefused(name, password, m_text[2]->text())) {
        warn(QStringLiteral("您的输入出现如下错误:\r\n"
                            "1密码过于简单;\r\n"
                            "2账户为中文;\r\n"
                            "3两次输入的密码不一致;\r\n"
                            "4用户名和密码为空;"));
        return;
    }

    const QString taken = QStringLiteral("您输入的用户名已存在，请换名！");
    const QString failed = QStringLiteral("注册失败，请稍后重试！");
    Accounts accounts(m_ctx.db);
    // NoConnection returns without a word here; any outcome not named shows the database's reason
    // from accounts.error().
    switch (accounts.checkName(name)) {
    case Accounts::Outcome::Ok:
        break;
    case Accounts::Outcome::Taken:
        warn(taken);
        return;
    case Accounts::Outcome::NoConnection:
        return;
    default:
        warn(AccountWindow::failureText(failed, accounts.error()));
        return;
    }

    Accounts::Account account;
    // create can itself report Taken, which gets the same message as the check above.
    switch (accounts.create(name, password, &account)) {
    case Accounts::Outcome::Ok:
        break;
    case Accounts::Outcome::Taken:
        warn(taken);
        return;
    case Accounts::Outcome::NoConnection:
        return;
    default:
        // Nothing was written; the window stays with what was typed.
        warn(AccountWindow::failureText(failed, accounts.error()));
        return;
    }
    // The session takes the stored form that create filled into account, not the typed password.
    m_ctx.session.pwd = account.stored;
    warn(QStringLiteral("请您重新启动系统！"));
    Q_EMIT registered();
}

void Forgl::keyPressEvent(QKeyEvent *event) {
    if (AccountWindow::enterForWindow(this, event)) {
        registerAccount();
        return;
    }
    QWidget::keyPressEvent(event);
}
