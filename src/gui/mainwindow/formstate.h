#pragma once

#include <QString>

// What the handlers of the main window share for the window's whole life. Empty at load;
// never reset between commands: a value left by one command is what the next one finds.
struct FormState {
    QString curFolder;       // text of the tree node chosen by the last click on the tree
    QString localFile;       // full path last chosen in the open-file dialog
    QString selNodeText;     // text of the selected node, captured by the folder commands
    int nodeIndex = 0;       // position (from 1) of the selected node in the tree's collection
    qint64 localFileLen = 0; // length in bytes of the local file being stored
    int curItem = -1;        // row of the list item added last; -1 when none
    QString upStamp;         // the count that makes a stored file's remote name unique
};
