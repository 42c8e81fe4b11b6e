#pragma once

#include "folders/foldercommands.h"

#include <QObject>

class FileCommands;
class FolderTreeWidget;
class QLineEdit;
class QWidget;

// The folder commands of the main window (the buttons 父目录, 子目录 and 删目录 and the menu
// items 设置父目录 and 设置子目录): the name comes from the remark box, the place from the
// tree, which shows the new folder at once; then the main window closes.
class MainWindowFolderCommands : public QObject, private FolderWindow {
    Q_OBJECT
public:
    // files: its transfers keep a folder command waiting (none: nothing waits).
    MainWindowFolderCommands(AppContext ctx, QWidget &mainWindow, FolderTreeWidget &tree,
                             QLineEdit &remarkBox, FileCommands *files, QObject *parent = nullptr);

    bool run(FolderCommands::Command command);

private:
    void addNewFolderNode(int parentPosition, const QString &text) override;
    void unload() override;

    AppContext m_ctx;
    QWidget &m_mainWindow;
    FolderTreeWidget &m_tree;
    QLineEdit &m_remarkBox;
    FileCommands *m_files;
};
