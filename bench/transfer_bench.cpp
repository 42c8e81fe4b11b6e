// Stores and downloads a 200 MB file through real FTP servers on loopback with the program's
// store and download commands, against the curl command line doing the same and cp as the
// local limit. Every contender is a whole process timed from its start to its exit (the client
// is this program run again in a one-command mode), so start-up, login and the checks around
// the transfer all count; their rounds are interleaved, each round in the other order, so that
// the machine's moods fall on both. Prints the median and the spread (min-max) of each, the
// ratios to curl, and the client's peak memory over idle (files stream through small buffers,
// never held whole). A second line gives the command alone, as each times itself: the client
// from the command's start to its end (its record written), curl its own time_total (from the
// connection to the end of the transfer, before it says QUIT).
//
//   bench_transfer [rounds]
//
// Servers: pyftpdlib (an instance of its own) and the vsftpd of scripts/services, read from the
// OSTRELLE_TEST_VSFTPD_* variables of its environment file.

#include "appcontext.h"
#include "benchsupport.h"
#include "clock.h"
#include "config.h"
#include "database/database.h"
#include "fileops/downloadoperation.h"
#include "fileops/progressview.h"
#include "fileops/remotenaming.h"
#include "fileops/storeoperation.h"
#include "prompter.h"
#include "session.h"
#include "sqlstorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

using Bench::balancedRounds;
using Bench::ratios;
using Bench::Run;
using Bench::Spread;
using Bench::spreadOf;
using Bench::timeProcess;

constexpr qint64 kFileSize = 200LL * 1024 * 1024;
constexpr int kMinRounds = 7;
const char kUserVar[] = "OSTRELLE_BENCH_FTP_USER";
const char kPasswordVar[] = "OSTRELLE_BENCH_FTP_PASSWORD";

class BenchPrompter : public Prompter {
public:
    bool ask(const QString &, const QString &, Icon) override { return true; }
    void tell(const QString &text, const QString &, Icon) override { told << text; }
    QString openFile(const QString &, const QString &) override { return file; }
    QStringList openFiles(const QString &, const QString &) override { return {file}; }
    QString browseFolder(const QString &) override { return QString(); }
    QString file;
    QStringList told;
};

class BenchWindow : public ProgressView {
public:
    void clearRemark() override {}
    void minimizeMain() override {}
    void maximizeMain() override {}
    void showProgress() override {}
    void closeProgress() override {}
    void setProgressRange(qint64) override {}
    void setProgressValue(qint64) override { ++updates; }
    bool openFolder(const QString &) override { return true; }
    int updates = 0;
};

enum class Command { Store, Download };

// The one place that runs the program's store and download commands, as the main window does.
// Store: the file dialog answers with fileOrName, the local file; gives the remote name it was
// stored under. Download: fileOrName is the list's selected remote name; gives it back. Empty
// when the command did not succeed.
QString runCommand(Command command, const AppContext &ctx, BenchPrompter &prompter,
                   BenchWindow &window, const QString &fileOrName) {
    QEventLoop loop;
    if (command == Command::Store) {
        prompter.file = fileOrName;
        StoreOperation store(ctx, window);
        QObject::connect(&store, &StoreOperation::finished, &loop, &QEventLoop::quit);
        store.start({QStringLiteral("文档"),
                     folderKey(QStringLiteral("文档"), ctx.session.user + QStringLiteral("\\文档")),
                     QStringLiteral("bench"),
                     QString(),
                     {}});
        if (store.running())
            loop.exec();
        return prompter.told.contains(QStringLiteral("存储完毕!")) ? store.remoteName() : QString();
    }
    DownloadOperation download(ctx, window);
    QObject::connect(&download, &DownloadOperation::finished, &loop, &QEventLoop::quit);
    download.start({fileOrName}, DownloadOperation::Variant::Menu);
    if (download.running())
        loop.exec();
    return prompter.told.contains(QStringLiteral("下载成功")) ? fileOrName : QString();
}

