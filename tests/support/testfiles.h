#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// Files a test makes and then looks at. A file that cannot be read reads as "<missing>", so a
// comparison with the expected bytes says what went wrong.

// What writeFile gives: the file's path, for a call that takes the file, or an empty path when
// bytes could not be written whole; true when they were.
class WrittenFile {
public:
    explicit WrittenFile(QString path) : m_path(std::move(path)) {}
    operator const QString &() const { return m_path; }
    explicit operator bool() const { return !m_path.isEmpty(); }
    bool isEmpty() const { return m_path.isEmpty(); }

private:
    QString m_path;
};

QByteArray readFile(const QString &path);
WrittenFile writeFile(const QString &path, const QByteArray &bytes);

// The same on a path given as the file system's bytes, for names in another code page (vsftpd
// keeps the GBK bytes it was sent).
QByteArray readFile(const QByteArray &path);
bool writeFile(const QByteArray &path, const QByteArray &bytes);
bool fileExists(const QByteArray &path);
// The names of a folder as the file system holds them.
QList<QByteArray> rawNames(const QString &folder);

// The files of a folder (hidden ones too), by name.
QStringList filesIn(const QString &folder);
// Everything in a folder (hidden too, without "." and ".."), by name.
QStringList entriesIn(const QString &folder);

// Bytes that differ from place to place, so a piece out of order or twice shows; seed makes
// files that differ from one another.
QByteArray patterned(qint64 size, int seed = 0);

// The first offset at which two files differ, read a block at a time so that files of any
// size compare; the shorter length when only their lengths differ, -1 when they are the same.
qint64 firstDifference(const QString &a, const QString &b);
