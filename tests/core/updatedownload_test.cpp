/*
 * Drives UpdateDownload end to end against local HTTP servers and checks both what it reports and
 * what it leaves on disk. Each test publishes a package with HttpRoot, usually beside a manifest
 * signed by the shared UpdateKeys from keys(), then starts a download into a fresh temporary
 * folder through a Run. The Run records every status text, percent, completion and failure, and
 * the prompts its ScriptedPrompter collects. Refusals are checked by refusedKeepingEarlier: one
 * warning, an untouched earlier package, no leftover file and no open descriptor. The last tests
 * cover the signing tool and the Config fields that point at the update.
 */
#include "config.h"
#include "httproot.h"
#include "scriptedprompter.h"
#include "testdatabase.h"
#include "testfiles.h"
#include "update/updatedownload.h"
#include "updatekeys.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Deterministic bytes, so a comparison shows which package arrived. Byte i is seed plus (i*7 +
// i/256) mod 26. With seed 'a', byte 0 is 'a', byte 1 is 'h', and byte 256 is 'z', since 1793 mod
// 26 is 25. Different seeds give packages of the same size with different contents.
QByteArray package(int size, char seed = 'a') {
    // Qt::Uninitialized skips the zero fill, because the loop writes every byte.
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + (i * 7 + i / 256) % 26);
    return data;
}

// Open descriptors of this process on files in dir.
int openFilesIn(const QString &dir) {
    // Linux only: each entry of /proc/self/fd is a symbolic link from a descriptor number to the
    // file it holds.
    int n = 0;
    // canonicalPath resolves symbolic links, to match the resolved targets readlink reports. The
    // trailing slash keeps a sibling folder whose name starts with dir's name from counting.
    const QString prefix = QDir(dir).canonicalPath() + QLatin1Char('/');
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System is needed to list links whose target no longer exists, such as an unlinked
    // temporary file that is still open.
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden)) {
        char target[4096];
        // readlink writes no terminating NUL and returns the length, so the string is built from
        // len bytes. A failed call returns -1 and is not counted.
        const ssize_t len =
            ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target);
        // An unnamed temporary file reads as "<dir>/#<inode> (deleted)".
        if (len > 0 && QString::fromLocal8Bit(target, len).startsWith(prefix))
            ++n;
    }
    // Counts descriptors, not files: one file opened twice counts twice.
    return n;
}

// The keys that sign the packages of this test run.
const UpdateKeys &keys() {
    // Constructed on first call and kept for the whole run. Every signed package and every Run's
    // default public key therefore come from one pair. A separately constructed UpdateKeys() is
    // what the "other key" row expects to be refused.
    static const UpdateKeys k;
    return k;
}

// A release newer than this program.
QString newer() {
    // One major version above the program's: for a program at 2.4.0 this gives "3.0". A manifest
    // carrying it passes the newer-release check.
    return QString::number(UpdateDownload::programVersion().majorVersion() + 1) +
           QStringLiteral(".0");
}

// Puts a package and its signed manifest beside it, as a release is published.
bool putSigned(HttpRoot &http, const QString &name, const QByteArray &data) {
    // Puts the package first, then a manifest that binds its bytes to newer(). Returns false if
    // either put fails; the && skips the manifest when the package put fails.
    return http.put(name, data) &&
           http.put(name + QStringLiteral(".manifest"), keys().manifest(data, newer()));
}

// The largest file in dir.
qint64 largestFile(const QString &dir) {
    // Looks only at regular files, hidden ones included. Gives 0 for an empty or missing folder.
    qint64 largest = 0;
    for (const QFileInfo &f : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden))
        largest = qMax(largest, f.size());
    return largest;
}

// One download with everything it reports.
struct Run {
    // Declared before download, whose initializer takes it by reference. It is therefore
    // constructed first and destroyed last.
    ScriptedPrompter prompter;
    UpdateDownload download{prompter};
    // Every statusChanged text in order, the empty one included. Some tests clear it between
    // downloads.
    QStringList texts;
    QList<int> percents;
    int completed = 0;
    int failed = 0;
    // When set, the largest file in this folder at every step of the download.
    QString watched;
    qint64 largestOnDisk = 0;

