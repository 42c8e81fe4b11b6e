#include "shareoperation.h"

#include "database/fieldlimits.h"
#include "remotenaming.h"
#include "sharepoints.h"

#include <QSqlError>
#include <QSqlQuery>

ShareOperation::ShareOperation(const AppContext &context, ShareWindow &window)
    : m_ctx(context), m_window(window) {}

bool ShareOperation::recordExists(QSqlQuery &q, const QVariant &id) {
    q.prepare(QStringLiteral("select count(*) from lbname where id=?"));
    q.addBindValue(id);
    const bool exists = q.exec() && q.next() && q.value(0).toInt() > 0;
    q.finish();
    return exists;
}

bool ShareOperation::accountExists(QSqlQuery &q, const QString &user, bool *exists) {
    if (!q.prepare(QStringLiteral("select count(*) from name where us=?")))
        return false;
    q.addBindValue(user);
    if (!q.exec() || !q.next())
        return false;
    *exists = q.value(0).toInt() > 0;
    q.finish();
    return true;
}

bool ShareOperation::findOwnRecord(const QString &name, Record *record) {
    QSqlQuery q(m_ctx.db.db());
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("select id, lx, name, siz, bz from lbname where us=? and "
                                  "name=? order by id")))
        return false;
    q.addBindValue(m_ctx.session.user);
    q.addBindValue(name);
    if (!q.exec() || !q.next())
        return false;
    *record = {q.value(0), q.value(1), q.value(2), q.value(3), q.value(4)};
    return true;
}

template <typename Change>
ShareOperation::Commit ShareOperation::commitWithPoints(const QString &name, Change change,
                                                        int points, QString *message) {
    QSqlDatabase db = m_ctx.db.db();
    if (!db.transaction()) {
        *message = Database::errorText(db.lastError());
        return Commit::Failed;
    }
    // The queries outlive the rollback: a statement cannot be released inside a transaction
    // that has failed.
    QSqlQuery lockQuery(db);
    QSqlQuery changeQuery(db);
    QSqlQuery pointsQuery(db);
    // Every record of the name is held until the end: a delete of the same file waits, or,
    // when it came first, leaves nothing to share.
    if (m_pause)
        m_pause(QStringLiteral("locking"));
    lockQuery.prepare(QStringLiteral("update lbname set us = us where name = ?"));
    lockQuery.addBindValue(name);
    if (!lockQuery.exec()) {
        *message = Database::errorText(lockQuery.lastError());
        db.rollback();
        return Commit::Failed;
    }
    if (m_pause)
        m_pause(QStringLiteral("locked"));
    Commit outcome = change(changeQuery, message);
    if (outcome == Commit::Done &&
        !SharePoints::add(pointsQuery, m_ctx.session.user, points, message))
        outcome = Commit::Failed;
    if (outcome == Commit::Done) {
        if (db.commit())
            return Commit::Done;
        *message = Database::errorText(db.lastError());
        outcome = Commit::Failed;
    }
    db.rollback();
    return outcome;
}

void ShareOperation::failed(const QString &what, const QString &unchanged, const QString &reason) {
    m_ctx.prompter.tell(what + reason + QLatin1Char('\n') + unchanged, ostrelleTitle(),
                        Prompter::Icon::Critical);
}

ShareOperation::Outcome ShareOperation::told(Commit commit, const QString &message,
                                             const QString &what, const QString &unchanged,
                                             const QString &done) {
    switch (commit) {
    case Commit::Done:
        m_ctx.prompter.tell(done, ostrelleTitle(), Prompter::Icon::Information);
        return Outcome::Shared;
    case Commit::Refused:
        m_ctx.prompter.tell(message, appTitle());
        return Outcome::Refused;
    case Commit::Failed:
        break;
    }
    failed(what, unchanged, message);
    return Outcome::Failed;
}

