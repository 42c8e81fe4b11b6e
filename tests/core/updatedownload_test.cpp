#include "httproot.h"
#include "scriptedprompter.h"
#include "testdatabase.h"
#include "update/updatedownload.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

QByteArray package(int size, char seed = 'a') {
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + (i * 7 + i / 256) % 26);
    return data;
}

QByteArray read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write(const QString &path, const QByteArray &data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QStringList files(const QString &dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Open descriptors of this process on files in dir.
int openFilesIn(const QString &dir) {
    int n = 0;
    const QString prefix = QDir(dir).canonicalPath() + QLatin1Char('/');
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden)) {
        char target[4096];
        const ssize_t len =
            ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target);
        // An unnamed temporary file reads as "<dir>/#<inode> (deleted)".
        if (len > 0 && QString::fromLocal8Bit(target, len).startsWith(prefix))
            ++n;
    }
    return n;
}

// One download with everything it reports.
struct Run {
    ScriptedPrompter prompter;
    UpdateDownload download{prompter};
    QStringList texts;
    QList<int> percents;
    int completed = 0;
    int failed = 0;

    Run() {
        QObject::connect(&download, &UpdateDownload::statusChanged, &download,
                         [this](const QString &t) { texts << t; });
        QObject::connect(&download, &UpdateDownload::percentChanged, &download,
                         [this](int p) { percents << p; });
        QObject::connect(&download, &UpdateDownload::completed, &download, [this] { ++completed; });
        QObject::connect(&download, &UpdateDownload::failed, &download, [this] { ++failed; });
    }
    bool waitForEnd() {
        return QTest::qWaitFor([this] { return completed + failed > 0; }, 20000);
    }
    QStringList progressTexts() const {
        return texts.filter(QRegularExpression(QStringLiteral("^已下载 ")));
    }
};

} // namespace

class UpdateDownloadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void packageArrivesWithProgress_data();
    void packageArrivesWithProgress();
    void largePackageArrivesWhole();
    void failureKeepsEarlierPackage_data();
    void failureKeepsEarlierPackage();
    void downloadingAgainReplacesPackage();
    void cancelStopsAndClosesFile();
    void unwritableFolderIsReported();

private:
    std::unique_ptr<HttpRoot> m_http;
    std::unique_ptr<QTemporaryDir> m_data;
    QString packagePath() const { return m_data->path() + QStringLiteral("/TarnwickBOX.rar"); }
};

void UpdateDownloadTest::init() {
    m_data = std::make_unique<QTemporaryDir>();
    m_http = std::make_unique<HttpRoot>();
}

void UpdateDownloadTest::packageArrivesWithProgress_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("progress");
    QTest::addColumn<QList<int>>("percents");
    // The counts are the bytes received, never more than the package holds.
    QTest::newRow("1000 bytes") << 1000
                                << QStringList{QStringLiteral("已下载 512 字节 (51%)"),
                                               QStringLiteral("已下载 1000 字节 (100%)")}
                                << QList<int>{0, 51, 100};
    QTest::newRow("1024 bytes") << 1024
                                << QStringList{QStringLiteral("已下载 512 字节 (50%)"),
                                               QStringLiteral("已下载 1024 字节 (100%)")}
                                << QList<int>{0, 50, 100};
    QTest::newRow("less than a chunk")
        << 100 << QStringList{QStringLiteral("已下载 100 字节 (100%)")} << QList<int>{0, 100};
}

