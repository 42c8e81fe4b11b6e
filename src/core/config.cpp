/*
 * Reads the deployment's settings from an INI file through QSettings, filling each missing key
 * with a default, and writes them back. fromFile reads the service keys first, because embedded()
 * and usesService() depend on serviceHost and serviceUrl. It then reads the paths, then the
 * database and store keys, but only for a client that does not use the service. Last come the web
 * addresses, built from a host chosen by those same settings. save writes the keys that fromFile
 * reads, leaving out database and store keys for a service client, so another process reading the
 * file gets the same settings.
 */
#include "config.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace {
// The generic data folder with "/ostrelle" appended; the default of paths/data.
QString xdgData() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/ostrelle");
}
} // namespace

QString Config::defaultDownloadDir(const QString &dataDir) {
    // Where the desktop puts downloads (XDG_DOWNLOAD_DIR), in a folder of the program's own.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // An empty download location means the platform reports none, so downloads fall back to a
    // folder inside dataDir.
    if (desktop.isEmpty())
        return dataDir + QStringLiteral("/Download");
    return desktop + QStringLiteral("/Ostrelle");
}

QString Config::defaultPath() {
    // A variable that is set but empty counts as unset, so the XDG config path is used.
    const QString env = qEnvironmentVariable("OSTRELLE_CONFIG");
    if (!env.isEmpty())
        return env;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/ostrelle/ostrelle.conf");
}

namespace {
// The host that web defaults name on the embedded default; hasHomePage and hasUpdateSite rebuild
// the default addresses from it to recognise them.
const QString standInHost = QStringLiteral("localhost");
} // namespace

QString Config::defaultUpdateUrl(const QString &webHost) {
    return QStringLiteral("https://") + webHost + QStringLiteral("/images/TarnwickBOX.rar");
}

QString Config::defaultHomePage(const QString &webHost) {
    return QStringLiteral("http://") + webHost;
}

bool Config::hasHomePage() const {
    const QString home = homePage.trimmed();
    return !home.isEmpty() && (!embedded() || home != defaultHomePage(standInHost));
}

bool Config::hasUpdateSite() const {
    const QString update = updateUrl.trimmed();
    return !update.isEmpty() && (!embedded() || update != defaultUpdateUrl(standInHost));
}

namespace {
// The database and store keys of a client that reaches them itself.
void readDirect(QSettings &s, Config &c, bool embedded) {
    // Returns the key's value as a string, or def when the key is absent.
    auto str = [&s](const char *key, const QString &def = QString()) {
        return s.value(QLatin1String(key), def).toString();
    };
    // QSQLITE on the embedded default, QODBC otherwise.
    c.dbDriver =
        str("database/driver", embedded ? QStringLiteral("QSQLITE") : QStringLiteral("QODBC"));
    c.dbName = str("database/name", QStringLiteral("database"));
    c.dbUser = str("database/user", QStringLiteral("sa"));
    c.dbPassword = str("database/password", QStringLiteral("290165"));
    // 0 leaves the port to the driver, which is why open() only sets a port above 0.
    c.dbPort = s.value(QStringLiteral("database/port"), 0).toInt();
    // Empty: the SQL Server driver that is installed (see Database::sqlServerDriver).
    c.dbOdbcDriver = str("database/odbcDriver");
    c.dbOdbcConnection = str("database/odbcConnection");
    c.dbConnectOptions = str("database/connectOptions");
    // The default depends on c.dataDir, so fromFile must read paths/data before calling
    // readDirect.
    c.dbFile = str("database/file", c.dataDir + QStringLiteral("/ostrelle.db"));

    c.storeUrl =
        str("store/url",
            embedded ? QString() : QStringLiteral("ftp://") + c.serviceHost + QLatin1Char('/'));
    c.storeUser = str("store/user", QStringLiteral("tarnwick"));
    c.storePassword = str("store/password", QStringLiteral("290165"));
    c.storePort = s.value(QStringLiteral("store/port"), 21).toInt();
    c.storePassive = s.value(QStringLiteral("store/passive"), false).toBool();
    c.storeCodePage = str("store/codepage");
    c.storeFolder = str("store/folder", c.dataDir + QStringLiteral("/store"));
    c.storeCaFile = str("store/caFile");
    c.storeKnownHosts =
        str("store/knownHosts", QDir::homePath() + QStringLiteral("/.ssh/known_hosts"));
    // A default lease of 900 seconds, or 15 minutes.
    c.storeLeaseSeconds = s.value(QStringLiteral("store/leaseSeconds"), 900).toInt();
    c.storeAccessKey = str("store/accessKey");
    c.storeSecretKey = str("store/secretKey");
    c.storeRegion = str("store/region");
    c.storePartMiB = s.value(QStringLiteral("store/partMiB"), 0).toInt();
}

} // namespace

Config Config::load() {
    return fromFile(defaultPath());
}

