/*
 * Runs one download of a catalogue file. start() asks the user, checks the name, sets up the
 * windows and hands fetchFile to m_task, which runs it off the window's thread. The task's
 * progress and finished signals come back here, and transferEnded or cancelled reports the outcome
 * before calling end(). m_running spans the whole command, from the first question to end(), while
 * m_task.running() spans only the transfer, so cancel() does nothing before the transfer starts.
 * Every path out of start() and out of a finished transfer goes through end(), which clears
 * m_running and emits finished.
 */
#include "downloadoperation.h"

#include "boxtitles.h"
#include "privatefiles.h"
#include "remotenaming.h"
#include "store/storechannel.h"

#include <QDir>

DownloadOperation::DownloadOperation(const AppContext &context, ProgressView &view, QObject *parent)
    : QObject(parent), m_ctx(context), m_view(view) {
    // A total of 0 or less leaves the range as it was, so only the value moves.
    connect(&m_task, &TransferTask::progress, this, [this](qint64 done, qint64 total) {
        if (total > 0)
            m_view.setProgressRange(total);
        m_view.setProgressValue(done);
    });
    connect(&m_task, &TransferTask::finished, this, &DownloadOperation::transferEnded);
}

QString DownloadOperation::localPathFor(const QString &remoteName) const {
    return QDir(m_ctx.config.downloadDir).filePath(remoteName);
}

void DownloadOperation::start(const FileRequest &request, Variant variant) {
    // A second start while one runs is ignored, and emits no finished.
    if (m_running)
        return;
    m_running = true;
    // A silent cancel of an earlier run must not silence this one.
    m_tellCancel = true;
    m_start = m_ctx.clock.now();
    Prompter &p = m_ctx.prompter;

    if (!p.ask(QStringLiteral("确定要下载文件？"), ostrelleTitle(), Prompter::Icon::Warning))
        return end();
    const QString item = request.file;
    if (item.isEmpty()) {
        p.tell(QStringLiteral("请选定要下载的文件！"), appTitle());
        return end();
    }
    // The name comes from the catalogue: it must neither steer the FTP dialogue nor leave
    // the Download folder.
    const QString problem = m_ctx.storage.transfers().nameProblem(m_ctx.config, item);
    if (!problem.isEmpty()) {
        p.tell(QStringLiteral("不能下载此文件：") + problem, ostrelleTitle(),
               Prompter::Icon::Critical);
        return end();
    }

    if (variant == Variant::Toolbar) {
        m_view.minimizeMain();
        m_view.showProgress();
    } else {
        m_view.showProgress();
        m_view.minimizeMain();
    }
    makePrivateFolder(m_ctx.config.downloadDir); // one that cannot be made fails the transfer

    if (!m_ctx.storage.open())
        return end(); // no connection: the application tells the user
    // A public file of another user has no record of this user: nothing to show, but the
    // transfer still runs.
    const Fetched<std::optional<FileRow>> own =
        m_ctx.storage.files().firstRecord(item, m_ctx.session.user);
    if (own.ok() && own.value) {
        p.tell((variant == Variant::Toolbar ? QStringLiteral("您要下载的文件为")
                                            : QStringLiteral("您下载的文件为")) +
                   own.value->name,
               appTitle());
    }
    m_view.setProgressRange(0);
    m_view.setProgressValue(0);

    const QString target = localPathFor(item);
    FileTransfers *transfers = &m_ctx.storage.transfers();
    // The config is copied into the task, so the worker reads the values of the moment the
    // download started; the fetch writes to target, the download folder joined with the remote
    // name.
    m_task.start([transfers, config = m_ctx.config, item,
                  target](const StoreChannel::Progress &progress, const std::atomic_bool *cancel) {
        return transfers->fetchFile(config, item, target, progress, cancel);
    });
}

void DownloadOperation::cancel(bool tellUser) {
    if (!m_task.running())
        return;
    // false, as the program passes when it closes, skips the message and the main window's restore
    // in cancelled().
    m_tellCancel = tellUser;
    m_task.cancel();
}

void DownloadOperation::transferEnded(const TransferResult &result) {
    // A cancel skips the success or failure message and the elapsed time.
    if (result == Result::Code::Cancelled)
        return cancelled();
    Prompter &p = m_ctx.prompter;
    if (result.ok())
        p.tell(QStringLiteral("下载成功"), appTitle());
    else
        p.tell(QStringLiteral("下载失败：") + result.reason, ostrelleTitle(),
               Prompter::Icon::Critical);
    m_view.closeProgress();
    p.tell(QStringLiteral("此次下载耗时") +
               QString::number(wholeSecondsBetween(m_start, m_ctx.clock.now())) +
               QStringLiteral("秒！"),
           appTitle());
    m_view.maximizeMain();
    // Only a whole file earns the offer to open its folder.
    if (result.ok())
        offerFolder();
    end();
}

void DownloadOperation::offerFolder() {
    const QString folder = QDir(m_ctx.config.downloadDir).absolutePath();
    const QString shown = QDir::toNativeSeparators(folder);
    if (m_ctx.prompter.ask(QStringLiteral("文件已保存到文件夹 ") + shown +
                               QStringLiteral("\n要打开这个文件夹吗？"),
                           ostrelleTitle(), Prompter::Icon::Question) &&
        !m_view.openFolder(folder))
        m_ctx.prompter.tell(folderNotOpenedText(shown), ostrelleTitle(), Prompter::Icon::Warning);
}

void DownloadOperation::cancelled() {
    m_view.closeProgress();
    if (m_tellCancel) {
        m_ctx.prompter.tell(cancelledText(), ostrelleTitle(), Prompter::Icon::Information);
        m_view.maximizeMain();
    }
    end();
}

void DownloadOperation::end() {
    m_running = false;
    Q_EMIT finished();
}
