/*
 * Tests the online update window, which downloads a package from the configured address into the
 * data directory and verifies it against a signed manifest. init gives every test a fresh
 * temporary directory, HTTP root and prompter; makeApp writes a config file and builds the
 * Application from it; openUpdate asks that Application for the window. The tests check that a
 * finished download writes the package, closes the window and shows one information box. A failed
 * or unverified download instead keeps the window open, shows one warning and leaves any earlier
 * package as it was. They also check that closing the window stops the download and that opening
 * it again while open keeps the same window.
 */
#include "app/application.h"
#include "httproot.h"
#include "mainwindow/mainwindow.h"
#include "scriptedprompter.h"
#include "testdatabase.h"
#include "testfiles.h"
#include "update/updatedownload.h"
#include "update/updatewindow.h"
#include "updatekeys.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Produces repeatable bytes: byte i is seed plus i modulo 23, so package(3, 'a') is "abc" and byte
// 23 starts again at the seed. Different seeds or sizes give different contents.
QByteArray package(int size, char seed) {
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + i % 23);
    return data;
}
} // namespace

class UpdateWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void downloadsAndCloses();
    void errorKeepsWindowOpen();
    void closingDuringDownloadStopsIt();
    void openingWhileOpenKeepsTheDownload();
    void openingAgainDownloadsAgain();
    void menuItemOpensIt();
    void unverifiedPackageKeepsTheEarlierOne_data();
    void unverifiedPackageKeepsTheEarlierOne();

private:
    // An application whose update address is url, whose packages are signed by m_keys (or
    // by the key given) and whose update limit is maxBytes (the default when 0).
    void makeApp(const QUrl &url, const QString &key = QStringLiteral("default"),
                 qint64 maxBytes = 0);
    static QString newerRelease() {
        // One major version above the running program, so the manifest always names a newer
        // release.
        return QString::number(UpdateDownload::programVersion().majorVersion() + 1);
    }
    // The package and its signed manifest, of a release newer than the program.
    bool putSigned(const QString &name, const QByteArray &data) {
        // The manifest sits next to the package under the name with ".manifest" added, and is
        // signed by m_keys; if the package put fails, the manifest is not written.
        return m_http->put(name, data) && m_http->put(name + QStringLiteral(".manifest"),
                                                      m_keys.manifest(data, newerRelease()));
    }
    UpdateWindow *openUpdate();
    // The one fixed path the download writes to, inside the data directory from the config.
    QString packagePath() const { return m_dataDir + QStringLiteral("/TarnwickBOX.rar"); }
    // Found by object name; a null result means the window lacks that child.
    static QLabel *label(QWidget *w) { return w->findChild<QLabel *>(QStringLiteral("Label1")); }
    static QProgressBar *bar(QWidget *w) {
        return w->findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
    }

    // The temporary directory and everything in it go away when this is reset.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_dataDir;
    std::unique_ptr<HttpRoot> m_http;
    std::unique_ptr<ScriptedPrompter> m_prompter;
    std::unique_ptr<Application> m_app;
    // Its public key goes into the config, and it signs the manifests that putSigned stores.
    UpdateKeys m_keys;
};

void UpdateWindowTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_dataDir = m_dir->path() + QStringLiteral("/data");
    m_http = std::make_unique<HttpRoot>();
    m_prompter = std::make_unique<ScriptedPrompter>();
}

void UpdateWindowTest::cleanup() {
    // The Application goes first because it holds the prompter pointer and may still have a window
    // downloading into the directory.
    m_app.reset();
    m_prompter.reset();
    m_http.reset();
    m_dir.reset();
}

