#pragma once

#include <QString>

// The program's launcher on the user's desktop: a desktop entry "Ostrelle.desktop" that starts
// this executable, this platform's counterpart of a desktop shortcut.
namespace DesktopLauncher {

// The user's desktop folder as the XDG user folders name it; empty when it does not exist
// (then no launcher is made, rather than a stray file somewhere else).
QString desktopFolder();

// The text of the desktop entry that starts program, with icon when one is given. Empty when
// the path cannot be written into a desktop entry (a control character in it).
QString entryText(const QString &program, const QString &icon = QString());

// Creates or replaces <folder>/Ostrelle.desktop, executable as desktops expect of a trusted
// launcher. False when the folder is missing or the file cannot be written.
bool create(const QString &folder, const QString &program, const QString &icon = QString());

} // namespace DesktopLauncher
