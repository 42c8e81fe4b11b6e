/*
 * Lists a node's files with LIKE on lx; the pattern from LikePattern::containing is read with ! as
 * its escape character.
 */
#include "folders/folderfiles.h"

#include "database/likepattern.h"

namespace FolderFiles {

bool exec(QSqlQuery &q, const QString &user, const QString &nodeText) {
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("select * from lbname where us=? and lx like ? escape '!'")))
        return false;
    q.addBindValue(user);
    q.addBindValue(LikePattern::containing(nodeText));
    return q.exec();
}

} // namespace FolderFiles
