/*
 * Reads the service's INI file into a ServerConfig and refuses any file the service cannot run
 * with. load starts from the struct's defaults, lets Config::fromFile read the database and store
 * keys from the same file, then reads the service's own keys through QSettings. Any value present
 * but unreadable is remembered rather than refused at once. After reading, the checks run in a
 * fixed order: unreadable numbers, file size, store, port, positive limits, TLS pair, listen
 * address. storeAddressProblem judges the store address from the Config alone, and trustsProxy
 * matches a peer against the subnets load collected.
 */
#include "serverconfig.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>
#include <QStringEncoder>
#include <QUrl>

namespace {
// Why the store the configuration names cannot be used, read from the configuration alone: a
// service that would refuse every file is refused at start instead. Empty for a usable one (or
// the local folder).
QString storeAddressProblem(const Config &c) {
    // An empty store/url is no problem here: load separately refuses a configuration that has
    // neither store/url nor a store/folder key.
    const QString text = c.storeUrl.trimmed();
    if (text.isEmpty())
        return QString();
    // In strict mode a malformed address is reported through errorString rather than quietly
    // corrected.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return QStringLiteral("store/url does not read as an address (%1)").arg(url.errorString());
    const QString scheme = url.scheme().toLower();
    const bool s3 = scheme == QLatin1String("s3") || scheme == QLatin1String("s3+http");
    if (!s3 && scheme != QLatin1String("ftp") && scheme != QLatin1String("ftps") &&
        scheme != QLatin1String("sftp"))
        return QStringLiteral("store/url must begin ftp://, ftps://, sftp://, s3:// or s3+http://");
    if (url.host().isEmpty())
        return QStringLiteral("store/url names no host");
    if (s3) {
        if (url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts).isEmpty())
            return QStringLiteral("store/url names no bucket (s3://host/bucket)");
        // An S3 store returns here, so store/codepage is checked only for the FTP and SFTP
        // schemes.
        if (c.storeAccessKey.isEmpty() || c.storeSecretKey.isEmpty())
            return QStringLiteral("an S3 store needs store/accessKey and store/secretKey");
        return QString();
    }
    const QString codePage = c.storeCodePage.trimmed();
    // The code page name goes to QStringEncoder, and a name it does not know yields an invalid
    // encoder.
    if (!codePage.isEmpty() && !QStringEncoder(codePage.toLatin1().constData()).isValid())
        return QStringLiteral("store/codepage %1 is no encoding known here").arg(codePage);
    return QString();
}
} // namespace

// A single address is stored with a full-length prefix (32 or 128), so it matches only itself; an
// empty list trusts no peer.
bool ServerConfig::trustsProxy(const QHostAddress &peer) const {
    for (const auto &subnet : trustedProxies)
        if (peer.isInSubnet(subnet))
            return true;
    return false;
}

// An unset variable and an empty one both fall back to the fixed path.
QString ServerConfig::defaultPath() {
    const QString env = qEnvironmentVariable("OSTRELLED_CONFIG");
    return env.isEmpty() ? QStringLiteral("/etc/ostrelle/ostrelled.conf") : env;
}

