#pragma once

#include "appcontext.h"
#include "fileops/filetransfers.h"
#include "progressview.h"
#include "requests.h"
#include "store/storechannel.h"
#include "store/transfertask.h"

#include <QDateTime>
#include <QObject>

// Storing a file (menu item a1 and toolbar button 1): the checks of what the user chose, the
// file dialog, the transfer under the stamped remote name and the catalogue record in lbname.
// The record says what the request says; the transfer and the record run off the window's
// thread, on a connection of their own, and finished() tells the end.
// Several files (chosen together in the dialog, or dropped) go one after another, each through
// the whole store with the same remark, without a box of its own: one summary at the end says
// how many were stored and which were not, and why.
class StoreOperation : public QObject {
    Q_OBJECT
public:
    StoreOperation(const AppContext &context, ProgressView &view, QObject *parent = nullptr);

    // startTime: the moment the command was chosen (the toolbar passes its click); the
    // clock's now when invalid. The request's files, when it has any, are stored without the
    // dialog; else the dialog gives them.
    void start(const StoreRequest &request, const QDateTime &startTime = QDateTime());
    bool running() const { return m_running; }
    // The file is on its way (from the reserved name to the record).
    bool transferring() const { return m_task.running(); }
    // Stops the transfer under way: what it reserved and sent goes, and no record is written.
    // Files still waiting after it are not stored. The user is told, unless the program is
    // closing.
    void cancel(bool tellUser = true);

    // The remote name of the file the last successful store recorded.
    QString remoteName() const { return m_remoteName; }

Q_SIGNALS:
    void finished();

private:
    using Job = FileTransfers::Store;

    void fileTest(bool chosen);
    void runJob();
    // On the worker thread, when the file was sent and its record refused: whether the record
    // is tried once more.
    bool recordAgain();
    // The file test once more, as after any failure past the dialog, for a refused record.
    void retellFileTest();
    void transferEnded(const TransferResult &result);
    void failed(const QString &text);
    void cancelled();
    void end();

    // Several files: the next one, or the summary when none is left.
    bool queued() const { return m_queue.size() > 1; }
    void nextFile();
    void fileFailed(const QString &reason);
    void summary(const QString &cancelledFile);

    AppContext m_ctx;
    ProgressView &m_view;
    TransferTask m_task;
    StoreRequest m_request;
    Job m_job;
    FileTransfers::Stored m_settled;         // written by the worker
    std::atomic_bool m_recordRetried{false}; // the worker asked recordAgain()
    std::atomic_bool m_fileGone{false};      // ... and the local file was gone
    QDateTime m_start;
    QString m_remoteName;
    bool m_running = false;
    bool m_tellCancel = true;

    struct Failure {
        QString name;
        QString reason;
    };
    QStringList m_queue;
    int m_index = 0;
    int m_stored = 0;
    QList<Failure> m_failures;
};
