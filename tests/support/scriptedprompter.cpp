/*
 * Stands in for the user's dialogs: each call appends a Box of its kind, text, title and icon to
 * boxes, then takes the next scripted reply from its own queue, answering No or cancelling when
 * that queue is empty.
 */
#include "scriptedprompter.h"

bool ScriptedPrompter::ask(const QString &text, const QString &title, Icon icon) {
    boxes.append({QStringLiteral("ask"), text, title, icon});
    return answers.isEmpty() ? false : answers.dequeue();
}

void ScriptedPrompter::tell(const QString &text, const QString &title, Icon icon) {
    boxes.append({QStringLiteral("tell"), text, title, icon});
}

QString ScriptedPrompter::openFile(const QString &title, const QString &) {
    boxes.append({QStringLiteral("openFile"), QString(), title, Icon::None});
    return files.isEmpty() ? QString() : files.dequeue();
}

QStringList ScriptedPrompter::openFiles(const QString &title, const QString &) {
    boxes.append({QStringLiteral("openFiles"), QString(), title, Icon::None});
    if (!fileLists.isEmpty())
        return fileLists.dequeue();
    // Without a queued list, one entry of files serves as a one-file choice; an empty or missing
    // entry gives an empty list, as a cancelled dialog would.
    const QString one = files.isEmpty() ? QString() : files.dequeue();
    return one.isEmpty() ? QStringList() : QStringList{one};
}

QString ScriptedPrompter::browseFolder(const QString &title) {
    boxes.append({QStringLiteral("browseFolder"), QString(), title, Icon::None});
    return folders.isEmpty() ? QString() : folders.dequeue();
}

QStringList ScriptedPrompter::texts() const {
    QStringList out;
    for (const Box &b : boxes)
        out << b.text;
    return out;
}
