/*
 * Drives the store, download and delete commands end to end against a real store: an FTP server, a
 * local store folder, or the service's. Each test builds a Rig, which holds the database, the
 * store, the scripted prompter and a recording window. The test queues the files and yes/no
 * answers the dialogue will consume, then runs one operation through runToEnd until it emits
 * finished. Afterwards it checks the boxes the prompter recorded, the window's flow of
 * show/minimise/close steps, the lbname rows, and the bytes on the server or in the download
 * folder. Some tests run the same operation object a second time to check resumption or
 * replacement.
 */
#include "appcontext.h"
#include "fileops/deleteoperation.h"
#include "fileops/downloadoperation.h"
#include "fileops/remotenaming.h"
#include "fileops/storeoperation.h"
#include "ftpfixture.h"
#include "recordingwindow.h"
#include "scriptedprompter.h"
#include "service/servicestorage.h"
#include "servicefixture.h"
#include "store/partialdownload.h"
#include "testclock.h"
#include "testdatabase.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/stat.h>

using Box = ScriptedPrompter::Box;
using Icon = Prompter::Icon;

// One command's world: a fresh database, a store (a folder of the shared FTP server, a private
// server, or the local store folder), the scripted dialogue and a window without widgets.
// dbKind "service": the client of a real ostrelled on PostgreSQL with a local store folder, u1
// registered and signed in; tdb is then the service's database.
struct Rig {
    // serviceSettings: the service's own, in place of its local store folder.
    explicit Rig(const QString &dbKind = QStringLiteral("sqlite"),
                 const QString &store = QStringLiteral("ftp"),
                 const QVariantMap &serviceSettings = {})
        : service(
              dbKind == QLatin1String("service")
                  ? std::make_unique<ServiceFixture>(
                        !serviceSettings.isEmpty()
                            ? serviceSettings
                            : QVariantMap{{QStringLiteral("store/folder"), serviceStore.path()}})
                  : nullptr),
          own(service ? nullptr : std::make_unique<TestDatabase>(dbKind)),
          tdb(service ? service->database() : *own) {
        // Members are built in declaration order. That is why serviceStore exists before the
        // service fixture reads its path, and why tdb can bind to the fixture's database or to own
        // only after both are set.
        session.user = QStringLiteral("u1");
        // The record's folder key is curFolder followed by this path. With selectFolder's "文档" it
        // reads "文档u1\\文档", as storeRecordsGbkName expects.
        window.nodePath = QStringLiteral("u1\\文档");
        // Service mode takes its store, download folder and certificate from the running fixture,
        // not from tdb.config().
        if (service) {
            config = Config::fromFile(serviceStore.filePath(QStringLiteral("none.conf")));
            config.serviceUrl = service->url();
            config.serviceCaFile = ServiceFixture::certificate();
            config.downloadDir = tdb.dir() + QStringLiteral("/Download");
            storeDir = serviceStore.path();
            // If the service did not start, storage stays null, so ok() is false and skipReason()
            // reports the fixture's own reason.
            if (!service->ok())
                return;
            auto remote = std::make_unique<ServiceStorage>(config);
            // u1 is registered through the service. The returned key becomes the session password,
            // and storage is kept only on success, so a failed registration also leaves ok()
            // false.
            const Fetched<Account> u1 =
                remote->accounts().create(session.user, QStringLiteral("secret1"));
            if (u1.ok()) {
                session.pwd = u1.value.key;
                storage = std::move(remote);
            } else {
                qWarning() << "u1 was not registered:" << u1.result.reason;
            }
            return;
        }
        config = tdb.config();
        // "ftp" means a folder of the shared pyftpdlib server; "vsftpd" means that server by name
        // and also turns on GBK paths in diskPath.
        if (store == QLatin1String("ftp") || store == QLatin1String("vsftpd")) {
            ftp = std::make_unique<SharedServerFolder>(
                store == QLatin1String("ftp") ? QStringLiteral("pyftpdlib") : store);
            config.storeUrl = ftp->url();
            config.storeUser = ftp->user();
            config.storePassword = ftp->password();
            storeDir = ftp->path();
            gbkOnDisk = store == QLatin1String("vsftpd");
        } else {
            // Any other store value uses the configured local folder, created up front so
            // putRemote and remoteExists can write and look into it.
            storeDir = config.storeFolder;
            QDir().mkpath(storeDir);
        }
    }
    // Service rigs are usable only once u1 is signed in. Other rigs need the database, and the FTP
    // folder when one was asked for.
    bool ok() const {
        if (service)
            return service->ok() && storage;
        return tdb.ok() && (!ftp || ftp->ok());
    }
    // Meaningful only when ok() is false. In the non-service case, a healthy database then implies
    // ftp exists and is the part that failed, so ftp is never null here.
    QString skipReason() const {
        if (service)
            return service->ok() ? QStringLiteral("u1 was not registered") : service->skipReason();
        return tdb.ok() ? ftp->skipReason() : tdb.skipReason();
    }
    // Operations talk to the service's storage when u1 signed in, otherwise to the test database's
    // own storage.
    AppContext ctx() {
        return {session, prompter, config, clock, storage ? *storage : tdb.storage()};
    }

    // Local files go under tdb.dir()/local, so the chosen path differs from the store and download
    // folders.
    QString localFile(const QString &name, const QByteArray &data) {
        QDir().mkpath(tdb.dir() + QStringLiteral("/local"));
        return writeFile(tdb.dir() + QStringLiteral("/local/") + name, data);
    }
    // Where the server keeps a remote name: vsftpd keeps the GBK bytes it was sent.
    QByteArray diskPath(const QString &name) const {
        // On vsftpd the name is re-encoded to GBK before it is joined to storeDir. Other stores
        // use the file system's usual encoding of the name.
        const QByteArray onDisk =
            gbkOnDisk ? QByteArray(QStringEncoder("GBK").encode(name)) : QFile::encodeName(name);
        return QFile::encodeName(storeDir) + '/' + onDisk;
    }
    void putRemote(const QString &name, const QByteArray &data) {
        QVERIFY(writeFile(diskPath(name), data));
    }
    QByteArray remote(const QString &name) const { return readFile(diskPath(name)); }
    // Joins the plain name without GBK encoding, so it checks names as a UTF-8 store keeps them.
    bool remoteExists(const QString &name) const {
        return QFile::exists(storeDir + QLatin1Char('/') + name);
    }
    void addRecord(const QString &user, const QString &name, const QString &lx) {
        // The third field is the name without its first two characters. For example "37报告.doc"
        // gives "报告.doc", the bare name behind a two-digit stamp. The size is always "0.000M".
        tdb.addFile({user, name, name.mid(2), QStringLiteral("0.000M"), QString(),
                     QStringLiteral("备注"), QString(), lx});
    }
    // With no user, counts the records of every user for the name, which the delete tests compare
    // before and after.
    int records(const QString &name, const QString &user = QString()) {
        if (user.isEmpty())
            return tdb.scalar(QStringLiteral("select count(*) from lbname where name = ?"), {name})
                .toInt();
        return tdb
            .scalar(QStringLiteral("select count(*) from lbname where name = ? and us = ?"),
                    {name, user})
            .toInt();
    }

    QTemporaryDir serviceStore;
    std::unique_ptr<ServiceFixture> service;
    std::unique_ptr<TestDatabase> own;
    // Refers either to the service's database or to *own, whichever the constructor chose. The rig
    // must outlive every use of it.
    TestDatabase &tdb;
    // Null unless the service rig signed u1 in.
    std::unique_ptr<Storage> storage; // the service's, signed in as u1
    Config config;
    Session session;
    ScriptedPrompter prompter;
    TestClock clock;
    RecordingWindow window;
    std::unique_ptr<SharedServerFolder> ftp;
    QString storeDir;
    // Set only for vsftpd, whose disk keeps the GBK bytes the client sent.
    bool gbkOnDisk = false;
};

// Skips the test with the rig's reason when the database, store or service is unavailable.
#define REQUIRE_RIG(rig) OSTRELLE_REQUIRE((rig).ok(), (rig).skipReason())

