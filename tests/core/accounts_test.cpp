/*
 * Tests, under QtTest, the account code: password hashing and checking, the rules that accept or
 * refuse names and passwords, the SQL account store on each database kind, and the settings file
 * that remembers an account. Passwords supplies hash, verify, token and digest helpers, and
 * AccountRules checks input without a database. SqlAccounts reads and writes the name and
 * remembered tables through a TestDatabase made per test. RememberedAccount writes the settings
 * file. Each slot ending in _data fills the rows for the slot of the same name. initTestCase runs
 * first and stores one hash that several tests compare against.
 */
#include "accounts/accountrules.h"
#include "accounts/passwords.h"
#include "accounts/rememberedaccount.h"
#include "accounts/sqlaccounts.h"
#include "testdatabase.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using Outcome = Result::Code;

// QtTest runs each private slot as one test, in declaration order, and runs a slot once per row of
// its _data companion.
class AccountsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before any test and fills m_hashOfSecret, which the checks of stored hashes below
    // rely on.
    void initTestCase();

    void passwordsAreSaltedArgon2id();
    void trailingBlanksNeverCount();
    void registrationRules_data();
    void registrationRules();
    void passwordChangeChecks_data();
    void passwordChangeChecks();
    void nameIsCheckedOnEveryCharacter_data();
    void nameIsCheckedOnEveryCharacter();
    void passwordChangeLimits_data();
    void passwordChangeLimits();
    void blanksAtTheEnds_data();
    void blanksAtTheEnds();
    void tokensAreRandomAndOnlyTheirDigestIsKept();

    // One row per backend listed by TestDatabase::kinds(). The one-line _data slots below forward
    // to it, so each database test runs once on every kind.
    void kinds_data();
    void signInFindsByNameAndVerifies_data() { kinds_data(); }
    void signInFindsByNameAndVerifies();
    void plainTextAccountIsRehashedAtSignIn_data() { kinds_data(); }
    void plainTextAccountIsRehashedAtSignIn();
    void rememberedSignInNeedsItsToken_data() { kinds_data(); }
    void rememberedSignInNeedsItsToken();
    void tokensEndWithThePassword_data() { kinds_data(); }
    void tokensEndWithThePassword();
    // Builds its own rows, because it needs a stored value and a typed password in each row as
    // well as the kind.
    void emptyStoredPasswordsNeverSignIn_data();
    void emptyStoredPasswordsNeverSignIn();
    void plainPasswordEndingInBlanksSignsInAndIsHashed_data() { kinds_data(); }
    void plainPasswordEndingInBlanksSignsInAndIsHashed();
    void registrationChecksAndInserts_data() { kinds_data(); }
    void registrationChecksAndInserts();
    void namesDifferByMoreThanCase_data() { kinds_data(); }
    void namesDifferByMoreThanCase();
    void passwordChangeUpdatesTheHash_data() { kinds_data(); }
    void passwordChangeUpdatesTheHash();
    // Crosses every kind with an operation, a name, a password and the message expected for that
    // pair.
    void unfitValuesNeverReachTheDatabase_data();
    void unfitValuesNeverReachTheDatabase();
    void valuesAtTheLimitsAreAccounts_data() { kinds_data(); }
    void valuesAtTheLimitsAreAccounts();

    void failingStatementsAreNeverSuccess();
    void rememberedAccountStore();
    void rememberedAccountFileIsOwnersOnly_data();
    void rememberedAccountFileIsOwnersOnly();

private:
    // Hash of "secret1" made once and shared. Argon2id is costly by design, so the tests avoid
    // hashing the same password again.
    QString m_hashOfSecret;
};

void AccountsTest::initTestCase() {
    // Every test that compares against this value depends on it being set here first.
    m_hashOfSecret = Passwords::hash(QStringLiteral("secret1"));
}

void AccountsTest::passwordsAreSaltedArgon2id() {
    // Argon2 encoded hashes begin with the variant name between dollar signs, so this prefix shows
    // which variant was used.
    QVERIFY(m_hashOfSecret.startsWith(QLatin1String("$argon2id$")));
    QVERIFY(!m_hashOfSecret.contains(QLatin1String("secret1")));
    const QString again = Passwords::hash(QStringLiteral("secret1"));
    QVERIFY(again != m_hashOfSecret); // a fresh salt each time
    QVERIFY(Passwords::verify(again, QStringLiteral("secret1")));
    QVERIFY(Passwords::verify(m_hashOfSecret, QStringLiteral("secret1")));
    // A change of case alone fails, so the comparison is case-sensitive.
    QVERIFY(!Passwords::verify(m_hashOfSecret, QStringLiteral("Secret1")));
    // An empty typed value never matches a real hash.
    QVERIFY(!Passwords::verify(m_hashOfSecret, QString()));
    // A non-ASCII password ending in a quote has to verify with that quote; dropping the quote
    // fails.
    const QString chinese = Passwords::hash(QStringLiteral("密码密码密码'"));
    QVERIFY(Passwords::verify(chinese, QStringLiteral("密码密码密码'")));
    QVERIFY(!Passwords::verify(chinese, QStringLiteral("密码密码密码")));
    // Plain text from older clients compares as text.
    QVERIFY(!Passwords::isHash(QStringLiteral("secret1")));
    // Because isHash is false, verify falls back to comparing the text itself, and the next line
    // shows this is still an exact comparison.
    QVERIFY(Passwords::verify(QStringLiteral("secret1"), QStringLiteral("secret1")));
    QVERIFY(!Passwords::verify(QStringLiteral("secret1"), QStringLiteral("secret2")));
}

// Trailing blanks are ignored on both sides, typed or stored, for hashes and plain text alike.
// Leading and inner blanks still count.
void AccountsTest::trailingBlanksNeverCount() {
    // The hash of "secret1" accepts "secret1  ", so blanks are removed from the end of the typed
    // value before it is checked.
    QVERIFY(Passwords::verify(m_hashOfSecret, QStringLiteral("secret1  ")));
    QVERIFY(!Passwords::verify(m_hashOfSecret, QStringLiteral(" secret1")));
    // Here the stored plain text carries the blanks: "abc  " stored matches "abc" typed.
    QVERIFY(Passwords::verify(QStringLiteral("abc  "), QStringLiteral("abc")));
    QVERIFY(Passwords::verify(QStringLiteral("abc"), QStringLiteral("abc ")));
    QVERIFY(!Passwords::verify(QStringLiteral("abc"), QStringLiteral("ab c")));
}

