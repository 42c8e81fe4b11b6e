#pragma once

#include "folders/foldertree.h"
#include "result.h"

#include <QList>
#include <QString>

#include <optional>

// The user's folders as the windows and commands see them: rows and results, no statements.
// A folder has a key given by the store, its parent's key (0 at the top level), a name and an
// owner. The SQL realisation reads and writes table fwjj; a service client answers the same
// questions over the network. Names are stored and found exactly as typed, quotes included.
class FolderStore {
public:
    virtual ~FolderStore() = default;

    // Every folder of the user, in the order the store gives them.
    virtual Fetched<QList<FolderRecord>> list(const QString &user) = 0;
    // Adds a folder below parent (0: at the top level).
    virtual Result add(const QString &user, const QString &name, qint64 parent) = 0;
    // The key of the user's first folder (the oldest) whose name is exactly name; no value
    // when there is none.
    virtual Fetched<std::optional<qint64>> find(const QString &user, const QString &name) = 0;
    // Deletes the user's folder iad, its own record only: its sub-folders and the files filed
    // under it keep theirs. Gives the number of records deleted.
    virtual Fetched<int> remove(const QString &user, qint64 iad) = 0;
};
