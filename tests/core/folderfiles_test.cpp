/*
 * Checks that folderFiles lists, for one user, exactly the files stored under a folder node whose
 * text holds characters that are special in SQL LIKE patterns (percent, underscore, backslash,
 * '!', brackets), with every row run once per database kind from TestDatabase::kinds(). Each row
 * stores four files: the folder's own file, a file in a subfolder, a decoy file and another user's
 * file. The list helper sorts the names and turns a failed query into a one-item list that carries
 * the reason, so QCOMPARE prints that reason instead of failing silently.
 */
#include "catalogue/filecatalogue.h"
#include "testdatabase.h"

#include <QtTest>

class FolderFilesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void listsExactlyItsFiles_data();
    void listsExactlyItsFiles();
};

// Builds the cross product of database kinds and cases, so a kind with 7 cases gives 7 rows named
// like "<kind>, percent".
void FolderFilesTest::listsExactlyItsFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("folder");
    // A folder the name would match too if its characters were wildcards or escapes.
    QTest::addColumn<QString>("decoy");
    const struct {
        const char *what;
        QString folder;
        QString decoy;
    } cases[] = {
        {"backslash", QStringLiteral("a\\b"), QStringLiteral("ab")},
        {"percent", QStringLiteral("5%"), QStringLiteral("5x")},
        {"underscore", QStringLiteral("x_y"), QStringLiteral("xzy")},
        {"escape character", QStringLiteral("a!b"), QStringLiteral("ab")},
        {"brackets", QStringLiteral("[z]"), QStringLiteral("z")},
        {"all of them", QStringLiteral("!%_\\[文"), QStringLiteral("%文")},
        {"plain", QStringLiteral("合同"), QStringLiteral("合")},
    };
    for (const QString &k : TestDatabase::kinds())
        for (const auto &c : cases)
            QTest::addRow("%s, %s", qPrintable(k), c.what) << k << c.folder << c.decoy;
}

void FolderFilesTest::listsExactlyItsFiles() {
    QFETCH(QString, kind);
    QFETCH(QString, folder);
    QFETCH(QString, decoy);
    TestDatabase t(kind);
    OSTRELLE_REQUIRE_DB(t);
    // A stored file's lx is its folder's text, then the folder's path in the tree.
    auto add = [&](const QString &user, const QString &name, const QString &lx) {
        QVERIFY(t.exec(QStringLiteral("insert into lbname (us, name, lx) values (?, ?, ?)"),
                       {user, name, lx}));
    };
    const QString u1 = QStringLiteral("u1\\");
    // For folder "5%" the lx is "5%u1\5%": the node's own text, then the root "u1", then the
    // folder below it.
    add(QStringLiteral("u1"), QStringLiteral("1own.txt"), folder + u1 + folder);
    // The subfolder's text differs but its path runs through the folder, so it must still be
    // listed under the folder's node.
    add(QStringLiteral("u1"), QStringLiteral("2sub.txt"),
        QStringLiteral("下级") + u1 + folder + QStringLiteral("\\下级"));
    // With "5%" read as a wildcard, "5xu1\5x" would match too; this file must not appear in the
    // folder's listing.
    add(QStringLiteral("u1"), QStringLiteral("3decoy.txt"), decoy + u1 + decoy);
    // Same lx as the own file but under user u2, so only the user filter keeps it out of u1's
    // results.
    add(QStringLiteral("u2"), QStringLiteral("4other.txt"),
        folder + QStringLiteral("u2\\") + folder);

    auto list = [&](const QString &nodeText) {
        const Fetched<QList<FileRow>> files =
            t.storage().files().folderFiles(QStringLiteral("u1"), nodeText);
        if (!files.ok())
            return QStringList{QStringLiteral("query failed: ") + files.result.reason};
        QStringList names;
        for (const FileRow &f : files.value)
            names << f.name;
        // Sorted so that the comparison does not depend on the order of the query's rows.
        names.sort();
        return names;
    };
    // Exactly the own and sub files: the decoy and u2's file are both shut out.
    QCOMPARE(list(folder), (QStringList{QStringLiteral("1own.txt"), QStringLiteral("2sub.txt")}));
    // Only contains is checked, because a decoy such as "ab" may also match other stored paths.
    QVERIFY(list(decoy).contains(QStringLiteral("3decoy.txt")));
    // The root node carries the user's name, which every path of his holds.
    QCOMPARE(list(QStringLiteral("u1")).size(), 3);
}

// Generates a main that runs the test without a GUI application.
QTEST_GUILESS_MAIN(FolderFilesTest)
#include "folderfiles_test.moc"
