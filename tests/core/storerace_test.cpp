#include "appcontext.h"
#include "fileops/deleteoperation.h"
#include "fileops/remotenaming.h"
#include "fileops/shareoperation.h"
#include "fileops/storeoperation.h"
#include "ftpfixture.h"
#include "recordingwindow.h"
#include "scriptedprompter.h"
#include "store/namereservations.h"
#include "store/storesweep.h"
#include "testclock.h"
#include "testdatabase.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <QStringDecoder>
#include <QStringEncoder>

#include <csignal>
#include <filesystem>
#include <map>
#include <thread>

// Several clients on one database and one store, and servers that go away halfway: what a
// real site does to the store, delete and share paths. Afterwards every record's file holds
// exactly its bytes, and no file on the server lacks a record.
class StoreRaceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sameNameFromManyClients_data();
    void sameNameFromManyClients();
    void serverKilledMidStoreThenContinued_data();
    void serverKilledMidStoreThenContinued();
    void keptNameOnlyForTheSameFileAndFolder_data();
    void keptNameOnlyForTheSameFileAndFolder();
    void clientKilledMidStoreThenSwept();
    void deleteAndPersonalShareInterleaved_data();
    void deleteAndPersonalShareInterleaved();
    void deleteCutShortLeavesFileForSweep();
    void deleteWaitsForAStoreLookingAtItsName();
    void commonNameSkipsNamesInUse_data();
    void commonNameSkipsNamesInUse();
    void secondPublicShareIsToldItIsPublic_data();
    void secondPublicShareIsToldItIsPublic();
};

namespace {
// A store folder as the server's disk holds it: pyftpdlib writes names in the file system's
// UTF-8, vsftpd the GBK bytes it was sent.
struct ServerDisk {
    QString folder;
    bool gbk = false;

    std::filesystem::path path(const QString &name) const {
        const QByteArray bytes =
            gbk ? QByteArray(QStringEncoder("GBK").encode(name)) : QFile::encodeName(name);
        return std::filesystem::path(QFile::encodeName(folder).toStdString()) / bytes.toStdString();
    }
    QByteArray read(const QString &name) const {
        return readFile(QByteArray::fromStdString(path(name).native()));
    }
    QStringList names() const {
        QStringList out;
        for (const auto &entry :
             std::filesystem::directory_iterator(QFile::encodeName(folder).toStdString())) {
            const QByteArray bytes = QByteArray::fromStdString(entry.path().filename().string());
            out << (gbk ? QString(QStringDecoder("GBK").decode(bytes)) : QFile::decodeName(bytes));
        }
        out.sort();
        return out;
    }
};

// The rows of a test that runs on a database server and on the embedded file alike.
void addDatabases() {
    QTest::addColumn<QString>("db");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
}

QStringList recordNames(TestDatabase &tdb) {
    QStringList names;
    QSqlQuery q(tdb.sql());
    q.exec(QStringLiteral("select name from lbname order by name"));
    while (q.next())
        names << q.value(0).toString();
    return names;
}

int count(TestDatabase &tdb, const QString &statement, const QVariantList &values = {}) {
    return tdb.scalar(statement, values).toInt();
}

// What the main window hands a share: the file selected in the folder 文档.
struct ShareSelection {
    ShareRequest request() const { return {item, receiver, QStringLiteral("文档"), QString()}; }
    QString item;
    QString receiver;
};

// One client of the site: a connection of its own (made on the thread that uses it), the
// account, questions answered Yes, and the file item selected in its list.
struct Client {
    Client(const Config &config, const QString &user, const QString &item)
        : config(config), db(config) {
        session.user = user;
        prompter.answers.enqueue(true);
        window.itemSelected = true;
        window.itemText = item;
        selection.item = item;
    }
    AppContext ctx() { return {session, prompter, config, clock, storage}; }

