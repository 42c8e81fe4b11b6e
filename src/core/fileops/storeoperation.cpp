#include "storeoperation.h"

#include "boxtitles.h"
#include "catalogue/filecatalogue.h"
#include "logging.h"
#include "remotenaming.h"
#include "storerules.h"

#include <QDir>
#include <QFileInfo>

StoreOperation::StoreOperation(const AppContext &context, ProgressView &view, QObject *parent)
    : QObject(parent), m_ctx(context), m_view(view) {
    connect(&m_task, &TransferTask::progress, this, [this](qint64 done, qint64 total) {
        if (total > 0)
            m_view.setProgressRange(total);
        m_view.setProgressValue(done);
    });
    connect(&m_task, &TransferTask::finished, this, &StoreOperation::transferEnded);
}

void StoreOperation::start(const StoreRequest &request, const QDateTime &startTime) {
    if (m_running)
        return;
    m_running = true;
    m_tellCancel = true;
    m_start = startTime.isValid() ? startTime : m_ctx.clock.now();
    m_request = request;
    m_request.file.clear();
    Prompter &p = m_ctx.prompter;

    if (!request.node || *request.node == m_ctx.session.user) {
        p.tell(QStringLiteral("请将文件存储到子目录下！"), appTitle());
        return end();
    }
    const QString remark = request.remark;
    if (const QString misplaced = StoreRules::placeProblem(*request.node, remark);
        !misplaced.isEmpty()) {
        p.tell(misplaced, appTitle());
        return end();
    }

    m_job = Job();
    m_job.config = m_ctx.config;
    m_job.record.user = m_ctx.session.user;
    m_job.record.folderKey = request.folderKey;
    m_job.record.remark = remark;
    if (const QString problem = StoreRules::recordProblem(m_job.record.folderKey, remark);
        !problem.isEmpty()) {
        p.tell(problem, ostrelleTitle(), Prompter::Icon::Warning);
        return end();
    }

    m_view.showProgress();
    m_view.minimizeMain();
    // All files: "*" also lets through names without an extension, which "*.*" would hide.
    m_queue = !request.files.isEmpty()
                  ? request.files
                  : p.openFiles(QStringLiteral("打开"), QStringLiteral("所有文件 (*)"));
    m_index = -1;
    m_stored = 0;
    m_failures.clear();
    if (queued())
        return nextFile();
    m_request.file = m_queue.value(0);
    fileTest(!m_request.file.isEmpty());
}

void StoreOperation::nextFile() {
    ++m_index;
    if (m_index >= m_queue.size())
        return summary(QString());
    m_request.file = m_queue.at(m_index);
    m_view.showQueuePosition(m_index + 1, int(m_queue.size()),
                             QFileInfo(m_request.file).fileName());
    // Each file starts afresh: only what the user chose carries over.
    const auto chosen = m_job.record;
    m_job = Job();
    m_job.config = m_ctx.config;
    m_job.record.user = chosen.user;
    m_job.record.folderKey = chosen.folderKey;
    m_job.record.remark = chosen.remark;
    fileTest(!m_request.file.isEmpty());
}

void StoreOperation::fileFailed(const QString &reason) {
    m_failures.append({QFileInfo(m_request.file).fileName(), reason});
    nextFile();
}

void StoreOperation::summary(const QString &cancelledFile) {
    const int count = int(m_queue.size());
    QStringList lines;
    lines << QStringLiteral("已存储 %1 个文件，共 %2 个。").arg(m_stored).arg(count);
    if (!m_failures.isEmpty()) {
        lines << QStringLiteral("未能存储：");
        for (const Failure &f : std::as_const(m_failures))
            lines << f.name + QStringLiteral("：") + f.reason;
    }
    if (!cancelledFile.isEmpty()) {
        // One name a line: long names wrap less, and the user sees which ones to store again.
        lines
            << QStringLiteral("传送已取消，以下 %1 个文件没有存储：").arg(m_queue.size() - m_index);
        lines << cancelledFile + QStringLiteral("（传送中取消）");
        for (int i = m_index + 1; i < m_queue.size(); ++i)
            lines << QFileInfo(m_queue.at(i)).fileName();
    }
    lines << QStringLiteral("此次存储耗时") +
                 QString::number(wholeSecondsBetween(m_start, m_ctx.clock.now())) +
                 QStringLiteral("秒！");
    const bool all = m_stored == count;
    // The progress window goes first: its last reading means nothing beside the summary.
    m_view.closeProgress();
    m_ctx.prompter.tell(lines.join(QLatin1Char('\n')), ostrelleTitle(),
                        all ? Prompter::Icon::Information : Prompter::Icon::Warning);
    // The remark stays while some file is still to be stored, so it can be tried again at once.
    if (all)
        m_view.clearRemark();
    m_view.maximizeMain();
    end();
}

