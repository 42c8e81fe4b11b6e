#pragma once

#include "fileops/deleteoperation.h"
#include "fileops/downloadoperation.h"
#include "fileops/progressview.h"
#include "fileops/storeoperation.h"
#include "store/storesweep.h"

#include <QDateTime>
#include <QObject>

class Formwl;
class QProgressBar;

// The store, download and delete commands of the main window: a1 stores; a2 and tq download;
// a3 and sc delete. Hands each operation what the user chose as a request and lets it drive
// the window flow; ForBar shows the bytes moved while the transfer runs on its own thread. One
// command runs at a time: a trigger while one is under way is ignored.
class FileCommands : public QObject, private ProgressView {
    Q_OBJECT
public:
    explicit FileCommands(Formwl &window);

    // The toolbar runs the same commands: its store counts the stamp from the click, its
    // download has its own wording.
    void store(const QDateTime &startTime = QDateTime());
    void download(DownloadOperation::Variant variant = DownloadOperation::Variant::Menu);
    void remove(DeleteOperation::Variant variant);
    bool busy() const;

Q_SIGNALS:
    // A command has run to its end.
    void finished();

private:
    void clearRemark() override;
    void minimizeMain() override;
    void maximizeMain() override;
    void showProgress() override;
    void closeProgress() override;
    void setProgressRange(qint64 maximum) override;
    void setProgressValue(qint64 value) override;

    QProgressBar *bar() const;

    Formwl &m_window;
    StoreOperation m_store;
    DownloadOperation m_download;
    DeleteOperation m_delete;
    // What failed or abandoned transfers left on the server goes when the window opens.
    StoreSweep m_sweep;
    // QProgressBar counts in int: files past 2 GiB are shown in steps of this many bytes.
    qint64 m_step = 1;
};
