/*
 * Writes a file under a hidden temporary name beside its target and, on commit, moves it over the
 * target in one rename, so the target is either the earlier copy or the whole new file.
 */
#include "replacingfile.h"

#include <QFileInfo>

#include <filesystem>

namespace {
// QTemporaryFile replaces XXXXXX with unique characters: "/d/a.txt" gives "/d/.a.txt.XXXXXX.part".
QString temporaryPattern(const QString &target) {
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() +
           QStringLiteral(".XXXXXX.part");
}
} // namespace

ReplacingFile::ReplacingFile(const QString &target)
    : m_target(target), m_temp(temporaryPattern(target)) {}

bool ReplacingFile::open() {
    return m_temp.open();
}

Result ReplacingFile::commit() {
    if (!m_temp.flush())
        return Result::failure(m_temp.errorString());
    const QFileInfo earlier(m_target);
    if (earlier.exists())
        m_temp.setPermissions(earlier.permissions());
    // rename() replaces an earlier copy in one step.
    std::error_code failed;
    std::filesystem::rename(QFile::encodeName(m_temp.fileName()).toStdString(),
                            QFile::encodeName(m_target).toStdString(), failed);
    if (failed)
        return Result::failure(QString::fromLocal8Bit(failed.message().c_str()));
    // Auto-removal is turned off only once the rename succeeds; after a failed commit the
    // temporary file still goes when the object is destroyed.
    m_temp.setAutoRemove(false);
    m_temp.close();
    return Result::success();
}