    // Defaults to the key that signs the test packages. Other tests pass malformed keys, or the
    // signing tool's key.
    explicit Run(const QString &publicKey = keys().publicKey()) {
        download.setPublicKey(publicKey);
        // Passing download as the context object ties each connection to the download's lifetime.
        QObject::connect(&download, &UpdateDownload::statusChanged, &download,
                         [this](const QString &t) {
                             texts << t;
                             // Sampling at every status text bounds the size on disk throughout
                             // the transfer, not only at its end.
                             if (!watched.isEmpty())
                                 largestOnDisk = qMax(largestOnDisk, largestFile(watched));
                         });
        QObject::connect(&download, &UpdateDownload::percentChanged, &download,
                         [this](int p) { percents << p; });
        QObject::connect(&download, &UpdateDownload::completed, &download, [this] { ++completed; });
        QObject::connect(&download, &UpdateDownload::failed, &download, [this] { ++failed; });
    }
    bool waitForEnd() {
        // Spins the event loop until completed or failed has been counted, for up to 20 s. Returns
        // false on timeout, so callers wrap it in QVERIFY.
        return QTest::qWaitFor([this] { return completed + failed > 0; }, 20000);
    }
    QStringList progressTexts() const {
        // Keeps the texts that start with the progress prefix and drops the phase texts.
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
    void signedPackageIsInstalled_data();
    void signedPackageIsInstalled();
    void hostileServerInstallsNothing_data();
    void hostileServerInstallsNothing();
    void withoutKeyNothingIsDownloaded_data();
    void withoutKeyNothingIsDownloaded();
    void onlyANewerReleaseIsInstalled_data();
    void onlyANewerReleaseIsInstalled();
    void signingToolMakesKeysTheClientTrusts();
    void configurationOfTheUpdate();
    void phasesFollowTheTransfer_data();
    void phasesFollowTheTransfer();
    void siteIsConfigured_data();
    void siteIsConfigured();

private:
    // The download failed with message alone, installed nothing and left the earlier package
    // as it was, with no file behind or open.
    void refusedKeepingEarlier(Run &run, const QString &message, const QByteArray &earlier);

    // Recreated by init() for each test. Tests that need server paths beyond the shared one's
    // start HttpRoot::ownServer() instead.
    std::unique_ptr<HttpRoot> m_http;
    std::unique_ptr<QTemporaryDir> m_data;
    // The one file name the folder checks accept; refusals must leave this file, and only this
    // file, in the folder.
    QString packagePath() const { return m_data->path() + QStringLiteral("/TarnwickBOX.rar"); }
};

// QCOMPARE inside this helper returns only from the helper. Callers that check more afterwards
// must test QTest::currentTestFailed first.
void UpdateDownloadTest::refusedKeepingEarlier(Run &run, const QString &message,
                                               const QByteArray &earlier) {
    QCOMPARE(run.failed, 1);
    QCOMPARE(run.completed, 0);
    // Exactly one prompt: a refusal is told once, and no completion prompt follows it.
    QCOMPARE(run.prompter.boxes.size(), 1);
    QCOMPARE(run.prompter.boxes[0].kind, QStringLiteral("tell"));
    QCOMPARE(run.prompter.boxes[0].text, message);
    QCOMPARE(run.prompter.boxes[0].title, QStringLiteral("在线升级"));
    QCOMPARE(run.prompter.boxes[0].icon, Prompter::Icon::Warning);
    QCOMPARE(readFile(packagePath()), earlier);
    // Only the package remains, so no partial download is left beside it.
    QCOMPARE(filesIn(m_data->path()), QStringList{QStringLiteral("TarnwickBOX.rar")});
    // Zero descriptors, so the partial file was closed, even if it was never named.
    QCOMPARE(openFilesIn(m_data->path()), 0);
    QVERIFY(!run.download.running());
}

// Runs before each test, so no test sees another test's files or served paths.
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
    // 512 of 1024 bytes is exactly 50%, with no rounding involved.
    QTest::newRow("1024 bytes") << 1024
                                << QStringList{QStringLiteral("已下载 512 字节 (50%)"),
                                               QStringLiteral("已下载 1024 字节 (100%)")}
                                << QList<int>{0, 50, 100};
    // One read delivers all 100 bytes: one progress text, and the percents go from the initial 0
    // straight to 100.
    QTest::newRow("less than a chunk")
        << 100 << QStringList{QStringLiteral("已下载 100 字节 (100%)")} << QList<int>{0, 100};
}

void UpdateDownloadTest::packageArrivesWithProgress() {
    QFETCH(int, size);
    QFETCH(QStringList, progress);
    QFETCH(QList<int>, percents);
    // Tests on the shared server need it running; the macro is handed the reason in case it is
    // not.
    OSTRELLE_REQUIRE(m_http->ok(), m_http->skipReason());
    const QByteArray data = package(size);
    QVERIFY(putSigned(*m_http, QStringLiteral("TarnwickBOX.rar"), data));

    Run run;
    run.download.start(m_http->url(QStringLiteral("TarnwickBOX.rar")), packagePath());
    // Checked right after start without waiting, so the empty text and the waiting text are
    // emitted inside start itself.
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
    // After the transfer, expectedSize equals the number of bytes served.
    QCOMPARE(run.download.expectedSize(), qint64(size));

    QCOMPARE(readFile(packagePath()), data);
    QCOMPARE(filesIn(m_data->path()), QStringList{QStringLiteral("TarnwickBOX.rar")});
    QCOMPARE(run.prompter.boxes.size(), 1);
    QCOMPARE(run.prompter.boxes[0].text, QStringLiteral("升级完成，您可以解压升级包替换原程序"));
    QCOMPARE(run.prompter.boxes[0].title, QStringLiteral("在线升级"));
    QCOMPARE(run.prompter.boxes[0].icon, Prompter::Icon::Information);
    QVERIFY(!run.download.running());
}

void UpdateDownloadTest::largePackageArrivesWhole() {
    OSTRELLE_REQUIRE(m_http->ok(), m_http->skipReason());
    // 3 MiB + 77 is 3145805 bytes. That is 6144 full 512-byte reads plus one read of 77, so 6145
    // progress texts.
    const int size = 3 * 1024 * 1024 + 77;
    const QByteArray data = package(size, 'A');
    QVERIFY(putSigned(*m_http, QStringLiteral("large.rar"), data));

    Run run;
    run.download.start(m_http->url(QStringLiteral("large.rar")), packagePath());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.completed, 1);
    QCOMPARE(readFile(packagePath()), data);
    const QStringList progress = run.progressTexts();
    // (size + 511) / 512 rounds up: one progress text for each read of at most 512 bytes.
    QCOMPARE(progress.size(), (size + 511) / 512);
    QCOMPARE(progress.last(), QStringLiteral("已下载 3145805 字节 (100%)"));
    // The percents never go down across thousands of updates.
    QVERIFY(std::is_sorted(run.percents.begin(), run.percents.end()));
    QCOMPARE(run.percents.last(), 100);
}

