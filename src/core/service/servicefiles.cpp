#include "servicefiles.h"

#include "store/partialdownload.h"

Fetched<QList<FileRow>> ServiceFileCatalogue::folderFiles(const QString &,
                                                          const QString &nodeText) {
    return m_link.heard(m_link.client().folderFiles(nodeText));
}

Fetched<QList<FileRow>> ServiceFileCatalogue::publicFiles(const QString &keyword) {
    return m_link.heard(m_link.client().publicFiles(keyword));
}

Fetched<std::optional<FileRow>> ServiceFileCatalogue::firstRecord(const QString &name,
                                                                  const QString &) {
    return m_link.heard(m_link.client().ownRecord(name));
}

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
    if (!stored.ok())
        return {Stored{}, stored.result};
    return Fetched<Stored>::of(
        {stored.value.name, stored.value.stamp,
         stored.value.size.isEmpty() ? store.record.size : stored.value.size});
}

Fetched<FileTransfers::Removed> ServiceTransfers::removeFile(const Removal &removal) {
    return m_link.client().removeFile(removal.name, removal.refusePublic);
}

Result ServiceTransfers::fetchFile(const Config &, const QString &name, const QString &localPath,
                                   const StoreChannel::Progress &progress,
                                   const std::atomic_bool *cancel) {
    // The service tells a file's length, not its time: a part continues for the same name and
    // length (a name is never given to another file while a record holds it).
    PartialDownload part(localPath);
    RemoteIdentity identity = PartialDownload::recorded(localPath);
    if (identity.name != name || identity.size <= 0)
        identity = {name, -1, QString()};
    const auto cannotWrite = [&part] {
        return Result::failure(QStringLiteral("无法写入本地文件（") + part.errorString() +
                               QStringLiteral("）"));
    };
    if (!part.open(identity))
        return cannotWrite();
    for (int attempt = 0;; ++attempt) {
        // A whole part whose file may have changed since: fetched again rather than trusted.
        if (part.offset() > 0 && part.offset() >= identity.size) {
            identity = {name, -1, QString()};
            if (!part.open(identity))
                return cannotWrite();
        }
        qint64 announced = -1;
        bool otherFile = false;
        const Result got = m_link.client().fetchPart(name, part, identity.size, &announced,
                                                     &otherFile, progress, cancel);
        if (otherFile && attempt == 0) {
            identity = {name, -1, QString()};
            if (!part.open(identity))
                return cannotWrite();
            continue;
        }
        if (announced >= 0)
            identity.size = announced;
        if (!part.setIdentity(identity))
            return cannotWrite();
        if (got.code == Result::Code::NotFound) {
            part.discard();
            return got;
        }
        if (!got.ok()) {
            part.keep();
            return got;
        }
        break;
    }
    if (part.file().size() != identity.size) {
        const qint64 have = part.file().size();
        part.keep();
        return Result::failure(QStringLiteral("文件没有完整收到（%1 字节，应为 %2 字节）")
                                   .arg(have)
                                   .arg(identity.size));
    }
    const Result saved = part.commit();
    if (!saved.ok())
        return Result::failure(QStringLiteral("无法保存本地文件（") + saved.reason +
                               QStringLiteral("）"));
    return Result::success();
}
