#pragma once

#include "result.h"

#include <QByteArray>
#include <QString>

#include <optional>

class Database;

// The kept outcomes of calls that change something (table outcome). A client names each user
// action with a random request key; the first call under a key is claimed here before its
// work, and its answer kept once it is done, so that a call repeated under the key, or a
// client asking after a time-out or a cut connection, learns what happened instead of having
// the work done twice or told wrongly. The rows live in the database because any instance of
// a site may be asked. Keyed by the account and the key; kept for a bounded time.
namespace Outcomes {

enum class State { Unknown, Running, Done, Never };

struct Kept {
    State state = State::Unknown;
    QString op;     // "METHOD path" of the call that claimed the key
    int status = 0; // of a done call
    QByteArray answer;
    qint64 made = 0; // seconds since 1970 (UTC)
};

// A request key: 16 to 64 letters, digits, '-' or '_'.
bool validKey(const QString &key);
// Claims the key for op: no value when this call is the first under it, else what is kept
// under it (and a failure when the database cannot tell).
Fetched<std::optional<Kept>> claim(Database &db, const QString &user, const QString &key,
                                   const QString &op, qint64 now);
// Keeps the answer of the call that claimed the key.
Result finish(Database &db, const QString &user, const QString &key, int status,
              const QByteArray &answer);
// What is kept under the key; a key nothing claimed yet is claimed as never to be done, so
// that a first call that arrives after the client gave up on it does no work.
Fetched<Kept> settle(Database &db, const QString &user, const QString &key, qint64 now);
// Removes the outcomes made before the time given.
Result purge(Database &db, qint64 before);

} // namespace Outcomes
