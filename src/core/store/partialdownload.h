#pragma once

#include "result.h"

#include <QFile>
#include <QLockFile>
#include <QString>

#include <atomic>
#include <functional>

// What tells one content of a remote file from another: its name, its length and, where the
// server gives one, its modification time or checksum. A partial download continues only
// while all of them still match.
struct RemoteIdentity {
    QString name;
    qint64 size = -1;
    QString stamp; // empty when the server gives none
    bool operator==(const RemoteIdentity &o) const {
        return name == o.name && size == o.size && stamp == o.stamp;
    }
};

// A download's bytes under a hidden name beside the target (".name.ostrelle-part", 0600), with
// a small file beside it (".name.ostrelle-part.id") that says which remote file they are of.
// A download cut short leaves both, and the next download of the same remote file continues
// after the bytes that are there; one of another file starts over. The target is replaced in
// one step, and only once the whole file is there: an earlier copy stays as it was until then.
class PartialDownload {
public:
    explicit PartialDownload(const QString &target);

    // Opens the part for the remote file identified: kept when it belongs to that very file and
    // is no longer than it, else emptied. False when it cannot be written, or while another
    // download (another client of the same user) writes it.
    bool open(const RemoteIdentity &identity);
    // Says the part is of another identity (learnt as the bytes came), keeping its bytes.
    bool setIdentity(const RemoteIdentity &identity);
    // What the part beside target is of (empty when there is none).
    static RemoteIdentity recorded(const QString &target);
    // The bytes there already: where the transfer continues.
    qint64 offset() const { return m_offset; }
    QFile &file() { return m_file; }
    QString errorString() const { return m_error.isEmpty() ? m_file.errorString() : m_error; }
    // Throws the bytes there away and starts from the first byte (the server would not
    // continue, or sent what cannot be this file).
    bool restart();
    // Flushes what arrived so far; the part stays for the next try (an empty one goes).
    void keep();
    // Renames the whole file over the target and forgets the part.
    Result commit();
    // Removes the part (its bytes are known to be wrong).
    void discard();

    // Removes the part beside target and what it says it is of: the remote file is gone, and
    // a later file under its name is another.
    static void forget(const QString &target);

    static QString partPath(const QString &target);
    static QString identityPath(const QString &target);

private:
    bool writeIdentity();

    QString m_target;
    QLockFile m_lock; // ".name.ostrelle-part.lock" while this download writes the part
    QFile m_file;
    RemoteIdentity m_identity;
    qint64 m_offset = 0;
    QString m_error;
};

// The remote side of a resumable download: what the remote file is, and its bytes from an
// offset on. The store channels give one (StoreChannel::get), the service client another.
class DownloadSource {
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;
    using Sink = std::function<bool(const char *data, qint64 size)>;

    virtual ~DownloadSource() = default;
    // What the remote file is now; NotFound when it is not there. A source that learns the
    // length only from the answer to a read gives -1.
    virtual Fetched<RemoteIdentity> look() = 0;
    // Hands the bytes of the remote file from offset to its end to sink, and says how far it
    // got through progress, counting the offset bytes that are there already. identity is what
    // the look found; a source that learns more from the answer sets it. Refused when the
    // source will not start at offset: the download then starts from the first byte, once.
    virtual Result readRest(RemoteIdentity &identity, qint64 offset, const Sink &sink,
                            const Progress &progress, const std::atomic_bool *cancel) = 0;
    // How the failures name the file written.
    virtual QString targetWord() const { return QStringLiteral("本地文件"); }
};

// Copies the remote file of source to target through the hidden part beside it: the part of
// an earlier download of the same remote file is continued, the target replaced only once the
// whole file is there, so a failure leaves an earlier copy as it was. NotFound when the
// remote file is not there (what was kept of it goes).
Result downloadResumably(DownloadSource &source, const QString &target,
                         const DownloadSource::Progress &progress, const std::atomic_bool *cancel);