namespace {
template <typename Op, typename... Args> bool runToEnd(Op &op, Args... args) {
    // The spy exists before start(), so a finished signal emitted synchronously inside start() is
    // still counted and no wait is needed.
    QSignalSpy spy(&op, &Op::finished);
    op.start(args...);
    // Otherwise waits up to 60 seconds. A false result means the operation never finished.
    return spy.count() > 0 || spy.wait(60000);
}

// Runs the download ("download") or the delete of the pop-up ("sc") or of the menu ("a3").
bool runCommand(Rig &rig, const QString &command) {
    // "sc" maps to the pop-up delete variant; any other command, in practice "a3", maps to the
    // menu variant.
    if (command == QLatin1String("download")) {
        DownloadOperation op(rig.ctx(), rig.window);
        return runToEnd(op, rig.window.fileRequest());
    }
    DeleteOperation op(rig.ctx());
    return runToEnd(op, rig.window.fileRequest(),
                    command == QLatin1String("sc") ? DeleteOperation::Variant::PopUp
                                                   : DeleteOperation::Variant::Menu);
}

void selectFolder(RecordingWindow &w, const QString &node = QStringLiteral("文档")) {
    // A selected, non-root node with a non-empty remark passes the store guards, so tests that
    // call this reach the file dialog.
    w.nodeSelected = true;
    w.nodeText = node;
    w.curFolder = node;
    w.remarkText = QStringLiteral("季度报告");
}

bool sameBox(const Box &b, const QString &kind, const QString &text, const QString &title,
             Icon icon) {
    // On a mismatch it logs both sides before failing, since QVERIFY alone would only report
    // false.
    if (b.kind == kind && b.text == text && b.title == title && b.icon == icon)
        return true;
    qWarning() << "box" << b.kind << b.text << b.title << int(b.icon) << "expected" << kind << text
               << title << int(icon);
    return false;
}
} // namespace

class FileOpsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sizeText_data();
    void sizeText();
    void storeRecordsGbkName_data();
    void storeRecordsGbkName();
    void takenNameGetsNewStamp_data();
    void takenNameGetsNewStamp();
    void storeGuards_data();
    void storeGuards();
    void storeWithoutFile_data();
    void storeWithoutFile();
    void storeRefusesHostileLocalName_data();
    void storeRefusesHostileLocalName();
    void refusedRecordRunsFileTestOnceMore();
    void recordRefusedBeforeSending_data();
    void folderKeyRefusedBeforeDialog_data();
    void folderKeyRefusedBeforeDialog();
    void recordRefusedBeforeSending();
    void storeKeepsWhatWasChosen();
    void nameOutsideTheSystemEncoding();
    void storeServerStopped();
    void connectionKeptBetweenCommands();
    void downloadReplacesEarlierCopy_data();
    void downloadReplacesEarlierCopy();
    void ownFilesPrivateFromTheStart_data();
    void ownFilesPrivateFromTheStart();
    void downloadStopsAtAnnouncedSize();
    void questionComesBeforeSelection_data();
    void questionComesBeforeSelection();
    void hostileSelectionRefused_data();
    void hostileSelectionRefused();
    void downloadServerStopped();
    void serviceDownloadContinues_data();
    void serviceDownloadContinues();
    void deleteGuards_data();
    void deleteGuards();
    void deleteKeepsRemoteWhileAnotherRecordPoints();
    void deleteMissingRemoteStillRemovesRecord();
    void deleteFailingRemoteKeepsRecord();
    void storeFailureKeepsItsReason_data();
    void storeFailureKeepsItsReason();
};

// Sizes are bytes over 1048576, shown with three decimals and rounded half up.
void FileOpsTest::sizeText_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << qint64(0) << QStringLiteral("0.000M");
    QTest::newRow("100") << qint64(100) << QStringLiteral("0.000M");
    // 65536 / 1048576 = 0.0625 exactly, which rounds up to 0.063.
    QTest::newRow("half up") << qint64(65536) << QStringLiteral("0.063M");
    QTest::newRow("1 MiB") << qint64(1048576) << QStringLiteral("1.000M");
    // 1500000 / 1048576 ≈ 1.43051, which rounds to 1.431.
    QTest::newRow("1500000") << qint64(1500000) << QStringLiteral("1.431M");
    QTest::newRow("1.5 MiB") << qint64(1572864) << QStringLiteral("1.500M");
    // 5557453 / 1048576 ≈ 5.29999, which rounds up to 5.300.
    QTest::newRow("5.3") << qint64(5557453) << QStringLiteral("5.300M");
    // 3221225472 / 1048576 = 3072 exactly. The row checks that sizes past 32-bit range keep their
    // full value.
    QTest::newRow("3 GiB") << qint64(3221225472LL) << QStringLiteral("3072.000M");
}

void FileOpsTest::sizeText() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    // Calls the free function sizeText, not this slot of the same name.
    QCOMPARE(::sizeText(bytes), text);
}

// Covers both databases, the shared FTP server, the GBK-keeping vsftpd, the local folder, and the
// service.
void FileOpsTest::storeRecordsGbkName_data() {
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("store");
    QTest::newRow("sqlite ftp") << QStringLiteral("sqlite") << QStringLiteral("ftp");
    QTest::newRow("postgresql ftp") << QStringLiteral("postgresql") << QStringLiteral("ftp");
    QTest::newRow("postgresql vsftpd") << QStringLiteral("postgresql") << QStringLiteral("vsftpd");
    QTest::newRow("sqlite local") << QStringLiteral("sqlite") << QStringLiteral("local");
    QTest::newRow("service") << QStringLiteral("service") << QStringLiteral("local");
}

void FileOpsTest::storeRecordsGbkName() {
    QFETCH(QString, db);
    QFETCH(QString, store);
    Rig rig(db, store);
    REQUIRE_RIG(rig);
    selectFolder(rig.window);
    // 1572864 bytes is exactly 1.5 MiB, so the siz column must read "1.500M".
    QByteArray data(1572864, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 7) ^ (i >> 8));
    const QString local = rig.localFile(QStringLiteral("报告.doc"), data);
    rig.prompter.files.enqueue(local);
    // Chosen at 10:00:00, the transfer begins 65 seconds later.
    const QDateTime t0(QDate(2024, 3, 15), QTime(10, 0, 0));
    // The clock is read twice: when the file is chosen, and when the transfer begins.
    rig.clock.times << t0 << t0.addSecs(65);

    StoreOperation op(rig.ctx(), rig.window);
    QVERIFY(runToEnd(op, rig.window.storeRequest()));

    // The stamp 65 matches the seconds between the two clock readings. The remote name is that
    // stamp followed by the bare name.
    QCOMPARE(op.remoteName(), QStringLiteral("65报告.doc"));
    QCOMPARE(rig.remote(QStringLiteral("65报告.doc")), data);
    QSqlQuery q(rig.tdb.sql());
    QVERIFY(q.exec(QStringLiteral("select url, path, us, lx, name, siz, bz, date from lbname")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("报告.doc"));
    // The path column holds this fixed folder joined with the bare name, whatever the local path
    // was.
    QCOMPARE(q.value(1).toString(), QStringLiteral("F:\\wenb\\upd\\upload\\报告.doc"));
    QCOMPARE(q.value(2).toString(), QStringLiteral("u1"));
    QCOMPARE(q.value(3).toString(), QStringLiteral("文档u1\\文档"));
    QCOMPARE(q.value(4).toString(), QStringLiteral("65报告.doc"));
    // sizeText of 1572864 bytes.
    QCOMPARE(q.value(5).toString(), QStringLiteral("1.500M"));
    QCOMPARE(q.value(6).toString(), QStringLiteral("季度报告"));
    // The service dates a record by its own clock.
    QCOMPARE(q.value(7).toDate(), rig.service ? QDate::currentDate() : QDate(2024, 3, 15));
    QVERIFY(!q.next());

    const auto &b = rig.prompter.boxes;
    // The four boxes, in order: the open-files dialog, the chosen file, the completion note, and
    // the elapsed time.
    QCOMPARE(b.size(), 4);
    QCOMPARE(b[0].kind, QStringLiteral("openFiles"));
    QVERIFY(sameBox(b[1], QStringLiteral("tell"),
                    QStringLiteral("您要存储的文件为") + local + QStringLiteral("报告.doc"),
                    QStringLiteral("Tarnwick"), Icon::None));
    QVERIFY(sameBox(b[2], QStringLiteral("tell"), QStringLiteral("存储完毕!"),
                    QStringLiteral("Ostrelle"), Icon::Information));
    QVERIFY(sameBox(b[3], QStringLiteral("tell"), QStringLiteral("此次存储耗时65秒！"),
                    QStringLiteral("Tarnwick"), Icon::None));
    // The progress window opens and the main window minimises before the transfer. After it, the
    // progress closes, the remark is cleared and the main window is restored.
    QCOMPARE(rig.window.flow,
             (QStringList{QStringLiteral("showProgress"), QStringLiteral("minimizeMain"),
                          QStringLiteral("closeProgress"), QStringLiteral("clearRemark"),
                          QStringLiteral("maximizeMain")}));
    // The bar ran over the byte length with the real transfer.
    QCOMPARE(rig.window.progressMax, qint64(data.size()));
    QCOMPARE(rig.window.progressValue, qint64(data.size()));
    // The cleared remark is what makes the next store stop at the remark guard.
    QVERIFY(rig.window.remarkText.isEmpty());

    // Text1 is empty now: the next store stops at the remark test.
    rig.prompter.clear();
    StoreOperation again(rig.ctx(), rig.window);
    QVERIFY(runToEnd(again, rig.window.storeRequest()));
    // The second operation shows only the remark message; it opens no dialog and sends nothing.
    QCOMPARE(rig.prompter.texts(),
             QStringList{QStringLiteral("请在右下角输入备注或选定存储位置！")});
}

