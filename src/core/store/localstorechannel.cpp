/*
 * Keeps the store as files in one local folder, giving the same results and failure codes a
 * network store gives. Every call on a remote name first asks nameProblem about it, then maps the
 * name into the folder through pathOf. Whole uploads (put, putFrom) write through a ReplacingFile
 * that takes the remote name only on commit, while putRest writes into the existing file in place
 * through pour. Each transfer moves 256 KiB at a time, checks the cancel flag before each chunk,
 * and reports progress as bytes done against the expected total.
 */
#include "localstorechannel.h"

#include "privatefiles.h"
#include "replacingfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// The folder need not exist yet; put and putFrom create it on the first upload.
LocalStoreChannel::LocalStoreChannel(const QString &folder) : m_folder(folder) {}

// Joins the remote name onto the folder; every caller has passed the name through nameProblem
// before it gets here.
QString LocalStoreChannel::pathOf(const QString &remoteName) const {
    return QDir(m_folder).filePath(remoteName);
}

// Reads until the source reports its end rather than stopping at its opening size, so growth is
// seen as well. A 600000-byte file is read as 262144, 262144 and 75456 bytes, then 0.
TransferResult LocalStoreChannel::copy(const QString &from, const QString &to,
                                       const Progress &progress, const std::atomic_bool *cancel) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return TransferResult::failure(QStringLiteral("无法读取文件（") + source.errorString() +
                                       QStringLiteral("）"));
    ReplacingFile sink(to);
    if (!sink.open())
        return TransferResult::failure(QStringLiteral("无法写入文件（") + sink.errorString() +
                                       QStringLiteral("）"));
    // The size at opening; a file holding more or fewer bytes by the end fails at the check after
    // the loop.
    const qint64 total = source.size();
    qint64 done = 0;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    if (progress)
        progress(0, total);
    for (;;) {
        // Checked before each chunk, so a cancel takes effect within one buffer's worth, and the
        // return skips the commit.
        if (cancel && cancel->load())
            return TransferResult::failure(QStringLiteral("传输已取消"),
                                           TransferResult::Code::Cancelled);
        const qint64 n = source.read(buffer.data(), buffer.size());
        if (n < 0)
            return TransferResult::failure(QStringLiteral("无法读取文件（") + source.errorString() +
                                           QStringLiteral("）"));
        if (n == 0)
            break;
        if (sink.file().write(buffer.constData(), n) != n)
            return TransferResult::failure(QStringLiteral("无法写入文件（") + sink.errorString() +
                                           QStringLiteral("）"));
        done += n;
        if (progress)
            progress(done, total);
    }
    // Without this check, a file that grew or shrank during the copy would be stored as a mix of
    // old and new bytes.
    if (done != total)
        return TransferResult::failure(QStringLiteral("文件在复制时被改动"));
    // Only the commit gives the written bytes the target name; every earlier return never reaches
    // it.
    const Result saved = sink.commit();
    if (!saved.ok())
        return TransferResult::failure(QStringLiteral("无法保存文件（") + saved.reason +
                                       QStringLiteral("）"));
    return TransferResult::success();
}

TransferResult LocalStoreChannel::put(const QString &localPath, const QString &remoteName,
                                      const Progress &progress, const std::atomic_bool *cancel) {
    const QString problem = nameProblem(remoteName);
    if (!problem.isEmpty())
        return TransferResult::failure(problem);
    // The folder is made here, not in the constructor, so a store that is only read or looked at
    // never creates it.
    if (!makePrivateFolder(m_folder))
        return TransferResult::failure(QStringLiteral("无法创建存储文件夹"));
    return copy(localPath, pathOf(remoteName), progress, cancel);
}

