#pragma once

#include "result.h"

#include <QString>
#include <QTemporaryFile>

// A file written under a hidden temporary name beside its target, private to the user from
// the moment it exists (0600), that takes the target's place in one step on commit(). Until
// then an earlier copy stays as it was; whatever is not committed is removed. A committed file
// that replaces an earlier copy gets the permissions the user gave that copy.
class ReplacingFile {
public:
    explicit ReplacingFile(const QString &target);

    // False when the temporary file cannot be made; errorString() says why.
    bool open();
    QFile &file() { return m_temp; }
    QString errorString() const { return m_temp.errorString(); }
    // Flushes and renames over the target; the reason when that fails.
    Result commit();

private:
    QString m_target;
    QTemporaryFile m_temp;
};
