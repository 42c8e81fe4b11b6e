#pragma once

#include <QString>

// The deployment's settings (ostrelle.conf). Every fixed value of the service has a key here
// with the service's own value as the default. With no service host the client runs on the
// embedded default: a SQLite file and a local store folder in the data folder.
class Config {
public:
    // Reads $OSTRELLE_CONFIG, else <XDG config>/ostrelle/ostrelle.conf. A missing file gives
    // the defaults.
    static Config load();
    static Config fromFile(const QString &path);
    static QString defaultPath();
    // Writes every key that fromFile() reads, so that another process (a client of its own in a
    // test or a benchmark) runs on the same database and store. False when the file could not
    // be written.
    bool save(const QString &path) const;

    bool embedded() const { return serviceHost.trimmed().isEmpty() && !usesService(); }
    // Whether the client talks to the service (ostrelled) alone: then it holds no database or
    // store settings, and the database and store keys are not read.
    bool usesService() const { return !serviceUrl.trimmed().isEmpty(); }
    // Whether there is a web site to open or to update from. On the embedded default the web
    // addresses name localhost only as a stand-in; an address the deployment set is a site.
    bool hasHomePage() const;
    bool hasUpdateSite() const;
    static QString defaultUpdateUrl(const QString &webHost);
    static QString defaultHomePage(const QString &webHost);

    QString serviceHost;
    // The service's address (https://host:port) and the certificates to trust for it besides
    // the system's.
    QString serviceUrl;
    QString serviceCaFile;
    // How long the client waits for the service's answer to a call (a file may stall twice
    // as long) before it asks what became of it.
    int serviceTimeoutMs = 30000;

    // Database: QSQLITE, QPSQL or QODBC (SQL Server through an ODBC driver).
    QString dbDriver;
    QString dbName;
    QString dbUser;
    QString dbPassword;
    int dbPort = 0;           // 0: the driver's default
    QString dbOdbcDriver;     // ODBC driver name used to build the connection string
    QString dbOdbcConnection; // a full ODBC connection string, used as is when set
    QString dbConnectOptions;
    QString dbFile; // SQLite database file

    // Store: ftp://, ftps://, sftp:// address, or empty for the local store folder.
    QString storeUrl;
    QString storeUser;
    QString storePassword;
    int storePort = 21;
    bool storePassive = false;
    QString storeCodePage; // empty: GBK for ftp:// and ftps://, UTF-8 for sftp://
    QString storeFolder;
    QString storeCaFile;     // certificates to trust for ftps:// besides the system's
    QString storeKnownHosts; // the SSH host keys sftp:// trusts (OpenSSH known_hosts format)
    // An S3 bucket (s3://, s3+http://): the key pair of the account that owns it, the region
    // its signatures name, and the size of a multipart upload's parts (0: the channel's own).
    QString storeAccessKey;
    QString storeSecretKey;
    QString storeRegion;
    int storePartMiB = 0;
    // How long a store's reserved name outlives the last sign of life of its transfer before a
    // sweep takes it for a client that died mid-transfer.
    int storeLeaseSeconds = 900;

    // Web addresses of the service and the outside lookup page.
    QString updateUrl;
    // The Ed25519 public key that signs update packages, base64 of its 32 bytes; empty: no
    // package can be verified, so none is downloaded.
    QString updateKey;
    qint64 updateMaxBytes = 512LL * 1024 * 1024; // the largest update package accepted
    QString homePage;
    QString lookupUrl;
    int lookupTimeoutMs = 4000;
    QString lookupCodePage; // the lookup page is written in the service's code page
    QString supportMail;

    // A file that every logged message goes to as well as stderr; empty for stderr alone.
    QString logFile;

    // The application's writable data folder (avatar, update package).
    QString dataDir;
    // Where downloads go: the setting, else the desktop's download folder's "Ostrelle".
    QString downloadDir;
    static QString defaultDownloadDir(const QString &dataDir);
};
