// A file over 4 GiB through the store and download commands: every length, offset and count on
// the way must be 64-bit. The local file is sparse (a few marked places, holes between), so
// only the copies take disk space.

#include "appcontext.h"
#include "fileops/downloadoperation.h"
#include "fileops/storeoperation.h"
#include "ftpfixture.h"
#include "recordingwindow.h"
#include "scriptedprompter.h"
#include "testclock.h"
#include "testdatabase.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
constexpr qint64 kGiB = 1024LL * 1024 * 1024;
// Past 4 GiB by a length that is no multiple of any buffer.
constexpr qint64 kLength = 4 * kGiB + 4097;

// Places where a 32-bit length or offset would go wrong: the 2 GiB and 4 GiB borders and the
// file's last bytes.
const std::vector<qint64> &markedOffsets() {
    static const std::vector<qint64> offsets{0, 2 * kGiB - 3, 4 * kGiB - 5, 4 * kGiB + 1000,
                                             kLength - 16};
    return offsets;
}

QByteArray markAt(qint64 offset) {
    return QByteArray("<") + QByteArray::number(offset) + '>';
}

bool writeSparse(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(kLength))
        return false;
    for (qint64 offset : markedOffsets()) {
        const QByteArray mark = markAt(offset);
        if (!f.seek(offset) || f.write(mark) != mark.size())
            return false;
    }
    return true;
}

template <typename Op, typename... Args> bool runToEnd(Op &op, Args... args) {
    QSignalSpy spy(&op, &Op::finished);
    op.start(args...);
    return spy.count() > 0 || spy.wait(600000);
}
} // namespace

class BigFileTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void storedListedAndDownloaded_data();
    void storedListedAndDownloaded();

private:
    QTemporaryDir m_local;
    QString m_sample;
};

void BigFileTest::initTestCase() {
    QVERIFY(m_local.isValid());
    m_sample = m_local.filePath(QStringLiteral("影像.img"));
    QVERIFY(writeSparse(m_sample));
    QCOMPARE(QFileInfo(m_sample).size(), kLength);
}

void BigFileTest::storedListedAndDownloaded_data() {
    QTest::addColumn<QString>("store");
    QTest::newRow("local store folder") << QStringLiteral("local");
    QTest::newRow("FTP (pyftpdlib)") << QStringLiteral("ftp");
}

void BigFileTest::storedListedAndDownloaded() {
    QFETCH(QString, store);
    TestDatabase tdb;
    OSTRELLE_REQUIRE(tdb.ok(), tdb.skipReason());
    Config config = tdb.config();
    std::unique_ptr<SharedServerFolder> ftp;
    QString storeDir = config.storeFolder;
    if (store == QLatin1String("ftp")) {
        ftp = std::make_unique<SharedServerFolder>();
        OSTRELLE_REQUIRE(ftp->ok(), ftp->skipReason());
        config.storeUrl = ftp->url();
        config.storeUser = ftp->user();
        config.storePassword = ftp->password();
        storeDir = ftp->path();
    }
    QVERIFY(QDir().mkpath(storeDir));
    config.downloadDir = tdb.dir() + QStringLiteral("/Download");

    Session session;
    session.user = QStringLiteral("u1");
    ScriptedPrompter prompter;
    TestClock clock;
    RecordingWindow window;
    window.nodePath = QStringLiteral("u1\\文档");
    const AppContext ctx{session, prompter, config, clock, tdb.storage()};
    window.nodeSelected = true;
    window.nodeText = window.curFolder = QStringLiteral("文档");
    window.remarkText = QStringLiteral("备份");
    prompter.files.enqueue(m_sample);

    StoreOperation storing(ctx, window);
    QVERIFY(runToEnd(storing, window.storeRequest()));
    QVERIFY2(prompter.texts().contains(QStringLiteral("存储完毕!")),
             qPrintable(prompter.texts().join(QLatin1Char('\n'))));
    const QString name = storing.remoteName();
    // The bar ran over the whole 64-bit length.
    QCOMPARE(window.progressMax, kLength);
    QCOMPARE(window.progressValue, kLength);
    QCOMPARE(QFileInfo(storeDir + QLatin1Char('/') + name).size(), kLength);

    // Listed in its folder with its size in MiB to three places.
    const auto listed = tdb.storage().files().folderFiles(session.user, window.nodeText);
    QVERIFY2(listed.ok(), qPrintable(listed.result.reason));
    QCOMPARE(listed.value.size(), 1);
    QCOMPARE(listed.value.first().name, name);
    QCOMPARE(listed.value.first().size, QStringLiteral("4096.004M"));

    prompter.clear();
    window.itemSelected = true;
    window.itemText = name;
    window.progressMax = window.progressValue = 0;
    prompter.answers.enqueue(true);
    DownloadOperation downloading(ctx, window);
    QVERIFY(runToEnd(downloading, window.fileRequest()));
    QVERIFY2(prompter.texts().contains(QStringLiteral("下载成功")),
             qPrintable(prompter.texts().join(QLatin1Char('\n'))));
    QCOMPARE(window.progressMax, kLength);
    const QString copy = config.downloadDir + QLatin1Char('/') + name;
    QCOMPARE(firstDifference(m_sample, copy), qint64(-1));
    // Each mark where it was written, read back through 64-bit offsets.
    QFile got(copy);
    QVERIFY(got.open(QIODevice::ReadOnly));
    for (qint64 offset : markedOffsets()) {
        QVERIFY(got.seek(offset));
        QCOMPARE(got.read(markAt(offset).size()), markAt(offset));
    }
}

QTEST_GUILESS_MAIN(BigFileTest)
#include "bigfile_test.moc"
