#include "config.h"
#include "fileops/curlstorechannel.h"
#include "fileops/localstorechannel.h"
#include "ftpfixture.h"
#include "testdatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The channel on both stores: a folder of the shared FTP server (GBK names, active mode) and
// the local store folder of the embedded default.
class StoreChannelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void binaryRoundTrip_data();
    void binaryRoundTrip();
    void gbkNameOnTheWire();
    void utf8CodePageSetting();
    void passiveMode();
    void hostileNamesNeverTravel_data();
    void hostileNamesNeverTravel();
    void nameOutsideTheCodePage();
    void failedGetKeepsEarlierCopy_data();
    void failedGetKeepsEarlierCopy();
    void unreachableServer();
    void badSettingsAreNamed_data();
    void badSettingsAreNamed();
    void cancelStopsTransfer();

private:
    std::unique_ptr<StoreChannel> channel(const QString &kind);
    QString storedPath(const QString &kind, const QString &name) const;

    QTemporaryDir m_tmp;
    std::unique_ptr<SharedFtpFolder> m_ftp;
};

std::unique_ptr<StoreChannel> StoreChannelTest::channel(const QString &kind) {
    if (kind == QLatin1String("local"))
        return std::make_unique<LocalStoreChannel>(m_tmp.filePath(QStringLiteral("store")));
    if (!m_ftp)
        m_ftp = std::make_unique<SharedFtpFolder>();
    if (!m_ftp->ok())
        return nullptr;
    CurlStoreChannel::Settings s;
    s.url = m_ftp->url();
    s.user = QStringLiteral("tarnwick");
    s.password = QStringLiteral("290165");
    return std::make_unique<CurlStoreChannel>(s);
}

QString StoreChannelTest::storedPath(const QString &kind, const QString &name) const {
    return kind == QLatin1String("local") ? m_tmp.filePath(QStringLiteral("store/") + name)
                                          : m_ftp->path() + QLatin1Char('/') + name;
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

QString writeFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(data);
    return path;
}

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void addKinds() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("ftp") << QStringLiteral("ftp");
    QTest::newRow("local") << QStringLiteral("local");
}
} // namespace

#define NEED_CHANNEL(ch)                                                                           \
    OSTRELLE_REQUIRE((ch) != nullptr, m_ftp ? m_ftp->skipReason() : QStringLiteral("no store"))

void StoreChannelTest::binaryRoundTrip_data() {
    addKinds();
}

void StoreChannelTest::binaryRoundTrip() {
    QFETCH(QString, kind);
    auto ch = channel(kind);
    NEED_CHANNEL(ch);
    const QByteArray data = binaryBlob();
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("blob.bin")), data);
    const QString name = QStringLiteral("12二进制 文件.bin");

    QList<qint64> seen;
    const auto progress = [&](qint64 done, qint64) { seen << done; };
    TransferResult r = ch->put(local, name, progress, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(readFile(storedPath(kind, name)), data);
    qint64 bytes = -1;
    QVERIFY(ch->size(name, &bytes).ok());
    QCOMPARE(bytes, qint64(data.size()));
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last(), qint64(data.size()));

    const QString back = m_tmp.filePath(QStringLiteral("back.bin"));
    r = ch->get(name, back, {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(readFile(back), data);

    QVERIFY(ch->remove(name).ok());
    QVERIFY(!QFile::exists(storedPath(kind, name)));
    QCOMPARE(ch->size(name, &bytes).code, TransferResult::Code::NotFound);
    // A second delete of the same name: no such file, told apart from other failures.
    QCOMPARE(ch->remove(name).code, TransferResult::Code::NotFound);
}

void StoreChannelTest::gbkNameOnTheWire() {
    auto ch = channel(QStringLiteral("ftp"));
    NEED_CHANNEL(ch);
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("r.doc")), "report");
    QVERIFY(ch->put(local, QStringLiteral("37报告.doc"), {}, nullptr).ok());
    // The server decodes the control channel as GBK: the name lands unchanged only when it
    // travelled as GBK bytes.
    QCOMPARE(QDir(m_ftp->path()).entryList(QDir::Files), QStringList{QStringLiteral("37报告.doc")});
    QByteArray wire;
    QVERIFY(static_cast<CurlStoreChannel *>(ch.get())->encodeName(QStringLiteral("报告"), &wire));
    QCOMPARE(wire.toHex(), QByteArray("b1a8b8e6"));
    QVERIFY(ch->remove(QStringLiteral("37报告.doc")).ok());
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