void StoreOperation::fileTest(bool chosen) {
    Prompter &p = m_ctx.prompter;
    const QString &localFile = m_request.file;
    const QFileInfo info(localFile);
    if (chosen && !localFile.isEmpty() && !info.exists() &&
        localFile.contains(QChar::ReplacementCharacter)) {
        // The dialog could only give the name as text, and the system's encoding cannot
        // turn it back into the bytes on disk.
        const QString text =
            QStringLiteral("文件名含有系统编码不能表示的字符，无法读取此文件，请先为文件改名！");
        if (queued())
            return fileFailed(text);
        p.tell(text, ostrelleTitle(), Prompter::Icon::Critical);
        return end();
    }
    if (!chosen || localFile.isEmpty() || !info.isFile()) {
        const QString text = QStringLiteral("没有可以传送的文件!");
        if (queued())
            return fileFailed(text);
        // The progress window stays and the main window stays minimised.
        p.tell(text, ostrelleTitle(), Prompter::Icon::Critical);
        return end();
    }
    const QString bareName = info.fileName();
    if (!queued())
        p.tell(QStringLiteral("您要存储的文件为") +
                   QDir::toNativeSeparators(info.absoluteFilePath()) + bareName,
               appTitle());

    const QString problem = m_ctx.storage.transfers().nameProblem(m_ctx.config, bareName);
    if (!problem.isEmpty())
        return failed(StoreRules::refusedFile(problem));
    m_job.firstStamp = wholeSecondsBetween(m_start, m_ctx.clock.now());
    if (const QString badName = StoreRules::nameProblem(bareName, m_job.firstStamp);
        !badName.isEmpty())
        return failed(StoreRules::refusedFile(badName));

    const qint64 length = info.size();
    m_view.setProgressRange(length);
    m_view.setProgressValue(0);

    m_job.localFile = info.absoluteFilePath();
    m_job.record.url = bareName;
    m_job.record.path = serverPathFor(bareName);
    m_job.record.size = sizeText(length);
    m_job.record.date = m_ctx.clock.now().date();
    runJob();
}

void StoreOperation::runJob() {
    m_recordRetried = false;
    m_fileGone = false;
    m_settled = {};
    m_job.recordAgain = [this] { return recordAgain(); };
    const Job *job = &m_job;
    FileTransfers::Stored *stored = &m_settled;
    FileTransfers *transfers = &m_ctx.storage.transfers();
    m_task.start([transfers, job, stored](const StoreChannel::Progress &progress,
                                          const std::atomic_bool *cancel) {
        const Fetched<FileTransfers::Stored> done = transfers->storeFile(*job, progress, cancel);
        *stored = done.value;
        return done.result;
    });
}

// On the worker thread. The file is on the server already and is not sent again; a local file
// that went meanwhile has nothing to be recorded for any more.
bool StoreOperation::recordAgain() {
    m_fileGone = !QFileInfo(m_job.localFile).isFile();
    m_recordRetried = true;
    return !m_fileGone;
}

void StoreOperation::retellFileTest() {
    Prompter &p = m_ctx.prompter;
    const QFileInfo info(m_request.file);
    if (m_fileGone) {
        const QString text = QStringLiteral("没有可以传送的文件!");
        if (queued())
            m_failures.append({info.fileName(), text});
        else
            p.tell(text, ostrelleTitle(), Prompter::Icon::Critical);
        return;
    }
    if (!queued())
        p.tell(QStringLiteral("您要存储的文件为") +
                   QDir::toNativeSeparators(info.absoluteFilePath()) + info.fileName(),
               appTitle());
}

void StoreOperation::cancel(bool tellUser) {
    if (!m_task.running())
        return;
    m_tellCancel = tellUser;
    m_task.cancel();
}

void StoreOperation::transferEnded(const TransferResult &result) {
    if (result == Result::Code::Cancelled)
        return cancelled();
    if (m_recordRetried) {
        // As after any failure past the dialog, the command went back to its file test once
        // before the record was tried again; the user sees it in that order.
        retellFileTest();
        if (m_fileGone)
            return queued() ? nextFile() : end(); // the user has been told
    }
    // A refusal (the service's checks of the record and the name) is a whole sentence of its
    // own, as the same checks read here.
    if (result == Result::Code::Refused)
        return failed(result.reason);
    if (result == Result::Code::Unknown)
        return failed(QStringLiteral("存储结果未知：") + result.reason);
    if (!result.ok())
        return failed(QStringLiteral("存储失败：") + result.reason);

    m_remoteName = m_settled.name;
    if (queued()) {
        ++m_stored;
        return nextFile();
    }
    Prompter &p = m_ctx.prompter;
    p.tell(QStringLiteral("存储完毕!"), ostrelleTitle(), Prompter::Icon::Information);
    m_view.closeProgress();
    m_view.clearRemark();
    p.tell(QStringLiteral("此次存储耗时") +
               QString::number(wholeSecondsBetween(m_start, m_ctx.clock.now())) +
               QStringLiteral("秒！"),
           appTitle());
    m_view.maximizeMain();
    end();
}

void StoreOperation::failed(const QString &text) {
    if (queued())
        return fileFailed(text);
    m_ctx.prompter.tell(text, ostrelleTitle(), Prompter::Icon::Critical);
    m_view.closeProgress();
    m_view.maximizeMain();
    end();
}

void StoreOperation::cancelled() {
    if (queued() && m_tellCancel)
        return summary(QFileInfo(m_request.file).fileName());
    // The remark stays, so that the same file can be stored again at once.
    m_view.closeProgress();
    if (m_tellCancel) {
        m_ctx.prompter.tell(cancelledText(), ostrelleTitle(), Prompter::Icon::Information);
        m_view.maximizeMain();
    }
    end();
}

void StoreOperation::end() {
    m_running = false;
    Q_EMIT finished();
}
