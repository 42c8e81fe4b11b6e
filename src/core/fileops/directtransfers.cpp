#include "fileops/directtransfers.h"

#include "catalogue/sqlfilecatalogue.h"
#include "database/database.h"
#include "logging.h"
#include "store/namereservations.h"
#include "store/storechannel.h"

#include <QThread>

#include <algorithm>
#include <memory>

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
    qint64 bytes = -1;
    const Result look = channel.size(removal.name, &bytes);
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

    const Result gone = channel.remove(removal.name);
    const bool away = gone.ok() || gone.code == Result::Code::NotFound;
    if (const Result updated =
            away ? names.release(removal.name) : names.leaveForSweep(removal.name);
        !updated)
        qCWarning(lcDelete) << "reservation of" << removal.name << "not updated:" << updated.reason;
    if (!away)
        qCInfo(lcDelete) << removal.name << "left for the sweep:" << gone.reason;
    return Result::success();
}
