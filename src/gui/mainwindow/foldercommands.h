#pragma once

#include "folders/foldercommands.h"

#include <QObject>

class MainWindow;

// Connects the folder commands to the main window: the buttons 父目录, 子目录 and 删目录 and
// the menu items 设置父目录 and 设置子目录. The window owns it.
class MainWindowFolderCommands : public QObject, private FolderWindow {
    Q_OBJECT
public:
    explicit MainWindowFolderCommands(MainWindow *window);

    bool run(FolderCommands::Command command);

private:
    void addNewFolderNode(int parentPosition, const QString &text) override;
    void unload() override;

    MainWindow *m_window;
};
