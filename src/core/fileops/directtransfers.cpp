#include "fileops/directtransfers.h"

#include "catalogue/sqlfilecatalogue.h"
#include "database/database.h"
#include "fileops/remotenaming.h"
#include "logging.h"
#include "store/namereservations.h"
#include "store/storechannel.h"
#include "store/storesweep.h"
#include "store/transfertask.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>
#include <optional>

namespace {
// The widest local path a reservation keeps (reservation.origin); a store of a file whose
// path is wider cannot be continued, and starts over.
constexpr int originWidth = 1000;
// Names tried before giving up on finding a free one.
constexpr int maxStampTries = 1000;
// Names tried one by one before the names in use are looked up all at once.
constexpr int namesProbedOneByOne = 8;

// How often a running transfer tells the database it is alive: often enough that a lease of
// a few minutes never lapses under a live transfer.
qint64 renewInterval(qint64 leaseSeconds) {
    return std::clamp<qint64>(leaseSeconds / 4, 1, 60);
}

// Removes the file of a name this transfer holds; when the server cannot be reached the
// reservation says what is left to remove, for the sweep.
void takeAway(NameReservations &names, StoreChannel &channel, const QString &name,
              const QLoggingCategory &(*log)()) {
    const Result removed = channel.remove(name);
    const bool gone = removed.ok() || removed.code == Result::Code::NotFound;
    if (const Result updated = gone ? names.release(name) : names.leaveForSweep(name); !updated)
        qCWarning(log) << "reservation of" << name << "not updated:" << updated.reason;
    if (!gone)
        qCInfo(log) << name << "left for the sweep:" << removed.reason;
}
} // namespace

QString DirectTransfers::nameProblem(const Config &config, const QString &name) {
    // Asked on the window's thread: a channel that is only made answers without a byte on the
    // network (taking a kept one would close the idle ones, a round trip each).
    return makeStoreChannel(config)->nameProblem(name);
}

Database &DirectTransfers::connection(const Config &config, std::unique_ptr<Database> &own) const {
    if (m_db)
        return *m_db;
    own = std::make_unique<Database>(config);
    return *own;
}

// On the worker thread, which owns the connection (a connection serves only the thread that
// opened it).
Fetched<FileTransfers::Stored> DirectTransfers::storeFile(const Store &job,
                                                          const StoreChannel::Progress &progress,
                                                          const std::atomic_bool *cancel) {
    std::unique_ptr<StoreChannel> channel = takeStoreChannel(job.config);
    // The server's login and the look at the first name tried run while the database is
    // opened and the name reserved: the two round trips overlap instead of adding up.
    const QString first = remoteNameFor(stampText(job.firstStamp), job.record.url);
    QFuture<Result> firstLook = QtConcurrent::run(
        transferThreads(), [&channel, first] { return channel->size(first).result; });
    // Whatever way the work ends, the look is over before the channel goes or is kept.
    const auto lookEnded = qScopeGuard([&firstLook] { firstLook.waitForFinished(); });
    std::unique_ptr<Database> own;
    Database &db = connection(job.config, own);
    if (!db.openConn())
        return Fetched<Stored>::failure(QStringLiteral("无法连接数据库（") + db.lastError() +
                                        QStringLiteral("）"));
    const QString holder = NameReservations::newHolder();
    NameReservations names(db.db(), holder);
    StoreRecord record = job.record;
    qint64 stamp = job.firstStamp;
    Result done = sendFile(job, record, stamp, names, *channel, firstLook, progress, cancel);
    if (done.ok())
        done = recordFile(job, record, holder, names, *channel);
    if (!done.ok())
        return {Stored{}, done};
    // Whatever earlier transfers left behind goes now, while the server answers.
    const NameReservations::Swept swept = names.sweep(*channel, job.config.storeLeaseSeconds);
    if (!swept.error.isEmpty())
        qCWarning(lcStore) << "sweep:" << swept.error;
    firstLook.waitForFinished();
    keepStoreChannel(job.config, std::move(channel));
    return Fetched<Stored>::of({record.name, stamp, record.size});
}