// A client whose commands run in this process: the account bench, its database open, the
// dialogue answered by the benchmark.
struct BenchClient {
    explicit BenchClient(const Config &c) : config(c), db(c), storage(db) {
        session.user = QStringLiteral("bench");
    }
    bool open() {
        if (db.openConn())
            return true;
        std::fprintf(stderr, "cannot open the database: %s\n", qPrintable(db.lastError()));
        return false;
    }
    // The store or download command; see runCommand. The messages of the last command only.
    QString run(Command command, const QString &fileOrName) {
        prompter.told.clear();
        const AppContext ctx{session, prompter, config, clock, storage};
        return runCommand(command, ctx, prompter, window, fileOrName);
    }
    QString told() const { return prompter.told.join(QLatin1Char('\n')); }

    Config config;
    Database db;
    Session session;
    BenchPrompter prompter;
    SystemClock clock;
    BenchWindow window;
    SqlStorage storage;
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

// The client's SQLite database in dbFolder, its downloads in work.
Config benchConfig(const QString &work, const QString &dbFolder, const QString &url) {
    Config config = Bench::sqliteConfig(dbFolder);
    config.downloadDir = work + QStringLiteral("/data/Download");
    config.storeUrl = url;
    config.storeUser = qEnvironmentVariable(kUserVar);
    config.storePassword = qEnvironmentVariable(kPasswordVar);
    return config;
}

// One command in a process of its own:
//   bench_transfer --one store|download <work> <database folder> <url> <file or remote name>
// Prints the peak memory over idle in KB, the progress updates drawn, the seconds the command
// took from its start to its end, and the remote name.
int runOne(const QStringList &args) {
    if (args.size() != 7)
        return 2;
    const Command command = args[2] == QLatin1String("store") ? Command::Store : Command::Download;
    BenchClient client(benchConfig(args[3], args[4], args[5]));
    if (!client.open())
        return 1;

    const qint64 idleKb = statusKb("VmRSS:");
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    const QString name = client.run(command, args[6]);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const qint64 peakKb = statusKb("VmHWM:") - idleKb;
    if (name.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(client.told()));
        return 1;
    }
    std::printf("%lld %d %.6f %s\n", peakKb, client.window.updates, seconds,
                name.toUtf8().constData());
    return 0;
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

// Empties a folder, whatever the code page of its names (vsftpd keeps GBK bytes).
void clearFolder(const QString &folder) {
    std::error_code error;
    for (const auto &entry :
         std::filesystem::directory_iterator(QFile::encodeName(folder).toStdString(), error))
        std::filesystem::remove(entry.path(), error);
}

// libcurl in this process doing what the curl command line above does: the same options the
// tool sets for these transfers (active mode on the control connection's address, its
// 100 KB receive buffer, the default 64 KB upload buffer), stdio on the local file, and the
// connection closed (QUIT) before the clock stops, as the client's command closes its own.
size_t curlRead(char *buffer, size_t size, size_t count, void *file) {
    return std::fread(buffer, size, count, static_cast<FILE *>(file));
}

size_t curlWrite(char *buffer, size_t size, size_t count, void *file) {
    return std::fwrite(buffer, size, count, static_cast<FILE *>(file));
}

bool curlInProcess(bool upload, const QString &url, const QString &user, const QString &password,
                   const QString &localPath, double *seconds) {
    QElapsedTimer t;
    t.start();
    FILE *file = std::fopen(QFile::encodeName(localPath).constData(), upload ? "rb" : "wb");
    if (!file)
        return false;
    CURL *c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_USERNAME, user.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 102400L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    if (upload) {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, &curlRead);
        curl_easy_setopt(c, CURLOPT_READDATA, file);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(kFileSize));
    } else {
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &curlWrite);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, file);
    }
    const CURLcode code = curl_easy_perform(c);
    curl_easy_cleanup(c);
    const bool closed = std::fclose(file) == 0;
    *seconds = t.nsecsElapsed() / 1e9;
    if (code != CURLE_OK)
        std::fprintf(stderr, "libcurl: %s\n", curl_easy_strerror(code));
    return code == CURLE_OK && closed;
}

struct Server {
    QString label;
    QString url;    // ftp://host:port/folder/
    QString folder; // the same folder on disk
    QString user;
    QString password;
};

// Whole processes, and the command alone as each contender times it: the client from the
// command's start to its end, curl its own time_total (from the connection to the transfer's end).
struct Series {
    std::vector<double> client, curl, clientCommand, curlTransfer, clientInProcess, curlInProcess;
};

