/*
 * Runs one delete from confirmation to final message. start asks the user, checks the name and
 * checks the user's right to the record on the window's thread. removeFile then hands the removal
 * to m_task, whose finished signal reaches workEnded. Every path ends in end(), which clears
 * m_running and emits finished. m_job is shared with the worker: start fills removal before the
 * task begins, the worker writes only outcome, and workEnded reads it afterwards.
 */
#include "deleteoperation.h"

#include "boxtitles.h"
#include "catalogue/filecatalogue.h"
#include "remotenaming.h"
#include "store/storechannel.h"

DeleteOperation::DeleteOperation(const AppContext &context, QObject *parent)
    : QObject(parent), m_ctx(context) {
    connect(&m_task, &TransferTask::finished, this, &DeleteOperation::workEnded);
}

void DeleteOperation::start(const FileRequest &request, Variant variant) {
    // A second start while one is under way is dropped rather than queued, so m_job is never
    // overwritten while the worker reads it.
    if (m_running)
        return;
    m_running = true;
    Prompter &p = m_ctx.prompter;

    if (!p.ask(QStringLiteral("确定要删除文件？"), ostrelleTitle(), Prompter::Icon::Warning))
        return end();
    // m_job is reset for each delete so that no recordId or outcome from an earlier run carries
    // over.
    m_job = Job();
    FileTransfers::Removal &removal = m_job.removal;
    removal.config = m_ctx.config;
    removal.user = m_ctx.session.user;
    removal.pause = m_pause;
    removal.name = request.file;
    if (removal.name.isEmpty()) {
        p.tell(QStringLiteral("请选定要删除的文件！"), appTitle());
        return end();
    }
    // The name is checked before any database work, so a name the store cannot hold never reaches
    // the record lookup.
    const QString problem = m_ctx.storage.transfers().nameProblem(m_ctx.config, removal.name);
    if (!problem.isEmpty()) {
        p.tell(QStringLiteral("不能删除此文件：") + problem, ostrelleTitle(),
               Prompter::Icon::Critical);
        return end();
    }

    if (variant == Variant::PopUp) {
        removal.refusePublic = true;
        if (!m_ctx.storage.open())
            return end();
        // The first record of the name decides: the owner's public record refuses.
        const Fetched<std::optional<FileRow>> first =
            m_ctx.storage.files().firstRecord(removal.name);
        if (!first.ok())
            return lookupFailed(first.result);
        // Having no record at all refuses the delete, just as a public first record does.
        if (!first.value || first.value->folder == publicFolder())
            return refuse();
        // Refused from findOwnRecord means the user has no right to delete. Any other failure is a
        // lookup error and gets its own message.
        if (const Result own = findOwnRecord(); !own.ok())
            return own == Result::Code::Refused ? refuse() : lookupFailed(own);
        p.tell(QStringLiteral("您要删除的文件为") + removal.name, appTitle());
    } else {
        // The menu variant announces the name before opening storage, so the user sees it even if
        // opening fails.
        p.tell(QStringLiteral("您要删除的文件为") + removal.name, appTitle());
        if (!m_ctx.storage.open())
            return end();
        if (const Result own = findOwnRecord(); !own.ok())
            return own == Result::Code::Refused ? refuse() : lookupFailed(own);
    }
    removeFile();
}

Result DeleteOperation::findOwnRecord() {
    const Fetched<std::optional<FileRow>> own =
        m_ctx.storage.files().firstRecord(m_job.removal.name, m_ctx.session.user);
    if (!own.ok())
        return own.result;
    // A personal-share copy counts as no record, so only the user's own copy can lead to a delete.
    if (!own.value || own.value->folder == personalFolder())
        return Result::of(Result::Code::Refused);
    // The record id travels to the worker inside removal, so the removal is tied to this record
    // rather than only to the name.
    m_job.removal.recordId = own.value->id;
    return Result::success();
}

void DeleteOperation::lookupFailed(const Result &result) {
    // Not knowing the record is no answer about the right to delete it.
    if (result != Result::Code::NoConnection) // else the application tells the user
        m_ctx.prompter.tell(QStringLiteral("删除失败：") + result.reason +
                                QStringLiteral("。文件记录仍然保留。"),
                            ostrelleTitle(), Prompter::Icon::Critical);
    end();
}

void DeleteOperation::removeFile() {
    Job *job = &m_job;
    FileTransfers *transfers = &m_ctx.storage.transfers();
    // The lambda captures pointers: the worker writes into m_job itself, so this object must
    // outlive the task. Progress and cancel are ignored.
    m_task.start([transfers, job](const StoreChannel::Progress &, const std::atomic_bool *) {
        return work(*transfers, *job);
    });
}

// On the worker thread.
TransferResult DeleteOperation::work(FileTransfers &transfers, Job &job) {
    const Fetched<FileTransfers::Removed> removed = transfers.removeFile(job.removal);
    // A failed removal is recorded as Kept, so a failure can never read as Gone.
    job.outcome = removed.ok() ? removed.value : FileTransfers::Removed::Kept;
    return removed.result;
}

void DeleteOperation::workEnded(const TransferResult &result) {
    Prompter &p = m_ctx.prompter;
    // Unknown is tested before the general failure case, because whether the file went cannot be
    // told, and the message must not claim the record remains.
    if (result == Result::Code::Unknown) {
        p.tell(QStringLiteral("删除结果未知：") + result.reason, ostrelleTitle(),
               Prompter::Icon::Critical);
        return end();
    }
    if (!result.ok()) {
        p.tell(QStringLiteral("删除失败：") + result.reason +
                   QStringLiteral("。文件记录仍然保留。"),
               ostrelleTitle(), Prompter::Icon::Critical);
        return end();
    }
    // Gone means the record was already absent when the worker looked, so the user is told the
    // file has been deleted rather than that this delete failed.
    if (m_job.outcome == FileTransfers::Removed::Gone)
        p.tell(QStringLiteral("此文件已经被删除！"), appTitle());
    else
        p.tell(m_job.removal.name + QStringLiteral("删除完成！"), appTitle());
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