namespace {
// One store's send, as its steps settle it.
struct Sending {
    const FileTransfers::Store &job;
    NameReservations &names;
    StoreChannel &channel;
    // The look at the first name tried, started before the database was opened; the channel
    // is this thread's again once it has ended.
    QFuture<Result> &firstLook;
    NameReservations::Origin origin;
    QString name;
    qint64 stamp = 0;
    qint64 resumeAt = 0; // the bytes of a kept store that are on the server already
};

Result cancelledTransfer() {
    return Result::failure(QStringLiteral("传输已取消"), Result::Code::Cancelled);
}

// The local file as a later store of the same file into the same folder must match it; none
// for bytes from elsewhere, nor for a path wider than a reservation keeps.
NameReservations::Origin originOf(const FileTransfers::Store &job) {
    if (job.source || job.localFile.isEmpty() || job.localFile.size() > originWidth)
        return {};
    const QFileInfo info(job.localFile);
    return {job.localFile, info.size(), info.lastModified().toMSecsSinceEpoch(),
            job.record.folderKey};
}

// The same local file stored into the same folder after a store of it was cut short
// continues that store: its name, and the bytes that reached the server. Leaves the name empty
// when there is none to continue; fails when the server is away (the part stays for another
// try).
Result resumeKept(Sending &s) {
    if (!s.origin.known())
        return Result::success();
    const QString bare = s.job.record.url;
    const Fetched<QString> kept = s.names.takeKept(s.job.record.user, s.origin);
    if (!kept.ok())
        qCWarning(lcReserve) << "kept stores unknown:" << kept.result.reason;
    bool stampRead = false;
    const qint64 keptStamp =
        kept.value.endsWith(bare) ? kept.value.chopped(bare.size()).toLongLong(&stampRead) : 0;
    if (!stampRead || stampText(keptStamp) + bare != kept.value) {
        if (!kept.value.isEmpty())
            takeAway(s.names, s.channel, kept.value, lcStore);
        return Result::success();
    }
    s.firstLook.waitForFinished();
    const Fetched<qint64> there = s.channel.size(kept.value);
    const Result &look = there.result;
    if (!look.ok() && look.code != Result::Code::NotFound) {
        if (const Result back = s.names.keepForResume(kept.value); !back)
            takeAway(s.names, s.channel, kept.value, lcStore);
        return look;
    }
    s.name = kept.value;
    s.stamp = keptStamp;
    if (look.ok() && there.value <= s.origin.size)
        s.resumeAt = there.value;
    qCInfo(lcStore) << "continuing the store of" << s.name << "after" << s.resumeAt << "bytes";
    return Result::success();
}

// Stamps repeat and every user stores into one folder: raises the stamp until a name is free
// in the catalogue and on the server, and makes it this transfer's before sending. A bare name
// that many files share is looked up once as a whole (a scan of the catalogue), and the names
// in use are passed over without a question each; the reservation still decides, since others
// may take a name meanwhile.
Result reserveFreeName(Sending &s, const std::atomic_bool *cancel) {
    const QString bare = s.job.record.url;
    QSet<QString> inUse;
    bool inUseKnown = false;
    for (int tries = 0;; ++s.stamp) {
        if (cancel->load())
            return cancelledTransfer();
        const QString name = remoteNameFor(stampText(s.stamp), bare);
        if (name.size() > remoteNameWidth || tries == maxStampTries)
            return Result::failure(QStringLiteral("找不到空闲的文件名"));
        if (!inUseKnown && tries == namesProbedOneByOne) {
            inUseKnown = true;
            const Fetched<QSet<QString>> known = s.names.namesInUse(bare);
            if (known.ok())
                inUse = known.value;
            else
                qCWarning(lcStore) << "names in use unknown:" << known.result.reason;
        }
        if (inUse.contains(name))
            continue;
        ++tries;
        // Each name is reserved while the server is asked about it.
        StoreChannel &channel = s.channel;
        const QFuture<Result> looking =
            s.stamp == s.job.firstStamp ? s.firstLook
                                        : QtConcurrent::run(transferThreads(), [&channel, name] {
                                              return channel.size(name).result;
                                          });
        const Result claim = s.names.reserve(name, s.job.record.user, s.origin);
        const Result look = looking.result();
        if (claim == Result::Code::Taken)
            continue;
        if (!claim)
            return Result::failure(QStringLiteral("数据库出错（") + claim.reason +
                                   QStringLiteral("）"));
        // A file without a record or a reservation (an older client's, or one whose removal
        // is under way) is not ours to replace.
        if (look.code == Result::Code::NotFound) {
            s.name = name;
            return Result::success();
        }
        if (const Result released = s.names.release(name); !released)
            qCWarning(lcReserve) << "could not release" << name << released.reason;
        if (!look.ok())
            return look;
    }
}

// The transfer renews its reservation as it goes; a reservation that a sweep took (the
// database was away for longer than the lease) stops it, and the file is the sweep's.
class LeaseRenewal {
public:
    LeaseRenewal(NameReservations &names, const QString &name, qint64 leaseSeconds)
        : m_names(names), m_name(name), m_lease(leaseSeconds), m_every(renewInterval(leaseSeconds)),
          m_lastTry(NameReservations::clientNow()), m_lastRenewed(m_lastTry) {}

