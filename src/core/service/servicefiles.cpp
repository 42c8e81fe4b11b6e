/*
 * The service-backed catalogue and transfers forward each call to the ServiceClient of the shared
 * link, dropping the user, date, points and config arguments because the service decides them for
 * the session's account. Catalogue answers pass through m_link.heard before they return; the
 * transfer answers return as the client gives them.
 */
#include "servicefiles.h"

#include "store/partialdownload.h"

// The user argument is unused; the service lists the files of the session's account.
Fetched<QList<FileRow>> ServiceFileCatalogue::folderFiles(const QString &,
                                                          const QString &nodeText) {
    return m_link.heard(m_link.client().folderFiles(nodeText));
}

Fetched<QList<FileRow>> ServiceFileCatalogue::publicFiles(const QString &keyword) {
    return m_link.heard(m_link.client().publicFiles(keyword));
}

// Whoever is named, this asks for the account's own record only.
Fetched<std::optional<FileRow>> ServiceFileCatalogue::firstRecord(const QString &name,
                                                                  const QString &) {
    return m_link.heard(m_link.client().ownRecord(name));
}

// Date and points are ignored: the service awards points by its own rules, and earned receives
// what it reports.
Result ServiceFileCatalogue::sharePublicly(const QString &, const FileRow &own, const QDate &, int,
                                           const PausePoint &pause, int *earned) {
    // The service holds the records; the nearest moment the client sees is just before.
    if (pause)
        pause(QStringLiteral("locking"));
    return m_link.heard(m_link.client().sharePublicly(own.name, earned));
}

Result ServiceFileCatalogue::shareWithUser(const QString &, const FileRow &own,
                                           const QString &receiver, const QDate &, int,
                                           const PausePoint &pause, int *earned) {
    if (pause)
        pause(QStringLiteral("locking"));
    return m_link.heard(m_link.client().shareWithUser(own.name, receiver, earned));
}

Fetched<FileTransfers::Stored> ServiceTransfers::storeFile(const Store &store,
                                                           const StoreChannel::Progress &progress,
                                                           const std::atomic_bool *cancel) {
    const Fetched<ServiceClient::Stored> stored =
        m_link.client().storeFile(store.localFile, store.record.folderKey, store.record.remark,
                                  store.firstStamp, progress, cancel);
    // On failure the caller gets an empty Stored with the client's result, reason included.
    if (!stored.ok())
        return {Stored{}, stored.result};
    // An empty size text from the service falls back to the record's own size.
    return Fetched<Stored>::of(
        {stored.value.name, stored.value.stamp,
         stored.value.size.isEmpty() ? store.record.size : stored.value.size});
}

// refusePublic goes to the service, which alone can check the first record of other accounts.
Fetched<FileTransfers::Removed> ServiceTransfers::removeFile(const Removal &removal) {
    return m_link.client().removeFile(removal.name, removal.refusePublic);
}

// The client resumes any hidden part itself, so the config is not needed.
Result ServiceTransfers::fetchFile(const Config &, const QString &name, const QString &localPath,
                                   const StoreChannel::Progress &progress,
                                   const std::atomic_bool *cancel) {
    return m_link.client().fetchFile(name, localPath, progress, cancel);
}
