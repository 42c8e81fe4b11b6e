#pragma once

#include <QSqlQuery>
#include <QString>
#include <QVariant>

// Points and levels: an account's points are its jb, one point is one level. A public share
// earns 3, a personal share 1; nothing lowers them.
namespace SharePoints {
constexpr int publicShare = 3;
constexpr int personalShare = 1;

// Whether a jb value can be raised: a number, or a text that reads as one ("1" becomes 4, it
// is never joined as text). A null stays null and counts as raisable.
bool raisable(const QVariant &jb);

// Raises the account's jb by points through q, inside the caller's transaction (the caller
// keeps q until the transaction has ended). The sum is computed by the database so that it
// keeps the column's type and two clients of the same account cannot lose a point. False,
// with the reason, when the account is missing, its jb does not read as a number, or the
// update fails.
bool add(QSqlQuery &q, const QString &user, int points, QString *error);
} // namespace SharePoints
