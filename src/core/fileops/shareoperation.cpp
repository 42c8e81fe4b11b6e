/*
 * Carries out the public and the personal share of the selected file: each command asks, checks
 * the request, opens the storage, looks up the user's own first record of the name and hands it to
 * the catalogue with the points of SharePoints and m_pause. tell() shows a text and returns a
 * failure carrying it; told() turns the catalogue's result into the one message the user sees, and
 * lookupFailed() does the same for a lookup that failed. NoConnection is passed back untold at
 * every step, for the application to report.
 */
#include "shareoperation.h"

#include "boxtitles.h"
#include "catalogue/filecatalogue.h"
#include "database/fieldlimits.h"
#include "remotenaming.h"
#include "sharepoints.h"

ShareOperation::ShareOperation(const AppContext &context) : m_ctx(context) {}

Result ShareOperation::tell(Result::Code code, const QString &text, const QString &title,
                            Prompter::Icon icon) {
    m_ctx.prompter.tell(text, title, icon);
    // The code chosen is returned with the shown text as its reason.
    return Result::failure(text, code);
}

Result ShareOperation::told(const Result &result, const QString &refusal, const QString &what,
                            const QString &unchanged, const QString &done) {
    // The refusal text stands in when the catalogue refused without a reason; done is told on
    // success, and the Ok result carries it.
    switch (result.code) {
    case Result::Code::Ok:
        m_ctx.prompter.tell(done, ostrelleTitle(), Prompter::Icon::Information);
        return {Result::Code::Ok, done};
    case Result::Code::Refused:
        return tell(Result::Code::Refused, result.reason.isEmpty() ? refusal : result.reason,
                    appTitle());
    case Result::Code::NotFound:
        // A delete that came first has taken the record, and may be taking the file.
        return tell(Result::Code::NotFound, QStringLiteral("此文件已经被删除！"), appTitle());
    case Result::Code::NoConnection:
        return result; // the application tells the user
    case Result::Code::Unknown:
        // Nothing is known to be unchanged.
        return tell(Result::Code::Unknown, result.reason, ostrelleTitle(),
                    Prompter::Icon::Critical);
    // Cancelled, Failed and Taken all come back as Failed, showing what and the reason, then
    // unchanged on a second line.
    case Result::Code::Cancelled:
    case Result::Code::Failed:
    case Result::Code::Taken:
        break;
    }
    return tell(Result::Code::Failed, what + result.reason + QLatin1Char('\n') + unchanged,
                ostrelleTitle(), Prompter::Icon::Critical);
}

// Used only when firstRecord itself failed, before any change was tried.
Result ShareOperation::lookupFailed(const Result &result, const QString &what,
                                    const QString &unchanged) {
    // Not knowing the record is no answer about it: the user hears why, not a refusal.
    if (result == Result::Code::NoConnection)
        return result; // the application tells the user
    return tell(Result::Code::Failed, what + result.reason + QLatin1Char('\n') + unchanged,
                ostrelleTitle(), Prompter::Icon::Critical);
}

