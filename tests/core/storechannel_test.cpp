#include "config.h"
#include "ftpfixture.h"
#include "s3fixture.h"
#include "store/curlstorechannel.h"
#include "store/localstorechannel.h"
#include "store/namereservations.h"
#include "store/partialdownload.h"
#include "store/s3storechannel.h"
#include "testdatabase.h"
#include "testfiles.h"

#include <QCryptographicHash>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

// The channel on every store: a folder of each shared FTP server (pyftpdlib and vsftpd; GBK
// names, active mode), of the FTPS server (TLS required, self-signed certificate), of the SFTP
// server (OpenSSH), a folder of the bucket of the S3 gateway (Ceph), and the local store folder
// of the embedded default.
class StoreChannelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void binaryRoundTrip_data();
    void binaryRoundTrip();
    void gbkNameOnTheWire_data();
    void gbkNameOnTheWire();
    void sftpNameCodePage_data();
    void sftpNameCodePage();
    void sftpLoginFolderAddress();
    void ftpsEitherMode_data();
    void ftpsEitherMode();
    void untrustedCertificateRefused_data();
    void untrustedCertificateRefused();
    void unknownHostKeyRefused_data();
    void unknownHostKeyRefused();
    void utf8CodePageSetting();
    void ftpEitherMode_data();
    void ftpEitherMode();
    void storeWithoutSizeCommand_data();
    void storeWithoutSizeCommand();
    void hostileNamesNeverTravel_data();
    void hostileNamesNeverTravel();
    void nameOutsideTheCodePage();
    void failedGetKeepsEarlierCopy_data();
    void failedGetKeepsEarlierCopy();
    void refusalIsNotMissing_data();
    void refusalIsNotMissing();
    void unreachableServer();
    void failuresInOurWords_data();
    void failuresInOurWords();
    void badSettingsAreNamed_data();
    void badSettingsAreNamed();
    void cancelStopsTransfer_data();
    void cancelStopsTransfer();
    void readRanges_data();
    void readRanges();
    void shortSourceLeavesNothing_data();
    void shortSourceLeavesNothing();
    void s3KeyNames_data();
    void s3KeyNames();
    void s3NoOverwrite_data();
    void s3NoOverwrite();
    void s3MultipartUpload();
    void s3InterruptedUploadAborted_data();
    void s3InterruptedUploadAborted();
    void s3SweepEndsStaleUploads();
    void s3GatewayNeedsPayloadDigest();
    void s3GatewayNeedsSortedQuery_data();
    void s3GatewayNeedsSortedQuery();
    void s3GatewayNeedsUploadsEquals();
    void s3EmptyUploadIdGuarded();
    void s3CompleteAnswerHasNoEtag();
    void s3QuotaIsNoRoom();
    void s3Settings_data();
    void s3Settings();
    void cutDownloadContinues_data();
    void cutDownloadContinues();
    void cutStoreContinues_data();
    void cutStoreContinues();
    void downloadCutByDeadServerContinues();

private:
    std::unique_ptr<StoreChannel> channel(const QString &kind);
    // The settings of a server's folder ("pyftpdlib", "vsftpd", "ftps", "sftp"), trusted; null
    // when there is none (see m_why).
    std::unique_ptr<CurlStoreChannel::Settings> serverSettings(const QString &kind);
    QString folderOf(const QString &kind) const;
    // Where the store keeps a remote name, as bytes: vsftpd keeps the GBK bytes that came.
    QByteArray storedPath(const QString &kind, const QString &name) const;
    // The bytes the store holds under name, seen apart from the channel: "<missing>" when
    // there is no such file.
    QByteArray stored(const QString &kind, const QString &name) const;
    bool storedExists(const QString &kind, const QString &name) const;
    // The folder of the S3 bucket; null when there is none (see m_why).
    S3TestFolder *s3Folder();
    std::unique_ptr<S3StoreChannel> s3Channel(qint64 partBytes = 0);

    QTemporaryDir m_tmp;
    std::map<QString, std::unique_ptr<SharedServerFolder>> m_folders;
    std::unique_ptr<S3TestFolder> m_s3;
    QString m_why;              // why the last channel() or serverSettings() gave none
    bool m_unavailable = false; // scripts/services said there is no such server here
};

std::unique_ptr<CurlStoreChannel::Settings> StoreChannelTest::serverSettings(const QString &kind) {
    auto &folder = m_folders[kind];
    if (!folder)
        folder = std::make_unique<SharedServerFolder>(kind);
    m_why = folder->skipReason();
    m_unavailable = folder->unavailable();
    if (!folder->ok())
        return nullptr;
    auto s = std::make_unique<CurlStoreChannel::Settings>();
    s->url = folder->url();
    s->user = folder->user();
    s->password = folder->password();
    if (kind == QLatin1String("sftp"))
        s->knownHostsFile = folder->trust();
    else if (kind == QLatin1String("ftps"))
        s->caFile = folder->trust();
    return s;
}

S3TestFolder *StoreChannelTest::s3Folder() {
    if (!m_s3)
        m_s3 = std::make_unique<S3TestFolder>();
    m_why = m_s3->skipReason();
    m_unavailable = m_s3->unavailable();
    return m_s3->ok() ? m_s3.get() : nullptr;
}

std::unique_ptr<S3StoreChannel> StoreChannelTest::s3Channel(qint64 partBytes) {
    S3TestFolder *folder = s3Folder();
    if (!folder)
        return nullptr;
    S3StoreChannel::Settings s = folder->settings();
    if (partBytes > 0)
        s.partBytes = partBytes;
    return std::make_unique<S3StoreChannel>(s);
}

std::unique_ptr<StoreChannel> StoreChannelTest::channel(const QString &kind) {
    m_unavailable = false;
    if (kind == QLatin1String("local"))
        return std::make_unique<LocalStoreChannel>(m_tmp.filePath(QStringLiteral("store")));
    if (kind == QLatin1String("s3"))
        return s3Channel();
    const auto s = serverSettings(kind);
    return s ? std::make_unique<CurlStoreChannel>(*s) : nullptr;
}

QString StoreChannelTest::folderOf(const QString &kind) const {
    if (kind == QLatin1String("local"))
        return m_tmp.filePath(QStringLiteral("store"));
    return m_folders.at(kind)->path();
}

QByteArray StoreChannelTest::storedPath(const QString &kind, const QString &name) const {
    // pyftpdlib decodes the names it is sent and writes them in the file system's UTF-8.
    const QByteArray onDisk = kind == QLatin1String("vsftpd")
                                  ? QByteArray(QStringEncoder("GBK").encode(name))
                                  : QFile::encodeName(name);
    return QFile::encodeName(folderOf(kind)) + '/' + onDisk;
}

namespace {
QByteArray binaryBlob() {
    // Every byte value, bare LFs, CRLFs and a lone CR: an ASCII-type transfer changes these.
    QByteArray data;
    for (int round = 0; round < 300; ++round)
        for (int b = 0; b < 256; ++b)
            data.append(char(b));
    data.append("\n\r\n\r");
    return data;
}

const char *const allKinds[] = {"pyftpdlib", "vsftpd", "ftps", "sftp", "s3", "local"};

void addKinds() {
    QTest::addColumn<QString>("kind");
    for (const char *kind : allKinds)
        QTest::newRow(kind) << QString::fromLatin1(kind);
}
} // namespace

QByteArray StoreChannelTest::stored(const QString &kind, const QString &name) const {
    if (kind == QLatin1String("s3"))
        return m_s3 ? m_s3->object(name) : QByteArray("<missing>");
    return readFile(storedPath(kind, name));
}

bool StoreChannelTest::storedExists(const QString &kind, const QString &name) const {
    if (kind == QLatin1String("s3"))
        return m_s3 && m_s3->has(name);
    return fileExists(storedPath(kind, name));
}

// A server that scripts/services could not run here (SFTP without root) is a skip that says so;
// one that should be there and is not fails under scripts/test.
#define NEED_CHANNEL(ch)                                                                           \
    do {                                                                                           \
        if (!(ch) && m_unavailable)                                                                \
            QSKIP(qPrintable(m_why));                                                              \
        OSTRELLE_REQUIRE((ch) != nullptr, m_why);                                                  \
    } while (0)