TransferResult LocalStoreChannel::putFrom(const Source &source, qint64 length,
                                          const QString &remoteName, const Progress &progress,
                                          const std::atomic_bool *cancel) {
    const QString problem = nameProblem(remoteName);
    if (!problem.isEmpty())
        return TransferResult::failure(problem);
    if (!makePrivateFolder(m_folder))
        return TransferResult::failure(QStringLiteral("无法创建存储文件夹"));
    // Under a hidden name until the last byte is there: a cut-off upload leaves nothing.
    ReplacingFile sink(pathOf(remoteName));
    if (!sink.open())
        return TransferResult::failure(QStringLiteral("无法写入文件（") + sink.errorString() +
                                       QStringLiteral("）"));
    qint64 done = 0;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    if (progress)
        progress(0, length);
    // Exactly length bytes are taken; the last request is cut to what remains, so the source is
    // never asked for more.
    while (done < length) {
        if (cancel && cancel->load())
            return TransferResult::failure(QStringLiteral("传输已取消"),
                                           TransferResult::Code::Cancelled);
        const qint64 n = source(buffer.data(), qMin<qint64>(buffer.size(), length - done));
        // A source that gives nothing or fails before length bytes have arrived ends the upload
        // without a commit.
        if (n <= 0)
            return TransferResult::failure(QStringLiteral("传输中断"));
        if (sink.file().write(buffer.constData(), n) != n)
            return TransferResult::failure(QStringLiteral("无法写入文件（") + sink.errorString() +
                                           QStringLiteral("）"));
        done += n;
        if (progress)
            progress(done, length);
    }
    const Result saved = sink.commit();
    if (!saved.ok())
        return TransferResult::failure(QStringLiteral("无法保存文件（") + saved.reason +
                                       QStringLiteral("）"));
    return TransferResult::success();
}

// Continuing needs the store's file to hold exactly offset bytes and the local file to be at least
// that long; with offset 300000 and a 500000-byte local file, the last 200000 bytes are sent.
TransferResult LocalStoreChannel::putRest(const QString &localPath, const QString &remoteName,
                                          qint64 offset, const Progress &progress,
                                          const std::atomic_bool *cancel) {
    const QString problem = nameProblem(remoteName);
    if (!problem.isEmpty())
        return TransferResult::failure(problem);
    QFile source(localPath);
    if (!source.open(QIODevice::ReadOnly))
        return TransferResult::failure(QStringLiteral("无法读取文件（") + source.errorString() +
                                       QStringLiteral("）"));
    QFile sink(pathOf(remoteName));
    // Any mismatch, a missing store file included, is reported as Refused rather than NotFound.
    if (!QFileInfo(sink).isFile() || !sink.open(QIODevice::ReadWrite) || sink.size() != offset ||
        offset > source.size() || !source.seek(offset) || !sink.seek(offset))
        return TransferResult::failure(QStringLiteral("存储中的文件不能续传"),
                                       TransferResult::Code::Refused);
    // Bytes go straight into the store's file with no commit step, so a cut-off continuation
    // leaves the bytes written so far in it.
    return pour(source, sink, offset, progress, cancel);
}

TransferResult LocalStoreChannel::pour(QFile &source, QFile &sink, qint64 done,
                                       const Progress &progress, const std::atomic_bool *cancel) {
    // The total is the local file's size when pour starts; progress begins at done, as in 300000
    // of 500000.
    const qint64 total = source.size();
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    if (progress)
        progress(done, total);
    while (done < total) {
        if (cancel && cancel->load())
            return TransferResult::failure(QStringLiteral("传输已取消"),
                                           TransferResult::Code::Cancelled);
        const qint64 n = source.read(buffer.data(), qMin<qint64>(buffer.size(), total - done));
        // A read of zero before the total is reached means the local file shrank after it was
        // sized.
        if (n <= 0)
            return TransferResult::failure(QStringLiteral("无法读取文件（") + source.errorString() +
                                           QStringLiteral("）"));
        if (sink.write(buffer.constData(), n) != n)
            return TransferResult::failure(QStringLiteral("无法写入文件（") + sink.errorString() +
                                           QStringLiteral("）"));
        done += n;
        if (progress)
            progress(done, total);
    }
    // Pushes QFile's buffered bytes to the file before success is reported, so a late write
    // failure shows here.
    if (!sink.flush())
        return TransferResult::failure(QStringLiteral("无法写入文件（") + sink.errorString() +
                                       QStringLiteral("）"));
    return TransferResult::success();
}

