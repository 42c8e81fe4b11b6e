#pragma once

#include "fileops/deleteoperation.h"
#include "fileops/downloadoperation.h"
#include "fileops/progressview.h"
#include "fileops/storeoperation.h"
#include "fileops/transfermeter.h"
#include "store/storesweep.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

class FileListView;
class FolderTreeWidget;
class ProgressWindow;
class QLineEdit;
class QProgressBar;
class QTreeWidgetItem;
class QUrl;
class QWidget;
struct FormState;

// The store, download and delete commands of the main window (its menus and toolbar call
// them): a1 stores; a2 and tq download; a3 and sc delete. Hands each operation what the user chose
// as a request and lets it drive the window flow; ProgressWindow shows the bytes moved, the speed
// and the time left while the transfer runs on its own thread, and its 取消 stops it. One command
// runs at a time: a trigger while one is under way says so. Files dragged from the file manager
// onto the list, or onto a folder of the tree, are stored into that folder (a drop on a tree folder
// chooses it first, as a click would); the store is flat, so a drop that holds a folder or anything
// but local files is refused as a whole.
class FileCommands : public QObject, private ProgressView {
    Q_OBJECT
public:
    // The folder comes from the tree and the state of its last click, the remark from
    // remarkBox, the file from the list; mainWindow is minimised while a file moves.
    FileCommands(AppContext ctx, QWidget &mainWindow, FolderTreeWidget &tree, FileListView &list,
                 QLineEdit &remarkBox, const FormState &state, QObject *parent = nullptr);

    // The window that shows the progress of a transfer; none until the main window's load.
    void setProgressWindow(ProgressWindow *progressWindow);

    // The toolbar runs the same commands: its store counts the stamp from the click, its
    // download has its own wording.
    void store(const QDateTime &startTime = QDateTime());
    // Stores the given local files without the dialog, into the selected folder.
    void storeFiles(const QStringList &files);
    void download(DownloadOperation::Variant variant = DownloadOperation::Variant::Menu);
    void remove(DeleteOperation::Variant variant);
    bool busy() const;
    // A store or download has its file on the way.
    bool transferring() const;
    // Stops the transfer under way, telling the user unless the program is closing; with
    // none, 取消 takes the progress window away and brings the main window back.
    void cancelTransfer(bool tellUser = true);
    // While a command is under way, says that the one asked for must wait, and gives true.
    bool refuseWhileBusy();

Q_SIGNALS:
    // A command has run to its end.
    void finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void dropped(const QList<QUrl> &urls, QTreeWidgetItem *node);
    // Lights up the folder that files hover over (none: the light goes out).
    void markDropTarget(QTreeWidgetItem *node);
    void clearRemark() override;
    void minimizeMain() override;
    void maximizeMain() override;
    void showProgress() override;
    void closeProgress() override;
    void setProgressRange(qint64 maximum) override;
    void setProgressValue(qint64 value) override;
    void showQueuePosition(int number, int count, const QString &name) override;
    bool openFolder(const QString &path) override;

    QProgressBar *bar() const;
    StoreRequest storeRequest(const QStringList &files) const;

    AppContext m_ctx;
    QWidget &m_mainWindow;
    FolderTreeWidget &m_tree;
    FileListView &m_list;
    QLineEdit &m_remarkBox;
    const FormState &m_state;
    QPointer<ProgressWindow> m_progressWindow;
    StoreOperation m_store;
    int m_dropTarget = 0; // the lit folder's place in the tree, 0 for none
    DownloadOperation m_download;
    DeleteOperation m_delete;
    // What failed or abandoned transfers left on the server goes when the window opens.
    StoreSweep m_sweep;
    // QProgressBar counts in int: files past 2 GiB are shown in steps of this many bytes.
    qint64 m_step = 1;
    qint64 m_total = 0;
    TransferMeter m_meter;
    // When ProgressWindow's text changed last, on the clock's steady milliseconds.
    qint64 m_shownAt = 0;
    bool m_shownOnce = false;
};
