#include "database/fieldlimits.h"

namespace FieldLimits {

int width(Field field) {
    switch (field) {
    case Field::AccountName:
    case Field::Receiver:
        return 50;
    case Field::FolderName:
        return 100;
    case Field::Password:
    case Field::Remark:
    case Field::SearchKeyword:
        return 255;
    }
    return 0;
}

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
    }
    return QString();
}

bool hasControlCharacter(const QString &value) {
    for (const QChar c : value)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

QString check(Field field, const QString &value) {
    return check(field, value, label(field));
}

QString tooLong(const QString &label, int width) {
    return label + QStringLiteral("不能超过") + QString::number(width) + QStringLiteral("个字符！");
}

QString check(Field field, const QString &value, const QString &label) {
    if (value.size() > width(field))
        return tooLong(label, width(field));
    if (hasControlCharacter(value))
        return label + QStringLiteral("不能含有控制字符！");
    return QString();
}

} // namespace FieldLimits