// Rows for the bool-only registration check. They probe the six-character minimum, the match
// between password and repeat, empty fields, and the first character of the name.
void AccountsTest::registrationRules_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<bool>("refused");
    const QString six = QStringLiteral("abc123");
    // Six characters pass and five are refused, so the minimum is exactly six.
    QTest::newRow("six characters twice") << "tom" << six << six << false;
    QTest::newRow("five characters") << "tom"
                                     << "abc12"
                                     << "abc12" << true;
    QTest::newRow("differ") << "tom" << six << "abc124" << true;
    // The repeat must match with case included.
    QTest::newRow("differ in case only") << "tom" << six << "ABC123" << true;
    QTest::newRow("empty name") << "" << six << six << true;
    QTest::newRow("empty password") << "tom"
                                    << "" << six << true;
    QTest::newRow("empty repeat") << "tom" << six << "" << true;
    QTest::newRow("all empty") << ""
                               << ""
                               << "" << true;
    // A name that starts with a Chinese or accented letter is refused, yet the same letters later
    // in the name pass. A digit first also passes.
    QTest::newRow("Chinese first") << QStringLiteral("张三") << six << six << true;
    QTest::newRow("Chinese later") << QStringLiteral("tom张三") << six << six << false;
    QTest::newRow("accented first") << QStringLiteral("émile") << six << six << true;
    QTest::newRow("digit and quote") << "1o'neil" << six << six << false;
    // Six Chinese characters meet the minimum, so length is counted in characters here.
    QTest::newRow("long Chinese password")
        << "tom" << QStringLiteral("六个汉字密码") << QStringLiteral("六个汉字密码") << false;
}

// Compares only the refused flag. Its message, if any, comes from registrationProblem, which the
// later tests check.
void AccountsTest::registrationRules() {
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, repeat);
    QFETCH(bool, refused);
    QCOMPARE(AccountRules::registrationRefused(name, password, repeat), refused);
}

// The expected column holds the enum as an int, so QFETCH needs no metatype registered for
// AccountRules::PasswordChange. The legacy column switches the stored value to plain text.
void AccountsTest::passwordChangeChecks_data() {
    QTest::addColumn<QString>("oldPassword");
    QTest::addColumn<QString>("newPassword");
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<int>("expected");
    using C = AccountRules::PasswordChange;
    QTest::newRow("ok") << "secret1"
                        << "newpw1"
                        << "newpw1" << false << int(C::Ok);
    // Any one of the three fields being empty gives Empty, whatever the other two hold.
    QTest::newRow("old empty") << ""
                               << "newpw1"
                               << "newpw1" << false << int(C::Empty);
    QTest::newRow("new empty") << "secret1"
                               << ""
                               << "newpw1" << false << int(C::Empty);
    QTest::newRow("repeat empty") << "secret1"
                                  << "newpw1"
                                  << "" << false << int(C::Empty);
    QTest::newRow("five characters") << "secret1"
                                     << "newp1"
                                     << "newp1" << false << int(C::TooSimple);
    // The checks run in order: a short password is reported before a wrong old one.
    QTest::newRow("short and wrong old") << "wrong"
                                         << "newp1"
                                         << "newp1" << false << int(C::TooSimple);
    QTest::newRow("repeat differs") << "secret1"
                                    << "newpw1"
                                    << "newpw2" << false << int(C::Differ);
    // The repeat must match the new password with case included.
    QTest::newRow("repeat differs in case") << "secret1"
                                            << "newpw1"
                                            << "NEWPW1" << false << int(C::Differ);
    // A differing repeat is reported before a wrong old password, so the order is Empty,
    // TooSimple, Differ, WrongOld.
    QTest::newRow("differs and wrong old") << "wrong"
                                           << "newpw1"
                                           << "newpw2" << false << int(C::Differ);
    QTest::newRow("wrong old") << "secret2"
                               << "newpw1"
                               << "newpw1" << false << int(C::WrongOld);
    // A plain-text stored password is compared as text and accepted.
    QTest::newRow("legacy plain old") << "secret1"
                                      << "newpw1"
                                      << "newpw1" << true << int(C::Ok);
    // "secret" is a prefix of the stored "secret1" and is still WrongOld, so no prefix matching
    // takes place.
    QTest::newRow("legacy wrong old") << "secret"
                                      << "newpw1"
                                      << "newpw1" << true << int(C::WrongOld);
}

void AccountsTest::passwordChangeChecks() {
    QFETCH(QString, oldPassword);
    QFETCH(QString, newPassword);
    QFETCH(QString, repeat);
    QFETCH(bool, legacy);
    QFETCH(int, expected);
    // Legacy rows compare against the plain text "secret1"; the other rows compare against the
    // shared Argon2id hash.
    const QString stored = legacy ? QStringLiteral("secret1") : m_hashOfSecret;
    QCOMPARE(int(AccountRules::checkPasswordChange(oldPassword, newPassword, repeat, stored)),
             expected);
}

// nameProblem returns the message for the first problem it finds, or an empty QString when the
// name is fine.
void AccountsTest::nameIsCheckedOnEveryCharacter_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("problem");
    const QString control = QStringLiteral("账号名称不能含有控制字符！");
    const QString slash = QStringLiteral("账号名称不能含有“/”或“\\”！");
    const QString direction = QStringLiteral("账号名称不能含有改变文字方向的控制字符！");
    QTest::newRow("plain") << "tom" << QString();
    QTest::newRow("Chinese later") << QStringLiteral("tom张三") << QString();
    QTest::newRow("quote, blank, dot, at") << QStringLiteral("o'neil j.@x") << QString();
    // One 'a' plus 49 CJK characters makes 1 + 49 = 50 characters. That passes, so the limit
    // counts characters, not UTF-8 bytes, which would come to 148 here.
    QTest::newRow("50 characters")
        << QString(QLatin1Char('a') + QString(49, QChar(0x6C49))) << QString();
    // 51 characters exceeds the 50 allowed by one.
    QTest::newRow("51 characters")
        << QString(51, QLatin1Char('a')) << QStringLiteral("账号名称不能超过50个字符！");
    // Control characters are refused wherever they sit: at the end, in the middle, NUL, tab,
    // escape, and DEL at 0x7F even though it is above the C0 range.
    QTest::newRow("CR") << QStringLiteral("tom\r") << control;
    QTest::newRow("LF inside") << QStringLiteral("to\nm") << control;
    // The x after the NUL puts it inside the name rather than at the end.
    QTest::newRow("NUL") << QString(QStringLiteral("tom") + QChar(0) + QStringLiteral("x"))
                         << control;
    QTest::newRow("tab") << QStringLiteral("t\tom") << control;
    QTest::newRow("escape") << QStringLiteral("tom\x1b[31m") << control;
    QTest::newRow("DEL") << QStringLiteral("tom\x7f") << control;
    // Slash and backslash share one message and are refused anywhere, including in the last
    // position.
    QTest::newRow("slash") << "tom/jerry" << slash;
    QTest::newRow("backslash") << "tom\\jerry" << slash;
    QTest::newRow("backslash last") << "tom\\" << slash;
    // Each code point here is appended to an otherwise fine name and gets its own row, labelled by
    // its U+ value.
    const char16_t turning[] = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066,
                                0x2067, 0x2068, 0x2069, 0x200E, 0x200F, 0x061C};
    for (const char16_t u : turning)
        QTest::addRow("U+%04X", unsigned(u))
            << QString(QStringLiteral("tom") + QChar(u)) << direction;
    // Names that look like another: invisible characters, blanks at the ends.
    const QString format = QStringLiteral("账号名称不能含有看不见的格式字符！");
    const QString blank = QStringLiteral("账号名称不能以空格开头或结尾！");
    // Each of these is appended after "alice". The row at 227 then places one inside the name.
    const char16_t invisible[] = {0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF, 0x00AD};
    for (const char16_t u : invisible)
        QTest::addRow("alice U+%04X", unsigned(u))
            << QString(QStringLiteral("alice") + QChar(u)) << format;
    QTest::newRow("invisible inside")
        << QString(QStringLiteral("al") + QChar(0x200B) + QStringLiteral("ice")) << format;
    // Blanks at either end are refused, and that includes the ideographic space U+3000 and the
    // no-break space U+00A0, not only ASCII space.
    QTest::newRow("trailing blank") << QStringLiteral("alice ") << blank;
    QTest::newRow("leading blank") << QStringLiteral(" alice") << blank;
    QTest::newRow("ideographic blank last") << QStringLiteral("alice\u3000") << blank;
    QTest::newRow("no-break blank last") << QStringLiteral("alice\u00A0") << blank;
    // The width is said before the characters, whichever comes first.
    QTest::newRow("long with slash")
        << QString(QStringLiteral("a/") + QString(60, QLatin1Char('b')))
        << QStringLiteral("账号名称不能超过50个字符！");
}

