#include "storeoperation.h"

#include "boxtitles.h"
#include "catalogue/filecatalogue.h"
#include "database/fieldlimits.h"
#include "logging.h"
#include "remotenaming.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {
// Names tried before giving up on finding a free one.
constexpr int maxStampTries = 1000;
// Names tried one by one before the names in use are looked up all at once.
constexpr int namesProbedOneByOne = 8;
// Widths of the columns a store fills from the file's name and the folder. The bare name
// alone (url, and path after its 19-character folder) always fits once the stamped name does.
constexpr int nameWidth = 255;   // lbname.name, reservation.name
constexpr int folderWidth = 400; // lbname.lx

// How often a running transfer tells the database it is alive: often enough that a lease of
// a few minutes never lapses under a live transfer.
qint64 renewInterval(qint64 leaseSeconds) {
    return std::clamp<qint64>(leaseSeconds / 4, 1, 60);
}

// Removes the file of a name this transfer holds; when the server cannot be reached the
// reservation says what is left to remove, for the sweep.
void takeAway(NameReservations &names, StoreChannel &channel, const QString &name) {
    const TransferResult removed = channel.remove(name);
    const bool gone = removed.ok() || removed.code == TransferResult::Code::NotFound;
    if (const Result updated = gone ? names.release(name) : names.leaveForSweep(name); !updated)
        qCWarning(lcStore) << "reservation of" << name << "not updated:" << updated.reason;
    if (!gone)
        qCInfo(lcStore) << name << "left for the sweep:" << removed.reason;
}
} // namespace