// A bucket whose allocation is used up: the gateway (Ceph) refuses the file with 403
// QuotaExceeded, which says the server has no room, not that the login was refused.
void StoreChannelTest::s3QuotaIsNoRoom() {
    auto ch = s3Channel();
    NEED_CHANNEL(ch);
    // A bucket of its own with an allocation of 1 KiB, as the gateway's administrator sets it.
    const QString bucket =
        QStringLiteral("ostrelle-q") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QCOMPARE(m_s3->request("PUT", '/' + bucket.toUtf8()).status, 200);
    const auto dropped = qScopeGuard([&] { m_s3->request("DELETE", '/' + bucket.toUtf8()); });
    // The cluster's configuration lies beside the test certificate, in the services folder.
    const QString conf = QFileInfo(qEnvironmentVariable("OSTRELLE_TEST_S3_CA")).absolutePath() +
                         QStringLiteral("/../ceph/ceph.conf");
    for (const QStringList &args :
         {QStringList{QStringLiteral("quota"), QStringLiteral("set"),
                      QStringLiteral("--quota-scope=bucket"), QStringLiteral("--bucket=") + bucket,
                      QStringLiteral("--max-size=1024")},
          QStringList{QStringLiteral("quota"), QStringLiteral("enable"),
                      QStringLiteral("--quota-scope=bucket"),
                      QStringLiteral("--bucket=") + bucket}}) {
        QProcess admin;
        admin.setProcessChannelMode(QProcess::MergedChannels);
        admin.start(QStringLiteral("radosgw-admin"),
                    QStringList{QStringLiteral("-c"), conf} + args);
        QVERIFY2(admin.waitForFinished(30000) && admin.exitCode() == 0,
                 admin.readAll().constData());
    }
    S3StoreChannel::Settings settings = m_s3->settings();
    const QString shared =
        QLatin1Char('/') + qEnvironmentVariable("OSTRELLE_TEST_S3_BUCKET") + QLatin1Char('/');
    QVERIFY(settings.url.contains(shared));
    settings.url.replace(shared, QLatin1Char('/') + bucket + QLatin1Char('/'));
    S3StoreChannel full(settings);
    const TransferResult r =
        full.put(writeFile(m_tmp.filePath(QStringLiteral("quota.bin")), QByteArray(4096, 'q')),
                 QStringLiteral("7满.bin"), {}, nullptr);
    QVERIFY2(
        r.reason.startsWith(QStringLiteral("文件服务器空间不足\n服务器答复：403 QuotaExceeded")),
        qPrintable(r.reason));
    QCOMPARE(r.code, TransferResult::Code::Failed);
}

void StoreChannelTest::binaryRoundTrip_data() {
    addKinds();
}

void StoreChannelTest::binaryRoundTrip() {
    QFETCH(QString, kind);
    auto ch = channel(kind);
    NEED_CHANNEL(ch);
    const QByteArray data = binaryBlob();
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("blob.bin")), data);
    // A quote and a blank: the SFTP delete names the file inside a quoted command.
    const QString name = QStringLiteral("12二进制 \"文件\".bin");

    QList<qint64> seen;
    const auto progress = [&](qint64 done, qint64) { seen << done; };
    TransferResult r = ch->put(local, name, progress, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(stored(kind, name), data);
    Fetched<qint64> bytes = ch->size(name);
    QVERIFY(bytes.ok());
    QCOMPARE(bytes.value, qint64(data.size()));
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last(), qint64(data.size()));

    const QString back = m_tmp.filePath(QStringLiteral("back.bin"));
    r = ch->get(name, back, {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(readFile(back), data);

    QVERIFY(ch->remove(name).ok());
    QVERIFY(!storedExists(kind, name));
    QCOMPARE(ch->size(name).result.code, TransferResult::Code::NotFound);
    // A second delete of the same name: no such file, told apart from other failures.
    QCOMPARE(ch->remove(name).code, TransferResult::Code::NotFound);
}

void StoreChannelTest::gbkNameOnTheWire_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("onDisk");
    // pyftpdlib decodes the control channel as GBK and writes UTF-8 names: the name lands
    // unchanged only when it travelled as GBK bytes. vsftpd writes the bytes it was sent.
    QTest::newRow("pyftpdlib") << QStringLiteral("pyftpdlib")
                               << QStringLiteral("37报告.doc").toUtf8();
    QTest::newRow("ftps") << QStringLiteral("ftps") << QStringLiteral("37报告.doc").toUtf8();
    QTest::newRow("vsftpd") << QStringLiteral("vsftpd") << QByteArray("37\xb1\xa8\xb8\xe6.doc");
}

void StoreChannelTest::gbkNameOnTheWire() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, onDisk);
    auto ch = channel(kind);
    NEED_CHANNEL(ch);
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("r.doc")), "report");
    TransferResult r = ch->put(local, QStringLiteral("37报告.doc"), {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(rawNames(folderOf(kind)), QList<QByteArray>{onDisk});
    const Fetched<QByteArray> wire =
        static_cast<CurlStoreChannel *>(ch.get())->encodeName(QStringLiteral("报告"));
    QVERIFY(wire.ok());
    QCOMPARE(wire.value.toHex(), QByteArray("b1a8b8e6"));
    // The same bytes find the file again.
    const Fetched<qint64> bytes = ch->size(QStringLiteral("37报告.doc"));
    QVERIFY2(bytes.ok(), qPrintable(bytes.result.reason));
    QCOMPARE(bytes.value, qint64(6));
    QVERIFY(ch->remove(QStringLiteral("37报告.doc")).ok());
    QVERIFY(rawNames(folderOf(kind)).isEmpty());
}

void StoreChannelTest::sftpNameCodePage_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QByteArray>("onDisk");
    const QString name = QStringLiteral("37报告.doc");
    // SFTP names are bytes; OpenSSH servers take them as UTF-8, so that is the default.
    QTest::newRow("default") << QString() << name.toUtf8();
    QTest::newRow("GBK setting") << QStringLiteral("GBK") << QByteArray("37\xb1\xa8\xb8\xe6.doc");
}

