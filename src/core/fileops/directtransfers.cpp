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

// On the worker thread, with a connection of its own (a connection serves only the thread
// that opened it).
Result DirectTransfers::storeFile(Store &job, const StoreChannel::Progress &progress,
                                  const std::atomic_bool *cancel) {
    if (job.holder.isEmpty())
        job.holder = NameReservations::newHolder();
    std::unique_ptr<StoreChannel> channel = takeStoreChannel(job.config);
    // The server's login and the look at the first name tried run while the database is
    // opened and the name reserved: the two round trips overlap instead of adding up.
    QFuture<Result> firstLook;
    // Whatever way the work ends, the look is over before the channel goes or is kept.
    const auto lookEnded = qScopeGuard([&firstLook] { firstLook.waitForFinished(); });
    if (job.mode == Store::Mode::Send) {
        const QString first = remoteNameFor(stampText(job.firstStamp), job.record.url);
        firstLook = QtConcurrent::run(transferThreads(),
                                      [&channel, first] { return channel->size(first).result; });
    }
    Database db(job.config);
    if (!db.openConn())
        return Result::failure(QStringLiteral("无法连接数据库（") + db.lastError() +
                               QStringLiteral("）"));
    NameReservations names(db.db(), job.holder);
    Result done = Result::success();
    switch (job.mode) {
    case Store::Mode::Send:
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
    case Store::Mode::RecordOnly:
        done = recordFile(job, names, *channel);
        break;
    case Store::Mode::Discard:
        takeAway(names, *channel, job.record.name, lcStore);
        break;
    }
    if (done.ok())
        keepStoreChannel(job.config, std::move(channel));
    return done;
}

