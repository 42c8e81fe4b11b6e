/*
 * Carries out the main window's folder commands: run sends each command to creating a top-level
 * folder, creating a sub-folder or deleting one. Each path checks its input first (name, selected
 * node, root), then opens storage and works through the folder store. A store failure is shown
 * with a critical icon through fail, a plain refusal through tell. Only after the table has
 * changed does a command tell its done message and unload the window, so true from run always
 * comes with an unload.
 */
#include "folders/foldercommands.h"

#include "boxtitles.h"
#include "database/fieldlimits.h"
#include "fileops/remotenaming.h"
#include "folders/folderstore.h"

namespace {
using Command = FolderCommands::Command;

// Dkd and Xkd are the menu forms; they differ from the button forms only in the messages chosen
// here and in createSubFolder.
bool isDkd(Command c) {
    return c == Command::Dkd;
}
bool isXkd(Command c) {
    return c == Command::Xkd;
}

QString nameMessage(Command c) {
    if (isDkd(c))
        return QStringLiteral("请给父目录起名！");
    if (isXkd(c))
        return QStringLiteral("请给子目录起名！");
    return QStringLiteral("请给目录起名！");
}

QString doneMessage(Command c) {
    if (isDkd(c))
        return QStringLiteral("父目录创建成功,请重新启动系统！");
    if (isXkd(c))
        return QStringLiteral("子目录创建成功,请重新启动系统！");
    return QStringLiteral("目录创建成功,请重新启动系统！");
}

QString quoted(const QString &text) {
    return QStringLiteral("“") + text + QStringLiteral("”");
}
} // namespace

FolderCommands::FolderCommands(const AppContext &context, FolderWindow &window)
    : m_ctx(context), m_window(window) {}

// Command3 and Dkd share one path, as do Command4 and Xkd; the command is passed on only to choose
// the messages.
bool FolderCommands::run(Command command, const FolderRequest &request) {
    switch (command) {
    case Command::Command3:
    case Command::Dkd:
        return createTopLevel(command, request);
    case Command::Command4:
    case Command::Xkd:
        return createSubFolder(command, request);
    case Command::Command1:
        return deleteFolder(request);
    }
    // Reached only for a value outside the enum's named members.
    return false;
}

void FolderCommands::tell(const QString &text) {
    m_ctx.prompter.tell(text, appTitle(), Prompter::Icon::None);
}

// The empty check comes first, so an empty name gets the command's naming prompt rather than a
// width message.
bool FolderCommands::nameFits(Command command, const QString &name) {
    if (name.isEmpty()) {
        tell(nameMessage(command));
        return false;
    }
    // Said before any statement: SQLite would keep a name of any width, a server refuses it.
    const QString problem = FieldLimits::check(FieldLimits::Field::FolderName, name);
    if (!problem.isEmpty()) {
        tell(problem);
        return false;
    }
    return true;
}

void FolderCommands::fail(const QString &what, const QString &error) {
    m_ctx.prompter.tell(what + error, ostrelleTitle(), Prompter::Icon::Critical);
}

bool FolderCommands::createTopLevel(Command command, const FolderRequest &request) {
    const QString &name = request.name;
    if (!nameFits(command, name))
        return false;
    if (!m_ctx.storage.open())
        return false; // no connection: the application tells the user

    // Parent key 0 places the folder at the top level.
    const Result added = m_ctx.storage.folders().add(m_ctx.session.user, name, 0);
    if (!added.ok()) {
        fail(QStringLiteral("目录创建失败："), added.reason);
        return false;
    }
    // Shown behind the closing message; the restart builds the tree anew.
    m_window.addNewFolderNode(0, name);
    tell(doneMessage(command));
    m_window.unload();
    return true;
}

bool FolderCommands::createSubFolder(Command command, const FolderRequest &request) {
    const QString &name = request.name;
    if (!nameFits(command, name))
        return false;
    if (!request.node) {
        tell(QStringLiteral("请选择父目录"));
        return false;
    }
    if (!m_ctx.storage.open())
        return false;

    // The node's text is the name looked up below; it is the text the tree shows, not a key.
    const int position = request.nodePosition;
    const QString parentText = *request.node;

    // The root carries the user; a folder there is a top-level one, made by the other command.
    if (request.rootSelected) {
        tell(isXkd(command) ? QStringLiteral("根目录下不能创建子目录，请用“设置父目录”创建！")
                            : QStringLiteral("根目录下不能创建子目录，请用“父目录”创建！"));
        return false;
    }

    FolderStore &store = m_ctx.storage.folders();
    // The parent is found by its shown text, so the sub-folder goes under the oldest folder of
    // exactly that name.
    const Fetched<std::optional<qint64>> parent = store.find(m_ctx.session.user, parentText);
    if (!parent.ok() || !parent.value) {
        if (!parent.ok())
            fail(QStringLiteral("目录创建失败："), parent.result.reason);
        else
            // A name shown cut to six characters finds no row; without it the new folder
            // would have no parent and never show.
            tell(QStringLiteral("找不到名为") + quoted(parentText) +
                 QStringLiteral("的父目录，子目录没有创建！"));
        return false;
    }
    const Result added = store.add(m_ctx.session.user, name, *parent.value);
    if (!added.ok()) {
        fail(QStringLiteral("目录创建失败："), added.reason);
        return false;
    }
    // The new node becomes the last child of the node at the selected position.
    m_window.addNewFolderNode(position, name);
    tell(doneMessage(command));
    m_window.unload();
    return true;
}

bool FolderCommands::deleteFolder(const FolderRequest &request) {
    // The confirmation comes before the selection is checked, so the user answers it even when no
    // node is selected.
    if (!m_ctx.prompter.ask(QStringLiteral("确定要删除目录？"), ostrelleTitle(),
                            Prompter::Icon::Warning))
        return false;
    if (!request.node || request.node->isEmpty()) {
        tell(QStringLiteral("请选定要删除的目录！"));
        return false;
    }
    if (!m_ctx.storage.open())
        return false;

    const QString text = *request.node;

    if (request.rootSelected) {
        tell(QStringLiteral("根目录不能删除！"));
        return false;
    }

    FolderStore &store = m_ctx.storage.folders();
    const Fetched<std::optional<qint64>> folder = store.find(m_ctx.session.user, text);
    // Starts as a successful zero, so a folder that is not found skips the failure branch and
    // reaches the not-found message below.
    Fetched<int> deleted = Fetched<int>::of(0);
    if (folder.ok() && folder.value)
        deleted = store.remove(m_ctx.session.user, *folder.value);
    // When find failed its own reason is shown; otherwise the failure reported is the remove's.
    if (!folder.ok() || !deleted.ok()) {
        fail(QStringLiteral("目录删除失败："),
             folder.ok() ? deleted.result.reason : folder.result.reason);
        return false;
    }
    // Zero covers both a name with no folder and a folder that was found but no longer deleted.
    if (deleted.value == 0) {
        tell(QStringLiteral("找不到名为") + quoted(text) +
             QStringLiteral("的目录，没有删除任何目录！"));
        return false;
    }
    tell(QStringLiteral("删除成功，请重新启动系统！"));
    m_window.unload();
    return true;
}
