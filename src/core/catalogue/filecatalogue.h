#pragma once

#include "result.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

// The folder texts (lx) of public files and of files handed on by a personal share.
inline QString publicFolder() {
    return QStringLiteral("共享");
}
inline QString personalFolder() {
    return QStringLiteral("分享");
}

// One file record of the catalogue. Texts are as the catalogue holds them (an empty text
// where it holds none); the key is the catalogue's own.
struct FileRow {
    QVariant id;    // the record's key
    QString user;   // the owner (us)
    QString name;   // the remote name, unique in the store
    QString url;    // the bare name the file was stored under
    QString size;   // as shown, e.g. "0.012M" (siz)
    QString date;   // the day it was stored or shared, as the catalogue gives it
    QString remark; // bz
    QString path;   // the server-side folder and the bare name
    QString folder; // lx: the folder's text and its path in the tree, or 共享 / 分享
};

// The catalogue of stored files as the windows and commands see it: rows and results, no
// statements. The SQL realisation reads and writes table lbname; a service client answers the
// same questions over the network.
class FileCatalogue {
public:
    // Called inside a share with "locking" just before the records of the name are held and
    // with "locked" once they are; lets a test make another client act at exactly that moment.
    using PausePoint = std::function<void(const QString &where)>;

    virtual ~FileCatalogue() = default;

    // The user's files whose folder holds nodeText anywhere, so that a folder lists the files of
    // its sub-folders too. The text is matched as written: 50% or a\b match themselves only.
    virtual Fetched<QList<FileRow>> folderFiles(const QString &user, const QString &nodeText) = 0;
    // Every user's public files (folder 共享) whose name contains keyword; the keyword's own %
    // and _ stay wildcards.
    virtual Fetched<QList<FileRow>> publicFiles(const QString &keyword) = 0;
    // The first record of the name in the order stored: of that user, or of anyone when user
    // is empty. No value when there is none.
    virtual Fetched<std::optional<FileRow>> firstRecord(const QString &name,
                                                        const QString &user = QString()) = 0;

    // Moves the user's record own into the public folder with date, and gives the user points,
    // together or not at all. The points come once per stored file (its remote name): a file
    // made public before, deleted and stored again, goes public again for nothing. *earned,
    // when given, receives the points given. Refused when the record is public already,
    // NotFound when it is gone.
    virtual Result sharePublicly(const QString &user, const FileRow &own, const QDate &date,
                                 int points, const PausePoint &pause = {},
                                 int *earned = nullptr) = 0;
    // Adds a copy of the user's record own for receiver in the folder 分享 with date, and gives
    // the user points, together or not at all; the points come once per file and receiver.
    // Refused when no account is named receiver (reason empty), and, with the reason to show,
    // when receiver is the user or holds a record of the file already. NotFound when own is
    // gone.
    virtual Result shareWithUser(const QString &user, const FileRow &own, const QString &receiver,
                                 const QDate &date, int points, const PausePoint &pause = {},
                                 int *earned = nullptr) = 0;
};

// What a personal share is refused with when the receiver is the sharer, or has the file.
namespace ShareRefusals {
inline QString toOneself() {
    return QStringLiteral("不能把文件分享给自己！");
}
inline QString heldAlready(const QString &receiver) {
    return QStringLiteral("“") + receiver + QStringLiteral("”已经有此文件，不能再次分享！");
}
} // namespace ShareRefusals
