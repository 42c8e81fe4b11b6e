/*
 * Keeps a download's bytes in a hidden part file beside its target, with a small JSON file that
 * records which remote file they belong to, so a later download of the same content continues
 * where the last one stopped. downloadResumably drives it. It asks the source what the remote file
 * is and opens the part, keeping or emptying it by comparing identities. It then streams the rest
 * through a sink that writes into the part. Last it keeps, restarts, discards or commits the part,
 * the commit being a single rename over the target. A lock file beside the part stops a second
 * download from writing it at the same time.
 */
#include "partialdownload.h"

#include "logging.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <filesystem>

namespace {
// open() gives the part these permissions (0600) when it makes it, and writeIdentity() gives them
// to the identity file.
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Reads back what writeIdentity stored. A missing, oversized or malformed file yields the default
// identity (empty name, size -1), which open() then compares against the identity it was given.
RemoteIdentity readIdentity(const QString &path) {
    QFile f(path);
    RemoteIdentity id;
    // A few hundred bytes; anything longer is not ours.
    if (!f.open(QIODevice::ReadOnly) || f.size() > 64 * 1024)
        return id;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    id.name = o.value(QStringLiteral("name")).toString();
    // A missing or non-numeric size reads as -1, the same value as an unknown size.
    id.size = o.value(QStringLiteral("size")).toInteger(-1);
    id.stamp = o.value(QStringLiteral("stamp")).toString();
    return id;
}
} // namespace

PartialDownload::PartialDownload(const QString &target)
    : m_target(target), m_lock(partPath(target) + QStringLiteral(".lock")),
      m_file(partPath(target)) {}

// Example: "/home/u/a.txt" gives "/home/u/.a.txt.ostrelle-part"; the identity and lock files add
// ".id" and ".lock" to that.
QString PartialDownload::partPath(const QString &target) {
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() +
           QStringLiteral(".ostrelle-part");
}

// Static and lock-free, so downloadResumably can clear a kept part before any PartialDownload is
// opened.
void PartialDownload::forget(const QString &target) {
    QFile::remove(partPath(target));
    QFile::remove(identityPath(target));
}

QString PartialDownload::identityPath(const QString &target) {
    return partPath(target) + QStringLiteral(".id");
}

// QSaveFile replaces the identity file only on commit(), so a write cut short leaves the earlier
// identity file in place rather than half-written JSON.
bool PartialDownload::writeIdentity() {
    QSaveFile f(identityPath(m_target));
    if (!f.open(QIODevice::WriteOnly)) {
        m_error = f.errorString();
        return false;
    }
    f.setPermissions(ownerOnly);
    const QJsonObject o{{QStringLiteral("name"), m_identity.name},
                        {QStringLiteral("size"), m_identity.size},
                        {QStringLiteral("stamp"), m_identity.stamp}};
    f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    if (!f.commit()) {
        m_error = f.errorString();
        return false;
    }
    return true;
}

// An identity is reported only while the part itself exists; an identity file with no part beside
// it counts as none.
RemoteIdentity PartialDownload::recorded(const QString &target) {
    return QFileInfo(partPath(target)).isFile() ? readIdentity(identityPath(target))
                                                : RemoteIdentity();
}

// Skips the write when nothing changed, so each try of a source that learns nothing new costs no
// disk write.
bool PartialDownload::setIdentity(const RemoteIdentity &identity) {
    if (identity == m_identity)
        return true;
    m_identity = identity;
    return writeIdentity();
}

bool PartialDownload::open(const RemoteIdentity &identity) {
    m_file.close();
    // Two downloads of one file into one folder at once would write the same part.
    if (!m_lock.isLocked() && !m_lock.tryLock(0)) {
        m_error = QStringLiteral("另一个下载正在写入这个文件");
        return false;
    }
    m_identity = identity;
    m_offset = 0;
    const QFileInfo part(m_file.fileName());
    // Example: a 400-byte part of a 1000-byte file whose stored name, size and stamp all match
    // continues at 400; a changed stamp, an unknown size or a part longer than 1000 empties it.
    const bool same = part.isFile() && part.size() <= identity.size && identity.size >= 0 &&
                      readIdentity(identityPath(m_target)) == identity;
    if (same) {
        if (!m_file.open(QIODevice::ReadWrite))
            return false;
        m_offset = m_file.size();
        if (!m_file.seek(m_offset))
            return false;
        qCInfo(lcStore) << "continuing" << identity.name << "after" << m_offset << "bytes";
        return true;
    }
    // The identity goes first: a part never lies beside the identity of another file.
    QFile::remove(identityPath(m_target));
    // Truncate empties a part of another file; ownerOnly applies only when the file is newly
    // created.
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Truncate, ownerOnly))
        return false;
    return writeIdentity();
}

