#include "rememberedaccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
const QString appname = QStringLiteral("tarnwick bxs 0.0.1");
const QString userKey = QStringLiteral("_System/_User");
const QString tokenKey = QStringLiteral("_System/_ ps");
const QString showSelectKey = QStringLiteral("_System/_ShowSelect");
constexpr QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
} // namespace

QString RememberedAccount::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1Char('/') + appname + QStringLiteral(".ini");
}

RememberedAccount::RememberedAccount(const QString &path) : m_path(path) {}

QString RememberedAccount::user() const {
    return QSettings(m_path, QSettings::IniFormat).value(userKey).toString();
}

QString RememberedAccount::token() const {
    return QSettings(m_path, QSettings::IniFormat).value(tokenKey).toString();
}

// Whoever reads the token signs in as its account. QSettings writes a temporary file and renames
// it over the file; the temporary takes the permissions of the file it replaces, but with no
// file yet it is made readable to everyone (0666 less the umask). So the file is made here,
// empty and for its owner only, before QSettings writes anything; one that an earlier version
// left readable is narrowed first.
bool RememberedAccount::ownerOnly() const {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QFile file(m_path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, owner))
        return true;
    return QFile::exists(m_path) && QFile::setPermissions(m_path, owner);
}

bool RememberedAccount::save(const QString &user, const QString &token) {
    if (!ownerOnly())
        return false;
    QSettings s(m_path, QSettings::IniFormat);
    s.setValue(showSelectKey, QStringLiteral("False"));
    s.setValue(userKey, user);
    s.setValue(tokenKey, token);
    s.sync();
    return s.status() == QSettings::NoError;
}

bool RememberedAccount::forgetToken() {
    if (!QFile::exists(m_path))
        return true;
    if (!ownerOnly())
        return false;
    QSettings s(m_path, QSettings::IniFormat);
    s.setValue(tokenKey, QString());
    s.sync();
    return s.status() == QSettings::NoError;
}
