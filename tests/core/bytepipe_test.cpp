// The pipe that carries an upload from the service's request thread to its store thread.
#include "../../src/server/bytepipe.h"
#include "testfiles.h"

#include <QByteArray>
#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {
// Unblocks both sides if the pipe stops moving, so a stuck case fails instead of hanging.
class Watchdog {
public:
    explicit Watchdog(BytePipe &pipe)
        : m_thread([this, &pipe] {
              if (m_done.get_future().wait_for(std::chrono::seconds(20)) ==
                  std::future_status::timeout) {
                  m_fired = true;
                  pipe.close();
                  pipe.finish(false);
              }
          }) {}
    ~Watchdog() {
        m_done.set_value();
        m_thread.join();
    }
    bool fired() const { return m_fired; }

private:
    std::promise<void> m_done;
    std::atomic_bool m_fired{false};
    std::thread m_thread;
};
} // namespace

class BytePipeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void carriesEveryByteInOrder_data();
    void carriesEveryByteInOrder();
    void cutOffUploadEndsInFailure();
    void readerGoneStopsWriter();
    void slowSenderStillFlows();
};

void BytePipeTest::carriesEveryByteInOrder_data() {
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("piece");
    QTest::addColumn<int>("readMax");
    // The service's sizes: 4 KB pieces from the HTTP library, libcurl's 64 KB reads.
    QTest::newRow("request pieces, curl reads") << 256 * 1024 << 4096 << 65536;
    QTest::newRow("byte by byte in") << 256 * 1024 << 1 << 65536;
    QTest::newRow("pieces larger than the batch") << 256 * 1024 << 100000 << 65536;
    QTest::newRow("pieces larger than the buffer") << 256 * 1024 << 300000 << 65536;
    QTest::newRow("reads smaller than a piece") << 256 * 1024 << 4096 << 1000;
    QTest::newRow("reads larger than the buffer") << 16 * 1024 << 4096 << 1000000;
    QTest::newRow("odd sizes wrap anywhere") << 1000 << 333 << 77;
    QTest::newRow("tiny buffer") << 3 << 5 << 2;
}

void BytePipeTest::carriesEveryByteInOrder() {
    QFETCH(int, capacity);
    QFETCH(int, piece);
    QFETCH(int, readMax);
    const QByteArray data = patterned(1024 * 1024 + 12345);
    BytePipe pipe{size_t(capacity)};
    QByteArray got;
    {
        Watchdog watchdog(pipe);
        std::thread writer([&] {
            bool ok = true;
            for (qsizetype at = 0; ok && at < data.size(); at += piece)
                ok = pipe.write(data.constData() + at,
                                size_t(qMin<qsizetype>(piece, data.size() - at)));
            pipe.finish(ok);
        });
        QByteArray buffer(readMax, Qt::Uninitialized);
        qint64 n = 0;
        while ((n = pipe.read(buffer.data(), readMax)) > 0) {
            QVERIFY(n <= readMax);
            got.append(buffer.constData(), n);
        }
        writer.join();
        QVERIFY(!watchdog.fired());
        QCOMPARE(n, qint64(0));
    }
    QCOMPARE(got.size(), data.size());
    QVERIFY(got == data);
}

void BytePipeTest::cutOffUploadEndsInFailure() {
    const QByteArray data = patterned(300000);
    BytePipe pipe;
    Watchdog watchdog(pipe);
    std::thread writer([&] {
        pipe.write(data.constData(), 100000);
        pipe.finish(false);
    });
    QByteArray got;
    char buffer[65536];
    qint64 n = 0;
    while ((n = pipe.read(buffer, sizeof buffer)) > 0)
        got.append(buffer, n);
    writer.join();
    QVERIFY(!watchdog.fired());
    // What arrived is handed on, then the end says the upload was cut off.
    QCOMPARE(n, qint64(-1));
    QVERIFY(got == data.left(100000));
}

void BytePipeTest::readerGoneStopsWriter() {
    const QByteArray data = patterned(1024 * 1024);
    BytePipe pipe(64 * 1024);
    Watchdog watchdog(pipe);
    std::atomic_bool written{true};
    std::thread writer([&] { written = pipe.write(data.constData(), size_t(data.size())); });
    char buffer[4096];
    QCOMPARE(pipe.read(buffer, sizeof buffer), qint64(sizeof buffer));
    // The writer waits on a full buffer; the store gives up.
    pipe.close();
    writer.join();
    QVERIFY(!watchdog.fired());
    QVERIFY(!written);
}

void BytePipeTest::slowSenderStillFlows() {
    // A client that sends a few bytes and then nothing for a while: the store must get them
    // without waiting for a whole batch or for the end.
    BytePipe pipe;
    Watchdog watchdog(pipe);
    std::atomic_bool ended{false};
    std::promise<void> taken;
    std::thread writer([&] {
        pipe.write("0123456789", 10);
        taken.get_future().wait_for(std::chrono::seconds(5));
        ended = true;
        pipe.finish(true);
    });
    char buffer[65536];
    const qint64 n = pipe.read(buffer, sizeof buffer);
    const bool beforeEnd = !ended;
    taken.set_value();
    writer.join();
    QVERIFY(!watchdog.fired());
    QCOMPARE(n, qint64(10));
    QCOMPARE(QByteArray(buffer, 10), QByteArray("0123456789"));
    QVERIFY(beforeEnd);
    QCOMPARE(pipe.read(buffer, sizeof buffer), qint64(0));
}

QTEST_GUILESS_MAIN(BytePipeTest)
#include "bytepipe_test.moc"
