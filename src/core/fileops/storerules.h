#pragma once

#include <QString>

// What a stored file's record must satisfy, and what the user is told when it does not. The
// client's store command checks it before the file dialog and before a byte is sent; the service
// checks the same before it reads the upload, so both refuse alike and with the same words.
namespace StoreRules {

// Where the file goes: a folder and a remark must be given, and the folders that hold other
// users' files take none. folder is what the user chose (the tree's node, or the service's
// folder key).
QString placeProblem(const QString &folder, const QString &remark);

// The record's remark and folder key fit their columns (FieldLimits) and hold no control
// character.
QString recordProblem(const QString &folderKey, const QString &remark);

// The bare name stored under stamp: no control of the writing direction (the list would show
// another name), and short enough that the stamp and the name fit the remote name's column.
QString nameProblem(const QString &bareName, qint64 stamp);

// The text for a file whose name the store or nameProblem refuses: "不能存储此文件：" + reason.
QString refusedFile(const QString &reason);

} // namespace StoreRules
