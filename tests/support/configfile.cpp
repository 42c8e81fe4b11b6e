/*
 * Saves a Config as an INI file through QSettings, with each field under a section/key name such
 * as database/port. Keys already in the file and not set here are kept, because QSettings
 * overwrites only the keys it is given.
 */
#include "configfile.h"

#include <QSettings>

bool writeConfigFile(const Config &c, const QString &path) {
    QSettings s(path, QSettings::IniFormat);
    s.setValue(QStringLiteral("service/host"), c.serviceHost);
    s.setValue(QStringLiteral("database/driver"), c.dbDriver);
    s.setValue(QStringLiteral("database/name"), c.dbName);
    s.setValue(QStringLiteral("database/user"), c.dbUser);
    s.setValue(QStringLiteral("database/password"), c.dbPassword);
    s.setValue(QStringLiteral("database/port"), c.dbPort);
    s.setValue(QStringLiteral("database/odbcConnection"), c.dbOdbcConnection);
    s.setValue(QStringLiteral("database/file"), c.dbFile);
    s.setValue(QStringLiteral("store/url"), c.storeUrl);
    s.setValue(QStringLiteral("store/user"), c.storeUser);
    s.setValue(QStringLiteral("store/password"), c.storePassword);
    s.setValue(QStringLiteral("store/passive"), c.storePassive);
    s.setValue(QStringLiteral("store/folder"), c.storeFolder);
    s.setValue(QStringLiteral("store/leaseSeconds"), c.storeLeaseSeconds);
    s.setValue(QStringLiteral("paths/data"), c.dataDir);
    s.setValue(QStringLiteral("paths/download"), c.downloadDir);
    // sync writes the file now, so status() reports a failed write before the function returns.
    // Without it, writing waits for the destructor and any error goes unseen.
    s.sync();
    return s.status() == QSettings::NoError;
}