void UpdateDownloadTest::failureKeepsEarlierPackage_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // A response without a length fails with the generic message.
    QTest::newRow("no length") << "/nolength"
                               << "TarnwickBOX.rar"
                               << "ERROR!";
    QTest::newRow("zero length") << "/zerolength"
                                 << "TarnwickBOX.rar"
                                 << "读取远程数据出错";
    QTest::newRow("connection dropped halfway") << "/drop"
                                                << "TarnwickBOX.rar"
                                                << "与服务器通信出错";
    // An empty prefix serves the plain path, and its manifest exists, but the package itself is
    // absent.
    QTest::newRow("no package on the server") << ""
                                              << "missing.rar"
                                              << "与服务器通信出错";
    // "dead" selects HttpRoot::deadUrl(), so the name column goes unused.
    QTest::newRow("nothing listening") << "dead"
                                       << ""
                                       << "与服务器通信出错";
}

void UpdateDownloadTest::failureKeepsEarlierPackage() {
    QFETCH(QString, prefix);
    QFETCH(QString, name);
    QFETCH(QString, message);
    // The paths that shape the package serve its manifest whole on this source tree's server.
    std::unique_ptr<HttpRoot> own = HttpRoot::ownServer();
    QVERIFY2(own->ok(), qPrintable(own->skipReason()));
    QVERIFY(putSigned(*own, QStringLiteral("TarnwickBOX.rar"), package(4000)));
    // A manifest for a package that is not there.
    QVERIFY(
        own->put(QStringLiteral("missing.rar.manifest"), keys().manifest(package(10), newer())));
    // Must come through every failure byte for byte.
    const QByteArray earlier("the package downloaded last week");
    QVERIFY(writeFile(packagePath(), earlier));

    Run run;
    // Only the address changes between rows; the package and its manifest are the same.
    run.download.start(prefix == QLatin1String("dead") ? HttpRoot::deadUrl()
                                                       : own->url(name, prefix),
                       packagePath());
    QVERIFY(run.waitForEnd());
    QTest::qWait(50); // nothing else may follow

    refusedKeepingEarlier(run, message, earlier);
}

void UpdateDownloadTest::downloadingAgainReplacesPackage() {
    OSTRELLE_REQUIRE(m_http->ok(), m_http->skipReason());
    const QByteArray first = package(1000, 'a');
    const QByteArray second = package(1024, 'k');
    QVERIFY(putSigned(*m_http, QStringLiteral("first.rar"), first));
    QVERIFY(putSigned(*m_http, QStringLiteral("second.rar"), second));

    Run run;
    run.download.start(m_http->url(QStringLiteral("first.rar")), packagePath());
    QVERIFY(run.waitForEnd());
    QCOMPARE(readFile(packagePath()), first);
    // The same object is reused after a completion, and the second package overwrites the first.
    run.download.start(m_http->url(QStringLiteral("second.rar")), packagePath());
    QVERIFY(QTest::qWaitFor([&] { return run.completed == 2; }, 20000));
    QCOMPARE(readFile(packagePath()), second);

    // Starting while a download runs replaces it: one completion, the newer package.
    run.download.start(m_http->url(QStringLiteral("first.rar")), packagePath());
    run.download.start(m_http->url(QStringLiteral("second.rar")), packagePath());
    QVERIFY(QTest::qWaitFor([&] { return run.completed == 3; }, 20000));
    // Waits past the third completion so that a fourth, from the replaced download, would be
    // caught.
    QTest::qWait(100);
    QCOMPARE(run.completed, 3);
    QCOMPARE(run.failed, 0);
    // One completion prompt per finished download, none for the replaced one.
    QCOMPARE(run.prompter.boxes.size(), 3);
    QCOMPARE(readFile(packagePath()), second);
    QCOMPARE(filesIn(m_data->path()), QStringList{QStringLiteral("TarnwickBOX.rar")});
}

void UpdateDownloadTest::cancelStopsAndClosesFile() {
    // The shared server may predate the slow path; this test brings its own.
    std::unique_ptr<HttpRoot> own = HttpRoot::ownServer();
    QVERIFY2(own->ok(), qPrintable(own->skipReason()));
    QVERIFY(putSigned(*own, QStringLiteral("slow.rar"), package(8192)));
    const QByteArray earlier("earlier package");
    QVERIFY(writeFile(packagePath(), earlier));

    Run run;
    // The /slow path, used only here, delivers 4096 of the 8192 bytes and then holds the rest
    // back.
    run.download.start(own->url(QStringLiteral("slow.rar"), QStringLiteral("/slow")),
                       packagePath());
    // Half the package arrives, the rest is held back by the server.
    QVERIFY(QTest::qWaitFor([&] { return run.download.received() == 4096; }, 20000));
    QCOMPARE(run.texts.last(), QStringLiteral("已下载 4096 字节 (50%)"));
    // The unfinished download is open, and not in the package's place.
    QCOMPARE(openFilesIn(m_data->path()), 1);
    QCOMPARE(readFile(packagePath()), earlier);

    // cancel takes effect at once: the checks that follow run without spinning the event loop.
    run.download.cancel();
    QVERIFY(!run.download.running());
    QCOMPARE(openFilesIn(m_data->path()), 0);
    QCOMPARE(filesIn(m_data->path()), QStringList{QStringLiteral("TarnwickBOX.rar")});
    // Gives late signals time to arrive. A cancel must report neither completion nor failure and
    // must show no prompt.
    QTest::qWait(200);
    QCOMPARE(run.completed + run.failed, 0);
    QVERIFY(run.prompter.boxes.isEmpty());
    QCOMPARE(readFile(packagePath()), earlier);
}

