#pragma once

#include <QLoggingCategory>

// One category per area, so that what the user is not shown can be switched on and read by
// area (QT_LOGGING_RULES, or the log file setting). Messages name what failed and the
// database's or the server's reason; never a password, token or hash, nor a statement with its
// values.
Q_DECLARE_LOGGING_CATEGORY(lcAccounts) // ostrelle.accounts
Q_DECLARE_LOGGING_CATEGORY(lcLogin)    // ostrelle.login
Q_DECLARE_LOGGING_CATEGORY(lcFolders)  // ostrelle.folders
Q_DECLARE_LOGGING_CATEGORY(lcFiles)    // ostrelle.files: the catalogue and the file commands
Q_DECLARE_LOGGING_CATEGORY(lcDelete)   // ostrelle.delete
Q_DECLARE_LOGGING_CATEGORY(lcStore)    // ostrelle.store: transfers and the store channel
Q_DECLARE_LOGGING_CATEGORY(lcSweep)    // ostrelle.store.sweep
Q_DECLARE_LOGGING_CATEGORY(lcReserve)  // ostrelle.store.reservations
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)   // ostrelle.update
Q_DECLARE_LOGGING_CATEGORY(lcDatabase) // ostrelle.database
