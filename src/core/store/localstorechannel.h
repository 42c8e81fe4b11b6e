#pragma once

#include "storechannel.h"

#include <QFile>
#include <QString>

// The embedded default: the store is a folder on this machine. Same contract as the network
// store, so every operation runs unchanged without a server.
class LocalStoreChannel : public StoreChannel {
public:
    explicit LocalStoreChannel(const QString &folder);

    // A copy read to the file's end, which tells a file changed while it was copied.
    TransferResult put(const QString &localPath, const QString &remoteName,
                       const Progress &progress, const std::atomic_bool *cancel) override;
    TransferResult putFrom(const Source &source, qint64 length, const QString &remoteName,
                           const Progress &progress, const std::atomic_bool *cancel) override;
    // Adds to the store's file in place.
    TransferResult putRest(const QString &localPath, const QString &remoteName, qint64 offset,
                           const Progress &progress, const std::atomic_bool *cancel) override;
    Fetched<RemoteIdentity> look(const QString &remoteName) override;
    TransferResult read(const QString &remoteName, qint64 offset, qint64 count, const Sink &sink,
                        const std::atomic_bool *cancel) override;
    TransferResult remove(const QString &remoteName) override;
    Fetched<qint64> size(const QString &remoteName) override;

protected:
    // Both ends are files on this machine.
    QString downloadTargetWord() const override { return QStringLiteral("文件"); }

private:
    QString pathOf(const QString &remoteName) const;
    static TransferResult copy(const QString &from, const QString &to, const Progress &progress,
                               const std::atomic_bool *cancel);

    // Copies source from its position on into sink, counting from done of source's size.
    static TransferResult pour(QFile &source, QFile &sink, qint64 done, const Progress &progress,
                               const std::atomic_bool *cancel);

    QString m_folder;
};
