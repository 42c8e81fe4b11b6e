#pragma once

#include "result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// An account as sign-in sees it: its name as stored and its password as stored (a hash, or
// the plain text of an older client).
struct AccountRow {
    QString user;
    QString stored;
};

// The accounts as the windows and commands see them: rows and results, no statements. The SQL
// realisation reads and writes table name; a service client answers the same questions over
// the network. An account's points are its level: one point, one level.
class AccountStore {
public:
    virtual ~AccountStore() = default;

    // Every account the name finds, as the database compares names (another letter case may
    // answer too on a server that ignores case).
    virtual Fetched<QList<AccountRow>> find(const QString &name) = 0;
    // Whether an account of that name exists, as the database compares names.
    virtual Fetched<bool> exists(const QString &name) = 0;
    // Adds an account with its stored password and its first points.
    virtual Result add(const QString &name, const QString &stored, int points) = 0;
    // Replaces the password of the account that still holds oldStored; gives the number of
    // accounts changed (0 when it changed elsewhere meanwhile).
    virtual Fetched<int> replacePassword(const QString &user, const QString &oldStored,
                                         const QString &newStored) = 0;

    // The level as a plain decimal number; no value when the account or its points are unknown.
    virtual Fetched<std::optional<QString>> level(const QString &user) = 0;
    // Raises the account's points (a null stays null). Failed, with the reason, when the
    // account is missing or its points do not read as a number. Runs inside whatever
    // transaction the caller holds.
    virtual Result addPoints(const QString &user, int points) = 0;

    // Sets the account's avatar picture and gives back the bytes the account now holds; the
    // picture stays as it was unless they are exactly these. NotFound when there is no such
    // account.
    virtual Fetched<QByteArray> setAvatar(const QString &user, const QByteArray &picture) = 0;
};
