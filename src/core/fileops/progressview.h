#pragma once

#include <QString>
#include <QtGlobal>

// What a transfer shows in the windows while it runs: the main window minimised while the
// progress window ProgressWindow shows the bytes moved, and the remark box cleared once a store has
// recorded its file. The commands take what the user chose as a request value; this view only
// shows. The GUI implements it over the main window; tests implement it without widgets.
class ProgressView {
public:
    virtual ~ProgressView() = default;

    virtual void minimizeMain() = 0;
    virtual void maximizeMain() = 0;
    // ProgressWindow: shown (modeless), unloaded, and its bar; the range is the file's byte length.
    virtual void showProgress() = 0;
    virtual void closeProgress() = 0;
    virtual void setProgressRange(qint64 maximum) = 0;
    virtual void setProgressValue(qint64 value) = 0;
    // Several files stored one after another: which one moves now (number counts from 1).
    virtual void showQueuePosition(int /*number*/, int /*count*/, const QString & /*name*/) {}
    // Text1, the remark of the file just stored.
    virtual void clearRemark() = 0;
    // Opens a folder in the desktop's file manager (the folder a download went to); false
    // when the desktop has nothing that opens it.
    virtual bool openFolder(const QString &path) = 0;
};

// What the user is told when the desktop could not open the folder of a download.
inline QString folderNotOpenedText(const QString &path) {
    return QStringLiteral("无法打开文件夹 ") + path +
           QStringLiteral("\n系统中没有可以打开文件夹的程序；下载的文件已保存在这个文件夹中。");
}

// What the user is told when he stopped a transfer with 取消.
inline QString cancelledText() {
    return QStringLiteral("传送已取消。");
}

// What a command that would start a second transfer or end the program says while a file moves.
inline QString transferRunningText() {
    return QStringLiteral("文件正在传送，请等传送结束或取消传送后再试。");
}
