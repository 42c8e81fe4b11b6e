#pragma once

#include "database/fieldlimits.h"

#include <QDateTime>
#include <QString>

// Whole seconds between two times of day taken to the second (a command started at
// 10:00:00.9 and a transfer at 10:00:01.1 are one second apart). Counts across midnight.
qint64 wholeSecondsBetween(const QDateTime &start, const QDateTime &now);

// The stamp: the whole seconds from the start of the store command to the transfer, in
// decimal without leading zeros ("65", never "1:05" or "0065").
// The widest remote name the catalogue and the reservations hold (lbname.name,
// reservation.name). The bare name alone (url, and path after its folder) always fits once the
// stamped name does.
constexpr int remoteNameWidth = FieldLimits::width(FieldLimits::Field::RemoteName);

QString stampText(qint64 seconds);

// The remote name of a stored file: stamp followed directly by the bare file name.
inline QString remoteNameFor(const QString &stamp, const QString &bareName) {
    return stamp + bareName;
}

// The stored size: bytes / 1048576 with three decimals, rounded half up, then "M"
// (1572864 -> "1.500M", 1500000 -> "1.431M", 100 -> "0.000M").
QString sizeText(qint64 bytes);

// The folder text that files are listed under: curFolder followed directly by nodePath.
inline QString folderKey(const QString &curFolder, const QString &nodePath) {
    return curFolder + nodePath;
}

// The server-side folder recorded in path.
inline QString serverPathFor(const QString &bareName) {
    return QStringLiteral("F:\\wenb\\upd\\upload\\") + bareName;
}
