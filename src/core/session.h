#pragma once

#include "accounts/accounts.h"

#include <QString>

// Values the windows hand to each other for the whole run: who is signed in and at what
// level. One instance, owned by the application object and passed to the windows.
struct Session {
    QString user;      // the signed-in account (field us)
    QString pwd;       // that account's key: its password as stored (a hash) on a database,
                       // the session's token on the service
    QString levelText; // the level as shown, e.g. "4级"

    Account account() const { return {user, pwd}; }
};
