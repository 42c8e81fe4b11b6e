#pragma once

// What the load benchmark and its client processes agree on: the bare names every client
// stores under, the bytes a store sends (made from its remark alone, so that anyone can tell
// what a record's file must hold), and the line a client prints for each operation.

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace Load {

// Every client stores under these few names, so that the same bare name arrives from many
// clients at once.
inline QStringList bareNames() {
    return {QStringLiteral("报告.doc"), QStringLiteral("照片.jpg"), QStringLiteral("合同 草稿.pdf"),
            QStringLiteral("data.bin"), QStringLiteral("读我.txt"), QStringLiteral("季度表.xls")};
}

// Keywords for the public search: parts of the names above.
inline QStringList keywords() {
    return {QStringLiteral("报告"), QStringLiteral("照片"), QStringLiteral("合同"),
            QStringLiteral("data"), QStringLiteral("读我"), QStringLiteral("季度"),
            QStringLiteral(".")};
}

// Tags (the remark of a store) start with one of these: the small files of the mixed load,
// or the large files of the fault mode.
constexpr char kSmall = 'L';
constexpr char kLarge = 'K';
constexpr qint64 kLargeSize = 20LL * 1024 * 1024;

inline quint64 seedOf(const QString &tag) {
    const QByteArray d = QCryptographicHash::hash(tag.toUtf8(), QCryptographicHash::Sha256);
    quint64 x = 0;
    for (int i = 0; i < 8; ++i)
        x = (x << 8) | quint8(d.at(i));
    return x ? x : 0x9e3779b97f4a7c15ULL;
}

// A few KB to a few hundred KB, spread evenly on a log scale; the fault mode's files are large.
inline qint64 sizeOf(const QString &tag) {
    if (tag.startsWith(QLatin1Char(kLarge)))
        return kLargeSize;
    const double u = double(seedOf(tag) >> 11) / double(1ULL << 53);
    return qint64(2048.0 * std::pow(200.0, u)); // 2 KB .. 400 KB
}

// Streams the bytes of a tag's file: a readable first line naming the tag, then noise seeded
// by it. Two tags never give the same bytes.
class Bytes {
public:
    explicit Bytes(const QString &tag) : m_left(sizeOf(tag)), m_x(seedOf(tag)) {
        m_head =
            QByteArray("ostrelle load ") + tag.toUtf8() + ' ' + QByteArray::number(m_left) + '\n';
    }
    // The next at most max bytes; empty at the end.
    QByteArray next(qint64 max) {
        const qint64 n = std::min(max, m_left);
        QByteArray out(n, Qt::Uninitialized);
        char *p = out.data();
        qint64 at = 0;
        while (at < n && m_headAt < m_head.size())
            p[at++] = m_head.at(m_headAt++);
        while (at < n) {
            if (m_spare == 0) {
                m_x ^= m_x << 13;
                m_x ^= m_x >> 7;
                m_x ^= m_x << 17;
                m_word = m_x;
                m_spare = 8;
            }
            p[at++] = char(m_word);
            m_word >>= 8;
            --m_spare;
        }
        m_left -= n;
        return out;
    }

private:
    qint64 m_left;
    quint64 m_x;
    quint64 m_word = 0;
    int m_spare = 0;
    QByteArray m_head;
    qsizetype m_headAt = 0;
};

inline bool writeFile(const QString &path, const QString &tag) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    Bytes bytes(tag);
    for (QByteArray block = bytes.next(1 << 20); !block.isEmpty(); block = bytes.next(1 << 20))
        if (f.write(block) != block.size())
            return false;
    return true;
}

// Whether an open file holds exactly the bytes of tag.
inline bool holds(QFile &f, const QString &tag) {
    if (f.size() != sizeOf(tag))
        return false;
    Bytes bytes(tag);
    for (QByteArray want = bytes.next(1 << 20); !want.isEmpty(); want = bytes.next(1 << 20))
        if (f.read(want.size()) != want)
            return false;
    return true;
}

inline bool holds(const QString &path, const QString &tag) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && holds(f, tag);
}

// The operation kinds, as a client prints them.
inline QStringList kinds() {
    return {QStringLiteral("store"),          QStringLiteral("download"),
            QStringLiteral("delete"),         QStringLiteral("share-public"),
            QStringLiteral("share-personal"), QStringLiteral("search")};
}

// One line per operation, fields separated by tabs:
//   op <kind> <result> <ms> <name> <tag> <extra> <message>
// result: ok (the program said it succeeded), refused, failed, or wrong (it said it succeeded
// but the client saw otherwise: bytes that differ, a public file the search left out).
// name: the remote name (the keyword for a search); extra: the receiver of a personal share,
// the source of a download (own or public), the rows of a search.
struct Line {
    QString kind;
    QString result;
    double ms = 0;
    QString name;
    QString tag;
    QString extra;
    QString message;

    QString text() const {
        auto clean = [](QString s) {
            return s.replace(QLatin1Char('\t'), QLatin1Char(' '))
                .replace(QLatin1Char('\n'), QLatin1Char(' '));
        };
        return QStringList{
            QStringLiteral("op"), kind,       result,       QString::number(ms, 'f', 2),
            clean(name),          clean(tag), clean(extra), clean(message)}
            .join(QLatin1Char('\t'));
    }
    static bool parse(const QString &text, Line *line) {
        const QStringList f = text.split(QLatin1Char('\t'));
        if (f.size() != 8 || f.at(0) != QLatin1String("op"))
            return false;
        *line = {f.at(1), f.at(2), f.at(3).toDouble(), f.at(4), f.at(5), f.at(6), f.at(7)};
        return true;
    }
};

} // namespace Load