void AccountsTest::nameIsCheckedOnEveryCharacter() {
    QFETCH(QString, name);
    QFETCH(QString, problem);
    QCOMPARE(AccountRules::nameProblem(name), problem);
    // The four-line rules do not see these; registration checks them afterwards.
    const QString six = QStringLiteral("abc123");
    // With a valid six-character password, registrationProblem returns exactly the name's message,
    // so registration hands name problems on unchanged.
    QCOMPARE(AccountRules::registrationProblem(name, six, six), problem);
}

// Rows for the length and control-character limits of the password change. Each field over its
// limit gets its own message, and Unfit is the code that carries one.
void AccountsTest::passwordChangeLimits_data() {
    QTest::addColumn<QString>("oldPassword");
    QTest::addColumn<QString>("newPassword");
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("problem");
    using C = AccountRules::PasswordChange;
    // 255 characters is the longest value allowed; 256 is one over.
    const QString longest(255, QLatin1Char('n'));
    const QString over(256, QLatin1Char('n'));
    QTest::newRow("new of 255") << "secret1" << longest << longest << int(C::Ok) << QString();
    QTest::newRow("new of 256") << "secret1" << over << over << int(C::Unfit)
                                << QStringLiteral("新密码不能超过255个字符！");
    QTest::newRow("old of 256") << QString(256, QLatin1Char('o')) << "newpw1"
                                << "newpw1" << int(C::Unfit)
                                << QStringLiteral("原密码不能超过255个字符！");
    // The repeat is checked for length by itself. A 256-character repeat beside a 255-character
    // new password is Unfit, not Differ.
    QTest::newRow("repeat of 256") << "secret1" << longest << over << int(C::Unfit)
                                   << QStringLiteral("再次输入的密码不能超过255个字符！");
    // A NUL at the end of the new password and its repeat gives Unfit with the control-character
    // message for the new field.
    QTest::newRow("NUL in new") << "secret1" << QString(QStringLiteral("newpw1") + QChar(0))
                                << QString(QStringLiteral("newpw1") + QChar(0)) << int(C::Unfit)
                                << QStringLiteral("新密码不能含有控制字符！");
    // The old password is checked for control characters too, so a trailing LF is reported before
    // anything is compared with the stored hash.
    QTest::newRow("LF in old") << "secret1\n"
                               << "newpw1"
                               << "newpw1" << int(C::Unfit)
                               << QStringLiteral("原密码不能含有控制字符！");
    // Empty fields are said first, then the width, then the old rules.
    QTest::newRow("empty before width") << "" << over << over << int(C::Empty) << QString();
    // A 256-character new password with a three-character repeat gives Unfit for width, ahead of
    // both TooSimple and Differ.
    QTest::newRow("width before too simple") << "secret1" << over << "abc" << int(C::Unfit)
                                             << QStringLiteral("新密码不能超过255个字符！");
}

// Passes the optional out-parameter, which passwordChangeChecks leaves out.
void AccountsTest::passwordChangeLimits() {
    QFETCH(QString, oldPassword);
    QFETCH(QString, newPassword);
    QFETCH(QString, repeat);
    QFETCH(int, expected);
    QFETCH(QString, problem);
    // Starts empty. The Empty row expects it to stay empty, so only Unfit writes a message.
    QString told;
    QCOMPARE(int(AccountRules::checkPasswordChange(oldPassword, newPassword, repeat, m_hashOfSecret,
                                                   &told)),
             expected);
    QCOMPARE(told, problem);
}

// Every row is six characters or more, so the only thing that varies is where the blanks sit.
void AccountsTest::blanksAtTheEnds_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("refused");
    // Six blanks meet the length rule and are refused only because they sit at the ends.
    QTest::newRow("six blanks") << QStringLiteral("      ") << true;
    QTest::newRow("two letters, four blanks") << QStringLiteral("ab    ") << true;
    QTest::newRow("four blanks, two letters") << QStringLiteral("    ab") << true;
    QTest::newRow("leading blank") << QStringLiteral(" secret1") << true;
    QTest::newRow("trailing blank") << QStringLiteral("secret1 ") << true;
    QTest::newRow("ideographic blank at the end") << QStringLiteral("secret1\u3000") << true;
    QTest::newRow("no-break blank first") << QStringLiteral("\u00A0secret1") << true;
    // A blank inside the password is accepted.
    QTest::newRow("blank inside") << QStringLiteral("sec ret1") << false;
    QTest::newRow("no blank") << QStringLiteral("secret1") << false;
}

// A blank at either end does not count where passwords are compared and cannot be seen where
// they are typed: registration and the password change refuse it, and say why.
void AccountsTest::blanksAtTheEnds() {
    QFETCH(QString, password);
    QFETCH(bool, refused);
    // Six characters or more: the four-line rules let every row through.
    QVERIFY(!AccountRules::registrationRefused(QStringLiteral("tom"), password, password));
    // Registration gives the plain password message, which differs from the new-field message the
    // change gives at 318.
    QCOMPARE(AccountRules::registrationProblem(QStringLiteral("tom"), password, password),
             refused ? QStringLiteral("密码不能以空格开头或结尾！") : QString());
    QString problem;
    // Returns Unfit for a blank at either end and Ok otherwise, given the correct old password
    // "secret1".
    QCOMPARE(int(AccountRules::checkPasswordChange(QStringLiteral("secret1"), password, password,
                                                   m_hashOfSecret, &problem)),
             int(refused ? AccountRules::PasswordChange::Unfit : AccountRules::PasswordChange::Ok));
    QCOMPARE(problem, refused ? QStringLiteral("新密码不能以空格开头或结尾！") : QString());
}

