#pragma once

#include "result.h"
#include "serverconfig.h"

#include <QString>

class Database;

// Failed sign-ins, counted in table throttle per account and per client address, so that every
// instance of the service behind one balancer counts the same. After the allowed failures each
// further one starts a back-off, doubling up to the configured most; while it lasts every
// attempt is turned away unheard, the right password too.
class SignInThrottle {
public:
    SignInThrottle(Database &db, const ServerConfig &config) : m_db(db), m_config(config) {}

    // Seconds until the account, or the address, may try again; 0 when it may now.
    Fetched<qint64> wait(const QString &name, const QString &address, qint64 now);
    // Counts a failure against both.
    Result failed(const QString &name, const QString &address, qint64 now);
    // A right password clears the account's failures; the address keeps its own, so that
    // signing in to an account of one's own does not buy more guesses at another's.
    Result succeeded(const QString &name);
    // Removes the counts that no longer hold anything back: failures older than the window
    // whose back-off has ended.
    Result purge(qint64 now);

private:
    Result count(const QString &key, int allowed, qint64 now);

    Database &m_db;
    const ServerConfig &m_config;
};