ShareOperation::Outcome ShareOperation::sharePublicly() {
    Prompter &p = m_ctx.prompter;
    if (!p.ask(QStringLiteral("确定要共享文件？"), ostrelleTitle(), Prompter::Icon::Warning))
        return Outcome::Declined;
    const QString item = m_window.selectedItemText();
    if (!m_window.hasSelectedItem() || item.isEmpty()) {
        p.tell(QStringLiteral("请选定要共享的文件!"), ostrelleTitle(), Prompter::Icon::Information);
        return Outcome::NoSelection;
    }
    p.tell(QStringLiteral("您要共享的文件为") + item, appTitle());
    if (!m_ctx.db.openConn())
        return Outcome::Ended; // the program has ended
    m_ctx.session.selname = item;

    const QString refusal = QStringLiteral("此文件已经是共享文件不能再次共享！");
    // A non-empty search box means the list may hold search results, which are public files.
    if (!m_window.hasSelectedNode() || m_window.selectedNodeText() == publicFolder() ||
        !m_window.searchText().isEmpty()) {
        p.tell(refusal, appTitle());
        return Outcome::Refused;
    }
    Record own;
    if (!findOwnRecord(item, &own) || own.lx.toString() == publicFolder()) {
        p.tell(refusal, appTitle());
        return Outcome::Refused;
    }

    // Only a record that is still not public is moved, so a share made meanwhile elsewhere
    // cannot earn the points twice; the one that comes second is told the file is public.
    auto move = [&](QSqlQuery &q, QString *message) {
        if (!q.prepare(QStringLiteral(
                "update lbname set lx=?, date=? where id=? and (lx is null or lx<>?)"))) {
            *message = Database::errorText(q.lastError());
            return Commit::Failed;
        }
        q.addBindValue(publicFolder());
        q.addBindValue(m_ctx.clock.now().date());
        q.addBindValue(own.id);
        q.addBindValue(publicFolder());
        if (!q.exec()) {
            *message = Database::errorText(q.lastError());
            return Commit::Failed;
        }
        if (q.numRowsAffected() == 1)
            return Commit::Done;
        *message = recordExists(q, own.id) ? refusal : QStringLiteral("此文件已经被删除！");
        return Commit::Refused;
    };
    QString message;
    const Commit commit = commitWithPoints(item, move, SharePoints::publicShare, &message);
    return told(commit, message, QStringLiteral("共享失败："),
                QStringLiteral("文件和积分都没有改变。"),
                item + QStringLiteral("共享完毕，奖励3分，恭喜您又升三级!"));
}

ShareOperation::Outcome ShareOperation::shareWithUser() {
    Prompter &p = m_ctx.prompter;
    if (!p.ask(QStringLiteral("确定要与他人分享文件？"), ostrelleTitle(), Prompter::Icon::Warning))
        return Outcome::Declined;
    const QString item = m_window.selectedItemText();
    const QString receiver = m_window.receiverText();
    if (!m_window.hasSelectedItem() || item.isEmpty() || receiver.isEmpty()) {
        p.tell(QStringLiteral("请选定要分享的文件或请在右下角输入分享此资料人员名称!"),
               ostrelleTitle(), Prompter::Icon::Information);
        return Outcome::NoSelection;
    }
    const QString receiverProblem = FieldLimits::check(FieldLimits::Field::Receiver, receiver);
    if (!receiverProblem.isEmpty()) {
        p.tell(receiverProblem, ostrelleTitle(), Prompter::Icon::Warning);
        return Outcome::Refused;
    }
    p.tell(QStringLiteral("您要分享的文件为") + item, appTitle());
    if (!m_ctx.db.openConn())
        return Outcome::Ended; // the program has ended
    m_ctx.session.selname = item;

    // Only one's own files can be handed on: a row of another user's public file (from a
    // search) has no record of this user to copy.
    Record own;
    if (!findOwnRecord(item, &own)) {
        p.tell(QStringLiteral("您没有名为") + item +
                   QStringLiteral("的文件记录，只能分享您自己存储的文件！"),
               ostrelleTitle(), Prompter::Icon::Information);
        return Outcome::Refused;
    }

    auto add = [&](QSqlQuery &q, QString *message) {
        // A delete that came first has taken the record, and may be taking the file.
        if (!recordExists(q, own.id)) {
            *message = QStringLiteral("此文件已经被删除！");
            return Commit::Refused;
        }
        // A record for a name without an account reaches nobody, and earns no point.
        bool known = false;
        if (!accountExists(q, receiver, &known)) {
            *message = Database::errorText(q.lastError());
            return Commit::Failed;
        }
        if (!known) {
            *message = QStringLiteral("没有名为“") + receiver +
                       QStringLiteral("”的用户，请检查分享人员名称！");
            return Commit::Refused;
        }
        if (!q.prepare(QStringLiteral("insert into lbname (us, lx, name, siz, bz, date) "
                                      "values (?, ?, ?, ?, ?, ?)"))) {
            *message = Database::errorText(q.lastError());
            return Commit::Failed;
        }
        q.addBindValue(receiver);
        q.addBindValue(personalFolder());
        q.addBindValue(own.name);
        q.addBindValue(own.siz);
        q.addBindValue(own.bz);
        q.addBindValue(m_ctx.clock.now().date());
        if (!q.exec()) {
            *message = Database::errorText(q.lastError());
            return Commit::Failed;
        }
        return Commit::Done;
    };
    QString message;
    const Commit commit = commitWithPoints(item, add, SharePoints::personalShare, &message);
    return told(commit, message, QStringLiteral("分享失败："),
                QStringLiteral("没有写入分享记录，积分也没有改变。"),
                item +
                    QStringLiteral("分享完毕，请让对方创建'分享'文件夹!奖励1分，恭喜您又升一级"));
}
