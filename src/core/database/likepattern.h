#pragma once

#include <QString>

// LIKE patterns that mean the same on SQLite, PostgreSQL and SQL Server. A statement that binds
// one writes "like ? escape '!'": without an escape clause PostgreSQL reads a backslash as one,
// and SQL Server reads "[" as the start of a character class.
namespace LikePattern {

// The escape character the patterns are written with. "!" needs no quoting in any dialect.
constexpr QLatin1Char escapeCharacter('!');

// Every character of text stands for itself: %, _, [ and ! are escaped.
QString literal(const QString &text);

// The % and _ of text stay wildcards, as a user who types them into a search box means them;
// every other character stands for itself.
QString keepingWildcards(const QString &text);

// Matches a value that holds text anywhere: % + literal(text) + %.
QString containing(const QString &text);

} // namespace LikePattern
