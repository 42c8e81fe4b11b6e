#pragma once

#include <QString>

// Account passwords are kept as libsodium Argon2id strings (crypto_pwhash_str): salted, slow and
// self-describing, so any other tool of the service can verify them. Accounts made by older
// clients may still hold their password in plain text; those verify by comparison and are
// re-hashed at their next sign-in.
namespace Passwords {

// Trailing blanks never count. The service's database always compared passwords that way, so
// "abc" and "abc " were the same password, and accounts made then must keep signing in. New
// passwords may not begin or end with a blank (AccountRules), so for them nothing is dropped.
QString normalized(const QString &password);

// The Argon2id string of a password; empty only when libsodium cannot hash (out of memory).
QString hash(const QString &password);

// True when the stored value is one of libsodium's password hash strings.
bool isHash(const QString &stored);

// True when the typed password is the one the stored value (a hash or plain text) stands for.
// An empty or missing stored password (or one of blanks only) stands for none: nothing typed
// verifies against it, nor does an empty password against anything.
bool verify(const QString &stored, const QString &typed);

// Verifies the typed password against a hash that no password has (made once, with the same
// parameters as every account's), so that a sign-in that found no hash to verify costs as much
// as one that did.
void verifyNothing(const QString &typed);

// The remembered sign-in. A token is 256 random bits as 64 lower-case hexadecimal digits; the
// database keeps only its digest (BLAKE2b-256, also as 64 hexadecimal digits), so neither the
// settings file of another user nor a copy of the database signs anyone in on its own.
QString newToken();
// True for text of a token's form; a hash or password an older client remembered is not.
bool isToken(const QString &text);
// The digest kept for a token; also made of the stored password a token was made under, so a
// password changed by any means leaves the token behind.
QString digest(const QString &text);
// The seal of a remembered sign-in: SHA-256 of the stored password, as 64 hexadecimal digits,
// which the database can compute itself where clients may not read the password.
QString seal(const QString &stored);

// The hash a typed password gives under the setting of a stored hash (its algorithm, costs and
// salt: the stored string up to its last "$"), complete as crypto_pwhash_str writes it: equal
// to the stored hash exactly when the password is the account's. Empty for a setting that is
// not one of libsodium's, or when libsodium cannot hash.
QString hashWithSetting(const QString &setting, const QString &typed);

} // namespace Passwords