void FileOpsTest::takenNameGetsNewStamp_data() {
    QTest::addColumn<QString>("store");
    QTest::newRow("pyftpdlib") << QStringLiteral("ftp");
    QTest::newRow("vsftpd") << QStringLiteral("vsftpd");
}

void FileOpsTest::takenNameGetsNewStamp() {
    QFETCH(QString, store);
    Rig rig(QStringLiteral("sqlite"), store);
    REQUIRE_RIG(rig);
    selectFolder(rig.window);
    // 65报告.doc is another user's record, 66报告.doc a file on the server without one.
    rig.addRecord(QStringLiteral("u2"), QStringLiteral("65报告.doc"), QStringLiteral("共享"));
    rig.putRemote(QStringLiteral("66报告.doc"), "someone else's");
    rig.prompter.files.enqueue(rig.localFile(QStringLiteral("报告.doc"), "mine"));
    const QDateTime t0(QDate(2024, 3, 15), QTime(23, 59, 30));
    rig.clock.times << t0 << t0.addSecs(65); // across midnight

    StoreOperation op(rig.ctx(), rig.window);
    QVERIFY(runToEnd(op, rig.window.storeRequest()));
    // 65 is taken by u2's record and 66 by a file already on the server, so the stamp steps on to
    // 67.
    QCOMPARE(op.remoteName(), QStringLiteral("67报告.doc"));
    QCOMPARE(rig.remote(QStringLiteral("67报告.doc")), QByteArray("mine"));
    // The file without a record is left untouched, not overwritten.
    QCOMPARE(rig.remote(QStringLiteral("66报告.doc")), QByteArray("someone else's"));
    // 65报告.doc only has a record, so the store must not have written a file under that name.
    QCOMPARE(rig.remote(QStringLiteral("65报告.doc")), QByteArray("<missing>"));
    QCOMPARE(rig.records(QStringLiteral("67报告.doc"), QStringLiteral("u1")), 1);
    QCOMPARE(rig.prompter.texts().last(), QStringLiteral("此次存储耗时65秒！"));
}

void FileOpsTest::storeGuards_data() {
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("remark");
    QTest::addColumn<QString>("message");
    // The expected messages show the guard order. The sub-folder check comes before the remark
    // check, and both come before the special-folder check.
    const QString sub = QStringLiteral("请将文件存储到子目录下！");
    const QString remark = QStringLiteral("请在右下角输入备注或选定存储位置！");
    const QString special = QStringLiteral("不能存储文件到'共享'或'分享'文件夹中！");
    QTest::newRow("no node") << false << QString() << QStringLiteral("r") << sub;
    QTest::newRow("root node") << true << QStringLiteral("u1") << QStringLiteral("r") << sub;
    // A root node with no remark still gets the sub-folder message, so that guard runs first.
    QTest::newRow("root, no remark") << true << QStringLiteral("u1") << QString() << sub;
    QTest::newRow("no remark") << true << QStringLiteral("文档") << QString() << remark;
    // A selected node with empty text passes the sub-folder guard and stops at the remark message.
    QTest::newRow("empty node text") << true << QString() << QStringLiteral("r") << remark;
    QTest::newRow("public folder")
        << true << QStringLiteral("共享") << QStringLiteral("r") << special;
    QTest::newRow("shared folder")
        << true << QStringLiteral("分享") << QStringLiteral("r") << special;
}

void FileOpsTest::storeGuards() {
    QFETCH(bool, selected);
    QFETCH(QString, node);
    QFETCH(QString, remark);
    QFETCH(QString, message);
    Rig rig(QStringLiteral("sqlite"), QStringLiteral("local"));
    REQUIRE_RIG(rig);
    rig.window.nodeSelected = selected;
    rig.window.nodeText = node;
    rig.window.curFolder = node;
    rig.window.remarkText = remark;
    rig.prompter.files.enqueue(rig.localFile(QStringLiteral("a.txt"), "a"));
    StoreOperation op(rig.ctx(), rig.window);
    QVERIFY(runToEnd(op, rig.window.storeRequest()));
    QCOMPARE(rig.prompter.boxes.size(), 1);
    QVERIFY(sameBox(rig.prompter.boxes[0], QStringLiteral("tell"), message,
                    QStringLiteral("Tarnwick"), Icon::None));
    // Guards stop the command before any window step, and no record is written.
    QVERIFY(rig.window.flow.isEmpty());
    QCOMPARE(rig.tdb.scalar(QStringLiteral("select count(*) from lbname")).toInt(), 0);
}

void FileOpsTest::storeWithoutFile_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("cancelled") << QString();
    QTest::newRow("a folder") << QStringLiteral("<dir>");
    QTest::newRow("deleted file") << QStringLiteral("<gone>");
}

void FileOpsTest::storeWithoutFile() {
    QFETCH(QString, answer);
    Rig rig(QStringLiteral("sqlite"), QStringLiteral("local"));
    REQUIRE_RIG(rig);
    selectFolder(rig.window);
    // A folder path, not a file: the dialog returns something that cannot be sent.
    if (answer == QLatin1String("<dir>"))
        answer = rig.tdb.dir();
    // A path that existed when written but is deleted before the dialog hands it over.
    if (answer == QLatin1String("<gone>")) {
        answer = rig.localFile(QStringLiteral("gone.txt"), "x");
        QFile::remove(answer);
    }
    rig.prompter.files.enqueue(answer);
    StoreOperation op(rig.ctx(), rig.window);
    QVERIFY(runToEnd(op, rig.window.storeRequest()));
    // The open-files dialog is the first box; the second is the critical "no file" message.
    QCOMPARE(rig.prompter.boxes.size(), 2);
    QVERIFY(sameBox(rig.prompter.boxes[1], QStringLiteral("tell"),
                    QStringLiteral("没有可以传送的文件!"), QStringLiteral("Ostrelle"),
                    Icon::Critical));
    // The progress window stays and the main window stays minimised.
    QCOMPARE(rig.window.flow,
             (QStringList{QStringLiteral("showProgress"), QStringLiteral("minimizeMain")}));
    // Unlike the guard failures, the progress window and minimised main window stay as they were.
    QVERIFY(rig.window.progressShown);
    QVERIFY(rig.window.minimized);
    QCOMPARE(rig.tdb.scalar(QStringLiteral("select count(*) from lbname")).toInt(), 0);
}

void FileOpsTest::storeRefusesHostileLocalName_data() {
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // A line break is a legal file name character here, and would end an FTP command.
    QTest::newRow("line break") << QStringLiteral("ftp") << QStringLiteral("a\r\nDELE x.txt")
                                << QStringLiteral("不能存储此文件：文件名含有控制字符");
    // A program that would be listed, shared and found as "photoexe.jpg" (a store that keeps
    // names in UTF-8 could hold the character).
    QTest::newRow("right-to-left override")
        << QStringLiteral("local")
        << QStringLiteral("photo") + QChar(0x202E) + QStringLiteral("gpj.exe")
        << QStringLiteral("不能存储此文件：文件名不能含有改变文字方向的控制字符！");
}

void FileOpsTest::storeRefusesHostileLocalName() {
    QFETCH(QString, store);
    QFETCH(QString, name);
    QFETCH(QString, message);
    Rig rig(QStringLiteral("sqlite"), store);
    REQUIRE_RIG(rig);
    selectFolder(rig.window);
    // Checks that the file system accepted the name, so the refusal comes from the operation, not
    // from a failed write.
    const QString local = rig.localFile(name, "x");
    QVERIFY(QFile::exists(local));
    rig.prompter.files.enqueue(local);
    StoreOperation op(rig.ctx(), rig.window);
    QVERIFY(runToEnd(op, rig.window.storeRequest()));
    QVERIFY(sameBox(rig.prompter.boxes.last(), QStringLiteral("tell"), message,
                    QStringLiteral("Ostrelle"), Icon::Critical));
    // Nothing reached the store under any name.
    QVERIFY(QDir(rig.storeDir).entryList(QDir::Files).isEmpty());
    QCOMPARE(rig.tdb.scalar(QStringLiteral("select count(*) from lbname")).toInt(), 0);
    // mid(2) skips the show and minimise steps. The refusal comes after they ran, and the window
    // is then restored.
    QCOMPARE(rig.window.flow.mid(2),
             (QStringList{QStringLiteral("closeProgress"), QStringLiteral("maximizeMain")}));
}

