/*
 * A password-change window for the signed-in account, with all three fields starred and kept in
 * m_old, m_new and m_repeat. A click on the confirm button, or Enter on the window itself, runs
 * changePassword. That method first checks the three texts against session.pwd with AccountRules
 * and shows one warning for the single result returned. It then asks an Accounts object over
 * m_ctx.db to replace the password of session.user. On success the session takes the new stored
 * password and passwordChanged is emitted.
 */
#include "forxg.h"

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

Forxg::Forxg(AppContext ctx, QWidget *parent) : QWidget(parent), m_ctx(ctx) {
    setObjectName(QStringLiteral("Forxg"));
    setWindowTitle(QStringLiteral("密码设置"));
    setFocusPolicy(Qt::ClickFocus);

    const QString captions[3] = {QStringLiteral("原密码"), QStringLiteral("新密码"),
                                 QStringLiteral("再次输入密码")};
    // These point at the three members, so the loop can create each field and store it straight
    // into its own member.
    QLineEdit **fieldsOf[3] = {&m_old, &m_new, &m_repeat};
    auto *fields = new QGridLayout;
    fields->setHorizontalSpacing(12);
    fields->setVerticalSpacing(10);
    for (int i = 0; i < 3; ++i) {
        auto *label = new QLabel(captions[i], this);
        label->setObjectName(QStringLiteral("Label%1").arg(i + 1));
        auto *field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("Text%1").arg(i + 1));
        AccountWindow::showStars(field);
        *fieldsOf[i] = field;
        fields->addWidget(label, i, 0);
        fields->addWidget(field, i, 1);
    }
    // One field's minimum width widens the grid's field column, and with it all three rows.
    m_old->setMinimumWidth(180);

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
    setFixedSize(sizeHint());

    connect(command1, &QPushButton::clicked, this, &Forxg::changePassword);
}

void Forxg::changePassword() {
    const QString title = QStringLiteral("提示");
    auto warn = [this, &title](const QString &text) {
        m_ctx.prompter.tell(text, title, Prompter::Icon::Warning);
    };
    Session &session = m_ctx.session;

    // The old password is compared with session.pwd here, so a wrong old password is caught before
    // the database is asked.
    switch (AccountRules::checkPasswordChange(m_old->text(), m_new->text(), m_repeat->text(),
                                              session.pwd)) {
    case AccountRules::PasswordChange::Empty:
        warn(QStringLiteral("您输入的密码不能为空！"));
        return;
    case AccountRules::PasswordChange::TooSimple:
        warn(QStringLiteral("您输入的密码过于简单，请重新输入！"));
        return;
    case AccountRules::PasswordChange::Differ:
        warn(QStringLiteral("您输入的两次密码不一致，请重新输入！"));
        return;
    case AccountRules::PasswordChange::WrongOld:
        warn(QStringLiteral("您输入的原密码不正确，请请重新输入！"));
        return;
    case AccountRules::PasswordChange::Ok:
        break;
    }

    Accounts accounts(m_ctx.db);
    Accounts::Account account;
    // session.pwd is passed along with the new text; the typed old password has already been
    // checked against it above.
    switch (accounts.changePassword(session.user, session.pwd, m_new->text(), &account)) {
    case Accounts::Outcome::Ok:
        break;
    case Accounts::Outcome::Failed:
        // The stored password is unchanged and the program keeps running.
        warn(AccountWindow::failureText(QStringLiteral("密码设置失败，原密码未改变，请稍后重试！"),
                                        accounts.error()));
        return;
    default:
        // No connection (the program is ending), or the account's record changed elsewhere
        // since the sign-in: nothing happens.
        return;
    }
    // The session is updated before the user is told, so anything that reads it after
    // passwordChanged sees the new stored password.
    session.pwd = account.stored;
    warn(QStringLiteral("密码设置完成，请重新登陆！"));
    Q_EMIT passwordChanged();
}

void Forxg::keyPressEvent(QKeyEvent *event) {
    if (AccountWindow::enterForWindow(this, event)) {
        changePassword();
        return;
    }
    QWidget::keyPressEvent(event);
}
