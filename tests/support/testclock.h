#pragma once

#include "clock.h"

#include <QDateTime>
#include <QQueue>

// A clock the test moves: each reading takes the next queued time, if any, and keeps it.
class TestClock : public Clock {
public:
    explicit TestClock(const QDateTime &start = QDateTime(QDate(2024, 3, 15), QTime(10, 0, 0)))
        : current(start) {}
    QDateTime now() const override {
        if (!times.isEmpty())
            current = times.dequeue();
        return current;
    }

    mutable QQueue<QDateTime> times;
    mutable QDateTime current;
};
