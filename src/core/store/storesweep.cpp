/*
 * Runs one sweep of name reservations against the store, either on the calling thread through
 * run() or in the background through start(), which hands FileTransfers' sweep to a TransferTask.
 * run() opens a database connection, borrows a store channel, sweeps, and keeps the channel only
 * when the sweep reports no error.
 */
#include "storesweep.h"

#include "database/database.h"
#include "logging.h"
#include "storechannel.h"

StoreSweep::StoreSweep(const Config &config, FileTransfers &transfers, QObject *parent)
    : QObject(parent), m_config(config), m_transfers(transfers) {}

NameReservations::Swept StoreSweep::run(const Config &config, const Clock &clock) {
    Database db(config);
    return run(db, config, clock);
}

NameReservations::Swept StoreSweep::run(Database &db, const Config &config, const Clock &clock) {
    if (!db.openConn()) {
        // A failed connection returns only its error, and no channel is taken.
        NameReservations::Swept failed;
        failed.error = db.lastError();
        return failed;
    }
    std::unique_ptr<StoreChannel> channel = takeStoreChannel(config);
    NameReservations names(db.db(), NameReservations::newHolder(), clock);
    const NameReservations::Swept swept = names.sweep(*channel, config.storeLeaseSeconds);
    // After an error the channel is destroyed at the end of this scope instead of being reused.
    if (swept.error.isEmpty())
        keepStoreChannel(config, std::move(channel));
    if (!swept.error.isEmpty())
        qCWarning(lcSweep) << "sweep failed:" << swept.error;
    else if (swept.removed || swept.left)
        qCInfo(lcSweep) << "removed" << swept.removed << "left" << swept.left;
    return swept;
}

void StoreSweep::start() {
    // A start while a sweep is running is ignored.
    if (m_task.running())
        return;
    m_task.start([this](const StoreChannel::Progress &, const std::atomic_bool *) {
        return m_transfers.sweep(m_config);
    });
}