// Tokens are 64 lowercase hex characters. Only their digest goes to the database, and it has the
// same length, is deterministic, and differs from the token.
void AccountsTest::tokensAreRandomAndOnlyTheirDigestIsKept() {
    const QString token = Passwords::newToken();
    // 64 hex digits at 4 bits each make 256 bits.
    QCOMPARE(token.size(), 64); // 256 bits
    QVERIFY(Passwords::isToken(token));
    QVERIFY(Passwords::newToken() != token);
    const QString digest = Passwords::digest(token);
    QCOMPARE(digest.size(), 64);
    QVERIFY(digest != token);
    // Hashing the same token twice must give the same digest; stored digests are found by this.
    QCOMPARE(Passwords::digest(token), digest);
    // What older clients remembered has no token's form.
    QVERIFY(!Passwords::isToken(m_hashOfSecret));
    QVERIFY(!Passwords::isToken(QStringLiteral("secret1")));
    QVERIFY(!Passwords::isToken(QString()));
    // isToken rejects uppercase, so only lowercase hex has the form, and 63 characters is one too
    // few.
    QVERIFY(!Passwords::isToken(token.toUpper()));
    QVERIFY(!Passwords::isToken(token.left(63)));
}

void AccountsTest::kinds_data() {
    QTest::addColumn<QString>("kind");
    // qPrintable turns the kind into the row name the QtTest output shows.
    for (const QString &k : TestDatabase::kinds())
        QTest::newRow(qPrintable(k)) << k;
}

namespace {
// Reads the password column of the name row for one us value. A NULL comes back as an empty
// QString through toString.
QString storedPassword(TestDatabase &t, const QString &user) {
    return t.scalar(QStringLiteral("select password from name where us = ?"), {user}).toString();
}
} // namespace

void AccountsTest::signInFindsByNameAndVerifies() {
    QFETCH(QString, kind);
    TestDatabase t(kind);
    OSTRELLE_REQUIRE_DB(t);
    // SqlAccounts works on the connection the TestDatabase opened for this kind.
    SqlAccounts accounts(t.db());
    // Quotes and Chinese are stored and found literally.
    const QString name = QStringLiteral("o'neil");
    const QString password = QStringLiteral("pa'ss 密码");
    // create returns a Fetched holding a result code and an Account. Its key is the hash written
    // to the password column, as the next checks show.
    const Fetched<Account> made = accounts.create(name, password);
    QCOMPARE(made.result, Outcome::Ok);
    const Account created = made.value;
    QCOMPARE(created.user, name);
    QCOMPARE(storedPassword(t, name), created.key);
    QVERIFY(Passwords::isHash(created.key));
    // create writes 1 to the jb column.
    QCOMPARE(t.scalar(QStringLiteral("select jb from name where us = ?"), {name}).toInt(), 1);

    const Fetched<Account> in = accounts.signIn(name, password);
    QCOMPARE(in.result, Outcome::Ok);
    QCOMPARE(in.value.user, name);
    QCOMPARE(in.value.key, created.key);
    // A prefix of the right password does not sign in.
    QCOMPARE(accounts.signIn(name, QStringLiteral("pa'ss")).result, Outcome::NotFound);
    // A name carrying quotes and an or clause is taken as a literal name, so no account matches
    // it.
    QCOMPARE(accounts.signIn(QStringLiteral("o'neil' or '1'='1"), password).result,
             Outcome::NotFound);
    // Empty name and password give NotFound, not a failure.
    QCOMPARE(accounts.signIn(QString(), QString()).result, Outcome::NotFound);
    // The stored hash itself is no password.
    QCOMPARE(accounts.signIn(name, created.key).result, Outcome::NotFound);
}

// Accounts kept as plain text are upgraded to an Argon2id hash at the first successful sign-in. A
// failed attempt leaves the plain text as it was.
void AccountsTest::plainTextAccountIsRehashedAtSignIn() {
    QFETCH(QString, kind);
    TestDatabase t(kind);
    OSTRELLE_REQUIRE_DB(t);
    // jb is 4 here, not the 1 that create writes, so the check at 396 can show the rehash left it
    // untouched.
    QVERIFY(t.exec(QStringLiteral("insert into name (us, password, jb) values (?, ?, ?)"),
                   {QStringLiteral("old"), QStringLiteral("plain1"), 4}));
    SqlAccounts accounts(t.db());
    QCOMPARE(accounts.signIn(QStringLiteral("old"), QStringLiteral("wrong1")).result,
             Outcome::NotFound);
    QCOMPARE(storedPassword(t, QStringLiteral("old")), QStringLiteral("plain1"));

    // The server ignored trailing blanks; so does the first sign-in.
    const Fetched<Account> in = accounts.signIn(QStringLiteral("old"), QStringLiteral("plain1 "));
    QCOMPARE(in.result, Outcome::Ok);
    const QString stored = storedPassword(t, QStringLiteral("old"));
    QVERIFY(Passwords::isHash(stored));
    // The Account returned carries the new hash, not the old plain text.
    QCOMPARE(in.value.key, stored);
    QVERIFY(Passwords::verify(stored, QStringLiteral("plain1")));
    QCOMPARE(t.scalar(QStringLiteral("select jb from name where us = ?"), {QStringLiteral("old")})
                 .toInt(),
             4);

    QCOMPARE(accounts.signIn(QStringLiteral("old"), QStringLiteral("plain1")).result, Outcome::Ok);
    QCOMPARE(storedPassword(t, QStringLiteral("old")), stored); // hashed once only
    // After the rehash, a wrong password is still refused.
    QCOMPARE(accounts.signIn(QStringLiteral("old"), QStringLiteral("plain2")).result,
             Outcome::NotFound);
}

// Counts the remembered rows for one account.
static int tokensOf(TestDatabase &t, const QString &user) {
    return t.scalar(QStringLiteral("select count(*) from remembered where us = ?"), {user}).toInt();
}

