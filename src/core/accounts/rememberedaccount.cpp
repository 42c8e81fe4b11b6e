#include "rememberedaccount.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace {
const QString appname = QStringLiteral("tarnwick bxs 0.0.1");
const QString userKey = QStringLiteral("_System/_User");
const QString passwordKey = QStringLiteral("_System/_ ps");
const QString showSelectKey = QStringLiteral("_System/_ShowSelect");
} // namespace

QString RememberedAccount::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1Char('/') + appname + QStringLiteral(".ini");
}

RememberedAccount::RememberedAccount(const QString &path) : m_path(path) {}

QString RememberedAccount::user() const {
    return QSettings(m_path, QSettings::IniFormat).value(userKey).toString();
}

QString RememberedAccount::storedPassword() const {
    return QSettings(m_path, QSettings::IniFormat).value(passwordKey).toString();
}

bool RememberedAccount::save(const QString &user, const QString &storedPassword) {
    QSettings s(m_path, QSettings::IniFormat);
    s.setValue(showSelectKey, QStringLiteral("False"));
    s.setValue(userKey, user);
    s.setValue(passwordKey, storedPassword);
    s.sync();
    // Whoever holds the stored value can sign in automatically: keep it to the user.
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return s.status() == QSettings::NoError;
}
