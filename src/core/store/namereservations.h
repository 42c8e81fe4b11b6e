#pragma once

#include "clock.h"
#include "result.h"
#include "store/storerecord.h"

#include <QDate>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

class StoreChannel;

// The local file a store sends and the folder it goes to: what a store that continues one cut
// short must match.
struct StoreOrigin {
    QString path;
    qint64 size = -1;
    qint64 time = -1; // modification time, ms since 1970
    QString folderKey;
    bool known() const { return !path.isEmpty(); }
};

// Every client stores into one flat folder and stamps repeat, so a remote name is made one's
// own in table reservation before a byte moves: the primary key lets only one client hold a
// name, and a name that a record or a pending removal holds is never handed out. The row stays
// while the transfer runs (its holder renews it), goes in the same transaction that writes
// the record, or is left for the sweep when a file has to go and the server cannot be reached.
//
// All calls run on the connection given, in the thread that owns it.
//
// Calls answer a Result: Failed with the database's reason; the other codes as each says.
class NameReservations {
public:
    // holder: a text that tells this transfer's rows from every other's. clock stands for this
    // machine's clock (a test moves it); the database server's clock still sets the time the
    // rows hold, through the offset measured here.
    NameReservations(QSqlDatabase db, const QString &holder, const Clock &clock = systemClock());

    static QString newHolder();
    // The clock of a NameReservations given none: this machine's.
    static const Clock &systemClock();
    // Seconds since 1970 (UTC) by this machine's clock.
    static qint64 clientNow();
    // The same by the database server's clock, which every client shares: a client whose
    // clock is off never makes another's live transfer look abandoned.
    qint64 now() const;

    using Origin = StoreOrigin;

    // Makes name this holder's for a transfer. Taken when another row or a record holds it.
    Result reserve(const QString &name, const QString &user, const Origin &origin = {});
    // A store cut short keeps its name and the part it sent, for the same local file stored
    // into the same folder again; the sweep takes both once the lease has run out.
    Result keepForResume(const QString &name);
    // Makes a kept reservation of the same user, local file and folder this holder's again:
    // its name, or an empty one when there is none.
    Fetched<QString> takeKept(const QString &user, const Origin &origin);
    // Every name that ends with bareName and that a record or a reservation holds now: what a
    // store skips without asking for each name in turn.
    Fetched<QSet<QString>> namesInUse(const QString &bareName);
    // A sign of life. NotFound when the row is no longer this holder's (a sweep took it).
    Result renew(const QString &name);
    // The file is gone (or was never there): the name is free again.
    Result release(const QString &name);
    // The file must go but could not be removed now: the sweep will.
    Result leaveForSweep(const QString &name);
    // Writes the record and ends the reservation in one transaction; nothing is written unless
    // all of it is. NotFound when the name is no longer this holder's: the file is not this
    // transfer's to remove any more.
    Result commitRecord(const StoreRecord &record);
    // Within a transaction the caller runs: the last record of name is about to go, and the
    // file with it. Holds the name until release() or the sweep. Taken when another row holds
    // the name for now (a store that is looking at it): the caller rolls back and tries again
    // a moment later.
    Result holdForRemoval(const QString &name, const QString &user);

    struct Swept {
        int removed = 0;        // files removed (or found gone) and their rows dropped
        int left = 0;           // rows that stay, because the server could not be reached
        QString error;          // the database's reason, when the sweep could not run
        int uploadsDropped = 0; // transfers the store kept half done, ended (dropUnfinished)
    };
    // Removes the files of the rows no transfer holds any more: those left to remove, and those
    // whose holder has not been heard of for leaseSeconds (a client that died mid-transfer).
    // Then ends what the store keeps of transfers that began over leaseSeconds ago and that no
    // live row holds (StoreChannel::dropUnfinished).
    Swept sweep(StoreChannel &channel, qint64 leaseSeconds);

private:
    void dropUnfinished(StoreChannel &channel, qint64 leaseSeconds, Swept *out);
    enum class Table { Records, Reservations };
    // Whether a row of table holds name.
    Fetched<bool> holds(Table table, const QString &name);
    // Runs statement; rows receives the number of rows it changed.
    Result exec(const QString &statement, const QVariantList &values, int *rows = nullptr);

    QSqlDatabase m_db;
    QString m_holder;
    const Clock &m_clock;
    qint64 m_offsetMs = 0; // the server's clock less this machine's, in milliseconds
};
