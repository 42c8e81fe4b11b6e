/*
 * Formats times, stamps and sizes for remote names and records.
 */
#include "remotenaming.h"

namespace {
// Drops milliseconds only; the date stays.
QDateTime toSecond(const QDateTime &t) {
    QDateTime out = t;
    out.setTime(QTime(t.time().hour(), t.time().minute(), t.time().second()));
    return out;
}
} // namespace

qint64 wholeSecondsBetween(const QDateTime &start, const QDateTime &now) {
    return toSecond(start).secsTo(toSecond(now));
}

QString stampText(qint64 seconds) {
    // A negative count is written as 0.
    return QString::number(qMax<qint64>(seconds, 0));
}

QString sizeText(qint64 bytes) {
    // Integer arithmetic: a double rounds 65536 bytes (0.0625) down to 0.062.
    const qint64 thousandths = (qMax<qint64>(bytes, 0) * 1000 + 524288) / 1048576;
    return QString::number(thousandths / 1000) + QLatin1Char('.') +
           QStringLiteral("%1").arg(thousandths % 1000, 3, 10, QLatin1Char('0')) + QLatin1Char('M');
}
