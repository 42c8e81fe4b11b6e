#pragma once

#include "fileops/filetransfers.h"

#include <QFuture>

#include <memory>

class Database;
class NameReservations;
class StoreChannel;

// The file transfers of a deployment that holds the database and the store account: each call
// takes a store connection, kept for the next call when it ends cleanly, and works on a
// database connection of its own, or on the one handed in.
class DirectTransfers : public FileTransfers {
public:
    // Each call opens a connection of its own: the client's transfers run on threads of their
    // own, and a connection serves only the thread that opened it.
    DirectTransfers() = default;
    // Every call works on db, and runs on the thread that owns it: a service's worker, whose
    // one connection is the service's bound on connections.
    explicit DirectTransfers(Database &db) : m_db(&db) {}

    // The store channel's own rule.
    QString nameProblem(const Config &config, const QString &name) override;
    Fetched<Stored> storeFile(const Store &store, const StoreChannel::Progress &progress,
                              const std::atomic_bool *cancel) override;
    Fetched<Removed> removeFile(const Removal &removal) override;
    Result fetchFile(const Config &config, const QString &name, const QString &localPath,
                     const StoreChannel::Progress &progress,
                     const std::atomic_bool *cancel) override;
    Result sweep(const Config &config) override;

private:
    // The connection a call works on: the one handed in, else a new one that own keeps.
    Database &connection(const Config &config, std::unique_ptr<Database> &own) const;

    // Reserves a free name (record.name, stamp) and sends the file under it.
    static Result sendFile(const Store &job, StoreRecord &record, qint64 &stamp,
                           NameReservations &names, StoreChannel &channel,
                           QFuture<Result> &firstLook, const StoreChannel::Progress &progress,
                           const std::atomic_bool *cancel);
    // Writes the record of a file sent, and tries a refused one once more; without a record
    // the file goes.
    Result recordFile(const Store &job, const StoreRecord &record, const QString &holder,
                      NameReservations &names, StoreChannel &channel);
    Fetched<Removed> removeFile(const Removal &removal, StoreChannel &channel);

    Database *m_db = nullptr;
};
