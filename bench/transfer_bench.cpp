// Stores and downloads a 200 MB file through a real FTP server on loopback with the store and
// download commands, and does the same with the curl command line in the same run. Prints
// the time ratios and the client's peak memory over idle (files stream through small
// buffers, never held whole).

#include "appcontext.h"
#include "benchsupport.h"
#include "clock.h"
#include "config.h"
#include "database/database.h"
#include "fileops/downloadoperation.h"
#include "fileops/storeoperation.h"
#include "fileops/transferwindow.h"
#include "prompter.h"
#include "session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 kFileSize = 200LL * 1024 * 1024;
constexpr int kRounds = 3;

class BenchPrompter : public Prompter {
public:
    bool ask(const QString &, const QString &, Icon) override { return true; }
    void tell(const QString &text, const QString &, Icon) override { last = text; }
    QString openFile(const QString &, const QString &) override { return file; }
    QString browseFolder(const QString &) override { return QString(); }
    QString file;
    QString last;
};

class BenchWindow : public TransferWindow {
public:
    bool hasSelectedNode() const override { return true; }
    QString selectedNodeText() const override { return QStringLiteral("文档"); }
    QString currentFolder() const override { return QStringLiteral("文档"); }
    QString remark() const override { return QStringLiteral("bench"); }
    void clearRemark() override {}
    bool hasSelectedItem() const override { return true; }
    QString selectedItemText() const override { return item; }
    void minimizeMain() override {}
    void maximizeMain() override {}
    void showProgress() override {}
    void closeProgress() override {}
    void setProgressRange(qint64) override {}
    void setProgressValue(qint64) override { ++updates; }
    QString item;
    int updates = 0;
};

qint64 statusKb(const char *key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Starts the peak (VmHWM) afresh from the present size.
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool waitForPort(int port) {
    for (int i = 0; i < 100; ++i) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(port));
        if (s.waitForConnected(100))
            return true;
        QThread::msleep(50);
    }
    return false;
}

bool writeSample(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint64 x = 0x9e3779b97f4a7c15ULL;
    for (qint64 done = 0; done < kFileSize; done += block.size()) {
        auto *words = reinterpret_cast<quint64 *>(block.data());
        for (int i = 0; i < block.size() / 8; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[i] = x;
        }
        if (f.write(block) != block.size())
            return false;
    }
    return true;
}

template <typename Op, typename... Args> double runOp(Op &op, Args... args) {
    QEventLoop loop;
    QObject::connect(&op, &Op::finished, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    op.start(args...);
    if (op.running())
        loop.exec();
    return t.nsecsElapsed() / 1e9;
}

double runCurl(const QStringList &args) {
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral("curl"), args);
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "curl failed: %s\n", p.readAllStandardError().constData());
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    const QString root = work.filePath(QStringLiteral("ftproot"));
    QDir().mkpath(root);
    const int port = freePort();
    QProcess server;
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(OSTRELLE_SOURCE_DIR "/scripts/ftpserver.py"),
                  QStringLiteral("--port"), QString::number(port), QStringLiteral("--root"), root});
    if (!server.waitForStarted() || !waitForPort(port)) {
        std::fprintf(stderr, "the FTP server did not start\n");
        return 1;
    }
    const QString url = QStringLiteral("ftp://127.0.0.1:%1/").arg(port);

    const QString sample = work.filePath(QStringLiteral("报告.bin"));
    if (!writeSample(sample)) {
        std::fprintf(stderr, "cannot write the sample file\n");
        return 1;
    }

    Config config = Bench::sqliteConfig(work);
    config.downloadDir = work.filePath(QStringLiteral("data/Download"));
    config.storeUrl = url;
    Database db(config);
    if (!db.openConn()) {
        std::fprintf(stderr, "cannot open the database\n");
        return 1;
    }
    Session session;
    session.user = QStringLiteral("bench");
    session.nodePath = QStringLiteral("bench\\文档");
    BenchPrompter prompter;
    prompter.file = sample;
    SystemClock clock;
    BenchWindow window;
    AppContext ctx{session, db, prompter, config, clock};
    StoreOperation store(ctx, window);
    DownloadOperation download(ctx, window);

    const QStringList login{QStringLiteral("-sS"), QStringLiteral("--ftp-port"),
                            QStringLiteral("-"), QStringLiteral("--user"),
                            QStringLiteral("tarnwick:290165")};
    const QString curlCopy = work.filePath(QStringLiteral("curl-copy.bin"));

    std::vector<double> ourPut, ourGet, curlPut, curlGet;
    qint64 idleKb = 0, peakPutKb = 0, peakGetKb = 0;
    for (int round = 0; round < kRounds; ++round) {
        // The client: store (a new stamp each round keeps the names apart), then download.
        idleKb = statusKb("VmRSS:");
        resetPeak();
        ourPut.push_back(runOp(store));
        peakPutKb = std::max(peakPutKb, statusKb("VmHWM:") - idleKb);
        if (prompter.last.startsWith(QStringLiteral("存储失败")))
            std::fprintf(stderr, "store failed: %s\n", qPrintable(prompter.last));
        window.item = store.remoteName();
        resetPeak();
        ourGet.push_back(runOp(download, DownloadOperation::Variant::Menu));
        peakGetKb = std::max(peakGetKb, statusKb("VmHWM:") - idleKb);
        QFile::remove(root + QLatin1Char('/') + store.remoteName());
        QFile::remove(download.localPathFor(store.remoteName()));
        QSqlQuery(db.db()).exec(QStringLiteral("delete from lbname"));

        // The reference: the curl command line against the same server.
        curlPut.push_back(runCurl(QStringList(login) << QStringLiteral("-T") << sample
                                                     << url + QStringLiteral("curl.bin")));
        curlGet.push_back(runCurl(QStringList(login) << QStringLiteral("-o") << curlCopy
                                                     << url + QStringLiteral("curl.bin")));
        QFile::remove(root + QStringLiteral("/curl.bin"));
        QFile::remove(curlCopy);
    }
    server.kill();
    server.waitForFinished();

    const double mb = kFileSize / 1048576.0;
    const double put = Bench::median(ourPut), get = Bench::median(ourGet);
    const double cput = Bench::median(curlPut), cget = Bench::median(curlGet);
    std::printf("transfer of %.0f MB through pyftpdlib on loopback, median of %d rounds\n", mb,
                kRounds);
    std::printf("  store:    client %.2f s (%.0f MB/s), curl %.2f s (%.0f MB/s), ratio %.2f (goal "
                "<= 1.1)\n",
                put, mb / put, cput, mb / cput, put / cput);
    std::printf("  download: client %.2f s (%.0f MB/s), curl %.2f s (%.0f MB/s), ratio %.2f (goal "
                "<= 1.1)\n",
                get, mb / get, cget, mb / cget, get / cget);
    std::printf(
        "  peak memory over idle: store %.1f MB, download %.1f MB (goal < 64 MB); idle %.1f MB\n",
        peakPutKb / 1024.0, peakGetKb / 1024.0, idleKb / 1024.0);
    std::printf("  progress updates drawn: %d\n", window.updates);
    return 0;
}
