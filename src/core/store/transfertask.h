#pragma once

#include "storechannel.h"

#include <QFuture>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>

class QThreadPool;

// The threads that transfers and their short side looks run on. A thread stays a while after
// its work, so that a command does not wait for a new one to be made and first scheduled (on a
// busy machine, milliseconds each time).
QThreadPool *transferThreads();

// Runs the blocking work of one transfer on a thread of its own, so that the window keeps
// drawing; reports progress and the result on the thread that started it. Destroying the task
// cancels the work and waits for it.
class TransferTask : public QObject {
    Q_OBJECT
public:
    using Work = std::function<TransferResult(const StoreChannel::Progress &progress,
                                              const std::atomic_bool *cancel)>;

    explicit TransferTask(QObject *parent = nullptr);
    ~TransferTask() override;

    void start(Work work);
    void cancel() { m_cancel = true; }
    bool running() const { return m_running; }

Q_SIGNALS:
    // At most every few tens of milliseconds, and once more at the end.
    void progress(qint64 done, qint64 total);
    void finished(const TransferResult &result);

private:
    void poll();
    void workEnded();

    QFuture<void> m_work;
    bool m_running = false;
    TransferResult m_result;
    std::atomic_bool m_cancel{false};
    std::atomic<qint64> m_done{0};
    std::atomic<qint64> m_total{0};
    qint64 m_shownDone = -1;
    qint64 m_shownTotal = -1;
    QTimer m_poll;
};