// A remembered sign-in works only with a token that remember() issued for that same account.
void AccountsTest::rememberedSignInNeedsItsToken() {
    QFETCH(QString, kind);
    TestDatabase t(kind);
    OSTRELLE_REQUIRE_DB(t);
    SqlAccounts accounts(t.db());
    const Fetched<Account> madeAmy =
        accounts.create(QStringLiteral("amy"), QStringLiteral("secret1"));
    QCOMPARE(madeAmy.result, Outcome::Ok);
    const Account amy = madeAmy.value;
    const Fetched<Account> madeBob =
        accounts.create(QStringLiteral("bob"), QStringLiteral("secret2"));
    QCOMPARE(madeBob.result, Outcome::Ok);
    const Account bob = madeBob.value;
    // remember returns the token itself; the database keeps only its digest.
    const QString token = accounts.remember(amy).value;
    QVERIFY(Passwords::isToken(token));
    QCOMPARE(tokensOf(t, QStringLiteral("amy")), 1);
    // The database keeps the token's digest, never the token.
    const QString kept =
        t.scalar(QStringLiteral("select digest from remembered where us = ?"), {amy.user})
            .toString();
    QCOMPARE(kept, Passwords::digest(token));

    const Fetched<Account> in = accounts.signInRemembered(QStringLiteral("amy"), token);
    QCOMPARE(in.result, Outcome::Ok);
    QCOMPARE(in.value.user, QStringLiteral("amy"));
    QCOMPARE(in.value.key, amy.key);

    // What a reader of the database has signs in nobody: the stored hash (as an older client
    // remembered it), the digest, nor amy's token under another name.
    const QString stolen[] = {amy.key, kept, QStringLiteral("secret1"), QString()};
    for (const QString &value : stolen) {
        const Result r = accounts.signInRemembered(QStringLiteral("amy"), value).result;
        QCOMPARE(r, Outcome::NotFound);
        // A refusal carries no reason text, so the caller cannot tell which of these values came
        // close.
        QCOMPARE(r.reason, QString());
    }
    // Amy's token under bob's name, and bob's hash, sign in nobody.
    QCOMPARE(accounts.signInRemembered(QStringLiteral("bob"), token).result, Outcome::NotFound);
    QCOMPARE(accounts.signInRemembered(QStringLiteral("bob"), bob.key).result, Outcome::NotFound);

    // An older client's remembered plain text is refused too, and the account is left as it is.
    QVERIFY(t.exec(QStringLiteral("insert into name (us, password, jb) values (?, ?, ?)"),
                   {QStringLiteral("old"), QStringLiteral("plain1"), 1}));
    QCOMPARE(accounts.signInRemembered(QStringLiteral("old"), QStringLiteral("plain1")).result,
             Outcome::NotFound);
    // Unlike signIn, the remembered path does not rehash the plain text.
    QCOMPARE(storedPassword(t, QStringLiteral("old")), QStringLiteral("plain1"));

    // One token for each settings file: a second machine's token works beside the first, and a
    // file that remembers anew gives up the token it held.
    const QString second = accounts.remember(amy).value;
    QVERIFY(second != token);
    QCOMPARE(accounts.signInRemembered(QStringLiteral("amy"), token).result, Outcome::Ok);
    QCOMPARE(accounts.signInRemembered(QStringLiteral("amy"), second).result, Outcome::Ok);
    // Passing the token this file held replaces it. The two tokens alive afterwards are the first
    // one and the renewed one, hence the count of 2.
    const QString renewed = accounts.remember(amy, second).value;
    QCOMPARE(accounts.signInRemembered(QStringLiteral("amy"), second).result, Outcome::NotFound);
    QCOMPARE(accounts.signInRemembered(QStringLiteral("amy"), renewed).result, Outcome::Ok);
    QCOMPARE(tokensOf(t, QStringLiteral("amy")), 2);
}

// A token lasts until the password changes, here or by any other client, or until the account
// signs in without being remembered (forget).
void AccountsTest::tokensEndWithThePassword() {
    // The tokens for each account are tied to its password. A change through SqlAccounts deletes
    // them; a change made straight in the table makes them fail as well.
    QFETCH(QString, kind);
    TestDatabase t(kind);
    OSTRELLE_REQUIRE_DB(t);
    SqlAccounts accounts(t.db());
    Fetched<Account> amy = accounts.create(QStringLiteral("amy"), QStringLiteral("secret1"));
    QCOMPARE(amy.result, Outcome::Ok);
    const Fetched<Account> bob = accounts.create(QStringLiteral("bob"), QStringLiteral("secret2"));
    QCOMPARE(bob.result, Outcome::Ok);
    const QString bobs = accounts.remember(bob.value).value;
    const QString mine = accounts.remember(amy.value).value;
    const QString other = accounts.remember(amy.value).value;

    QCOMPARE(accounts.changePassword(amy.value, QStringLiteral("secret1"), QStringLiteral("newpw1"))
                 .result,
             Outcome::Ok);
    // changePassword removes every remembered row for the account, and bob's row stays.
    QCOMPARE(tokensOf(t, QStringLiteral("amy")), 0);
    QCOMPARE(accounts.signInRemembered(QStringLiteral("amy"), mine).result, Outcome::NotFound);
    QCOMPARE(accounts.signInRemembered(QStringLiteral("amy"), other).result, Outcome::NotFound);
    QCOMPARE(accounts.signInRemembered(QStringLiteral("bob"), bobs).result, Outcome::Ok);

    // Another client set a new password without knowing of tokens: they end all the same.
    amy = accounts.signIn(QStringLiteral("amy"), QStringLiteral("newpw1"));
    QCOMPARE(amy.result, Outcome::Ok);
    const QString again = accounts.remember(amy.value).value;
    QCOMPARE(accounts.signInRemembered(QStringLiteral("amy"), again).result, Outcome::Ok);
    // The hash is replaced without going through SqlAccounts, and the token issued moments ago
    // stops working all the same.
    QVERIFY(t.exec(QStringLiteral("update name set password = ? where us = ?"),
                   {Passwords::hash(QStringLiteral("other1")), QStringLiteral("amy")}));
    QCOMPARE(accounts.signInRemembered(QStringLiteral("amy"), again).result, Outcome::NotFound);

    // A password taken away signs in by no token either.
    QVERIFY(t.exec(QStringLiteral("update name set password = null where us = ?"),
                   {QStringLiteral("bob")}));
    QCOMPARE(accounts.signInRemembered(QStringLiteral("bob"), bobs).result, Outcome::NotFound);

    // Signed in without remembering: every token of the account goes, no one else's.
    QVERIFY(t.exec(QStringLiteral("update name set password = ? where us = ?"),
                   {bob.value.key, QStringLiteral("bob")}));
    QCOMPARE(accounts.signInRemembered(QStringLiteral("bob"), bobs).result, Outcome::Ok);
    amy = accounts.signIn(QStringLiteral("amy"), QStringLiteral("other1"));
    QCOMPARE(amy.result, Outcome::Ok);
    const QString one = accounts.remember(amy.value).value;
    const QString two = accounts.remember(amy.value).value;
    // forget is given only the account name with an empty key and drops every token of that name,
    // leaving bob's.
    QCOMPARE(accounts.forget({QStringLiteral("amy"), QString()}), Outcome::Ok);
    QCOMPARE(accounts.signInRemembered(QStringLiteral("amy"), one).result, Outcome::NotFound);
    QCOMPARE(accounts.signInRemembered(QStringLiteral("amy"), two).result, Outcome::NotFound);
    QCOMPARE(accounts.signInRemembered(QStringLiteral("bob"), bobs).result, Outcome::Ok);
    QCOMPARE(accounts.forget({QStringLiteral("amy"), QString()}),
             Outcome::Ok); // none left is no failure
}

void AccountsTest::emptyStoredPasswordsNeverSignIn_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("typed");
    // A fixed pair of kinds, not TestDatabase::kinds(). Two kinds × three stored values × four
    // typed values give 24 rows.
    for (const QString &k : {QStringLiteral("sqlite"), QStringLiteral("postgresql")}) {
        const QByteArray kind = k.toUtf8();
        // A null QString in a QVariant is bound as SQL NULL.
        const QVariant null(QMetaType(QMetaType::QString));
        // Built from an empty literal so that it is an empty QString that is not null; QString()
        // would be null and would be bound as NULL.
        const QVariant empty(QString(QLatin1String("")));
        const QVariant blanks(QStringLiteral("   "));
        const struct {
            const char *what;
            QVariant stored;
        } accounts[] = {{"NULL", null}, {"empty", empty}, {"blanks only", blanks}};
        for (const auto &a : accounts)
            for (const QString &typed :
                 {QString(), QStringLiteral(" "), QStringLiteral("secret1"), QStringLiteral("   ")})
                QTest::addRow("%s, %s stored, typed \"%s\"", kind.constData(), a.what,
                              qPrintable(typed))
                    << k << a.stored << typed;
    }
}

