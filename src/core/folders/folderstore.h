#pragma once

#include <QSqlDatabase>
#include <QString>

#include <optional>

// The user's folder records in fwjj: iad (given by the database), ind (the parent's iad, 0 at
// the top level), wjj (the name) and us (the owner). Every value travels as a bound parameter,
// so a name is stored and found exactly as typed, quotes included.
class FolderStore {
public:
    explicit FolderStore(QSqlDatabase db) : m_db(db) {}

    // Adds a folder below parent (0: at the top level). False with error() set when the
    // database refuses.
    bool add(const QString &user, const QString &name, qint64 parent);

    // The iad of the user's first folder (the oldest, by iad) whose name is exactly name;
    // nothing when there is none or the query fails (error() tells which).
    std::optional<qint64> find(const QString &user, const QString &name);

    // Deletes the user's folder iad, its own record only: its sub-folders and the files filed
    // under it keep theirs. Gives the number of records deleted, or -1 with error() set.
    int remove(const QString &user, qint64 iad);

    QString error() const { return m_error; }

private:
    QSqlDatabase m_db;
    QString m_error;
};
