#pragma once

#include <QString>

// What the handlers of the main window share for the window's whole life. Empty at load;
// never reset between commands: a value left by one command is what the next one finds.
struct FormState {
    QString curFolder;   // text of the tree node chosen by the last click on the tree
    QString localFile;   // full path last chosen in the open-file dialog
    QString selNodeText; // text of the selected node, captured by the folder commands
    QString sql1;        // statement texts of the window's queries (with their placeholders)
    QString sql2;
    QString sql3;
    int nodeIndex = 0;       // position (from 1) of the selected node in the tree's collection
    int rowIdx = 0;          // counter of the loops that fill the list or step the progress bar
    qint64 localFileLen = 0; // length in bytes of the local file being stored
    int curItem = -1;        // row of the list item added last; -1 when none
    QString upStamp;         // the count that makes a stored file's remote name unique
    long ftpResult = 0;      // result of the last store put or delete
    int ftpGetResult = 0;    // result of the last store get
};
