/*
 * Locks and unlocks folders by renaming them inside their own folder. A locked folder's disk name
 * gets a leading dot and the lock marker, and unlocking finds that entry again without regard to
 * letter case. run trims the typed path, resolves it with GetShortName and renames with
 * moveFolder, which never replaces an existing entry; it answers an Outcome of success and the
 * text to tell.
 */
#include "folderlock/folderlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace folderlock {

namespace {

// Only '/' splits paths here; a backslash is an ordinary name character.
const QChar sep = QLatin1Char('/');

bool existsOnDisk(const QString &path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// The entry of folder nPath whose shown name followed by the unlock marker is nName (which is
// in lower case), or empty when the listing cannot be opened or nothing matches.
QString findLocked(const QString &nPath, const QString &nName) {
    // An empty folder part stands for the root, as CutPathName leaves it for a path like "/x".
    const QDir dir(nPath.isEmpty() ? QString(sep) : nPath);
    if (!dir.exists())
        return {};
    // Only names ending in a dot are listed, hidden and system entries included; they are sorted
    // by name and the first match wins.
    const QStringList entries = dir.entryList(
        {QStringLiteral("*.")},
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries) {
        const QString name = TrimNull(entry);
        // Both sides are in lower case, so "ABC.." on disk matches a typed "abc".
        if (nName == shownName(name).toLower() + unlockMarker())
            return name;
    }
    return {};
}

// The last name of a path, a single trailing separator not counted.
QString lastName(QString path) {
    if (path.endsWith(sep))
        path.chop(1);
    return path.mid(path.lastIndexOf(sep) + 1);
}

bool renameNoReplace(const QString &from, const QString &to) {
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Any error other than an unsupported flag, such as an existing target, is final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace flag: a plain rename would put a folder over an
    // existing empty one, so look first.
    struct stat st;
    // An existing entry, or a look that fails for any reason other than absence, refuses the
    // rename.
    if (::lstat(b.constData(), &st) == 0 || errno != ENOENT)
        return false;
    return ::rename(a.constData(), b.constData()) == 0;
}

QString trimBlanks(const QString &text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Only spaces are trimmed; tabs and other blanks stay part of the path.
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

Outcome run(const QString &text, bool lock) {
    QString p = trimBlanks(text);
    // A lock marker typed already is dropped, so locking that name does not add a second one.
    if (lock && p.endsWith(lockMarker()))
        p.chop(lockMarker().size());
    if (p.endsWith(sep))
        p.chop(1);

    const QString source = lock ? p : p + unlockMarker();
    const QString target = lock ? p + lockMarker() : p;
    const QString word = lock ? QStringLiteral("加密") : QStringLiteral("解密");

    const QString resolved = GetShortName(source, false);
    if (resolved.isEmpty())
        return {false, QStringLiteral("文件没有找到：\r\n") + source};
    if (!moveFolder(resolved, target))
        return {false, QString()};
    return {true, word + QStringLiteral("成功：\r\n") + source};
}

} // namespace

QString TrimNull(const QString &text) {
    const qsizetype at = text.indexOf(QChar(u'\0'));
    return at < 0 ? text : text.left(at);
}

void CutPathName(const QString &filePath, QString &nPath, QString &nName) {
    qsizetype p = -1;
    // Starting one character before the end skips a trailing separator: "/home/a/b/" cuts at the
    // slash before b, giving "/home/a" and "b/", and the name then loses its trailing slash.
    for (qsizetype i = filePath.size() - 2; i >= 0; --i) {
        if (filePath.at(i) == sep) {
            p = i;
            break;
        }
    }
    if (p < 0) {
        nPath = filePath;
        nName.clear();
    } else {
        nPath = filePath.left(p);
        nName = filePath.mid(p + 1);
    }
    // A folder part ending in ".." keeps a separator, so "../x" gives "../" and "x".
    if (nPath.endsWith(QLatin1String("..")))
        nPath += sep;
    else if (nPath.endsWith(sep))
        nPath.chop(1);
    if (nName.endsWith(sep) && !nName.endsWith(lockMarker()))
        nName.chop(1);
}

QString GetShortName(const QString &filePath, bool shortAll) {
    QString s = filePath;
    // Resolved names on disk end in dots themselves, so the next marker is looked for only in
    // what follows the part already resolved.
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = s.indexOf(lockMarker(), from);
        if (at < 0)
            break;
        // head reaches through the marker and is replaced by its entry on disk; tail carries over
        // unchanged, and one unresolved part makes the whole answer empty.
        const QString head = s.left(at + lockMarker().size());
        const QString tail = s.mid(at + lockMarker().size());
        QString nPath;
        QString nName;
        CutPathName(head, nPath, nName);
        nName = nName.toLower();
        const QString found = findLocked(nPath, nName);
        if (found.isEmpty())
            return {};
        QString resolved = nPath;
        if (!resolved.endsWith(sep))
            resolved += sep;
        resolved += found;
        from = resolved.size();
        s = tail.isEmpty() ? resolved : resolved + sep + tail;
    }
    // What is left of "/" once its trailing separator is removed.
    if (s.isEmpty())
        s = sep;
    if (!existsOnDisk(s))
        return {};
    if (shortAll)
        return TrimNull(QFileInfo(s).canonicalFilePath());
    return s;
}

QString shownName(const QString &diskName) {
    // A disk name ".abc.." shows as "abc..": the leading dot goes only when the name also ends in
    // ".." and is longer than three characters, so "..." stays.
    if (diskName.size() > 3 && diskName.startsWith(QLatin1Char('.')) &&
        diskName.endsWith(QLatin1String("..")))
        return diskName.mid(1);
    return diskName;
}

QString shownPath(const QString &diskPath) {
    QStringList parts = diskPath.split(sep);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part == QLatin1String("..") || !part.endsWith(QLatin1String("..")))
            continue;
        QString shown = shownName(part);
        // A part followed by another non-empty part gets one more dot, so "/home/.abc../x" becomes
        // "/home/abc.../x".
        if (i + 1 < parts.size() && !parts.at(i + 1).isEmpty())
            shown += QLatin1Char('.');
        parts[i] = shown;
    }
    return parts.join(sep);
}

bool moveFolder(const QString &from, const QString &target) {
    QString source = from;
    // Trailing separators go but a lone "/" stays; its last name is then empty and it is refused.
    while (source.size() > 1 && source.endsWith(sep))
        source.chop(1);
    const qsizetype cut = source.lastIndexOf(sep);
    const QString folder = source.left(cut + 1);
    const QString sourceName = source.mid(cut + 1);
    if (sourceName.isEmpty() || sourceName == QLatin1String(".") ||
        sourceName == QLatin1String(".."))
        return false;

    // Only the target's last name is used, so the rename always stays in the source's own folder.
    QString name = lastName(target);
    if (target.endsWith(lockMarker())) {
        name.prepend(QLatin1Char('.'));
    } else {
        // The lookup ignores letter case; the folder gets back the spelling it had.
        const QString own = shownName(sourceName);
        if (own.compare(name, Qt::CaseInsensitive) == 0)
            name = own;
        // When the source's shown spelling was taken it still ends in "..", which is removed here.
        if (name.endsWith(QLatin1String("..")))
            name.chop(2);
    }
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return renameNoReplace(source, folder + name);
}

Outcome LockFolder(const QString &text) {
    return run(text, true);
}

Outcome UnlockFolder(const QString &text) {
    return run(text, false);
}

} // namespace folderlock
