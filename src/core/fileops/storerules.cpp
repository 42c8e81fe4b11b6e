/*
 * Each check answers an empty string when its input passes, else the text to show the user, and
 * returns the first problem found in its own order.
 */
#include "fileops/storerules.h"

#include "catalogue/filecatalogue.h"
#include "database/fieldlimits.h"
#include "fileops/remotenaming.h"

namespace StoreRules {

using FieldLimits::Field;

QString placeProblem(const QString &folder, const QString &remark) {
    if (remark.isEmpty() || folder.isEmpty())
        return QStringLiteral("请在右下角输入备注或选定存储位置！");
    if (folder == publicFolder() || folder == personalFolder())
        return QStringLiteral("不能存储文件到'共享'或'分享'文件夹中！");
    return QString();
}

QString recordProblem(const QString &folderKey, const QString &remark) {
    // The remark is checked before the folder key, so only the remark's problem shows when both
    // fail.
    if (QString problem = FieldLimits::check(Field::Remark, remark); !problem.isEmpty())
        return problem;
    return FieldLimits::check(Field::FolderKey, folderKey);
}

QString nameProblem(const QString &bareName, qint64 stamp) {
    const QString label = FieldLimits::label(Field::RemoteName);
    if (FieldLimits::hasDirectionControl(bareName))
        return FieldLimits::directionControlMessage(label);
    // The stamp's text takes its share of the column: with a column of 100 and a stamp text of 14
    // characters, names of up to 86 characters pass.
    const int width = FieldLimits::width(Field::RemoteName) - int(stampText(stamp).size());
    if (bareName.size() > width)
        return FieldLimits::tooLong(label, width);
    return QString();
}

QString refusedFile(const QString &reason) {
    return QStringLiteral("不能存储此文件：") + reason;
}

} // namespace StoreRules
