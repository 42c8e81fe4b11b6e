/*
 * Builds a FolderRequest from the main window's widgets: the remark box text, the selected tree
 * node, its position and whether it is the root. It then runs FolderCommands with this object as
 * its FolderWindow, and the command calls back to add the new node to the tree and to close the
 * window.
 */
#include "mainwindow/foldercommands.h"

#include "fileops/filecommands.h"
#include "mainwindow/foldertreewidget.h"

#include <QLineEdit>
#include <QWidget>

MainWindowFolderCommands::MainWindowFolderCommands(AppContext ctx, QWidget &mainWindow,
                                                   FolderTreeWidget &tree, QLineEdit &remarkBox,
                                                   FileCommands *files, QObject *parent)
    : QObject(parent), m_ctx(ctx), m_mainWindow(mainWindow), m_tree(tree), m_remarkBox(remarkBox),
      m_files(files) {}

bool MainWindowFolderCommands::run(FolderCommands::Command command) {
    // A changed folder ends the program: not while a file moves.
    if (m_files && m_files->refuseWhileBusy())
        return false;
    const FolderRequest request{m_remarkBox.text(), m_tree.selectedNodeChoice(),
                                m_tree.nodePosition(m_tree.selectedNode()), m_tree.rootSelected()};
    FolderCommands commands(m_ctx, *this);
    return commands.run(command, request);
}

void MainWindowFolderCommands::addNewFolderNode(int parentPosition, const QString &text) {
    // Position 0, meaning no node was selected, puts the new node at the top level.
    QTreeWidgetItem *parent = parentPosition > 0 ? m_tree.nodeAt(parentPosition) : nullptr;
    QTreeWidgetItem *node = m_tree.addNewFolderNode(parent, text);
    // Visible behind the closing message.
    if (parent)
        parent->setExpanded(true);
    m_tree.scrollToItem(node);
}

void MainWindowFolderCommands::unload() {
    // The window's unload ends the program through the application object.
    m_mainWindow.close();
}
