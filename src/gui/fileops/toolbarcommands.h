#pragma once

#include <QDateTime>
#include <QObject>

class FileCommands;
class MainWindow;
class ShareCommands;

// The seven buttons of the main window's toolbar Toolbar1: store, download, search, public
// share, personal share, the folder lock window and delete. Each runs the command of its
// menu twin; download and search run their toolbar variants.
class ToolbarCommands : public QObject {
    Q_OBJECT
public:
    ToolbarCommands(MainWindow *window, FileCommands *files, ShareCommands *shares);

    // A click on the button of this index (1 to 7); any other index does nothing.
    void click(int index);
    // The time of day the last click was noted at.
    QDateTime startTime() const { return m_start; }

private:
    MainWindow *m_window;
    FileCommands *m_files;
    ShareCommands *m_shares;
    QDateTime m_start;
};
