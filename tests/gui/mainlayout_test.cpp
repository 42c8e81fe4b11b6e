#include "mainwindow/mainlayout.h"

#include <QTest>

// Rectangles print as "left,top,width,height" so a failing row says what differs.
static QString str(const TwipRect &r) {
    return QStringLiteral("%1,%2,%3,%4").arg(r.left).arg(r.top).arg(r.width).arg(r.height);
}

class MainLayoutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void designArea() {
        const MainLayout l = layoutMainWindow(9960, 6885, designLayout());
        QCOMPARE(str(l.coolBar), QStringLiteral("0,0,9960,795"));
        QCOMPARE(str(l.picture2), QStringLiteral("0,0,9960,795"));
        QCOMPARE(str(l.picture1), QStringLiteral("0,795,1935,5715"));
        QCOMPARE(str(l.picture5), QStringLiteral("1935,795,60,5715"));
        // The right pane ends at the client's right edge: 1995 + 7965 = 9960.
        QCOMPARE(str(l.picture3), QStringLiteral("1995,795,7965,5715"));
        QCOMPARE(str(l.lv), QStringLiteral("0,0,7965,5715"));
        QCOMPARE(str(l.image2), QStringLiteral("0,0,7965,5715"));
        QCOMPARE(str(l.image3), QStringLiteral("0,0,1935,780"));
        QCOMPARE(str(l.text2), QStringLiteral("0,780,1560,310"));
        QCOMPARE(l.command2.left, 1528.f);
        QCOMPARE(l.command2.top, 780.f);
        QCOMPARE(str(l.tv), QStringLiteral("0,1090,1935,3965"));
        QCOMPARE(str(l.command3), QStringLiteral("0,5055,625,255"));
        QCOMPARE(str(l.command4), QStringLiteral("625,5055,625,255"));
        QCOMPARE(str(l.command1), QStringLiteral("1250,5055,625,255"));
        QCOMPARE(str(l.text1), QStringLiteral("0,5310,1935,405"));
        QCOMPARE(l.text1.bottom(), l.picture1.height);
        QCOMPARE(l.toolbar1.top, 0.f);
        QCOMPARE(l.toolbar1.height, 795.f);
        QCOMPARE(str(l.statusBar), QStringLiteral("0,6510,9960,375"));
    }

    void wider() {
        const MainLayout a = layoutMainWindow(9960, 6885, designLayout());
        const MainLayout b = layoutMainWindow(9960 + 1500, 6885, a);
        QCOMPARE(b.coolBar.width, a.coolBar.width + 1500);
        QCOMPARE(b.picture2.width, a.picture2.width + 1500);
        QCOMPARE(b.picture3.width, a.picture3.width + 1500);
        QCOMPARE(b.lv.width, a.lv.width + 1500);
        QCOMPARE(b.image2.width, a.image2.width + 1500);
        QCOMPARE(b.picture3.right(), 9960.f + 1500);
        // The left pane stays as it is.
        QVERIFY(b.picture1 == a.picture1);
        QVERIFY(b.tv == a.tv);
        QVERIFY(b.text1 == a.text1);
        QVERIFY(b.image3 == a.image3);
    }

    void lower() {
        const MainLayout a = layoutMainWindow(9960, 6885, designLayout());
        const MainLayout b = layoutMainWindow(9960, 6885 - 1000, a);
        QCOMPARE(b.picture1.height, a.picture1.height - 1000);
        QCOMPARE(b.picture5.height, a.picture5.height - 1000);
        QCOMPARE(b.picture3.height, a.picture3.height - 1000);
        QCOMPARE(b.tv.height, a.tv.height - 1000);
        QCOMPARE(b.command3.top, a.command3.top - 1000);
        QCOMPARE(b.command4.top, a.command4.top - 1000);
        QCOMPARE(b.command1.top, a.command1.top - 1000);
        QCOMPARE(b.text1.top, a.text1.top - 1000);
        QCOMPARE(b.statusBar.top, a.statusBar.top - 1000);
        QCOMPARE(b.tv.top, a.tv.top);
        QCOMPARE(b.text1.bottom(), b.picture1.height);
    }

    // Minimized, the client area has no size; most rules give negative sizes and are
    // refused. The restore computes everything again.
    void minimizedAndRestored() {
        const MainLayout a = layoutMainWindow(9960, 6885, designLayout());
        const MainLayout minimized = layoutMainWindow(0, 0, a);
        QVERIFY(minimized.tv.height >= 0);
        QVERIFY(minimized.picture1.height >= 0);
        const MainLayout restored = layoutMainWindow(9960, 6885, minimized);
        QVERIFY(restored == a);
    }

    // So low that the tree would get a negative height: it keeps its height, and the button
    // row and the name box are placed from the height it kept.
    void tooLowForTheTree() {
        const MainLayout a = layoutMainWindow(9960, 6885, designLayout());
        const float h = 795 + 375 + 1500; // left pane 1500 high: the tree would get -250
        const MainLayout b = layoutMainWindow(9960, h, a);
        QCOMPARE(b.picture1.height, 1500.f);
        QCOMPARE(b.tv.height, a.tv.height);
        QCOMPARE(b.command3.top, a.tv.height + 310 + 780);
        QCOMPARE(b.text1.top, 255 + a.tv.height + 310 + 780);
        // Rules with sizes that are still positive are applied.
        QCOMPARE(b.picture3.height, 1500.f);
        QCOMPARE(b.picture5.height, 1500.f);
    }

    void narrowerThanTheLeftPane() {
        const MainLayout a = layoutMainWindow(9960, 6885, designLayout());
        const MainLayout b = layoutMainWindow(1000, 6885, a);
        QCOMPARE(b.coolBar.width, 1000.f);
        // W - 1935 - 60 < 0: the right pane keeps its width, the list too.
        QCOMPARE(b.picture3.width, a.picture3.width);
        QCOMPARE(b.lv.width, a.lv.width);
    }

    void controlHeightsFromTheirFonts() {
        DesignSizes s;
        s.searchHeight = 400;
        s.buttonHeight = 345;
        const MainLayout l = layoutMainWindow(9960, 6885, designLayout(s), s);
        QCOMPARE(l.tv.top, 780.f + 400);
        QCOMPARE(l.tv.height, 5715.f - 345 - 405 - 400 - 780);
        QCOMPARE(l.text1.bottom(), l.picture1.height);
    }
};

QTEST_GUILESS_MAIN(MainLayoutTest)
#include "mainlayout_test.moc"
