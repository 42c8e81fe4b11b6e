#pragma once

#include "config.h"
#include "result.h"

#include <QString>
#include <QVariant>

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
        PausePoint pause;  // "locking", "locked", "committed"
    };
    enum class Removed {
        Deleted, // the record is gone, and the file when no other record names it
        Kept,    // nothing changed
        Gone,    // a delete that came first took the record
    };

    virtual ~FileTransfers() = default;

    // Removes the record and, when no record points at the name any more, its remote file. The
    // record goes before its file: a record never outlives the file it names, and a file whose
    // removal is cut short is left for the sweep. A store server that cannot be reached keeps
    // the record, so that the file can still be reached and deleted later.
    virtual Result removeFile(const Removal &removal, Removed *removed) = 0;
};
