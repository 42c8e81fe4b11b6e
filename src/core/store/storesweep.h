#pragma once

#include "config.h"
#include "namereservations.h"
#include "transfertask.h"

#include <QObject>

// One sweep of the store's reservations off the window's thread: removes what failed or
// abandoned transfers left on the server (see NameReservations::sweep). The main window runs
// one when it opens; every store that succeeded runs one on its own worker.
class StoreSweep : public QObject {
    Q_OBJECT
public:
    explicit StoreSweep(const Config &config, QObject *parent = nullptr);

    void start();

    // Sweeps on the calling thread, with a connection of its own.
    static NameReservations::Swept run(const Config &config);

private:
    Config m_config;
    TransferTask m_task;
};
