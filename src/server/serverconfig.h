#pragma once

#include "config.h"
#include "result.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

// The service's settings (ostrelled.conf, INI). The database keys are the client's own
// ([service] host and [database]), read by Config; the rest are the service's.
struct ServerConfig {
    // Reads the file. NotFound when there is none; Refused, with the reason, when it holds a
    // value the service cannot run with (a port out of range, plain HTTP on an address other
    // than loopback, a limit below one); Failed when it cannot be read.
    static Fetched<ServerConfig> load(const QString &path);
    // The --config option, else $OSTRELLED_CONFIG, else /etc/ostrelle/ostrelled.conf.
    static QString defaultPath();

    // The database and the store, with the client's keys ([database], [store]). The store is
    // store/url (ftp://, ftps://, sftp://, s3://, s3+http://) or, without one, the local folder
    // store/folder.
    Config database;

    QString address = QStringLiteral("127.0.0.1");
    int port = 8443;
    // Both set: HTTPS. Neither: plain HTTP, allowed only on a loopback address.
    QString certFile;
    QString keyFile;
    bool tls() const { return !certFile.isEmpty(); }

    // Workers: requests worked on at once, each worker with its database connection. Waiting
    // on the network (connections, handshakes, reading and writing) costs no worker.
    int threads = 8;
    // Password hashes computed or checked at once (each takes 64 MiB for a moment); more wait.
    int hashing = 2;
    int sessionSeconds = 43200; // a session token lives 12 hours
    int rememberSeconds = 30 * 86400;

    qint64 maxJsonBytes = 64 * 1024;
    qint64 maxFileBytes = 4LL * 1024 * 1024 * 1024; // the largest file a store takes
    // The deadlines and bounds of the network side. TLS handshake and request head within
    // headSeconds; a call's body within bodySeconds after its head; a file's bytes (a store's
    // body, a download) at least minRateBytes a second over each rateWindowSeconds, counting
    // only the time spent waiting on the client; a connection idle between two requests for
    // keepAliveSeconds is closed. A head longer than headerBytes or with more than headerFields
    // fields is answered 431. Connections beyond connections, or beyond connectionsPerAddress
    // from one address (a trusted balancer has no such bound), are answered 503 at once.
    int headSeconds = 10;
    int bodySeconds = 10;
    int minRateBytes = 4096;
    int rateWindowSeconds = 20;
    int keepAliveSeconds = 5;
    int headerBytes = 16 * 1024;
    int headerFields = 64;
    int connections = 2048;
    int connectionsPerAddress = 64;

    // Sign-in failures allowed before a back-off: per account from one client address, per
    // account from all addresses together, and per address at all accounts; registrations
    // allowed per address. The back-off starts at backoffSeconds and doubles with every
    // further attempt up to maxBackoffSeconds. Attempts older than windowSeconds are forgotten.
    int accountFailures = 5;
    int accountAloneFailures = 100;
    int addressFailures = 20;
    int registrations = 5;
    int backoffSeconds = 30;
    int maxBackoffSeconds = 900;
    int windowSeconds = 900;

    // The answers of calls made under a request key are kept this long, for a client that
    // asks again; a call begun longer than outcomeLeaseSeconds ago whose end was never kept
    // (its instance ended midway) is told as lost.
    int outcomeSeconds = 86400;
    int outcomeLeaseSeconds = 3600;

    // The balancers in front of the service (addresses or subnets, "127.0.0.2" or
    // "10.0.0.0/8"): a request from one of them is taken to come from the address its
    // X-Forwarded-For header ends with, for the sign-in throttle and the sign-in record. Empty:
    // the header is never believed, and every client is the address it connects from.
    QList<QPair<QHostAddress, int>> trustedProxies;
    bool trustsProxy(const QHostAddress &peer) const;

    QString logFile;
};
