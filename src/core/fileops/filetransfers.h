#pragma once

#include "config.h"
#include "result.h"
#include "store/storechannel.h"
#include "store/storerecord.h"

#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>

// The part of a file command that runs off the window's thread and changes the store and the
// catalogue together. A deployment that holds the database does it here with connections of
// its own; a service client hands it to the service in one call. Every call blocks, and may
// run on any thread.
class FileTransfers {
public:
    // Called on the worker thread at named moments of a call, so that a test can make another
    // client act at exactly that moment.
    using PausePoint = std::function<void(const QString &where)>;

    // What a delete asks for, captured when the user started it.
    struct Removal {
        Config config;
        QString user;
        QString name;      // the remote name
        QVariant recordId; // the user's own record of it
        // Refused as well when the first record of the name is public (the list's pop-up
        // command); a deployment that sees every record has checked that before.
        bool refusePublic = false;
        PausePoint pause; // "locking", "locked", "committed"
    };
    enum class Removed {
        Deleted, // the record is gone, and the file when no other record names it
        Kept,    // nothing changed
        Gone,    // a delete that came first took the record
    };

    // What a store asks for, captured when the user started it.
    struct Store {
        Config config;
        QString localFile;
        // Bytes that arrive from elsewhere instead of localFile (an upload to the service):
        // exactly length of them.
        StoreChannel::Source source;
        qint64 length = 0;
        qint64 firstStamp = 0; // the stamp tried first
        // What the record says; its name (and, on the service, its size) the store settles.
        StoreRecord record;
        // A file sent whose record was refused stays under its name for one more try at the
        // record. Asked on the worker thread before that try: false takes the file away
        // instead. Unset, the record is tried again at once.
        std::function<bool()> recordAgain;
    };
    // What a store settled on.
    struct Stored {
        QString name;     // the remote name: the stamp followed by the bare name
        qint64 stamp = 0; // the stamp, raised from the first one tried on a clash
        QString size;     // the size recorded
    };

    virtual ~FileTransfers() = default;

    // Why a remote name cannot travel to the store (empty when it can), asked before a command
    // starts: a separator or a control character, or a character the store cannot hold.
    virtual QString nameProblem(const Config &config, const QString &name) = 0;

    // Stores a file and writes its record. A remote name (stamp + bare name, the stamp raised
    // on a clash) is made this store's own before a byte is sent, and the record is written
    // only for a file whose size the server confirms; a refused record is tried once more
    // (see Store::recordAgain), and without it the file goes. A cancelled or failed store removes
    // only what it reserved; what cannot be removed now is left for the sweep. A store of a local
    // file cut short (the server or the network went) keeps its name and what arrived instead: the
    // same file stored into the same folder again goes on from there while the lease lasts.
    virtual Fetched<Stored> storeFile(const Store &store, const StoreChannel::Progress &progress,
                                      const std::atomic_bool *cancel) = 0;

    // Removes the record and, when no record points at the name any more, its remote file. The
    // record goes before its file: a record never outlives the file it names, and a file whose
    // removal is cut short is left for the sweep. A store server that cannot be reached keeps
    // the record, so that the file can still be reached and deleted later.
    virtual Fetched<Removed> removeFile(const Removal &removal) = 0;

    // Fetches the remote file name into localPath; an earlier copy there stays as it was
    // unless the whole file arrived. What came of a download cut short stays beside it, and
    // the next fetch of the same remote file goes on from there.
    virtual Result fetchFile(const Config &config, const QString &name, const QString &localPath,
                             const StoreChannel::Progress &progress,
                             const std::atomic_bool *cancel) = 0;

    // Removes what failed or abandoned stores left on the server (the reservations no transfer
    // holds any more).
    virtual Result sweep(const Config &config) = 0;
};