    Config config;
    Database db;
    SqlStorage storage{db};
    Session session;
    ScriptedPrompter prompter;
    TestClock clock;
    RecordingWindow window;   // for a delete
    ShareSelection selection; // for a share
};

// Runs a delete (of the menu, a3, unless told otherwise) to its end.
QString runDelete(Client &c, DeleteOperation::PausePoint pause,
                  DeleteOperation::Variant variant = DeleteOperation::Variant::Menu) {
    DeleteOperation op(c.ctx());
    if (pause)
        op.setPausePoint(std::move(pause));
    QEventLoop loop;
    QObject::connect(&op, &DeleteOperation::finished, &loop, &QEventLoop::quit);
    op.start(c.window.fileRequest(), variant);
    if (op.running())
        loop.exec();
    return c.prompter.last();
}

// Another client, in a thread of its own with its own connection: shares name publicly or
// with receiver, as user. The message it ends with lands in *last.
Result shareAsClient(const Config &config, const QString &user, const QString &name,
                     const QString &receiver, std::function<void(const QString &)> pause,
                     QString *last) {
    Client c(config, user, name);
    c.selection.receiver = receiver;
    ShareOperation op(c.ctx());
    op.setPausePoint(std::move(pause));
    const Result outcome = receiver.isEmpty() ? op.sharePublicly(c.selection.request())
                                              : op.shareWithUser(c.selection.request());
    *last = c.prompter.last();
    return outcome;
}

// Another client deleting its own file (menu item a3) in a thread of its own.
QString deleteAsClient(const Config &config, const QString &user, const QString &name,
                       DeleteOperation::PausePoint pause) {
    Client c(config, user, name);
    return runDelete(c, std::move(pause));
}

void addFile(TestDatabase &tdb, const QString &user, const QString &name, const QString &lx) {
    tdb.addFile({user, name, name.mid(1), QStringLiteral("0.000M"), QString(),
                 QStringLiteral("备注"), QString(), lx});
}

bool portOpen(int port) {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(port));
    return probe.waitForConnected(200);
}

// How long a client that has said it is about to take the records is given to get stuck
// behind the other's hold on them.
constexpr int settleMs = 300;
} // namespace

void StoreRaceTest::sameNameFromManyClients_data() {
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("passive");
    for (const char *server : {"pyftpdlib", "vsftpd"}) {
        const QString ftp = QString::fromLatin1(server);
        QTest::addRow("postgresql, %s, active mode", server)
            << QStringLiteral("postgresql") << ftp << false;
        QTest::addRow("postgresql, %s, passive mode", server)
            << QStringLiteral("postgresql") << ftp << true;
    }
    QTest::newRow("odbc, pyftpdlib, active mode")
        << QStringLiteral("odbc") << QStringLiteral("pyftpdlib") << false;
    QTest::newRow("sqlite, pyftpdlib, active mode")
        << QStringLiteral("sqlite") << QStringLiteral("pyftpdlib") << false;
}

