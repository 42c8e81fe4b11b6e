#include "deleteoperation.h"

#include "namereservations.h"
#include "remotenaming.h"
#include "storechannel.h"

#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>

Q_LOGGING_CATEGORY(lcDelete, "ostrelle.delete")

DeleteOperation::DeleteOperation(const AppContext &context, TransferWindow &window, QObject *parent)
    : QObject(parent), m_ctx(context), m_window(window) {
    connect(&m_task, &TransferTask::finished, this, &DeleteOperation::workEnded);
}

void DeleteOperation::start(Variant variant) {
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
    m_job.name = m_window.selectedItemText();
    if (!m_window.hasSelectedItem() || m_job.name.isEmpty()) {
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
        if (!m_ctx.db.openConn())
            return end();
        // The first record of the name decides: the owner's public record refuses.
        QSqlQuery first(m_ctx.db.db());
        first.prepare(QStringLiteral("select lx from lbname where name = ? order by id"));
        first.addBindValue(m_job.name);
        if (!first.exec() || !first.next() || first.value(0).toString() == publicFolder())
            return refuse();
        if (!findOwnRecord())
            return refuse();
        p.tell(QStringLiteral("您要删除的文件为") + m_job.name, appTitle());
    } else {
        p.tell(QStringLiteral("您要删除的文件为") + m_job.name, appTitle());
        if (!m_ctx.db.openConn())
            return end();
        if (!findOwnRecord())
            return refuse();
    }
    removeFile();
}

bool DeleteOperation::findOwnRecord() {
    QSqlQuery own(m_ctx.db.db());
    own.prepare(QStringLiteral("select id, lx from lbname where name = ? and us = ? order by id"));
    own.addBindValue(m_job.name);
    own.addBindValue(m_ctx.session.user);
    if (!own.exec() || !own.next() || own.value(1).toString() == personalFolder())
        return false;
    m_job.recordId = own.value(0);
    return true;
}

void DeleteOperation::removeFile() {
    Job *job = &m_job;
    m_task.start(
        [job](const StoreChannel::Progress &, const std::atomic_bool *) { return work(*job); });
}

// One try at taking the user's record, in one transaction: every record of the name is held
// until the commit, so a personal share, which copies one of them, waits, and either comes
// first and is counted or finds the record gone.
DeleteOperation::Step DeleteOperation::removeRecord(Job &job, QSqlDatabase db,
                                                    NameReservations &names, bool *last,
                                                    QString *error) {
    QSqlQuery q(db);
    auto failed = [&](const QSqlError &why, Step step = Step::Failed) {
        *error = Database::errorText(why);
        q.finish();
        db.rollback();
        return step;
    };
    if (!db.transaction())
        return failed(db.lastError());
    if (job.pause)
        job.pause(QStringLiteral("locking"));
    q.prepare(QStringLiteral("update lbname set us = us where name = ?"));
    q.addBindValue(job.name);
    if (!q.exec())
        return failed(q.lastError());
    if (job.pause)
        job.pause(QStringLiteral("locked"));
    q.prepare(QStringLiteral("select count(*) from lbname where id = ?"));
    q.addBindValue(job.recordId);
    if (!q.exec() || !q.next())
        return failed(q.lastError());
    if (q.value(0).toInt() == 0)
        return failed(QSqlError(), Step::Gone);
    q.prepare(QStringLiteral("select count(*) from lbname where name = ? and id <> ?"));
    q.addBindValue(job.name);
    q.addBindValue(job.recordId);
    if (!q.exec() || !q.next())
        return failed(q.lastError());
    // Personal-share copies and the public record address the same remote file: while any
    // other record points at the name, only this user's record goes.
    *last = q.value(0).toInt() == 0;
    q.finish();
    bool busy = false;
    if (*last && !names.holdForRemoval(job.name, job.user, &busy, error)) {
        db.rollback();
        return busy ? Step::Busy : Step::Failed;
    }
    q.prepare(QStringLiteral("delete from lbname where id = ?"));
    q.addBindValue(job.recordId);
    if (!q.exec())
        return failed(q.lastError());
    if (!db.commit())
        return failed(db.lastError());
    return Step::Done;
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
    bool last = false;
    QString error;
    // A store looking at the same name holds it for a moment: the removal waits its turn.
    Step step = Step::Busy;
    for (int attempt = 0; step == Step::Busy && attempt < 8; ++attempt) {
        if (attempt > 0)
            QThread::msleep(25 << std::min(attempt, 4));
        step = removeRecord(job, db.db(), names, &last, &error);
    }
    switch (step) {
    case Step::Done:
        break;
    case Step::Gone:
        job.outcome = Outcome::Gone;
        return TransferResult::success();
    case Step::Busy:
    case Step::Failed:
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
