#pragma once

#include <QString>
#include <QVariant>

// Points and levels: an account's points are its jb, one point is one level. A public share
// earns 3, a personal share 1; nothing lowers them.
namespace SharePoints {
constexpr int publicShare = 3;
constexpr int personalShare = 1;

// The closing texts, after the file's name, of a share that earned its points before: a file
// pays once publicly and once for each receiver.
inline QString publicPaidBefore() {
    return QStringLiteral("共享完毕。此文件以前共享时已经奖励过积分，这次不再奖励。");
}
inline QString personalPaidBefore() {
    return QStringLiteral(
        "分享完毕，请让对方创建'分享'文件夹!此文件以前分享给对方时已经奖励过积分，这次不再奖励。");
}

// Whether a jb value can be raised: a number, or a text that reads as one ("1" becomes 4, it
// is never joined as text). A null stays null and counts as raisable.
bool raisable(const QVariant &jb);
} // namespace SharePoints
