#include "deleteoperation.h"

#include "boxtitles.h"
#include "catalogue/filecatalogue.h"
#include "catalogue/sqlfilecatalogue.h"
#include "logging.h"
#include "remotenaming.h"
#include "store/namereservations.h"
#include "store/storechannel.h"

#include <QThread>

#include <algorithm>

DeleteOperation::DeleteOperation(const AppContext &context, QObject *parent)
    : QObject(parent), m_ctx(context) {
    connect(&m_task, &TransferTask::finished, this, &DeleteOperation::workEnded);
}

void DeleteOperation::start(const FileRequest &request, Variant variant) {
    if (m_running)
        return;
    m_running = true;
    Prompter &p = m_ctx.prompter;

    if (!p.ask(QStringLiteral("确定要删除文件？"), ostrelleTitle(), Prompter::Icon::Warning))
        return end();
    m_job = Job();
    m_job.config = m_ctx.config;
    m_job.user = m_ctx.session.user;
    m_job.pause = m_pause;
    m_job.name = request.file;
    if (m_job.name.isEmpty()) {
        p.tell(QStringLiteral("请选定要删除的文件！"), appTitle());
        return end();
    }
    const QString problem = makeStoreChannel(m_ctx.config)->nameProblem(m_job.name);
    if (!problem.isEmpty()) {
        p.tell(QStringLiteral("不能删除此文件：") + problem, ostrelleTitle(),
               Prompter::Icon::Critical);
        return end();
    }

    if (variant == Variant::PopUp) {
        if (!m_ctx.storage.open())
            return end();
        // The first record of the name decides: the owner's public record refuses.
        const Fetched<std::optional<FileRow>> first = m_ctx.storage.files().firstRecord(m_job.name);
        if (!first.ok() || !first.value || first.value->folder == publicFolder())
            return refuse();
        if (!findOwnRecord())
            return refuse();
        p.tell(QStringLiteral("您要删除的文件为") + m_job.name, appTitle());
    } else {
        p.tell(QStringLiteral("您要删除的文件为") + m_job.name, appTitle());
        if (!m_ctx.storage.open())
            return end();
        if (!findOwnRecord())
            return refuse();
    }
    removeFile();
}

bool DeleteOperation::findOwnRecord() {
    const Fetched<std::optional<FileRow>> own =
        m_ctx.storage.files().firstRecord(m_job.name, m_ctx.session.user);
    if (!own.ok() || !own.value || own.value->folder == personalFolder())
        return false;
    m_job.recordId = own.value->id;
    return true;
}

void DeleteOperation::removeFile() {
    Job *job = &m_job;
    m_task.start(
        [job](const StoreChannel::Progress &, const std::atomic_bool *) { return work(*job); });
}

// On the worker thread, with a connection of its own. The record goes before its file: a
// record never outlives the file it names, and a file whose removal is cut short stays held
// in table reservation until a sweep removes it.
TransferResult DeleteOperation::work(Job &job) {
    std::unique_ptr<StoreChannel> channel = takeStoreChannel(job.config);
    const TransferResult result = removeFile(job, *channel);
    if (result.ok())
        keepStoreChannel(job.config, std::move(channel));
    return result;
}

TransferResult DeleteOperation::removeFile(Job &job, StoreChannel &channel) {
    job.outcome = Outcome::Kept;
    // A server that cannot be reached now keeps the record, so that the file can still be
    // reached and deleted later.
    qint64 bytes = -1;
    const TransferResult look = channel.size(job.name, &bytes);
    if (!look.ok() && look.code != TransferResult::Code::NotFound)
        return look;

    Database db(job.config);
    if (!db.openConn())
        return TransferResult::failure(QStringLiteral("无法连接数据库（") + db.lastError() +
                                       QStringLiteral("）"));
    NameReservations names(db.db(), NameReservations::newHolder());
    SqlFileCatalogue catalogue(db);
    bool last = false;
    QString error;
    // A store looking at the same name holds it for a moment: the removal waits its turn.
    using Removal = SqlFileCatalogue::Removal;
    Removal step = Removal::Busy;
    for (int attempt = 0; step == Removal::Busy && attempt < 8; ++attempt) {
        if (attempt > 0)
            QThread::msleep(25 << std::min(attempt, 4));
        step = catalogue.removeOwnRecord(job.name, job.recordId, job.user, names, job.pause, &last,
                                         &error);
    }
    switch (step) {
    case Removal::Done:
        break;
    case Removal::Gone:
        job.outcome = Outcome::Gone;
        return TransferResult::success();
    case Removal::Busy:
    case Removal::Failed:
        return TransferResult::failure(QStringLiteral("数据库出错（") + error +
                                       QStringLiteral("）"));
    }
    job.outcome = Outcome::Deleted;
    if (!last)
        return TransferResult::success();
    if (job.pause)
        job.pause(QStringLiteral("committed"));

    const TransferResult removed = channel.remove(job.name);
    const bool gone = removed.ok() || removed.code == TransferResult::Code::NotFound;
    if (gone ? !names.release(job.name, &error) : !names.leaveForSweep(job.name, &error))
        qCWarning(lcDelete) << "reservation of" << job.name << "not updated:" << error;
    if (!gone)
        qCInfo(lcDelete) << job.name << "left for the sweep:" << removed.reason;
    return TransferResult::success();
}

void DeleteOperation::workEnded(const TransferResult &result) {
    Prompter &p = m_ctx.prompter;
    if (!result.ok()) {
        p.tell(QStringLiteral("删除失败：") + result.reason +
                   QStringLiteral("。文件记录仍然保留。"),
               ostrelleTitle(), Prompter::Icon::Critical);
        return end();
    }
    if (m_job.outcome == Outcome::Gone)
        p.tell(QStringLiteral("此文件已经被删除！"), appTitle());
    else
        p.tell(m_job.name + QStringLiteral("删除完成！"), appTitle());
    end();
}

void DeleteOperation::refuse() {
    m_ctx.prompter.tell(QStringLiteral("您无权限删除此文件！"), appTitle());
    end();
}

void DeleteOperation::end() {
    m_running = false;
    Q_EMIT finished();
}