// An account without a password is no open door: whatever is typed, it does not sign in.
void AccountsTest::emptyStoredPasswordsNeverSignIn() {
    QFETCH(QString, kind);
    QFETCH(QVariant, stored);
    QFETCH(QString, typed);
    TestDatabase t(kind);
    OSTRELLE_REQUIRE_DB(t);
    QVERIFY(t.exec(QStringLiteral("insert into name (us, password, jb) values (?, ?, ?)"),
                   {QStringLiteral("amy"), stored, 1}));
    // Confirms that only the NULL row really stored NULL, so the empty row and the blanks row test
    // non-null values.
    QCOMPARE(t.scalar(QStringLiteral("select count(*) from name where password is null")).toInt(),
             stored.isNull() ? 1 : 0);
    SqlAccounts accounts(t.db());
    QCOMPARE(accounts.signIn(QStringLiteral("amy"), typed).result, Outcome::NotFound);
    // An empty typed value is replaced by "x", since Empty would answer first. The row has to
    // reach the old-password comparison, where a stored NULL (an empty string through toString),
    // empty or blank value must give WrongOld.
    QCOMPARE(AccountRules::checkPasswordChange(typed.isEmpty() ? QStringLiteral("x") : typed,
                                               QStringLiteral("newpw1"), QStringLiteral("newpw1"),
                                               stored.toString()),
             AccountRules::PasswordChange::WrongOld);
}

// Older clients kept the password as typed, and the server compared it without its trailing
// blanks: such an account signs in as it always did, once by comparison, then by its hash.
void AccountsTest::plainPasswordEndingInBlanksSignsInAndIsHashed() {
    QFETCH(QString, kind);
    TestDatabase t(kind);
    OSTRELLE_REQUIRE_DB(t);
    // The stored plain text ends in two blanks and was never hashed.
    QVERIFY(t.exec(QStringLiteral("insert into name (us, password, jb) values (?, ?, ?)"),
                   {QStringLiteral("old"), QStringLiteral("ab12  "), 1}));
    SqlAccounts accounts(t.db());
    const Fetched<Account> in = accounts.signIn(QStringLiteral("old"), QStringLiteral("ab12  "));
    QCOMPARE(in.result, Outcome::Ok);
    const QString hashed = storedPassword(t, QStringLiteral("old"));
    QVERIFY(Passwords::isHash(hashed));
    QCOMPARE(in.value.key, hashed);
    QCOMPARE(accounts.signIn(QStringLiteral("old"), QStringLiteral("ab12  ")).result, Outcome::Ok);
    // After the rehash the password without its blanks also signs in, because trailing blanks are
    // dropped before verifying.
    QCOMPARE(accounts.signIn(QStringLiteral("old"), QStringLiteral("ab12")).result, Outcome::Ok);
    QCOMPARE(storedPassword(t, QStringLiteral("old")), hashed); // hashed once only
    // A leading blank is not dropped, so this fails.
    QCOMPARE(accounts.signIn(QStringLiteral("old"), QStringLiteral(" ab12")).result,
             Outcome::NotFound);
    // Its old password, blanks and all, is accepted as the old one at a change; the new one
    // may not end in a blank.
    QCOMPARE(AccountRules::checkPasswordChange(QStringLiteral("ab12  "), QStringLiteral("newpw1"),
                                               QStringLiteral("newpw1"), hashed),
             AccountRules::PasswordChange::Ok);
    // The old password passes. The refusal comes from the new one ending in a blank, and its
    // reason is the plain password message rather than the new-field one.
    const Result endsInBlank =
        accounts
            .changePassword({QStringLiteral("old"), hashed}, QStringLiteral("ab12  "),
                            QStringLiteral("newpw1 "))
            .result;
    QCOMPARE(endsInBlank, Outcome::Refused);
    QCOMPARE(endsInBlank.reason, QStringLiteral("密码不能以空格开头或结尾！"));
    // A refused change writes nothing.
    QCOMPARE(storedPassword(t, QStringLiteral("old")), hashed);
}

void AccountsTest::registrationChecksAndInserts() {
    QFETCH(QString, kind);
    TestDatabase t(kind);
    OSTRELLE_REQUIRE_DB(t);
    SqlAccounts accounts(t.db());
    // checkName reports Ok or Taken, so a caller can ask before create.
    QCOMPARE(accounts.checkName(QStringLiteral("bob's")), Outcome::Ok);
    QCOMPARE(accounts.create(QStringLiteral("bob's"), QStringLiteral("secret1")).result,
             Outcome::Ok);
    QCOMPARE(accounts.checkName(QStringLiteral("bob's")), Outcome::Taken);
    QCOMPARE(accounts.checkName(QStringLiteral("bob")), Outcome::Ok);
    // Taken between the check and the insert: the unique name refuses the second one.
    QCOMPARE(accounts.create(QStringLiteral("bob's"), QStringLiteral("secret2")).result,
             Outcome::Taken);
    QCOMPARE(t.scalar(QStringLiteral("select count(*) from name")).toInt(), 1);
    QVERIFY(
        Passwords::verify(storedPassword(t, QStringLiteral("bob's")), QStringLiteral("secret1")));
    // Only us, password and jb are written.
    QSqlQuery q(t.sql());
    // A single query selects four columns; each must be NULL on the only row.
    QVERIFY(q.exec(QStringLiteral("select tx, ntime, ip, dz from name")) && q.next());
    for (int i = 0; i < 4; ++i)
        QVERIFY(q.isNull(i));
}

// ALICE beside alice would be a second account that reads as the first, here and in a share's
// receiver box. The check refuses it, and the database refuses it to a client that checked
// before the other was there.
void AccountsTest::namesDifferByMoreThanCase() {
    QFETCH(QString, kind);
    TestDatabase t(kind);
    OSTRELLE_REQUIRE_DB(t);
    SqlAccounts accounts(t.db());
    QCOMPARE(accounts.create(QStringLiteral("alice"), QStringLiteral("secret1")).result,
             Outcome::Ok);
    // Both the all-caps and the capitalised forms are Taken for checkName and for create.
    for (const QString &other : {QStringLiteral("ALICE"), QStringLiteral("Alice")}) {
        QCOMPARE(accounts.checkName(other), Outcome::Taken);
        QCOMPARE(accounts.create(other, QStringLiteral("secret1")).result, Outcome::Taken);
    }
    // A registration that checked before alice was there and inserts after.
    QVERIFY(!t.exec(QStringLiteral("insert into name (us, password, jb) values (?, ?, ?)"),
                    {QStringLiteral("ALICE"), QStringLiteral("x"), 1}));
    QCOMPARE(t.scalar(QStringLiteral("select count(*) from name")).toInt(), 1);
    // A different name that begins with the same letters is still free.
    QCOMPARE(accounts.checkName(QStringLiteral("alicia")), Outcome::Ok);
}