StoreOperation::StoreOperation(const AppContext &context, ProgressView &view, QObject *parent)
    : QObject(parent), m_ctx(context), m_view(view) {
    connect(&m_task, &TransferTask::progress, this, [this](qint64 done, qint64 total) {
        if (m_job.mode != Mode::Send)
            return;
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
    m_start = startTime.isValid() ? startTime : m_ctx.clock.now();
    m_request = request;
    m_request.file.clear();
    Prompter &p = m_ctx.prompter;

    if (!request.node || *request.node == m_ctx.session.user) {
        p.tell(QStringLiteral("请将文件存储到子目录下！"), appTitle());
        return end();
    }
    const QString node = *request.node;
    const QString remark = request.remark;
    if (remark.isEmpty() || node.isEmpty()) {
        p.tell(QStringLiteral("请在右下角输入备注或选定存储位置！"), appTitle());
        return end();
    }
    if (node == publicFolder() || node == personalFolder()) {
        p.tell(QStringLiteral("不能存储文件到'共享'或'分享'文件夹中！"), appTitle());
        return end();
    }

    m_job = Job();
    m_job.config = m_ctx.config;
    m_job.holder = NameReservations::newHolder();
    m_job.record.user = m_ctx.session.user;
    m_job.record.folderKey = request.folderKey;
    m_job.record.remark = remark;
    QString problem = FieldLimits::check(FieldLimits::Field::Remark, remark);
    if (problem.isEmpty() && m_job.record.folderKey.size() > folderWidth)
        problem = FieldLimits::tooLong(QStringLiteral("目录路径"), folderWidth);
    if (!problem.isEmpty()) {
        p.tell(problem, ostrelleTitle(), Prompter::Icon::Warning);
        return end();
    }

    m_view.showProgress();
    m_view.minimizeMain();
    // All files: "*" also lets through names without an extension, which "*.*" would hide.
    m_request.file = p.openFile(QStringLiteral("打开"), QStringLiteral("所有文件 (*)"));
    fileTest(!m_request.file.isEmpty());
}

QString StoreOperation::recordProblem(const QString &bareName) const {
    if (FieldLimits::hasDirectionControl(bareName))
        return FieldLimits::directionControlMessage(QStringLiteral("文件名"));
    const int stampWidth = int(stampText(m_job.firstStamp).size());
    if (bareName.size() + stampWidth > nameWidth)
        return FieldLimits::tooLong(QStringLiteral("文件名"), nameWidth - stampWidth);
    return QString();
}

void StoreOperation::fileTest(bool chosen) {
    Prompter &p = m_ctx.prompter;
    const QString &localFile = m_request.file;
    const QFileInfo info(localFile);
    if (chosen && !localFile.isEmpty() && !info.exists() &&
        localFile.contains(QChar::ReplacementCharacter)) {
        // The dialog could only give the name as text, and the system's encoding cannot
        // turn it back into the bytes on disk.
        p.tell(QStringLiteral("文件名含有系统编码不能表示的字符，无法读取此文件，请先为文件改名！"),
               ostrelleTitle(), Prompter::Icon::Critical);
        return end();
    }
    if (!chosen || localFile.isEmpty() || !info.isFile()) {
        // The progress window stays and the main window stays minimised.
        p.tell(QStringLiteral("没有可以传送的文件!"), ostrelleTitle(), Prompter::Icon::Critical);
        // A file sent before a refused record has nothing to be recorded for any more.
        if (m_job.mode == Mode::RecordOnly)
            return runJob(Mode::Discard);
        return end();
    }
    const QString bareName = info.fileName();
    p.tell(QStringLiteral("您要存储的文件为") + QDir::toNativeSeparators(info.absoluteFilePath()) +
               bareName,
           appTitle());
    if (m_job.mode == Mode::RecordOnly)
        return runJob(Mode::RecordOnly);

    const QString problem = makeStoreChannel(m_ctx.config)->nameProblem(bareName);
    if (!problem.isEmpty())
        return failed(QStringLiteral("不能存储此文件：") + problem);
    m_job.firstStamp = wholeSecondsBetween(m_start, m_ctx.clock.now());
    const QString tooLongName = recordProblem(bareName);
    if (!tooLongName.isEmpty())
        return failed(QStringLiteral("不能存储此文件：") + tooLongName);

    const qint64 length = info.size();
    m_view.setProgressRange(length);
    m_view.setProgressValue(0);

    m_job.localFile = info.absoluteFilePath();
    m_job.record.url = bareName;
    m_job.record.path = serverPathFor(bareName);
    m_job.record.size = sizeText(length);
    m_job.record.date = m_ctx.clock.now().date();
    runJob(Mode::Send);
}

void StoreOperation::runJob(Mode mode) {
    m_job.mode = mode;
    m_job.recordRefused = false;
    Job *job = &m_job;
    m_task.start([job](const StoreChannel::Progress &progress, const std::atomic_bool *cancel) {
        return work(*job, progress, cancel);
    });
}

// On the worker thread, with a connection of its own (a connection serves only the thread
// that opened it).
TransferResult StoreOperation::work(Job &job, const StoreChannel::Progress &progress,
                                    const std::atomic_bool *cancel) {
    std::unique_ptr<StoreChannel> channel = takeStoreChannel(job.config);
    // The server's login and the look at the first name tried run while the database is
    // opened and the name reserved: the two round trips overlap instead of adding up.
    QFuture<TransferResult> firstLook;
    // Whatever way the work ends, the look is over before the channel goes or is kept.
    const auto lookEnded = qScopeGuard([&firstLook] { firstLook.waitForFinished(); });
    if (job.mode == Mode::Send) {
        const QString first = remoteNameFor(stampText(job.firstStamp), job.record.url);
        firstLook = QtConcurrent::run(transferThreads(), [&channel, first] {
            qint64 bytes = -1;
            return channel->size(first, &bytes);
        });
    }
    Database db(job.config);
    if (!db.openConn())
        return TransferResult::failure(QStringLiteral("无法连接数据库（") + db.lastError() +
                                       QStringLiteral("）"));
    NameReservations names(db.db(), job.holder);
    TransferResult done = TransferResult::success();
    switch (job.mode) {
    case Mode::Send:
        done = sendFile(job, names, *channel, firstLook, progress, cancel);
        if (done.ok())
            done = recordFile(job, names, *channel);
        if (done.ok()) {
            // Whatever earlier transfers left behind goes now, while the server answers.
            const NameReservations::Swept swept =
                names.sweep(*channel, job.config.storeLeaseSeconds);
            if (!swept.error.isEmpty())
                qCWarning(lcStore) << "sweep:" << swept.error;
        }
        break;
    case Mode::RecordOnly:
        done = recordFile(job, names, *channel);
        break;
    case Mode::Discard:
        takeAway(names, *channel, job.record.name);
        break;
    }
    if (done.ok())
        keepStoreChannel(job.config, std::move(channel));
    return done;
}

TransferResult StoreOperation::sendFile(Job &job, NameReservations &names, StoreChannel &channel,
                                        QFuture<TransferResult> &firstLook,
                                        const StoreChannel::Progress &progress,
                                        const std::atomic_bool *cancel) {
    // Each name is reserved while the server is asked about it; the channel is this thread's
    // again once that look has ended.
    const QString bare = job.record.url;
    QString name;
    qint64 stamp = job.firstStamp;
    // Stamps repeat and every user stores into one folder: raise the stamp until a name is
    // free in the catalogue and on the server, and make it this transfer's before sending.
    // A bare name that many files share is looked up once as a whole (a scan of the
    // catalogue), and the names in use are passed over without a question each; the
    // reservation still decides, since others may take a name meanwhile.
    QSet<QString> inUse;
    bool inUseKnown = false;
    for (int tries = 0;; ++stamp) {
        if (cancel->load())
            return TransferResult::failure(QStringLiteral("传输已取消"),
                                           TransferResult::Code::Cancelled);
        name = remoteNameFor(stampText(stamp), bare);
        if (name.size() > nameWidth || tries == maxStampTries)
            return TransferResult::failure(QStringLiteral("找不到空闲的文件名"));
        if (!inUseKnown && tries == namesProbedOneByOne) {
            inUseKnown = true;
            const Fetched<QSet<QString>> known = names.namesInUse(bare);
            if (known.ok())
                inUse = known.value;
            else
                qCWarning(lcStore) << "names in use unknown:" << known.result.reason;
        }
        if (inUse.contains(name))
            continue;
        ++tries;
        const QFuture<TransferResult> looking =
            stamp == job.firstStamp ? firstLook
                                    : QtConcurrent::run(transferThreads(), [&channel, name] {
                                          qint64 bytes = -1;
                                          return channel.size(name, &bytes);
                                      });
        const Result claim = names.reserve(name, job.record.user);
        const TransferResult look = looking.result();
        if (claim == Result::Code::Taken)
            continue;
        if (!claim)
            return TransferResult::failure(QStringLiteral("数据库出错（") + claim.reason +
                                           QStringLiteral("）"));
        // A file without a record or a reservation (an older client's, or one whose
        // removal is under way) is not ours to replace.
        if (look.code == TransferResult::Code::NotFound)
            break;
        if (const Result released = names.release(name); !released)
            qCWarning(lcReserve) << "could not release" << name << released.reason;
        if (!look.ok())
            return look;
    }
    job.stamp = stamp;
    job.record.name = name;

    // The transfer renews its reservation as it goes; a reservation that a sweep took (the
    // database was away for longer than the lease) stops it, and the file is the sweep's.
    const qint64 lease = job.config.storeLeaseSeconds;
    const qint64 every = renewInterval(lease);
    qint64 lastTry = NameReservations::clientNow();
    qint64 lastRenewed = lastTry;
    bool lost = false;
    std::atomic_bool stop{false};
    const StoreChannel::Progress watched = [&](qint64 done, qint64 total) {
        progress(done, total);
        if (cancel->load())
            stop = true;
        const qint64 now = NameReservations::clientNow();
        if (now - lastTry < every)
            return;
        lastTry = now;
        const Result renewed = names.renew(name);
        if (renewed) {
            lastRenewed = now;
            return;
        }
        lost = renewed == Result::Code::NotFound;
        qCWarning(lcReserve) << "reservation of" << name << "not renewed:" << renewed.reason;
        if (lost || now - lastRenewed > lease / 2)
            stop = true;
    };
    const TransferResult sent = channel.put(job.localFile, name, watched, &stop);
    if (sent.ok() && !lost)
        return sent;
    if (lost)
        return TransferResult::failure(QStringLiteral("文件名的保留已失效"));
    // The name was this transfer's from the start, so whatever arrived of the file is ours.
    takeAway(names, channel, name);
    if (cancel->load())
        return TransferResult::failure(QStringLiteral("传输已取消"),
                                       TransferResult::Code::Cancelled);
    if (stop.load())
        return TransferResult::failure(QStringLiteral("数据库长时间无法访问，传输已停止"));
    return sent;
}

TransferResult StoreOperation::recordFile(Job &job, NameReservations &names,
                                          StoreChannel &channel) {
    const Result committed = names.commitRecord(job.record);
    if (committed)
        return TransferResult::success();
    // A reservation that was lost leaves the file to whoever took it.
    if (committed == Result::Code::NotFound)
        return TransferResult::failure(committed.reason);
    if (job.mode == Mode::Send) {
        // The file stays under its name while the command tries the record once more.
        job.recordRefused = true;
        if (const Result renewed = names.renew(job.record.name); !renewed)
            qCWarning(lcReserve) << "reservation of" << job.record.name
                                 << "not renewed:" << renewed.reason;
        return TransferResult::failure(committed.reason);
    }
    takeAway(names, channel, job.record.name);
    return TransferResult::failure(QStringLiteral("文件记录无法写入（") + committed.reason +
                                   QStringLiteral("）"));
}

void StoreOperation::transferEnded(const TransferResult &result) {
    if (m_job.mode == Mode::Discard)
        return end(); // the user has been told
    if (m_job.recordRefused) {
        qCWarning(lcStore) << "record refused:" << result.reason;
        // As after any failure past the dialog, the command goes back to its file test once;
        // the file is on the server already and is not sent again.
        m_job.mode = Mode::RecordOnly;
        return fileTest(true);
    }
    if (!result.ok())
        return failed(QStringLiteral("存储失败：") + result.reason);

    m_remoteName = m_job.record.name;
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
    m_ctx.prompter.tell(text, ostrelleTitle(), Prompter::Icon::Critical);
    m_view.closeProgress();
    m_view.maximizeMain();
    end();
}

void StoreOperation::end() {
    m_running = false;
    Q_EMIT finished();
}
