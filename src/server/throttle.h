#pragma once

#include "result.h"
#include "serverconfig.h"

#include <QList>
#include <QString>

class Database;

// Failed sign-ins and registrations, counted in table throttle so that every instance of the
// service behind one balancer counts the same. Failures are counted per account and address
// first, so that a stranger's guesses hold back the stranger and not the owner; per account
// alone only at a much higher count (guesses from many addresses); per address across all
// accounts. After the allowed failures each further one starts a back-off, doubling up to the
// configured most; while it lasts every attempt is turned away unheard, the right password too.
//
// An attempt is counted before its password is checked (reserve), so that any number of
// attempts at once get no more checks than the count allows; a right password, or an attempt
// that ended for another reason, gives the count back.
class SignInThrottle {
public:
    // The counts one attempt took: each key with its back-off before and after it. wait is 0
    // when the attempt may go on, else the seconds until it may be tried again; then nothing
    // is held.
    struct Reservation {
        struct Held {
            QString key;
            qint64 blockedBefore = 0;
            qint64 blockedAfter = 0;
        };
        QList<Held> held;
        qint64 wait = 0;
    };

    SignInThrottle(Database &db, const ServerConfig &config) : m_db(db), m_config(config) {}

    // Counts a sign-in attempt (or a check of an old password) against the account from this
    // address, the account and the address; while one of them is in a back-off nothing is
    // counted and the reservation only says how long to wait.
    Fetched<Reservation> reserve(const QString &name, const QString &address, qint64 now);
    // Counts a registration from the address, as above.
    Fetched<Reservation> reserveRegistration(const QString &address, qint64 now);
    // A right password: the account's counts go; the address gets this attempt back, and keeps
    // the rest, so that signing in to an account of one's own buys no guesses at another's.
    Result succeeded(const QString &name, const QString &address, const Reservation &taken);
    // The attempt was no failure (refused before the check, or the database failed): every
    // count gets it back.
    Result release(const Reservation &taken);
    // Removes the counts that no longer hold anything back: failures older than the window
    // whose back-off has ended.
    Result purge(qint64 now);

private:
    struct Limit {
        QString key;
        int allowed;
    };
    Fetched<Reservation> reserveAll(QList<Limit> limits, qint64 now);
    // NotFound when a row was purged after it was made: the caller makes it again.
    Fetched<Reservation> tryReserve(const QList<Limit> &limits, qint64 now);
    Result giveBack(const Reservation::Held &held);

    Database &m_db;
    const ServerConfig &m_config;
};
