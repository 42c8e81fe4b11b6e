/*
 * Keeps one row per user and key recording a call's outcome, so that a repeated request with the
 * same key can find what became of the first. claim inserts a running row before the work, and
 * finish later turns it into done with the status and answer. settle fences a key with a never
 * row, and purge drops old rows. The shared insert relies on the key's uniqueness: when the insert
 * fails, it reads the row already there to tell a lost race from a real error.
 */
#include "outcomes.h"

#include "database/database.h"

#include <QSqlQuery>

namespace Outcomes {

namespace {

// Unknown has no stored name and yields an empty text.
QString stateName(State state) {
    switch (state) {
    case State::Running:
        return QStringLiteral("running");
    case State::Done:
        return QStringLiteral("done");
    case State::Never:
        return QStringLiteral("never");
    case State::Unknown:
        break;
    }
    return QString();
}

// Reverse of stateName, found by trying each named state in turn; any other text read from the
// state column comes back as Unknown.
State stateOf(const QString &name) {
    for (const State s : {State::Running, State::Done, State::Never})
        if (stateName(s) == name)
            return s;
    return State::Unknown;
}

// The row under the key; State::Unknown when there is none.
Fetched<Kept> read(Database &db, const QString &user, const QString &key) {
    QSqlQuery q(db.db());
    q.setForwardOnly(true);
    if (!Database::run(q,
                       QStringLiteral("select state, op, status, answer, made from outcome "
                                      "where us = ? and rkey = ?"),
                       {user, key}))
        return Fetched<Kept>::failure(Database::errorText(q));
    Kept kept;
    if (q.next()) {
        kept.state = stateOf(q.value(0).toString());
        kept.op = q.value(1).toString();
        kept.status = q.value(2).toInt();
        kept.answer = q.value(3).toString().toUtf8();
        kept.made = q.value(4).toLongLong();
    }
    return Fetched<Kept>::of(kept);
}

// Inserts the row; no value when it is in, else the row there when another call claimed the
// key first.
Fetched<std::optional<Kept>> insert(Database &db, const QString &user, const QString &key,
                                    const QString &op, State state, qint64 now) {
    if (const Result open = db.openConn(); !open)
        return {std::nullopt, open};
    QSqlQuery q(db.db());
    if (Database::run(q,
                      QStringLiteral("insert into outcome (us, rkey, op, state, made) "
                                     "values (?, ?, ?, ?, ?)"),
                      {user, key, op, stateName(state), now}))
        return Fetched<std::optional<Kept>>::of(std::nullopt);
    // A key taken already fails the insert on the key; any other failure finds no row.
    const QString why = Database::errorText(q);
    // Ends the failed statement before read runs its query on the same connection.
    q.finish();
    const Fetched<Kept> there = read(db, user, key);
    if (!there.ok())
        return {std::nullopt, there.result};
    // No row found means the insert failed for another reason, so the insert's own error is
    // reported, not the read's.
    if (there.value.state == State::Unknown)
        return Fetched<std::optional<Kept>>::failure(why);
    return Fetched<std::optional<Kept>>::of(there.value);
}

} // namespace

// Takes 16 to 64 ASCII letters, digits, '-' or '_'; a 15-character key, or one containing '.', is
// refused.
bool validKey(const QString &key) {
    if (key.size() < 16 || key.size() > 64)
        return false;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        const bool fits = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                          (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
        if (!fits)
            return false;
    }
    return true;
}

// Marks the key as running before the call's work; a returned row means another call claimed it
// first, and its state shows whether its answer is ready.
Fetched<std::optional<Kept>> claim(Database &db, const QString &user, const QString &key,
                                   const QString &op, qint64 now) {
    return insert(db, user, key, op, State::Running, now);
}

// Meant for a key claimed earlier; the answer bytes are stored as UTF-8 text, which read turns
// back into bytes.
Result finish(Database &db, const QString &user, const QString &key, int status,
              const QByteArray &answer) {
    if (const Result open = db.openConn(); !open)
        return open;
    QSqlQuery q(db.db());
    if (!Database::run(q,
                       QStringLiteral("update outcome set state = ?, status = ?, answer = ? "
                                      "where us = ? and rkey = ?"),
                       {stateName(State::Done), status, QString::fromUtf8(answer), user, key}))
        return Result::failure(Database::errorText(q));
    return Result::success();
}

// Writes a never row with an empty op, so that a later claim on this key gets that row back
// instead of running. A row already there is returned as is; otherwise the result is built here to
// match the row just written.
Fetched<Kept> settle(Database &db, const QString &user, const QString &key, qint64 now) {
    const Fetched<std::optional<Kept>> fenced =
        insert(db, user, key, QStringLiteral(""), State::Never, now);
    if (!fenced.ok())
        return {{}, fenced.result};
    if (fenced.value)
        return Fetched<Kept>::of(*fenced.value);
    Kept never;
    never.state = State::Never;
    never.made = now;
    return Fetched<Kept>::of(never);
}

// before is compared with made, the now given to claim or settle: before = 1000 drops a row made
// at 999 and keeps one made at 1000.
Result purge(Database &db, qint64 before) {
    if (const Result open = db.openConn(); !open)
        return open;
    QSqlQuery q(db.db());
    if (!Database::run(q, QStringLiteral("delete from outcome where made < ?"), {before}))
        return Result::failure(Database::errorText(q));
    return Result::success();
}

} // namespace Outcomes