void UpdateDownloadTest::unwritableFolderIsReported() {
    OSTRELLE_REQUIRE(m_http->ok(), m_http->skipReason());
    QVERIFY(putSigned(*m_http, QStringLiteral("TarnwickBOX.rar"), package(1000)));
    // A data folder that cannot exist: its parent is a file.
    const QString blocker = m_data->path() + QStringLiteral("/not-a-folder");
    QVERIFY(writeFile(blocker, "x"));
    const QString target = blocker + QStringLiteral("/TarnwickBOX.rar");

    Run run;
    // The target cannot be created because its parent path is a regular file.
    run.download.start(m_http->url(QStringLiteral("TarnwickBOX.rar")), target);
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.failed, 1);
    QCOMPARE(run.completed, 0);
    QCOMPARE(run.prompter.boxes.size(), 1);
    // The message names the path that could not be written.
    QCOMPARE(run.prompter.boxes[0].text, QStringLiteral("无法写入升级包：") + target);
    QCOMPARE(run.prompter.boxes[0].icon, Prompter::Icon::Warning);
}

void UpdateDownloadTest::signedPackageIsInstalled_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<qint64>("limit");
    // defaultMaxSize is the download's own limit when setMaxSize is not called.
    QTest::newRow("direct") << QString() << UpdateDownload::defaultMaxSize;
    // The manifest is fetched through the same redirect.
    QTest::newRow("redirect on the same host") << "/redirect/127.0.0.1" << qint64(10000);
    // The limit is inclusive: 6000 bytes pass a limit of 6000.
    QTest::newRow("exactly the limit") << QString() << qint64(6000);
}

void UpdateDownloadTest::signedPackageIsInstalled() {
    QFETCH(QString, prefix);
    QFETCH(qint64, limit);
    std::unique_ptr<HttpRoot> own = HttpRoot::ownServer();
    QVERIFY2(own->ok(), qPrintable(own->skipReason()));
    const QByteArray data = package(6000, 'q');
    QVERIFY(putSigned(*own, QStringLiteral("TarnwickBOX.rar"), data));
    // Must be replaced by the new package.
    QVERIFY(writeFile(packagePath(), "the package downloaded last week"));

    Run run;
    // Set before start, so the check against the manifest's size uses it.
    run.download.setMaxSize(limit);
    run.download.start(own->url(QStringLiteral("TarnwickBOX.rar"), prefix), packagePath());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.failed, 0);
    QCOMPARE(run.completed, 1);
    QCOMPARE(readFile(packagePath()), data);
    QCOMPARE(filesIn(m_data->path()), QStringList{QStringLiteral("TarnwickBOX.rar")});
    QCOMPARE(run.prompter.boxes.size(), 1);
    QCOMPARE(run.prompter.boxes[0].text, QStringLiteral("升级完成，您可以解压升级包替换原程序"));
}

void UpdateDownloadTest::hostileServerInstallsNothing_data() {
    QTest::addColumn<QString>("prefix");   // of the package's address
    QTest::addColumn<QString>("manifest"); // what lies beside the package
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("message");
    // 1 MiB is far above the 6000-byte package, so only the "larger than the limit" row reaches a
    // limit.
    const qint64 big = 1024 * 1024;
    QTest::newRow("no manifest") << ""
                                 << "none" << big << UpdateDownload::unsignedText();
    // What a release carried before manifests: its bytes signed, but not which release it is.
    QTest::newRow("a signature of the bytes alone")
        << ""
        << "bytes signature" << big << UpdateDownload::unsignedText();
    QTest::newRow("signed by another key")
        << ""
        << "other key" << big << UpdateDownload::badSignatureText();
    QTest::newRow("changed after signing")
        << ""
        << "changed" << big << UpdateDownload::badSignatureText();
    QTest::newRow("no signature line")
        << ""
        << "unsigned lines" << big << UpdateDownload::badSignatureText();
    QTest::newRow("signature cut short")
        << ""
        << "short signature" << big << UpdateDownload::badSignatureText();
    QTest::newRow("signed, but no manifest")
        << ""
        << "not a manifest" << big << UpdateDownload::badSignatureText();
    QTest::newRow("signed, a version that is no number")
        << ""
        << "bad version" << big << UpdateDownload::badSignatureText();
    QTest::newRow("signed, a size twice")
        << ""
        << "size twice" << big << UpdateDownload::badSignatureText();
    QTest::newRow("signed, longer than a manifest")
        << ""
        << "too long" << big << UpdateDownload::badSignatureText();
    // The package arrives whole, and its digest is another's.
    QTest::newRow("manifest of other bytes")
        << ""
        << "other bytes" << big << UpdateDownload::mismatchText();
    // The announced length is not the manifest's: refused before the body.
    QTest::newRow("manifest of another size")
        << ""
        << "other size" << big << UpdateDownload::mismatchText();
    // The manifest says 6000 bytes; the package is not asked for.
    QTest::newRow("larger than the limit")
        << ""
        << "good" << qint64(5999) << UpdateDownload::tooLargeText(5999);
    // A length with a chunked body: refused before the body, which would go on without end.
    QTest::newRow("endless body past its announced length")
        << "/overrun"
        << "good" << big << UpdateDownload::overrunText();
    QTest::newRow("endless body without a length") << "/endless"
                                                   << "good" << big << "ERROR!";
    // Another name of the same machine is another host all the same.
    QTest::newRow("redirect to another host") << "/redirect/localhost"
                                              << "good" << big << UpdateDownload::otherHostText();
}

