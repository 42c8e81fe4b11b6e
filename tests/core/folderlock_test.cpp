/*
 * Tests the folderlock functions on real folders made in a temporary directory: string helpers
 * (TrimNull, CutPathName, shownPath), the marker lookup GetShortName, and LockFolder/UnlockFolder.
 * As the tests show, locking renames "abc" on disk to ".abc..", the name "abc.." is what a user
 * types to unlock, and an unlock path reports the folder as "abc.../". The lock tests check the
 * returned Outcome's flag and message, the directory listing, a marker file's content and, after a
 * round trip, the folder's inode and mode. Refused or not-found calls must leave the listing
 * untouched.
 */
#include "folderlock/folderlock.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace folderlock;

namespace {

// A folder holding one file, so that a test can see the folder arrive whole.
bool makeFolder(const QString &path, const QByteArray &content = "payload") {
    // The file is written only when mkpath succeeded; its content later proves which folder a
    // rename carried.
    return QDir().mkpath(path) && writeFile(path + QStringLiteral("/inside.txt"), content);
}

// Reading through a renamed path shows the folder arrived whole, contents included.
QByteArray contentOf(const QString &folder) {
    return readFile(folder + QStringLiteral("/inside.txt"));
}

} // namespace

class FolderLockTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void trimNull_data();
    void trimNull();
    void cutPathName_data();
    void cutPathName();
    void getShortNameResolvesMarkers();
    void shownPath_data();
    void shownPath();
    void lockAndUnlock_data();
    void lockAndUnlock();
    void lockInsideLock();
    void notFound_data();
    void notFound();
    void refusedRenameChangesNothing_data();
    void refusedRenameChangesNothing();
};

// Each row shows TrimNull cutting at the first NUL: "ab\0cd" gives "ab", and a leading NUL gives
// an empty string.
void FolderLockTest::trimNull_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // A path padded with 260 NULs, as a fixed-size buffer filled by a dialog would be.
    QTest::newRow("dialog buffer") << QStringLiteral("/home/u/abc") + QString(260, QChar(u'\0'))
                                   << QStringLiteral("/home/u/abc");
    QTest::newRow("nul inside") << QStringLiteral("ab") + QChar(u'\0') + QStringLiteral("cd")
                                << QStringLiteral("ab");
    QTest::newRow("no nul") << QStringLiteral("文件夹") << QStringLiteral("文件夹");
    QTest::newRow("nul first") << QString(QChar(u'\0')) + QStringLiteral("x") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void FolderLockTest::trimNull() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(TrimNull(text), expected);
}

// Rows trace how CutPathName splits a path at its last separator; a name ending in the three-dot
// unlock marker keeps its trailing "/".
void FolderLockTest::cutPathName_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("nPath");
    QTest::addColumn<QString>("nName");
    // The worked example: the unlock source of a locked "abc".
    QTest::newRow("worked example") << "/home/abc.../"
                                    << "/home"
                                    << "abc.../";
    // Splitting right after the root leaves an empty path rather than "/".
    QTest::newRow("under the root") << "/abc.../"
                                    << ""
                                    << "abc.../";
    QTest::newRow("plain") << "/home/u/def"
                           << "/home/u"
                           << "def";
    QTest::newRow("trailing separator dropped from the name") << "/home/u/def/"
                                                              << "/home/u"
                                                              << "def";
    // "def./" keeps only its dot: "/home/u/def./" splits into "/home/u" and "def.".
    QTest::newRow("unlock marker dropped to its dot") << "/home/u/def./"
                                                      << "/home/u"
                                                      << "def.";
    // The separator before "b" stays on the path when the parent ends in dots, so "/home/a../b"
    // gives "/home/a../".
    QTest::newRow("parent ending in dots keeps a separator") << "/home/a../b"
                                                             << "/home/a../"
                                                             << "b";
    QTest::newRow("doubled separator") << "/home//b"
                                       << "/home"
                                       << "b";
    // Without any separator the whole text becomes the path and the name is empty.
    QTest::newRow("no separator") << "abc"
                                  << "abc"
                                  << "";
    QTest::newRow("only a trailing separator") << "abc/"
                                               << "abc"
                                               << "";
    QTest::newRow("Chinese names") << "/数据/我的 文件.../"
                                   << "/数据"
                                   << "我的 文件.../";
}

void FolderLockTest::cutPathName() {
    QFETCH(QString, path);
    QFETCH(QString, nPath);
    QFETCH(QString, nName);
    // Both outputs start as "stale" so a row fails if CutPathName leaves one unwritten, such as
    // the empty name for "abc".
    QString gotPath = QStringLiteral("stale");
    QString gotName = QStringLiteral("stale");
    CutPathName(path, gotPath, gotName);
    QCOMPARE(gotPath, nPath);
    QCOMPARE(gotName, nName);
}