void printLine(const char *what, const char *how, const std::vector<double> &client,
               const std::vector<double> &curl) {
    const double mb = kFileSize / 1048576.0;
    const Spread c = spreadOf(client), k = spreadOf(curl), r = spreadOf(ratios(client, curl));
    std::printf("  %-9s %-14s client %.3f s (%.3f-%.3f, %4.0f MB/s)  curl %.3f s (%.3f-%.3f, "
                "%4.0f MB/s)  ratio %.2f (paired %.2f, rounds %.2f-%.2f)\n",
                what, how, c.median, c.min, c.max, mb / c.median, k.median, k.min, k.max,
                mb / k.median, c.median / k.median, r.median, r.min, r.max);
}

void printSeries(const char *what, const Series &s) {
    printLine(what, "whole process", s.client, s.curl);
    printLine("", "command alone", s.clientCommand, s.curlTransfer);
    printLine("", "in process", s.clientInProcess, s.curlInProcess);
}

struct Peaks {
    qint64 storeKb = 0, downloadKb = 0;
    long updates = 0, transfers = 0;
};

// Reads what a client process printed; gives the remote name.
QString noteChild(const Run &run, std::vector<double> *command, qint64 *peakKb, Peaks *peaks) {
    const QList<QByteArray> fields = run.out.trimmed().split(' ');
    if (fields.size() < 4)
        return QString();
    *peakKb = std::max(*peakKb, fields[0].toLongLong());
    peaks->updates += fields[1].toLong();
    ++peaks->transfers;
    command->push_back(fields[2].toDouble());
    return QString::fromUtf8(run.out.trimmed().split(' ').mid(3).join(' '));
}