void UpdateDownloadTest::hostileServerInstallsNothing() {
    QFETCH(QString, prefix);
    QFETCH(QString, manifest);
    QFETCH(qint64, limit);
    QFETCH(QString, message);
    std::unique_ptr<HttpRoot> own = HttpRoot::ownServer();
    QVERIFY2(own->ok(), qPrintable(own->skipReason()));
    const QByteArray data = package(6000, 'h');
    QVERIFY(own->put(QStringLiteral("TarnwickBOX.rar"), data));
    // The manifest text without its signature. It is served bare in one row and is the base of the
    // signLines rows.
    const QByteArray lines = UpdateKeys::manifestLines(data, newer());
    QByteArray text;
    // Each branch sets text, the manifest to serve. "none" and "bytes signature" leave it empty,
    // so no manifest file is put.
    if (manifest == QLatin1String("good"))
        text = keys().manifest(data, newer());
    else if (manifest == QLatin1String("bytes signature"))
        QVERIFY(own->put(QStringLiteral("TarnwickBOX.rar.sig"), keys().sign(data)));
    else if (manifest == QLatin1String("other key"))
        text = UpdateKeys().manifest(data, newer());
    else if (manifest == QLatin1String("changed"))
        text = keys()
                   .manifest(data, QStringLiteral("0.0.1"))
                   .replace("version 0.0.1", QByteArray("version " + newer().toUtf8()));
    else if (manifest == QLatin1String("unsigned lines"))
        text = lines;
    else if (manifest == QLatin1String("short signature"))
        text = keys().manifest(data, newer()).chopped(9) + '\n';
    else if (manifest == QLatin1String("not a manifest"))
        text = keys().signLines("ostrelle-update 2\nversion 99.0\n");
    else if (manifest == QLatin1String("bad version"))
        text = keys().signLines(UpdateKeys::manifestLines(data, QStringLiteral("99.0-beta")));
    else if (manifest == QLatin1String("size twice"))
        text = keys().signLines(lines + "size 6000\n");
    else if (manifest == QLatin1String("too long"))
        text = keys().signLines(lines + "note " + QByteArray(4000, 'n') + '\n');
    else if (manifest == QLatin1String("other bytes"))
        text = keys().manifest(package(6000, 'i'), newer());
    else if (manifest == QLatin1String("other size"))
        text = keys().manifest(package(6001, 'h'), newer());
    // Without text, the package has no manifest beside it.
    if (!text.isEmpty())
        QVERIFY(own->put(QStringLiteral("TarnwickBOX.rar.manifest"), text));
    const QByteArray earlier("the package downloaded last week");
    QVERIFY(writeFile(packagePath(), earlier));

    Run run;
    // Samples the folder at every status text to catch any oversized write along the way.
    run.watched = m_data->path();
    run.download.setMaxSize(limit);
    run.download.start(own->url(QStringLiteral("TarnwickBOX.rar"), prefix), packagePath());
    QVERIFY(run.waitForEnd());
    QTest::qWait(50); // nothing else may follow

    refusedKeepingEarlier(run, message, earlier);
    // The helper's failures only returned from the helper, so stop here before adding checks to a
    // failed test.
    if (QTest::currentTestFailed())
        return;
    // On disk, never more than the limit nor more than the server announced.
    QVERIFY2(run.largestOnDisk <= qMin(limit, qint64(data.size())),
             qPrintable(QString::number(run.largestOnDisk)));
    QVERIFY(run.download.received() <= qMin(limit, qint64(data.size())));
    // Without a manifest that holds, the package is never asked for.
    if (limit < data.size() || message == UpdateDownload::unsignedText() ||
        message == UpdateDownload::badSignatureText()) {
        QCOMPARE(run.download.received(), qint64(0));
        // The lookup text is the first phase of the package request, as phasesFollowTheTransfer
        // shows. Its absence means that request never began.
        QVERIFY(!run.texts.contains(QStringLiteral("正在查找服务器...")));
    }
}

void UpdateDownloadTest::withoutKeyNothingIsDownloaded_data() {
    QTest::addColumn<QString>("key");
    QTest::newRow("no key") << QString();
    QTest::newRow("not base64") << "not a key!";
    // 31 decoded bytes, one short of the 32 a generated public key decodes to.
    QTest::newRow("too short") << QString::fromLatin1(QByteArray(31, 'k').toBase64());
    // The real key plus one byte: 33 decoded bytes.
    QTest::newRow("too long") << QString::fromLatin1(
        QByteArray::fromBase64(keys().publicKey().toLatin1()).append('k').toBase64());
}