Result DirectTransfers::sendFile(Store &job, NameReservations &names, StoreChannel &channel,
                                 QFuture<Result> &firstLook, const StoreChannel::Progress &progress,
                                 const std::atomic_bool *cancel) {
    // Each name is reserved while the server is asked about it; the channel is this thread's
    // again once that look has ended.
    const QString bare = job.record.url;
    QString name;
    qint64 stamp = job.firstStamp;

    // The same local file stored into the same folder after a store of it was cut short
    // continues that store: its name, and the bytes that reached the server.
    NameReservations::Origin origin;
    if (!job.source && !job.localFile.isEmpty() && job.localFile.size() <= originWidth) {
        const QFileInfo info(job.localFile);
        origin = {job.localFile, info.size(), info.lastModified().toMSecsSinceEpoch(),
                  job.record.folderKey};
    }
    qint64 resumeAt = 0;
    if (origin.known()) {
        const Fetched<QString> kept = names.takeKept(job.record.user, origin);
        if (!kept.ok())
            qCWarning(lcReserve) << "kept stores unknown:" << kept.result.reason;
        bool stampRead = false;
        const qint64 keptStamp =
            kept.value.endsWith(bare) ? kept.value.chopped(bare.size()).toLongLong(&stampRead) : 0;
        if (stampRead && stampText(keptStamp) + bare == kept.value) {
            // The channel is this thread's once the first look has ended.
            firstLook.waitForFinished();
            name = kept.value;
            stamp = keptStamp;
            const Fetched<qint64> there = channel.size(name);
            const Result &look = there.result;
            if (look.ok() && there.value <= origin.size) {
                resumeAt = there.value;
            } else if (!look.ok() && look.code != Result::Code::NotFound) {
                // The server is still away: the part stays for another try.
                if (const Result back = names.keepForResume(name); !back)
                    takeAway(names, channel, name, lcStore);
                return look;
            }
            qCInfo(lcStore) << "continuing the store of" << name << "after" << resumeAt << "bytes";
        } else if (!kept.value.isEmpty()) {
            takeAway(names, channel, kept.value, lcStore);
        }
    }
    // Stamps repeat and every user stores into one folder: raise the stamp until a name is
    // free in the catalogue and on the server, and make it this transfer's before sending.
    // A bare name that many files share is looked up once as a whole (a scan of the
    // catalogue), and the names in use are passed over without a question each; the
    // reservation still decides, since others may take a name meanwhile.
    QSet<QString> inUse;
    bool inUseKnown = false;
    const bool continuing = !name.isEmpty();
    for (int tries = 0; !continuing; ++stamp) {
        if (cancel->load())
            return Result::failure(QStringLiteral("传输已取消"), Result::Code::Cancelled);
        name = remoteNameFor(stampText(stamp), bare);
        if (name.size() > remoteNameWidth || tries == maxStampTries)
            return Result::failure(QStringLiteral("找不到空闲的文件名"));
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
        const QFuture<Result> looking =
            stamp == job.firstStamp ? firstLook
                                    : QtConcurrent::run(transferThreads(), [&channel, name] {
                                          return channel.size(name).result;
                                      });
        const Result claim = names.reserve(name, job.record.user, origin);
        const Result look = looking.result();
        if (claim == Result::Code::Taken)
            continue;
        if (!claim)
            return Result::failure(QStringLiteral("数据库出错（") + claim.reason +
                                   QStringLiteral("）"));
        // A file without a record or a reservation (an older client's, or one whose
        // removal is under way) is not ours to replace.
        if (look.code == Result::Code::NotFound)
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
    Result sent = Result::of(Result::Code::Refused);
    if (resumeAt > 0)
        sent = channel.putRest(job.localFile, name, resumeAt, watched, &stop);
    if (sent == Result::Code::Refused) {
        if (resumeAt > 0)
            qCInfo(lcStore) << "starting" << name << "over:" << sent.reason;
        sent = job.source ? channel.putFrom(job.source, job.length, name, watched, &stop)
                          : channel.put(job.localFile, name, watched, &stop);
    }
    if (sent.ok() && !lost)
        return sent;
    if (lost)
        return Result::failure(QStringLiteral("文件名的保留已失效"));
    // Cut short (the server or the network went): the name and what arrived stay for the
    // same file stored again, until the lease runs out.
    if (!cancel->load() && !stop.load() && origin.known() && channel.keepsCutPuts()) {
        const Result keptForResume = names.keepForResume(name);
        if (keptForResume)
            return Result::failure(sent.reason +
                                       QStringLiteral("\n已传送的部分会保留一段时间，"
                                                      "再次将此文件存储到同一目录时将接着传送。"),
                                   sent.code);
        qCWarning(lcReserve) << "reservation of" << name << "not kept:" << keptForResume.reason;
    }
    // The name was this transfer's from the start, so whatever arrived of the file is ours.
    takeAway(names, channel, name, lcStore);
    if (cancel->load())
        return Result::failure(QStringLiteral("传输已取消"), Result::Code::Cancelled);
    if (stop.load())
        return Result::failure(QStringLiteral("数据库长时间无法访问，传输已停止"));
    return sent;
}

Result DirectTransfers::recordFile(Store &job, NameReservations &names, StoreChannel &channel) {
    const Result committed = names.commitRecord(job.record);
    if (committed)
        return Result::success();
    // A reservation that was lost leaves the file to whoever took it.
    if (committed == Result::Code::NotFound)
        return Result::failure(committed.reason);
    if (job.mode == Store::Mode::Send) {
        // The file stays under its name while the command tries the record once more.
        job.recordRefused = true;
        if (const Result renewed = names.renew(job.record.name); !renewed)
            qCWarning(lcReserve) << "reservation of" << job.record.name
                                 << "not renewed:" << renewed.reason;
        return Result::failure(committed.reason);
    }
    takeAway(names, channel, job.record.name, lcStore);
    return Result::failure(QStringLiteral("文件记录无法写入（") + committed.reason +
                           QStringLiteral("）"));
}

Result DirectTransfers::removeFile(const Removal &removal, Removed *removed) {
    std::unique_ptr<StoreChannel> channel = takeStoreChannel(removal.config);
    const Result result = removeFile(removal, *channel, removed);
    if (result.ok())
        keepStoreChannel(removal.config, std::move(channel));
    return result;
}

// A file whose removal is cut short stays held in table reservation until a sweep removes it.
Result DirectTransfers::removeFile(const Removal &removal, StoreChannel &channel,
                                   Removed *removed) {
    *removed = Removed::Kept;
    const Result look = channel.size(removal.name).result;
    if (!look.ok() && look.code != Result::Code::NotFound)
        return look;

    Database db(removal.config);
    if (!db.openConn())
        return Result::failure(QStringLiteral("无法连接数据库（") + db.lastError() +
                               QStringLiteral("）"));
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
    if (last.result == Result::Code::NotFound) {
        *removed = Removed::Gone;
        return Result::success();
    }
    if (!last.ok())
        return Result::failure(QStringLiteral("数据库出错（") + last.result.reason +
                               QStringLiteral("）"));
    *removed = Removed::Deleted;
    if (!last.value)
        return Result::success();
    if (removal.pause)
        removal.pause(QStringLiteral("committed"));

    takeAway(names, channel, removal.name, lcDelete);
    return Result::success();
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
    const NameReservations::Swept swept = StoreSweep::run(config);
    return swept.error.isEmpty() ? Result::success() : Result::failure(swept.error);
}
