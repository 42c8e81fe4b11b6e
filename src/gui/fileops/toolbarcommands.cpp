#include "fileops/toolbarcommands.h"

#include "clock.h"
#include "fileops/filecommands.h"
#include "fileops/sharecommands.h"

#include <QCoreApplication>

ToolbarCommands::ToolbarCommands(Clock &clock, FileCommands *files, ShareCommands *shares,
                                 QObject *parent)
    : QObject(parent), m_clock(clock), m_files(files), m_shares(shares) {
    setObjectName(QStringLiteral("toolbarCommands"));
}

void ToolbarCommands::click(int index) {
    m_start = m_clock.now();
    // What is waiting (the button's own repaint) is drawn before the command runs.
    QCoreApplication::processEvents();
    switch (index) {
    case 1:
        // The stamp and the time taken count from the click.
        m_files->store(m_start);
        break;
    case 2:
        m_files->download(DownloadOperation::Variant::Toolbar);
        break;
    case 3:
        m_shares->search(PublicSearch::Variant::Toolbar);
        break;
    case 4:
        m_shares->sharePublicly();
        break;
    case 5:
        m_shares->shareWithUser();
        break;
    case 6:
        Q_EMIT folderLockRequested();
        break;
    case 7:
        // The pop-up menu's delete, with its refusal of public files; not the menu's a3.
        m_files->remove(DeleteOperation::Variant::PopUp);
        break;
    default:
        break;
    }
}