void FolderLockTest::getShortNameResolvesMarkers() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString base = tmp.path();
    // ".abc.." is how a locked "abc" sits on disk.
    QVERIFY(makeFolder(base + QStringLiteral("/.abc..")));
    // A locked folder inside a locked folder, both with mixed-case names.
    QVERIFY(makeFolder(base + QStringLiteral("/.Outer../.inner..")));
    QVERIFY(makeFolder(base + QStringLiteral("/plain")));
    // A visible folder whose name is one dot longer must not be taken for the locked one.
    QVERIFY(makeFolder(base + QStringLiteral("/abc...")));

    // The worked example: the name shown plus the unlock marker finds the folder on disk.
    QCOMPARE(GetShortName(base + QStringLiteral("/abc.../"), false),
             base + QStringLiteral("/.abc.."));
    // Letter case does not matter to the lookup.
    QCOMPARE(GetShortName(base + QStringLiteral("/ABC.../"), false),
             base + QStringLiteral("/.abc.."));
    // Each marker in turn, from the first; the resolved part is not looked at again.
    QCOMPARE(GetShortName(base + QStringLiteral("/outer.../INNER.../"), false),
             base + QStringLiteral("/.Outer../.inner.."));
    // A part after the last marker is appended as it stands.
    QCOMPARE(GetShortName(base + QStringLiteral("/outer.../inner.../inside.txt"), false),
             base + QStringLiteral("/.Outer../.inner../inside.txt"));
    // Without a marker the path only has to exist.
    QCOMPARE(GetShortName(base + QStringLiteral("/plain"), false), base + QStringLiteral("/plain"));
    // Not found: no entry matches, the listing cannot be opened, the path does not exist.
    QCOMPARE(GetShortName(base + QStringLiteral("/nothing.../"), false), QString());
    QCOMPARE(GetShortName(base + QStringLiteral("/missing/abc.../"), false), QString());
    QCOMPARE(GetShortName(base + QStringLiteral("/abc.../missing"), false), QString());
    // "plain" exists but is not locked, so its one-dot form finds nothing.
    QCOMPARE(GetShortName(base + QStringLiteral("/plain./"), false), QString());
    // The system's own form of the whole path.
    QCOMPARE(GetShortName(base + QStringLiteral("/outer.../inner.../"), true),
             QDir(base).canonicalPath() + QStringLiteral("/.Outer../.inner.."));
}

// Rows map disk paths to shown ones: a trailing ".X.." shows as "X..", and a locked folder met on
// the way shows as "X...", the form GetShortName resolves.
void FolderLockTest::shownPath_data() {
    QTest::addColumn<QString>("disk");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ordinary") << "/home/u/abc"
                              << "/home/u/abc";
    // A leading dot alone, without the trailing "..", is left as it is.
    QTest::newRow("hidden but not locked") << "/home/u/.config"
                                           << "/home/u/.config";
    QTest::newRow("locked last") << "/home/u/.abc.."
                                 << "/home/u/abc..";
    QTest::newRow("locked on the way") << "/home/u/.abc../def"
                                       << "/home/u/abc.../def";
    QTest::newRow("locked in locked") << "/home/u/.abc../.def.."
                                      << "/home/u/abc.../def..";
    // A visible "abc.." on the way also gains the third dot, so it shows just like the locked
    // ".abc.." does.
    QTest::newRow("visible dots on the way") << "/home/u/abc../def"
                                             << "/home/u/abc.../def";
}

void FolderLockTest::shownPath() {
    QFETCH(QString, disk);
    QFETCH(QString, shown);
    QCOMPARE(folderlock::shownPath(disk), shown);
}

