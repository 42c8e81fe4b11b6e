#pragma once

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
} // namespace SharePoints
