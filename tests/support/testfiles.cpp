/*
 * Provides test helpers for files. They read and write a file by Qt path, or by a raw byte path
 * through standard streams. They list a folder's entries, build patterned bytes and find where two
 * files first differ. A file that cannot be opened reads as the marker bytes, so comparing it with
 * the expected content shows the failure.
 */
#include "testfiles.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace {
const QByteArray missing("<missing>");
}

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : missing;
}

WrittenFile writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    // The `&&` skips the write when open fails, and a short write also counts as failure. Either
    // way the path is empty, so the result tests false.
    const bool whole = f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    return WrittenFile(whole ? path : QString());
}

QByteArray readFile(const QByteArray &path) {
    std::ifstream f(path.toStdString(), std::ios::binary);
    if (!f)
        return missing;
    // `istreambuf_iterator` copies every byte unformatted, whitespace and zero bytes included.
    const std::string data{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    return QByteArray::fromStdString(data);
}

bool writeFile(const QByteArray &path, const QByteArray &bytes) {
    std::ofstream f(path.toStdString(), std::ios::binary);
    f.write(bytes.constData(), bytes.size());
    f.close();
    // The stream is checked after close, so a failure to open, write or flush makes the result
    // false.
    return bool(f);
}

bool fileExists(const QByteArray &path) {
    std::error_code error;
    // With the `error_code` overload, a path that cannot be checked counts as absent instead of
    // throwing.
    return std::filesystem::exists(path.toStdString(), error);
}

QList<QByteArray> rawNames(const QString &folder) {
    QList<QByteArray> names;
    for (const auto &entry :
         std::filesystem::directory_iterator(QFile::encodeName(folder).toStdString()))
        names << QByteArray::fromStdString(entry.path().filename().native());
    return names;
}

QStringList filesIn(const QString &folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QStringList entriesIn(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QByteArray patterned(qint64 size, int seed) {
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = char((i * 7 + seed + i / 4099) % 251);
    return out;
}

qint64 firstDifference(const QString &a, const QString &b) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return 0;
    // Sizes are compared first, so unequal files report the shorter length without reading, even
    // if bytes part earlier.
    if (fa.size() != fb.size())
        return qMin(fa.size(), fb.size());
    std::vector<char> ba(4 << 20), bb(4 << 20);
    for (qint64 at = 0; at < fa.size();) {
        const qint64 na = fa.read(ba.data(), qint64(ba.size()));
        const qint64 nb = fb.read(bb.data(), qint64(bb.size()));
        // A failed or short read on either side reports the offset of the current block.
        if (na <= 0 || na != nb)
            return at;
        // `memcmp` checks a whole block at once; bytes are scanned one by one only in a block that
        // differs.
        if (std::memcmp(ba.data(), bb.data(), size_t(na)) != 0) {
            for (qint64 i = 0; i < na; ++i)
                if (ba[size_t(i)] != bb[size_t(i)])
                    return at + i;
        }
        at += na;
    }
    return -1;
}