void UpdateWindowTest::makeApp(const QUrl &url, const QString &key, qint64 maxBytes) {
    // The config file lives in the temporary directory, so every test starts without an earlier
    // one.
    QFile conf(m_dir->path() + QStringLiteral("/ostrelle.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // Blanks around the address are not part of it.
    conf.write("[web]\nupdate=\"  " + url.toEncoded() + "  \"\n");
    // An empty key writes no updateKey line, which is the "no key configured" case.
    if (!key.isEmpty())
        conf.write("updateKey=\"" +
                   (key == QLatin1String("default") ? m_keys.publicKey() : key).toLatin1() +
                   "\"\n");
    // Zero writes no limit line, so the program's default limit applies.
    if (maxBytes > 0)
        conf.write("updateMaxBytes=" + QByteArray::number(maxBytes) + "\n");
    // encodeName gives the local 8-bit form of the path, as the config reader expects for a file
    // path.
    conf.write("[paths]\ndata=" + QFile::encodeName(m_dataDir) + "\n");
    conf.close();
    m_app = std::make_unique<Application>(Config::fromFile(conf.fileName()), m_prompter.get());
}

UpdateWindow *UpdateWindowTest::openUpdate() {
    // Windows already scheduled for deletion are destroyed first, so window() cannot return one
    // that has just closed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_app->showUpdate();
    // Not waiting for it to be drawn: the download may be over by then.
    auto *w = qobject_cast<UpdateWindow *>(m_app->window(QStringLiteral("FrmUpDate")));
    // A missing or hidden window gives null, which the callers treat as failure.
    return w && w->isVisible() ? w : nullptr;
}

void UpdateWindowTest::downloadsAndCloses() {
    OSTRELLE_REQUIRE(m_http->ok(), m_http->skipReason());
    const QByteArray data = package(1000, 'a');
    QVERIFY(putSigned(QStringLiteral("TarnwickBOX.rar"), data));
    makeApp(m_http->url(QStringLiteral("TarnwickBOX.rar")));

    // QPointer turns null once the window is deleted on closing, which is why the waits check !w
    // as well.
    QPointer<UpdateWindow> w = openUpdate();
    QVERIFY(w);
    QCOMPARE(w->windowTitle(), QStringLiteral("在线升级"));
    // Whatever the label says is shown as it is, never as markup.
    QCOMPARE(label(w)->textFormat(), Qt::PlainText);
    QCOMPARE(label(w)->text(), QStringLiteral("请等待..."));
    QCOMPARE(bar(w)->minimum(), 0);
    QCOMPARE(bar(w)->maximum(), 100);
    QCOMPARE(bar(w)->value(), 0);

    QString lastText;
    int lastValue = -1;
    // The window closes on completion; look at it as it was then.
    connect(w->transfer(), &UpdateDownload::completed, this, [&] {
        lastText = label(w)->text();
        lastValue = bar(w)->value();
    });
    // The download is allowed up to 20 seconds to finish.
    QVERIFY(QTest::qWaitFor([&] { return !w || !w->isVisible(); }, 20000));
    // 1000 of 1000 bytes gives the 100% text.
    QCOMPARE(lastText, QStringLiteral("已下载 1000 字节 (100%)"));
    QCOMPARE(lastValue, 100);
    QCOMPARE(readFile(packagePath()), data);
    // Completion shows exactly one box, an information box with the update title.
    QCOMPARE(m_prompter->boxes.size(), 1);
    QCOMPARE(m_prompter->boxes[0].text, QStringLiteral("升级完成，您可以解压升级包替换原程序"));
    QCOMPARE(m_prompter->boxes[0].title, QStringLiteral("在线升级"));
    QCOMPARE(m_prompter->boxes[0].icon, Prompter::Icon::Information);
}

void UpdateWindowTest::errorKeepsWindowOpen() {
    // Its cut-off path serves the manifest whole on this source tree's server.
    m_http = HttpRoot::ownServer();
    QVERIFY2(m_http->ok(), qPrintable(m_http->skipReason()));
    QVERIFY(putSigned(QStringLiteral("TarnwickBOX.rar"), package(4000, 'a')));
    // The /drop path ends the package early while the manifest is still served whole.
    makeApp(m_http->url(QStringLiteral("TarnwickBOX.rar"), QStringLiteral("/drop")));

    QPointer<UpdateWindow> w = openUpdate();
    QVERIFY(w);
    QVERIFY(QTest::qWaitFor([&] { return !m_prompter->boxes.isEmpty(); }, 20000));
    // The short wait lets a second box appear if one were going to.
    QTest::qWait(50);
    QCOMPARE(m_prompter->boxes.size(), 1);
    QCOMPARE(m_prompter->boxes[0].text, QStringLiteral("与服务器通信出错"));
    QCOMPARE(m_prompter->boxes[0].icon, Prompter::Icon::Warning);
    QCOMPARE(m_prompter->boxes[0].title, QStringLiteral("在线升级"));
    // The window stays with its last state; half the package had arrived.
    QVERIFY(w->isVisible());
    // 1536 of 4000 bytes is 38.4 percent, and the shown value is 38, so the percentage is rounded
    // down.
    QCOMPARE(label(w)->text(), QStringLiteral("已下载 1536 字节 (38%)"));
    QCOMPARE(bar(w)->value(), 38);
    // No partial package and no hidden leftover may remain in the data directory.
    QVERIFY(!QFile::exists(packagePath()));
    QCOMPARE(QDir(m_dataDir).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void UpdateWindowTest::closingDuringDownloadStopsIt() {
    std::unique_ptr<HttpRoot> own = HttpRoot::ownServer();
    QVERIFY2(own->ok(), qPrintable(own->skipReason()));
    // The 8192-byte package is served slowly through the /slow path, which leaves time to act
    // mid-download.
    QVERIFY(own->put(QStringLiteral("slow.rar"), package(8192, 'a')));
    QVERIFY(own->put(QStringLiteral("slow.rar.manifest"),
                     m_keys.manifest(package(8192, 'a'), newerRelease())));
    // An earlier package is put in place first so that the test can show a stopped download leaves
    // it alone.
    QVERIFY(QDir().mkpath(m_dataDir));
    const QByteArray earlier("earlier package");
    {
        QFile f(packagePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(earlier);
    }
    makeApp(own->url(QStringLiteral("slow.rar"), QStringLiteral("/slow")));

    QPointer<UpdateWindow> w = openUpdate();
    QVERIFY(w);
    QVERIFY(QTest::qWaitFor(
        [&] { return label(w)->text() == QStringLiteral("已下载 4096 字节 (50%)"); }, 20000));
    UpdateDownload *transfer = w->transfer();
    QVERIFY(transfer->running());
    QVERIFY(w->close());
    // The check comes straight after close, so the transfer is stopped by the time close returns.
    QVERIFY(!transfer->running());
    // The wait gives any late signal from the stopped transfer time to produce a box; none may
    // appear.
    QTest::qWait(200);
    QVERIFY(m_prompter->boxes.isEmpty());
    QCOMPARE(readFile(packagePath()), earlier);
    // Only the earlier package remains, with no temporary file beside it.
    QCOMPARE(QDir(m_dataDir).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("TarnwickBOX.rar")});
}

void UpdateWindowTest::openingWhileOpenKeepsTheDownload() {
    std::unique_ptr<HttpRoot> own = HttpRoot::ownServer();
    QVERIFY2(own->ok(), qPrintable(own->skipReason()));
    QVERIFY(own->put(QStringLiteral("slow.rar"), package(8192, 'a')));
    QVERIFY(own->put(QStringLiteral("slow.rar.manifest"),
                     m_keys.manifest(package(8192, 'a'), newerRelease())));
    makeApp(own->url(QStringLiteral("slow.rar"), QStringLiteral("/slow")));

    QPointer<UpdateWindow> w = openUpdate();
    QVERIFY(w);
    const QString halfway = QStringLiteral("已下载 4096 字节 (50%)");
    QVERIFY(QTest::qWaitFor([&] { return label(w)->text() == halfway; }, 20000));
    UpdateDownload *transfer = w->transfer();

    // 升级 again: the same window comes to the front and its download goes on.
    QCOMPARE(openUpdate(), w.data());
    QCOMPARE(w->transfer(), transfer);
    QVERIFY(transfer->running());
    QCOMPARE(label(w)->text(), halfway);
    QCOMPARE(bar(w)->value(), 50);
    QVERIFY(m_prompter->boxes.isEmpty());
    // Closing stops the slow download before cleanup tears the server down.
    w->close();
}

void UpdateWindowTest::openingAgainDownloadsAgain() {
    OSTRELLE_REQUIRE(m_http->ok(), m_http->skipReason());
    const QByteArray first = package(1000, 'a');
    QVERIFY(putSigned(QStringLiteral("TarnwickBOX.rar"), first));
    makeApp(m_http->url(QStringLiteral("TarnwickBOX.rar")));

    // Opened twice before the first download ends: one window, one download to the end.
    QPointer<UpdateWindow> w = openUpdate();
    QVERIFY(w);
    // The second open comes before the first download ends and must return the same window.
    QCOMPARE(openUpdate(), w.data());
    QVERIFY(QTest::qWaitFor([&] { return !w || !w->isVisible(); }, 20000));
    // The wait catches a second completion box if the repeated open had started another download.
    QTest::qWait(100);
    QCOMPARE(m_prompter->boxes.size(), 1);
    QCOMPARE(readFile(packagePath()), first);

    // Opened again later: a new window downloads the package again.
    const QByteArray second = package(1024, 'k');
    QVERIFY(putSigned(QStringLiteral("TarnwickBOX.rar"), second));
    QPointer<UpdateWindow> again = openUpdate();
    QVERIFY(again);
    // The new window starts from the waiting text instead of the old window's final state.
    QCOMPARE(label(again)->text(), QStringLiteral("请等待..."));
    QVERIFY(QTest::qWaitFor([&] { return !again || !again->isVisible(); }, 20000));
    QCOMPARE(m_prompter->boxes.size(), 2);
    QCOMPARE(readFile(packagePath()), second);
}

void UpdateWindowTest::menuItemOpensIt() {
    TestDatabase tdb;
    OSTRELLE_REQUIRE_DB(tdb);
    Config config = tdb.config();
    // The config comes from TestDatabase and the update address points where nothing listens, so
    // the request fails.
    config.updateUrl = HttpRoot::deadUrl().toString();
    config.updateKey = m_keys.publicKey();
    Application app(config, m_prompter.get());
    app.session().user = QStringLiteral("u1");
    MainWindow *main = app.showMainWindow();
    QVERIFY(main);
    auto *sj = main->findChild<QAction *>(QStringLiteral("sj"));
    QVERIFY(sj);
    // sj is the update menu action; triggering it opens the same window that showUpdate does.
    sj->trigger();
    auto *w = qobject_cast<UpdateWindow *>(app.window(QStringLiteral("FrmUpDate")));
    QVERIFY(w);
    QVERIFY(w->isVisible());
    // The download is already running as soon as the action returns.
    QVERIFY(w->transfer()->running());
    // Nothing listens there: the window reports it and stays.
    QVERIFY(QTest::qWaitFor([&] { return !m_prompter->boxes.isEmpty(); }, 20000));
    QCOMPARE(m_prompter->boxes[0].text, QStringLiteral("与服务器通信出错"));
    QVERIFY(w->isVisible());
}

void UpdateWindowTest::unverifiedPackageKeepsTheEarlierOne_data() {
    QTest::addColumn<QString>("key"); // "default": the key that signs the package
    QTest::addColumn<bool>("signedPackage");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QString>("message");
    // Each row gives the warning text expected from UpdateDownload for that failure.
    QTest::newRow("no key configured")
        << QString() << true << qint64(0) << UpdateDownload::noKeyText();
    QTest::newRow("unsigned package")
        << "default" << false << qint64(0) << UpdateDownload::unsignedText();
    QTest::newRow("signed by another key")
        << UpdateKeys().publicKey() << true << qint64(0) << UpdateDownload::badSignatureText();
    QTest::newRow("over the configured limit")
        << "default" << true << qint64(999) << UpdateDownload::tooLargeText(999);
}

void UpdateWindowTest::unverifiedPackageKeepsTheEarlierOne() {
    QFETCH(QString, key);
    QFETCH(bool, signedPackage);
    QFETCH(qint64, maxBytes);
    QFETCH(QString, message);
    OSTRELLE_REQUIRE(m_http->ok(), m_http->skipReason());
    const QByteArray data = package(1000, 'a');
    QVERIFY(signedPackage ? putSigned(QStringLiteral("TarnwickBOX.rar"), data)
                          : m_http->put(QStringLiteral("TarnwickBOX.rar"), data));
    QVERIFY(QDir().mkpath(m_dataDir));
    const QByteArray earlier("earlier package");
    {
        QFile f(packagePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(earlier);
    }
    makeApp(m_http->url(QStringLiteral("TarnwickBOX.rar")), key, maxBytes);

    QPointer<UpdateWindow> w = openUpdate();
    // Every failure shows one warning box, and the test waits up to 20 seconds for it.
    QVERIFY(QTest::qWaitFor([&] { return !m_prompter->boxes.isEmpty(); }, 20000));
    QTest::qWait(50);
    QCOMPARE(m_prompter->boxes.size(), 1);
    QCOMPARE(m_prompter->boxes[0].text, message);
    QCOMPARE(m_prompter->boxes[0].title, QStringLiteral("在线升级"));
    QCOMPARE(m_prompter->boxes[0].icon, Prompter::Icon::Warning);
    // The window stays open; the earlier package is as it was and nothing else is left.
    QVERIFY(w && w->isVisible());
    // The transfer has stopped even though the window is still visible.
    QVERIFY(!w->transfer()->running());
    // The earlier package is byte for byte the same, and no other file is left in the data
    // directory.
    QCOMPARE(readFile(packagePath()), earlier);
    QCOMPARE(QDir(m_dataDir).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("TarnwickBOX.rar")});
}

QTEST_MAIN(UpdateWindowTest)
#include "updatewindow_test.moc"
