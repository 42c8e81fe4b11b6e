#include "desktoplauncher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
bool hasControlCharacter(const QString &s) {
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

// A string value of a desktop entry: the backslash is the one character to escape once
// control characters are ruled out.
QString escapeValue(const QString &s) {
    QString out = s;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return out;
}

// One argument of the Exec key: always quoted, with the characters the quoting reserves
// escaped, and "%" doubled so that no part of a path reads as a field code.
QString quoteArgument(const QString &s) {
    QString out;
    for (const QChar c : s) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + out + QLatin1Char('"');
}
} // namespace

namespace DesktopLauncher {

QString desktopFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return QString();
    // Without a desktop of its own the home folder stands in for it; do not litter it.
    if (QDir(folder) == QDir::home())
        return QString();
    return folder;
}

QString entryText(const QString &program, const QString &icon) {
    if (program.isEmpty() || hasControlCharacter(program) || hasControlCharacter(icon))
        return QString();
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Version=1.0\n"
                                  "Name=Ostrelle\n");
    text += QStringLiteral("Exec=") + escapeValue(quoteArgument(program)) + QLatin1Char('\n');
    if (!icon.isEmpty())
        text += QStringLiteral("Icon=") + escapeValue(icon) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    return text;
}

bool create(const QString &folder, const QString &program, const QString &icon) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    const QString text = entryText(program, icon);
    if (text.isEmpty())
        return false;
    const QString path = QDir(folder).filePath(QStringLiteral("Ostrelle.desktop"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    if (!file.commit())
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                           QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                           QFileDevice::ExeOther);
}

} // namespace DesktopLauncher
