#pragma once

#include "appcontext.h"

#include <QWidget>

class QLineEdit;
class QPushButton;

// The folder lock window: choose a folder, then lock or unlock it. The password button hands
// over to the password window through passwordChangeRequested().
class FolderLockWindow : public QWidget {
    Q_OBJECT
public:
    explicit FolderLockWindow(const AppContext &ctx, QWidget *parent = nullptr);

    static QString messageTitle() { return QStringLiteral("Tarnwick文件保险箱"); }

Q_SIGNALS:
    void passwordChangeRequested();

private:
    void browse();
    void apply(bool lock);

    Prompter &m_prompter;
    QLineEdit *m_folderBox;
    QPushButton *m_lockButton;
    QPushButton *m_unlockButton;
};