void FileOpsTest::refusedRecordRunsFileTestOnceMore() {
    Rig rig;
    REQUIRE_RIG(rig);
    OwnFtpServer server;
    QVERIFY(server.ok());
    rig.config.storeUrl = server.url();
    selectFolder(rig.window);
    // An SQLite trigger makes every insert into lbname fail, so the record step always fails after
    // the bytes were sent.
    QVERIFY(rig.tdb.exec(QStringLiteral("create trigger refuse before insert on lbname "
                                        "begin select raise(abort, 'refused'); end")));
    const QString local = rig.localFile(QStringLiteral("b.txt"), "bbb");
    rig.prompter.files.enqueue(local);
    StoreOperation op(rig.ctx(), rig.window);
    QVERIFY(runToEnd(op, rig.window.storeRequest()));
    const QStringList texts = rig.prompter.texts();
    const QString shown = QStringLiteral("您要存储的文件为") + local + QStringLiteral("b.txt");
    // The chosen-file message appears twice because the file test runs a second time after the
    // record is refused.
    QCOMPARE(texts.count(shown), 2);
    QVERIFY2(texts.last().startsWith(QStringLiteral("存储失败：文件记录无法写入")),
             qPrintable(texts.last()));
    QVERIFY(!texts.contains(QStringLiteral("存储完毕!")));
    // The second try records the file already sent instead of sending it again, and then
    // no file stays on the server without a record pointing at it.
    QCOMPARE(server.log().count(QStringLiteral(" STOR ")), 1);
    QVERIFY(QDir(server.root()).entryList(QDir::Files).isEmpty());
    // No reservation row is left behind after the failed record.
    QCOMPARE(rig.tdb.scalar(QStringLiteral("select count(*) from reservation")).toInt(), 0);
}

void FileOpsTest::recordRefusedBeforeSending_data() {
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("remark");
    QTest::addColumn<QString>("bareName");
    QTest::addColumn<QString>("message");
    // 256 characters, one past the 255 the message allows.
    const QString wide = QString(256, QChar(0x5907));
    // 251 characters plus ".txt" make a 255-character name, past the 253 the message states.
    const QString longName = QString(251, QLatin1Char('n')) + QStringLiteral(".txt");
    for (const char *db : {"sqlite", "postgresql"}) {
        const QString k = QString::fromLatin1(db);
        QTest::newRow(qPrintable(k + QStringLiteral(" remark too long")))
            << k << wide << QStringLiteral("a.txt") << QStringLiteral("备注不能超过255个字符！");
        QTest::newRow(qPrintable(k + QStringLiteral(" remark with NUL")))
            << k << QStringLiteral("ab") + QChar(0) + QStringLiteral("c") << QStringLiteral("a.txt")
            << QStringLiteral("备注不能含有控制字符！");
        QTest::newRow(qPrintable(k + QStringLiteral(" remark with line break")))
            << k << QStringLiteral("a\nb") << QStringLiteral("a.txt")
            << QStringLiteral("备注不能含有控制字符！");
        QTest::newRow(qPrintable(k + QStringLiteral(" name too long")))
            << k << QStringLiteral("r") << longName
            << QStringLiteral("不能存储此文件：文件名不能超过253个字符！");
    }
}

void FileOpsTest::recordRefusedBeforeSending() {
    QFETCH(QString, db);
    QFETCH(QString, remark);
    QFETCH(QString, bareName);
    QFETCH(QString, message);
    Rig rig(db);
    REQUIRE_RIG(rig);
    OwnFtpServer server;
    QVERIFY(server.ok());
    rig.config.storeUrl = server.url();
    selectFolder(rig.window);
    rig.window.remarkText = remark;
    rig.prompter.files.enqueue(rig.localFile(bareName, "x"));
    const QDateTime t0(QDate(2024, 3, 15), QTime(10, 0, 0));
    rig.clock.times << t0 << t0.addSecs(65);
    StoreOperation op(rig.ctx(), rig.window);
    QVERIFY(runToEnd(op, rig.window.storeRequest()));
    QCOMPARE(rig.prompter.last(), message);
    // Every refusal here carries an icon, unlike the plain Icon::None boxes.
    QVERIFY(rig.prompter.boxes.last().icon != Icon::None);
    // The checks run before any transfer, so the server never saw a STOR and holds no file.
    QVERIFY(!server.log().contains(QStringLiteral(" STOR ")));
    QVERIFY(QDir(server.root()).entryList(QDir::Files).isEmpty());
    QCOMPARE(rig.tdb.scalar(QStringLiteral("select count(*) from lbname")).toInt(), 0);
    QCOMPARE(rig.tdb.scalar(QStringLiteral("select count(*) from reservation")).toInt(), 0);
    // The main window is never minimised, so these checks also run before the progress steps.
    QVERIFY(!rig.window.minimized);
}

void FileOpsTest::folderKeyRefusedBeforeDialog_data() {
    QTest::addColumn<QString>("folderKey");
    QTest::addColumn<QString>("message");
    QTest::newRow("wider than lbname.lx")
        << QString(401, QChar(0x6587)) << QStringLiteral("目录路径不能超过400个字符！");
    // A folder made by an older client, whose names were not checked.
    QTest::newRow("tab") << QStringLiteral("文档u1\\合\t同")
                         << QStringLiteral("目录路径不能含有控制字符！");
}

// The folder the record names is checked as the service checks it, before the dialog opens.
void FileOpsTest::folderKeyRefusedBeforeDialog() {
    QFETCH(QString, folderKey);
    QFETCH(QString, message);
    Rig rig;
    REQUIRE_RIG(rig);
    selectFolder(rig.window);
    StoreRequest request = rig.window.storeRequest();
    request.folderKey = folderKey;
    rig.prompter.files.enqueue(rig.localFile(QStringLiteral("a.txt"), "x"));
    StoreOperation op(rig.ctx(), rig.window);
    QVERIFY(runToEnd(op, request));
    // This refusal uses the warning icon, not the critical one used for refused file names.
    QVERIFY(sameBox(rig.prompter.boxes.last(), QStringLiteral("tell"), message,
                    QStringLiteral("Ostrelle"), Icon::Warning));
    QCOMPARE(rig.prompter.files.size(), 1); // no dialog
    QVERIFY(QDir(rig.storeDir).entryList(QDir::Files).isEmpty());
    QCOMPARE(rig.tdb.scalar(QStringLiteral("select count(*) from lbname")).toInt(), 0);
}

void FileOpsTest::storeKeepsWhatWasChosen() {
    Rig rig;
    REQUIRE_RIG(rig);
    // A 3 MiB file makes several progress calls likely, so the callback below fires while bytes
    // are still moving.
    OwnFtpServer server(1 << 20);
    QVERIFY(server.ok());
    rig.config.storeUrl = server.url();
    selectFolder(rig.window);
    rig.prompter.files.enqueue(
        rig.localFile(QStringLiteral("长文件.bin"), QByteArray(3 << 20, 'q')));
    // While the file moves the user clicks another folder and types a new remark.
    rig.window.onProgress = [&](qint64 value) {
        // Skips the zero value that sets the bar before the transfer, so the change happens
        // mid-transfer.
        if (value <= 0)
            return;
        rig.window.nodeText = rig.window.curFolder = QStringLiteral("照片");
        rig.window.nodePath = QStringLiteral("u1\\照片");
        rig.window.remarkText = QStringLiteral("别的备注");
    };
    StoreOperation op(rig.ctx(), rig.window);
    QVERIFY(runToEnd(op, rig.window.storeRequest()));
    QVERIFY2(rig.prompter.texts().contains(QStringLiteral("存储完毕!")),
             qPrintable(rig.prompter.last()));
    QSqlQuery q(rig.tdb.sql());
    QVERIFY(q.exec(QStringLiteral("select lx, bz from lbname")) && q.next());
    // The record keeps the folder and remark read when the command started, not the ones changed
    // during the transfer.
    QCOMPARE(q.value(0).toString(), QStringLiteral("文档u1\\文档"));
    QCOMPARE(q.value(1).toString(), QStringLiteral("季度报告"));
}

void FileOpsTest::nameOutsideTheSystemEncoding() {
    Rig rig(QStringLiteral("sqlite"), QStringLiteral("local"));
    REQUIRE_RIG(rig);
    selectFolder(rig.window);
    // Bytes that are no UTF-8: the dialog can hand the name over only with a stand-in for them.
    const QByteArray dir = QFile::encodeName(rig.tdb.dir());
    const QByteArray raw = dir + "/\xff\xfe-bad.txt";
    // Written with C stdio on the raw bytes, because no QString can name this path exactly.
    FILE *c = std::fopen(raw.constData(), "wb");
    QVERIFY(c);
    std::fputs("data", c);
    std::fclose(c);
    // Decoding puts a replacement character in the name, so the path the dialog hands over names
    // no existing file.
    const QString shown = QFile::decodeName(raw);
    QVERIFY(shown.contains(QChar::ReplacementCharacter));
    rig.prompter.files.enqueue(shown);
    StoreOperation op(rig.ctx(), rig.window);
    QVERIFY(runToEnd(op, rig.window.storeRequest()));
    QVERIFY(sameBox(
        rig.prompter.boxes.last(), QStringLiteral("tell"),
        QStringLiteral("文件名含有系统编码不能表示的字符，无法读取此文件，请先为文件改名！"),
        QStringLiteral("Ostrelle"), Icon::Critical));
    // Reading is refused and nothing is recorded.
    QCOMPARE(rig.tdb.scalar(QStringLiteral("select count(*) from lbname")).toInt(), 0);
}