Config Config::fromFile(const QString &path) {
    QSettings s(path, QSettings::IniFormat);
    auto str = [&s](const char *key, const QString &def = QString()) {
        return s.value(QLatin1String(key), def).toString();
    };
    Config c;
    // The service keys are read first because embedded() and usesService() are computed from them
    // just below.
    c.serviceHost = str("service/host").trimmed();
    c.serviceUrl = str("service/url").trimmed();
    c.serviceCaFile = str("service/caFile").trimmed();
    // Clamped to at least one second: a setting of 200 gives 1000.
    c.serviceTimeoutMs = qMax(1000, s.value(QStringLiteral("service/timeoutMs"), 30000).toInt());
    const bool embedded = c.embedded();

    c.dataDir = str("paths/data", xdgData());
    c.logFile = str("log/file").trimmed();
    // The default download folder is built from the dataDir read on the line above.
    c.downloadDir = str("paths/download", defaultDownloadDir(c.dataDir));

    // A client of the service holds no database login and no store account, not even the
    // defaults: the service keeps them.
    if (!c.usesService())
        readDirect(s, c, embedded);

    // A client of the service finds the web site on the service's host unless told otherwise.
    const QString webHost = embedded                   ? standInHost
                            : !c.serviceHost.isEmpty() ? c.serviceHost
                                                       : QUrl(c.serviceUrl).host();
    // The package is signed, but HTTPS still keeps what is fetched private and whole on its way.
    c.updateUrl = str("web/update", defaultUpdateUrl(webHost)).trimmed();
    c.updateKey = str("web/updateKey").trimmed();
    // The default is 512 MiB, or 536870912 bytes.
    c.updateMaxBytes =
        s.value(QStringLiteral("web/updateMaxBytes"), 512LL * 1024 * 1024).toLongLong();
    c.homePage = str("web/home", defaultHomePage(webHost));
    // The lookup page is an outside service; without a service host there is nothing to ask.
    c.lookupUrl = str("web/lookup", embedded || c.serviceHost.isEmpty()
                                        ? QString()
                                        : QStringLiteral("http://") + c.serviceHost +
                                              QStringLiteral("/ip2city.asp"));
    c.lookupTimeoutMs = s.value(QStringLiteral("web/lookupTimeoutMs"), 4000).toInt();
    c.lookupCodePage = str("web/lookupCodePage", QStringLiteral("GBK"));
    c.supportMail = str("web/supportMail", QStringLiteral("support@tarnwick.example"));
    return c;
}

bool Config::save(const QString &path) const {
    QSettings s(path, QSettings::IniFormat);
    // The same keys fromFile reads, in pairs of key and current value; QVariant keeps each value's
    // type, such as int or bool.
    const std::initializer_list<std::pair<const char *, QVariant>> values{
        {"service/host", serviceHost},
        {"service/url", serviceUrl},
        {"service/caFile", serviceCaFile},
        {"service/timeoutMs", serviceTimeoutMs},
        {"database/driver", dbDriver},
        {"database/name", dbName},
        {"database/user", dbUser},
        {"database/password", dbPassword},
        {"database/port", dbPort},
        {"database/odbcDriver", dbOdbcDriver},
        {"database/odbcConnection", dbOdbcConnection},
        {"database/connectOptions", dbConnectOptions},
        {"database/file", dbFile},
        {"store/url", storeUrl},
        {"store/user", storeUser},
        {"store/password", storePassword},
        {"store/port", storePort},
        {"store/passive", storePassive},
        {"store/codepage", storeCodePage},
        {"store/folder", storeFolder},
        {"store/caFile", storeCaFile},
        {"store/knownHosts", storeKnownHosts},
        {"store/leaseSeconds", storeLeaseSeconds},
        {"store/accessKey", storeAccessKey},
        {"store/secretKey", storeSecretKey},
        {"store/region", storeRegion},
        {"store/partMiB", storePartMiB},
        {"web/update", updateUrl},
        {"web/updateKey", updateKey},
        {"web/updateMaxBytes", updateMaxBytes},
        {"web/home", homePage},
        {"web/lookup", lookupUrl},
        {"web/lookupTimeoutMs", lookupTimeoutMs},
        {"web/lookupCodePage", lookupCodePage},
        {"web/supportMail", supportMail},
        {"paths/data", dataDir},
        {"paths/download", downloadDir},
        {"log/file", logFile},
    };
    for (const auto &[key, value] : values) {
        const QLatin1String name(key);
        // A service client's file gets no database or store keys, matching fromFile, which skips
        // them when usesService() is true.
        if (usesService() && (name.startsWith(QLatin1String("database/")) ||
                              name.startsWith(QLatin1String("store/"))))
            continue;
        s.setValue(name, value);
    }
    // sync flushes the settings to disk so that status() reflects the write; a file that cannot be
    // written makes save return false.
    s.sync();
    return s.status() == QSettings::NoError;
}
