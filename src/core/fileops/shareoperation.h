#pragma once

#include "appcontext.h"
#include "requests.h"

#include <QString>

#include <functional>

// The public share (pop-up item gx, toolbar button 4) and the personal share (pop-up item fx,
// toolbar button 5). A share and its points are written in one transaction: either both are
// there afterwards or neither, and a failure is told instead of the closing message.
class ShareOperation {
public:
    enum class Outcome { Declined, NoSelection, Refused, Failed, Shared, NoConnection };

    explicit ShareOperation(const AppContext &context);

    // Moves the user's record of the request's file into the public folder 共享 (date of the
    // day) and gives 3 points.
    Outcome sharePublicly(const ShareRequest &request);
    // Adds a record of the request's file for the account named as its receiver, in its folder
    // 分享 (date of the day), and gives the sharer 1 point.
    Outcome shareWithUser(const ShareRequest &request);

    // Called inside the transaction with "locking" just before the records of the file are
    // held, and with "locked" once they are: lets a test make another client act at exactly
    // that moment.
    void setPausePoint(std::function<void(const QString &where)> pause) {
        m_pause = std::move(pause);
    }

private:
    // Tells how a share ended: done (the closing text), refused (refusal), gone, or failed
    // (what failed, the database's reason and what stayed unchanged).
    Outcome told(const Result &result, const QString &refusal, const QString &what,
                 const QString &unchanged, const QString &done);
    // Tells that the user's own record could not be read: a failure, never a refusal.
    Outcome lookupFailed(const Result &result, const QString &what, const QString &unchanged);

    AppContext m_ctx;
    std::function<void(const QString &)> m_pause;
};
