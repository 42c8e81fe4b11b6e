#pragma once

#include <QString>

// The columns that values typed by users go into, and the one check each such value passes
// before any statement sees it. The widths are those of schema/postgresql.sql; SQLite ignores
// widths and PostgreSQL refuses a value that exceeds one, so only a check made here gives the
// same answer on every backend.
namespace FieldLimits {

enum class Field {
    AccountName,   // name.us
    Password,      // name.password
    FolderName,    // fwjj.wjj
    Remark,        // lbname.bz
    Receiver,      // the account a personal share goes to: lbname.us, an account name
    SearchKeyword, // matched against lbname.name
    FolderKey,     // the folder a file is stored into: lbname.lx
    RemoteName,    // a stored file's stamped name: lbname.name, reservation.name
};

// The column's width. Values are measured in UTF-16 units (QString::size()): never fewer than
// the characters PostgreSQL counts, and exactly what NVARCHAR counts on SQL Server.
constexpr int width(Field field) {
    switch (field) {
    case Field::AccountName:
    case Field::Receiver:
        return 50;
    case Field::FolderName:
        return 100;
    case Field::Password:
    case Field::Remark:
    case Field::SearchKeyword:
    case Field::RemoteName:
        return 255;
    case Field::FolderKey:
        return 400;
    }
    return 0;
}

// How a message names the value: 账号名称, 密码, 目录名称, 备注, 分享人员名称, 关键字, 目录路径,
// 文件名.
QString label(Field field);

// Empty when the value fits the field's column and holds no control character (NUL, CR, LF,
// tab and the other characters of Unicode category Cc), and, for names (accounts, receivers,
// folders), no control of the writing direction; otherwise the message to show, for example
// "账号名称不能超过50个字符！" or "备注不能含有控制字符！". The second form names the value by
// label instead, for fields that share a column ("新密码", "原密码").
QString check(Field field, const QString &value);
QString check(Field field, const QString &value, const QString &label);

bool hasControlCharacter(const QString &value);

// Whether the value holds one of Unicode's Bidi_Control characters (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069): a name holding one can display as another name, such as
// a program's name that reads as a picture's.
bool hasDirectionControl(const QString &value);
// "<label>不能含有改变文字方向的控制字符！"
QString directionControlMessage(const QString &label);

// The message for a value longer than width, e.g. "文件名不能超过253个字符！", for widths that
// are not a field's own (a name that a stamp shares a column with).
QString tooLong(const QString &label, int width);

} // namespace FieldLimits
