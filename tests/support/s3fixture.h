#pragma once

#include "store/s3storechannel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// A folder of its own in the bucket of the test gateway (the Ceph cluster of scripts/services),
// emptied afterwards. What it reports of the bucket it learns through the curl command line
// (S3 with --aws-sigv4), a client apart from the channel under test.
class S3TestFolder {
public:
    S3TestFolder();
    ~S3TestFolder();
    S3TestFolder(const S3TestFolder &) = delete;
    S3TestFolder &operator=(const S3TestFolder &) = delete;

    bool ok() const { return !m_url.isEmpty(); }
    // Set when scripts/services said why there is no gateway (not merely not started).
    bool unavailable() const { return m_unavailable; }
    QString skipReason() const { return m_reason; }

    // s3+http://host:port/bucket/<folder>/
    QString url() const { return m_url; }
    // The same folder over HTTPS (s3://), and the certificate that makes the gateway trusted.
    QString tlsUrl() const { return m_tlsUrl; }
    QString caFile() const { return m_caFile; }
    QString accessKey() const { return m_accessKey; }
    QString secretKey() const { return m_secretKey; }
    QString region() const { return m_region; }
    S3StoreChannel::Settings settings() const;
    // The key of a remote name in the bucket.
    QString key(const QString &name) const { return m_folder + name; }

    struct Answer {
        int status = 0; // 0 when curl could not run or reach the gateway
        QByteArray body;
        QByteArray headers;
    };
    // One signed request as the curl command line sends it: method, the path after the
    // gateway's address (/bucket/... with its query, encoded already), extra headers and a
    // body. sha256Header false leaves out x-amz-content-sha256.
    Answer request(const QByteArray &method, const QByteArray &pathAndQuery,
                   const QList<QByteArray> &headers = {}, const QByteArray &body = {},
                   bool sha256Header = true) const;
    // /bucket/<folder>/<name>, encoded.
    QByteArray objectPath(const QString &name) const;

    // The bytes of the object of name; "<missing>" when there is none.
    QByteArray object(const QString &name) const;
    bool has(const QString &name) const { return object(name) != "<missing>"; }
    // The remote names of the folder's objects, and of its unfinished multipart uploads.
    QStringList names() const;
    QStringList uploads() const;

private:
    QString m_url, m_tlsUrl, m_caFile, m_endpoint, m_bucket, m_folder, m_accessKey, m_secretKey,
        m_region, m_reason;
    bool m_unavailable = false;
};
