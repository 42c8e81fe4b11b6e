#pragma once

#include <QString>

// The account remembered for the automatic sign-in, in the per-user settings store: the
// application "tarnwick bxs 0.0.1", section "_System", keys "_User", "_ ps" and "_ShowSelect".
// It is an INI file in the user's XDG config folder, readable by its owner only from the moment
// it exists; nothing else is kept there. "_ ps" holds the sign-in token (Accounts::remember),
// never the password nor its hash.
class RememberedAccount {
public:
    // <XDG config>/tarnwick bxs 0.0.1.ini
    static QString defaultPath();

    explicit RememberedAccount(const QString &path = defaultPath());

    QString path() const { return m_path; }
    // A missing entry reads as the empty text.
    QString user() const;
    QString token() const;

    // Writes "_ShowSelect" = "False", "_User" and "_ ps", in that order. False when the file
    // cannot be written, or cannot be kept to its owner (then nothing is written).
    bool save(const QString &user, const QString &token);
    // Empties "_ ps": a token that signs in no more, or a value an older client left there.
    bool forgetToken();

private:
    bool ownerOnly() const;

    QString m_path;
};
