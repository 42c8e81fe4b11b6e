/*
 * Writes a file into a hidden temporary beside its target and, on commit, renames it over the
 * target, so the target holds either the earlier copy or the whole new one.
 */
#include "replacingfile.h"

#include <QFileInfo>

#include <filesystem>

namespace {
QString temporaryPattern(const QString &target) {
    const QFileInfo info(target);
    // The same folder keeps the rename on one file system.
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() +
           QStringLiteral(".XXXXXX.part");
}
} // namespace

ReplacingFile::ReplacingFile(const QString &target)
    : m_target(target), m_temp(temporaryPattern(target)) {}

bool ReplacingFile::open() {
    return m_temp.open();
}

// error must point at a string; a failure leaves the target untouched.
bool ReplacingFile::commit(QString *error) {
    if (!m_temp.flush()) {
        *error = m_temp.errorString();
        return false;
    }
    const QFileInfo earlier(m_target);
    if (earlier.exists())
        m_temp.setPermissions(earlier.permissions());
    // rename() replaces an earlier copy in one step.
    std::error_code failed;
    std::filesystem::rename(QFile::encodeName(m_temp.fileName()).toStdString(),
                            QFile::encodeName(m_target).toStdString(), failed);
    if (failed) {
        *error = QString::fromLocal8Bit(failed.message().c_str());
        return false;
    }
    // Auto-removal is turned off only once the rename succeeded.
    m_temp.setAutoRemove(false);
    m_temp.close();
    return true;
}