    // progress, with a renewal now and then; cancel stops the transfer as well.
    StoreChannel::Progress watching(const StoreChannel::Progress &progress,
                                    const std::atomic_bool *cancel) {
        return [this, progress, cancel](qint64 done, qint64 total) {
            progress(done, total);
            if (cancel->load())
                stop = true;
            renewWhenDue();
        };
    }

    bool lost = false;            // a sweep took the name
    std::atomic_bool stop{false}; // the transfer is to end

private:
    void renewWhenDue() {
        const qint64 now = NameReservations::clientNow();
        if (now - m_lastTry < m_every)
            return;
        m_lastTry = now;
        const Result renewed = m_names.renew(m_name);
        if (renewed) {
            m_lastRenewed = now;
            return;
        }
        lost = renewed == Result::Code::NotFound;
        qCWarning(lcReserve) << "reservation of" << m_name << "not renewed:" << renewed.reason;
        if (lost || now - m_lastRenewed > m_lease / 2)
            stop = true;
    }

    NameReservations &m_names;
    const QString m_name;
    const qint64 m_lease;
    const qint64 m_every;
    qint64 m_lastTry;
    qint64 m_lastRenewed;
};

// Sends the file under the name reserved: the rest of a kept store where the server takes it,
// else the whole file.
Result send(const Sending &s, const StoreChannel::Progress &progress,
            const std::atomic_bool *stop) {
    const FileTransfers::Store &job = s.job;
    Result sent = Result::of(Result::Code::Refused);
    if (s.resumeAt > 0)
        sent = s.channel.putRest(job.localFile, s.name, s.resumeAt, progress, stop);
    if (sent == Result::Code::Refused) {
        if (s.resumeAt > 0)
            qCInfo(lcStore) << "starting" << s.name << "over:" << sent.reason;
        sent = job.source ? s.channel.putFrom(job.source, job.length, s.name, progress, stop)
                          : s.channel.put(job.localFile, s.name, progress, stop);
    }
    return sent;
}

// After a send that failed or was stopped: what arrived stays for the same file stored again
// when the server or the network went, and goes otherwise. The reason the user is told.
Result endUnsent(Sending &s, const Result &sent, const LeaseRenewal &lease,
                 const std::atomic_bool *cancel) {
    if (lease.lost)
        return Result::failure(QStringLiteral("文件名的保留已失效"));
    // Kept until the lease runs out.
    if (!cancel->load() && !lease.stop.load() && s.origin.known() && s.channel.keepsCutPuts()) {
        const Result keptForResume = s.names.keepForResume(s.name);
        if (keptForResume)
            return Result::failure(sent.reason +
                                       QStringLiteral("\n已传送的部分会保留一段时间，"
                                                      "再次将此文件存储到同一目录时将接着传送。"),
                                   sent.code);
        qCWarning(lcReserve) << "reservation of" << s.name << "not kept:" << keptForResume.reason;
    }
    // The name was this transfer's from the start, so whatever arrived of the file is ours.
    takeAway(s.names, s.channel, s.name, lcStore);
    if (cancel->load())
        return cancelledTransfer();
    if (lease.stop.load())
        return Result::failure(QStringLiteral("数据库长时间无法访问，传输已停止"));
    return sent;
}
} // namespace

Result DirectTransfers::sendFile(const Store &job, StoreRecord &record, qint64 &stamp,
                                 NameReservations &names, StoreChannel &channel,
                                 QFuture<Result> &firstLook, const StoreChannel::Progress &progress,
                                 const std::atomic_bool *cancel) {
    Sending s{job, names, channel, firstLook, originOf(job), QString(), job.firstStamp, 0};
    if (const Result resumed = resumeKept(s); !resumed.ok())
        return resumed;
    if (s.name.isEmpty())
        if (const Result reserved = reserveFreeName(s, cancel); !reserved.ok())
            return reserved;
    record.name = s.name;
    stamp = s.stamp;
    LeaseRenewal lease(names, s.name, job.config.storeLeaseSeconds);
    const Result sent = send(s, lease.watching(progress, cancel), &lease.stop);
    if (sent.ok() && !lease.lost)
        return sent;
    return endUnsent(s, sent, lease, cancel);
}

