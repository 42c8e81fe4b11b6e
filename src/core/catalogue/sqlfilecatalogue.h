#pragma once

#include "catalogue/filecatalogue.h"

class Database;
class NameReservations;
class QSqlQuery;

// The file catalogue in table lbname of the deployment's database. Every value travels as a
// bound parameter and every row is read by column name. Calls run on the connection of db, in
// the thread that owns it.
class SqlFileCatalogue : public FileCatalogue {
public:
    explicit SqlFileCatalogue(Database &db) : m_db(db) {}

    Fetched<QList<FileRow>> folderFiles(const QString &user, const QString &nodeText) override;
    Fetched<QList<FileRow>> publicFiles(const QString &keyword) override;
    Fetched<std::optional<FileRow>> firstRecord(const QString &name,
                                                const QString &user = QString()) override;
    Result sharePublicly(const QString &user, const FileRow &own, const QDate &date, int points,
                         const PausePoint &pause = {}, int *earned = nullptr) override;
    Result shareWithUser(const QString &user, const FileRow &own, const QString &receiver,
                         const QDate &date, int points, const PausePoint &pause = {},
                         int *earned = nullptr) override;

    // Whether user may read the file of name: a record of the user's own names it (a copy a
    // personal share handed to the user too), or a public record does.
    Fetched<bool> readable(const QString &name, const QString &user);

    // The LIKE pattern of a search keyword: contained anywhere. The keyword's own % and _ stay
    // wildcards; every other character, the escape character and [ included, stands for itself.
    static QString searchPattern(const QString &keyword);

    // Takes the user's record recordId of name, in one transaction: every record of the name is
    // held until the commit, so a personal share, which copies one of them, waits, and either
    // comes first and is counted or finds the record gone (NotFound). The value tells whether
    // no other record points at the name any more; then the name is held in names for the
    // removal of its file (Taken when a store is looking at it: the caller tries again a moment
    // later). pause is called with "locking" and "locked" around the moment the records are
    // held.
    Fetched<bool> removeOwnRecord(const QString &name, const QVariant &recordId,
                                  const QString &user, NameReservations &names,
                                  const PausePoint &pause);

private:
    Fetched<QList<FileRow>> rows(QSqlQuery &q);
    // Runs change inside a transaction with every record of the name held meanwhile, and adds
    // the points when it succeeds and the share (user, name, rewarded) earned none before;
    // nothing changes unless all of it does. *earned receives the points given.
    template <typename Change>
    Result changeWithPoints(const QString &user, const QString &name, const QString &rewarded,
                            int points, const PausePoint &pause, int *earned, Change change);

    Database &m_db;
};
