#include "mainwindow/foldercommands.h"

#include "fileops/filecommands.h"
#include "mainwindow/foldertreewidget.h"
#include "mainwindow/mainwindow.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

MainWindowFolderCommands::MainWindowFolderCommands(MainWindow *window)
    : QObject(window), m_window(window) {
    using Command = FolderCommands::Command;
    auto on = [this](auto *sender, auto signal, Command command) {
        connect(sender, signal, this, [this, command] { run(command); });
    };
    on(window->command(3), &QPushButton::clicked, Command::Command3);
    on(window->command(4), &QPushButton::clicked, Command::Command4);
    on(window->command(1), &QPushButton::clicked, Command::Command1);
    on(window->action(QStringLiteral("dkd")), &QAction::triggered, Command::Dkd);
    on(window->action(QStringLiteral("xkd")), &QAction::triggered, Command::Xkd);
}

bool MainWindowFolderCommands::run(FolderCommands::Command command) {
    // A changed folder ends the program: not while a file moves.
    if (FileCommands *files = m_window->fileCommands(); files && files->refuseWhileBusy())
        return false;
    const FolderRequest request{m_window->text1()->text(), m_window->selectedNodeChoice(),
                                m_window->nodePosition(m_window->selectedNode()),
                                m_window->rootSelected()};
    FolderCommands commands(m_window->context(), *this);
    return commands.run(command, request);
}

void MainWindowFolderCommands::addNewFolderNode(int parentPosition, const QString &text) {
    QTreeWidgetItem *parent = parentPosition > 0 ? m_window->nodeAt(parentPosition) : nullptr;
    QTreeWidgetItem *node = m_window->addNewFolderNode(parent, text);
    // Visible behind the closing message.
    if (parent)
        parent->setExpanded(true);
    m_window->tree()->scrollToItem(node);
}

void MainWindowFolderCommands::unload() {
    // The window's unload ends the program through the application object.
    m_window->close();
}
