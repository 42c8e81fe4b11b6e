#pragma once

#include "accounts/accountstore.h"
#include "catalogue/filecatalogue.h"
#include "folders/folderstore.h"

// Where the windows and commands find the accounts, the folders and the file catalogue. The
// application makes the one realisation of the deployment: SQL over the database connection
// today (SqlStorage), a client of the service later.
class Storage {
public:
    virtual ~Storage() = default;

    virtual FileCatalogue &files() = 0;
    virtual AccountStore &accounts() = 0;
    virtual FolderStore &folders() = 0;
};
