#pragma once

#include "result.h"

#include <QString>

#include <optional>
#include <string>

class Database;

// The service's tokens in table token. A token is 256 random bits as 64 hexadecimal digits
// (the same form as a remembered sign-in's); only its digest is kept, so a copy of the
// database signs nobody in. A token is good while it has not expired and the account still
// holds the password it was made under.
namespace Tokens {

// Resumed: a session that may not make a remember token, one made by a remember token or one
// that made its remember token already. Asked for a session, either kind of session answers.
enum class Kind { Session, Remember, Resumed };
QString kindName(Kind kind);

// How long after a sign-in with the password its session may make a remember token.
constexpr qint64 rememberAfterSignInSeconds = 120;

struct Issued {
    QString token;
    qint64 expires = 0; // seconds since 1970 (UTC)
};

struct Owner {
    QString user;
    QString stored; // the account's stored password (a hash); never leaves the service
    Kind kind = Kind::Session;
    qint64 made = 0; // seconds since 1970 (UTC)
};

Fetched<Issued> issue(Database &db, const QString &user, const QString &stored, Kind kind,
                      qint64 lifetimeSeconds, qint64 now);
// NotFound for text that is no token, a token that is unknown, expired, of another kind than
// asked for (any kind when none is asked), or made under a password the account no longer has.
Fetched<Owner> check(Database &db, const QString &token, std::optional<Kind> kind, qint64 now);
// Takes the session's right to make a remember token: Ok once for a session a sign-in with the
// password made at most rememberAfterSignInSeconds ago, NotFound otherwise. The session goes on
// as a resumed one.
Result takeRememberRight(Database &db, const QString &session, qint64 now);
// Ends one token; Ok also when it was gone already.
Result end(Database &db, const QString &token);
// Ends every token of the account, or every one of that kind.
Result endAll(Database &db, const QString &user, std::optional<Kind> kind = std::nullopt);
// Removes the tokens that expired before now.
Result purge(Database &db, qint64 now);

// The token of an "Authorization: Bearer <token>" header; empty for any other header.
QString bearer(const std::string &authorization);

} // namespace Tokens