void FileOpsTest::storeServerStopped() {
    Rig rig;
    REQUIRE_RIG(rig);
    OwnFtpServer server(1 << 20);
    QVERIFY(server.ok());
    rig.config.storeUrl = server.url();
    selectFolder(rig.window);
    rig.prompter.files.enqueue(
        rig.localFile(QStringLiteral("大文件.bin"), QByteArray(16 << 20, 'z')));
    // Kills the server on the first real progress value, cutting the upload midway.
    rig.window.onProgress = [&](qint64 value) {
        if (value > 0)
            server.kill();
    };
    StoreOperation op(rig.ctx(), rig.window);
    QVERIFY(runToEnd(op, rig.window.storeRequest()));
    const Box &last = rig.prompter.boxes.last();
    // The failure text starts with the store-failed prefix; the rest depends on the error.
    QVERIFY2(last.text.startsWith(QStringLiteral("存储失败：")), qPrintable(last.text));
    QCOMPARE(last.icon, Icon::Critical);
    QVERIFY(!rig.prompter.texts().contains(QStringLiteral("存储完毕!")));
    QCOMPARE(rig.tdb.scalar(QStringLiteral("select count(*) from lbname")).toInt(), 0);
    // After a failure the progress window is closed and the main window restored.
    QVERIFY(!rig.window.progressShown);
    QVERIFY(!rig.window.minimized);
}

void FileOpsTest::connectionKeptBetweenCommands() {
    Rig rig;
    REQUIRE_RIG(rig);
    OwnFtpServer server;
    QVERIFY(server.ok());
    rig.config.storeUrl = server.url();
    // Each call stores one file through a fresh StoreOperation and succeeds only if exactly one
    // new completion message appeared.
    const auto store = [&](const QString &name) {
        selectFolder(rig.window);
        rig.prompter.files.enqueue(rig.localFile(name, name.toUtf8()));
        StoreOperation op(rig.ctx(), rig.window);
        const qsizetype before = rig.prompter.texts().count(QStringLiteral("存储完毕!"));
        return runToEnd(op, rig.window.storeRequest()) &&
               rig.prompter.texts().count(QStringLiteral("存储完毕!")) == before + 1;
    };
    // The second command goes over the first one's connection: one sign-in for both.
    QVERIFY(store(QStringLiteral("一.txt")));
    QVERIFY(store(QStringLiteral("二.txt")));
    // One USER line in the server log means one sign-in served both stores.
    QCOMPARE(server.log().count(QStringLiteral(" USER ")), 1);
    QCOMPARE(server.log().count(QStringLiteral(" STOR ")), 2);

    // A server that went away in between leaves a dead connection: the next command signs
    // in again instead of failing.
    QVERIFY(server.restart());
    QVERIFY2(store(QStringLiteral("三.txt")),
             qPrintable(rig.prompter.texts().join(QLatin1Char('|'))));
    // The restart forced exactly one more sign-in, and all three files arrived.
    QCOMPARE(server.log().count(QStringLiteral(" USER ")), 2);
    QCOMPARE(QDir(server.root()).entryList(QDir::Files).size(), 3);
}

void FileOpsTest::downloadReplacesEarlierCopy_data() {
    QTest::addColumn<QString>("db");
    QTest::newRow("sqlite ftp") << QStringLiteral("sqlite");
    QTest::newRow("service") << QStringLiteral("service");
}