// Rounds of store and download through one server, the client and curl in turn.
bool benchServer(const Server &server, const QString &work, const QString &dbFolder,
                 const QString &sample, int rounds, Peaks *peaks) {
    const QString self = QCoreApplication::applicationFilePath();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kUserVar), server.user);
    env.insert(QLatin1String(kPasswordVar), server.password);
    // curl reads the login from a file of the owner's, never from its command line.
    const QString netrc = work + QStringLiteral("/netrc");
    {
        QFile f(netrc);
        if (!f.open(QIODevice::WriteOnly) ||
            !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return false;
        f.write(QStringLiteral("machine 127.0.0.1 login %1 password %2\n")
                    .arg(server.user, server.password)
                    .toUtf8());
    }
    const QStringList curlArgs{QStringLiteral("-sS"),
                               QStringLiteral("--ftp-port"),
                               QStringLiteral("-"),
                               QStringLiteral("--netrc-file"),
                               netrc,
                               QStringLiteral("-w"),
                               QStringLiteral("%{time_total}")};
    const QString curlCopy = work + QStringLiteral("/curl-copy.bin");
    const QString downloads = work + QStringLiteral("/data/Download");
    const QString curlUrl = server.url + QStringLiteral("curl.bin");

    // The same commands in this process, as the open program runs them: no start-up on
    // either side, only the command and libcurl's transfer with its login and QUIT.
    Config inConfig = benchConfig(work, dbFolder, server.url);
    inConfig.storeUser = server.user;
    inConfig.storePassword = server.password;
    BenchClient client(inConfig);
    if (!client.open())
        return false;
    const QString curlCopyIn = work + QStringLiteral("/curl-copy-in.bin");
    const QString curlUrlIn = server.url + QStringLiteral("curl-in.bin");
    auto timed = [](std::vector<double> *into, const auto &command) {
        ::sync();
        QElapsedTimer t;
        t.start();
        const bool ok = command();
        into->push_back(t.nsecsElapsed() / 1e9);
        return ok;
    };

    Series store, download;
    for (int round = 0; round < rounds; ++round) {
        const bool clientFirst = round % 2 == 0;
        QString stored;
        auto clientStore = [&] {
            const Run run = timeProcess(self,
                                        {QStringLiteral("--one"), QStringLiteral("store"), work,
                                         dbFolder, server.url, sample},
                                        env);
            store.client.push_back(run.seconds);
            if (run.ok)
                stored = noteChild(run, &store.clientCommand, &peaks->storeKb, peaks);
            return run.ok && !stored.isEmpty();
        };
        auto curlStore = [&] {
            const Run run =
                timeProcess(QStringLiteral("curl"),
                            QStringList(curlArgs) << QStringLiteral("-T") << sample << curlUrl);
            store.curl.push_back(run.seconds);
            store.curlTransfer.push_back(run.out.trimmed().toDouble());
            return run.ok;
        };
        auto clientDownload = [&] {
            const Run run = timeProcess(self,
                                        {QStringLiteral("--one"), QStringLiteral("download"), work,
                                         dbFolder, server.url, stored},
                                        env);
            download.client.push_back(run.seconds);
            return run.ok &&
                   noteChild(run, &download.clientCommand, &peaks->downloadKb, peaks) == stored;
        };
        auto curlDownload = [&] {
            const Run run =
                timeProcess(QStringLiteral("curl"),
                            QStringList(curlArgs) << QStringLiteral("-o") << curlCopy << curlUrl);
            download.curl.push_back(run.seconds);
            download.curlTransfer.push_back(run.out.trimmed().toDouble());
            return run.ok;
        };
        const bool ok = clientFirst
                            ? clientStore() && curlStore() && clientDownload() && curlDownload()
                            : curlStore() && clientStore() && curlDownload() && clientDownload();
        if (!ok)
            return false;

        QString storedIn;
        auto clientStoreIn = [&] {
            return timed(&store.clientInProcess, [&] {
                storedIn = client.run(Command::Store, sample);
                return !storedIn.isEmpty();
            });
        };
        auto curlStoreIn = [&] {
            double seconds = 0;
            ::sync();
            const bool done =
                curlInProcess(true, curlUrlIn, server.user, server.password, sample, &seconds);
            store.curlInProcess.push_back(seconds);
            return done;
        };
        auto clientDownloadIn = [&] {
            return timed(&download.clientInProcess,
                         [&] { return client.run(Command::Download, storedIn) == storedIn; });
        };
        auto curlDownloadIn = [&] {
            double seconds = 0;
            ::sync();
            const bool done =
                curlInProcess(false, curlUrlIn, server.user, server.password, curlCopyIn, &seconds);
            download.curlInProcess.push_back(seconds);
            return done;
        };
        const bool okIn =
            clientFirst
                ? clientStoreIn() && curlStoreIn() && clientDownloadIn() && curlDownloadIn()
                : curlStoreIn() && clientStoreIn() && curlDownloadIn() && clientDownloadIn();
        if (!okIn) {
            std::fprintf(stderr, "%s\n", qPrintable(client.told()));
            return false;
        }
        if (QFileInfo(curlCopy).size() != kFileSize || QFileInfo(curlCopyIn).size() != kFileSize ||
            QFileInfo(downloads + QLatin1Char('/') + stored).size() != kFileSize ||
            QFileInfo(downloads + QLatin1Char('/') + storedIn).size() != kFileSize) {
            std::fprintf(stderr, "a download came out short\n");
            return false;
        }
        clearFolder(server.folder);
        clearFolder(downloads);
        QFile::remove(curlCopy);
        QFile::remove(curlCopyIn);
        QSqlQuery(client.db.db()).exec(QStringLiteral("delete from lbname"));
    }
    std::printf("%s, %d rounds\n", qPrintable(server.label), rounds);
    printSeries("store", store);
    printSeries("download", download);
    return true;
}

// The vsftpd of scripts/services, or why there is none.
bool vsftpdServer(Server *server, QString *why) {
    const QString unavailable = qEnvironmentVariable("OSTRELLE_TEST_VSFTPD_UNAVAILABLE");
    if (!unavailable.isEmpty()) {
        *why = unavailable;
        return false;
    }
    const QString url = qEnvironmentVariable("OSTRELLE_TEST_VSFTPD_URL");
    const QString root = qEnvironmentVariable("OSTRELLE_TEST_VSFTPD_ROOT");
    if (url.isEmpty() || root.isEmpty()) {
        *why = QStringLiteral("no OSTRELLE_TEST_VSFTPD_URL: run it as "
                              "source $(scripts/services start) && build/bench/bench_transfer");
        return false;
    }
    // A folder of its own that vsftpd's account may write to; the driver is its owner.
    const QString folder =
        root + QStringLiteral("/bench-%1").arg(QCoreApplication::applicationPid());
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                           QFileDevice::WriteOther | QFileDevice::ExeOther)) {
        *why = QStringLiteral("cannot make a folder in ") + root;
        return false;
    }
    *server = {QStringLiteral("vsftpd (scripts/services)"),
               url + QDir(folder).dirName() + QLatin1Char('/'), folder,
               qEnvironmentVariable("OSTRELLE_TEST_VSFTPD_USER"),
               qEnvironmentVariable("OSTRELLE_TEST_VSFTPD_PASSWORD")};
    return true;
}

