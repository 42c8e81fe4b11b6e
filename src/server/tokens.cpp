#include "tokens.h"

#include "accounts/passwords.h"
#include "database/database.h"
#include "servicelog.h"

#include <QSqlQuery>

namespace Tokens {

QString kindName(Kind kind) {
    return kind == Kind::Session ? QStringLiteral("session") : QStringLiteral("remember");
}

Fetched<Issued> issue(Database &db, const QString &user, const QString &stored, Kind kind,
                      qint64 lifetimeSeconds, qint64 now) {
    if (const Result open = db.openConn(); !open)
        return {{}, open};
    const QString token = Passwords::newToken();
    if (token.isEmpty())
        return Fetched<Issued>::failure(QStringLiteral("no random token"));
    const qint64 expires = now + lifetimeSeconds;
    QSqlQuery q(db.db());
    if (!Database::run(q,
                       QStringLiteral("insert into token (digest, us, kind, seal, made, expires) "
                                      "values (?, ?, ?, ?, ?, ?)"),
                       {Passwords::digest(token), user, kindName(kind), Passwords::digest(stored),
                        now, expires}))
        return Fetched<Issued>::failure(Database::errorText(q));
    return Fetched<Issued>::of({token, expires});
}

Fetched<Owner> check(Database &db, const QString &token, std::optional<Kind> kind, qint64 now) {
    const auto refused = [] { return Fetched<Owner>::failure(QString(), Result::Code::NotFound); };
    if (!Passwords::isToken(token))
        return refused();
    if (const Result open = db.openConn(); !open)
        return {{}, open};
    QSqlQuery q(db.db());
    q.setForwardOnly(true);
    if (!Database::run(q,
                       QStringLiteral("select t.us, t.kind, t.seal, t.expires, n.password "
                                      "from token t join name n on n.us = t.us "
                                      "where t.digest = ?"),
                       {Passwords::digest(token)}))
        return Fetched<Owner>::failure(Database::errorText(q));
    if (!q.next())
        return refused();
    Owner owner;
    owner.user = q.value(0).toString();
    owner.kind = q.value(1).toString() == kindName(Kind::Session) ? Kind::Session : Kind::Remember;
    const QString seal = q.value(2).toString();
    const qint64 expires = q.value(3).toLongLong();
    owner.stored = q.value(4).toString();
    if (expires <= now) {
        q.finish();
        end(db, token);
        return refused();
    }
    if (kind && owner.kind != *kind)
        return refused();
    // The password changed since the token was made, by this service or by a direct client.
    if (Passwords::normalized(owner.stored).isEmpty() || seal != Passwords::digest(owner.stored))
        return refused();
    return Fetched<Owner>::of(owner);
}

Result end(Database &db, const QString &token) {
    if (!Passwords::isToken(token))
        return Result::success();
    if (const Result open = db.openConn(); !open)
        return open;
    QSqlQuery q(db.db());
    if (!Database::run(q, QStringLiteral("delete from token where digest = ?"),
                       {Passwords::digest(token)}))
        return Result::failure(Database::errorText(q));
    return Result::success();
}

Result endAll(Database &db, const QString &user, std::optional<Kind> kind) {
    if (const Result open = db.openConn(); !open)
        return open;
    QSqlQuery q(db.db());
    const bool done =
        kind ? Database::run(q, QStringLiteral("delete from token where us = ? and kind = ?"),
                             {user, kindName(*kind)})
             : Database::run(q, QStringLiteral("delete from token where us = ?"), {user});
    if (!done)
        return Result::failure(Database::errorText(q));
    return Result::success();
}

Result purge(Database &db, qint64 now) {
    if (const Result open = db.openConn(); !open)
        return open;
    QSqlQuery q(db.db());
    if (!Database::run(q, QStringLiteral("delete from token where expires <= ?"), {now}))
        return Result::failure(Database::errorText(q));
    return Result::success();
}

QString bearer(const std::string &authorization) {
    static const std::string scheme = "Bearer ";
    if (authorization.size() <= scheme.size() ||
        authorization.compare(0, scheme.size(), scheme) != 0)
        return QString();
    return QString::fromLatin1(authorization.data() + scheme.size(),
                               qsizetype(authorization.size() - scheme.size()))
        .trimmed();
}

} // namespace Tokens
