/*
 * Issues, checks and ends the service's tokens in table token, whose rows keep a digest of the
 * token instead of the token, with the user, the kind's name, a seal that is the digest of the
 * stored password, and the made and expiry times. issue stores a new random token; check finds it
 * by digest, joined to the account's name row, ends it once expired, and refuses another kind or a
 * changed password. takeRememberRight turns a fresh session into a resumed one in one update; end,
 * endAll and purge delete rows, and bearer takes a token from an Authorization header.
 */
#include "tokens.h"

#include "accounts/passwords.h"
#include "database/database.h"
#include "servicelog.h"

#include <QSqlQuery>

namespace Tokens {

QString kindName(Kind kind) {
    // These names are what the kind column holds; kindNamed reads them back.
    switch (kind) {
    case Kind::Session:
        return QStringLiteral("session");
    case Kind::Remember:
        return QStringLiteral("remember");
    case Kind::Resumed:
        return QStringLiteral("resumed");
    }
    // Reached only for a value outside the enum.
    return QString();
}

namespace {
Kind kindNamed(const QString &name) {
    if (name == kindName(Kind::Session))
        return Kind::Session;
    // Any other text, an unknown name too, reads as Remember.
    return name == kindName(Kind::Resumed) ? Kind::Resumed : Kind::Remember;
}
} // namespace

Fetched<Issued> issue(Database &db, const QString &user, const QString &stored, Kind kind,
                      qint64 lifetimeSeconds, qint64 now) {
    if (const Result open = db.openConn(); !open)
        return {{}, open};
    const QString token = Passwords::newToken();
    // Without randomness nothing is stored and no token is handed out.
    if (token.isEmpty())
        return Fetched<Issued>::failure(QStringLiteral("no random token"));
    const qint64 expires = now + lifetimeSeconds;
    QSqlQuery q(db.db());
    // The seal ties the token to the password the account has now; check compares it with a digest
    // of the account's current password.
    if (!Database::run(q,
                       QStringLiteral("insert into token (digest, us, kind, seal, made, expires) "
                                      "values (?, ?, ?, ?, ?, ?)"),
                       {Passwords::digest(token), user, kindName(kind), Passwords::digest(stored),
                        now, expires}))
        return Fetched<Issued>::failure(Database::errorText(q));
    // The plain token reaches only the caller; the table keeps its digest alone.
    return Fetched<Issued>::of({token, expires});
}

Fetched<Owner> check(Database &db, const QString &token, std::optional<Kind> kind, qint64 now) {
    const auto refused = [] { return Fetched<Owner>::failure(QString(), Result::Code::NotFound); };
    // Text not in token form is refused before any query.
    if (!Passwords::isToken(token))
        return refused();
    if (const Result open = db.openConn(); !open)
        return {{}, open};
    QSqlQuery q(db.db());
    q.setForwardOnly(true);
    // A token whose account has no name row is not found and so is refused.
    if (!Database::run(q,
                       QStringLiteral("select t.us, t.kind, t.seal, t.expires, n.password, "
                                      "t.made from token t join name n on n.us = t.us "
                                      "where t.digest = ?"),
                       {Passwords::digest(token)}))
        return Fetched<Owner>::failure(Database::errorText(q));
    if (!q.next())
        return refused();
    Owner owner;
    owner.user = q.value(0).toString();
    owner.kind = kindNamed(q.value(1).toString());
    const QString seal = q.value(2).toString();
    const qint64 expires = q.value(3).toLongLong();
    owner.stored = q.value(4).toString();
    owner.made = q.value(5).toLongLong();
    // An expired token is deleted on the spot; the query is finished first, and the answer is a
    // refusal whatever the delete returns.
    if (expires <= now) {
        q.finish();
        end(db, token);
        return refused();
    }
    // Resumed also counts as a session.
    const bool session = owner.kind == Kind::Session || owner.kind == Kind::Resumed;
    // Asked for Session, Session or Resumed answers; asked for Remember or Resumed, only that
    // kind; asked for none, any kind.
    if (kind && !(owner.kind == *kind || (*kind == Kind::Session && session)))
        return refused();
    // The password changed since the token was made, by this service or by a direct client.
    if (Passwords::normalized(owner.stored).isEmpty() || seal != Passwords::digest(owner.stored))
        return refused();
    return Fetched<Owner>::of(owner);
}

Result takeRememberRight(Database &db, const QString &session, qint64 now) {
    if (!Passwords::isToken(session))
        return Result::of(Result::Code::NotFound);
    if (const Result open = db.openConn(); !open)
        return open;
    QSqlQuery q(db.db());
    // One statement: of two requests at once only one finds the session still unused.
    if (!Database::run(q,
                       QStringLiteral("update token set kind = ? where digest = ? and kind = ? "
                                      "and made >= ?"),
                       {kindName(Kind::Resumed), Passwords::digest(session),
                        kindName(Kind::Session), now - rememberAfterSignInSeconds}))
        return Result::failure(Database::errorText(q));
    // One changed row means this request turned the session; a second request finds kind Resumed
    // and gets NotFound.
    return q.numRowsAffected() == 1 ? Result::success() : Result::of(Result::Code::NotFound);
}

Result end(Database &db, const QString &token) {
    // Text that is no token matches no row, so there is nothing to end.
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
    // With a kind only that kind's rows go, with none every row of the user.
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
    // Uses expires <= now, the same test check uses to call a token expired.
    if (!Database::run(q, QStringLiteral("delete from token where expires <= ?"), {now}))
        return Result::failure(Database::errorText(q));
    return Result::success();
}

QString bearer(const std::string &authorization) {
    static const std::string scheme = "Bearer ";
    // The scheme must match exactly, with one space; a header holding only the scheme gives an
    // empty token.
    if (authorization.size() <= scheme.size() ||
        authorization.compare(0, scheme.size(), scheme) != 0)
        return QString();
    // "Bearer  abc " gives "abc" after trimming.
    return QString::fromLatin1(authorization.data() + scheme.size(),
                               qsizetype(authorization.size() - scheme.size()))
        .trimmed();
}

} // namespace Tokens