void UpdateDownloadTest::packageArrivesWithProgress() {
    QFETCH(int, size);
    QFETCH(QStringList, progress);
    QFETCH(QList<int>, percents);
    OSTRELLE_REQUIRE(m_http->ok(), m_http->skipReason());
    const QByteArray data = package(size);
    QVERIFY(m_http->put(QStringLiteral("TarnwickBOX.rar"), data));

    Run run;
    run.download.start(m_http->url(QStringLiteral("TarnwickBOX.rar")), packagePath());
    QCOMPARE(run.texts, QStringList({QString(), QStringLiteral("请等待...")}));
    QVERIFY(run.download.running());
    QVERIFY(run.waitForEnd());

    QCOMPARE(run.completed, 1);
    QCOMPARE(run.failed, 0);
    QCOMPARE(run.progressTexts(), progress);
    QCOMPARE(run.percents, percents);
    // The response is announced before the bytes arrive, and the last text is the progress.
    const qsizetype receiving = run.texts.indexOf(QStringLiteral("正在接收回应..."));
    QVERIFY(receiving >= 0);
    QVERIFY(receiving < run.texts.indexOf(progress.first()));
    QCOMPARE(run.texts.last(), progress.last());
    QCOMPARE(run.download.expectedSize(), qint64(size));

    QCOMPARE(read(packagePath()), data);
    QCOMPARE(files(m_data->path()), QStringList{QStringLiteral("TarnwickBOX.rar")});
    QCOMPARE(run.prompter.boxes.size(), 1);
    QCOMPARE(run.prompter.boxes[0].text, QStringLiteral("升级完成，您可以解压升级包替换原程序"));
    QCOMPARE(run.prompter.boxes[0].title, QStringLiteral("在线升级"));
    QCOMPARE(run.prompter.boxes[0].icon, Prompter::Icon::Information);
    QVERIFY(!run.download.running());
}

void UpdateDownloadTest::largePackageArrivesWhole() {
    OSTRELLE_REQUIRE(m_http->ok(), m_http->skipReason());
    const int size = 3 * 1024 * 1024 + 77;
    const QByteArray data = package(size, 'A');
    QVERIFY(m_http->put(QStringLiteral("large.rar"), data));

    Run run;
    run.download.start(m_http->url(QStringLiteral("large.rar")), packagePath());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.completed, 1);
    QCOMPARE(read(packagePath()), data);
    const QStringList progress = run.progressTexts();
    QCOMPARE(progress.size(), (size + 511) / 512);
    QCOMPARE(progress.last(), QStringLiteral("已下载 3145805 字节 (100%)"));
    QVERIFY(std::is_sorted(run.percents.begin(), run.percents.end()));
    QCOMPARE(run.percents.last(), 100);
}

void UpdateDownloadTest::failureKeepsEarlierPackage_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("no length") << "/nolength"
                               << "TarnwickBOX.rar"
                               << "ERROR!";
    QTest::newRow("zero length") << "/zerolength"
                                 << "TarnwickBOX.rar"
                                 << "读取远程数据出错";
    QTest::newRow("connection dropped halfway") << "/drop"
                                                << "TarnwickBOX.rar"
                                                << "与服务器通信出错";
    QTest::newRow("no package on the server") << ""
                                              << "missing.rar"
                                              << "与服务器通信出错";
    QTest::newRow("nothing listening") << "dead"
                                       << ""
                                       << "与服务器通信出错";
}

void UpdateDownloadTest::failureKeepsEarlierPackage() {
    QFETCH(QString, prefix);
    QFETCH(QString, name);
    QFETCH(QString, message);
    OSTRELLE_REQUIRE(m_http->ok(), m_http->skipReason());
    QVERIFY(m_http->put(QStringLiteral("TarnwickBOX.rar"), package(4000)));
    const QByteArray earlier("the package downloaded last week");
    QVERIFY(write(packagePath(), earlier));

    Run run;
    run.download.start(prefix == QLatin1String("dead") ? HttpRoot::deadUrl()
                                                       : m_http->url(name, prefix),
                       packagePath());
    QVERIFY(run.waitForEnd());
    QTest::qWait(50); // nothing else may follow

    QCOMPARE(run.failed, 1);
    QCOMPARE(run.completed, 0);
    QCOMPARE(run.prompter.boxes.size(), 1);
    QCOMPARE(run.prompter.boxes[0].kind, QStringLiteral("tell"));
    QCOMPARE(run.prompter.boxes[0].text, message);
    QCOMPARE(run.prompter.boxes[0].title, QStringLiteral("在线升级"));
    QCOMPARE(run.prompter.boxes[0].icon, Prompter::Icon::Warning);
    QCOMPARE(read(packagePath()), earlier);
    QCOMPARE(files(m_data->path()), QStringList{QStringLiteral("TarnwickBOX.rar")});
    QCOMPARE(openFilesIn(m_data->path()), 0);
    QVERIFY(!run.download.running());
}

