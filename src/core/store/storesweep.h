#pragma once

#include "config.h"
#include "fileops/filetransfers.h"
#include "namereservations.h"
#include "transfertask.h"

#include <QObject>

class Database;

// One sweep of the store's reservations off the window's thread: removes what failed or
// abandoned transfers left on the server (see NameReservations::sweep). The main window runs
// one when it opens; every store that succeeded runs one on its own worker.
class StoreSweep : public QObject {
    Q_OBJECT
public:
    // The sweep runs through transfers: on the service, the service sweeps for itself.
    StoreSweep(const Config &config, FileTransfers &transfers, QObject *parent = nullptr);

    void start();

    // Sweeps on the calling thread, with a connection of its own; clock says when "now" is
    // (see NameReservations).
    static NameReservations::Swept run(const Config &config,
                                       const Clock &clock = NameReservations::systemClock());
    // The same on db, a connection of the calling thread.
    static NameReservations::Swept run(Database &db, const Config &config,
                                       const Clock &clock = NameReservations::systemClock());

private:
    Config m_config;
    FileTransfers &m_transfers;
    TransferTask m_task;
};