void StoreChannelTest::sftpNameCodePage() {
    QFETCH(QString, codePage);
    QFETCH(QByteArray, onDisk);
    auto s = serverSettings(QStringLiteral("sftp"));
    NEED_CHANNEL(s);
    s->codePage = codePage;
    CurlStoreChannel ch(*s);
    const QString folder = m_folders.at(QStringLiteral("sftp"))->path();
    const QString name = QStringLiteral("37报告.doc");
    const QByteArray data = binaryBlob();
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("n.bin")), data);
    TransferResult r = ch.put(local, name, {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QVERIFY(rawNames(folder).contains(onDisk));
    const Fetched<qint64> bytes = ch.size(name);
    QVERIFY(bytes.ok());
    QCOMPARE(bytes.value, qint64(data.size()));
    const QString back = m_tmp.filePath(QStringLiteral("n-back.bin"));
    r = ch.get(name, back, {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(readFile(back), data);
    r = ch.remove(name);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QVERIFY(!rawNames(folder).contains(onDisk));
}

void StoreChannelTest::sftpLoginFolderAddress() {
    auto s = serverSettings(QStringLiteral("sftp"));
    NEED_CHANNEL(s);
    // The test account's login folder is the SFTP root: /~/ names the same folder.
    const QString folder = m_folders.at(QStringLiteral("sftp"))->path();
    s->url = QUrl(s->url).adjusted(QUrl::RemovePath).toString() + QStringLiteral("/~/") +
             QDir(folder).dirName() + QLatin1Char('/');
    CurlStoreChannel ch(*s);
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("home.txt")), "home");
    TransferResult r = ch.put(local, QStringLiteral("8家.txt"), {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(readFile(folder + QStringLiteral("/8家.txt")), QByteArray("home"));
    r = ch.remove(QStringLiteral("8家.txt"));
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/8家.txt")));
    QCOMPARE(ch.remove(QStringLiteral("8家.txt")).code, TransferResult::Code::NotFound);
}

void StoreChannelTest::ftpsEitherMode_data() {
    QTest::addColumn<bool>("passive");
    QTest::newRow("active setting") << false;
    QTest::newRow("passive") << true;
}

void StoreChannelTest::ftpsEitherMode() {
    QFETCH(bool, passive);
    auto s = serverSettings(QStringLiteral("ftps"));
    NEED_CHANNEL(s);
    s->passive = passive;
    CurlStoreChannel ch(*s);
    // The server refuses a data connection without TLS: a file sent in the clear fails here.
    const QByteArray data = binaryBlob();
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("m.bin")), data);
    const QString name = QStringLiteral("4模式%1.bin").arg(passive);
    TransferResult r = ch.put(local, name, {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(readFile(m_folders.at(QStringLiteral("ftps"))->path() + QLatin1Char('/') + name),
             data);
    const QString back = m_tmp.filePath(QStringLiteral("m-back.bin"));
    r = ch.get(name, back, {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(readFile(back), data);
}

namespace {
// The store settings of the deployment, as ostrelle.conf gives them.
Config storeConfig(const QString &dir, const CurlStoreChannel::Settings &s) {
    Config c = Config::fromFile(dir + QStringLiteral("/none.conf"));
    c.storeUrl = s.url;
    c.storeUser = s.user;
    c.storePassword = s.password;
    return c;
}
} // namespace

void StoreChannelTest::untrustedCertificateRefused_data() {
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("reason");
    QTest::newRow("self-signed, not trusted")
        << QString() << QStringLiteral("文件服务器的证书不受信任");
    QTest::newRow("CA file missing")
        << QStringLiteral("missing.pem") << QStringLiteral("无法读取受信任的证书文件");
}

void StoreChannelTest::untrustedCertificateRefused() {
    QFETCH(QString, caFile);
    QFETCH(QString, reason);
    const auto s = serverSettings(QStringLiteral("ftps"));
    NEED_CHANNEL(s);
    Config c = storeConfig(m_tmp.path(), *s);
    c.storeCaFile = caFile.isEmpty() ? QString() : m_tmp.filePath(caFile);
    auto ch = makeStoreChannel(c);
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("t.txt")), "trust");
    const TransferResult r = ch->put(local, QStringLiteral("6证书.txt"), {}, nullptr);
    QCOMPARE(r.code, TransferResult::Code::Failed);
    QVERIFY2(r.reason.startsWith(reason), qPrintable(r.reason));
    const QString stored =
        m_folders.at(QStringLiteral("ftps"))->path() + QStringLiteral("/6证书.txt");
    QVERIFY(!QFile::exists(stored));
    // The same address with the certificate trusted goes through.
    c.storeCaFile = s->caFile;
    auto trustedChannel = makeStoreChannel(c);
    const TransferResult trusted =
        trustedChannel->put(local, QStringLiteral("6证书.txt"), {}, nullptr);
    QVERIFY2(trusted.ok(), qPrintable(trusted.reason));
    QVERIFY(trustedChannel->remove(QStringLiteral("6证书.txt")).ok());
}

void StoreChannelTest::unknownHostKeyRefused_data() {
    QTest::addColumn<QByteArray>("knownHosts"); // file contents; "-" for no file
    QTest::addColumn<QString>("reason");
    QTest::newRow("host not listed")
        << QByteArray("") << QStringLiteral("文件服务器的主机密钥不受信任");
    // Another key for the same address: the server is not the one known.
    QTest::newRow("other key")
        << QByteArray("[127.0.0.1]:%1 ssh-ed25519 "
                      "AAAAC3NzaC1lZDI1NTE5AAAAIJV/XXeKDeS7QMC9ga2kFvqU8f8269wxuXDfxoWtYrRW\n")
        << QStringLiteral("文件服务器的主机密钥不受信任");
    QTest::newRow("no known_hosts file")
        << QByteArray("-") << QStringLiteral("文件服务器的主机密钥不受信任（无法读取已知主机文件");
}

void StoreChannelTest::unknownHostKeyRefused() {
    QFETCH(QByteArray, knownHosts);
    QFETCH(QString, reason);
    const auto s = serverSettings(QStringLiteral("sftp"));
    NEED_CHANNEL(s);
    const QString file = m_tmp.filePath(
        QStringLiteral("known_hosts-%1").arg(QLatin1String(QTest::currentDataTag())));
    if (knownHosts != "-")
        writeFile(file, knownHosts.replace("%1", QByteArray::number(QUrl(s->url).port())));
    Config c = storeConfig(m_tmp.path(), *s);
    c.storeKnownHosts = file;
    auto ch = makeStoreChannel(c);
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("k.txt")), "key");
    const TransferResult r = ch->put(local, QStringLiteral("7主机.txt"), {}, nullptr);
    QCOMPARE(r.code, TransferResult::Code::Failed);
    QVERIFY2(r.reason.startsWith(reason), qPrintable(r.reason));
    const QString stored =
        m_folders.at(QStringLiteral("sftp"))->path() + QStringLiteral("/7主机.txt");
    QVERIFY(!QFile::exists(stored));
    // With the server's key listed the same settings go through.
    c.storeKnownHosts = s->knownHostsFile;
    auto trustedChannel = makeStoreChannel(c);
    const TransferResult trusted =
        trustedChannel->put(local, QStringLiteral("7主机.txt"), {}, nullptr);
    QVERIFY2(trusted.ok(), qPrintable(trusted.reason));
    QVERIFY(trustedChannel->remove(QStringLiteral("7主机.txt")).ok());
}

void StoreChannelTest::utf8CodePageSetting() {
    OwnFtpServer server(0, QStringLiteral("utf8"));
    QVERIFY(server.ok());
    CurlStoreChannel::Settings s;
    s.url = server.url();
    s.user = QStringLiteral("tarnwick");
    s.password = QStringLiteral("290165");
    s.codePage = QStringLiteral("UTF-8");
    CurlStoreChannel ch(s);
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("u.txt")), "utf");
    QVERIFY(ch.put(local, QStringLiteral("5文件😀.txt"), {}, nullptr).ok());
    QVERIFY(QFile::exists(server.root() + QStringLiteral("/5文件😀.txt")));
}

void StoreChannelTest::storeWithoutSizeCommand_data() {
    QTest::addColumn<QString>("refused");
    QTest::addColumn<int>("lost");
    QTest::addColumn<bool>("listed"); // the server tells the length some other way
    QTest::newRow("no SIZE") << QStringLiteral("SIZE") << 0 << true;
    QTest::newRow("no SIZE, stored short") << QStringLiteral("SIZE") << 3 << true;
    QTest::newRow("no SIZE or MLST") << QStringLiteral("SIZE,MLST") << 0 << true;
    QTest::newRow("no SIZE or MLST, stored short") << QStringLiteral("SIZE,MLST") << 3 << true;
    QTest::newRow("no SIZE, MLST or LIST") << QStringLiteral("SIZE,MLST,LIST") << 0 << false;
}

// A server without SIZE still takes stores: the length comes from its listing (MLST, else
// LIST), which still shows a file stored short; a server that lists nothing at all leaves
// the bytes libcurl counted out.
void StoreChannelTest::storeWithoutSizeCommand() {
    QFETCH(QString, refused);
    QFETCH(int, lost);
    QFETCH(bool, listed);
    OwnFtpServer server(
        0, QStringLiteral("gbk"),
        {QStringLiteral("--refuse"), refused, QStringLiteral("--lose"), QString::number(lost)});
    QVERIFY(server.ok());
    QVERIFY(QDir().mkpath(server.root() + QStringLiteral("/箱 子")));
    CurlStoreChannel::Settings s;
    s.url = server.url() + QStringLiteral("箱 子/");
    s.user = QStringLiteral("tarnwick");
    s.password = QStringLiteral("290165");
    CurlStoreChannel ch(s);
    const QByteArray data = binaryBlob();
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("n.bin")), data);
    const QString name = QStringLiteral("3没有 大小.bin");

    const TransferResult put = ch.put(local, name, {}, nullptr);
    if (lost > 0) {
        QCOMPARE(put.reason, QStringLiteral("服务器上的文件不完整（%1 字节，应为 %2 字节）")
                                 .arg(data.size() - lost)
                                 .arg(data.size()));
        return;
    }
    QVERIFY2(put.ok(), qPrintable(put.reason));
    QCOMPARE(readFile(server.root() + QStringLiteral("/箱 子/") + name), data);

    const Fetched<qint64> bytes = ch.size(name);
    const TransferResult looked = bytes.result;
    if (!listed) {
        QCOMPARE(looked.reason, QStringLiteral("文件服务器没有告知文件大小"));
        return;
    }
    QVERIFY2(looked.ok(), qPrintable(looked.reason));
    QCOMPARE(bytes.value, qint64(data.size()));
    QCOMPARE(ch.size(QStringLiteral("4没有.bin")).result.code, TransferResult::Code::NotFound);
    // The download reads the length the same way.
    const QString back = m_tmp.filePath(QStringLiteral("n-back.bin"));
    const TransferResult got = ch.get(name, back, {}, nullptr);
    QVERIFY2(got.ok(), qPrintable(got.reason));
    QCOMPARE(readFile(back), data);
}

void StoreChannelTest::ftpEitherMode_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("passive");
    for (const char *server : {"pyftpdlib", "vsftpd"}) {
        QTest::addRow("%s active", server) << QString::fromLatin1(server) << false;
        QTest::addRow("%s passive", server) << QString::fromLatin1(server) << true;
    }
}