// Keeps the lock and the identity; only the bytes go.
bool PartialDownload::restart() {
    m_offset = 0;
    return m_file.resize(0) && m_file.seek(0);
}

void PartialDownload::keep() {
    // Nothing arrived: nothing to continue, nothing left lying about.
    if (m_file.size() == 0)
        return discard();
    if (m_file.isOpen()) {
        m_file.flush();
        m_file.close();
    }
}

// The part takes an existing target's permissions, so replacing a file keeps who may read it; a
// new target stays 0600.
Result PartialDownload::commit() {
    if (!m_file.flush())
        return Result::failure(m_file.errorString());
    const QFileInfo earlier(m_target);
    if (earlier.exists())
        m_file.setPermissions(earlier.permissions());
    m_file.close();
    // rename() replaces an earlier copy in one step.
    std::error_code failed;
    std::filesystem::rename(QFile::encodeName(m_file.fileName()).toStdString(),
                            QFile::encodeName(m_target).toStdString(), failed);
    if (failed)
        return Result::failure(QString::fromLocal8Bit(failed.message().c_str()));
    // Removed after the rename, since the identity would otherwise describe a part that is no
    // longer there.
    QFile::remove(identityPath(m_target));
    return Result::success();
}

void PartialDownload::discard() {
    m_file.close();
    m_file.remove();
    QFile::remove(identityPath(m_target));
}

Result downloadResumably(DownloadSource &source, const QString &target,
                         const DownloadSource::Progress &progress, const std::atomic_bool *cancel) {
    const Fetched<RemoteIdentity> found = source.look();
    // A remote file that is gone takes its kept part with it before the NotFound is returned.
    if (found.result.code == Result::Code::NotFound)
        PartialDownload::forget(target);
    if (!found.ok())
        return found.result;
    RemoteIdentity identity = found.value;
    const QString word = source.targetWord();

    PartialDownload part(target);
    const auto cannotWrite = [&] {
        return Result::failure(QStringLiteral("无法写入") + word + QStringLiteral("（") +
                               part.errorString() + QStringLiteral("）"));
    };
    if (!part.open(identity))
        return cannotWrite();
    // Runs at most twice: a second pass comes only when the first was refused at a nonzero offset,
    // and restarts the part at 0.
    for (bool firstTry = true;; firstTry = false) {
        const qint64 offset = part.offset();
        // The part already holds every byte, so no read is needed.
        if (identity.size >= 0 && offset >= identity.size)
            break;
        bool overrun = false;
        bool writeFailed = false;
        qint64 written = 0;
        // written counts this pass's bytes, so offset + written is the part's length; returning
        // false tells the source to stop.
        const DownloadSource::Sink sink = [&](const char *data, qint64 n) {
            // More than the file had when we looked: not the bytes the part stands for.
            if (identity.size >= 0 && offset + written + n > identity.size) {
                overrun = true;
                return false;
            }
            if (part.file().write(data, n) != n) {
                writeFailed = true;
                return false;
            }
            written += n;
            return true;
        };
        // The source may update identity here, such as a size learned from the answer, which the
        // checks below then use.
        const Result got = source.readRest(identity, offset, sink, progress, cancel);
        if (overrun) {
            part.discard();
            return Result::failure(QStringLiteral("文件服务器发来的数据超过了文件的大小（%1 字节）")
                                       .arg(identity.size));
        }
        if (writeFailed) {
            part.keep();
            return cannotWrite();
        }
        // What the answer told of the file goes with the part, for the next try to continue.
        if (!part.setIdentity(identity))
            return cannotWrite();
        // Only a refusal to continue from a nonzero offset on the first pass earns a retry from
        // the first byte.
        if (got.code == Result::Code::Refused && offset > 0 && firstTry) {
            qCInfo(lcStore) << "the server would not continue" << identity.name;
            if (!part.restart())
                return cannotWrite();
            continue;
        }
        if (got.code == Result::Code::NotFound) {
            // Gone since the look: a later file under its name is another.
            part.discard();
            return got;
        }
        if (!got.ok()) {
            part.keep();
            return got;
        }
        break;
    }
    // A read that ended without an error but short keeps the part: with 700 of 1000 bytes, the
    // next call continues at 700.
    if (part.file().size() != identity.size) {
        const qint64 have = part.file().size();
        part.keep();
        return Result::failure(QStringLiteral("文件没有完整收到（%1 字节，应为 %2 字节）")
                                   .arg(have)
                                   .arg(identity.size));
    }
    const Result saved = part.commit();
    if (!saved.ok())
        return Result::failure(QStringLiteral("无法保存") + word + QStringLiteral("（") +
                               saved.reason + QStringLiteral("）"));
    return Result::success();
}
