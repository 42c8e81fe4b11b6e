/*
 * Turns each user-typed field into the message shown when its value is refused. check tests the
 * length against the column width first, then control characters, then writing-direction controls
 * for fields shown beside names, and it answers with the first problem found or an empty string.
 * label gives the default name that a message opens with.
 */
#include "database/fieldlimits.h"

namespace FieldLimits {

QString label(Field field) {
    switch (field) {
    case Field::AccountName:
        return QStringLiteral("账号名称");
    case Field::Password:
        return QStringLiteral("密码");
    case Field::FolderName:
        return QStringLiteral("目录名称");
    case Field::Remark:
        return QStringLiteral("备注");
    case Field::Receiver:
        return QStringLiteral("分享人员名称");
    case Field::SearchKeyword:
        return QStringLiteral("关键字");
    case Field::FolderKey:
        return QStringLiteral("目录路径");
    case Field::RemoteName:
        return QStringLiteral("文件名");
    }
    // This is reached only for a value outside the enum, and the empty label then leaves messages
    // opening with no name.
    return QString();
}

bool hasControlCharacter(const QString &value) {
    for (const QChar c : value)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

bool hasDirectionControl(const QString &value) {
    for (const QChar c : value) {
        // Each character is compared as a single UTF-16 unit, since every listed character lies in
        // the Basic Multilingual Plane and no surrogate pair needs joining.
        const char16_t u = c.unicode();
        if (u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
            (u >= 0x2066 && u <= 0x2069))
            return true;
    }
    return false;
}

QString directionControlMessage(const QString &label) {
    return label + QStringLiteral("不能含有改变文字方向的控制字符！");
}

QString check(Field field, const QString &value) {
    return check(field, value, label(field));
}

QString tooLong(const QString &label, int width) {
    return label + QStringLiteral("不能超过") + QString::number(width) + QStringLiteral("个字符！");
}

QString check(Field field, const QString &value, const QString &label) {
    // Length comes first. A 300-unit remark gets the width message (limit 255) even if it also
    // holds a tab, so only one problem is ever reported.
    if (value.size() > width(field))
        return tooLong(label, width(field));
    if (hasControlCharacter(value))
        return label + QStringLiteral("不能含有控制字符！");
    // A remark is shown beside the file's name, and could turn it as well.
    const bool shownWithNames = field == Field::AccountName || field == Field::Receiver ||
                                field == Field::FolderName || field == Field::Remark;
    if (shownWithNames && hasDirectionControl(value))
        return directionControlMessage(label);
    return QString();
}

} // namespace FieldLimits
