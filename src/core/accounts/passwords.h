#pragma once

#include <QString>

// Account passwords are kept as libsodium Argon2id strings (crypto_pwhash_str): salted, slow and
// self-describing, so any other tool of the service can verify them. Accounts made by older
// clients may still hold their password in plain text; those verify by comparison and are
// re-hashed at their next sign-in.
namespace Passwords {

// Trailing blanks never count. The service's database always compared passwords that way, so
// "abc" and "abc " were the same password, and accounts made then must keep signing in.
QString normalized(const QString &password);

// The Argon2id string of a password; empty only when libsodium cannot hash (out of memory).
QString hash(const QString &password);

// True when the stored value is one of libsodium's password hash strings.
bool isHash(const QString &stored);

// True when the typed password is the one the stored value (a hash or plain text) stands for.
bool verify(const QString &stored, const QString &typed);

} // namespace Passwords
