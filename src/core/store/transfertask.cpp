#include "transfertask.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

QThreadPool *transferThreads() {
    // Never destroyed: idle threads end with the program.
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setObjectName(QStringLiteral("transfers"));
        p->setExpiryTimeout(60 * 1000);
        // A transfer waits for the side look it started: never let one queue behind the other.
        p->setMaxThreadCount(64);
        return p;
    }();
    return pool;
}

TransferTask::TransferTask(QObject *parent) : QObject(parent) {
    m_poll.setInterval(40);
    connect(&m_poll, &QTimer::timeout, this, &TransferTask::poll);
}

TransferTask::~TransferTask() {
    if (m_running) {
        m_cancel = true;
        // The end the work posts is dropped with this object.
        m_work.waitForFinished();
    }
}

void TransferTask::start(Work work) {
    Q_ASSERT(!m_running);
    m_running = true;
    m_cancel = false;
    m_done = 0;
    m_total = 0;
    m_shownDone = m_shownTotal = -1;
    m_poll.start();
    m_work = QtConcurrent::run(transferThreads(), [this, work = std::move(work)] {
        const StoreChannel::Progress report = [this](qint64 done, qint64 total) {
            m_done = done;
            m_total = total;
        };
        m_result = work(report, &m_cancel);
        QMetaObject::invokeMethod(this, &TransferTask::workEnded, Qt::QueuedConnection);
    });
}

void TransferTask::poll() {
    const qint64 done = m_done;
    const qint64 total = m_total;
    if (done == m_shownDone && total == m_shownTotal)
        return;
    m_shownDone = done;
    m_shownTotal = total;
    Q_EMIT progress(done, total);
}

void TransferTask::workEnded() {
    m_poll.stop();
    poll();
    m_work.waitForFinished();
    m_running = false;
    const TransferResult result = m_result;
    Q_EMIT finished(result);
}