void StoreChannelTest::passiveMode() {
    if (!m_ftp)
        m_ftp = std::make_unique<SharedFtpFolder>();
    OSTRELLE_REQUIRE(m_ftp->ok(), m_ftp->skipReason());
    Config c = Config::fromFile(m_tmp.filePath(QStringLiteral("none.conf")));
    c.storeUrl = m_ftp->url();
    c.storePassive = true;
    auto ch = makeStoreChannel(c);
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("p.txt")), "passive");
    TransferResult r = ch->put(local, QStringLiteral("1被动.txt"), {}, nullptr);
    QVERIFY2(r.ok(), qPrintable(r.reason));
    QCOMPARE(readFile(m_ftp->path() + QStringLiteral("/1被动.txt")), QByteArray("passive"));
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
    for (const char *kind : {"ftp", "local"})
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
    qint64 bytes;
    QVERIFY(!ch->size(name, &bytes).ok());
    // Nothing was deleted by an injected command, nothing written outside the folder.
    QVERIFY(QFile::exists(storedPath(kind, QStringLiteral("sentinel.txt"))));
    QVERIFY(!QFile::exists(m_tmp.filePath(QStringLiteral("x.txt"))));
    QVERIFY(!QFile::exists(storedPath(kind, QStringLiteral("a.txt"))));
    QVERIFY(ch->remove(QStringLiteral("sentinel.txt")).ok());
}

void StoreChannelTest::nameOutsideTheCodePage() {
    auto ch = channel(QStringLiteral("ftp"));
    NEED_CHANNEL(ch);
    // GBK has no emoji: sent as "?" it would land under another name.
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("e.txt")), "emoji");
    const QStringList before = QDir(m_ftp->path()).entryList(QDir::Files);
    QVERIFY(!ch->nameProblem(QStringLiteral("1😀.txt")).isEmpty());
    QVERIFY(!ch->put(local, QStringLiteral("1😀.txt"), {}, nullptr).ok());
    QCOMPARE(QDir(m_ftp->path()).entryList(QDir::Files), before);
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
    const TransferResult r = ch->get(QStringLiteral("9缺失.txt"), earlier, {}, nullptr);
    QCOMPARE(r.code, TransferResult::Code::NotFound);
    QVERIFY(!r.reason.isEmpty());
    QCOMPARE(readFile(earlier), QByteArray("earlier copy"));
    QCOMPARE(QDir(m_tmp.filePath(QStringLiteral("keep"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("9缺失.txt")});
}

void StoreChannelTest::unreachableServer() {
    CurlStoreChannel::Settings s;
    s.url = QStringLiteral("ftp://127.0.0.1:%1/").arg(unusedPort());
    CurlStoreChannel ch(s);
    const QString local = writeFile(m_tmp.filePath(QStringLiteral("u.bin")), "x");
    TransferResult r = ch.put(local, QStringLiteral("1u.bin"), {}, nullptr);
    QCOMPARE(r.code, TransferResult::Code::Failed);
    QVERIFY2(r.reason.startsWith(QStringLiteral("无法连接到文件服务器")), qPrintable(r.reason));
    // Refused connections are not "no such file": a delete must not pass as done.
    QCOMPARE(ch.remove(QStringLiteral("1u.bin")).code, TransferResult::Code::Failed);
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

void StoreChannelTest::cancelStopsTransfer() {
    auto ch = channel(QStringLiteral("local"));
    const QString local =
        writeFile(m_tmp.filePath(QStringLiteral("c.bin")), QByteArray(1 << 20, 'c'));
    std::atomic_bool cancel{true};
    QCOMPARE(ch->put(local, QStringLiteral("1c.bin"), {}, &cancel).code,
             TransferResult::Code::Cancelled);
    QVERIFY(!QFile::exists(storedPath(QStringLiteral("local"), QStringLiteral("1c.bin"))));
}

QTEST_GUILESS_MAIN(StoreChannelTest)
#include "storechannel_test.moc"
