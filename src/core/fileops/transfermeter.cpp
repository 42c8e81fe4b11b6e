#include "transfermeter.h"

#include <cmath>

namespace {
// The speed is the bytes of this last stretch over its time.
constexpr qint64 windowMs = 5000;
// Shorter than this, the first bytes (mostly buffers filling) say nothing about the speed.
constexpr qint64 shortestMs = 200;
} // namespace

QString TransferMeter::update(qint64 ms, qint64 done, qint64 total) {
    // Fewer bytes than before: a new transfer.
    if (!m_readings.empty() && (done < m_readings.back().done || ms < m_readings.back().ms))
        m_readings.clear();
    // The first bytes in the first moments are buffers filling, or the bytes that a transfer
    // which continues an earlier one found there already: the speed counts from here.
    if (done > 0 && !m_readings.empty() && m_readings.back().done == 0 &&
        ms - m_readings.front().ms < shortestMs)
        m_readings.clear();
    m_readings.push_back({ms, done});
    // Keep one reading at or before the start of the window, so that the speed spans all of it.
    while (m_readings.size() > 2 && m_readings[1].ms <= ms - windowMs)
        m_readings.pop_front();
    return describe(done, total, speed());
}

double TransferMeter::speed() const {
    if (m_readings.size() < 2)
        return -1;
    const Reading &first = m_readings.front();
    const Reading &last = m_readings.back();
    const qint64 span = last.ms - first.ms;
    if (span < shortestMs)
        return -1;
    return double(last.done - first.done) * 1000.0 / double(span);
}

QString TransferMeter::sizeText(qint64 bytes) {
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // 1023.96 KB would round to "1024.0 KB": move to the next unit first.
    while (value >= 1023.95 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString TransferMeter::durationText(qint64 seconds) {
    if (seconds < 60)
        return QString::number(seconds) + QStringLiteral(" 秒");
    if (seconds < 3600)
        return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 小时 %2 分").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

QString TransferMeter::describe(qint64 done, qint64 total, double bytesPerSecond) {
    QString text = sizeText(done);
    if (total > 0)
        text += QStringLiteral(" / ") + sizeText(total);
    if (bytesPerSecond < 0)
        return text;
    text += QStringLiteral("，") + sizeText(qint64(std::llround(bytesPerSecond))) +
            QStringLiteral("/秒");
    if (total > done && bytesPerSecond >= 1) {
        const auto left = qint64(std::ceil(double(total - done) / bytesPerSecond));
        text += QStringLiteral("，剩余 ") + durationText(left);
    }
    return text;
}
