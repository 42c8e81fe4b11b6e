#include "deleteoperation.h"

#include "remotenaming.h"
#include "storechannel.h"

#include <QSqlError>
#include <QSqlQuery>

DeleteOperation::DeleteOperation(const AppContext &context, TransferWindow &window, QObject *parent)
    : QObject(parent), m_ctx(context), m_window(window) {
    connect(&m_task, &TransferTask::finished, this, &DeleteOperation::remoteEnded);
}

void DeleteOperation::start(Variant variant) {
    if (m_running)
        return;
    m_running = true;
    Prompter &p = m_ctx.prompter;

    if (!p.ask(QStringLiteral("确定要删除文件？"), ostrelleTitle(), Prompter::Icon::Warning))
        return end();
    m_item = m_window.selectedItemText();
    if (!m_window.hasSelectedItem() || m_item.isEmpty()) {
        p.tell(QStringLiteral("请选定要删除的文件！"), appTitle());
        return end();
    }
    const QString problem = makeStoreChannel(m_ctx.config)->nameProblem(m_item);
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
        first.addBindValue(m_item);
        if (!first.exec() || !first.next() || first.value(0).toString() == publicFolder())
            return refuse();
        if (!findOwnRecord())
            return refuse();
        p.tell(QStringLiteral("您要删除的文件为") + m_item, appTitle());
    } else {
        p.tell(QStringLiteral("您要删除的文件为") + m_item, appTitle());
        if (!m_ctx.db.openConn())
            return end();
        if (!findOwnRecord())
            return refuse();
    }
    removeRemote();
}

bool DeleteOperation::findOwnRecord() {
    QSqlQuery own(m_ctx.db.db());
    own.prepare(QStringLiteral("select id, lx from lbname where name = ? and us = ? order by id"));
    own.addBindValue(m_item);
    own.addBindValue(m_ctx.session.user);
    if (!own.exec() || !own.next() || own.value(1).toString() == personalFolder())
        return false;
    m_recordId = own.value(0);
    return true;
}

void DeleteOperation::removeRemote() {
    // Personal-share copies and the public record address the same remote file: while any
    // other record points at the name, only this user's record goes.
    QSqlQuery others(m_ctx.db.db());
    others.prepare(QStringLiteral("select count(*) from lbname where name = ? and id <> ?"));
    others.addBindValue(m_item);
    others.addBindValue(m_recordId);
    if (!others.exec() || !others.next()) {
        m_ctx.prompter.tell(QStringLiteral("删除失败：") + others.lastError().text(),
                            ostrelleTitle(), Prompter::Icon::Critical);
        return end();
    }
    if (others.value(0).toLongLong() > 0)
        return deleteRecord();

    std::shared_ptr<StoreChannel> channel = makeStoreChannel(m_ctx.config);
    const QString name = m_item;
    m_task.start([channel, name](const StoreChannel::Progress &, const std::atomic_bool *) {
        return channel->remove(name);
    });
}

void DeleteOperation::remoteEnded(const TransferResult &result) {
    // A remote file that is already gone leaves only the record to remove; any other failure
    // keeps the record, so that the file can still be reached and deleted later.
    if (!result.ok() && result.code != TransferResult::Code::NotFound) {
        m_ctx.prompter.tell(QStringLiteral("删除失败：") + result.reason +
                                QStringLiteral("。文件记录仍然保留。"),
                            ostrelleTitle(), Prompter::Icon::Critical);
        return end();
    }
    deleteRecord();
}

void DeleteOperation::deleteRecord() {
    if (!m_ctx.db.openConn())
        return end();
    QSqlQuery q(m_ctx.db.db());
    q.prepare(QStringLiteral("delete from lbname where id = ?"));
    q.addBindValue(m_recordId);
    if (!q.exec()) {
        m_ctx.prompter.tell(QStringLiteral("删除失败：") + q.lastError().text(), ostrelleTitle(),
                            Prompter::Icon::Critical);
        return end();
    }
    m_ctx.prompter.tell(m_item + QStringLiteral("删除完成！"), appTitle());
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
