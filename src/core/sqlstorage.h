/*
 * Realises Storage over a single Database: open() opens its connection, and the catalogue,
 * accounts and folders all work through that same reference, while the transfers object is built
 * without it.
 */
#pragma once

#include "accounts/sqlaccounts.h"
#include "catalogue/sqlfilecatalogue.h"
#include "fileops/directtransfers.h"
#include "folders/sqlfolderstore.h"
#include "storage.h"

#include "database/database.h"

// The tables of the deployment's database, over its one shared connection.
class SqlStorage : public Storage {
public:
    explicit SqlStorage(Database &db) : m_db(db), m_files(db), m_accounts(db), m_folders(db) {}

    Result open() override { return m_db.openConn(); }
    FileCatalogue &files() override { return m_files; }
    Accounts &accounts() override { return m_accounts; }
    FolderStore &folders() override { return m_folders; }
    FileTransfers &transfers() override { return m_transfers; }

private:
    // Held by reference, so the Database must outlive this object; open() and the three tables all
    // use it.
    Database &m_db;
    SqlFileCatalogue m_files;
    SqlAccounts m_accounts;
    SqlFolderStore m_folders;
    DirectTransfers m_transfers;
};