void UpdateDownloadTest::withoutKeyNothingIsDownloaded() {
    QFETCH(QString, key);
    OSTRELLE_REQUIRE(m_http->ok(), m_http->skipReason());
    const QByteArray data = package(1000);
    QVERIFY(putSigned(*m_http, QStringLiteral("TarnwickBOX.rar"), data));
    const QByteArray earlier("the package downloaded last week");
    QVERIFY(writeFile(packagePath(), earlier));

    // Constructs the download with the row's key instead of the signing key.
    Run run(key);
    run.download.start(m_http->url(QStringLiteral("TarnwickBOX.rar")), packagePath());
    QVERIFY(run.waitForEnd());
    QTest::qWait(50);
    QCOMPARE(run.failed, 1);
    QCOMPARE(run.completed, 0);
    QCOMPARE(run.prompter.boxes.size(), 1);
    QCOMPARE(run.prompter.boxes[0].text,
             QStringLiteral(
                 "无法验证升级包：没有配置有效的升级签名公钥（web/updateKey），未下载升级包"));
    QCOMPARE(run.prompter.boxes[0].icon, Prompter::Icon::Warning);
    // The window says so as well, and no request went out.
    QCOMPARE(run.texts.last(), run.prompter.boxes[0].text);
    // The waiting text is emitted by start before any request, so its absence shows none was made.
    QVERIFY(!run.texts.contains(QStringLiteral("请等待...")));
    QCOMPARE(run.download.received(), qint64(0));
    QCOMPARE(readFile(packagePath()), earlier);
    QCOMPARE(filesIn(m_data->path()), QStringList{QStringLiteral("TarnwickBOX.rar")});
}

void UpdateDownloadTest::onlyANewerReleaseIsInstalled_data() {
    QTest::addColumn<QString>("program"); // empty: this program's own version
    QTest::addColumn<QString>("release");
    QTest::addColumn<bool>("installed");
    QTest::newRow("older") << "2.4.0"
                           << "2.3.9" << false;
    QTest::newRow("much older") << "2.4.0"
                                << "1.99" << false;
    // An equal release is not newer, so it is refused.
    QTest::newRow("the same") << "2.4.0"
                              << "2.4.0" << false;
    // One release, written two ways.
    QTest::newRow("the same, shorter") << "2.4.0"
                                       << "2.4" << false;
    QTest::newRow("the same, longer") << "2.4.0"
                                      << "2.4.0.0" << false;
    QTest::newRow("newer") << "2.4.0"
                           << "2.4.1" << true;
    // Numbers, not text: 2.10 comes after 2.4.
    QTest::newRow("newer by number") << "2.4.0"
                                     << "2.10" << true;
    QTest::newRow("newer by a part more") << "2.4.0"
                                          << "2.4.0.1" << true;
    // A release at the program's own version is refused, like any equal one.
    QTest::newRow("this program's own release")
        << QString() << UpdateDownload::programVersion().toString() << false;
    QTest::newRow("older than this program") << QString() << "0.0.1" << false;
    QTest::newRow("newer than this program") << QString() << newer() << true;
}

// A package signed for an older release is still signed: its manifest says which release it
// is, and that one is not asked for.
void UpdateDownloadTest::onlyANewerReleaseIsInstalled() {
    QFETCH(QString, program);
    QFETCH(QString, release);
    QFETCH(bool, installed);
    std::unique_ptr<HttpRoot> own = HttpRoot::ownServer();
    QVERIFY2(own->ok(), qPrintable(own->skipReason()));
    const QByteArray data = package(6000, 'o');
    QVERIFY(own->put(QStringLiteral("TarnwickBOX.rar"), data));
    // A signature of the bytes alone lies beside the package too. The version in the signed
    // manifest still decides.
    QVERIFY(own->put(QStringLiteral("TarnwickBOX.rar.sig"), keys().sign(data)));
    QVERIFY(own->put(QStringLiteral("TarnwickBOX.rar.manifest"), keys().manifest(data, release)));
    const QByteArray earlier("the package downloaded last week");
    QVERIFY(writeFile(packagePath(), earlier));

    Run run;
    // The version the refusal message names: the row's program version, or the real one when the
    // column is empty.
    const QVersionNumber current =
        program.isEmpty() ? UpdateDownload::programVersion() : QVersionNumber::fromString(program);
    // Only overridden when the row gives a program version, so the last three rows test the real
    // check.
    if (!program.isEmpty())
        run.download.setCurrentVersion(current);
    run.download.start(own->url(QStringLiteral("TarnwickBOX.rar")), packagePath());
    QVERIFY(run.waitForEnd());
    if (installed) {
        QCOMPARE(run.completed, 1);
        QCOMPARE(readFile(packagePath()), data);
        return;
    }
    // The message is built from both versions as given, for example "2.4" against "2.4.0".
    refusedKeepingEarlier(run, UpdateDownload::notNewerText(release, current), earlier);
    QCOMPARE(run.prompter.boxes[0].text,
             QStringLiteral("升级包的版本 ") + release + QStringLiteral(" 不比本程序的版本 ") +
                 current.toString() + QStringLiteral(" 新，未下载升级包，原有的升级包保持不变"));
    // Not a byte of the package was asked for.
    QCOMPARE(run.download.received(), qint64(0));
    QVERIFY(!run.texts.contains(QStringLiteral("正在查找服务器...")));
}

