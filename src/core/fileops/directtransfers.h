#pragma once

#include "fileops/filetransfers.h"

#include <QFuture>

class NameReservations;
class StoreChannel;

// The file transfers of a deployment that holds the database and the store account: each call
// opens a database connection of its own and takes a store connection, kept for the next call
// when it ends cleanly.
class DirectTransfers : public FileTransfers {
public:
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
    // Reserves a free name (record.name, stamp) and sends the file under it.
    static Result sendFile(const Store &job, StoreRecord &record, qint64 &stamp,
                           NameReservations &names, StoreChannel &channel,
                           QFuture<Result> &firstLook, const StoreChannel::Progress &progress,
                           const std::atomic_bool *cancel);
    // Writes the record of a file sent, and tries a refused one once more; without a record
    // the file goes.
    static Result recordFile(const Store &job, const StoreRecord &record, const QString &holder,
                             NameReservations &names, StoreChannel &channel);
    static Fetched<Removed> removeFile(const Removal &removal, StoreChannel &channel);
};
