/*
 * A password-change window laid out by AccountWindow::layOutFields, with all three fields starred.
 * changePassword checks the texts with AccountRules, giving std::nullopt in place of a stored
 * password and an out-parameter for the wording of an Unfit result. It then asks the accounts of
 * m_ctx.storage to change the password of session.account(), giving the typed old and new
 * passwords. The returned Fetched<Account> carries both a Result and the updated account. On Ok
 * the session takes the new key and passwordChanged is emitted.
 */
#include "passwordwindow.h"

#include "accounts/accountrules.h"
#include "accounts/accounts.h"
#include "accounts/accountwindow.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

PasswordWindow::PasswordWindow(AppContext ctx, QWidget *parent) : QWidget(parent), m_ctx(ctx) {
    setObjectName(QStringLiteral("Forxg"));
    setWindowTitle(QStringLiteral("密码设置"));
    setFocusPolicy(Qt::ClickFocus);

    const QString captions[3] = {QStringLiteral("原密码"), QStringLiteral("新密码"),
                                 QStringLiteral("再次输入密码")};
    // Every field must exist before layOutFields is called, since it places these pointers in its
    // rows.
    QLineEdit *fields[3];
    for (int i = 0; i < 3; ++i) {
        fields[i] = new QLineEdit(this);
        fields[i]->setObjectName(QStringLiteral("Text%1").arg(i + 1));
        AccountWindow::showStars(fields[i]);
    }
    m_oldPasswordBox = fields[0];
    m_newPasswordBox = fields[1];
    m_repeatBox = fields[2];
    QPushButton *command1 = AccountWindow::layOutFields(this, captions, fields);

    connect(command1, &QPushButton::clicked, this, &PasswordWindow::changePassword);
}

void PasswordWindow::changePassword() {
    const QString title = QStringLiteral("提示");
    auto warn = [this, &title](const QString &text) {
        m_ctx.prompter.tell(text, title, Prompter::Icon::Warning);
    };
    Session &session = m_ctx.session;

    QString problem;
    // Whether the old password is the account's is for the accounts to say.
    switch (AccountRules::checkPasswordChange(m_oldPasswordBox->text(), m_newPasswordBox->text(),
                                              m_repeatBox->text(), std::nullopt, &problem)) {
    case AccountRules::PasswordChange::Empty:
        warn(QStringLiteral("您输入的密码不能为空！"));
        return;
    // Unfit carries its own wording, written into problem by the check; every other case shows a
    // fixed text.
    case AccountRules::PasswordChange::Unfit:
        warn(problem);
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

    const Fetched<Account> account = m_ctx.storage.accounts().changePassword(
        session.account(), m_oldPasswordBox->text(), m_newPasswordBox->text());
    const Result &changed = account.result;
    switch (changed.code) {
    case Result::Code::Ok:
        break;
    // Refused shows the reason exactly as the storage gave it, while Failed wraps its reason in a
    // fixed message through failureText.
    case Result::Code::Refused:
        warn(changed.reason);
        return;
    case Result::Code::Failed:
        // The stored password is unchanged and the program keeps running.
        warn(AccountWindow::failureText(QStringLiteral("密码设置失败，原密码未改变，请稍后重试！"),
                                        changed.reason));
        return;
    default:
        // No connection (the application tells the user), or the account's record changed elsewhere
        // since the sign-in: nothing happens.
        return;
    }
    // key is the account's stored password after the change; the session keeps it, never the typed
    // text.
    session.pwd = account.value.key;
    warn(QStringLiteral("密码设置完成，请重新登陆！"));
    Q_EMIT passwordChanged();
}

void PasswordWindow::keyPressEvent(QKeyEvent *event) {
    if (AccountWindow::enterForWindow(this, event)) {
        changePassword();
        return;
    }
    QWidget::keyPressEvent(event);
}
