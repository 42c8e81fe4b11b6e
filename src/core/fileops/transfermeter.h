#pragma once

#include <QString>
#include <QtGlobal>

#include <deque>

// What ProgressWindow says while a file moves: bytes done of total, speed and time left, for
// example "12.3 MB / 200.0 MB，4.5 MB/秒，剩余 41 秒". The speed is taken over the last few
// seconds, so that it follows a transfer that speeds up or stalls.
class TransferMeter {
public:
    // Forgets the readings of the transfer before.
    void restart() { m_readings.clear(); }
    // A reading of done bytes out of total (0 or less when unknown) at ms on a steady clock;
    // gives the text to show.
    QString update(qint64 ms, qint64 done, qint64 total);

    // Bytes per second over the readings kept; negative while there is too little to tell.
    double speed() const;

    // The text for done of total at a speed in bytes per second (negative: not known yet).
    static QString describe(qint64 done, qint64 total, double bytesPerSecond);
    // 512 B, 1.5 KB, 12.3 MB, 4.0 GB (1024 to the step).
    static QString sizeText(qint64 bytes);
    // 41 秒, 2 分 5 秒, 1 小时 2 分.
    static QString durationText(qint64 seconds);

private:
    struct Reading {
        qint64 ms;
        qint64 done;
    };
    std::deque<Reading> m_readings;
};
