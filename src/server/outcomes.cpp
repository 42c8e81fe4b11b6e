#include "outcomes.h"

#include "database/database.h"

#include <QSqlQuery>

namespace Outcomes {

namespace {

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

// Inserts the row; false, with the row there, when another call claimed the key first.
Fetched<bool> insert(Database &db, const QString &user, const QString &key, const QString &op,
                     State state, qint64 now, Kept *kept) {
    if (const Result open = db.openConn(); !open)
        return {false, open};
    QSqlQuery q(db.db());
    if (Database::run(q,
                      QStringLiteral("insert into outcome (us, rkey, op, state, made) "
                                     "values (?, ?, ?, ?, ?)"),
                      {user, key, op, stateName(state), now}))
        return Fetched<bool>::of(true);
    // A key taken already fails the insert on the key; any other failure finds no row.
    const QString why = Database::errorText(q);
    q.finish();
    const Fetched<Kept> there = read(db, user, key);
    if (!there.ok())
        return {false, there.result};
    if (there.value.state == State::Unknown)
        return Fetched<bool>::failure(why);
    *kept = there.value;
    return Fetched<bool>::of(false);
}

} // namespace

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

Fetched<bool> claim(Database &db, const QString &user, const QString &key, const QString &op,
                    qint64 now, Kept *kept) {
    return insert(db, user, key, op, State::Running, now, kept);
}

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

Fetched<Kept> settle(Database &db, const QString &user, const QString &key, qint64 now) {
    Kept kept;
    const Fetched<bool> fenced =
        insert(db, user, key, QStringLiteral(""), State::Never, now, &kept);
    if (!fenced.ok())
        return {{}, fenced.result};
    if (fenced.value) {
        kept.state = State::Never;
        kept.made = now;
    }
    return Fetched<Kept>::of(kept);
}

Result purge(Database &db, qint64 before) {
    if (const Result open = db.openConn(); !open)
        return open;
    QSqlQuery q(db.db());
    if (!Database::run(q, QStringLiteral("delete from outcome where made < ?"), {before}))
        return Result::failure(Database::errorText(q));
    return Result::success();
}

} // namespace Outcomes
