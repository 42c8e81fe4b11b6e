#pragma once

#include "appcontext.h"

#include <QString>

#include <optional>

// What the user chose for a folder command, taken from the main window when it starts.
struct FolderRequest {
    QString name;                // Text1: the name of the new folder
    std::optional<QString> node; // text of the selected tree node; none when nothing is selected
    int nodePosition = 0;        // position (from 1) of that node in the tree's collection
    bool rootSelected = false;   // the root node carries the user, not a folder
};

// What the folder commands show in the main window: the node added at once, and the unload
// that ends the program.
class FolderWindow {
public:
    virtual ~FolderWindow() = default;

    // A node for the folder just created: no key, image 1, the last child of the node at
    // parentPosition, or at the top level for 0.
    virtual void addNewFolderNode(int parentPosition, const QString &text) = 0;
    // Closes the main window, which ends the program.
    virtual void unload() = 0;
};

// The five folder commands of the main window. The tree is built only at load, so a command
// that changed the folder table asks for a restart and ends the program; a command that
// changed nothing says why and leaves the program running.
class FolderCommands {
public:
    enum class Command {
        Command3, // button 父目录: a top-level folder
        Dkd,      // menu 设置父目录: the same, with its own messages
        Command4, // button 子目录: a sub-folder of the selected node
        Xkd,      // menu 设置子目录: the same, with its own messages
        Command1, // button 删目录: delete the selected node's folder
    };

    FolderCommands(const AppContext &context, FolderWindow &window);

    // Runs one command; true when it changed the folder table (the window is unloaded then).
    bool run(Command command, const FolderRequest &request);

private:
    bool createTopLevel(Command command, const FolderRequest &request);
    bool createSubFolder(Command command, const FolderRequest &request);
    bool deleteFolder(const FolderRequest &request);
    // False, with the user told why, for an empty name or one the folder column cannot hold.
    bool nameFits(Command command, const QString &name);
    void tell(const QString &text);
    void fail(const QString &what, const QString &error);

    AppContext m_ctx;
    FolderWindow &m_window;
};