void FolderLockTest::lockAndUnlock_data() {
    QTest::addColumn<QString>("folder");     // the folder's own name
    QTest::addColumn<QString>("lockText");   // typed or chosen for the lock, %1 the base
    QTest::addColumn<QString>("lockSource"); // the path the message names
    QTest::addColumn<QString>("unlockText");
    QTest::addColumn<QString>("unlockSource");
    // For a base "/t", locking "/t/abc" reports "/t/abc", and unlocking "/t/abc.." reports
    // "/t/abc.../".
    QTest::newRow("plain") << "abc"
                           << "%1/abc"
                           << "%1/abc"
                           << "%1/abc.."
                           << "%1/abc.../";
    QTest::newRow("trailing separator") << "abc"
                                        << "%1/abc/"
                                        << "%1/abc"
                                        << "%1/abc../"
                                        << "%1/abc.../";
    // A typed trailing "../" is stripped before locking, so the lock still names "/t/abc".
    QTest::newRow("typed path already ending in the marker") << "abc"
                                                             << "%1/abc../"
                                                             << "%1/abc"
                                                             << "%1/abc.."
                                                             << "%1/abc.../";
    // Blanks around the typed text are trimmed in both directions.
    QTest::newRow("blanks around") << "abc"
                                   << "  %1/abc  "
                                   << "%1/abc"
                                   << " %1/abc.. "
                                   << "%1/abc.../";
    // The unlock text is lower case yet finds "MixedCase"; the message keeps the typed case, while
    // the folder gets its exact name back.
    QTest::newRow("letter case of the unlock path") << "MixedCase"
                                                    << "%1/MixedCase"
                                                    << "%1/MixedCase"
                                                    << "%1/mixedcase.."
                                                    << "%1/mixedcase.../";
    QTest::newRow("Chinese name with a blank") << "我的 文件"
                                               << "%1/我的 文件"
                                               << "%1/我的 文件"
                                               << "%1/我的 文件.."
                                               << "%1/我的 文件.../";
    // Hidden already, so its locked form carries two leading dots: "..config..".
    QTest::newRow("already hidden folder") << ".config"
                                           << "%1/.config"
                                           << "%1/.config"
                                           << "%1/.config.."
                                           << "%1/.config.../";
    // The marker dots pile onto the name's own dot: "a.b." unlocks as "a.b..." and is reported as
    // "a.b..../".
    QTest::newRow("name ending in a dot") << "a.b."
                                          << "%1/a.b."
                                          << "%1/a.b."
                                          << "%1/a.b..."
                                          << "%1/a.b..../";
}

void FolderLockTest::lockAndUnlock() {
    QFETCH(QString, folder);
    QFETCH(QString, lockText);
    QFETCH(QString, lockSource);
    QFETCH(QString, unlockText);
    QFETCH(QString, unlockSource);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString base = tmp.path();
    // A neighbouring folder is made too, so the listing checks show that only the target was
    // renamed.
    const QString original = base + QLatin1Char('/') + folder;
    QVERIFY(makeFolder(original, folder.toUtf8()));
    QVERIFY(makeFolder(base + QStringLiteral("/neighbour")));
    // A distinctive mode (owner rwx, group rx) so that the later st_mode comparison can tell if
    // the rights were kept.
    QVERIFY(QFile::setPermissions(original, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadGroup | QFile::ExeGroup));
    struct stat before;
    // encodeName gives the local 8-bit file name that stat needs, so Chinese names work.
    QCOMPARE(::stat(QFile::encodeName(original).constData(), &before), 0);

    const Outcome locked = LockFolder(lockText.arg(base));
    QVERIFY(locked.done);
    QCOMPARE(locked.message, QStringLiteral("加密成功：\r\n") + lockSource.arg(base));
    // The expected disk name, for example "abc" becomes ".abc..".
    const QString hidden = QLatin1Char('.') + folder + QStringLiteral("..");
    QCOMPARE(entriesIn(base), QStringList({hidden, QStringLiteral("neighbour")}));
    QCOMPARE(contentOf(base + QLatin1Char('/') + hidden), folder.toUtf8());

    const Outcome unlocked = UnlockFolder(unlockText.arg(base));
    QVERIFY(unlocked.done);
    QCOMPARE(unlocked.message, QStringLiteral("解密成功：\r\n") + unlockSource.arg(base));
    // The exact name comes back, with the folder's contents and rights as they were.
    QStringList expected{folder, QStringLiteral("neighbour")};
    // Both lists are sorted so the check does not depend on the order entriesIn returns.
    expected.sort();
    QStringList now = entriesIn(base);
    now.sort();
    QCOMPARE(now, expected);
    QCOMPARE(contentOf(original), folder.toUtf8());
    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(original).constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    // The same inode shows the folder was renamed in place, not copied and recreated.
    QCOMPARE(after.st_ino, before.st_ino);
}

// Nests locks: inner is locked first, then outer, which leaves ".outer../.inner.." on disk.
void FolderLockTest::lockInsideLock() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString base = tmp.path();
    QVERIFY(makeFolder(base + QStringLiteral("/outer/inner"), "inner"));

    QVERIFY(LockFolder(base + QStringLiteral("/outer/inner")).done);
    QVERIFY(LockFolder(base + QStringLiteral("/outer")).done);
    QCOMPARE(contentOf(base + QStringLiteral("/.outer../.inner..")), QByteArray("inner"));

    // The inner folder is reached through its locked parent.
    const Outcome inner = UnlockFolder(base + QStringLiteral("/outer.../inner.."));
    QVERIFY(inner.done);
    QCOMPARE(inner.message,
             QStringLiteral("解密成功：\r\n") + base + QStringLiteral("/outer.../inner.../"));
    QCOMPARE(entriesIn(base + QStringLiteral("/.outer..")), QStringList{QStringLiteral("inner")});

    // Locking again inside the locked parent, then opening both.
    QVERIFY(LockFolder(base + QStringLiteral("/outer.../inner")).done);
    QCOMPARE(entriesIn(base + QStringLiteral("/.outer..")),
             QStringList{QStringLiteral(".inner..")});
    // The outer folder must be unlocked first, because the next call names it by its plain name
    // "outer".
    QVERIFY(UnlockFolder(base + QStringLiteral("/outer..")).done);
    QVERIFY(UnlockFolder(base + QStringLiteral("/outer/inner..")).done);
    QCOMPARE(contentOf(base + QStringLiteral("/outer/inner")), QByteArray("inner"));
    QCOMPARE(entriesIn(base), QStringList{QStringLiteral("outer")});
}