void StoreChannelTest::ftpEitherMode() {
    QFETCH(QString, server);
    QFETCH(bool, passive);
    const auto s = serverSettings(server);
    NEED_CHANNEL(s);
    // Through the deployment's settings, as the client makes its channel.
    Config c = storeConfig(m_tmp.path(), *s);
    c.storePassive = passive;
    auto ch = makeStoreChannel(c);
    const QByteArray data = binaryBlob();
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("p.bin")), data);
    const QString name = QStringLiteral("1被动%1.bin").arg(passive);
    TransferResult r = ch->put(local, name, {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(readFile(storedPath(server, name)), data);
    const QString back = m_tmp.filePath(QStringLiteral("p-back.bin"));
    r = ch->get(name, back, {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(readFile(back), data);
    r = ch->remove(name);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QVERIFY(!fileExists(storedPath(server, name)));
}

void StoreChannelTest::hostileNamesNeverTravel_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    const QList<QPair<const char *, QString>> names{
        {"slash", QStringLiteral("../x.txt")},
        {"backslash", QStringLiteral("..\\x.txt")},
        {"dotdot", QStringLiteral("..")},
        {"crlf", QStringLiteral("a.txt\r\nDELE sentinel.txt")},
        {"lf", QStringLiteral("a\nb.txt")},
        {"nul", QStringLiteral("a") + QChar(0) + QStringLiteral("b.txt")},
        {"tab", QStringLiteral("a\tb.txt")},
        {"empty", QString()},
    };
    for (const char *kind : allKinds)
        for (const auto &n : names)
            QTest::newRow(qPrintable(
                QStringLiteral("%1 %2").arg(QLatin1String(kind), QLatin1String(n.first))))
                << QString::fromLatin1(kind) << n.second;
}

void StoreChannelTest::hostileNamesNeverTravel() {
    QFETCH(QString, kind);
    QFETCH(QString, name);
    auto ch = channel(kind);
    NEED_CHANNEL(ch);
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("h.txt")), "hostile");
    QVERIFY(ch->put(local, QStringLiteral("sentinel.txt"), {}, nullptr).ok());
    QVERIFY(!ch->nameProblem(name).isEmpty());

    const QString target = m_tmp.filePath(QStringLiteral("dl/") + name);
    QVERIFY(!ch->put(local, name, {}, nullptr).ok());
    QVERIFY(!ch->get(name, target, {}, nullptr).ok());
    QVERIFY(!ch->remove(name).ok());
    QVERIFY(!ch->size(name).ok());
    // Nothing was deleted by an injected command, nothing written outside the folder.
    QVERIFY(storedExists(kind, QStringLiteral("sentinel.txt")));
    QVERIFY(!QFile::exists(m_tmp.filePath(QStringLiteral("x.txt"))));
    QVERIFY(!storedExists(kind, QStringLiteral("a.txt")));
    QVERIFY(ch->remove(QStringLiteral("sentinel.txt")).ok());
}

void StoreChannelTest::nameOutsideTheCodePage() {
    auto ch = channel(QStringLiteral("pyftpdlib"));
    NEED_CHANNEL(ch);
    // GBK has no emoji: sent as "?" it would land under another name.
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("e.txt")), "emoji");
    const QString folder = folderOf(QStringLiteral("pyftpdlib"));
    const QStringList before = QDir(folder).entryList(QDir::Files);
    QVERIFY(!ch->nameProblem(QStringLiteral("1😀.txt")).isEmpty());
    QVERIFY(!ch->put(local, QStringLiteral("1😀.txt"), {}, nullptr).ok());
    QCOMPARE(QDir(folder).entryList(QDir::Files), before);
}

void StoreChannelTest::failedGetKeepsEarlierCopy_data() {
    addKinds();
}

void StoreChannelTest::failedGetKeepsEarlierCopy() {
    QFETCH(QString, kind);
    auto ch = channel(kind);
    NEED_CHANNEL(ch);
    QDir().mkpath(m_tmp.filePath(QStringLiteral("keep")));
    const QString earlier =
        writeFile(m_tmp.filePath(QStringLiteral("keep/9缺失.txt")), "earlier copy");
    // What an earlier download of the file left goes with the file: a later file under its
    // name is another.
    writeFile(PartialDownload::partPath(earlier), "earlier part");
    writeFile(PartialDownload::identityPath(earlier), R"({"name":"9缺失.txt","size":99})");
    const TransferResult r = ch->get(QStringLiteral("9缺失.txt"), earlier, {}, nullptr);
    QCOMPARE(r.code, TransferResult::Code::NotFound);
    QVERIFY(!r.reason.isEmpty());
    QCOMPARE(readFile(earlier), QByteArray("earlier copy"));
    QCOMPARE(QDir(m_tmp.filePath(QStringLiteral("keep"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("9缺失.txt")});
}

void StoreChannelTest::refusalIsNotMissing_data() {
    // The servers that act as an account of their own, which may be refused what the tests'
    // own account may do.
    QTest::addColumn<QString>("kind");
    QTest::newRow("vsftpd") << QStringLiteral("vsftpd");
    QTest::newRow("sftp") << QStringLiteral("sftp");
}

void StoreChannelTest::refusalIsNotMissing() {
    QFETCH(QString, kind);
    auto ch = channel(kind);
    NEED_CHANNEL(ch);
    // Both servers answer a file they may not read or delete much as one that is not there;
    // the store must not take it for gone (a delete would drop the record of a file that stays).
    const QString name = QStringLiteral("2私密.txt");
    const QByteArray stored = storedPath(kind, name);
    QVERIFY(writeFile(stored, "ours alone"));
    std::error_code error;
    std::filesystem::permissions(
        stored.toStdString(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    QVERIFY(!error);
    QDir().mkpath(m_tmp.filePath(QStringLiteral("refused")));
    const QString earlier = writeFile(m_tmp.filePath(QStringLiteral("refused/2.txt")), "earlier");
    TransferResult r = ch->get(name, earlier, {}, nullptr);
    QCOMPARE(r.code, TransferResult::Code::Failed);
    // Our words, then the server's own reply on a line of its own (SFTP has no reply text).
    const QStringList lines = r.reason.split(QLatin1Char('\n'));
    QCOMPARE(lines.first(), QStringLiteral("文件服务器拒绝了操作"));
    QCOMPARE(lines.size(), kind == QLatin1String("sftp") ? 1 : 2);
    QVERIFY2(lines.last().startsWith(kind == QLatin1String("sftp")
                                         ? QStringLiteral("文件")
                                         : QStringLiteral("服务器答复：5")),
             qPrintable(r.reason));
    QCOMPARE(readFile(earlier), QByteArray("earlier"));
    QCOMPARE(QDir(m_tmp.filePath(QStringLiteral("refused"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("2.txt")});

    // A folder the server may not change: neither delete nor store passes, nothing changes.
    const QString folder = folderOf(kind);
    const auto openFolder = QFile::permissions(folder);
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther));
    r = ch->remove(name);
    const TransferResult stored2 = ch->put(earlier, QStringLiteral("3新.txt"), {}, nullptr);
    QVERIFY(QFile::setPermissions(folder, openFolder));
    QCOMPARE(r.code, TransferResult::Code::Failed);
    QVERIFY(fileExists(stored));
    QCOMPARE(stored2.code, TransferResult::Code::Failed);
    QVERIFY(!fileExists(storedPath(kind, QStringLiteral("3新.txt"))));
}

void StoreChannelTest::unreachableServer() {
    CurlStoreChannel::Settings s;
    const int port = unusedPort();
    s.url = QStringLiteral("ftp://127.0.0.1:%1/").arg(port);
    CurlStoreChannel ch(s);
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("u.bin")), "x");
    TransferResult r = ch.put(local, QStringLiteral("1u.bin"), {}, nullptr);
    QCOMPARE(r.code, TransferResult::Code::Failed);
    // In our words alone: libcurl's English ("Failed to connect to ...") stays in the log.
    QCOMPARE(r.reason, QStringLiteral("无法连接到文件服务器（127.0.0.1:%1）").arg(port));
    // Refused connections are not "no such file": a delete must not pass as done.
    QCOMPARE(ch.remove(QStringLiteral("1u.bin")).code, TransferResult::Code::Failed);
}

void StoreChannelTest::failuresInOurWords_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("spoil"); // what is wrong with the settings
    QTest::addColumn<QString>("words"); // the first line of the reason
    QTest::addColumn<bool>("reply");    // whether the server's reply follows on a line of its own
    QTest::newRow("login") << QStringLiteral("pyftpdlib") << QStringLiteral("password")
                           << QStringLiteral("文件服务器拒绝了登录") << false;
    QTest::newRow("missing file") << QStringLiteral("pyftpdlib") << QString()
                                  << QStringLiteral("服务器上没有这个文件") << false;
    QTest::newRow("certificate") << QStringLiteral("ftps") << QStringLiteral("trust")
                                 << QStringLiteral("文件服务器的证书不受信任") << false;
}

void StoreChannelTest::failuresInOurWords() {
    QFETCH(QString, kind);
    QFETCH(QString, spoil);
    QFETCH(QString, words);
    QFETCH(bool, reply);
    auto s = serverSettings(kind);
    NEED_CHANNEL(s);
    if (spoil == QLatin1String("password"))
        s->password = QStringLiteral("not-the-password");
    else if (spoil == QLatin1String("trust"))
        s->caFile.clear();
    CurlStoreChannel ch(*s);
    const QString target = m_tmp.filePath(QStringLiteral("words.bin"));
    const TransferResult r = ch.get(QStringLiteral("9没有.bin"), target, {}, nullptr);
    QVERIFY(!r.ok());
    const QStringList lines = r.reason.split(QLatin1Char('\n'));
    QCOMPARE(lines.first(), words);
    QCOMPARE(lines.size(), reply ? 2 : 1);
    if (reply)
        QVERIFY2(lines.last().startsWith(QStringLiteral("服务器答复：5")), qPrintable(r.reason));
}

void StoreChannelTest::badSettingsAreNamed_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QString>("reason");
    QTest::newRow("scheme") << QStringLiteral("http://127.0.0.1/") << QStringLiteral("GBK")
                            << QStringLiteral("存储地址无效");
    QTest::newRow("no host") << QStringLiteral("ftp:///x/") << QStringLiteral("GBK")
                             << QStringLiteral("存储地址无效");
    QTest::newRow("code page") << QStringLiteral("ftp://127.0.0.1/") << QStringLiteral("KLINGON")
                               << QStringLiteral("存储设置的代码页无效（KLINGON）");
}