Result DirectTransfers::recordFile(const Store &job, const StoreRecord &record,
                                   const QString &holder, NameReservations &names,
                                   StoreChannel &channel) {
    Result committed = names.commitRecord(record);
    if (committed)
        return Result::success();
    // A reservation that was lost leaves the file to whoever took it.
    if (committed == Result::Code::NotFound)
        return Result::failure(committed.reason);
    qCWarning(lcStore) << "record refused once:" << committed.reason;
    // The file stays under its name for one more try at the record, on a connection of its
    // own, or on the one handed in, opened again when it was lost: the one the transfer held
    // may be what went.
    if (const Result renewed = names.renew(record.name); !renewed)
        qCWarning(lcReserve) << "reservation of" << record.name << "not renewed:" << renewed.reason;
    std::unique_ptr<Database> own;
    Database &again = connection(job.config, own);
    const bool reopened = again.openConn().ok();
    std::optional<NameReservations> fresh;
    if (reopened)
        fresh.emplace(again.db(), holder);
    NameReservations &retry = fresh ? *fresh : names;
    if (!job.recordAgain || job.recordAgain()) {
        committed = reopened ? retry.commitRecord(record) : Result::failure(again.lastError());
        if (committed)
            return Result::success();
        if (committed == Result::Code::NotFound)
            return Result::failure(committed.reason);
    }
    takeAway(retry, channel, record.name, lcStore);
    return Result::failure(QStringLiteral("文件记录无法写入（") + committed.reason +
                           QStringLiteral("）"));
}

Fetched<FileTransfers::Removed> DirectTransfers::removeFile(const Removal &removal) {
    std::unique_ptr<StoreChannel> channel = takeStoreChannel(removal.config);
    Fetched<Removed> result = removeFile(removal, *channel);
    if (result.ok())
        keepStoreChannel(removal.config, std::move(channel));
    return result;
}

// A file whose removal is cut short stays held in table reservation until a sweep removes it.
Fetched<FileTransfers::Removed> DirectTransfers::removeFile(const Removal &removal,
                                                            StoreChannel &channel) {
    const Result look = channel.size(removal.name).result;
    if (!look.ok() && look.code != Result::Code::NotFound)
        return {Removed::Kept, look};

    std::unique_ptr<Database> own;
    Database &db = connection(removal.config, own);
    if (!db.openConn())
        return {Removed::Kept, Result::failure(QStringLiteral("无法连接数据库（") + db.lastError() +
                                               QStringLiteral("）"))};
    NameReservations names(db.db(), NameReservations::newHolder());
    SqlFileCatalogue catalogue(db);
    // A store looking at the same name holds it for a moment: the removal waits its turn.
    Fetched<bool> last = Fetched<bool>::failure(QString(), Result::Code::Taken);
    for (int attempt = 0; last.result == Result::Code::Taken && attempt < 8; ++attempt) {
        if (attempt > 0)
            QThread::msleep(25 << std::min(attempt, 4));
        last = catalogue.removeOwnRecord(removal.name, removal.recordId, removal.user, names,
                                         removal.pause);
    }
    if (last.result == Result::Code::NotFound)
        return Fetched<Removed>::of(Removed::Gone);
    if (!last.ok())
        return {Removed::Kept, Result::failure(QStringLiteral("数据库出错（") + last.result.reason +
                                               QStringLiteral("）"))};
    if (last.value) {
        if (removal.pause)
            removal.pause(QStringLiteral("committed"));
        takeAway(names, channel, removal.name, lcDelete);
    }
    return Fetched<Removed>::of(Removed::Deleted);
}

Result DirectTransfers::fetchFile(const Config &config, const QString &name,
                                  const QString &localPath, const StoreChannel::Progress &progress,
                                  const std::atomic_bool *cancel) {
    std::unique_ptr<StoreChannel> channel = takeStoreChannel(config);
    const TransferResult got = channel->get(name, localPath, progress, cancel);
    if (got.ok())
        keepStoreChannel(config, std::move(channel));
    return got;
}

Result DirectTransfers::sweep(const Config &config) {
    const NameReservations::Swept swept =
        m_db ? StoreSweep::run(*m_db, config) : StoreSweep::run(config);
    return swept.error.isEmpty() ? Result::success() : Result::failure(swept.error);
}
