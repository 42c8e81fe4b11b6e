#pragma once

#include "prompter.h"

class QWidget;

// Real message boxes and dialogs, owned by the window that is active when they open.
class WidgetPrompter : public Prompter {
public:
    bool ask(const QString &text, const QString &title, Icon icon = Icon::Warning) override;
    void tell(const QString &text, const QString &title, Icon icon = Icon::None) override;
    QString openFile(const QString &title, const QString &filter = QString()) override;
    QStringList openFiles(const QString &title, const QString &filter = QString()) override;
    QString browseFolder(const QString &title) override;
};
