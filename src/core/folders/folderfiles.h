#pragma once

#include <QSqlQuery>
#include <QString>

// The list of a folder node: the user's files whose lx (the folder's text, then its path in the
// tree) holds the node's text anywhere, so a folder lists the files of its sub-folders too.
// The node's text is matched as written: a folder named 50% or a\b lists its own files only.
namespace FolderFiles {

// Prepares and executes the query on q (every column of lbname, read by position); false when
// it fails.
bool exec(QSqlQuery &q, const QString &user, const QString &nodeText);

} // namespace FolderFiles
