#include "fileops/transfermeter.h"

#include <QList>
#include <QTest>

namespace {
constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
constexpr qint64 GiB = 1024 * MiB;
} // namespace

class TransferMeterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsAsPeopleDo_data();
    void readsAsPeopleDo();
};

// Readings as ms on the steady clock and bytes done, one after the other; the text after the
// last of them.
void TransferMeterTest::readsAsPeopleDo_data() {
    QTest::addColumn<QList<qint64>>("readings"); // ms, bytes, ms, bytes, ...
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing yet") << QList<qint64>{0, 0} << 200 * MiB
                                 << QStringLiteral("0 B / 200.0 MB");
    QTest::newRow("too soon for a speed")
        << QList<qint64>{0, 0, 150, MiB} << 200 * MiB << QStringLiteral("1.0 MB / 200.0 MB");
    QTest::newRow("steady") << QList<qint64>{0,    0,       1000, 4 * MiB + MiB / 2,
                                             2000, 9 * MiB, 2734, 12897485}
                            << 200 * MiB
                            << QStringLiteral("12.3 MB / 200.0 MB，4.5 MB/秒，剩余 42 秒");
    QTest::newRow("minutes") << QList<qint64>{0, 0, 10000, 100 * MiB} << GiB
                             << QStringLiteral("100.0 MB / 1.0 GB，10.0 MB/秒，剩余 1 分 33 秒");
    QTest::newRow("hours") << QList<qint64>{0, 0, 2000, 2 * MiB} << 10 * GiB
                           << QStringLiteral("2.0 MB / 10.0 GB，1.0 MB/秒，剩余 2 小时 50 分");
    // The speed is that of the last five seconds, not of the whole transfer.
    QTest::newRow("slowed down") << QList<qint64>{0, 0, 2000, 20 * MiB, 8000, 26 * MiB} << 100 * MiB
                                 << QStringLiteral(
                                        "26.0 MB / 100.0 MB，1.0 MB/秒，剩余 1 分 14 秒");
    QTest::newRow("stalled") << QList<qint64>{0, 0, 1000, MiB, 7000, MiB} << 10 * MiB
                             << QStringLiteral("1.0 MB / 10.0 MB，0 B/秒");
    QTest::newRow("done") << QList<qint64>{0, 0, 1000, 10 * MiB} << 10 * MiB
                          << QStringLiteral("10.0 MB / 10.0 MB，10.0 MB/秒");
    QTest::newRow("total unknown")
        << QList<qint64>{0, 0, 1000, 512} << qint64(0) << QStringLiteral("512 B，512 B/秒");
    QTest::newRow("kilobytes") << QList<qint64>{0, 0, 500, 1536} << 3 * KiB
                               << QStringLiteral("1.5 KB / 3.0 KB，3.0 KB/秒，剩余 1 秒");
    // 1023.99 KB would read "1024.0 KB".
    QTest::newRow("unit boundary")
        << QList<qint64>{0, MiB - 1} << MiB - 1 << QStringLiteral("1.0 MB / 1.0 MB");
    // A transfer that continues a cut-off one starts at the bytes that were there: they count
    // towards the done, not towards the speed.
    QTest::newRow("continued") << QList<qint64>{0, 0, 20, 100 * MiB, 2020, 104 * MiB} << 200 * MiB
                               << QStringLiteral("104.0 MB / 200.0 MB，2.0 MB/秒，剩余 48 秒");
    // Fewer bytes than before: the next transfer, whose speed is not known yet.
    QTest::newRow("next transfer") << QList<qint64>{0, 0, 1000, 5 * MiB, 1100, 0} << 10 * MiB
                                   << QStringLiteral("0 B / 10.0 MB");
}

void TransferMeterTest::readsAsPeopleDo() {
    QFETCH(QList<qint64>, readings);
    QFETCH(qint64, total);
    QFETCH(QString, text);
    TransferMeter meter;
    QString shown;
    for (qsizetype i = 0; i + 1 < readings.size(); i += 2)
        shown = meter.update(readings[i], readings[i + 1], total);
    QCOMPARE(shown, text);
}

QTEST_APPLESS_MAIN(TransferMeterTest)
#include "transfermeter_test.moc"
