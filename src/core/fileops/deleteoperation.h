#pragma once

#include "appcontext.h"
#include "fileops/filetransfers.h"
#include "requests.h"
#include "store/transfertask.h"

#include <QObject>
#include <QVariant>

#include <functional>

// Deleting the file of the request, the selected file of the list: its remote file and the
// current user's record.
// The pop-up item sc (and toolbar button 7) also refuses a file whose first record is public;
// the menu item a3 does not.
class DeleteOperation : public QObject {
    Q_OBJECT
public:
    enum class Variant { PopUp, Menu };
    // Called on the worker thread with "locking" and "locked" around the moment the records of
    // the name are held, and with "committed" once the record is gone and the file is about to
    // go: lets a test make another client act at exactly that moment.
    using PausePoint = FileTransfers::PausePoint;

    explicit DeleteOperation(const AppContext &context, QObject *parent = nullptr);

    void start(const FileRequest &request, Variant variant);
    bool running() const { return m_running; }
    void setPausePoint(PausePoint pause) { m_pause = std::move(pause); }

Q_SIGNALS:
    void finished();

private:
    struct Job {
        FileTransfers::Removal removal;
        FileTransfers::Removed outcome = FileTransfers::Removed::Kept; // written by the worker
    };
    static TransferResult work(FileTransfers &transfers, Job &job);

    // The current user's first record of the name: Refused when there is none or it is a
    // personal-share copy; the failure when it could not be read.
    Result findOwnRecord();
    void lookupFailed(const Result &result);
    void removeFile();
    void workEnded(const TransferResult &result);
    void refuse();
    void end();

    AppContext m_ctx;
    TransferTask m_task;
    Job m_job;
    PausePoint m_pause;
    bool m_running = false;
};