void StoreRaceTest::sameNameFromManyClients() {
    QFETCH(QString, db);
    QFETCH(QString, server);
    QFETCH(bool, passive);
    TestDatabase tdb(db);
    OSTRELLE_REQUIRE_DB(tdb);
    SharedServerFolder folder(server);
    OSTRELLE_REQUIRE(folder.ok(), folder.skipReason());
    const ServerDisk disk{folder.path(), server == QLatin1String("vsftpd")};
    Config config = tdb.config();
    config.storeUrl = folder.url();
    config.storeUser = folder.user();
    config.storePassword = folder.password();
    config.storePassive = passive;
    QTemporaryDir work;
    const QString conf = work.filePath(QStringLiteral("ostrelle.conf"));
    QVERIFY(config.save(conf));

    // Every client stores files of one bare name, each with bytes of its own; the remark
    // (the file's folder) tells which bytes a record must point at.
    constexpr int clients = 6;
    constexpr int storesEach = 5;
    std::map<QString, QByteArray> bytesOf;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int c = 0; c < clients; ++c) {
        QStringList args{conf, QStringLiteral("u%1").arg(c), QStringLiteral("文档")};
        for (int i = 0; i < storesEach; ++i) {
            const QString tag = QStringLiteral("c%1-%2").arg(c).arg(i);
            QDir().mkpath(work.filePath(tag));
            QByteArray data;
            for (int k = 0; k < 2000 + 977 * i; ++k)
                data += tag.toLatin1() + ':' + QByteArray::number(k) + '\n';
            const QString path = work.filePath(tag + QStringLiteral("/同名.bin"));
            QVERIFY(writeFile(path, data));
            bytesOf[tag] = data;
            args << path;
        }
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral(OSTRELLE_STORECLIENT), args);
        processes.push_back(std::move(p));
    }
    int stored = 0;
    for (auto &p : processes) {
        QVERIFY(p->waitForFinished(120000));
        const QStringList lines = QString::fromUtf8(p->readAllStandardOutput())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == storesEach, qPrintable(lines.join(QLatin1Char('|'))));
        for (const QString &line : lines) {
            QVERIFY2(line.startsWith(QLatin1String("stored ")), qPrintable(line));
            ++stored;
        }
    }

    QSqlQuery q(tdb.sql());
    QVERIFY(q.exec(QStringLiteral("select name, bz from lbname")));
    QSet<QString> names;
    while (q.next()) {
        const QString name = q.value(0).toString();
        const QString tag = q.value(1).toString();
        QVERIFY2(!names.contains(name), qPrintable(name));
        names.insert(name);
        QVERIFY2(name.endsWith(QStringLiteral("同名.bin")), qPrintable(name));
        QVERIFY2(disk.read(name) == bytesOf[tag],
                 qPrintable(name + QStringLiteral(" does not hold the bytes of ") + tag));
    }
    QCOMPARE(int(names.size()), stored);
    QCOMPARE(disk.names(), recordNames(tdb));
    QCOMPARE(count(tdb, QStringLiteral("select count(*) from reservation")), 0);
}

void StoreRaceTest::serverKilledMidStoreThenContinued_data() {
    addDatabases();
}

