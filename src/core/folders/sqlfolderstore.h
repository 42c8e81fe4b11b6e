#pragma once

#include "folders/folderstore.h"

class Database;

// The user's folders in table fwjj of the deployment's database: iad (given by the database),
// ind (the parent's iad, 0 at the top level), wjj (the name) and us (the owner). Every value
// travels as a bound parameter and every row is read by column name.
class SqlFolderStore : public FolderStore {
public:
    explicit SqlFolderStore(Database &db) : m_db(db) {}

    Fetched<QList<FolderRecord>> list(const QString &user) override;
    Result add(const QString &user, const QString &name, qint64 parent) override;
    Fetched<std::optional<qint64>> find(const QString &user, const QString &name) override;
    Fetched<int> remove(const QString &user, qint64 iad) override;

private:
    Database &m_db;
};