void AccountsTest::passwordChangeUpdatesTheHash() {
    QFETCH(QString, kind);
    TestDatabase t(kind);
    OSTRELLE_REQUIRE_DB(t);
    SqlAccounts accounts(t.db());
    const Fetched<Account> made = accounts.create(QStringLiteral("eve"), QStringLiteral("secret1"));
    QCOMPARE(made.result, Outcome::Ok);
    const Account created = made.value;
    // The old password must be the account's.
    const Result wrongOld =
        accounts.changePassword(created, QStringLiteral("secret2"), QStringLiteral("newpw'1"))
            .result;
    QCOMPARE(wrongOld, Outcome::Refused);
    QCOMPARE(wrongOld.reason, QStringLiteral("您输入的原密码不正确，请请重新输入！"));
    QCOMPARE(storedPassword(t, QStringLiteral("eve")), created.key);

    const Fetched<Account> changed =
        accounts.changePassword(created, QStringLiteral("secret1"), QStringLiteral("newpw'1"));
    QCOMPARE(changed.result, Outcome::Ok);
    const QString stored = storedPassword(t, QStringLiteral("eve"));
    QCOMPARE(changed.value.user, QStringLiteral("eve"));
    // The Account returned holds the new hash, and callers use it in place of the old one.
    QCOMPARE(changed.value.key, stored);
    QVERIFY(Passwords::verify(stored, QStringLiteral("newpw'1")));
    QVERIFY(!Passwords::verify(stored, QStringLiteral("secret1")));

    // The record no longer holds the value of the sign-in: nothing changes.
    QCOMPARE(accounts.changePassword(created, QStringLiteral("secret1"), QStringLiteral("third1"))
                 .result,
             Outcome::NotFound);
    QCOMPARE(storedPassword(t, QStringLiteral("eve")), stored);
}

void AccountsTest::unfitValuesNeverReachTheDatabase_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("problem");
    // 60 characters is over the name limit of 50, and 300 is over the password limit of 255.
    const QString longName(60, QLatin1Char('a'));
    const QString longPassword(300, QLatin1Char('p'));
    const QString nul = QStringLiteral("amy") + QChar(0);
    for (const QString &k : TestDatabase::kinds()) {
        const QByteArray kind = k.toUtf8();
        // Adds one row for this kind. Each kind gets the same twelve rows.
        auto row = [&](const char *what, const char *operation, const QString &name,
                       const QString &password, const QString &problem) {
            QTest::addRow("%s, %s", kind.constData(), what)
                << k << QString::fromLatin1(operation) << name << password << problem;
        };
        row("sign-in, long name", "signIn", longName, QStringLiteral("secret1"),
            QStringLiteral("账号名称不能超过50个字符！"));
        row("sign-in, long password", "signIn", QStringLiteral("amy"), longPassword,
            QStringLiteral("密码不能超过255个字符！"));
        row("sign-in, NUL in name", "signIn", nul, QStringLiteral("secret1"),
            QStringLiteral("账号名称不能含有控制字符！"));
        // checkName takes no password, so the password column is left empty.
        row("name check, long name", "checkName", longName, QString(),
            QStringLiteral("账号名称不能超过50个字符！"));
        row("create, long name", "create", longName, QStringLiteral("secret1"),
            QStringLiteral("账号名称不能超过50个字符！"));
        row("create, backslash", "create", QStringLiteral("a\\b"), QStringLiteral("secret1"),
            QStringLiteral("账号名称不能含有“/”或“\\”！"));
        row("create, long password", "create", QStringLiteral("ann"), longPassword,
            QStringLiteral("密码不能超过255个字符！"));
        // For changePassword the password column is the new password; the old one is always
        // "secret1".
        row("change, long password", "changePassword", QStringLiteral("amy"), longPassword,
            QStringLiteral("密码不能超过255个字符！"));
        row("change, NUL in password", "changePassword", QStringLiteral("amy"),
            QString(QStringLiteral("secret2") + QChar(0)),
            QStringLiteral("密码不能含有控制字符！"));
        row("create, six blanks", "create", QStringLiteral("ann"), QStringLiteral("      "),
            QStringLiteral("密码不能以空格开头或结尾！"));
        row("create, trailing blanks", "create", QStringLiteral("ann"), QStringLiteral("ab    "),
            QStringLiteral("密码不能以空格开头或结尾！"));
        row("change, leading blank", "changePassword", QStringLiteral("amy"),
            QStringLiteral(" secret2"), QStringLiteral("密码不能以空格开头或结尾！"));
    }
}

// The same answer on every backend, given before any statement: the table of accounts is not
// even there when the unfit value is tried.
void AccountsTest::unfitValuesNeverReachTheDatabase() {
    QFETCH(QString, kind);
    QFETCH(QString, operation);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, problem);
    TestDatabase t(kind);
    OSTRELLE_REQUIRE_DB(t);
    SqlAccounts accounts(t.db());
    const Fetched<Account> made = accounts.create(QStringLiteral("amy"), QStringLiteral("secret1"));
    QCOMPARE(made.result, Outcome::Ok);
    const Account amy = made.value;
    // Captures by reference, so the new name and password set at 750 reach the last call. Every
    // return must deduce one type, so checkName returns the same Result that .result gives.
    auto attempt = [&] {
        if (operation == QLatin1String("signIn"))
            return accounts.signIn(name, password).result;
        if (operation == QLatin1String("checkName"))
            return accounts.checkName(name);
        if (operation == QLatin1String("create"))
            return accounts.create(name, password).result;
        // Anything not listed above is a password change for an Account made from the row's name
        // and amy's current hash.
        return accounts.changePassword({name, amy.key}, QStringLiteral("secret1"), password).result;
    };

    Result refused = attempt();
    QCOMPARE(refused, Outcome::Refused);
    QCOMPARE(refused.reason, problem);
    // The refused attempt wrote nothing: still one account, hash unchanged.
    QCOMPARE(t.scalar(QStringLiteral("select count(*) from name")).toInt(), 1);
    QCOMPARE(storedPassword(t, QStringLiteral("amy")), amy.key);

    // With the table renamed, any statement that ran would fail. Getting Refused with the same
    // reason again shows the check comes before any SQL.
    QVERIFY(QSqlQuery(t.sql()).exec(QStringLiteral("alter table name rename to name_away")));
    refused = attempt();
    QCOMPARE(refused, Outcome::Refused);
    QCOMPARE(refused.reason, problem);
    // A value that fits does reach the database, and fails there.
    name = QStringLiteral("amy");
    password = QStringLiteral("secret2");
    // amy and secret2 pass every check, reach the missing table, and give Failed, which shows the
    // renamed table does make statements fail.
    QCOMPARE(attempt(), Outcome::Failed);
}

