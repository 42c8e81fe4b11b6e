/*
 * Checks how folder records become planned tree nodes, how folder names are shortened to six
 * characters and which image number a file name gets. Each check is data-driven: a _data method
 * fills QTest rows, and the matching slot fetches each row and compares one call's result with it.
 * Planned nodes are turned into strings by describe, so a whole tree is compared in order in one
 * step.
 */
#include "fileops/filekind.h"
#include "folders/foldertree.h"

#include <QTest>

// "parent key|key|text|image" for each planned node, in order.
static QStringList describe(const QList<FolderNode> &nodes) {
    QStringList out;
    // Each node becomes one string. The first arg fills %1 to %3 with the keys and text, and the
    // next two fill %4 and %5 with the image numbers. For example, "boot|K_7|资料|2|5".
    for (const FolderNode &n : nodes)
        out << QStringLiteral("%1|%2|%3|%4|%5")
                   .arg(n.parentKey, n.key, n.text)
                   .arg(n.image)
                   .arg(n.selectedImage);
    return out;
}

class FolderTreeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each record gives a number, a parent number and a name. Parent 0 puts a node under "boot".
    // In the expected rows, top-level nodes have image 2 and sub-folders image 3, and all have 5
    // as the selected image.
    void plan_data() {
        QTest::addColumn<QList<FolderRecord>>("rows");
        QTest::addColumn<QStringList>("nodes");
        QTest::newRow("folder and sub-folder")
            << QList<FolderRecord>{{7, 0, QStringLiteral("资料")}, {9, 7, QStringLiteral("图片")}}
            << QStringList{QStringLiteral("boot|K_7|资料|2|5"), QStringLiteral("K_7|K_9|图片|3|5")};
        // The plan applies the same six-character cut that cutName is tested for below.
        QTest::newRow("long name cut to six characters")
            << QList<FolderRecord>{{3, 0, QStringLiteral("年度财务报表汇总")}}
            << QStringList{QStringLiteral("boot|K_3|年度财务报表|2|5")};
        // The server may return a sub-folder before its parent; it still finds its place.
        QTest::newRow("sub-folder before its parent")
            << QList<FolderRecord>{{12, 11, QStringLiteral("孙")},
                                   {11, 10, QStringLiteral("子")},
                                   {10, 0, QStringLiteral("父")},
                                   {13, 0, QStringLiteral("另")}}
            << QStringList{QStringLiteral("boot|K_10|父|2|5"), QStringLiteral("boot|K_13|另|2|5"),
                           QStringLiteral("K_10|K_11|子|3|5"), QStringLiteral("K_11|K_12|孙|3|5")};
        // Record 5 names parent 4, which is not among the rows, so 5 is left out, and so is its
        // child 6.
        QTest::newRow("orphans and their sub-folders stay out")
            << QList<FolderRecord>{{5, 4, QStringLiteral("孤")},
                                   {6, 5, QStringLiteral("孤下")},
                                   {1, 0, QStringLiteral("根")}}
            << QStringList{QStringLiteral("boot|K_1|根|2|5")};
        // 1 and 2 name each other as parent, so neither reaches a top-level folder and the plan is
        // empty.
        QTest::newRow("a cycle stays out")
            << QList<FolderRecord>{{1, 2, QStringLiteral("甲")}, {2, 1, QStringLiteral("乙")}}
            << QStringList{};
        // The second record numbered 1 is dropped and the first one is kept. Record 2 has no name,
        // so it is dropped too.
        QTest::newRow("duplicate number and missing name")
            << QList<FolderRecord>{{1, 0, QStringLiteral("一")},
                                   {1, 0, QStringLiteral("重")},
                                   {2, 0, QVariant()}}
            << QStringList{QStringLiteral("boot|K_1|一|2|5")};
        // The fields take text as well as numbers: "21" and "0" plan the same as 21 and 0.
        QTest::newRow("numbers given as text")
            << QList<FolderRecord>{{QStringLiteral("21"), QStringLiteral("0"),
                                    QStringLiteral("文")},
                                   {QStringLiteral("22"), QStringLiteral("21"),
                                    QStringLiteral("子")}}
            << QStringList{QStringLiteral("boot|K_21|文|2|5"), QStringLiteral("K_21|K_22|子|3|5")};
    }
    void plan() {
        QFETCH(QList<FolderRecord>, rows);
        QFETCH(QStringList, nodes);
        // The comparison covers order as well as content, so a change in the order nodes are
        // planned fails here.
        QCOMPARE(describe(FolderTree::plan(rows)), nodes);
    }

    void cutName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short") << QStringLiteral("文档") << QStringLiteral("文档");
        QTest::newRow("six") << QStringLiteral("abcdef") << QStringLiteral("abcdef");
        // The eight characters are cut to the first six.
        QTest::newRow("eight") << QStringLiteral("年度财务报表汇总")
                               << QStringLiteral("年度财务报表");
        // A character outside the basic plane counts as one and is never split.
        QTest::newRow("astral") << QStringLiteral("12345\U00020000\U00020001")
                                << QStringLiteral("12345\U00020000");
    }
    void cutName() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(FolderTree::cutName(name), shown);
    }

    // The expected values give 1 for names whose last dot-separated part is txt, htm, html, lst,
    // ini, inf or log in any letter case, and also for "name." and a bare "log". Other names get
    // 2, such as "a.txt.zip", where zip comes last, and "README".
    void imageNumber_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("image");
        QTest::newRow("说明.TXT") << QStringLiteral("说明.TXT") << 1;
        QTest::newRow("report.doc") << QStringLiteral("report.doc") << 2;
        QTest::newRow("README") << QStringLiteral("README") << 2;
        QTest::newRow("a.tar.log") << QStringLiteral("a.tar.log") << 1;
        QTest::newRow("ends with a dot") << QStringLiteral("name.") << 1;
        QTest::newRow("htm") << QStringLiteral("page.htm") << 1;
        QTest::newRow("HTML") << QStringLiteral("page.HTML") << 1;
        QTest::newRow("lst") << QStringLiteral("a.lst") << 1;
        QTest::newRow("ini") << QStringLiteral("setup.ini") << 1;
        QTest::newRow("inf") << QStringLiteral("driver.Inf") << 1;
        QTest::newRow("txt.zip") << QStringLiteral("a.txt.zip") << 2;
        QTest::newRow("no dot, name is a kind") << QStringLiteral("log") << 1;
    }
    void imageNumber() {
        QFETCH(QString, name);
        QFETCH(int, image);
        QCOMPARE(GetImageNumber(name), image);
    }
};

QTEST_GUILESS_MAIN(FolderTreeTest)
#include "foldertree_test.moc"
