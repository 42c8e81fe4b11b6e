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
    Result storeFile(Store &store, const StoreChannel::Progress &progress,
                     const std::atomic_bool *cancel) override;
    Fetched<Removed> removeFile(const Removal &removal) override;
    Result fetchFile(const Config &config, const QString &name, const QString &localPath,
                     const StoreChannel::Progress &progress,
                     const std::atomic_bool *cancel) override;
    Result sweep(const Config &config) override;

private:
    static Result sendFile(Store &job, NameReservations &names, StoreChannel &channel,
                           QFuture<Result> &firstLook, const StoreChannel::Progress &progress,
                           const std::atomic_bool *cancel);
    static Result recordFile(Store &job, NameReservations &names, StoreChannel &channel);
    static Fetched<Removed> removeFile(const Removal &removal, StoreChannel &channel);
};
