#pragma once

#include "curlcommon.h"
#include "storechannel.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The store over libcurl: ftp:// (active mode unless passive is set), ftps:// (FTP with TLS
// required on the same port, the server's certificate checked), sftp:// (password login, the
// host key checked against a known_hosts file). Remote names travel in the configured code
// page. Transfers are binary; files stream through a small buffer.
class CurlStoreChannel : public StoreChannel {
public:
    struct Settings {
        QString url; // ftp://host[:port]/[folder/]
        QString user;
        QString password;
        int port = 21; // used when the address names no port (FTP and FTPS)
        bool passive = false;
        // Empty: GBK for FTP and FTPS, the service's own; UTF-8 for SFTP, whose names are bytes
        // that OpenSSH servers (on Windows too) read as UTF-8.
        QString codePage;
        QString caFile; // certificates to trust for FTPS besides the system's
        // The host keys SFTP trusts; empty for ~/.ssh/known_hosts. An unknown or changed key
        // is refused.
        QString knownHostsFile;
        int connectTimeoutSeconds = 20;
        // A transfer that moves less than one byte a second for this long is given up.
        int stallSeconds = 60;
    };

    explicit CurlStoreChannel(const Settings &settings);
    ~CurlStoreChannel() override;
    CurlStoreChannel(const CurlStoreChannel &) = delete;
    CurlStoreChannel &operator=(const CurlStoreChannel &) = delete;

    TransferResult putFrom(const Source &source, qint64 length, const QString &remoteName,
                           const Progress &progress, const std::atomic_bool *cancel) override;
    TransferResult putRest(const QString &localPath, const QString &remoteName, qint64 offset,
                           const Progress &progress, const std::atomic_bool *cancel) override;
    // The length and, as the server tells it, the modification time (seconds since 1970).
    Fetched<RemoteIdentity> look(const QString &remoteName) override;
    TransferResult read(const QString &remoteName, qint64 offset, qint64 count, const Sink &sink,
                        const std::atomic_bool *cancel) override;
    TransferResult remove(const QString &remoteName) override;
    Fetched<qint64> size(const QString &remoteName) override;
    QString nameProblem(const QString &remoteName) const override;
    bool keepsCutPuts() const override { return true; }

    // The remote name as it travels: bytes in the code page; refused when the code page cannot
    // write it.
    Fetched<QByteArray> encodeName(const QString &remoteName) const;

protected:
    // FTP REST, an SFTP seek: the rest of the file to its end in one transfer, which also
    // shows a file grown since the look.
    TransferResult readRest(const QString &remoteName, qint64 offset, qint64 length,
                            const Sink &sink, const std::atomic_bool *cancel) override;

private:
    struct Call;
    CURL *prepare(Call &call, const QByteArray &url);
    // A call that sends one command on the control connection and moves no file.
    CURL *prepareCommand(Call &call, const QByteArray &command);
    // The remote name as it travels, or why it cannot: an unusable address, a name the store
    // refuses or the code page cannot write. Every call on a remote name begins here.
    Fetched<QByteArray> wireName(const QString &remoteName) const;
    QByteArray fileUrl(const QByteArray &encodedName) const;
    TransferResult finish(Call &call, int code);
    // Sends length bytes from source; with offset > 0 they are added after the offset bytes
    // that the remote file holds already (FTP APPE, an SFTP append).
    TransferResult send(const Source &source, qint64 length, const QString &remoteName,
                        qint64 offset, const Progress &progress, const std::atomic_bool *cancel);
    // What a look tells of a remote file.
    struct Looked {
        // None when the server tells the length in none of its ways (no SIZE, MLST or LIST
        // line gives it).
        std::optional<qint64> bytes;
        QString stamp; // the modification time (seconds since 1970), empty when untold
    };
    // The length of a remote file and, withStamp, its modification time as the server tells
    // it.
    Fetched<Looked> lookUp(const QString &remoteName, bool withStamp);
    // The length a look found, a length the server does not tell being a failure.
    static Fetched<qint64> lengthOf(const Fetched<Looked> &looked);
    // The length as the server lists the file, for a server that answers no SIZE: its MLST
    // facts, else a LIST of the one file; none when it answers neither.
    Fetched<std::optional<qint64>> listedLength(const QByteArray &encodedName);
    QString replyText(const QByteArray &reply) const;
    // FTP servers answer 550 to a file they may not touch as to one that is not there:
    // vsftpd, which acts as the logged-in account, to a file that account may not read or
    // delete. A failure becomes NotFound only when a look finds no such file; a NotFound of a
    // file that is there becomes a refusal, with the server's reply.
    TransferResult missingOrRefused(const QString &remoteName, const TransferResult &failed,
                                    const QByteArray &reply);

    Settings m_settings;
    QString m_error;
    QString m_hostPort;         // host:port, as a failure to reach it names them
    QByteArray m_base;          // scheme://host:port/folder/ with the folder percent-encoded
    QByteArray m_root;          // scheme://host:port/, where a LIST names the folder itself
    QByteArray m_commandFolder; // the folder as a DELE or rm command names it
    bool m_sftp = false;
    bool m_tls = false;
    bool m_passive = false;
    QByteArray m_knownHosts;
    QString m_badUrl; // why the address is unusable, when it is
    CurlEasy m_curl;  // kept from call to call for its connection
};
