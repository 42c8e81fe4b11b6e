#pragma once

#include "catalogue/filecatalogue.h"
#include "fileops/filetransfers.h"
#include "service/servicelink.h"

// The file catalogue of a client of the service. The service answers for the account of the
// session alone: the user named in a call is that account, and the points of a share follow
// the service's own rules, whatever the client would give.
class ServiceFileCatalogue : public FileCatalogue {
public:
    explicit ServiceFileCatalogue(ServiceLink &link) : m_link(link) {}

    Fetched<QList<FileRow>> folderFiles(const QString &user, const QString &nodeText) override;
    Fetched<QList<FileRow>> publicFiles(const QString &keyword) override;
    // Other accounts' records stay with the service: asked for anyone's first record, the
    // client gets its own, and the service makes the check that needs the others' (see
    // FileTransfers::Removal::refusePublic).
    Fetched<std::optional<FileRow>> firstRecord(const QString &name,
                                                const QString &user = QString()) override;
    Result sharePublicly(const QString &user, const FileRow &own, const QDate &date, int points,
                         const PausePoint &pause = {}, int *earned = nullptr) override;
    Result shareWithUser(const QString &user, const FileRow &own, const QString &receiver,
                         const QDate &date, int points, const PausePoint &pause = {},
                         int *earned = nullptr) override;

private:
    ServiceLink &m_link;
};

// The transfers of a client of the service: one call each, the service reserving, checking
// and recording on its side.
class ServiceTransfers : public FileTransfers {
public:
    explicit ServiceTransfers(ServiceLink &link) : m_link(link) {}

    // The rule the service applies to every name before its store sees one; what its store
    // cannot hold besides, the service tells.
    QString nameProblem(const Config &, const QString &name) override {
        return hostileNameReason(name);
    }

    // The service writes the record with the file (trying a refused one again itself), or
    // refuses it before a byte is sent.
    Fetched<Stored> storeFile(const Store &store, const StoreChannel::Progress &progress,
                              const std::atomic_bool *cancel) override;
    Fetched<Removed> removeFile(const Removal &removal) override;
    Result fetchFile(const Config &config, const QString &name, const QString &localPath,
                     const StoreChannel::Progress &progress,
                     const std::atomic_bool *cancel) override;
    // The service sweeps its own reservations.
    Result sweep(const Config &) override { return Result::success(); }

private:
    ServiceLink &m_link;
};
