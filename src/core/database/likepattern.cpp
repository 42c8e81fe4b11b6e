/*
 * Builds LIKE patterns in one escaping pass. literal and keepingWildcards differ only in whether %
 * and _ are escaped.
 */
#include "database/likepattern.h"

namespace LikePattern {

namespace {
QString escaped(const QString &text, bool wildcards) {
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const bool wildcard = c == QLatin1Char('%') || c == QLatin1Char('_');
        // Both modes escape ! and [, so "a!b" becomes "a!!b" in each. Only literal turns "50%"
        // into "50!%".
        if (c == escapeCharacter || c == QLatin1Char('[') || (wildcard && !wildcards))
            out += escapeCharacter;
        out += c;
    }
    return out;
}
} // namespace

QString literal(const QString &text) {
    return escaped(text, false);
}

QString keepingWildcards(const QString &text) {
    return escaped(text, true);
}

QString containing(const QString &text) {
    return QLatin1Char('%') + literal(text) + QLatin1Char('%');
}

} // namespace LikePattern
