#pragma once

#include <QString>

// What the store, download and delete commands need of the main window: the selections and
// the remark they read, and the window flow of a transfer (the main window minimised while the
// progress window ForBar shows the bytes moved). The GUI implements it over Formwl; tests
// implement it without widgets.
class TransferWindow {
public:
    virtual ~TransferWindow() = default;

    // The folder tree: whether a node is selected and its text.
    virtual bool hasSelectedNode() const = 0;
    virtual QString selectedNodeText() const = 0;
    // curFolder: the text of the node chosen by the last click on the tree.
    virtual QString currentFolder() const = 0;
    // Text1, the remark of a file being stored.
    virtual QString remark() const = 0;
    virtual void clearRemark() = 0;
    // The file list: whether an item is selected and its text (the remote name).
    virtual bool hasSelectedItem() const = 0;
    virtual QString selectedItemText() const = 0;

    virtual void minimizeMain() = 0;
    virtual void maximizeMain() = 0;
    // ForBar: shown (modeless), unloaded, and its bar; the range is the file's byte length.
    virtual void showProgress() = 0;
    virtual void closeProgress() = 0;
    virtual void setProgressRange(qint64 maximum) = 0;
    virtual void setProgressValue(qint64 value) = 0;
};