void StoreChannelTest::badSettingsAreNamed() {
    QFETCH(QString, url);
    QFETCH(QString, codePage);
    QFETCH(QString, reason);
    CurlStoreChannel::Settings s;
    s.url = url;
    s.codePage = codePage;
    CurlStoreChannel ch(s);
    QCOMPARE(ch.nameProblem(QStringLiteral("1a.txt")), reason);
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("b.bin")), "x");
    const TransferResult r = ch.put(local, QStringLiteral("1a.txt"), {}, nullptr);
    QCOMPARE(r.reason, reason);
}

void StoreChannelTest::cancelStopsTransfer_data() {
    addKinds();
}

void StoreChannelTest::cancelStopsTransfer() {
    QFETCH(QString, kind);
    auto ch = channel(kind);
    NEED_CHANNEL(ch);
    // Larger than every socket buffer on the way, so a transfer stopped at its first bytes
    // cannot have finished anyway.
    const QByteArray data(32 << 20, 'c');
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("c.bin")), data);

    // Cancelled before it began: nothing reaches the store.
    std::atomic_bool cancel{true};
    QCOMPARE(ch->put(local, QStringLiteral("1c.bin"), {}, &cancel).code,
             TransferResult::Code::Cancelled);
    QVERIFY(!storedExists(kind, QStringLiteral("1c.bin")));

    // Cancelled once bytes move: the store stops short of the whole file.
    cancel = false;
    const auto stopAtFirstBytes = [&cancel](qint64 done, qint64) {
        if (done > 0)
            cancel = true;
    };
    TransferResult r = ch->put(local, QStringLiteral("2c.bin"), stopAtFirstBytes, &cancel);
    QCOMPARE(r.code, TransferResult::Code::Cancelled);
    QVERIFY(stored(kind, QStringLiteral("2c.bin")) != data);
    // An object store keeps no part of the upload either (a multipart upload, at this size).
    if (kind == QLatin1String("s3")) {
        QVERIFY(!storedExists(kind, QStringLiteral("2c.bin")));
        QCOMPARE(m_s3->uploads(), QStringList());
    }

    // A download stopped halfway leaves the earlier copy as it was, and beside it, hidden, the
    // part that came with what it is of.
    cancel = false;
    r = ch->put(local, QStringLiteral("3c.bin"), {}, &cancel);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    const QString folder = m_tmp.filePath(QStringLiteral("cancel-") + kind);
    QDir().mkpath(folder);
    const QString earlier = writeFile(folder + QStringLiteral("/3c.bin"), "earlier copy");
    r = ch->get(QStringLiteral("3c.bin"), earlier, stopAtFirstBytes, &cancel);
    QCOMPARE(r.code, TransferResult::Code::Cancelled);
    QCOMPARE(readFile(earlier), QByteArray("earlier copy"));
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("3c.bin")});
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral(".3c.bin.ostrelle-part"),
                          QStringLiteral(".3c.bin.ostrelle-part.id"), QStringLiteral("3c.bin")}));
    const QByteArray part = readFile(PartialDownload::partPath(earlier));
    QVERIFY(!part.isEmpty() && part.size() < data.size());
    QVERIFY(data.startsWith(part));
}

namespace {
// Bytes that tell their place: each 4-byte word holds its own offset, so a byte that lands in
// the wrong place, or twice, shows.
QByteArray placedBytes(qint64 size, quint32 salt = 0) {
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(((quint32(i / 4) * 2654435761u) ^ salt) >> (8 * (i % 4)));
    return data;
}

QStringList partFiles(const QString &target) {
    QStringList found;
    for (const QString &path :
         {PartialDownload::partPath(target), PartialDownload::identityPath(target)})
        if (QFile::exists(path))
            found << QFileInfo(path).fileName();
    return found;
}
} // namespace

void StoreChannelTest::cutDownloadContinues_data() {
    QTest::addColumn<QString>("kind");
    // same: the remote file is as it was; size: it was stored again, longer; time: the same
    // bytes with another modification time, set on the server's disk (vsftpd and OpenSSH run
    // only for root, who may set it on their files too): every server tells the time.
    QTest::addColumn<QString>("change");
    for (const char *kind : allKinds) {
        const QString k = QString::fromLatin1(kind);
        for (const char *change : {"same", "size", "time"})
            QTest::newRow(qPrintable(k + QStringLiteral(", ") + QLatin1String(change)))
                << k << QString::fromLatin1(change);
    }
}

