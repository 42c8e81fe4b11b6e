#pragma once

#include <QString>

// What the handlers of the main window share for the window's whole life. Empty at load;
// never reset between commands: a value left by one command is what the next one finds.
struct FormState {
    QString curFolder; // text of the tree node chosen by the last click on the tree
    // Full path of the node that last received a click (node texts joined by "\"): a store
    // files its record under curFolder followed by it.
    QString nodePath;
};