void UpdateDownloadTest::signingToolMakesKeysTheClientTrusts() {
    OSTRELLE_REQUIRE(m_http->ok(), m_http->skipReason());
    QTemporaryDir release;
    // Held in a temporary folder, so each run starts with no key file.
    const QString secret = release.filePath(QStringLiteral("update.key"));
    QProcess tool;
    // OSTRELLE_SIGN_TOOL names the signing tool's executable. keygen writes the secret key and
    // prints the public key.
    tool.start(QStringLiteral(OSTRELLE_SIGN_TOOL), {QStringLiteral("keygen"), secret});
    QVERIFY(tool.waitForFinished(20000));
    QCOMPARE(tool.exitCode(), 0);
    const QString publicKey = QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
    // A public key decodes to exactly 32 bytes; the malformed-key rows above are built around this
    // length.
    QCOMPARE(QByteArray::fromBase64(publicKey.toLatin1()).size(), 32);
    // The secret key is its owner's alone, and never overwritten.
    QCOMPARE(QFile::permissions(secret),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // A second keygen onto an existing key must fail instead of replacing it.
    tool.start(QStringLiteral(OSTRELLE_SIGN_TOOL), {QStringLiteral("keygen"), secret});
    QVERIFY(tool.waitForFinished(20000));
    QVERIFY(tool.exitCode() != 0);

    const QByteArray data = package(5000, 'r');
    const QString packageFile = release.filePath(QStringLiteral("TarnwickBOX.rar"));
    QVERIFY(writeFile(packageFile, data));
    // A version is numbers and dots.
    tool.start(QStringLiteral(OSTRELLE_SIGN_TOOL),
               {QStringLiteral("sign"), secret, packageFile, QStringLiteral("2.0-rc1")});
    QVERIFY(tool.waitForFinished(20000));
    QVERIFY(tool.exitCode() != 0);
    QVERIFY(!QFile::exists(packageFile + QStringLiteral(".manifest")));
    tool.start(QStringLiteral(OSTRELLE_SIGN_TOOL),
               {QStringLiteral("sign"), secret, packageFile, newer()});
    QVERIFY(tool.waitForFinished(20000));
    QCOMPARE(tool.exitCode(), 0);
    const QByteArray manifest = readFile(packageFile + QStringLiteral(".manifest"));
    // The manifest opens with a format line, the version, the size and the digest, in that order.
    QVERIFY(manifest.startsWith(
        QByteArray("ostrelle-update 1\nversion " + newer().toUtf8() + "\nsize 5000\nsha256 ")));
    tool.start(QStringLiteral(OSTRELLE_SIGN_TOOL),
               {QStringLiteral("verify"), publicKey, packageFile});
    QVERIFY(tool.waitForFinished(20000));
    QCOMPARE(tool.exitCode(), 0);
    // verify reports the version the manifest carries.
    QCOMPARE(tool.readAllStandardOutput().trimmed(), "good manifest: version " + newer().toUtf8());
    // Another package under the same manifest does not verify.
    QVERIFY(writeFile(packageFile, package(5000, 's')));
    tool.start(QStringLiteral(OSTRELLE_SIGN_TOOL),
               {QStringLiteral("verify"), publicKey, packageFile});
    QVERIFY(tool.waitForFinished(20000));
    QVERIFY(tool.exitCode() != 0);
    // The original bytes are served with the tool's manifest.
    QVERIFY(m_http->put(QStringLiteral("TarnwickBOX.rar"), data));
    QVERIFY(m_http->put(QStringLiteral("TarnwickBOX.rar.manifest"), manifest));

    // The client trusts the tool's key, and only that one.
    Run other;
    other.download.start(m_http->url(QStringLiteral("TarnwickBOX.rar")), packagePath());
    QVERIFY(other.waitForEnd());
    QCOMPARE(other.failed, 1);
    // No earlier package was written, so a refused download leaves nothing at the path.
    QVERIFY(!QFile::exists(packagePath()));
    Run run(publicKey);
    run.download.start(m_http->url(QStringLiteral("TarnwickBOX.rar")), packagePath());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.completed, 1);
    QCOMPARE(readFile(packagePath()), data);
}

void UpdateDownloadTest::configurationOfTheUpdate() {
    const QString file = m_data->path() + QStringLiteral("/ostrelle.conf");
    // The file does not exist yet, so every field keeps its default.
    Config c = Config::fromFile(file);
    QCOMPARE(c.updateUrl, QStringLiteral("https://localhost/images/TarnwickBOX.rar"));
    QCOMPARE(c.updateKey, QString());
    // The default limit is 512 MiB.
    QCOMPARE(c.updateMaxBytes, qint64(512) * 1024 * 1024);
    // The manifest address appends ".manifest" to the path and keeps the query.
    QCOMPARE(UpdateDownload::manifestUrl(QUrl(QStringLiteral("https://h/a/p.rar?v=2"))),
             QUrl(QStringLiteral("https://h/a/p.rar.manifest?v=2")));

    c.serviceHost = QStringLiteral("files.example");
    c.updateUrl.clear();
    c.updateKey = keys().publicKey();
    // 3 GiB does not fit in 32 bits, so the round trip shows the limit is kept as 64 bits.
    c.updateMaxBytes = qint64(3) * 1024 * 1024 * 1024;
    QVERIFY(c.save(file));
    const Config back = Config::fromFile(file);
    QCOMPARE(back.updateKey, keys().publicKey());
    QCOMPARE(back.updateMaxBytes, qint64(3) * 1024 * 1024 * 1024);
    // Rewritten with only a service host, so the update address must be derived from that host.
    QFile::remove(file);
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[service]\nhost=files.example\n");
    }
    QCOMPARE(Config::fromFile(file).updateUrl,
             QStringLiteral("https://files.example/images/TarnwickBOX.rar"));
}

