#pragma once

#include "appcontext.h"

#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <functional>

// What the shares need of the main window: the selected row of the file list LV, the selected
// node of the folder tree TV, the search box Text2 and the box Text1 at the lower right.
class ShareWindow {
public:
    virtual ~ShareWindow() = default;

    virtual bool hasSelectedItem() const = 0;
    virtual QString selectedItemText() const = 0;
    virtual bool hasSelectedNode() const = 0;
    virtual QString selectedNodeText() const = 0;
    virtual QString searchText() const = 0;
    virtual QString receiverText() const = 0;
};

// The public share (pop-up item gx, toolbar button 4) and the personal share (pop-up item fx,
// toolbar button 5). A share and its points are written in one transaction: either both are
// there afterwards or neither, and a failure is told instead of the closing message.
class ShareOperation {
public:
    enum class Outcome { Declined, NoSelection, Refused, Failed, Shared, Ended };

    ShareOperation(const AppContext &context, ShareWindow &window);

    // Moves the user's record of the selected file into the public folder 共享 (date of the
    // day) and gives 3 points.
    Outcome sharePublicly();
    // Adds a record of the selected file for the account named in Text1, in its folder 分享
    // (date of the day), and gives the sharer 1 point.
    Outcome shareWithUser();

    // Called inside the transaction with "locking" just before the records of the file are
    // held, and with "locked" once they are: lets a test make another client act at exactly
    // that moment.
    void setPausePoint(std::function<void(const QString &where)> pause) {
        m_pause = std::move(pause);
    }

private:
    struct Record {
        QVariant id;
        QVariant lx;
        QVariant name;
        QVariant siz;
        QVariant bz;
    };
    // The user's first record of the name (in the order it was stored); false when none.
    bool findOwnRecord(const QString &name, Record *record);
    enum class Commit { Done, Refused, Failed };
    // Runs change in a transaction together with the points, with every record of the file's
    // name held meanwhile. Refused (change said why in *message) or Failed (the database's
    // reason in *message) change nothing.
    template <typename Change>
    Commit commitWithPoints(const QString &name, Change change, int points, QString *message);
    static bool recordExists(QSqlQuery &q, const QVariant &id);
    // Whether an account of that name exists, as the database compares names; false when the
    // question fails.
    static bool accountExists(QSqlQuery &q, const QString &user, bool *exists);
    // Tells how a commit ended: done (the closing text), refused (its reason) or failed (what
    // failed, the database's reason and what stayed unchanged).
    Outcome told(Commit commit, const QString &message, const QString &what,
                 const QString &unchanged, const QString &done);
    void failed(const QString &what, const QString &unchanged, const QString &reason);

    AppContext m_ctx;
    ShareWindow &m_window;
    std::function<void(const QString &)> m_pause;
};
