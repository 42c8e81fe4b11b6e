#pragma once

#include "accounts/accounts.h"
#include "catalogue/filecatalogue.h"
#include "fileops/filetransfers.h"
#include "folders/folderstore.h"

// Where the windows and commands find the accounts, the folders and the file catalogue. The
// application makes the one realisation of the deployment: SQL over the database connection
// today (SqlStorage), a client of the service later.
class Storage {
public:
    virtual ~Storage() = default;

    // Reaches the deployment before a command: NoConnection, with the reason, when it cannot be
    // reached (the application tells the user, once).
    virtual Result open() = 0;

    virtual FileCatalogue &files() = 0;
    virtual Accounts &accounts() = 0;
    virtual FolderStore &folders() = 0;
    // What file commands do off the window's thread; safe to call from any thread.
    virtual FileTransfers &transfers() = 0;
};