void UpdateDownloadTest::downloadingAgainReplacesPackage() {
    OSTRELLE_REQUIRE(m_http->ok(), m_http->skipReason());
    const QByteArray first = package(1000, 'a');
    const QByteArray second = package(1024, 'k');
    QVERIFY(m_http->put(QStringLiteral("first.rar"), first));
    QVERIFY(m_http->put(QStringLiteral("second.rar"), second));

    Run run;
    run.download.start(m_http->url(QStringLiteral("first.rar")), packagePath());
    QVERIFY(run.waitForEnd());
    QCOMPARE(read(packagePath()), first);
    run.download.start(m_http->url(QStringLiteral("second.rar")), packagePath());
    QVERIFY(QTest::qWaitFor([&] { return run.completed == 2; }, 20000));
    QCOMPARE(read(packagePath()), second);

    // Starting while a download runs replaces it: one completion, the newer package.
    run.download.start(m_http->url(QStringLiteral("first.rar")), packagePath());
    run.download.start(m_http->url(QStringLiteral("second.rar")), packagePath());
    QVERIFY(QTest::qWaitFor([&] { return run.completed == 3; }, 20000));
    QTest::qWait(100);
    QCOMPARE(run.completed, 3);
    QCOMPARE(run.failed, 0);
    QCOMPARE(run.prompter.boxes.size(), 3);
    QCOMPARE(read(packagePath()), second);
    QCOMPARE(files(m_data->path()), QStringList{QStringLiteral("TarnwickBOX.rar")});
}

void UpdateDownloadTest::cancelStopsAndClosesFile() {
    // The shared server may predate the slow path; this test brings its own.
    std::unique_ptr<HttpRoot> own = HttpRoot::ownServer();
    QVERIFY2(own->ok(), qPrintable(own->skipReason()));
    QVERIFY(own->put(QStringLiteral("slow.rar"), package(8192)));
    const QByteArray earlier("earlier package");
    QVERIFY(write(packagePath(), earlier));

    Run run;
    run.download.start(own->url(QStringLiteral("slow.rar"), QStringLiteral("/slow")),
                       packagePath());
    // Half the package arrives, the rest is held back by the server.
    QVERIFY(QTest::qWaitFor([&] { return run.download.received() == 4096; }, 20000));
    QCOMPARE(run.texts.last(), QStringLiteral("已下载 4096 字节 (50%)"));
    // The unfinished download is open, and not in the package's place.
    QCOMPARE(openFilesIn(m_data->path()), 1);
    QCOMPARE(read(packagePath()), earlier);

    run.download.cancel();
    QVERIFY(!run.download.running());
    QCOMPARE(openFilesIn(m_data->path()), 0);
    QCOMPARE(files(m_data->path()), QStringList{QStringLiteral("TarnwickBOX.rar")});
    QTest::qWait(200);
    QCOMPARE(run.completed + run.failed, 0);
    QVERIFY(run.prompter.boxes.isEmpty());
    QCOMPARE(read(packagePath()), earlier);
}

void UpdateDownloadTest::unwritableFolderIsReported() {
    OSTRELLE_REQUIRE(m_http->ok(), m_http->skipReason());
    QVERIFY(m_http->put(QStringLiteral("TarnwickBOX.rar"), package(1000)));
    // A data folder that cannot exist: its parent is a file.
    const QString blocker = m_data->path() + QStringLiteral("/not-a-folder");
    QVERIFY(write(blocker, "x"));
    const QString target = blocker + QStringLiteral("/TarnwickBOX.rar");

    Run run;
    run.download.start(m_http->url(QStringLiteral("TarnwickBOX.rar")), target);
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.failed, 1);
    QCOMPARE(run.completed, 0);
    QCOMPARE(run.prompter.boxes.size(), 1);
    QCOMPARE(run.prompter.boxes[0].text, QStringLiteral("无法写入升级包：") + target);
    QCOMPARE(run.prompter.boxes[0].icon, Prompter::Icon::Warning);
}

QTEST_GUILESS_MAIN(UpdateDownloadTest)
#include "updatedownload_test.moc"
