/*
 * Creates the client's folders and files through POSIX calls that take the permission at creation.
 */
#include "privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool makePrivateFolder(const QString &path) {
    // Made absolute and clean so the recursion climbs to the root, where the parent equals the
    // path and stops.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute && !makePrivateFolder(parent))
        return false;
    // Another process may make it meanwhile: that is as good.
    return ::mkdir(QFile::encodeName(absolute).constData(), 0700) == 0 || errno == EEXIST;
}

bool makePrivateFile(const QString &path) {
    if (QFileInfo::exists(path))
        return true;
    if (!makePrivateFolder(QFileInfo(path).absolutePath()))
        return false;
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST;
    ::close(fd);
    return true;
}