Result ShareOperation::sharePublicly(const ShareRequest &request) {
    Prompter &p = m_ctx.prompter;
    // Declining returns Cancelled and tells nothing.
    if (!p.ask(QStringLiteral("确定要共享文件？"), ostrelleTitle(), Prompter::Icon::Warning))
        return Result::of(Result::Code::Cancelled);
    const QString item = request.file;
    if (item.isEmpty()) {
        return tell(Result::Code::Refused, QStringLiteral("请选定要共享的文件!"), ostrelleTitle(),
                    Prompter::Icon::Information);
    }
    // The name is told before the storage is opened, so it shows even when that fails.
    p.tell(QStringLiteral("您要共享的文件为") + item, appTitle());
    if (const Result opened = m_ctx.storage.open(); !opened)
        return {Result::Code::NoConnection, opened.reason}; // the application tells the user

    const QString refusal = QStringLiteral("此文件已经是共享文件不能再次共享！");
    // A non-empty search box means the list may hold search results, which are public files.
    if (!request.node || *request.node == publicFolder() || !request.searchText.isEmpty()) {
        return tell(Result::Code::Refused, refusal, appTitle());
    }
    const Fetched<std::optional<FileRow>> own =
        m_ctx.storage.files().firstRecord(item, m_ctx.session.user);
    const QString what = QStringLiteral("共享失败：");
    const QString unchanged = QStringLiteral("文件和积分都没有改变。");
    if (!own.ok())
        return lookupFailed(own.result, what, unchanged);
    // No record of this user, or one already filed in the public folder, gets the same refusal as
    // above.
    if (!own.value || own.value->folder == publicFolder()) {
        return tell(Result::Code::Refused, refusal, appTitle());
    }

    int earned = 0;
    const Result shared = m_ctx.storage.files().sharePublicly(
        m_ctx.session.user, *own.value, m_ctx.clock.now().date(), SharePoints::publicShare, m_pause,
        &earned);
    // earned above 0 picks the reward text, else the text of SharePoints::publicPaidBefore().
    return told(shared, refusal, what, unchanged,
                earned > 0 ? item + QStringLiteral("共享完毕，奖励3分，恭喜您又升三级!")
                           : item + SharePoints::publicPaidBefore());
}

Result ShareOperation::shareWithUser(const ShareRequest &request) {
    Prompter &p = m_ctx.prompter;
    if (!p.ask(QStringLiteral("确定要与他人分享文件？"), ostrelleTitle(), Prompter::Icon::Warning))
        return Result::of(Result::Code::Cancelled);
    const QString item = request.file;
    const QString receiver = request.receiver;
    // Both the file and the receiver are needed; either one empty gives the same refusal.
    if (item.isEmpty() || receiver.isEmpty()) {
        return tell(Result::Code::Refused,
                    QStringLiteral("请选定要分享的文件或请在右下角输入分享此资料人员名称!"),
                    ostrelleTitle(), Prompter::Icon::Information);
    }
    // The receiver is checked against its field's limits before the storage is opened.
    const QString receiverProblem = FieldLimits::check(FieldLimits::Field::Receiver, receiver);
    if (!receiverProblem.isEmpty()) {
        return tell(Result::Code::Refused, receiverProblem, ostrelleTitle(),
                    Prompter::Icon::Warning);
    }
    p.tell(QStringLiteral("您要分享的文件为") + item, appTitle());
    if (const Result opened = m_ctx.storage.open(); !opened)
        return {Result::Code::NoConnection, opened.reason}; // the application tells the user

    // Only one's own files can be handed on: a row of another user's public file (from a
    // search) has no record of this user to copy.
    const Fetched<std::optional<FileRow>> own =
        m_ctx.storage.files().firstRecord(item, m_ctx.session.user);
    const QString what = QStringLiteral("分享失败：");
    const QString unchanged = QStringLiteral("没有写入分享记录，积分也没有改变。");
    if (!own.ok())
        return lookupFailed(own.result, what, unchanged);
    // A lookup that worked but found no record of this user refuses, naming the file.
    if (!own.value) {
        return tell(Result::Code::Refused,
                    QStringLiteral("您没有名为") + item +
                        QStringLiteral("的文件记录，只能分享您自己存储的文件！"),
                    ostrelleTitle(), Prompter::Icon::Information);
    }

    int earned = 0;
    const Result shared = m_ctx.storage.files().shareWithUser(
        m_ctx.session.user, *own.value, receiver, m_ctx.clock.now().date(),
        SharePoints::personalShare, m_pause, &earned);
    // A record for a name without an account reaches nobody, and earns no point.
    const QString noReceiver =
        QStringLiteral("没有名为“") + receiver + QStringLiteral("”的用户，请检查分享人员名称！");
    // Here a refusal without a reason is read as an unknown receiver, so noReceiver is told.
    return told(
        shared, noReceiver, what, unchanged,
        earned > 0
            ? item + QStringLiteral("分享完毕，请让对方创建'分享'文件夹!奖励1分，恭喜您又升一级")
            : item + SharePoints::personalPaidBefore());
}
