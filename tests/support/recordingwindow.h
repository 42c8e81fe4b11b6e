#pragma once

#include "fileops/transferwindow.h"

#include <QString>
#include <QStringList>

#include <functional>

// The main window's part in a transfer, without widgets: the selections the test sets and a
// log of the window flow ("showProgress", "minimizeMain", ...).
class RecordingWindow : public TransferWindow {
public:
    bool hasSelectedNode() const override { return nodeSelected; }
    QString selectedNodeText() const override { return nodeText; }
    QString currentFolder() const override { return curFolder; }
    QString remark() const override { return remarkText; }
    void clearRemark() override {
        remarkText.clear();
        flow << QStringLiteral("clearRemark");
    }
    bool hasSelectedItem() const override { return itemSelected; }
    QString selectedItemText() const override { return itemText; }

    void minimizeMain() override {
        minimized = true;
        flow << QStringLiteral("minimizeMain");
    }
    void maximizeMain() override {
        minimized = false;
        flow << QStringLiteral("maximizeMain");
    }
    void showProgress() override {
        progressShown = true;
        flow << QStringLiteral("showProgress");
    }
    void closeProgress() override {
        progressShown = false;
        flow << QStringLiteral("closeProgress");
    }
    void setProgressRange(qint64 maximum) override { progressMax = maximum; }
    void setProgressValue(qint64 value) override {
        progressValue = value;
        values << value;
        if (onProgress)
            onProgress(value);
    }

    bool nodeSelected = false;
    QString nodeText;
    QString curFolder;
    QString remarkText;
    bool itemSelected = false;
    QString itemText;

    QStringList flow;
    bool minimized = false;
    bool progressShown = false;
    qint64 progressMax = -1;
    qint64 progressValue = -1;
    QList<qint64> values;
    std::function<void(qint64)> onProgress;
};
