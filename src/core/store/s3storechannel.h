#pragma once

#include "curlcommon.h"
#include "storechannel.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// The store in a bucket of an S3 object store (a Ceph gateway, or any service that speaks S3),
// over libcurl's SigV4 signing. Addressed path-style: s3://host[:port]/bucket[/folder/] over
// HTTPS, s3+http://host[:port]/bucket[/folder/] in the clear (for a gateway on loopback). Every
// remote name is one object, key folder + name in UTF-8.
//
// A file up to partBytes goes in one PUT that the gateway refuses when the key exists
// (If-None-Match: *). A larger one goes as a multipart upload, partBytes at a time, each part
// streamed from the source, the next one begun on a second connection while the gateway is
// still finishing the one before; an upload that fails or is cancelled is aborted when the
// gateway can be reached, and dropUnfinished() removes those nobody could abort.
class S3StoreChannel : public StoreChannel {
public:
    struct Settings {
        QString url;
        QString accessKey;
        QString secretKey;
        QString region = QStringLiteral("us-east-1");
        QString caFile; // certificates to trust besides the system's
        // The size of a multipart upload's parts; a file no larger goes in one PUT. S3 takes
        // parts of 5 MiB and more (but the last) and at most 10000 of them: a part grows when
        // the file needs it.
        qint64 partBytes = 16LL * 1024 * 1024;
        int connectTimeoutSeconds = 20;
        // A transfer that moves less than one byte a second for this long is given up.
        int stallSeconds = 60;
    };

    // A multipart upload the gateway keeps open.
    struct Upload {
        QString name; // the remote name (the key without the folder)
        QString uploadId;
        QDateTime initiated; // UTC, by the gateway's clock
    };

    explicit S3StoreChannel(const Settings &settings);
    ~S3StoreChannel() override;
    S3StoreChannel(const S3StoreChannel &) = delete;
    S3StoreChannel &operator=(const S3StoreChannel &) = delete;

    TransferResult putFrom(const Source &source, qint64 length, const QString &remoteName,
                           const Progress &progress, const std::atomic_bool *cancel) override;
    // The object's size, and its ETag as what tells its content apart (an object is written
    // whole or not at all).
    Fetched<RemoteIdentity> look(const QString &remoteName) override;
    TransferResult read(const QString &remoteName, qint64 offset, qint64 count, const Sink &sink,
                        const std::atomic_bool *cancel) override;
    TransferResult remove(const QString &remoteName) override;
    Fetched<qint64> size(const QString &remoteName) override;
    QString nameProblem(const QString &remoteName) const override;
    Fetched<int> dropUnfinished(qint64 olderThanSeconds,
                                const std::function<bool(const QString &)> &isLive) override;

    // The object's size and ETag as a HEAD sees them.
    struct Head {
        qint64 size = -1;
        QByteArray etag;
    };
    // NotFound when there is no such object.
    Fetched<Head> head(const QString &remoteName);
    // The multipart uploads open under the folder, oldest first; *gatewayNow (when given) is
    // the gateway's clock at the answer.
    Fetched<QList<Upload>> unfinishedUploads(QDateTime *gatewayNow = nullptr);
    // The steps of a multipart upload, one at a time.
    // The first gives the upload's id.
    Fetched<QString> startUpload(const QString &remoteName);
    // Sends one part (numbered from 1) of exactly length bytes from source; *etag is the
    // gateway's ETag of it. An empty uploadId is refused: the gateway would take the part for a
    // whole object.
    TransferResult sendPart(const QString &remoteName, const QString &uploadId, int partNumber,
                            const Source &source, qint64 length, QByteArray *etag,
                            const Progress &progress, const std::atomic_bool *cancel);
    TransferResult abortUpload(const QString &remoteName, const QString &uploadId);

    // The object key's path as it travels: /bucket/folder/name, each byte outside SigV4's
    // unreserved set percent-encoded.
    QByteArray objectPath(const QString &remoteName) const;

private:
    struct Call;
    CURL *prepare(Call &call, const QByteArray &pathAndQuery);
    // The same on a handle of the caller's.
    CURL *prepareOn(CurlEasy &handle, Call &call, const QByteArray &pathAndQuery);
    TransferResult finish(Call &call, int code);
    TransferResult failed() const;
    // Readies handle to send part partNumber of an upload: length bytes from
    // source. Null, with *refused saying why, for a name the store cannot take, an empty
    // uploadId or a number out of range.
    CURL *preparePart(CurlEasy &handle, Call &call, const QString &remoteName,
                      const QString &uploadId, int partNumber, const Source &source, qint64 length,
                      TransferResult *refused);
    TransferResult putWhole(const Source &source, qint64 length, const QString &remoteName,
                            const Progress &progress, const std::atomic_bool *cancel);
    TransferResult putInParts(const Source &source, qint64 length, const QString &remoteName,
                              const Progress &progress, const std::atomic_bool *cancel);
    // The parts of an upload begun, partBytes each but the last, in order from source; *etags
    // gets their ETags.
    TransferResult sendParts(const QString &remoteName, const QString &uploadId,
                             const Source &source, qint64 length, qint64 partBytes,
                             QList<QByteArray> *etags, const Progress &progress,
                             const std::atomic_bool *cancel);
    TransferResult complete(const QString &remoteName, const QString &uploadId,
                            const QList<QByteArray> &etags);

    Settings m_settings;
    QByteArray m_origin;     // scheme://host:port
    QByteArray m_bucketRoot; // /bucket/ percent-encoded
    QByteArray m_bucketPath; // /bucket/folder/ percent-encoded
    QByteArray m_folderKey;  // folder/ as the keys begin with it (UTF-8, not encoded)
    QByteArray m_sigv4;      // aws:amz:region:s3
    QString m_hostPort;
    QString m_badUrl;
    bool m_tls = true;
    CurlEasy m_curl; // kept from call to call for its connection
};
