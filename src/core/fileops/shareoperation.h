#pragma once

#include "appcontext.h"
#include "requests.h"

#include <QString>

#include <functional>

// The public share (pop-up item gx, toolbar button 4) and the personal share (pop-up item fx,
// toolbar button 5). A share and its points are written in one transaction: either both are
// there afterwards or neither, and a failure is told instead of the closing message.
//
// Both shares have told the user how they ended when they return, and the Result's reason is
// the text told: Ok when shared, Cancelled when the confirmation was declined, Refused for no
// selection or a share that cannot be granted, NotFound when a delete took the file first,
// Failed or Unknown when the database or the service failed. NoConnection is told by the
// application, not here.
class ShareOperation {
public:
    explicit ShareOperation(const AppContext &context);

    // Moves the user's record of the request's file into the public folder 共享 (date of the
    // day) and gives 3 points.
    Result sharePublicly(const ShareRequest &request);
    // Adds a record of the request's file for the account named as its receiver, in its folder
    // 分享 (date of the day), and gives the sharer 1 point.
    Result shareWithUser(const ShareRequest &request);

    // Called inside the transaction with "locking" just before the records of the file are
    // held, and with "locked" once they are: lets a test make another client act at exactly
    // that moment.
    void setPausePoint(std::function<void(const QString &where)> pause) {
        m_pause = std::move(pause);
    }

private:
    // Tells how a share ended: done (the closing text), refused (refusal), gone, or failed
    // (what failed, the database's reason and what stayed unchanged).
    Result told(const Result &result, const QString &refusal, const QString &what,
                const QString &unchanged, const QString &done);
    // Tells that the user's own record could not be read: a failure, never a refusal.
    Result lookupFailed(const Result &result, const QString &what, const QString &unchanged);
    // Tells text in a box of this kind and answers it as the reason of code.
    Result tell(Result::Code code, const QString &text, const QString &title,
                Prompter::Icon icon = Prompter::Icon::None);

    AppContext m_ctx;
    std::function<void(const QString &)> m_pause;
};