void FileOpsTest::downloadReplacesEarlierCopy() {
    QFETCH(QString, db);
    // The service rig has no FTP folder, so it uses the local store; the SQLite rig uses the
    // shared FTP server.
    Rig rig(db, db == QLatin1String("service") ? QStringLiteral("local") : QStringLiteral("ftp"));
    REQUIRE_RIG(rig);
    const QString name = QStringLiteral("37报告.doc");
    rig.putRemote(name, "first version");
    rig.addRecord(QStringLiteral("u1"), name, QStringLiteral("文档u1\\文档"));
    rig.window.itemSelected = true;
    rig.window.itemText = name;
    // The download folder does not exist yet, so the operation has to create it.
    QVERIFY(!QDir(rig.config.downloadDir).exists());

    DownloadOperation op(rig.ctx(), rig.window);
    // Answers the first question, the download confirmation, with yes. The later open-folder
    // question finds the queue empty and counts as No, as the note below says.
    rig.prompter.answers.enqueue(true);
    QVERIFY(runToEnd(op, rig.window.fileRequest()));
    const QString target = rig.config.downloadDir + QLatin1Char('/') + name;
    // The local copy is the download folder joined with the remote name, unchanged.
    QCOMPARE(op.localPathFor(name), target);
    QCOMPARE(readFile(target), QByteArray("first version"));
    // A new download is the user's alone.
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // QFile reports ReadUser/WriteUser for the current user as well. Masking them off leaves
    // exactly the owner bits, so group and others have none.
    QCOMPARE(QFile::permissions(target) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), owner);
    const auto &b = rig.prompter.boxes;
    QCOMPARE(b.size(), 5);
    QVERIFY(sameBox(b[0], QStringLiteral("ask"), QStringLiteral("确定要下载文件？"),
                    QStringLiteral("Ostrelle"), Icon::Warning));
    QVERIFY(sameBox(b[1], QStringLiteral("tell"), QStringLiteral("您下载的文件为") + name,
                    QStringLiteral("Tarnwick"), Icon::None));
    QVERIFY(sameBox(b[2], QStringLiteral("tell"), QStringLiteral("下载成功"),
                    QStringLiteral("Tarnwick"), Icon::None));
    QVERIFY(sameBox(b[3], QStringLiteral("tell"), QStringLiteral("此次下载耗时0秒！"),
                    QStringLiteral("Tarnwick"), Icon::None));
    // Then the offer to open the folder, answered No here.
    QVERIFY(sameBox(b[4], QStringLiteral("ask"),
                    QStringLiteral("文件已保存到文件夹 ") + rig.config.downloadDir +
                        QStringLiteral("\n要打开这个文件夹吗？"),
                    QStringLiteral("Ostrelle"), Icon::Question));
    QCOMPARE(rig.window.flow,
             (QStringList{QStringLiteral("showProgress"), QStringLiteral("minimizeMain"),
                          QStringLiteral("closeProgress"), QStringLiteral("maximizeMain")}));
    // 13 is the byte length of "first version".
    QCOMPARE(rig.window.progressMax, qint64(13));

    // The toolbar's run: the same file changed on the server replaces the copy unasked,
    // with the permissions the user gave the copy.
    QVERIFY(QFile::setPermissions(target, owner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    rig.putRemote(name, "second version, longer");
    rig.prompter.clear();
    rig.window.flow.clear();
    // Yes to the download, then yes to opening the folder, which adds openFolder to the flow.
    rig.prompter.answers << true << true;
    const QDateTime t0(QDate(2024, 3, 15), QTime(11, 0, 0));
    // Three seconds between the two readings give the "3秒" in the elapsed-time message.
    rig.clock.times << t0 << t0.addSecs(3);
    QVERIFY(runToEnd(op, rig.window.fileRequest(), DownloadOperation::Variant::Toolbar));
    QCOMPARE(readFile(target), QByteArray("second version, longer"));
    QVERIFY(QFile::permissions(target) & QFileDevice::ReadOther);
    // The toolbar variant words the chosen-file message differently from the first run.
    QCOMPARE(
        rig.prompter.texts(),
        (QStringList{QStringLiteral("确定要下载文件？"), QStringLiteral("您要下载的文件为") + name,
                     QStringLiteral("下载成功"), QStringLiteral("此次下载耗时3秒！"),
                     QStringLiteral("文件已保存到文件夹 ") + rig.config.downloadDir +
                         QStringLiteral("\n要打开这个文件夹吗？")}));
    // In the toolbar variant the main window minimises before the progress window shows.
    QCOMPARE(rig.window.flow,
             (QStringList{QStringLiteral("minimizeMain"), QStringLiteral("showProgress"),
                          QStringLiteral("closeProgress"), QStringLiteral("maximizeMain"),
                          QStringLiteral("openFolder")}));
    QCOMPARE(rig.window.opened, QStringList{rig.config.downloadDir});
    // Only the copy remains, with no hidden part file beside it.
    QCOMPARE(QDir(rig.config.downloadDir).entryList(QDir::Files | QDir::Hidden), QStringList{name});
}

void FileOpsTest::ownFilesPrivateFromTheStart_data() {
    QTest::addColumn<QString>("store");
    QTest::newRow("local store") << QStringLiteral("local");
    QTest::newRow("ftp") << QStringLiteral("ftp");
}

// A first start makes the data folder, the database, the local store and the downloads the
// user's alone, with the usual umask that would make them readable by everyone.
void FileOpsTest::ownFilesPrivateFromTheStart() {
    QFETCH(QString, store);
    Rig rig(QStringLiteral("sqlite"), store);
    REQUIRE_RIG(rig);
    // With umask 022, created files would default to group and world read. The checks below prove
    // the operations narrow that on their own.
    const mode_t umaskBefore = ::umask(022);
    // Restores the process umask when the test leaves, whichever path it takes.
    const auto restoreUmask = qScopeGuard([umaskBefore] { ::umask(umaskBefore); });
    QTemporaryDir home;
    Config config = rig.config;
    config.dataDir = home.filePath(QStringLiteral("share/ostrelle"));
    config.dbFile = config.dataDir + QStringLiteral("/ostrelle.db");
    config.downloadDir = config.dataDir + QStringLiteral("/Download");
    if (store == QLatin1String("local"))
        config.storeFolder = config.dataDir + QStringLiteral("/store");
    // A Database built on the fresh config, so the data folder and database file are created by
    // this open.
    Database db(config);
    QVERIFY(db.openConn());
    // Returns the permission bits, or -1 when stat fails, so a missing path fails the comparison.
    const auto mode = [](const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    QCOMPARE(mode(config.dataDir), 0700);
    QCOMPARE(mode(config.dbFile), 0600);

    const QString local = rig.localFile(QStringLiteral("私人.txt"), "private");
    SqlStorage storage(db);
    AppContext ctx{rig.session, rig.prompter, config, rig.clock, storage};
    selectFolder(rig.window);
    rig.prompter.files.enqueue(local);
    StoreOperation put(ctx, rig.window);
    QVERIFY(runToEnd(put, rig.window.storeRequest()));
    QCOMPARE(rig.prompter.texts().count(QStringLiteral("存储完毕!")), 1);
    const QString name = put.remoteName();
    QVERIFY2(name.endsWith(QStringLiteral("私人.txt")), qPrintable(name));
    // Only the local store puts files on this machine's disk under storeFolder.
    if (store == QLatin1String("local")) {
        QCOMPARE(mode(config.storeFolder), 0700);
        QCOMPARE(mode(config.storeFolder + QLatin1Char('/') + name), 0600);
    }

    rig.window.itemSelected = true;
    rig.window.itemText = name;
    rig.prompter.answers.enqueue(true);
    DownloadOperation get(ctx, rig.window);
    QVERIFY(runToEnd(get, rig.window.fileRequest()));
    QVERIFY2(rig.prompter.texts().contains(QStringLiteral("下载成功")),
             qPrintable(rig.prompter.texts().join(QLatin1Char('|'))));
    // The download folder is created private, and the downloaded file is owner-only too.
    QCOMPARE(mode(config.downloadDir), 0700);
    QCOMPARE(mode(config.downloadDir + QLatin1Char('/') + name), 0600);
}

// A server that sends more than the size it announced for the file (a file growing as it is
// read, or a hostile server) cannot fill the disk: the download stops at the announced size,
// fails, and leaves nothing behind.
void FileOpsTest::downloadStopsAtAnnouncedSize() {
    Rig rig;
    REQUIRE_RIG(rig);
    OwnFtpServer server(1 << 20);
    QVERIFY(server.ok());
    rig.config.storeUrl = server.url();
    // Points the rig at this server's folder, so putRemote and diskPath write where the server
    // reads.
    rig.storeDir = server.root();
    const QString name = QStringLiteral("12增长.bin");
    // 2 MiB, the size the server reports before sending.
    const qint64 announced = 2 << 20;
    rig.putRemote(name, QByteArray(announced, 'a'));
    rig.addRecord(QStringLiteral("u1"), name, QStringLiteral("文档u1\\文档"));
    rig.window.itemSelected = true;
    rig.window.itemText = name;
    rig.prompter.answers.enqueue(true);
    bool grown = false;
    rig.window.onProgress = [&](qint64 value) {
        // The file grows once, by 8 MiB, after the first bytes arrived, so the server keeps
        // sending past the size it announced.
        if (value > 0 && !grown) {
            grown = true;
            QFile f(QString::fromLocal8Bit(rig.diskPath(name)));
            QVERIFY(f.open(QIODevice::Append));
            f.write(QByteArray(8 << 20, 'b'));
        }
    };
    DownloadOperation op(rig.ctx(), rig.window);
    QVERIFY(runToEnd(op, rig.window.fileRequest()));
    QVERIFY(grown);
    const QStringList texts = rig.prompter.texts();
    QVERIFY(!texts.contains(QStringLiteral("下载成功")));
    // The message names the announced size, here 2097152 bytes.
    QVERIFY2(
        texts.contains(QStringLiteral("下载失败：文件服务器发来的数据超过了文件的大小（%1 字节）")
                           .arg(announced)),
        qPrintable(texts.join(QLatin1Char('|'))));
    // Neither the file nor a hidden part file is left in the download folder.
    QCOMPARE(QDir(rig.config.downloadDir).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void FileOpsTest::questionComesBeforeSelection_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("texts");
    const QString dq = QStringLiteral("确定要下载文件？");
    const QString sq = QStringLiteral("确定要删除文件？");
    // No item is selected in these rows. A No ends the command at the question; a Yes leads to the
    // please-select message.
    QTest::newRow("download no") << QStringLiteral("download") << false << QStringList{dq};
    QTest::newRow("download yes") << QStringLiteral("download") << true
                                  << QStringList{dq, QStringLiteral("请选定要下载的文件！")};
    for (const char *cmd : {"sc", "a3"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 no").arg(QLatin1String(cmd))))
            << QString::fromLatin1(cmd) << false << QStringList{sq};
        QTest::newRow(qPrintable(QStringLiteral("%1 yes").arg(QLatin1String(cmd))))
            << QString::fromLatin1(cmd) << true
            << QStringList{sq, QStringLiteral("请选定要删除的文件！")};
    }
}

void FileOpsTest::questionComesBeforeSelection() {
    QFETCH(QString, command);
    QFETCH(bool, answer);
    QFETCH(QStringList, texts);
    Rig rig(QStringLiteral("sqlite"), QStringLiteral("local"));
    REQUIRE_RIG(rig);
    rig.prompter.answers.enqueue(answer);
    QVERIFY(runCommand(rig, command));
    QCOMPARE(rig.prompter.texts(), texts);
    // Neither outcome touches the windows.
    QVERIFY(rig.window.flow.isEmpty());
}

void FileOpsTest::hostileSelectionRefused_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // Each name targets the path or the FTP command line: ".." to leave the download folder, CR LF
    // to slip in a DELE, NUL to cut the name.
    QTest::newRow("download ..") << QStringLiteral("download") << QStringLiteral("../../x.txt")
                                 << QStringLiteral("不能下载此文件：文件名含有路径分隔符");
    QTest::newRow("download CRLF")
        << QStringLiteral("download") << QStringLiteral("1.txt\r\nDELE 2.txt")
        << QStringLiteral("不能下载此文件：文件名含有控制字符");
    QTest::newRow("sc CRLF") << QStringLiteral("sc") << QStringLiteral("1.txt\r\nDELE 2.txt")
                             << QStringLiteral("不能删除此文件：文件名含有控制字符");
    QTest::newRow("a3 NUL") << QStringLiteral("a3") << QStringLiteral("1.txt") + QChar(0)
                            << QStringLiteral("不能删除此文件：文件名含有控制字符");
}

void FileOpsTest::hostileSelectionRefused() {
    QFETCH(QString, command);
    QFETCH(QString, name);
    QFETCH(QString, message);
    Rig rig;
    REQUIRE_RIG(rig);
    // 2.txt is the file the injected DELE would remove.
    rig.putRemote(QStringLiteral("2.txt"), "keep me");
    rig.addRecord(QStringLiteral("u1"), name, QStringLiteral("文档u1\\文档"));
    rig.window.itemSelected = true;
    rig.window.itemText = name;
    rig.prompter.answers.enqueue(true);
    QVERIFY(runCommand(rig, command));
    // The yes/no question and then the critical refusal; nothing else happens.
    QCOMPARE(rig.prompter.boxes.size(), 2);
    QVERIFY(sameBox(rig.prompter.boxes[1], QStringLiteral("tell"), message,
                    QStringLiteral("Ostrelle"), Icon::Critical));
    QVERIFY(rig.remoteExists(QStringLiteral("2.txt")));
    QCOMPARE(rig.records(name), 1);
    // The download folder is never created and nothing lands outside it.
    QVERIFY(!QDir(rig.config.downloadDir).exists());
    QVERIFY(!QFile::exists(rig.tdb.dir() + QStringLiteral("/x.txt")));
}

void FileOpsTest::downloadServerStopped() {
    Rig rig;
    REQUIRE_RIG(rig);
    OwnFtpServer server(1 << 20);
    QVERIFY(server.ok());
    rig.config.storeUrl = server.url();
    rig.storeDir = server.root();
    const QString name = QStringLiteral("12大文件.bin");
    // Bytes that differ from place to place: a piece fetched twice or out of place shows.
    QByteArray data(16 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 7919) >> 8 ^ i);
    rig.putRemote(name, data);
    rig.addRecord(QStringLiteral("u1"), name, QStringLiteral("文档u1\\文档"));
    // An earlier copy sits at the target, so the test can check a failed download leaves it
    // intact.
    QDir().mkpath(rig.config.downloadDir);
    const QString target = rig.config.downloadDir + QLatin1Char('/') + name;
    QFile earlier(target);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier copy");
    earlier.close();

    rig.window.itemSelected = true;
    rig.window.itemText = name;
    rig.prompter.answers.enqueue(true);
    rig.window.onProgress = [&](qint64 value) {
        if (value > 0)
            server.kill();
    };
    DownloadOperation op(rig.ctx(), rig.window);
    QVERIFY(runToEnd(op, rig.window.fileRequest()));
    const QStringList texts = rig.prompter.texts();
    QVERIFY(!texts.contains(QStringLiteral("下载成功")));
    // The failure box is second to last; the elapsed-time message follows it.
    const Box &failure = rig.prompter.boxes[texts.size() - 2];
    QVERIFY2(failure.text.startsWith(QStringLiteral("下载失败：")), qPrintable(failure.text));
    QCOMPARE(failure.icon, Icon::Critical);
    QVERIFY(texts.last().startsWith(QStringLiteral("此次下载耗时")));
    QCOMPARE(readFile(target), QByteArray("earlier copy"));
    // The part that came stays beside it, hidden, with what it is of.
    const QString part =
        rig.config.downloadDir + QStringLiteral("/.") + name + QStringLiteral(".ostrelle-part");
    QCOMPARE(QDir(rig.config.downloadDir).entryList(QDir::Files), QStringList{name});
    // The listing sorts dot names first: the part file, its ".id" companion, then the earlier
    // copy.
    QCOMPARE(QDir(rig.config.downloadDir).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral(".") + name + QStringLiteral(".ostrelle-part"),
                          QStringLiteral(".") + name + QStringLiteral(".ostrelle-part.id"), name}));
    const QByteArray got = readFile(part);
    // The part holds some but not all bytes, and they are the file's true prefix.
    QVERIFY(!got.isEmpty() && got.size() < data.size());
    QVERIFY(data.startsWith(got));
    QCOMPARE(rig.window.flow.mid(2),
             (QStringList{QStringLiteral("closeProgress"), QStringLiteral("maximizeMain")}));

    // The server is back: the same download moves the rest alone, and the bar starts at the
    // bytes that were there, of the whole file.
    QVERIFY(server.restart());
    rig.window.onProgress = nullptr;
    rig.window.values.clear();
    rig.prompter.clear();
    // Yes to the download, No to opening the folder.
    rig.prompter.answers << true << false;
    QVERIFY(runToEnd(op, rig.window.fileRequest()));
    QVERIFY2(rig.prompter.texts().contains(QStringLiteral("下载成功")),
             qPrintable(rig.prompter.texts().join(QLatin1Char('|'))));
    QCOMPARE(readFile(target), data);
    QCOMPARE(QDir(rig.config.downloadDir).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    QCOMPARE(rig.window.progressMax, qint64(data.size()));
    QList<qint64> moving = rig.window.values;
    moving.removeAll(0); // the bar set to nothing before the transfer starts
    QVERIFY(!moving.isEmpty());
    // The first moving value is at least the bytes already in the part, so the bar starts from
    // what was there.
    QVERIFY(moving.first() >= got.size());
    QCOMPARE(moving.last(), qint64(data.size()));
    // Captures the byte count of each completed RETR in the server log.
    const QRegularExpression retr(QStringLiteral("RETR \\S+ completed=1 bytes=(\\d+)"));
    const auto moved = [&] {
        QStringList bytes;
        for (QRegularExpressionMatchIterator it = retr.globalMatch(server.log()); it.hasNext();)
            bytes << it.next().captured(1);
        return bytes;
    };
    // The server logs a transfer once it has closed it, which may come after the client is done.
    QTRY_COMPARE_WITH_TIMEOUT(moved(), QStringList{QString::number(data.size() - got.size())},
                              5000);
}

void FileOpsTest::serviceDownloadContinues_data() {
    QTest::addColumn<bool>("changed");
    QTest::newRow("same file") << false;
    QTest::newRow("stored again, longer") << true;
}

// Through the service: a download cut off keeps its part, and the next one asks for the rest
// alone (an HTTP range) while the file is the same length; a file of another length starts over.
void FileOpsTest::serviceDownloadContinues() {
    QFETCH(bool, changed);
    Rig rig(QStringLiteral("service"), QStringLiteral("local"));
    REQUIRE_RIG(rig);
    const QString name = QStringLiteral("13续.bin");
    // Generates position-dependent bytes. A different salt gives different content of any length.
    const auto bytes = [](qsizetype size, int salt) {
        QByteArray data(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            data[i] = char((i * 2246822519u + salt) >> 11);
        return data;
    };
    const QByteArray data = bytes(6 << 20, 0);
    rig.putRemote(name, data);
    rig.addRecord(QStringLiteral("u1"), name, QStringLiteral("文档u1\\文档"));
    QDir().mkpath(rig.config.downloadDir);
    const QString target = rig.config.downloadDir + QLatin1Char('/') + name;
    // Calls the service's file transfers directly, so the test can cancel through the flag.
    FileTransfers &transfers = rig.storage->transfers();

    std::atomic_bool cancel{false};
    Result r = transfers.fetchFile(
        rig.config, name, target,
        [&](qint64 done, qint64) {
            // The progress callback raises the cancel flag once past a third of the file.
            if (done > data.size() / 3)
                cancel = true;
        },
        &cancel);
    QCOMPARE(r.code, Result::Code::Cancelled);
    // A cancelled fetch leaves no target file, only its part beside it.
    QVERIFY(!QFile::exists(target));
    const QByteArray part = readFile(PartialDownload::partPath(target));
    QVERIFY2(part.size() > data.size() / 3 && part.size() < data.size(),
             qPrintable(QString::number(part.size())));
    QVERIFY(data.startsWith(part));

    // In the changed row the file is stored again 4096 bytes longer with other bytes, so the part
    // no longer matches its length.
    const QByteArray expected = changed ? bytes(data.size() + 4096, 7) : data;
    if (changed)
        rig.putRemote(name, expected);
    cancel = false;
    QList<qint64> seen;
    r = transfers.fetchFile(
        rig.config, name, target, [&](qint64 done, qint64) { seen << done; }, &cancel);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(readFile(target), expected);
    QCOMPARE(QDir(rig.config.downloadDir).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    QVERIFY(!seen.isEmpty());
    // The lowest progress value tells a resumed fetch, which starts at or past the part, from a
    // fresh one, which starts below it.
    const qint64 least = *std::min_element(seen.cbegin(), seen.cend());
    if (changed)
        QVERIFY2(least < part.size(), qPrintable(QString::number(least)));
    else
        QVERIFY2(least >= part.size(), qPrintable(QString::number(least)));
    QCOMPARE(seen.last(), qint64(expected.size()));
}

void FileOpsTest::deleteGuards_data() {
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("deleted");
    const QString n = QStringLiteral("37报告.doc");
    // own: the user's file; public: the user's file shared publicly (its record now 共享);
    // copy: another user's file shared with this user (分享); other: another user's public
    // file found by the search; private: another user's file by the same name.
    const QList<std::tuple<const char *, const char *, bool>> rows{
        {"sc", "own", true},     {"a3", "own", true},    {"sc", "public", false},
        {"a3", "public", true},  {"sc", "copy", false},  {"a3", "copy", false},
        {"sc", "other", false},  {"a3", "other", false}, {"sc", "private", false},
        {"a3", "private", false}};
    // Each of the ten rows runs on SQLite and through the service, twenty rows in all.
    for (const QString &db : {QStringLiteral("sqlite"), QStringLiteral("service")})
        for (const auto &[cmd, setup, deleted] : rows)
            QTest::newRow(qPrintable(
                QStringLiteral("%1 %2 %3").arg(db, QLatin1String(cmd), QLatin1String(setup))))
                << db << QString::fromLatin1(cmd) << QString::fromLatin1(setup) << deleted;
}

void FileOpsTest::deleteGuards() {
    QFETCH(QString, db);
    QFETCH(QString, command);
    QFETCH(QString, setup);
    QFETCH(bool, deleted);
    Rig rig(db, db == QLatin1String("service") ? QStringLiteral("local") : QStringLiteral("ftp"));
    REQUIRE_RIG(rig);
    const QString n = QStringLiteral("37报告.doc");
    const QString u1 = QStringLiteral("u1"), u2 = QStringLiteral("u2");
    if (setup == QLatin1String("own")) {
        rig.addRecord(u1, n, QStringLiteral("文档u1\\文档"));
    } else if (setup == QLatin1String("public")) {
        rig.addRecord(u1, n, QStringLiteral("共享"));
    } else if (setup == QLatin1String("copy")) {
        rig.addRecord(u2, n, QStringLiteral("文档u2\\文档"));
        rig.addRecord(u1, n, QStringLiteral("分享"));
    } else if (setup == QLatin1String("other")) {
        rig.addRecord(u2, n, QStringLiteral("共享"));
    } else {
        rig.addRecord(u2, n, QStringLiteral("文档u2\\文档"));
    }
    rig.putRemote(n, "content");
    // All users' records for the name, before the command.
    const int before = rig.records(n);
    rig.window.itemSelected = true;
    rig.window.itemText = n;
    rig.prompter.answers.enqueue(true);
    DeleteOperation op(rig.ctx());
    const bool popUp = command == QLatin1String("sc");
    QVERIFY(runToEnd(op, rig.window.fileRequest(),
                     popUp ? DeleteOperation::Variant::PopUp : DeleteOperation::Variant::Menu));

    // The pop-up refuses right after the question. The menu first names the file and then refuses.
    QStringList expected{QStringLiteral("确定要删除文件？")};
    if (deleted)
        expected << QStringLiteral("您要删除的文件为") + n << n + QStringLiteral("删除完成！");
    else if (popUp)
        expected << QStringLiteral("您无权限删除此文件！");
    else
        expected << QStringLiteral("您要删除的文件为") + n
                 << QStringLiteral("您无权限删除此文件！");
    QCOMPARE(rig.prompter.texts(), expected);
    // Every box after the question is a plain Tarnwick box without an icon.
    for (const Box &b : rig.prompter.boxes.mid(1))
        QVERIFY(b.title == QStringLiteral("Tarnwick") && b.icon == Icon::None);
    // When nothing is deleted, u1's records stay as they were. For example, in "copy" before is 2
    // and u2 has 1, so u1 must still have 1.
    QCOMPARE(rig.records(n, u1), deleted ? 0 : before - rig.records(n, u2));
    QCOMPARE(rig.records(n), deleted ? before - 1 : before);
    // The file on the store goes exactly when a record was deleted.
    QCOMPARE(rig.remoteExists(n), !deleted);
}

void FileOpsTest::deleteKeepsRemoteWhileAnotherRecordPoints() {
    Rig rig;
    REQUIRE_RIG(rig);
    const QString n = QStringLiteral("8合同.pdf");
    rig.addRecord(QStringLiteral("u1"), n, QStringLiteral("文档u1\\文档"));
    // u2's share record points at the same stored name.
    rig.addRecord(QStringLiteral("u2"), n, QStringLiteral("分享"));
    rig.putRemote(n, "contract");
    rig.window.itemSelected = true;
    rig.window.itemText = n;
    rig.prompter.answers.enqueue(true);
    DeleteOperation op(rig.ctx());
    QVERIFY(runToEnd(op, rig.window.fileRequest(), DeleteOperation::Variant::PopUp));
    QCOMPARE(rig.prompter.last(), n + QStringLiteral("删除完成！"));
    QCOMPARE(rig.records(n, QStringLiteral("u1")), 0);
    QCOMPARE(rig.records(n, QStringLiteral("u2")), 1);
    // u1's record is gone, but the file stays because u2's record still names it.
    QVERIFY(rig.remoteExists(n));
}

void FileOpsTest::deleteMissingRemoteStillRemovesRecord() {
    Rig rig;
    REQUIRE_RIG(rig);
    // The record exists but the store holds no file by that name.
    const QString n = QStringLiteral("9丢失.txt");
    rig.addRecord(QStringLiteral("u1"), n, QStringLiteral("文档u1\\文档"));
    rig.window.itemSelected = true;
    rig.window.itemText = n;
    rig.prompter.answers.enqueue(true);
    DeleteOperation op(rig.ctx());
    QVERIFY(runToEnd(op, rig.window.fileRequest(), DeleteOperation::Variant::Menu));
    QCOMPARE(rig.prompter.last(), n + QStringLiteral("删除完成！"));
    // The missing file does not stop the record's removal.
    QCOMPARE(rig.records(n), 0);
}

void FileOpsTest::deleteFailingRemoteKeepsRecord() {
    Rig rig;
    REQUIRE_RIG(rig);
    // A port nothing listens on, so connecting to the store fails.
    rig.config.storeUrl = QStringLiteral("ftp://127.0.0.1:%1/").arg(unusedPort());
    const QString n = QStringLiteral("10保留.txt");
    rig.addRecord(QStringLiteral("u1"), n, QStringLiteral("文档u1\\文档"));
    rig.window.itemSelected = true;
    rig.window.itemText = n;
    rig.prompter.answers.enqueue(true);
    DeleteOperation op(rig.ctx());
    QVERIFY(runToEnd(op, rig.window.fileRequest(), DeleteOperation::Variant::PopUp));
    const Box &last = rig.prompter.boxes.last();
    QVERIFY2(last.text.startsWith(QStringLiteral("删除失败：无法连接到文件服务器")),
             qPrintable(last.text));
    // The failure names the connection problem and states that the record was kept.
    QVERIFY(last.text.endsWith(QStringLiteral("。文件记录仍然保留。")));
    QCOMPARE(last.title, QStringLiteral("Ostrelle"));
    QCOMPARE(last.icon, Icon::Critical);
    QCOMPARE(rig.records(n), 1);
}

void FileOpsTest::storeFailureKeepsItsReason_data() {
    QTest::addColumn<QString>("deployment");
    QTest::addColumn<QString>("fault");
    for (const QString &deployment :
         {QStringLiteral("sqlite"), QStringLiteral("postgresql"), QStringLiteral("service")})
        for (const QString &fault : {QStringLiteral("server away"), QStringLiteral("452"),
                                     QStringLiteral("552"), QStringLiteral("name")})
            QTest::addRow("%s %s", qPrintable(deployment), qPrintable(fault))
                << deployment << fault;
}

// A store that fails says why in the same words on a database of its own and through the
// service: the file server cannot be reached, it has no room (452, 552 after the bytes went:
// a quota), or cannot hold the name. The service never shows the store's address.
void FileOpsTest::storeFailureKeepsItsReason() {
    QFETCH(QString, deployment);
    QFETCH(QString, fault);
    QStringList options;
    // The 452 and 552 rows give the server a small room and make it answer full with that code.
    if (fault == QLatin1String("452") || fault == QLatin1String("552"))
        options << QStringLiteral("--room") << QStringLiteral("1000")
                << QStringLiteral("--full-reply") << fault;
    // The server keeps names in GBK, which cannot represent the emoji in the "name" row.
    OwnFtpServer server(0, QStringLiteral("gbk"), options);
    QVERIFY(server.ok());
    const bool service = deployment == QLatin1String("service");
    // The service gets this server as its store; the other deployments point their own config at
    // it below.
    Rig rig(deployment, QStringLiteral("local"),
            service ? QVariantMap{{QStringLiteral("store/url"), server.url()},
                                  {QStringLiteral("store/user"), QStringLiteral("tarnwick")},
                                  {QStringLiteral("store/password"), QStringLiteral("290165")}}
                    : QVariantMap());
    REQUIRE_RIG(rig);
    if (!service)
        rig.config.storeUrl = server.url();
    if (fault == QLatin1String("server away"))
        server.kill();
    selectFolder(rig.window);
    const QString bare =
        fault == QLatin1String("name") ? QStringLiteral("笑脸😀.txt") : QStringLiteral("大.bin");
    // 200000 bytes, far past the 1000 of room given in the full-server rows.
    rig.prompter.files.enqueue(rig.localFile(bare, QByteArray(200000, 'r')));
    StoreOperation op(rig.ctx(), rig.window);
    QVERIFY(runToEnd(op, rig.window.storeRequest()));

    const Box &last = rig.prompter.boxes.last();
    QString want;
    if (fault == QLatin1String("server away"))
        want = QStringLiteral("存储失败：无法连接到文件服务器");
    else if (fault == QLatin1String("name"))
        want = QStringLiteral("不能存储此文件：文件名含有文件服务器不能表示的字符");
    else
        want = QStringLiteral("存储失败：文件服务器空间不足");
    // Through the service, and for the name fault, the text must match exactly, so no address or
    // server reply shows.
    if (service || fault == QLatin1String("name")) {
        QCOMPARE(last.text, want);
    } else {
        // On a database of its own the user may see where and what the server answered.
        QVERIFY2(last.text.startsWith(want), qPrintable(last.text));
        if (fault == QLatin1String("server away"))
            QVERIFY2(last.text.contains(QStringLiteral("127.0.0.1:%1").arg(server.port())),
                     qPrintable(last.text));
        else
            QVERIFY2(last.text.contains(QStringLiteral("服务器答复：") + fault),
                     qPrintable(last.text));
    }
    QCOMPARE(last.title, QStringLiteral("Ostrelle"));
    QCOMPARE(last.icon, Icon::Critical);
    QCOMPARE(rig.tdb.scalar(QStringLiteral("select count(*) from lbname")).toInt(), 0);
    // Whatever the fault, no file is left on a server that stayed up.
    if (fault != QLatin1String("server away"))
        QCOMPARE(QDir(server.root()).entryList(QDir::Files), QStringList());
}

QTEST_GUILESS_MAIN(FileOpsTest)
#include "fileops_test.moc"