// In each case the message is the not-found prefix followed by the path; unlocking reports the
// path with "./" appended, so "none" shows as "none./".
void FolderLockTest::notFound_data() {
    QTest::addColumn<bool>("lock");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("lock a path that does not exist") << true << "%1/none"
                                                     << "%1/none";
    QTest::newRow("unlock a path that does not exist") << false << "%1/none"
                                                       << "%1/none./";
    QTest::newRow("unlock a folder that is not locked") << false << "%1/open"
                                                        << "%1/open./";
    // "abc..." would be the disk name ".abc...", which does not exist; the report adds "./" giving
    // "abc..../".
    QTest::newRow("unlock by a name with one dot too many") << false << "%1/abc..."
                                                            << "%1/abc..../";
    // Locking takes the text literally, and on disk the locked folder is ".abc..", so "abc.." is
    // not found.
    QTest::newRow("lock the locked name") << true << "%1/abc.."
                                          << "%1/abc..";
}

void FolderLockTest::notFound() {
    QFETCH(bool, lock);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString base = tmp.path();
    QVERIFY(makeFolder(base + QStringLiteral("/open")));
    QVERIFY(makeFolder(base + QStringLiteral("/abc")));
    QVERIFY(LockFolder(base + QStringLiteral("/abc")).done);
    // A snapshot taken after setup, so the final check proves a failed call renamed nothing.
    const QStringList before = entriesIn(base);

    const Outcome out = lock ? LockFolder(text.arg(base)) : UnlockFolder(text.arg(base));
    QVERIFY(!out.done);
    QCOMPARE(out.message, QStringLiteral("文件没有找到：\r\n") + shown.arg(base));
    QCOMPARE(entriesIn(base), before);
}

// Each row puts something where the rename would land, and the call must refuse without touching
// either folder.
void FolderLockTest::refusedRenameChangesNothing_data() {
    QTest::addColumn<bool>("lock");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("blocker"); // what is in the way, %1 the base
    QTest::addColumn<bool>("blockerIsFolder");
    // An empty folder in the way is the case a plain rename would silently replace.
    QTest::newRow("lock: locked name taken") << true << "%1/abc"
                                             << "%1/.abc.." << true;
    // Unlocking "old.." would restore ".old.." as "old", which is already taken.
    QTest::newRow("unlock: empty folder of the name") << false << "%1/old.."
                                                      << "%1/old" << true;
    QTest::newRow("unlock: file of the name") << false << "%1/old.."
                                              << "%1/old" << false;
}

void FolderLockTest::refusedRenameChangesNothing() {
    QFETCH(bool, lock);
    QFETCH(QString, text);
    QFETCH(QString, blocker);
    QFETCH(bool, blockerIsFolder);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString base = tmp.path();
    QVERIFY(makeFolder(base + QStringLiteral("/abc"), "abc"));
    QVERIFY(makeFolder(base + QStringLiteral("/.old.."), "old"));
    const QString blockerPath = blocker.arg(base);
    // The blocker is created only when setup has not already made that path.
    if (!QFileInfo::exists(blockerPath)) {
        if (blockerIsFolder) {
            QVERIFY(QDir().mkpath(blockerPath));
        } else {
            QFile f(blockerPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("in the way");
        }
    }
    const QStringList before = entriesIn(base);

    const Outcome out = lock ? LockFolder(text.arg(base)) : UnlockFolder(text.arg(base));
    QVERIFY(!out.done);
    // A refusal returns an empty message, unlike the not-found case, which names the path.
    QCOMPARE(out.message, QString());
    QCOMPARE(entriesIn(base), before);
    // Both folders keep their marker contents, so neither was moved or merged.
    QCOMPARE(contentOf(base + QStringLiteral("/abc")), QByteArray("abc"));
    QCOMPARE(contentOf(base + QStringLiteral("/.old..")), QByteArray("old"));
}

QTEST_GUILESS_MAIN(FolderLockTest)
#include "folderlock_test.moc"
