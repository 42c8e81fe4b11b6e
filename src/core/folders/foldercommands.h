#pragma once

#include "appcontext.h"

#include <QString>

// What the folder commands need of the main window, without widgets: the name typed, the
// selected node, the node added at once, and the unload that ends the program.
class FolderWindow {
public:
    virtual ~FolderWindow() = default;

    // The text of Text1: the name of the new folder.
    virtual QString folderName() const = 0;
    virtual bool hasSelectedNode() const = 0;
    virtual QString selectedNodeText() const = 0;
    // Position (from 1) of the selected node in the tree's node collection; 0 for none.
    virtual int selectedNodePosition() const = 0;
    // The root node carries the user, not a folder.
    virtual bool rootSelected() const = 0;
    // Keeps nodeIndex and selNodeText in the window's shared state.
    virtual void rememberSelection(int nodeIndex, const QString &text) = 0;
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
    bool run(Command command);

private:
    bool createTopLevel(Command command);
    bool createSubFolder(Command command);
    bool deleteFolder();
    // False, with the user told why, for an empty name or one the folder column cannot hold.
    bool nameFits(Command command, const QString &name);
    void tell(const QString &text);
    void fail(const QString &what, const QString &error);

    AppContext m_ctx;
    FolderWindow &m_window;
};
