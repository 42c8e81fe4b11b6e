#pragma once

#include "prompter.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <QStringList>

// Records every box and answers from queues. An unexpected question is answered No and an
// unexpected dialog is cancelled; both are recorded so the test can see them.
class ScriptedPrompter : public Prompter {
public:
    struct Box {
        QString kind; // "ask", "tell", "openFile", "openFiles", "browseFolder"
        QString text;
        QString title;
        Icon icon = Icon::None;
    };

    bool ask(const QString &text, const QString &title, Icon icon = Icon::Warning) override;
    void tell(const QString &text, const QString &title, Icon icon = Icon::None) override;
    QString openFile(const QString &title, const QString &filter = QString()) override;
    // Answers from fileLists; with none scripted, the next of files alone (empty: cancelled).
    QStringList openFiles(const QString &title, const QString &filter = QString()) override;
    QString browseFolder(const QString &title) override;

    QQueue<bool> answers;
    QQueue<QString> files;
    QQueue<QStringList> fileLists;
    QQueue<QString> folders;
    QList<Box> boxes;

    QStringList texts() const;
    // The text of the last box, or empty when none was shown.
    QString last() const { return boxes.isEmpty() ? QString() : boxes.last().text; }
    void clear() { boxes.clear(); }
};
