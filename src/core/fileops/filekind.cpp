/*
 * Picks the list picture from the lower-cased text after the last dot: "a.TXT" gives "txt" and 1,
 * and "notes." gives the empty text, listed last, and 1.
 */
#include "fileops/filekind.h"

#include <QStringList>

int GetImageNumber(const QString &strFileName) {
    const int dot = strFileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = (dot < 0 ? strFileName : strFileName.mid(dot + 1)).toLower();
    static const QStringList plain = {
        QStringLiteral("txt"), QStringLiteral("htm"), QStringLiteral("html"), QStringLiteral("lst"),
        QStringLiteral("log"), QStringLiteral("ini"), QStringLiteral("inf"),  QString()};
    return plain.contains(ext) ? 1 : 2;
}
