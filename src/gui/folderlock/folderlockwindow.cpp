/*
 * Builds the folder lock window and turns its buttons into lock, unlock and password requests.
 * browse fills the path box and enables lock and unlock, which stay disabled until a folder is
 * chosen. apply hands the box's text to the lock or unlock function, reports any message, and
 * closes the window when the outcome says it is done. The password button emits
 * passwordChangeRequested and then closes the window at once.
 */
#include "folderlock/folderlockwindow.h"

#include "folderlock/folderlock.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FolderLockWindow::FolderLockWindow(const AppContext &ctx, QWidget *parent)
    : QWidget(parent, Qt::Window), m_prompter(ctx.prompter) {
    setObjectName(QStringLiteral("forlock"));
    setWindowTitle(QStringLiteral("Tarnwick文件夹保险锁"));

    // The prompt is the box's real text, not a placeholder; the disabled lock and unlock buttons
    // keep it from being applied before browse has run.
    m_folderBox = new QLineEdit(QStringLiteral("请点击右边按钮选择要加锁或解锁的文件夹"), this);
    m_folderBox->setObjectName(QStringLiteral("Text1"));
    m_folderBox->setMinimumWidth(330);
    auto *browseButton = new QPushButton(QStringLiteral("选择文件夹"), this);
    browseButton->setObjectName(QStringLiteral("Command6"));
    m_lockButton = new QPushButton(QStringLiteral("加锁"), this);
    m_lockButton->setObjectName(QStringLiteral("Command4"));
    m_lockButton->setEnabled(false);
    m_unlockButton = new QPushButton(QStringLiteral("解锁"), this);
    m_unlockButton->setObjectName(QStringLiteral("Command5"));
    m_unlockButton->setEnabled(false);
    auto *password = new QPushButton(QStringLiteral("修改密码"), this);
    password->setObjectName(QStringLiteral("Command1"));

    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(m_folderBox, 1);
    pathRow->addWidget(browseButton);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_lockButton);
    buttons->addWidget(m_unlockButton);
    buttons->addWidget(password);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);
    layout->addLayout(pathRow);
    layout->addLayout(buttons);

    connect(browseButton, &QPushButton::clicked, this, &FolderLockWindow::browse);
    connect(m_lockButton, &QPushButton::clicked, this, [this] { apply(true); });
    connect(m_unlockButton, &QPushButton::clicked, this, [this] { apply(false); });
    connect(password, &QPushButton::clicked, this, [this] {
        Q_EMIT passwordChangeRequested();
        // The signal goes out before close, so its receiver runs while this window is still open.
        close();
    });
}

void FolderLockWindow::browse() {
    const QString chosen =
        folderlock::TrimNull(m_prompter.browseFolder(QStringLiteral("选择文件夹：")));
    // An empty choice after TrimNull, as from a cancelled dialog, leaves the box and the buttons
    // as they were.
    if (chosen.isEmpty())
        return;
    // The dialog names a hidden locked folder by its name on disk; the box shows it the way
    // the lock and unlock commands read it.
    m_folderBox->setText(folderlock::shownPath(chosen));
    m_lockButton->setEnabled(true);
    m_unlockButton->setEnabled(true);
}

void FolderLockWindow::apply(bool lock) {
    // The text is read from the box at click time, so a path the user edited after browsing is the
    // one used.
    const folderlock::Outcome out = lock ? folderlock::LockFolder(m_folderBox->text())
                                         : folderlock::UnlockFolder(m_folderBox->text());
    // Only a non-empty message is shown, and an outcome that is not done keeps the window open for
    // another try.
    if (!out.message.isEmpty())
        m_prompter.tell(out.message, messageTitle(), Prompter::Icon::Information);
    if (out.done)
        close();
}