void AccountsTest::valuesAtTheLimitsAreAccounts() {
    QFETCH(QString, kind);
    TestDatabase t(kind);
    OSTRELLE_REQUIRE_DB(t);
    SqlAccounts accounts(t.db());
    // Chinese takes three bytes a character; the columns count characters.
    const QString name = QLatin1Char('a') + QString(49, QChar(0x6C49));
    // 254 CJK characters plus '1' make exactly 255 characters, yet 763 bytes in UTF-8.
    const QString password = QString(254, QChar(0x5BC6)) + QLatin1Char('1');
    QCOMPARE(AccountRules::registrationProblem(name, password, password), QString());
    QCOMPARE(accounts.checkName(name), Outcome::Ok);
    const Fetched<Account> created = accounts.create(name, password);
    QCOMPARE(created.result, Outcome::Ok);
    QCOMPARE(t.scalar(QStringLiteral("select us from name")).toString(), name);
    Fetched<Account> in = accounts.signIn(name, password);
    QCOMPARE(in.result, Outcome::Ok);
    QCOMPARE(in.value.user, name);
    // A new password of exactly 255 characters is accepted.
    const QString next = QString(255, QLatin1Char('n'));
    QCOMPARE(accounts.changePassword(created.value, password, next).result, Outcome::Ok);
    in = accounts.signIn(name, next);
    QCOMPARE(in.result, Outcome::Ok);
    const QString token = accounts.remember(in.value).value;
    QCOMPARE(accounts.signInRemembered(name, token).result, Outcome::Ok);
    // A remembered name that no account can have (the settings file is only text) is no
    // account's, on a server that would refuse the NUL as on one that would not.
    QCOMPARE(accounts.signInRemembered(name.left(3) + QChar(0), token).result, Outcome::NotFound);
}

void AccountsTest::failingStatementsAreNeverSuccess() {
    // The default kind. The triggers below use SQLite's raise(abort) syntax.
    TestDatabase t;
    QVERIFY(t.ok());
    SqlAccounts accounts(t.db());
    const Fetched<Account> made = accounts.create(QStringLiteral("eve"), QStringLiteral("secret1"));
    QCOMPARE(made.result, Outcome::Ok);
    const Account created = made.value;
    // The server refuses every change of the accounts table.
    QVERIFY(t.exec(QStringLiteral("create trigger no_update before update on name begin "
                                  "select raise(abort, 'accounts are read-only'); end")));
    QVERIFY(t.exec(QStringLiteral("create trigger no_insert before insert on name begin "
                                  "select raise(abort, 'accounts are read-only'); end")));
    const Result changeFailed =
        accounts.changePassword(created, QStringLiteral("secret1"), QStringLiteral("newpw1"))
            .result;
    QCOMPARE(changeFailed, Outcome::Failed);
    // The Failed reason carries the database's own error text.
    QVERIFY(changeFailed.reason.contains(QLatin1String("read-only")));
    QCOMPARE(storedPassword(t, QStringLiteral("eve")), created.key);
    const Result createFailed =
        accounts.create(QStringLiteral("ann"), QStringLiteral("secret1")).result;
    QCOMPARE(createFailed, Outcome::Failed);
    QVERIFY(createFailed.reason.contains(QLatin1String("read-only")));
    // The failed insert left no row, so the name still counts as free.
    QCOMPARE(accounts.checkName(QStringLiteral("ann")), Outcome::Ok);

    // A plain-text account still signs in when its re-hash cannot be written.
    QVERIFY(t.exec(QStringLiteral("drop trigger no_insert")));
    QVERIFY(
        t.exec(QStringLiteral("insert into name (us, password, jb) values ('old', 'plain1', 1)")));
    const Fetched<Account> old = accounts.signIn(QStringLiteral("old"), QStringLiteral("plain1"));
    QCOMPARE(old.result, Outcome::Ok);
    // The sign-in succeeds anyway, and the key returned is the stored plain text, since the hash
    // was never saved.
    QCOMPARE(old.value.key, QStringLiteral("plain1"));

    // Without the table, sign-in and the name check both give Failed, and sign-in has a non-empty
    // reason.
    QVERIFY(t.exec(QStringLiteral("drop table name")));
    const Result signInFailed =
        accounts.signIn(QStringLiteral("eve"), QStringLiteral("secret1")).result;
    QCOMPARE(signInFailed, Outcome::Failed);
    QVERIFY(!signInFailed.reason.isEmpty());
    QCOMPARE(accounts.checkName(QStringLiteral("eve")), Outcome::Failed);
}

void AccountsTest::rememberedAccountStore() {
    QTemporaryDir dir;
    // The folder is made when missing.
    const QString path = dir.filePath(QStringLiteral("config/tarnwick bxs 0.0.1.ini"));
    // A file that does not exist yet gives an empty user and an empty token.
    RememberedAccount remembered(path);
    QCOMPARE(remembered.user(), QString());
    QCOMPARE(remembered.token(), QString());
    const QString token = Passwords::newToken();
    QVERIFY(remembered.save(QStringLiteral("张三"), token));
    // A new instance reads back what save wrote, which shows the values went to disk.
    RememberedAccount again(path);
    QCOMPARE(again.user(), QStringLiteral("张三"));
    QCOMPARE(again.token(), token);

    QSettings raw(path, QSettings::IniFormat);
    // Everything is written under a single group with exactly these three keys, named as they
    // stand.
    QCOMPARE(raw.childGroups(), QStringList{QStringLiteral("_System")});
    raw.beginGroup(QStringLiteral("_System"));
    QStringList keys = raw.childKeys();
    keys.sort();
    QCOMPARE(keys, (QStringList{QStringLiteral("_ ps"), QStringLiteral("_ShowSelect"),
                                QStringLiteral("_User")}));
    QCOMPARE(raw.value(QStringLiteral("_ShowSelect")).toString(), QStringLiteral("False"));

    // forgetToken clears only the token; the remembered user stays.
    QVERIFY(again.forgetToken());
    QCOMPARE(RememberedAccount(path).token(), QString());
    QCOMPARE(RememberedAccount(path).user(), QStringLiteral("张三"));

    // The default lives in the user's XDG config folder.
    QVERIFY(RememberedAccount::defaultPath().endsWith(QLatin1String("/tarnwick bxs 0.0.1.ini")));
}

void AccountsTest::rememberedAccountFileIsOwnersOnly_data() {
    QTest::addColumn<bool>("existed");
    // Column kept as an int, with 0 for the fresh row, where no earlier file is made.
    QTest::addColumn<int>("mode"); // of the file an earlier version left
    QTest::newRow("fresh") << false << 0;
    QTest::newRow("left readable to all") << true << 0644;
    QTest::newRow("left writable to all") << true << 0666;
}

// The file QSettings leaves is its temporary, renamed: its mode on disk is the one the temporary
// was created with. Under a umask that keeps nothing back, anything made with the default mode
// would show as readable to all.
void AccountsTest::rememberedAccountFileIsOwnersOnly() {
    QFETCH(bool, existed);
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tarnwick bxs 0.0.1.ini"));
    // Writes a file with a user and no token, then gives it the row's mode.
    if (existed) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("[_System]\n_User=amy\n");
        old.close();
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
    }
    // umask(0) holds nothing back, so the file's final mode is whatever the code asks for. The old
    // umask is restored before any check can return early.
    const mode_t before = ::umask(0);
    const bool saved = RememberedAccount(path).save(QStringLiteral("amy"), Passwords::newToken());
    ::umask(before);
    QVERIFY(saved);
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, and all of them
    // must come to 0600 whatever mode the file had before.
    QCOMPARE(int(st.st_mode & 07777), 0600);
    // Nothing else was left in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("tarnwick bxs 0.0.1.ini")});
}

// Supplies main with a QCoreApplication, since none of these tests needs a GUI.
QTEST_GUILESS_MAIN(AccountsTest)
#include "accounts_test.moc"
