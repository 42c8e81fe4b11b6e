#pragma once

#include "partialdownload.h"
#include "result.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class Config;

// The outcome of one call on the store.
using TransferResult = Result;

// The file store of the service: one flat folder of remote files addressed by name. A channel
// is used by one thread at a time; the operations create one per command and run it on a
// worker thread so that the window keeps drawing.
class StoreChannel {
public:
    // Called with the bytes moved so far and the total (0 when not yet known).
    using Progress = std::function<void(qint64 done, qint64 total)>;
    // Fills buffer with up to max of the next bytes to store: how many (0 at the end, -1 when
    // they cannot be had).
    using Source = std::function<qint64(char *buffer, qint64 max)>;
    // Takes bytes as they arrive; false stops the transfer.
    using Sink = std::function<bool(const char *data, qint64 size)>;

    virtual ~StoreChannel() = default;

    // Copies a local file to the store under remoteName: by default its bytes through
    // putFrom().
    virtual TransferResult put(const QString &localPath, const QString &remoteName,
                               const Progress &progress, const std::atomic_bool *cancel);
    // The same for bytes that arrive from elsewhere (a network upload): exactly length bytes
    // from source, held nowhere whole. A source that ends early or fails leaves no file
    // complete under remoteName.
    virtual TransferResult putFrom(const Source &source, qint64 length, const QString &remoteName,
                                   const Progress &progress, const std::atomic_bool *cancel) = 0;
    // Sends the rest of a local file whose first offset bytes are under remoteName on the
    // store already (a store cut short earlier), adding to that file; the file is then
    // checked whole as after put(). Refused by a store that cannot add to a file: the caller
    // starts over with put().
    virtual TransferResult putRest(const QString &localPath, const QString &remoteName,
                                   qint64 offset, const Progress &progress,
                                   const std::atomic_bool *cancel);
    // Whether a put cut short leaves what arrived under its name for putRest to add to (an
    // FTP or SFTP server does; the local folder writes a hidden file first and an object store
    // keeps no part of an upload it did not finish).
    virtual bool keepsCutPuts() const { return false; }
    // Copies a remote file to localPath. The data goes to a hidden part file beside localPath
    // (see PartialDownload) that replaces it only when the whole file has arrived, so a failed
    // transfer leaves an earlier copy as it was; the part stays, and a later get of the same
    // remote file (same size and time) continues after it. Progress counts the bytes that
    // were there already. Written once over look() and readRest().
    TransferResult get(const QString &remoteName, const QString &localPath,
                       const Progress &progress, const std::atomic_bool *cancel);
    // What a remote file is now: its length and, where the store tells one, what tells this
    // content from another (a modification time, an ETag). NotFound when there is none.
    virtual Fetched<RemoteIdentity> look(const QString &remoteName) = 0;
    // Hands count bytes of a remote file, from offset on, to sink as they arrive. NotFound
    // when there is no such remote file.
    virtual TransferResult read(const QString &remoteName, qint64 offset, qint64 count,
                                const Sink &sink, const std::atomic_bool *cancel) = 0;
    // NotFound when there is no such remote file.
    virtual TransferResult remove(const QString &remoteName) = 0;
    // The length of a remote file; NotFound when there is none.
    virtual Fetched<qint64> size(const QString &remoteName) = 0;

    // Why a name cannot travel to this store (empty when it can).
    virtual QString nameProblem(const QString &remoteName) const;

    // Ends the transfers the store keeps half done on its own side (the multipart uploads of an
    // object store) that began more than olderThanSeconds ago and whose remote name isLive does
    // not claim, so that none is left to take up space. Gives how many were ended. A store
    // that keeps nothing of a failed transfer has none.
    virtual Fetched<int> dropUnfinished(qint64 olderThanSeconds,
                                        const std::function<bool(const QString &)> &isLive);

protected:
    // The bytes of a remote file from offset to its end (a look found it length bytes long) to
    // sink: a ranged read, unless the store has a better way. Refused when the store will not
    // start at offset: get() then starts from the first byte, once.
    virtual TransferResult readRest(const QString &remoteName, qint64 offset, qint64 length,
                                    const Sink &sink, const std::atomic_bool *cancel);
    // How get()'s failures name the file it writes.
    virtual QString downloadTargetWord() const { return QStringLiteral("本地文件"); }
    // After a put: the remote file holds length bytes, as size() tells; a short file must not
    // be recorded as stored.
    TransferResult checkStoredLength(const QString &remoteName, qint64 length);
    // The same, with the answer of a look at the stored length already given.
    static TransferResult storedLengthIs(const Fetched<qint64> &stored, qint64 length);

private:
    class Download;
};

// Whether a store address names an S3 bucket (s3:// or s3+http://).
bool isS3StoreUrl(const QString &url);

// The store of the deployment: the FTP, FTPS, SFTP or S3 address of the configuration, or the
// local store folder when none is set.
std::unique_ptr<StoreChannel> makeStoreChannel(const Config &config);

// The same, signed in already when an earlier command left its connection to the same
// store and account (a network store's sign-in costs a round of the server's password
// check, a tenth of a second on vsftpd with PAM). A channel is used by one thread at a time.
std::unique_ptr<StoreChannel> takeStoreChannel(const Config &config);
// Leaves a channel that ended its command cleanly for the next command; connections idle for
// a minute are closed when the next one is taken. The local folder keeps nothing.
void keepStoreChannel(const Config &config, std::unique_ptr<StoreChannel> channel);

// Remote names come from the catalogue and from local file names, so they are outside input:
// a separator or ".." would reach another folder, a control character (CR, LF) would add a
// command to the FTP dialogue. Gives the reason, or an empty text for a harmless name.
QString hostileNameReason(const QString &remoteName);