int runBench(int rounds) {
    QTemporaryDir work;
    // On loopback the servers write to the same disk as the client: a database there would
    // wait in its commit for the disk to take the file a server has just received, which on
    // a real site is another machine's disk. The client's database lives on a memory file
    // system when there is one, or where OSTRELLE_BENCH_DB_DIR says.
    QString dbParent = qEnvironmentVariable("OSTRELLE_BENCH_DB_DIR");
    if (dbParent.isEmpty())
        dbParent = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                                      : work.path();
    QTemporaryDir dbFolder(dbParent + QStringLiteral("/ostrelle-bench-XXXXXX"));
    if (!dbFolder.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(dbParent));
        return 1;
    }
    const QString root = work.filePath(QStringLiteral("ftproot"));
    QDir().mkpath(root);
    const int port = freePort();
    QProcess pyftpdlib;
    pyftpdlib.setStandardOutputFile(QProcess::nullDevice());
    pyftpdlib.setStandardErrorFile(QProcess::nullDevice());
    pyftpdlib.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(OSTRELLE_SOURCE_DIR "/scripts/ftpserver.py"),
                     QStringLiteral("--port"), QString::number(port), QStringLiteral("--root"),
                     root});
    if (!pyftpdlib.waitForStarted() || !waitForPort(port)) {
        std::fprintf(stderr, "the FTP server did not start\n");
        return 1;
    }
    const QString sample = work.filePath(QStringLiteral("报告.bin"));
    if (!writeSample(sample)) {
        std::fprintf(stderr, "cannot write the sample file\n");
        return 1;
    }
    std::printf("transfer of %.0f MB on loopback: whole processes, rounds interleaved, median "
                "(min-max)\nthe client's SQLite database in %s\n",
                kFileSize / 1048576.0, qPrintable(dbParent));

    std::vector<double> cp;
    const QString cpCopy = work.filePath(QStringLiteral("cp-copy.bin"));
    for (int round = 0; round < rounds; ++round) {
        cp.push_back(timeProcess(QStringLiteral("cp"), {sample, cpCopy}).seconds);
        QFile::remove(cpCopy);
    }
    const Spread c = spreadOf(cp);
    std::printf("cp (the local limit): %.3f s (%.3f-%.3f, %.0f MB/s)\n", c.median, c.min, c.max,
                kFileSize / 1048576.0 / c.median);

    Peaks peaks;
    const Server own{QStringLiteral("pyftpdlib (its own instance)"),
                     QStringLiteral("ftp://127.0.0.1:%1/").arg(port), root,
                     QStringLiteral("tarnwick"), QStringLiteral("290165")};
    bool ok = benchServer(own, work.path(), dbFolder.path(), sample, rounds, &peaks);
    pyftpdlib.kill();
    pyftpdlib.waitForFinished();

    Server vsftpd;
    QString why;
    if (vsftpdServer(&vsftpd, &why)) {
        ok = benchServer(vsftpd, work.path(), dbFolder.path(), sample, rounds, &peaks) && ok;
        clearFolder(vsftpd.folder);
        QDir().rmdir(vsftpd.folder);
    } else {
        std::printf("vsftpd: skipped (%s)\n", qPrintable(why));
    }
    std::printf("peak memory over idle: store %.1f MB, download %.1f MB (goal < 64 MB)\n",
                peaks.storeKb / 1024.0, peaks.downloadKb / 1024.0);
    if (peaks.transfers > 0)
        std::printf("progress updates drawn per transfer: %ld\n", peaks.updates / peaks.transfers);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args[1] == QLatin1String("--one"))
        return runOne(args);
    return runBench(
        balancedRounds(args.size() > 1 ? std::max(kMinRounds, args[1].toInt()) : kMinRounds));
}
