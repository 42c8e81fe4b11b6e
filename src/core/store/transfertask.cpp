#include "transfertask.h"

#include <QThread>

TransferTask::TransferTask(QObject *parent) : QObject(parent) {
    m_poll.setInterval(40);
    connect(&m_poll, &QTimer::timeout, this, &TransferTask::poll);
}

TransferTask::~TransferTask() {
    if (m_thread) {
        m_cancel = true;
        m_thread->disconnect(this);
        m_thread->wait();
        delete m_thread;
    }
}

void TransferTask::start(Work work) {
    Q_ASSERT(!m_thread);
    m_cancel = false;
    m_done = 0;
    m_total = 0;
    m_shownDone = m_shownTotal = -1;
    m_thread = QThread::create([this, work = std::move(work)] {
        const StoreChannel::Progress report = [this](qint64 done, qint64 total) {
            m_done = done;
            m_total = total;
        };
        m_result = work(report, &m_cancel);
    });
    connect(m_thread, &QThread::finished, this, &TransferTask::workEnded, Qt::QueuedConnection);
    m_poll.start();
    m_thread->start();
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
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    const TransferResult result = m_result;
    Q_EMIT finished(result);
}