Fetched<ServerConfig> ServerConfig::load(const QString &path) {
    const auto unusable = [](const QString &why) {
        return Fetched<ServerConfig>::failure(why, Result::Code::Refused);
    };
    // The defaults alone would run on a database of their own choosing.
    if (!QFileInfo(path).isFile())
        return Fetched<ServerConfig>::failure(QStringLiteral("no configuration file %1").arg(path),
                                              Result::Code::NotFound);
    // Every key that is absent keeps the default from the struct's initializers.
    ServerConfig c;
    c.database = Config::fromFile(path);
    QSettings s(path, QSettings::IniFormat);
    if (s.status() != QSettings::NoError)
        return Fetched<ServerConfig>::failure(QStringLiteral("cannot read %1").arg(path));
    bool allNumbers = true;
    // An absent key gives the default. A present but unreadable one also gives the default, but
    // clears allNumbers so load refuses the file later: "listen/port = 80x" leaves port at 8443
    // and ends in the "does not read as one" refusal.
    auto number = [&s, &allNumbers](const char *key, int def) {
        const QVariant v = s.value(QLatin1String(key));
        if (!v.isValid())
            return def;
        bool ok = false;
        const int n = v.toString().trimmed().toInt(&ok);
        allNumbers = allNumbers && ok;
        return ok ? n : def;
    };
    // Texts are trimmed; tls/certificate and tls/key default to empty, which means plain HTTP.
    auto text = [&s](const char *key, const QString &def = QString()) {
        return s.value(QLatin1String(key), def).toString().trimmed();
    };

    c.address = text("listen/address", c.address);
    c.port = number("listen/port", c.port);
    c.certFile = text("tls/certificate");
    c.keyFile = text("tls/key");
    c.threads = number("limits/threads", c.threads);
    c.hashing = number("limits/hashing", c.hashing);
    c.sessionSeconds = number("tokens/sessionSeconds", c.sessionSeconds);
    c.rememberSeconds = number("tokens/rememberSeconds", c.rememberSeconds);
    c.maxJsonBytes = number("limits/maxJsonBytes", int(c.maxJsonBytes));
    c.headSeconds = number("limits/headSeconds", c.headSeconds);
    c.bodySeconds = number("limits/bodySeconds", c.bodySeconds);
    c.minRateBytes = number("limits/minRateBytes", c.minRateBytes);
    c.rateWindowSeconds = number("limits/rateWindowSeconds", c.rateWindowSeconds);
    c.keepAliveSeconds = number("limits/keepAliveSeconds", c.keepAliveSeconds);
    c.headerBytes = number("limits/headerBytes", c.headerBytes);
    c.headerFields = number("limits/headerFields", c.headerFields);
    c.connections = number("limits/connections", c.connections);
    c.connectionsPerAddress = number("limits/connectionsPerAddress", c.connectionsPerAddress);
    c.accountFailures = number("throttle/accountFailures", c.accountFailures);
    c.accountAloneFailures = number("throttle/accountAloneFailures", c.accountAloneFailures);
    c.addressFailures = number("throttle/addressFailures", c.addressFailures);
    c.registrations = number("throttle/registrations", c.registrations);
    c.backoffSeconds = number("throttle/backoffSeconds", c.backoffSeconds);
    c.maxBackoffSeconds = number("throttle/maxBackoffSeconds", c.maxBackoffSeconds);
    c.windowSeconds = number("throttle/windowSeconds", c.windowSeconds);
    c.outcomeSeconds = number("outcomes/keepSeconds", c.outcomeSeconds);
    c.outcomeLeaseSeconds = number("outcomes/leaseSeconds", c.outcomeLeaseSeconds);
    c.logFile = text("log/file");
    // A list read from INI comes back as a list when it holds a bare comma, as one text when
    // the list was quoted.
    QStringList proxies;
    for (const QString &part : s.value(QStringLiteral("proxy/trusted")).toStringList())
        proxies += part.split(QLatin1Char(','));
    for (const QString &given : std::as_const(proxies)) {
        const QString entry = given.trimmed();
        if (entry.isEmpty())
            continue;
        // parseSubnet yields a prefix of -1 for text it cannot read.
        QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
        // Without a slash, parseSubnet's reading is replaced: a bare address becomes a subnet of
        // its own full length, and an unreadable one gets -1.
        if (!entry.contains(QLatin1Char('/'))) {
            QHostAddress one;
            subnet =
                one.setAddress(entry)
                    ? qMakePair(one, one.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32)
                    : qMakePair(QHostAddress(), -1);
        }
        // One bad entry refuses the whole file rather than being skipped.
        if (subnet.second < 0)
            return unusable(QStringLiteral("proxy/trusted: %1 is no address or subnet").arg(entry));
        c.trustedProxies.append(subnet);
    }
    {
        // Read as a 64-bit number apart from the number lambda, which yields int: the 4 GiB
        // default does not fit in one.
        const QVariant v = s.value(QStringLiteral("limits/maxFileBytes"));
        bool ok = true;
        if (v.isValid())
            c.maxFileBytes = v.toString().trimmed().toLongLong(&ok);
        // ok stays true when the key is absent, so only a present, unreadable value clears
        // allNumbers.
        allNumbers = allNumbers && ok;
    }
    // The client's default store is an FTP server on its service host; the service's host key
    // names its database server, so the service stores only where it is told to.
    const bool storeUrlSet = s.contains(QStringLiteral("store/url"));
    // Without an explicit store/url key, whatever Config::fromFile filled in is dropped, so the
    // service stores only where the file tells it.
    if (!storeUrlSet)
        c.database.storeUrl.clear();

    // Checked first, so a mistyped number is reported as such and not as a later range error that
    // its default might trigger.
    if (!allNumbers)
        return unusable(QStringLiteral("a number in %1 does not read as one").arg(path));
    if (c.maxFileBytes < 1)
        return unusable(QStringLiteral("limits/maxFileBytes must be at least 1"));
    // Only the presence of store/folder is checked here, not its value.
    if (c.database.storeUrl.trimmed().isEmpty() && !s.contains(QStringLiteral("store/folder")))
        return unusable(
            QStringLiteral("no store: set store/url (ftp://, ftps://, sftp://, s3://) or "
                           "store/folder (a local folder)"));
    if (const QString bad = storeAddressProblem(c.database); !bad.isEmpty()) {
        return unusable(QStringLiteral("the store cannot be used: %1").arg(bad));
    }
    if (c.port < 1 || c.port > 65535)
        return unusable(QStringLiteral("listen/port must be from 1 to 65535"));
    // maxFileBytes is missing from this list because it is 64-bit and was checked above.
    const int positives[] = {c.threads,
                             c.sessionSeconds,
                             c.rememberSeconds,
                             int(c.maxJsonBytes),
                             c.headSeconds,
                             c.bodySeconds,
                             c.minRateBytes,
                             c.rateWindowSeconds,
                             c.keepAliveSeconds,
                             c.headerBytes,
                             c.headerFields,
                             c.connections,
                             c.connectionsPerAddress,
                             c.accountFailures,
                             c.addressFailures,
                             c.backoffSeconds,
                             c.maxBackoffSeconds,
                             c.windowSeconds,
                             c.hashing,
                             c.accountAloneFailures,
                             c.registrations,
                             c.outcomeSeconds,
                             c.outcomeLeaseSeconds};
    for (const int n : positives) {
        if (n < 1)
            return unusable(
                QStringLiteral("limits, tokens, throttle and outcomes values must be at least 1"));
    }
    // Both or neither: tls() looks only at certFile, so a certificate without a key would
    // otherwise count as HTTPS.
    if (c.certFile.isEmpty() != c.keyFile.isEmpty())
        return unusable(QStringLiteral("tls/certificate and tls/key go together"));
    QHostAddress host;
    // setAddress parses only literal addresses, so a host name such as "localhost" is refused.
    if (!host.setAddress(c.address))
        return unusable(QStringLiteral("listen/address must be a numeric address"));
    // Tokens and passwords cross this connection: in clear only where no network sees them.
    if (!c.tls() && !host.isLoopback())
        return unusable(QStringLiteral("plain HTTP is allowed only on a loopback address; set "
                                       "tls/certificate and tls/key to listen on %1")
                            .arg(c.address));
    return Fetched<ServerConfig>::of(c);
}
