#pragma once

#include <QString>

// Titles of the commands' boxes: the application title, for a box without a title of its own,
// and the literal "Ostrelle" where a box carries one.
inline QString appTitle() {
    return QStringLiteral("Tarnwick");
}
inline QString ostrelleTitle() {
    return QStringLiteral("Ostrelle");
}