// The stamp is the modification time in milliseconds since 1970, as text; only a regular file
// counts as present.
Fetched<RemoteIdentity> LocalStoreChannel::look(const QString &remoteName) {
    const QString problem = nameProblem(remoteName);
    if (!problem.isEmpty())
        return Fetched<RemoteIdentity>::failure(problem);
    const QFileInfo info(pathOf(remoteName));
    if (!info.isFile())
        return Fetched<RemoteIdentity>::failure(QStringLiteral("存储中没有这个文件"),
                                                TransferResult::Code::NotFound);
    return Fetched<RemoteIdentity>::of(
        {remoteName, info.size(), QString::number(info.lastModified().toMSecsSinceEpoch())});
}

// Sends count bytes from offset to the sink in chunks; a count of zero sends nothing and succeeds.
TransferResult LocalStoreChannel::read(const QString &remoteName, qint64 offset, qint64 count,
                                       const Sink &sink, const std::atomic_bool *cancel) {
    const QString problem = nameProblem(remoteName);
    if (!problem.isEmpty())
        return TransferResult::failure(problem);
    QFile file(pathOf(remoteName));
    // Tested before opening, so a missing file gives NotFound while one that cannot be opened
    // gives a read failure.
    if (!QFileInfo(file).isFile())
        return TransferResult::failure(QStringLiteral("存储中没有这个文件"),
                                       TransferResult::Code::NotFound);
    // A negative offset or count is reported as a read failure, like a file that will not open or
    // seek.
    if (!file.open(QIODevice::ReadOnly) || offset < 0 || count < 0 || !file.seek(offset))
        return TransferResult::failure(QStringLiteral("无法读取文件（") + file.errorString() +
                                       QStringLiteral("）"));
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (qint64 left = count; left > 0;) {
        if (cancel && cancel->load())
            return TransferResult::failure(QStringLiteral("传输已取消"),
                                           TransferResult::Code::Cancelled);
        const qint64 n = file.read(buffer.data(), qMin<qint64>(buffer.size(), left));
        // The file ended or failed before count bytes came out.
        if (n <= 0)
            return TransferResult::failure(QStringLiteral("文件没有完整读出"));
        // A sink that returns false stops the read at once.
        if (!sink(buffer.constData(), n))
            return TransferResult::failure(QStringLiteral("传输中断"));
        left -= n;
    }
    return TransferResult::success();
}

TransferResult LocalStoreChannel::remove(const QString &remoteName) {
    const QString problem = nameProblem(remoteName);
    if (!problem.isEmpty())
        return TransferResult::failure(problem);
    QFile file(pathOf(remoteName));
    // A directory of that name counts as absent, so remove never deletes one.
    if (!QFileInfo(file).isFile())
        return TransferResult::failure(QStringLiteral("存储中没有这个文件"),
                                       TransferResult::Code::NotFound);
    if (!file.remove())
        return TransferResult::failure(QStringLiteral("无法删除文件（") + file.errorString() +
                                       QStringLiteral("）"));
    return TransferResult::success();
}

// Reports the current length; as in look, only a regular file counts.
Fetched<qint64> LocalStoreChannel::size(const QString &remoteName) {
    const QString problem = nameProblem(remoteName);
    if (!problem.isEmpty())
        return Fetched<qint64>::failure(problem);
    const QFileInfo info(pathOf(remoteName));
    if (!info.isFile())
        return Fetched<qint64>::failure(QStringLiteral("存储中没有这个文件"),
                                        TransferResult::Code::NotFound);
    return Fetched<qint64>::of(info.size());
}
