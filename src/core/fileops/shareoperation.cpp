#include "shareoperation.h"

#include "boxtitles.h"
#include "catalogue/filecatalogue.h"
#include "database/fieldlimits.h"
#include "remotenaming.h"
#include "sharepoints.h"

ShareOperation::ShareOperation(const AppContext &context) : m_ctx(context) {}

ShareOperation::Outcome ShareOperation::told(const Result &result, const QString &refusal,
                                             const QString &what, const QString &unchanged,
                                             const QString &done) {
    switch (result.code) {
    case Result::Code::Ok:
        m_ctx.prompter.tell(done, ostrelleTitle(), Prompter::Icon::Information);
        return Outcome::Shared;
    case Result::Code::Refused:
        m_ctx.prompter.tell(result.reason.isEmpty() ? refusal : result.reason, appTitle());
        return Outcome::Refused;
    case Result::Code::NotFound:
        // A delete that came first has taken the record, and may be taking the file.
        m_ctx.prompter.tell(QStringLiteral("此文件已经被删除！"), appTitle());
        return Outcome::Refused;
    case Result::Code::NoConnection:
        return Outcome::NoConnection; // the application tells the user
    case Result::Code::Unknown:
        // Nothing is known to be unchanged.
        m_ctx.prompter.tell(result.reason, ostrelleTitle(), Prompter::Icon::Critical);
        return Outcome::Failed;
    case Result::Code::Cancelled:
    case Result::Code::Failed:
    case Result::Code::Taken:
        break;
    }
    m_ctx.prompter.tell(what + result.reason + QLatin1Char('\n') + unchanged, ostrelleTitle(),
                        Prompter::Icon::Critical);
    return Outcome::Failed;
}

ShareOperation::Outcome ShareOperation::lookupFailed(const Result &result, const QString &what,
                                                     const QString &unchanged) {
    // Not knowing the record is no answer about it: the user hears why, not a refusal.
    if (result == Result::Code::NoConnection)
        return Outcome::NoConnection; // the application tells the user
    m_ctx.prompter.tell(what + result.reason + QLatin1Char('\n') + unchanged, ostrelleTitle(),
                        Prompter::Icon::Critical);
    return Outcome::Failed;
}

ShareOperation::Outcome ShareOperation::sharePublicly(const ShareRequest &request) {
    Prompter &p = m_ctx.prompter;
    if (!p.ask(QStringLiteral("确定要共享文件？"), ostrelleTitle(), Prompter::Icon::Warning))
        return Outcome::Declined;
    const QString item = request.file;
    if (item.isEmpty()) {
        p.tell(QStringLiteral("请选定要共享的文件!"), ostrelleTitle(), Prompter::Icon::Information);
        return Outcome::NoSelection;
    }
    p.tell(QStringLiteral("您要共享的文件为") + item, appTitle());
    if (!m_ctx.storage.open())
        return Outcome::NoConnection; // the application tells the user

    const QString refusal = QStringLiteral("此文件已经是共享文件不能再次共享！");
    // A non-empty search box means the list may hold search results, which are public files.
    if (!request.node || *request.node == publicFolder() || !request.searchText.isEmpty()) {
        p.tell(refusal, appTitle());
        return Outcome::Refused;
    }
    const Fetched<std::optional<FileRow>> own =
        m_ctx.storage.files().firstRecord(item, m_ctx.session.user);
    const QString what = QStringLiteral("共享失败：");
    const QString unchanged = QStringLiteral("文件和积分都没有改变。");
    if (!own.ok())
        return lookupFailed(own.result, what, unchanged);
    if (!own.value || own.value->folder == publicFolder()) {
        p.tell(refusal, appTitle());
        return Outcome::Refused;
    }

    int earned = 0;
    const Result shared = m_ctx.storage.files().sharePublicly(
        m_ctx.session.user, *own.value, m_ctx.clock.now().date(), SharePoints::publicShare, m_pause,
        &earned);
    return told(shared, refusal, what, unchanged,
                earned > 0 ? item + QStringLiteral("共享完毕，奖励3分，恭喜您又升三级!")
                           : item + SharePoints::publicPaidBefore());
}

ShareOperation::Outcome ShareOperation::shareWithUser(const ShareRequest &request) {
    Prompter &p = m_ctx.prompter;
    if (!p.ask(QStringLiteral("确定要与他人分享文件？"), ostrelleTitle(), Prompter::Icon::Warning))
        return Outcome::Declined;
    const QString item = request.file;
    const QString receiver = request.receiver;
    if (item.isEmpty() || receiver.isEmpty()) {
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
    if (!m_ctx.storage.open())
        return Outcome::NoConnection; // the application tells the user

    // Only one's own files can be handed on: a row of another user's public file (from a
    // search) has no record of this user to copy.
    const Fetched<std::optional<FileRow>> own =
        m_ctx.storage.files().firstRecord(item, m_ctx.session.user);
    const QString what = QStringLiteral("分享失败：");
    const QString unchanged = QStringLiteral("没有写入分享记录，积分也没有改变。");
    if (!own.ok())
        return lookupFailed(own.result, what, unchanged);
    if (!own.value) {
        p.tell(QStringLiteral("您没有名为") + item +
                   QStringLiteral("的文件记录，只能分享您自己存储的文件！"),
               ostrelleTitle(), Prompter::Icon::Information);
        return Outcome::Refused;
    }

    int earned = 0;
    const Result shared = m_ctx.storage.files().shareWithUser(
        m_ctx.session.user, *own.value, receiver, m_ctx.clock.now().date(),
        SharePoints::personalShare, m_pause, &earned);
    // A record for a name without an account reaches nobody, and earns no point.
    const QString noReceiver =
        QStringLiteral("没有名为“") + receiver + QStringLiteral("”的用户，请检查分享人员名称！");
    return told(
        shared, noReceiver, what, unchanged,
        earned > 0
            ? item + QStringLiteral("分享完毕，请让对方创建'分享'文件夹!奖励1分，恭喜您又升一级")
            : item + SharePoints::personalPaidBefore());
}
