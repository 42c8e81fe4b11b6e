#pragma once

#include <QString>

// The folder lock hides a folder by renaming it and brings it back.
//
// The lock's texts name a locked folder the way the user sees it: its name followed by two
// dots ("abc" locked is "abc.."). Inside a path a locked folder is reached through the unlock
// marker ("…/abc.../def"), and every component ending in the lock marker "../" is looked up in
// its parent folder. On disk a locked folder also carries a leading dot (".abc..") so that the
// shell and file managers hide it; that on-disk name plays the part of the name the system can
// still open, and the name without the leading dot is the one the lookup compares.
namespace folderlock {

inline QString lockMarker() {
    return QStringLiteral("../");
}
inline QString unlockMarker() {
    return QStringLiteral("./");
}

// The text up to its first NUL character, or the whole text when it holds none.
QString TrimNull(const QString &text);

// Splits a path into its parent path and last name. The last character is never taken as the
// separator, so a trailing "/" stays part of the name; the first one is (it is the root here,
// where the other platform has its drive letter).
void CutPathName(const QString &filePath, QString &nPath, QString &nName);

// Resolves every component of filePath that ends in the lock marker to the name on disk and
// checks that the result exists. Empty when not found. With shortAll the result is the
// system's own complete form of the path; without it, the resolved path as built.
QString GetShortName(const QString &filePath, bool shortAll);

// A name as the lock's texts see it: an on-disk locked name without its hiding dot.
QString shownName(const QString &diskName);
// A real path (as a folder dialog gives it) in the form the lock's texts use: locked folders
// on the way are written as "name..." and a locked last folder as "name..".
QString shownPath(const QString &diskPath);

// The system's move without replacing: renames the resolved folder `from` to what `target`
// names in the same folder. A target ending in the lock marker becomes the hidden locked name;
// any other target drops the marker's two dots, keeping the spelling found on disk. False when
// the system refuses; nothing has changed then.
bool moveFolder(const QString &from, const QString &target);

struct Outcome {
    bool done = false; // renamed: the window closes
    QString message;   // the text to show; empty when nothing is to be shown
};

// The lock and unlock commands on the text of the path box.
Outcome LockFolder(const QString &text);
Outcome UnlockFolder(const QString &text);

} // namespace folderlock