// A download cut off keeps its part; the next download of the same remote file moves only the
// rest, and one of a changed file starts over. Either way the result is the remote file's bytes.
void StoreChannelTest::cutDownloadContinues() {
    QFETCH(QString, kind);
    QFETCH(QString, change);
    auto ch = channel(kind);
    NEED_CHANNEL(ch);
    const QString name = QStringLiteral("5续传.bin");
    // Larger than every socket buffer on the way, so a transfer stopped at its first bytes
    // cannot have finished anyway.
    const QByteArray data = placedBytes(32 << 20);
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("5.bin")), data);
    // An object store replaces nothing: the row before left its file under the name.
    ch->remove(name);
    TransferResult r = ch->put(local, name, {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    const QString folder = m_tmp.filePath(QStringLiteral("cut-%1-%2").arg(kind, change));
    QDir().mkpath(folder);
    const QString target = writeFile(folder + QLatin1Char('/') + name, "earlier copy");

    std::atomic_bool cancel{false};
    r = ch->get(
        name, target,
        [&](qint64 done, qint64) {
            if (done > 0)
                cancel = true;
        },
        &cancel);
    QCOMPARE(r.code, TransferResult::Code::Cancelled);
    QCOMPARE(readFile(target), QByteArray("earlier copy"));
    const qint64 partSize = QFileInfo(PartialDownload::partPath(target)).size();
    QVERIFY2(partSize > 0 && partSize < data.size(), qPrintable(QString::number(partSize)));
    QVERIFY(data.startsWith(readFile(PartialDownload::partPath(target))));

    QByteArray expected = data;
    if (change == QLatin1String("same")) {
        // While another download writes the part, a second one leaves it alone.
        PartialDownload other(target);
        QVERIFY(other.open(PartialDownload::recorded(target)));
        QCOMPARE(other.offset(), partSize);
        r = ch->get(name, target, {}, nullptr);
        QVERIFY(r.reason.contains(QStringLiteral("另一个下载正在写入这个文件")));
        QCOMPARE(QFileInfo(PartialDownload::partPath(target)).size(), partSize);
        QCOMPARE(readFile(target), QByteArray("earlier copy"));
    }
    if (change == QLatin1String("size")) {
        expected = placedBytes(data.size() + 1000, 0x5a5a5a5a);
        QVERIFY(ch->remove(name).ok());
        r = ch->put(writeFile(m_tmp.filePath(QStringLiteral("5b.bin")), expected), name, {},
                    nullptr);
        QVERIFY2(r.ok(), qPrintable(r.reason));
    } else if (change == QLatin1String("time") && kind == QLatin1String("s3")) {
        // An object has no time to set: other bytes of the same length under the same key,
        // which only its ETag tells apart.
        expected = placedBytes(data.size(), 0x3c3c3c3c);
        QVERIFY(ch->remove(name).ok());
        r = ch->put(writeFile(m_tmp.filePath(QStringLiteral("5b.bin")), expected), name, {},
                    nullptr);
        QVERIFY2(r.ok(), qPrintable(r.reason));
    } else if (change == QLatin1String("time")) {
        std::error_code failed;
        const std::filesystem::path onDisk = storedPath(kind, name).toStdString();
        std::filesystem::last_write_time(
            onDisk, std::filesystem::last_write_time(onDisk) - std::chrono::hours(24), failed);
        QVERIFY2(!failed, failed.message().c_str());
    }

    cancel = false;
    QList<qint64> seen;
    r = ch->get(
        name, target, [&](qint64 done, qint64) { seen << done; }, &cancel);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(readFile(target), expected);
    QCOMPARE(partFiles(target), QStringList());
    QVERIFY(!seen.isEmpty());
    // The readings count what was there; a changed file is fetched from its first byte.
    const qint64 least = *std::min_element(seen.cbegin(), seen.cend());
    if (change == QLatin1String("same"))
        QVERIFY2(least >= partSize, qPrintable(QString::number(least)));
    else
        QVERIFY2(least < partSize, qPrintable(QString::number(least)));
    QCOMPARE(seen.last(), qint64(expected.size()));
}

void StoreChannelTest::cutStoreContinues_data() {
    addKinds();
}

// The first part of a file on the store (what a store cut off left), then the rest added to
// it: the remote file is the local one, byte for byte.
void StoreChannelTest::cutStoreContinues() {
    QFETCH(QString, kind);
    auto ch = channel(kind);
    NEED_CHANNEL(ch);
    const QString name = QStringLiteral("6续存.bin");
    // The test suite's FTPS server (pyftpdlib over TLS) now and then keeps only the first
    // 112 KiB of an upload (the size check after the transfer tells so): its files stay below.
    const bool small = kind == QLatin1String("ftps");
    const QByteArray data = placedBytes(small ? (96 << 10) + 5 : (3 << 20) + 5);
    const qint64 sent = small ? (32 << 10) + 3 : (1 << 20) + 3;
    const QString whole = writeFile(m_tmp.filePath(QStringLiteral("6.bin")), data);
    const QString first = writeFile(m_tmp.filePath(QStringLiteral("6a.bin")), data.left(sent));
    TransferResult r = ch->put(first, name, {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    if (kind == QLatin1String("s3")) {
        // An object takes no bytes added to it: the store is refused, the caller starts over,
        // and the object stays as it was.
        r = ch->putRest(whole, name, sent, {}, nullptr);
        QCOMPARE(r.code, TransferResult::Code::Refused);
        QCOMPARE(stored(kind, name), data.left(sent));
        QVERIFY(ch->remove(name).ok());
        return;
    }

    QList<qint64> seen;
    r = ch->putRest(
        whole, name, sent, [&](qint64 done, qint64) { seen << done; }, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(readFile(storedPath(kind, name)), data);
    QVERIFY(!seen.isEmpty());
    QVERIFY(*std::min_element(seen.cbegin(), seen.cend()) >= sent);
    QCOMPARE(seen.last(), qint64(data.size()));
    QVERIFY(ch->remove(name).ok());
}

// The server dies while the bytes come: the part stays, and once the server is back the
// download asks for the rest alone (the server's log says how many bytes it sent).
void StoreChannelTest::downloadCutByDeadServerContinues() {
    OwnFtpServer server(1 << 20);
    QVERIFY(server.ok());
    const QString name = QStringLiteral("7cut.bin");
    const QByteArray data = placedBytes(3 << 20);
    QVERIFY(!writeFile(server.root() + QLatin1Char('/') + name, data).isEmpty());
    CurlStoreChannel::Settings s;
    s.url = server.url();
    s.user = QStringLiteral("tarnwick");
    s.password = QStringLiteral("290165");
    const QString folder = m_tmp.filePath(QStringLiteral("dead"));
    QDir().mkpath(folder);
    const QString target = folder + QLatin1Char('/') + name;
    {
        CurlStoreChannel ch(s);
        const TransferResult r = ch.get(
            name, target,
            [&](qint64 done, qint64) {
                if (done > (1 << 20) && server.processId() > 0)
                    server.kill();
            },
            nullptr);
        QVERIFY(!r.ok());
        QCOMPARE(r.code, TransferResult::Code::Failed);
    }
    QVERIFY(!QFile::exists(target));
    const qint64 partSize = QFileInfo(PartialDownload::partPath(target)).size();
    QVERIFY2(partSize > (1 << 20) && partSize < data.size(), qPrintable(QString::number(partSize)));

    QVERIFY(server.restart());
    CurlStoreChannel ch(s);
    QList<qint64> seen;
    const TransferResult r = ch.get(
        name, target, [&](qint64 done, qint64) { seen << done; }, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(readFile(target), data);
    QCOMPARE(partFiles(target), QStringList());
    QVERIFY(seen.first() >= partSize);
    const QRegularExpression retr(QStringLiteral("RETR \\S*7cut\\.bin completed=1 bytes=(\\d+)"));
    const auto moved = [&] {
        QStringList bytes;
        QRegularExpressionMatchIterator it = retr.globalMatch(server.log());
        while (it.hasNext())
            bytes << it.next().captured(1);
        return bytes;
    };
    // The server logs a transfer once it has closed it, which may come after the client is done.
    QTRY_COMPARE_WITH_TIMEOUT(moved(), QStringList{QString::number(data.size() - partSize)}, 5000);
}

void StoreChannelTest::readRanges_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("count");
    for (const char *kind : allKinds) {
        QTest::addRow("%s first byte", kind) << QString::fromLatin1(kind) << 0LL << 1LL;
        QTest::addRow("%s inside", kind) << QString::fromLatin1(kind) << 1000LL << 4097LL;
        QTest::addRow("%s to the end", kind) << QString::fromLatin1(kind) << 76700LL << 104LL;
        QTest::addRow("%s whole", kind) << QString::fromLatin1(kind) << 0LL << 76804LL;
    }
}

void StoreChannelTest::readRanges() {
    QFETCH(QString, kind);
    QFETCH(qint64, offset);
    QFETCH(qint64, count);
    auto ch = channel(kind);
    NEED_CHANNEL(ch);
    const QByteArray data = binaryBlob();
    QCOMPARE(data.size(), 76804);
    const QString name = QStringLiteral("4范围 %1.bin").arg(QLatin1String(QTest::currentDataTag()));
    TransferResult r =
        ch->put(writeFile(m_tmp.filePath(QStringLiteral("range.bin")), data), name, {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QByteArray got;
    r = ch->read(
        name, offset, count,
        [&got](const char *d, qint64 n) {
            got.append(d, n);
            return true;
        },
        nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(got, data.mid(offset, count));
    // A file that is not there is told apart from other failures.
    got.clear();
    r = ch->read(
        QStringLiteral("4没有.bin"), 0, 10,
        [&got](const char *d, qint64 n) {
            got.append(d, n);
            return true;
        },
        nullptr);
    QCOMPARE(r.code, TransferResult::Code::NotFound);
    QVERIFY(got.isEmpty());
    QVERIFY(ch->remove(name).ok());
}

void StoreChannelTest::shortSourceLeavesNothing_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("fails"); // the source fails (-1) instead of ending (0)
    for (const char *kind : allKinds) {
        QTest::addRow("%s ends early", kind) << QString::fromLatin1(kind) << false;
        QTest::addRow("%s fails", kind) << QString::fromLatin1(kind) << true;
    }
}

void StoreChannelTest::shortSourceLeavesNothing() {
    QFETCH(QString, kind);
    QFETCH(bool, fails);
    auto ch = channel(kind);
    NEED_CHANNEL(ch);
    // A network upload that stops at a third of what it announced.
    const QByteArray data = binaryBlob();
    const qint64 stopAt = data.size() / 3;
    qint64 given = 0;
    const StoreChannel::Source source = [&](char *buffer, qint64 max) -> qint64 {
        if (given >= stopAt)
            return fails ? -1 : 0;
        const qint64 n = qMin(max, stopAt - given);
        memcpy(buffer, data.constData() + given, size_t(n));
        given += n;
        return n;
    };
    const QString name = QStringLiteral("5短 %1.bin").arg(fails);
    const TransferResult r = ch->putFrom(source, data.size(), name, {}, nullptr);
    QVERIFY(!r.ok());
    QVERIFY(stored(kind, name) != data);
    // An object store takes an object whole or not at all.
    if (kind == QLatin1String("s3"))
        QVERIFY(!storedExists(kind, name));
}

void StoreChannelTest::s3KeyNames_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("Chinese") << QStringLiteral("37季度报告.doc");
    QTest::newRow("spaces") << QStringLiteral("1 a  b .txt");
    QTest::newRow("plus") << QStringLiteral("2a+b.txt");
    QTest::newRow("percent") << QStringLiteral("3100%25 done%.txt");
    QTest::newRow("query signs") << QStringLiteral("4a?b=c&d=e#f.txt");
    QTest::newRow("quotes and brackets") << QStringLiteral("5'a' \"b\" (c) [d] {e}.txt");
    QTest::newRow("tilde, star, comma, semicolon") << QStringLiteral("6~a*b,c;d:e@f$g!.txt");
    QTest::newRow("emoji") << QStringLiteral("7文件😀.txt");
    QTest::newRow("XML signs") << QStringLiteral("8<a>&amp;.txt");
}

void StoreChannelTest::s3KeyNames() {
    QFETCH(QString, name);
    auto ch = s3Channel();
    NEED_CHANNEL(ch);
    const QByteArray data = "named " + name.toUtf8();
    TransferResult r =
        ch->put(writeFile(m_tmp.filePath(QStringLiteral("n.txt")), data), name, {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    // The key is the name itself, in UTF-8: the bucket lists it so, and another client finds
    // the bytes under it.
    QVERIFY2(m_s3->names().contains(name), qPrintable(m_s3->names().join(QLatin1Char('|'))));
    QCOMPARE(m_s3->object(name), data);
    const Fetched<qint64> bytes = ch->size(name);
    QVERIFY(bytes.ok());
    QCOMPARE(bytes.value, qint64(data.size()));
    const QString back = m_tmp.filePath(QStringLiteral("n-back.txt"));
    r = ch->get(name, back, {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(readFile(back), data);
    r = ch->remove(name);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QVERIFY(!m_s3->names().contains(name));
}

void StoreChannelTest::s3NoOverwrite_data() {
    QTest::addColumn<qint64>("size"); // of the second file, which must not replace the first
    QTest::newRow("one request") << qint64(1000);
    QTest::newRow("multipart") << qint64(6 * 1024 * 1024 + 3);
}

void StoreChannelTest::s3NoOverwrite() {
    QFETCH(qint64, size);
    auto ch = s3Channel(5 * 1024 * 1024);
    NEED_CHANNEL(ch);
    const QString name = QStringLiteral("6同名 %1.bin").arg(size);
    const QByteArray first = "the first file's bytes";
    TransferResult r =
        ch->put(writeFile(m_tmp.filePath(QStringLiteral("first.bin")), first), name, {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    const QString second =
        writeFile(m_tmp.filePath(QStringLiteral("second.bin")), QByteArray(size, 's'));
    r = ch->put(second, name, {}, nullptr);
    QCOMPARE(r.code, TransferResult::Code::Taken);
    QCOMPARE(m_s3->object(name), first);
    QCOMPARE(m_s3->uploads(), QStringList());
}

namespace {
// The ETag S3 gives an object assembled from parts: the MD5 of the parts' MD5s, and their count.
QByteArray multipartEtag(const QByteArray &data, qint64 partBytes) {
    QByteArray digests;
    int parts = 0;
    for (qint64 at = 0; at < data.size(); at += partBytes, ++parts)
        digests += QCryptographicHash::hash(data.mid(at, partBytes), QCryptographicHash::Md5);
    return '"' + QCryptographicHash::hash(digests, QCryptographicHash::Md5).toHex() + '-' +
           QByteArray::number(parts) + '"';
}
} // namespace

void StoreChannelTest::s3MultipartUpload() {
    const qint64 part = 5 * 1024 * 1024;
    auto ch = s3Channel(part);
    NEED_CHANNEL(ch);
    // Three whole parts and a short last one.
    const QByteArray data = patterned(3 * part + 777777);
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("big.bin")), data);
    const QString name = QStringLiteral("7大文件 分段.bin");
    QList<qint64> seen;
    TransferResult r = ch->put(
        local, name,
        [&](qint64 done, qint64 total) {
            QCOMPARE(total, qint64(data.size()));
            seen << done;
        },
        nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last(), qint64(data.size()));
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    QCOMPARE(m_s3->uploads(), QStringList());

    // Assembled from exactly those parts, in order.
    const Fetched<S3StoreChannel::Head> head = ch->head(name);
    QVERIFY2(head.ok(), qPrintable(head.result.reason));
    QCOMPARE(head.value.size, qint64(data.size()));
    QCOMPARE(head.value.etag, multipartEtag(data, part));
    QCOMPARE(m_s3->object(name), data);
    const QString back = m_tmp.filePath(QStringLiteral("big-back.bin"));
    r = ch->get(name, back, {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(readFile(back), data);
    // A range across the seam of two parts.
    QByteArray got;
    r = ch->read(
        name, part - 10, 20,
        [&got](const char *d, qint64 n) {
            got.append(d, n);
            return true;
        },
        nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(got, data.mid(part - 10, 20));
    QVERIFY(ch->remove(name).ok());
}

void StoreChannelTest::s3InterruptedUploadAborted_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("cancelled in the second part") << QStringLiteral("cancel");
    QTest::newRow("source fails in the second part") << QStringLiteral("fail");
    QTest::newRow("source ends in the last part") << QStringLiteral("short");
}

void StoreChannelTest::s3InterruptedUploadAborted() {
    QFETCH(QString, how);
    const qint64 part = 5 * 1024 * 1024;
    auto ch = s3Channel(part);
    NEED_CHANNEL(ch);
    const QByteArray data = patterned(3 * part);
    const qint64 stopAt = how == QLatin1String("short") ? 2 * part + 100 : part + 4096;
    qint64 given = 0;
    std::atomic_bool cancel{false};
    const StoreChannel::Source source = [&](char *buffer, qint64 max) -> qint64 {
        if (given >= stopAt) {
            if (how == QLatin1String("cancel")) {
                cancel = true;
                QThread::msleep(5); // until the next look at cancel
            } else {
                return how == QLatin1String("fail") ? -1 : 0;
            }
        }
        const qint64 n = qMin(max, qint64(data.size()) - given);
        memcpy(buffer, data.constData() + given, size_t(n));
        given += n;
        return n;
    };
    const QString name = QStringLiteral("8中断 %1.bin").arg(how);
    const TransferResult r = ch->putFrom(source, data.size(), name, {}, &cancel);
    QVERIFY(!r.ok());
    if (how == QLatin1String("cancel"))
        QCOMPARE(r.code, TransferResult::Code::Cancelled);
    QVERIFY(given > part); // the first part had gone
    QVERIFY(!m_s3->has(name));
    // Neither the parts sent nor the upload are left on the gateway.
    QCOMPARE(m_s3->uploads(), QStringList());
}

void StoreChannelTest::s3SweepEndsStaleUploads() {
    auto ch = s3Channel();
    NEED_CHANNEL(ch);
    TestDatabase db;
    OSTRELLE_REQUIRE_DB(db);
    // Two uploads a crash left open: one whose transfer still renews its name, one nobody holds.
    const QString alive = QStringLiteral("9还在传.bin");
    const QString dead = QStringLiteral("9没人管.bin");
    NameReservations transfer(db.sql(), NameReservations::newHolder());
    QCOMPARE(transfer.reserve(alive, QStringLiteral("u")), Result::Code::Ok);
    const Fetched<QString> aliveStarted = ch->startUpload(alive);
    const Fetched<QString> deadStarted = ch->startUpload(dead);
    QVERIFY(aliveStarted.ok());
    QVERIFY(deadStarted.ok());
    const QString aliveId = aliveStarted.value, deadId = deadStarted.value;
    QByteArray etag;
    const QByteArray partBytes(1000, 'p');
    qint64 at = 0;
    const StoreChannel::Source source = [&](char *buffer, qint64 max) -> qint64 {
        const qint64 n = qMin(max, partBytes.size() - at);
        memcpy(buffer, partBytes.constData() + at, size_t(n));
        at += n;
        return n;
    };
    QVERIFY(ch->sendPart(dead, deadId, 1, source, partBytes.size(), &etag, {}, nullptr).ok());
    QCOMPARE(m_s3->uploads().size(), 2);

    // Younger than the lease: both stay.
    NameReservations sweeper(db.sql(), NameReservations::newHolder());
    NameReservations::Swept swept = sweeper.sweep(*ch, 3600);
    QVERIFY2(swept.error.isEmpty(), qPrintable(swept.error));
    QCOMPARE(swept.uploadsDropped, 0);
    QCOMPARE(m_s3->uploads().size(), 2);

    // Past a lease of a second, the one no live row holds goes, parts and all.
    QTest::qWait(2100);
    QVERIFY(transfer.renew(alive).ok());
    swept = sweeper.sweep(*ch, 1);
    QVERIFY2(swept.error.isEmpty(), qPrintable(swept.error));
    QCOMPARE(swept.uploadsDropped, 1);
    QCOMPARE(m_s3->uploads(), QStringList{alive});
    QVERIFY(!m_s3->has(dead));
    QVERIFY(ch->abortUpload(alive, aliveId).ok());
    QCOMPARE(m_s3->uploads(), QStringList());
}

void StoreChannelTest::s3GatewayNeedsPayloadDigest() {
    auto ch = s3Channel();
    NEED_CHANNEL(ch);
    const QString name = QStringLiteral("10摘要.txt");
    QVERIFY(ch->put(writeFile(m_tmp.filePath(QStringLiteral("d.txt")), "digest"), name, {}, nullptr)
                .ok());
    // Without x-amz-content-sha256 the gateway refuses the signature; the channel sends it.
    const S3TestFolder::Answer bare = m_s3->request("GET", m_s3->objectPath(name), {}, {}, false);
    QCOMPARE(bare.status, 403);
    QVERIFY2(bare.body.contains("SignatureDoesNotMatch"), bare.body.constData());
    QCOMPARE(m_s3->request("GET", m_s3->objectPath(name)).status, 200);
    QCOMPARE(m_s3->object(name), QByteArray("digest"));
}

void StoreChannelTest::s3GatewayNeedsSortedQuery_data() {
    QTest::addColumn<QByteArray>("unsorted");
    QTest::addColumn<QByteArray>("sorted");
    QTest::newRow("listing") << QByteArray("?prefix=%1&list-type=2")
                             << QByteArray("?list-type=2&prefix=%1");
    QTest::newRow("uploads") << QByteArray("?uploads=&prefix=%1")
                             << QByteArray("?prefix=%1&uploads=");
}

void StoreChannelTest::s3GatewayNeedsSortedQuery() {
    QFETCH(QByteArray, unsorted);
    QFETCH(QByteArray, sorted);
    S3TestFolder *folder = s3Folder();
    NEED_CHANNEL(folder);
    const QUrl url(folder->url());
    const QByteArray bucket = url.path().section(QLatin1Char('/'), 1, 1).toUtf8();
    const QByteArray prefix = folder->key(QString()).toUtf8().toPercentEncoding();
    // libcurl signs the query as written and the gateway signs it sorted.
    const auto bad = folder->request("GET", '/' + bucket + '/' + unsorted.replace("%1", prefix));
    QCOMPARE(bad.status, 403);
    QVERIFY2(bad.body.contains("SignatureDoesNotMatch"), bad.body.constData());
    QCOMPARE(folder->request("GET", '/' + bucket + '/' + sorted.replace("%1", prefix)).status, 200);
    // The channel's own listing and part uploads go through (they are sorted).
    auto ch = s3Channel();
    const Fetched<QList<S3StoreChannel::Upload>> listed = ch->unfinishedUploads();
    QVERIFY2(listed.ok(), qPrintable(listed.result.reason));
}

void StoreChannelTest::s3GatewayNeedsUploadsEquals() {
    auto ch = s3Channel();
    NEED_CHANNEL(ch);
    const QString name = QStringLiteral("11等号.bin");
    const auto bare = m_s3->request("POST", m_s3->objectPath(name) + "?uploads");
    QCOMPARE(bare.status, 403);
    QVERIFY2(bare.body.contains("SignatureDoesNotMatch"), bare.body.constData());
    QCOMPARE(m_s3->uploads(), QStringList());
    const Fetched<QString> started = ch->startUpload(name);
    QVERIFY2(started.ok(), qPrintable(started.result.reason));
    const QString id = started.value;
    QVERIFY(!id.isEmpty());
    QCOMPARE(m_s3->uploads(), QStringList{name});
    QVERIFY(ch->abortUpload(name, id).ok());
    QCOMPARE(m_s3->uploads(), QStringList());
}

void StoreChannelTest::s3EmptyUploadIdGuarded() {
    auto ch = s3Channel();
    NEED_CHANNEL(ch);
    // The gateway takes a part of no upload for the whole object.
    const QString quirk = QStringLiteral("12空编号.bin");
    const auto plain =
        m_s3->request("PUT", m_s3->objectPath(quirk) + "?partNumber=1&uploadId=", {}, "part one");
    QCOMPARE(plain.status, 200);
    QCOMPARE(m_s3->object(quirk), QByteArray("part one"));
    // The channel never sends one.
    const QString name = QStringLiteral("12守卫.bin");
    qint64 at = 0;
    const QByteArray bytes = "part one";
    const StoreChannel::Source source = [&](char *buffer, qint64 max) -> qint64 {
        const qint64 n = qMin(max, bytes.size() - at);
        memcpy(buffer, bytes.constData() + at, size_t(n));
        at += n;
        return n;
    };
    QByteArray etag;
    const TransferResult r =
        ch->sendPart(name, QString(), 1, source, bytes.size(), &etag, {}, nullptr);
    QVERIFY(!r.ok());
    QCOMPARE(at, 0);
    QVERIFY(!m_s3->has(name));
}

void StoreChannelTest::s3CompleteAnswerHasNoEtag() {
    auto ch = s3Channel();
    NEED_CHANNEL(ch);
    // One upload by hand: its completion answers an empty ETag, which a HEAD then gives.
    const QString name = QStringLiteral("13标签.bin");
    const Fetched<QString> started = ch->startUpload(name);
    QVERIFY(started.ok());
    const QString id = started.value;
    const QByteArray bytes(1234, 'e');
    qint64 at = 0;
    const StoreChannel::Source source = [&](char *buffer, qint64 max) -> qint64 {
        const qint64 n = qMin(max, bytes.size() - at);
        memcpy(buffer, bytes.constData() + at, size_t(n));
        at += n;
        return n;
    };
    QByteArray partEtag;
    QVERIFY(ch->sendPart(name, id, 1, source, bytes.size(), &partEtag, {}, nullptr).ok());
    QCOMPARE(
        partEtag,
        QByteArray('"' + QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() + '"'));
    const auto done = m_s3->request(
        "POST", m_s3->objectPath(name) + "?uploadId=" + id.toUtf8().toPercentEncoding(), {},
        "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>" + partEtag +
            "</ETag></Part></CompleteMultipartUpload>");
    QCOMPARE(done.status, 200);
    QVERIFY2(done.body.contains("<ETag></ETag>"), done.body.constData());
    const Fetched<S3StoreChannel::Head> head = ch->head(name);
    QVERIFY(head.ok());
    QCOMPARE(head.value.size, qint64(bytes.size()));
    QCOMPARE(head.value.etag, multipartEtag(bytes, bytes.size()));
}

void StoreChannelTest::s3Settings_data() {
    QTest::addColumn<QString>("spoil");
    QTest::addColumn<QString>("reason"); // the first line of the reason
    QTest::newRow("as given") << QString() << QString();
    QTest::newRow("wrong secret") << QStringLiteral("secret")
                                  << QStringLiteral("文件服务器拒绝了登录");
    QTest::newRow("unknown key") << QStringLiteral("key") << QStringLiteral("文件服务器拒绝了登录");
    QTest::newRow("no key") << QStringLiteral("nokey") << QStringLiteral("存储设置缺少访问密钥");
    QTest::newRow("no bucket") << QStringLiteral("nobucket") << QStringLiteral("存储地址无效");
    QTest::newRow("bucket not there")
        << QStringLiteral("otherbucket") << QStringLiteral("文件服务器上没有这个存储桶");
    QTest::newRow("TLS to a plain gateway")
        << QStringLiteral("tls") << QStringLiteral("无法建立安全连接");
    QTest::newRow("TLS, certificate trusted") << QStringLiteral("https") << QString();
    QTest::newRow("TLS, certificate not trusted")
        << QStringLiteral("https untrusted") << QStringLiteral("文件服务器的证书不受信任");
    QTest::newRow("TLS, CA file missing")
        << QStringLiteral("https missing") << QStringLiteral("无法读取受信任的证书文件");
    QTest::newRow("nothing listening")
        << QStringLiteral("port") << QStringLiteral("无法连接到文件服务器");
}

// The store's settings as the configuration gives them, through makeStoreChannel.
void StoreChannelTest::s3Settings() {
    QFETCH(QString, spoil);
    QFETCH(QString, reason);
    S3TestFolder *folder = s3Folder();
    NEED_CHANNEL(folder);
    Config c = Config::fromFile(m_tmp.filePath(QStringLiteral("none.conf")));
    QUrl url(folder->url());
    c.storeAccessKey = folder->accessKey();
    c.storeSecretKey = folder->secretKey();
    c.storeRegion = folder->region();
    if (spoil == QLatin1String("secret"))
        c.storeSecretKey += QLatin1Char('x');
    else if (spoil == QLatin1String("key"))
        c.storeAccessKey = QStringLiteral("NOSUCHKEY0000000");
    else if (spoil == QLatin1String("nokey"))
        c.storeAccessKey.clear();
    else if (spoil == QLatin1String("nobucket"))
        url.setPath(QStringLiteral("/"));
    else if (spoil == QLatin1String("otherbucket"))
        url.setPath(QStringLiteral("/no-such-bucket/"));
    else if (spoil == QLatin1String("tls"))
        url.setScheme(QStringLiteral("s3"));
    else if (spoil == QLatin1String("port"))
        url.setPort(unusedPort());
    if (spoil.startsWith(QLatin1String("https"))) {
        OSTRELLE_REQUIRE(!folder->tlsUrl().isEmpty(), QStringLiteral("the gateway has no HTTPS"));
        url = QUrl(folder->tlsUrl());
        if (spoil == QLatin1String("https"))
            c.storeCaFile = folder->caFile();
        else if (spoil == QLatin1String("https missing"))
            c.storeCaFile = m_tmp.filePath(QStringLiteral("missing.pem"));
    }
    c.storeUrl = url.toString();
    auto ch = makeStoreChannel(c);
    QVERIFY(dynamic_cast<S3StoreChannel *>(ch.get()));
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("s.txt")), "settings");
    const TransferResult r = ch->put(local, QStringLiteral("14设置.txt"), {}, nullptr);
    if (reason.isEmpty()) {
        QVERIFY2(r.ok(), qPrintable(r.reason));
        QCOMPARE(folder->object(QStringLiteral("14设置.txt")), QByteArray("settings"));
        QVERIFY(ch->remove(QStringLiteral("14设置.txt")).ok());
        return;
    }
    QVERIFY(!r.ok());
    QVERIFY2(r.reason.split(QLatin1Char('\n')).first().startsWith(reason), qPrintable(r.reason));
    QVERIFY(!folder->has(QStringLiteral("14设置.txt")));
}

QTEST_GUILESS_MAIN(StoreChannelTest)
#include "storechannel_test.moc"
