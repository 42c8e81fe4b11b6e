/*
 * Defines the categories the header declares; a rule such as ostrelle.store.* covers the sweep and
 * reservation categories together.
 */
#include "logging.h"

Q_LOGGING_CATEGORY(lcAccounts, "ostrelle.accounts")
Q_LOGGING_CATEGORY(lcLogin, "ostrelle.login")
Q_LOGGING_CATEGORY(lcFolders, "ostrelle.folders")
Q_LOGGING_CATEGORY(lcFiles, "ostrelle.files")
Q_LOGGING_CATEGORY(lcDelete, "ostrelle.delete")
Q_LOGGING_CATEGORY(lcStore, "ostrelle.store")
Q_LOGGING_CATEGORY(lcSweep, "ostrelle.store.sweep")
Q_LOGGING_CATEGORY(lcReserve, "ostrelle.store.reservations")
Q_LOGGING_CATEGORY(lcUpdate, "ostrelle.update")
Q_LOGGING_CATEGORY(lcDatabase, "ostrelle.database")
