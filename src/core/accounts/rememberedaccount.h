#pragma once

#include <QString>

// The account remembered for the automatic sign-in, in the per-user settings store: the
// application "tarnwick bxs 0.0.1", section "_System", keys "_User", "_ ps" and "_ShowSelect".
// It is an INI file in the user's XDG config folder; nothing else is kept there. "_ ps" holds
// the password as stored in the database (its hash), never the typed password.
class RememberedAccount {
public:
    // <XDG config>/tarnwick bxs 0.0.1.ini
    static QString defaultPath();

    explicit RememberedAccount(const QString &path = defaultPath());

    QString path() const { return m_path; }
    // A missing entry reads as the empty text.
    QString user() const;
    QString storedPassword() const;

    // Writes "_ShowSelect" = "False", "_User" and "_ ps", in that order. False when the file
    // cannot be written.
    bool save(const QString &user, const QString &storedPassword);

private:
    QString m_path;
};