// The server dies while the bytes move: the part that arrived stays under its reserved name,
// kept for the same file. Stored again into the same folder, the store goes on from there,
// twice over, and its record names a file that is the local one byte for byte. A kept part
// that nobody continues goes with the sweep once its lease has run out.
void StoreRaceTest::serverKilledMidStoreThenContinued() {
    QFETCH(QString, db);
    TestDatabase tdb(db);
    OSTRELLE_REQUIRE_DB(tdb);
    OwnFtpServer server(1 << 20);
    QVERIFY(server.ok());
    Config config = tdb.config();
    config.storeUrl = server.url();
    Session session;
    session.user = QStringLiteral("u1");
    ScriptedPrompter prompter;
    TestClock clock;
    RecordingWindow window;
    window.nodePath = QStringLiteral("u1\\文档");
    window.nodeSelected = true;
    window.nodeText = window.curFolder = QStringLiteral("文档");
    AppContext ctx{session, prompter, config, clock, tdb.storage()};
    QTemporaryDir local;
    const QString file = local.filePath(QStringLiteral("大文件.bin"));
    QByteArray data(4 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 2654435761u) >> 13);
    QVERIFY(writeFile(file, data));
    // Stores path; with killAfter the server dies once a file coming in holds more than that
    // many bytes on its disk (what the client has sent may still wait in the sockets).
    const auto store = [&](const QString &path, qint64 killAfter) {
        window.remarkText = QStringLiteral("r");
        prompter.files.enqueue(path);
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (const QFileInfo &f : QDir(server.root()).entryInfoList(QDir::Files))
                if (f.size() > killAfter && f.size() < data.size())
                    server.kill();
        });
        if (killAfter > 0)
            watch.start(10);
        StoreOperation op(ctx, window);
        QSignalSpy spy(&op, &StoreOperation::finished);
        op.start(window.storeRequest());
        return spy.count() > 0 || spy.wait(60000);
    };
    const auto appended = [&server] {
        const QRegularExpression appe(QStringLiteral("APPE \\S+ completed=1 bytes=(\\d+)"));
        QList<qint64> moved;
        for (QRegularExpressionMatchIterator it = appe.globalMatch(server.log()); it.hasNext();)
            moved << it.next().captured(1).toLongLong();
        return moved;
    };

    // Cut off twice: one file on the server, its reservation kept with what it is of.
    qint64 there = 0;
    QString name;
    for (int round = 0; round < 2; ++round) {
        QVERIFY(store(file, there + (512 << 10)));
        QVERIFY2(prompter.last().startsWith(QStringLiteral("存储失败：")),
                 qPrintable(prompter.last()));
        const QStringList left = filesIn(server.root());
        QCOMPARE(left.size(), 1);
        if (round == 0)
            name = left.first();
        QCOMPARE(left.first(), name);
        const qint64 now = QFileInfo(server.root() + QLatin1Char('/') + name).size();
        QVERIFY2(now > there && now < data.size(), qPrintable(QString::number(now)));
        QVERIFY(data.startsWith(readFile(server.root() + QLatin1Char('/') + name)));
        there = now;
        QCOMPARE(count(tdb,
                       QStringLiteral("select count(*) from reservation where state = 'kept' "
                                      "and name = ? and origin = ? and originsize = ? and lx = ?"),
                       {name, file, data.size(), QStringLiteral("文档u1\\文档")}),
                 1);
        QCOMPARE(count(tdb, QStringLiteral("select count(*) from lbname")), 0);
        // Within the lease the sweep leaves a kept part alone.
        QVERIFY(server.restart());
        QCOMPARE(StoreSweep::run(config).removed, 0);
    }
    QCOMPARE(appended().size(), 0); // the server died in the middle of the second one

    // The third goes through: the rest alone is sent, and the record is the usual one.
    QVERIFY(store(file, 0));
    QCOMPARE(prompter.texts().count(QStringLiteral("存储完毕!")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(appended(), QList<qint64>{data.size() - there}, 5000);
    QCOMPARE(filesIn(server.root()), QStringList{name});
    QCOMPARE(readFile(server.root() + QLatin1Char('/') + name), data);
    QCOMPARE(recordNames(tdb), QStringList{name});
    QCOMPARE(count(tdb, QStringLiteral("select count(*) from lbname where bz = 'r' and siz = ?"),
                   {sizeText(data.size())}),
             1);
    QCOMPARE(count(tdb, QStringLiteral("select count(*) from reservation")), 0);

    // Another file cut off and never stored again: swept once the lease has run out.
    const QString other = local.filePath(QStringLiteral("另一个.bin"));
    QVERIFY(writeFile(other, data));
    QVERIFY(store(other, 512 << 10));
    QVERIFY(server.restart());
    QCOMPARE(filesIn(server.root()).size(), 2);
    QCOMPARE(StoreSweep::run(config).removed, 0);
    config.storeLeaseSeconds = 1;
    // A clock past the lease, instead of waiting for it to run out.
    const TestClock later(QDateTime::currentDateTime().addSecs(3));
    QCOMPARE(StoreSweep::run(config, later).removed, 1);
    QCOMPARE(filesIn(server.root()), QStringList{name});
    QCOMPARE(count(tdb, QStringLiteral("select count(*) from reservation")), 0);
}

void StoreRaceTest::keptNameOnlyForTheSameFileAndFolder_data() {
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("differs"); // what the later store has other than the cut one
    QTest::addColumn<bool>("continues");
    for (const char *db : {"postgresql", "sqlite"}) {
        const QString k = QString::fromLatin1(db);
        for (const char *differs : {"nothing", "user", "path", "size", "time", "folder"})
            QTest::newRow(qPrintable(k + QStringLiteral(", ") + QLatin1String(differs)))
                << k << QString::fromLatin1(differs) << (QByteArray(differs) == "nothing");
    }
}

// A kept name goes to a store of the same user, local file (path, size, time) and folder, and
// to one store only; any other store gets none and picks a name of its own.
void StoreRaceTest::keptNameOnlyForTheSameFileAndFolder() {
    QFETCH(QString, db);
    QFETCH(QString, differs);
    QFETCH(bool, continues);
    TestDatabase tdb(db);
    OSTRELLE_REQUIRE_DB(tdb);
    const StoreOrigin cut{QStringLiteral("/home/u1/文件.bin"), 4 << 20, 1700000000123,
                          QStringLiteral("文档u1\\文档")};
    NameReservations first(tdb.sql(), NameReservations::newHolder());
    const QString name = QStringLiteral("5文件.bin");
    QVERIFY(first.reserve(name, QStringLiteral("u1"), cut));
    QVERIFY(first.keepForResume(name));
    // Kept: neither renewed by its old holder nor handed to a new store of any file.
    QCOMPARE(first.renew(name).code, Result::Code::NotFound);
    QCOMPARE(first.reserve(name, QStringLiteral("u1")).code, Result::Code::Taken);

    StoreOrigin later = cut;
    QString user = QStringLiteral("u1");
    if (differs == QLatin1String("user"))
        user = QStringLiteral("u2");
    else if (differs == QLatin1String("path"))
        later.path = QStringLiteral("/home/u1/别处/文件.bin");
    else if (differs == QLatin1String("size"))
        later.size += 1;
    else if (differs == QLatin1String("time"))
        later.time += 1000;
    else if (differs == QLatin1String("folder"))
        later.folderKey = QStringLiteral("照片u1\\照片");
    NameReservations second(tdb.sql(), NameReservations::newHolder());
    const Fetched<QString> taken = second.takeKept(user, later);
    QVERIFY2(taken.ok(), qPrintable(taken.result.reason));
    QCOMPARE(taken.value, continues ? name : QString());
    if (!continues)
        return;
    // The second holder has it now: it renews it, and a third store of the same file gets none.
    QVERIFY(second.renew(name));
    NameReservations third(tdb.sql(), NameReservations::newHolder());
    QCOMPARE(third.takeKept(user, later).value, QString());
    QCOMPARE(count(tdb, QStringLiteral("select count(*) from reservation where state = 'sending'")),
             1);
}

void StoreRaceTest::clientKilledMidStoreThenSwept() {
    TestDatabase tdb(QStringLiteral("postgresql"));
    OSTRELLE_REQUIRE_DB(tdb);
    OwnFtpServer server(256 << 10);
    QVERIFY(server.ok());
    Config config = tdb.config();
    config.storeUrl = server.url();
    QTemporaryDir work;
    const QString conf = work.filePath(QStringLiteral("ostrelle.conf"));
    QVERIFY(config.save(conf));
    QDir().mkpath(work.filePath(QStringLiteral("r")));
    const QString file = work.filePath(QStringLiteral("r/慢.bin"));
    QVERIFY(writeFile(file, QByteArray(8 << 20, 's')));
    QProcess client;
    client.start(QStringLiteral(OSTRELLE_STORECLIENT),
                 {conf, QStringLiteral("u1"), QStringLiteral("文档"), file});
    QVERIFY(client.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
        !filesIn(server.root()).isEmpty() &&
            QFileInfo(server.root() + QLatin1Char('/') + filesIn(server.root()).first()).size() > 0,
        20000);
    ::kill(pid_t(client.processId()), SIGKILL);
    QVERIFY(client.waitForFinished());

    // The reservation still says a transfer holds the name: within the lease nothing goes.
    QCOMPARE(count(tdb, QStringLiteral("select count(*) from reservation where state = "
                                       "'sending'")),
             1);
    QCOMPARE(StoreSweep::run(config).removed, 0);
    QCOMPARE(filesIn(server.root()).size(), 1);
    // Once the lease has run out without a sign of life, the sweep takes it.
    config.storeLeaseSeconds = 1;
    // A clock past the lease, instead of waiting for it to run out.
    const TestClock later(QDateTime::currentDateTime().addSecs(3));
    QCOMPARE(StoreSweep::run(config, later).removed, 1);
    QCOMPARE(filesIn(server.root()), QStringList());
    QCOMPARE(count(tdb, QStringLiteral("select count(*) from reservation")), 0);
    QCOMPARE(count(tdb, QStringLiteral("select count(*) from lbname")), 0);
}

void StoreRaceTest::deleteAndPersonalShareInterleaved_data() {
    QTest::addColumn<QString>("db");
    QTest::addColumn<bool>("deleteFirst");
    for (const char *db : {"postgresql", "sqlite"}) {
        const QString k = QString::fromLatin1(db);
        QTest::newRow(qPrintable(k + QStringLiteral(", delete first"))) << k << true;
        QTest::newRow(qPrintable(k + QStringLiteral(", share first"))) << k << false;
    }
}

// The owner deletes his file while he hands it to bob from another client. Whichever holds
// the file's records first goes through; the other sees its result, and bob never gets a
// record whose file is gone.
void StoreRaceTest::deleteAndPersonalShareInterleaved() {
    QFETCH(QString, db);
    QFETCH(bool, deleteFirst);
    TestDatabase tdb(db);
    OSTRELLE_REQUIRE_DB(tdb);
    const Config config = tdb.config();
    QDir().mkpath(config.storeFolder);
    const QString name = QStringLiteral("7合同.pdf");
    QVERIFY(writeFile(config.storeFolder + QLatin1Char('/') + name, "contract"));
    tdb.addAccount(QStringLiteral("u1"));
    tdb.addAccount(QStringLiteral("bob"));
    addFile(tdb, QStringLiteral("u1"), name, QStringLiteral("文档u1\\文档"));

    QSemaphore secondIsLocking;
    QString shareSaid;
    QString deleteSaid;
    Result shared = Result::of(Result::Code::NoConnection);
    std::thread second;
    // The first one to hold the records lets the other start, waits until it is about to
    // take them, and gives it time to get stuck before going on.
    auto letSecondRun = [&](std::function<void()> body) {
        second = std::thread(std::move(body));
        QVERIFY(secondIsLocking.tryAcquire(1, 20000));
        QThread::msleep(settleMs);
    };
    if (deleteFirst) {
        deleteSaid = deleteAsClient(config, QStringLiteral("u1"), name, [&](const QString &where) {
            if (where != QLatin1String("locked"))
                return;
            letSecondRun([&] {
                shared = shareAsClient(
                    config, QStringLiteral("u1"), name, QStringLiteral("bob"),
                    [&](const QString &w) {
                        if (w == QLatin1String("locking"))
                            secondIsLocking.release();
                    },
                    &shareSaid);
            });
        });
        second.join();
        QCOMPARE(shared, Result::Code::NotFound);
        QCOMPARE(shareSaid, QStringLiteral("此文件已经被删除！"));
        QCOMPARE(shared.reason, shareSaid);
        QVERIFY(!QFile::exists(config.storeFolder + QLatin1Char('/') + name));
        QCOMPARE(count(tdb, QStringLiteral("select jb from name where us = 'u1'")), 1);
    } else {
        shared = shareAsClient(
            config, QStringLiteral("u1"), name, QStringLiteral("bob"),
            [&](const QString &where) {
                if (where != QLatin1String("locked"))
                    return;
                letSecondRun([&] {
                    deleteSaid =
                        deleteAsClient(config, QStringLiteral("u1"), name, [&](const QString &w) {
                            if (w == QLatin1String("locking"))
                                secondIsLocking.release();
                        });
                });
            },
            &shareSaid);
        second.join();
        QCOMPARE(shared, Result::Code::Ok);
        QVERIFY(QFile::exists(config.storeFolder + QLatin1Char('/') + name));
        QCOMPARE(count(tdb, QStringLiteral("select jb from name where us = 'u1'")), 2);
    }
    QCOMPARE(deleteSaid, name + QStringLiteral("删除完成！"));
    QCOMPARE(count(tdb, QStringLiteral("select count(*) from lbname where us = 'u1'")), 0);
    // Whatever bob holds, its file is there.
    const int bobs = count(tdb, QStringLiteral("select count(*) from lbname where us = 'bob'"));
    QCOMPARE(bobs, deleteFirst ? 0 : 1);
    QCOMPARE(count(tdb, QStringLiteral("select count(*) from reservation")), 0);
}

// The record goes first, so a delete cut short between the record and the file leaves a file
// without a record (never the other way round), held for the sweep.
void StoreRaceTest::deleteCutShortLeavesFileForSweep() {
    TestDatabase tdb(QStringLiteral("postgresql"));
    OSTRELLE_REQUIRE_DB(tdb);
    OwnFtpServer server;
    QVERIFY(server.ok());
    Config config = tdb.config();
    config.storeUrl = server.url();
    const QString name = QStringLiteral("12旧.txt");
    QVERIFY(writeFile(server.root() + QLatin1Char('/') + name, "old"));
    addFile(tdb, QStringLiteral("u1"), name, QStringLiteral("文档u1\\文档"));
    Client owner(config, QStringLiteral("u1"), name);
    // The pause comes on the delete's own thread, where the server's QProcess must not be
    // touched: the signal alone ends it, and the port tells when it is gone.
    const auto serverPid = pid_t(server.processId());
    const QString said = runDelete(
        owner,
        [&](const QString &where) {
            if (where != QLatin1String("committed"))
                return;
            ::kill(serverPid, SIGKILL);
            for (int i = 0; i < 100 && portOpen(server.port()); ++i)
                QThread::msleep(20);
        },
        DeleteOperation::Variant::PopUp);
    // The user's record is gone, which is what he asked for; the file waits for the sweep.
    QCOMPARE(said, name + QStringLiteral("删除完成！"));
    QCOMPARE(count(tdb, QStringLiteral("select count(*) from lbname")), 0);
    QCOMPARE(filesIn(server.root()), QStringList{name});
    QCOMPARE(count(tdb,
                   QStringLiteral("select count(*) from reservation where name = ? and "
                                  "state = 'remove'"),
                   {name}),
             1);
    QVERIFY(server.restart());
    QCOMPARE(StoreSweep::run(config).removed, 1);
    QCOMPARE(filesIn(server.root()), QStringList());
    QCOMPARE(count(tdb, QStringLiteral("select count(*) from reservation")), 0);
}

// A store that tries a name holds a row for it for a moment, even when a record turns out to
// hold the name; a delete of that record meanwhile waits for the row instead of failing.
void StoreRaceTest::deleteWaitsForAStoreLookingAtItsName() {
    TestDatabase tdb(QStringLiteral("postgresql"));
    OSTRELLE_REQUIRE_DB(tdb);
    const Config config = tdb.config();
    QDir().mkpath(config.storeFolder);
    const QString name = QStringLiteral("4报表.xls");
    QVERIFY(writeFile(config.storeFolder + QLatin1Char('/') + name, "table"));
    addFile(tdb, QStringLiteral("u1"), name, QStringLiteral("文档u1\\文档"));
    QVERIFY(tdb.exec(QStringLiteral("insert into reservation (name, us, state, holder, seen) "
                                    "values (?, 'u2', 'sending', 'another store', ?)"),
                     {name, NameReservations::clientNow()}));
    QTimer::singleShot(150, [&] {
        QVERIFY(tdb.exec(QStringLiteral("delete from reservation where holder = 'another store'")));
    });
    QCOMPARE(deleteAsClient(config, QStringLiteral("u1"), name, nullptr),
             name + QStringLiteral("删除完成！"));
    QCOMPARE(count(tdb, QStringLiteral("select count(*) from lbname")), 0);
    QVERIFY(!QFile::exists(config.storeFolder + QLatin1Char('/') + name));
    QCOMPARE(count(tdb, QStringLiteral("select count(*) from reservation")), 0);
}

void StoreRaceTest::commonNameSkipsNamesInUse_data() {
    addDatabases();
}

// Many files share a bare name: the names that records and reservations hold are passed
// over, and a name with LIKE's own characters in it is no pattern.
void StoreRaceTest::commonNameSkipsNamesInUse() {
    QFETCH(QString, db);
    TestDatabase tdb(db);
    OSTRELLE_REQUIRE_DB(tdb);
    Config config = tdb.config();
    QDir().mkpath(config.storeFolder);
    const QString bare = QStringLiteral("50%_[x]!.txt");
    for (int stamp = 0; stamp < 20; ++stamp)
        addFile(tdb, QStringLiteral("u9"), QString::number(stamp) + bare, QStringLiteral("共享"));
    QVERIFY(tdb.exec(QStringLiteral("insert into reservation (name, us, state, holder, seen) "
                                    "values (?, 'u2', 'sending', 'another store', ?)"),
                     {QString(QStringLiteral("20") + bare), NameReservations::clientNow()}));
    // A look-alike that the pattern must not take for one of them.
    addFile(tdb, QStringLiteral("u9"), QStringLiteral("2150x_[x]!.txt"), QStringLiteral("共享"));
    QTemporaryDir work;
    QDir().mkpath(work.filePath(QStringLiteral("r")));
    const QString file = work.filePath(QStringLiteral("r/") + bare);
    QVERIFY(writeFile(file, "mine"));
    const QString conf = work.filePath(QStringLiteral("ostrelle.conf"));
    QVERIFY(config.save(conf));
    QProcess client;
    client.start(QStringLiteral(OSTRELLE_STORECLIENT),
                 {conf, QStringLiteral("u1"), QStringLiteral("文档"), file});
    QVERIFY(client.waitForFinished(60000));
    QCOMPARE(QString::fromUtf8(client.readAllStandardOutput()).trimmed(),
             QStringLiteral("stored 21") + bare);
    QCOMPARE(readFile(config.storeFolder + QStringLiteral("/21") + bare), QByteArray("mine"));
}

void StoreRaceTest::secondPublicShareIsToldItIsPublic_data() {
    addDatabases();
}

// Two clients of one user share the same file publicly at once: one earns the points, the
// other is told the file is public already.
void StoreRaceTest::secondPublicShareIsToldItIsPublic() {
    QFETCH(QString, db);
    TestDatabase tdb(db);
    OSTRELLE_REQUIRE_DB(tdb);
    const Config config = tdb.config();
    const QString name = QStringLiteral("3a.doc");
    tdb.addAccount(QStringLiteral("u1"));
    addFile(tdb, QStringLiteral("u1"), name, QStringLiteral("文档u1\\文档"));
    QSemaphore secondIsLocking;
    QString firstSaid, secondSaid;
    Result second = Result::of(Result::Code::NoConnection);
    std::thread other;
    const Result first = shareAsClient(
        config, QStringLiteral("u1"), name, QString(),
        [&](const QString &where) {
            if (where != QLatin1String("locked"))
                return;
            other = std::thread([&] {
                second = shareAsClient(
                    config, QStringLiteral("u1"), name, QString(),
                    [&](const QString &w) {
                        if (w == QLatin1String("locking"))
                            secondIsLocking.release();
                    },
                    &secondSaid);
            });
            QVERIFY(secondIsLocking.tryAcquire(1, 20000));
            QThread::msleep(settleMs);
        },
        &firstSaid);
    other.join();
    QCOMPARE(first, Result::Code::Ok);
    QCOMPARE(second, Result::Code::Refused);
    QCOMPARE(secondSaid, QStringLiteral("此文件已经是共享文件不能再次共享！"));
    QCOMPARE(count(tdb, QStringLiteral("select jb from name where us = 'u1'")), 4);
}

QTEST_GUILESS_MAIN(StoreRaceTest)
#include "storerace_test.moc"