void UpdateDownloadTest::phasesFollowTheTransfer_data() {
    QTest::addColumn<QString>("host"); // of the package's address; empty: the server's own
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("tail"); // the texts after the response has begun
    QTest::addColumn<bool>("installed");
    // After the first 512 bytes the connection closes, and the final 100% text follows the closing
    // texts.
    const QStringList whole{
        QStringLiteral("已下载 512 字节 (51%)"),
        QStringLiteral("正在断开连接..."),
        QStringLiteral("已经断开连接"),
        QStringLiteral("已下载 1000 字节 (100%)"),
    };
    QTest::newRow("by address") << QString() << QString() << 1000 << whole << true;
    // A name the resolver really looks up.
    QTest::newRow("by name") << "localhost" << QString() << 1000 << whole << true;
    // The second connection of a redirect repeats no phase.
    QTest::newRow("redirected on the same host")
        << QString() << "/redirect/127.0.0.1" << 1000 << whole << true;
    // A connection cut off keeps its last progress in view, not its closing.
    QTest::newRow("cut off halfway") << QString() << "/drop" << 4000
                                     << QStringList{QStringLiteral("已下载 512 字节 (12%)"),
                                                    QStringLiteral("已下载 1024 字节 (25%)"),
                                                    QStringLiteral("已下载 1536 字节 (38%)")}
                                     << false;
}

void UpdateDownloadTest::phasesFollowTheTransfer() {
    QFETCH(QString, host);
    QFETCH(QString, prefix);
    QFETCH(int, size);
    QFETCH(QStringList, tail);
    QFETCH(bool, installed);
    std::unique_ptr<HttpRoot> own = HttpRoot::ownServer();
    QVERIFY2(own->ok(), qPrintable(own->skipReason()));
    const QByteArray data = package(size, 'p');
    QVERIFY(putSigned(*own, QStringLiteral("TarnwickBOX.rar"), data));
    // The prefix selects a server path; for the name rows the host is then replaced.
    QUrl url = own->url(QStringLiteral("TarnwickBOX.rar"), prefix);
    if (!host.isEmpty())
        url.setHost(host);

    Run run;
    run.download.start(url, packagePath());
    QVERIFY(run.waitForEnd());
    // Every download shows the full list of phases before any progress text.
    const QStringList expected =
        QStringList{
            QString(),
            QStringLiteral("请等待..."),
            QStringLiteral("正在查找服务器..."),
            QStringLiteral("已经找到服务器"),
            QStringLiteral("正在联系服务器"),
            QStringLiteral("已经连接到服务器"),
            QStringLiteral("正在发送请求..."),
            QStringLiteral("成功发送请求"),
            QStringLiteral("正在接收回应..."),
        } +
        tail;
    QCOMPARE(run.texts, expected);
    QCOMPARE(run.completed, installed ? 1 : 0);
    // A cut-off download installs nothing, and no earlier package was written to keep.
    QCOMPARE(readFile(packagePath()), installed ? data : QByteArray("<missing>"));

    // Every download goes through every phase again.
    if (installed) {
        // Cleared so the second run's texts are compared alone.
        run.texts.clear();
        run.download.start(url, packagePath());
        QVERIFY(QTest::qWaitFor([&] { return run.completed == 2; }, 20000));
        QCOMPARE(run.texts, expected);
    }
}

void UpdateDownloadTest::siteIsConfigured_data() {
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<bool>("update");
    QTest::addColumn<bool>("home");
    // With no configuration, neither the update site nor the home page counts as set.
    QTest::newRow("embedded default") << QByteArray() << false << false;
    QTest::newRow("embedded, update address set")
        << QByteArray("[web]\nupdate=http://127.0.0.1:8089/TarnwickBOX.rar\n") << true << false;
    QTest::newRow("embedded, home page set")
        << QByteArray("[web]\nhome=http://files.example/\n") << false << true;
    // A service host alone configures both the update site and the home page, even when it is
    // localhost.
    QTest::newRow("service host") << QByteArray("[service]\nhost=files.example\n") << true << true;
    QTest::newRow("service host on localhost")
        << QByteArray("[service]\nhost=localhost\n") << true << true;
}

void UpdateDownloadTest::siteIsConfigured() {
    QFETCH(QByteArray, conf);
    QFETCH(bool, update);
    QFETCH(bool, home);
    const QString file = m_data->path() + QStringLiteral("/ostrelle.conf");
    QVERIFY(writeFile(file, conf));
    const Config c = Config::fromFile(file);
    QCOMPARE(c.hasUpdateSite(), update);
    QCOMPARE(c.hasHomePage(), home);
}

// Runs with a core application and no GUI; the event loop is still needed for the downloads'
// signals.
QTEST_GUILESS_MAIN(UpdateDownloadTest)
#include "updatedownload_test.moc"
