#pragma once

#include "accounts/sqlaccountstore.h"
#include "catalogue/sqlfilecatalogue.h"
#include "folders/sqlfolderstore.h"
#include "storage.h"

class Database;

// The tables of the deployment's database, over its one shared connection.
class SqlStorage : public Storage {
public:
    explicit SqlStorage(Database &db) : m_files(db), m_accounts(db), m_folders(db) {}

    FileCatalogue &files() override { return m_files; }
    AccountStore &accounts() override { return m_accounts; }
    FolderStore &folders() override { return m_folders; }

private:
    SqlFileCatalogue m_files;
    SqlAccountStore m_accounts;
    SqlFolderStore m_folders;
};
