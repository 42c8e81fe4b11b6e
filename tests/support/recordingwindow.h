#pragma once

#include "fileops/progressview.h"
#include "fileops/remotenaming.h"
#include "fileops/requests.h"

#include <QString>
#include <QStringList>

#include <functional>

// The main window's part in a transfer, without widgets: the selections the test sets, handed
// to a command as the window would hand them, and a log of the window flow ("showProgress",
// "minimizeMain", ...).
class RecordingWindow : public ProgressView {
public:
    // What the main window hands a store: the selected node, the folder key of the last tree
    // click and the remark.
    StoreRequest storeRequest() const {
        return {nodeSelected ? std::optional<QString>(nodeText) : std::nullopt,
                folderKey(curFolder, nodePath),
                remarkText,
                QString(),
                {}};
    }
    // What it hands a download or a delete: the selected file of the list.
    FileRequest fileRequest() const { return {itemSelected ? itemText : QString()}; }

    void clearRemark() override {
        remarkText.clear();
        flow << QStringLiteral("clearRemark");
    }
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

    bool openFolder(const QString &path) override {
        opened << path;
        flow << QStringLiteral("openFolder");
        return true;
    }

    bool nodeSelected = false;
    QString nodeText;
    QString curFolder;
    QString nodePath; // full path of the last clicked node
    QString remarkText;
    bool itemSelected = false;
    QString itemText;

    QStringList flow;
    bool minimized = false;
    bool progressShown = false;
    qint64 progressMax = -1;
    qint64 progressValue = -1;
    QList<qint64> values;
    QStringList opened;
    std::function<void(qint64)> onProgress;
};
