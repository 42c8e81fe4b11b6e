#pragma once

#include <QDateTime>
#include <QObject>

class Clock;
class FileCommands;
class ShareCommands;

// The seven buttons of the main window's toolbar Toolbar1: store, download, search, public
// share, personal share, the folder lock window and delete. Each runs the command of its
// menu twin; download and search run their toolbar variants.
class ToolbarCommands : public QObject {
    Q_OBJECT
public:
    ToolbarCommands(Clock &clock, FileCommands *files, ShareCommands *shares,
                    QObject *parent = nullptr);

    // A click on the button of this index (1 to 7); any other index does nothing.
    void click(int index);
    // The time of day the last click was noted at.
    QDateTime startTime() const { return m_start; }

Q_SIGNALS:
    // Button 6: the folder lock window is wanted.
    void folderLockRequested();

private:
    Clock &m_clock;
    FileCommands *m_files;
    ShareCommands *m_shares;
    QDateTime m_start;
};
