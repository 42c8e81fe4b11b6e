#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the user chose for a command, taken from the main window when the command starts and
// passed down as it is: nothing reads the window again while the command runs.

// A store (menu item a1, toolbar button 1).
struct StoreRequest {
    std::optional<QString> node; // text of the selected tree node; none when nothing is selected
    QString folderKey;           // the folder the record files the file under (lx)
    QString remark;              // Text1
    QString file;                // the local file, once chosen in the command's dialog
    QStringList files;           // files given with the command (dropped): no dialog then
};

// A download or a delete of the selected file of the list.
struct FileRequest {
    QString file; // the remote name; empty when no file is selected
};

// A public (gx) or personal (fx) share of the selected file of the list.
struct ShareRequest {
    QString file;                // the remote name; empty when no file is selected
    QString receiver;            // Text1: the account a personal share goes to
    std::optional<QString> node; // text of the selected tree node; none when nothing is selected
    QString searchText;          // Text2: not empty when the list may hold search results
};
