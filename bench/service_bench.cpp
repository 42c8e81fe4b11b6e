// The service (ostrelled) under load, started by the benchmark itself: TLS with the test
// certificate, a fresh PostgreSQL database of scripts/services, a local store folder.
//
// 1. Store and download of a 200 MB file with ServiceClient, in this process, against the curl
//    command line sending the same bytes to the same calls (a whole process), and libcurl in
//    this process with the command line's options; rounds interleaved, each round in the other
//    order, a flush to disk before every timed transfer. Median and spread (min-max).
// 2. The service's memory (VmHWM, VmRSS of /proc/<pid>/status) while 20 clients store and then
//    download files of 20 MB and of 100 MB at once: the peak must not follow the file size.
// 3. 20 clients x 50 mixed calls (store, download, delete, public and personal share, search),
//    each a thread with a ServiceClient of its own; operations per second and, afterwards, the
//    records or files lost or wrong (must be 0).
//
//   bench_service [rounds]
//   bench_service s3 [rounds]
//   bench_service s3-tls [rounds]
//
// With "s3" the service stores into a folder of the S3 gateway's bucket (the Ceph cluster of
// scripts/services) instead, and part 1 sets the client through the service against the curl
// command line talking S3 (--aws-sigv4) to the same gateway directly; part 2 follows on the
// same store, part 3 is left out. "s3-tls" does the same with the gateway's HTTPS endpoint (the
// test certificate) for the service and for curl.
//
// Needs the PostgreSQL server and the certificate of scripts/services (its environment file).

#include "benchsupport.h"
#include "catalogue/filecatalogue.h"
#include "config.h"
#include "database/database.h"
#include "service/serviceclient.h"
#include "serviceload.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using Bench::balancedRounds;
using Bench::ratios;
using Bench::Run;
using Bench::Spread;
using Bench::spreadOf;
using Bench::timeProcess;

// Sizes are in binary megabytes; the printed MB figures divide by this.
constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kFileSize = 200 * kMiB;
// A run with fewer rounds still runs, but main warns that its spread says little.
constexpr int kMinRounds = 7;
// Also the service's thread limit, written into its configuration by Site.
constexpr int kClients = 20;
// The number of calls each client makes in part 3.
constexpr int kOps = 50;
using ServiceLoad::certificate;
using ServiceLoad::folderKeyOf;
using ServiceLoad::kFolder;
using ServiceLoad::kPassword;
using ServiceLoad::LoadClient;
using ServiceLoad::noise;
using ServiceLoad::readAll;
using ServiceLoad::tlsKey;

// The service on a database of its own; stopped and the database dropped at the end.
class Site {
public:
    // Each step that fails sets m_reason and returns with m_ok still false; m_ok becomes true only
    // once the service has printed "listening on" and answered the health call.
    explicit Site(const QString &work, bool s3 = false, bool s3Tls = false) {
        if (!qEnvironmentVariableIsSet("OSTRELLE_TEST_PG_HOST")) {
            m_reason = QStringLiteral("no OSTRELLE_TEST_PG_HOST: run it as "
                                      "source $(scripts/services start) && "
                                      "build/bench/bench_service");
            return;
        }
        if (!QFileInfo::exists(certificate())) {
            m_reason = QStringLiteral("no test certificate at ") + certificate();
            return;
        }
        m_pg = std::make_unique<Bench::PgDatabase>(QStringLiteral("ostrelle_bench_service"));
        if (!m_pg->ok()) {
            m_reason = QStringLiteral("cannot create a database (see above)");
            return;
        }
        const QString dbName = m_pg->name();
        // Reading starts from a path in the fresh work folder; every store, lookup and database
        // setting the service needs is then set here.
        config = Config::fromFile(work + QStringLiteral("/none.conf"));
        config.dataDir = work + QStringLiteral("/data");
        config.storeFolder = work + QStringLiteral("/store");
        // Without s3, the store URL stays empty and the service stores into storeFolder.
        config.storeUrl.clear();
        if (s3) {
            // The reason takes OSTRELLE_TEST_S3_UNAVAILABLE's text when that variable is set.
            if (qEnvironmentVariableIsEmpty("OSTRELLE_TEST_S3_URL")) {
                m_reason = QStringLiteral("no S3 gateway: ") +
                           qEnvironmentVariable("OSTRELLE_TEST_S3_UNAVAILABLE",
                                                QStringLiteral("OSTRELLE_TEST_S3_URL is not set"));
                return;
            }
            const QUrl endpoint(
                qEnvironmentVariable(s3Tls ? "OSTRELLE_TEST_S3_TLS_URL" : "OSTRELLE_TEST_S3_URL"));
            // For s3-tls, an empty host means the HTTPS endpoint variable is unset or does not
            // parse as a URL.
            if (s3Tls && endpoint.host().isEmpty()) {
                m_reason = QStringLiteral("the S3 gateway has no HTTPS endpoint");
                return;
            }
            // The bucket folder carries this process's pid, so runs at the same time keep apart;
            // for example, pid 4242 gives bench-4242/.
            s3Folder = QStringLiteral("bench-%1/").arg(QCoreApplication::applicationPid());
            s3Objects = endpoint.toString() + QLatin1Char('/') +
                        qEnvironmentVariable("OSTRELLE_TEST_S3_BUCKET") + QLatin1Char('/') +
                        s3Folder;
            config.storeUrl = QStringLiteral("%1://%2:%3/%4/%5")
                                  .arg(s3Tls ? QStringLiteral("s3") : QStringLiteral("s3+http"))
                                  .arg(endpoint.host())
                                  .arg(endpoint.port(s3Tls ? 443 : 80))
                                  .arg(qEnvironmentVariable("OSTRELLE_TEST_S3_BUCKET"), s3Folder);
            config.storeAccessKey = qEnvironmentVariable("OSTRELLE_TEST_S3_ACCESS_KEY");
            config.storeSecretKey = qEnvironmentVariable("OSTRELLE_TEST_S3_SECRET_KEY");
            config.storeRegion = qEnvironmentVariable("OSTRELLE_TEST_S3_REGION");
            if (s3Tls)
                config.storeCaFile = qEnvironmentVariable("OSTRELLE_TEST_S3_CA");
            // The parts of the multipart uploads, when not the channel's own size.
            config.storePartMiB = qEnvironmentVariableIntValue("OSTRELLE_BENCH_PART_MIB");
        }
        config.lookupUrl.clear();
        config.dbDriver = QStringLiteral("QPSQL");
        // config.serviceHost takes the PostgreSQL host here.
        config.serviceHost = qEnvironmentVariable("OSTRELLE_TEST_PG_HOST");
        config.dbPort = qEnvironmentVariable("OSTRELLE_TEST_PG_PORT").toInt();
        config.dbUser = qEnvironmentVariable("OSTRELLE_TEST_PG_USER");
        config.dbPassword = qEnvironmentVariable("OSTRELLE_TEST_PG_PASSWORD");
        config.dbName = dbName;
        // The store folder is created in every mode; part 3 lists its files.
        QDir().mkpath(config.storeFolder);
        // This process's own connection to the new database; part 3 checks the records through it.
        db = std::make_unique<Database>(config);
        if (!db->openConn()) {
            m_reason = QStringLiteral("cannot open the database: ") + db->lastError();
            return;
        }
        const Result laid =
            Database::runScript(db->db(), Database::schemaFor(QStringLiteral("QPSQL")));
        if (!laid) {
            m_reason = QStringLiteral("cannot lay the schema down: ") + laid.reason;
            return;
        }
        const QString path = work + QStringLiteral("/ostrelled.conf");
        int port = 0;
        {
            // Listening on port 0 lets the system pick a free loopback port; the probe closes at
            // the end of the block so the service can bind that port.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            port = probe.serverPort();
        }
        // The saved configuration is then extended in place; QSettings writes its keys when s is
        // destroyed at the end of the block, so the file is complete before the service starts.
        if (!config.save(path)) {
            m_reason = QStringLiteral("cannot write the service's configuration");
            return;
        }
        {
            QSettings s(path, QSettings::IniFormat);
            s.setValue(QStringLiteral("listen/address"), QStringLiteral("127.0.0.1"));
            s.setValue(QStringLiteral("listen/port"), port);
            s.setValue(QStringLiteral("tls/certificate"), certificate());
            s.setValue(QStringLiteral("tls/key"), tlsKey());
            // Every one of the 20 clients is served at once.
            s.setValue(QStringLiteral("limits/threads"), kClients);
            // The clients stand for people at many addresses: all register from this one.
            s.setValue(QStringLiteral("throttle/registrations"), 1000000);
        }
        url = QStringLiteral("https://127.0.0.1:%1").arg(port);
        // What the service prints goes to a file: a pipe that nobody reads while the clients
        // run would fill up and stop the service at its next log line.
        const QString log = work + QStringLiteral("/ostrelled.log");
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(log);
        // OSTRELLE_SERVICE is a string literal macro holding the service program's path.
        m_process.start(QStringLiteral(OSTRELLE_SERVICE), {QStringLiteral("--config"), path});
        QByteArray printed;
        // Polls the log every 100 ms for up to 20 s; the loop also ends when the process has not
        // started within 10 s or has exited, and the log read after it becomes the reason.
        const QDeadlineTimer deadline(20000);
        while (m_process.waitForStarted(10000) && !deadline.hasExpired() &&
               m_process.state() != QProcess::NotRunning) {
            m_process.waitForFinished(100);
            printed = readAll(log);
            if (printed.contains("listening on")) {
                // The health call goes through the same client settings the benchmarks use, so TLS
                // and the certificate are checked too.
                m_ok = client().request("GET", QStringLiteral("/v1/health"), QByteArray()).ok();
                if (!m_ok)
                    m_reason = QStringLiteral("ostrelled does not answer");
                return;
            }
        }
        printed = readAll(log);
        m_reason = QStringLiteral("ostrelled did not start: ") + QString::fromLocal8Bit(printed);
    }

    // The service is asked to stop first, with 15 s to finish before it is killed; the own
    // connection is then closed before m_pg drops the database, so no connection of this process
    // remains on it.
    ~Site() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(15000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
        db.reset();
        m_pg.reset();
    }

    bool ok() const { return m_ok; }
    QString reason() const { return m_reason; }
    // processId is 0 when no process runs; processSeconds returns 0 for that.
    qint64 pid() const { return m_process.processId(); }

    // Each call returns a new client with no session of its own; account signs one in.
    ServiceClient client() const {
        ServiceClient::Settings settings;
        settings.url = url;
        settings.caFile = certificate();
        // The long transfers of many clients at once share two cores.
        settings.timeoutMs = 120000;
        return ServiceClient(settings);
    }

    // A client signed in to a new account name with the folder 资料.
    bool account(const QString &name, ServiceClient *c) const {
        // Registers, signs in, then adds the folder; a failure at any step returns false, and
        // callers print the client's lastResponse reason.
        if (!c->registerAccount(name, kPassword, kPassword).ok() ||
            !c->signIn(name, kPassword, false).ok())
            return false;
        return c->addFolder(kFolder, 0).ok();
    }

    // The configuration as written for the service; the S3 part reads the keys and CA file from it
    // for curl.
    Config config;
    std::unique_ptr<Database> db;
    QString url;
    // On the S3 store: the folder of the bucket, and its objects' address on the gateway.
    QString s3Folder;
    QString s3Objects;

private:
    QProcess m_process;
    std::unique_ptr<Bench::PgDatabase> m_pg; // dropped at the end
    QString m_reason;
    bool m_ok = false;
};

// One kMiB block is written repeatedly, so the file ends at the first whole MiB at or above size;
// every size here is a whole number of MiB, for example 200 writes for 200 MiB.
bool writeSample(const QString &path, qint64 size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block = noise(kMiB, quint64(size));
    for (qint64 done = 0; done < size; done += block.size())
        if (f.write(block) != block.size())
            return false;
    return true;
}

// Sizes are compared first so a short download fails without reading; then MiB chunks are compared
// in order, and a file that cannot be opened counts as different.
bool sameFiles(const QString &a, const QString &b) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd())
        if (fa.read(kMiB) != fb.read(kMiB))
            return false;
    return true;
}

// Throughput is file MiB over median seconds, for example 200 / 0.8 s = 250 MB/s; the first ratio
// divides the two medians, and the paired figures are the spread of ratios(client, reference).
void printLine(const char *what, const char *other, const std::vector<double> &client,
               const std::vector<double> &reference) {
    const double mb = kFileSize / double(kMiB);
    const Spread c = spreadOf(client), k = spreadOf(reference),
                 q = spreadOf(ratios(client, reference));
    std::printf("  %-9s client %.3f s (%.3f-%.3f, %4.0f MB/s)  %-16s %.3f s (%.3f-%.3f, "
                "%4.0f MB/s)  ratio %.2f (paired %.2f, rounds %.2f-%.2f)\n",
                what, c.median, c.min, c.max, mb / c.median, other, k.median, k.min, k.max,
                mb / k.median, c.median / k.median, q.median, q.min, q.max);
}

// libcurl in this process with what the curl command line sets for `-T file -X POST` and for
// `-o file`: its 100 KB receive buffer, stdio on the local file, the same headers.
size_t curlRead(char *buffer, size_t size, size_t count, void *file) {
    // Hands libcurl's buffer to stdio reading the local file.
    return std::fread(buffer, size, count, static_cast<FILE *>(file));
}

// Writes the received bytes straight into the local file.
size_t curlWrite(char *buffer, size_t size, size_t count, void *file) {
    return std::fwrite(buffer, size, count, static_cast<FILE *>(file));
}

// One transfer with a fresh easy handle; the URL carries the whole call, and authorization is a
// complete header line.
bool libcurlTransfer(bool upload, const QByteArray &url, const QByteArray &authorization,
                     const QString &localPath) {
    // Binary modes; the file is opened before the handle, so a failed open leaves nothing to free.
    FILE *file = std::fopen(QFile::encodeName(localPath).constData(), upload ? "rb" : "wb");
    if (!file)
        return false;
    CURL *c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_CAINFO, QFile::encodeName(certificate()).constData());
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 102400L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    // HTTP answers of 400 and above make curl_easy_perform fail, as --fail does for the command
    // line.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_slist *headers = curl_slist_append(nullptr, authorization.constData());
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    QByteArray answer;
    if (upload) {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        // CURLOPT_UPLOAD alone would send PUT; the custom request makes it POST, as -T with -X
        // POST does.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "POST");
        curl_easy_setopt(c, CURLOPT_READFUNCTION, &curlRead);
        curl_easy_setopt(c, CURLOPT_READDATA, file);
        // The size is always kFileSize, so the upload path serves only the 200 MB sample.
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(kFileSize));
        // The service's reply to a store is collected in answer instead of going to standard
        // output, libcurl's default.
        curl_easy_setopt(
            c, CURLOPT_WRITEFUNCTION, +[](char *data, size_t size, size_t count, void *into) {
                static_cast<QByteArray *>(into)->append(data, qsizetype(size * count));
                return size * count;
            });
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    } else {
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &curlWrite);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, file);
    }
    const CURLcode code = curl_easy_perform(c);
    // Headers and handle are freed whatever the outcome; fclose then flushes stdio, so a download
    // counts only when its last bytes reached the file.
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    const bool closed = std::fclose(file) == 0;
    if (code != CURLE_OK)
        std::fprintf(stderr, "libcurl: %s\n", curl_easy_strerror(code));
    return code == CURLE_OK && closed;
}

QByteArray query(const QString &value) {
    // Names such as 报告.bin go into the URL percent-encoded from UTF-8.
    return QUrl::toPercentEncoding(value);
}

// Part 1: the 200 MB file, rounds interleaved.
bool benchTransfer(const Site &site, const QString &work, int rounds) {
    // One account serves all three ways, so each store goes to the same folder with the same
    // token.
    ServiceClient client = site.client();
    const QString user = QStringLiteral("bigfile");
    if (!site.account(user, &client)) {
        std::fprintf(stderr, "cannot make the account: %s\n",
                     qPrintable(client.lastResponse().reason));
        return false;
    }
    const QString folder = folderKeyOf(user);
    const QString sample = work + QStringLiteral("/报告.bin");
    if (!writeSample(sample, kFileSize)) {
        std::fprintf(stderr, "cannot write the sample file\n");
        return false;
    }
    // The token goes to curl in a header file of the owner's, never on its command line.
    const QByteArray authorization = "Authorization: Bearer " + client.token().toLatin1();
    // curl reads header lines from the file named after -H @, so the token stays off every
    // process's argument list.
    const QString headerFile = work + QStringLiteral("/headers");
    {
        QFile f(headerFile);
        if (!f.open(QIODevice::WriteOnly) ||
            !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return false;
        f.write(authorization + "\nContent-Type: application/octet-stream\n");
    }
    const QByteArray base = site.url.toUtf8();
    // Example: stamp 1002 with curl.bin gives /v1/files?folder=<encoded
    // folder>&name=curl.bin&remark=bench&stamp=1002.
    auto storeUrl = [&](const QString &bare, qint64 stamp) {
        QByteArray url = base;
        url += "/v1/files?folder=";
        url += query(folder);
        url += "&name=";
        url += query(bare);
        url += "&remark=bench&stamp=";
        url += QByteArray::number(stamp);
        return url;
    };
    auto contentUrl = [&](const QString &name) {
        QByteArray url = base;
        url += "/v1/files/content?name=";
        url += query(name);
        return url;
    };
    // --fail makes curl exit non-zero on an HTTP error, so run.ok reflects the service's answer;
    // -w prints the transfer's total time.
    const QStringList curlArgs{QStringLiteral("-sS"),      QStringLiteral("--fail"),
                               QStringLiteral("--cacert"), certificate(),
                               QStringLiteral("-H"),       QLatin1Char('@') + headerFile,
                               QStringLiteral("-w"),       QStringLiteral("%{time_total}")};
    const QString downloaded = work + QStringLiteral("/downloaded.bin");

    std::vector<double> storeClient, storeCurl, storeLib, getClient, getCurl, getLib;
    // The flush to disk comes before the timer starts, so data written earlier is not flushed
    // inside the timed span; the time is recorded even when the transfer fails.
    auto timed = [](std::vector<double> *into, const auto &transfer) {
        ::sync();
        QElapsedTimer t;
        t.start();
        const bool ok = transfer();
        into->push_back(t.nsecsElapsed() / 1e9);
        return ok;
    };
    // Each round takes three stamps: round 0 gets 1001, 1002 and 1003, round 1 gets 1004 to 1006;
    // the names expected back are the stamp followed by the sent name, for example 1001报告.bin,
    // 1002curl.bin and 1003libcurl.bin.
    qint64 stamp = 1000;
    for (int round = 0; round < rounds; ++round) {
        const qint64 clientStamp = ++stamp, curlStamp = ++stamp, libStamp = ++stamp;
        const QString clientName = QString::number(clientStamp) + QStringLiteral("报告.bin");
        const QString curlName = QString::number(curlStamp) + QStringLiteral("curl.bin");
        const QString libName = QString::number(libStamp) + QStringLiteral("libcurl.bin");
        auto clientStore = [&] {
            return timed(&storeClient, [&] {
                const auto stored =
                    client.storeFile(sample, folder, QStringLiteral("bench"), clientStamp);
                if (!stored.ok())
                    std::fprintf(stderr, "store: %s\n", qPrintable(stored.result.reason));
                return stored.ok() && stored.value.name == clientName;
            });
        };
        auto curlStore = [&] {
            const Run run = timeProcess(
                QStringLiteral("curl"),
                QStringList(curlArgs)
                    << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-T")
                    << sample << QStringLiteral("-X") << QStringLiteral("POST")
                    << QString::fromUtf8(storeUrl(QStringLiteral("curl.bin"), curlStamp)));
            storeCurl.push_back(run.seconds);
            return run.ok;
        };
        auto libStore = [&] {
            return timed(&storeLib, [&] {
                return libcurlTransfer(true, storeUrl(QStringLiteral("libcurl.bin"), libStamp),
                                       authorization, sample);
            });
        };
        auto clientGet = [&] {
            return timed(&getClient, [&] {
                const Result got = client.download(clientName, downloaded);
                if (!got.ok())
                    std::fprintf(stderr, "download: %s\n", qPrintable(got.reason));
                return got.ok();
            });
        };
        auto curlGet = [&] {
            const Run run =
                timeProcess(QStringLiteral("curl"), QStringList(curlArgs)
                                                        << QStringLiteral("-o") << downloaded
                                                        << QString::fromUtf8(contentUrl(curlName)));
            getCurl.push_back(run.seconds);
            return run.ok;
        };
        auto libGet = [&] {
            return timed(&getLib, [&] {
                return libcurlTransfer(false, contentUrl(libName), authorization, downloaded);
            });
        };
        auto checked = [&](bool ok) {
            // A download counts only when it succeeded and matches the sample; the copy is removed
            // either way, so the next download starts without it.
            const bool same = ok && sameFiles(sample, downloaded);
            QFile::remove(downloaded);
            return same;
        };
        // The client first in even rounds, last in odd ones.
        const bool stores = round % 2 == 0 ? clientStore() && curlStore() && libStore()
                                           : libStore() && curlStore() && clientStore();
        const bool gets =
            stores &&
            (round % 2 == 0 ? checked(clientGet()) && checked(curlGet()) && checked(libGet())
                            : checked(libGet()) && checked(curlGet()) && checked(clientGet()));
        if (!gets) {
            std::fprintf(stderr, "round %d failed\n", round + 1);
            return false;
        }
        // The round's three files are deleted, so the store does not grow with the rounds.
        for (const QString &name : {clientName, curlName, libName})
            if (!client.removeFile(name, false).ok()) {
                std::fprintf(stderr, "cannot delete %s\n", qPrintable(name));
                return false;
            }
    }
    QFile::remove(sample);
    std::printf("transfer of %.0f MB through the service (HTTPS on loopback), %d rounds, "
                "median (min-max)\n",
                kFileSize / double(kMiB), rounds);
    printLine("store", "curl (process)", storeClient, storeCurl);
    printLine("", "libcurl (here)", storeClient, storeLib);
    printLine("download", "curl (process)", getClient, getCurl);
    printLine("", "libcurl (here)", getClient, getLib);
    return true;
}

// Processor seconds (user and system) a process has used so far, from /proc/<pid>/stat; 0 when
// it cannot be read.
double processSeconds(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    // A pid of 0, as cephPid and pid() give when nothing is known, returns 0 without opening
    // anything.
    if (pid <= 0 || !f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // Past the name in parentheses: the state is field 3, utime and stime fields 14 and 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // Index is field number minus 3, so utime (field 14) is at 11 and stime (field 15) at 12;
    // fewer than 13 fields gives 0.
    if (fields.size() < 13)
        return 0;
    // Clock ticks become seconds: for example 250 + 50 ticks at 100 per second give 3.0 s.
    return (fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// User and system time summed; RUSAGE_CHILDREN covers only children that have ended and been
// waited for.
double rusageSeconds(int who) {
    rusage use{};
    getrusage(who, &use);
    return use.ru_utime.tv_sec + use.ru_stime.tv_sec +
           (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// A Ceph daemon of scripts/services, by its pid file beside the FTP root; 0 when not found.
qint64 cephPid(const char *daemon) {
    // absolutePath of the FTP root is the folder that holds it; the pid file sits at
    // ceph/run/<daemon>.pid below that folder.
    const QString services =
        QFileInfo(qEnvironmentVariable("OSTRELLE_TEST_FTP_ROOT")).absolutePath();
    QFile f(services + QStringLiteral("/ceph/run/%1.pid").arg(QLatin1String(daemon)));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // Content that is not a number also gives 0.
    return f.readAll().trimmed().toLongLong();
}

// Processor seconds each side of an S3 transfer used: this process (the client), its children
// (curl), the service, the gateway and the OSD. The gateway and the OSD are shared: what other
// users of them did in the same seconds counts too.
struct CpuUse {
    double client = 0, curl = 0, service = 0, gateway = 0, osd = 0;

    double total() const { return client + curl + service + gateway + osd; }
};

class CpuTally {
public:
    // The gateway and OSD pids are read once, when the tally is built.
    explicit CpuTally(qint64 servicePid)
        : m_service(servicePid), m_gateway(cephPid("rgw")), m_osd(cephPid("osd")) {}

    bool seesCeph() const { return m_gateway > 0 && m_osd > 0; }

    // Runs the transfer and adds what each process used during it to *into.
    template <typename F> bool count(CpuUse *into, const F &transfer) const {
        // Samples before and after the transfer and adds the differences, so repeated calls
        // accumulate over the rounds.
        const CpuUse before = now();
        const bool ok = transfer();
        const CpuUse after = now();
        into->client += after.client - before.client;
        into->curl += after.curl - before.curl;
        into->service += after.service - before.service;
        into->gateway += after.gateway - before.gateway;
        into->osd += after.osd - before.osd;
        return ok;
    }

private:
    CpuUse now() const {
        CpuUse u;
        u.client = rusageSeconds(RUSAGE_SELF);
        u.curl = rusageSeconds(RUSAGE_CHILDREN);
        u.service = processSeconds(m_service);
        u.gateway = processSeconds(m_gateway);
        u.osd = processSeconds(m_osd);
        return u;
    }

    qint64 m_service, m_gateway, m_osd;
};

void printCpu(const char *what, const CpuUse &use, int rounds, double wall) {
    // n is at least 1, so zero rounds divide by one; cores is total over wall, for example 3.00 s
    // in 1.50 s gives 2.00.
    const double n = std::max(1, rounds);
    std::printf("  %-28s client %.2f  curl %.2f  ostrelled %.2f  radosgw %.2f  ceph-osd %.2f  "
                "total %.2f s in %.2f s (%.2f cores)\n",
                what, use.client / n, use.curl / n, use.service / n, use.gateway / n, use.osd / n,
                use.total() / n, wall / n, wall > 0 ? use.total() / wall : 0.0);
}

// Part 1 on the S3 store: the client through the service into the gateway, against the curl
// command line putting and getting the same file on the same gateway directly.
bool benchS3Transfer(const Site &site, const QString &work, int rounds) {
    ServiceClient client = site.client();
    const QString user = QStringLiteral("s3bigfile");
    if (!site.account(user, &client)) {
        std::fprintf(stderr, "cannot make the account: %s\n",
                     qPrintable(client.lastResponse().reason));
        return false;
    }
    const QString folder = folderKeyOf(user);
    const QString sample = work + QStringLiteral("/报告.bin");
    if (!writeSample(sample, kFileSize)) {
        std::fprintf(stderr, "cannot write the sample file\n");
        return false;
    }
    // The keys go to curl in a configuration file of the owner's, never on its command line.
    const QString curlConfig = work + QStringLiteral("/s3-curl.conf");
    {
        QFile f(curlConfig);
        if (!f.open(QIODevice::WriteOnly) ||
            !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return false;
        // user carries access key and secret, aws-sigv4 signs for the configured region or
        // us-east-1 when none is set, and the payload is sent unsigned, so curl never hashes the
        // 200 MB body.
        f.write("user = \"" + site.config.storeAccessKey.toUtf8() + ':' +
                site.config.storeSecretKey.toUtf8() + "\"\naws-sigv4 = \"aws:amz:" +
                (site.config.storeRegion.isEmpty() ? QByteArray("us-east-1")
                                                   : site.config.storeRegion.toUtf8()) +
                ":s3\"\nheader = \"x-amz-content-sha256: UNSIGNED-PAYLOAD\"\n");
    }
    QStringList curlArgs{QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-K"),
                         curlConfig};
    // The CA file is set only for s3-tls, so plain HTTP runs pass no --cacert.
    if (!site.config.storeCaFile.isEmpty())
        curlArgs << QStringLiteral("--cacert") << site.config.storeCaFile;
    const QString downloaded = work + QStringLiteral("/downloaded.bin");
    std::vector<double> storeClient, storeCurl, getClient, getCurl;
    const CpuTally tally(site.pid());
    CpuUse cpuStoreClient, cpuStoreCurl, cpuGetClient, cpuGetCurl;
    auto timed = [](std::vector<double> *into, const auto &transfer) {
        ::sync();
        QElapsedTimer t;
        t.start();
        const bool ok = transfer();
        into->push_back(t.nsecsElapsed() / 1e9);
        return ok;
    };
    qint64 stamp = 1000;
    for (int round = 0; round < rounds; ++round) {
        const qint64 clientStamp = ++stamp;
        const QString clientName = QString::number(clientStamp) + QStringLiteral("报告.bin");
        // One object per round on the gateway, for example <objects address>curl-0.bin.
        const QString curlObject = site.s3Objects + QStringLiteral("curl-%1.bin").arg(round);
        auto clientStore = [&] {
            // The tally wraps timed, so the processor seconds also span the flush to disk before
            // the transfer.
            return tally.count(&cpuStoreClient, [&] {
                return timed(&storeClient, [&] {
                    const auto stored =
                        client.storeFile(sample, folder, QStringLiteral("bench"), clientStamp);
                    if (!stored.ok())
                        std::fprintf(stderr, "store: %s\n", qPrintable(stored.result.reason));
                    return stored.ok() && stored.value.name == clientName;
                });
            });
        };
        auto curlStore = [&] {
            return tally.count(&cpuStoreCurl, [&] {
                const Run run = timeProcess(
                    QStringLiteral("curl"),
                    QStringList(curlArgs) << QStringLiteral("-o") << QStringLiteral("/dev/null")
                                          << QStringLiteral("-T") << sample << curlObject);
                storeCurl.push_back(run.seconds);
                return run.ok;
            });
        };
        auto clientGet = [&] {
            return tally.count(&cpuGetClient, [&] {
                return timed(&getClient, [&] {
                    const Result got = client.download(clientName, downloaded);
                    if (!got.ok())
                        std::fprintf(stderr, "download: %s\n", qPrintable(got.reason));
                    return got.ok();
                });
            });
        };
        auto curlGet = [&] {
            return tally.count(&cpuGetCurl, [&] {
                const Run run = timeProcess(QStringLiteral("curl"),
                                            QStringList(curlArgs) << QStringLiteral("-o")
                                                                  << downloaded << curlObject);
                getCurl.push_back(run.seconds);
                return run.ok;
            });
        };
        auto checked = [&](bool ok) {
            const bool same = ok && sameFiles(sample, downloaded);
            QFile::remove(downloaded);
            return same;
        };
        const bool stores =
            round % 2 == 0 ? clientStore() && curlStore() : curlStore() && clientStore();
        const bool gets = stores && (round % 2 == 0 ? checked(clientGet()) && checked(curlGet())
                                                    : checked(curlGet()) && checked(clientGet()));
        if (!gets) {
            std::fprintf(stderr, "round %d failed\n", round + 1);
            return false;
        }
        // The client's file is deleted through the service and curl's object by DELETE on the
        // gateway; either failure ends the part.
        if (!client.removeFile(clientName, false).ok() ||
            !timeProcess(QStringLiteral("curl"), QStringList(curlArgs)
                                                     << QStringLiteral("-X")
                                                     << QStringLiteral("DELETE") << curlObject)
                 .ok) {
            std::fprintf(stderr, "cannot delete the round's files\n");
            return false;
        }
    }
    QFile::remove(sample);
    std::printf("transfer of %.0f MB through the service (HTTPS on loopback) into the S3 "
                "gateway (%s), %d rounds, median (min-max)\n",
                kFileSize / double(kMiB),
                site.config.storeCaFile.isEmpty() ? "plain HTTP" : "HTTPS", rounds);
    printLine("store", "curl S3 direct", storeClient, storeCurl);
    printLine("download", "curl S3 direct", getClient, getCurl);
    auto sum = [](const std::vector<double> &v) {
        return std::accumulate(v.begin(), v.end(), 0.0);
    };
    // Without the pid files, the gateway and OSD columns stay at 0.
    std::printf("processor seconds per transfer (mean of %d rounds)%s\n", rounds,
                tally.seesCeph() ? "" : "; the gateway's and the OSD's pid files were not found");
    // The wall time is the sum over all rounds of the timed seconds.
    printCpu("store via the service", cpuStoreClient, rounds, sum(storeClient));
    printCpu("store curl S3 direct", cpuStoreCurl, rounds, sum(storeCurl));
    printCpu("download via the service", cpuGetClient, rounds, sum(getClient));
    printCpu("download curl S3 direct", cpuGetCurl, rounds, sum(getCurl));
    return true;
}

// Samples the service's resident size every 20 ms until stopped.
class RssWatch {
public:
    explicit RssWatch(qint64 pid)
        : m_thread([this, pid] {
              while (!m_stop.load()) {
                  // Only this thread writes m_max, so the separate load and store cannot lose a
                  // larger sample.
                  m_max = std::max(m_max.load(), Bench::statusKb(pid, "VmRSS:"));
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    // Must be called before the watch is destroyed, since destroying a joinable std::thread
    // terminates the program; returns the largest sample in kB.
    qint64 stop() {
        m_stop = true;
        m_thread.join();
        return m_max;
    }

private:
    std::atomic_bool m_stop{false};
    std::atomic<qint64> m_max{0};
    std::thread m_thread;
};

// Part 2: 20 clients store, then download, a file of each size at once.
bool benchMemory(const Site &site, const QString &work) {
    // Twenty accounts, mem00 to mem19, each with a client of its own; i = 7 gives mem07.
    std::vector<std::unique_ptr<ServiceClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<ServiceClient>(site.client()));
        if (!site.account(QStringLiteral("mem%1").arg(i, 2, 10, QLatin1Char('0')),
                          clients.back().get()))
            return false;
    }
    const qint64 pid = site.pid();
    std::printf("service memory, %d clients at once (idle: VmRSS %.1f MB)\n", kClients,
                Bench::statusKb(pid, "VmRSS:") / 1024.0);
    for (const qint64 size : {20 * kMiB, 100 * kMiB}) {
        // Each size has a folder of its own, mem20 and mem100, holding mem.bin.
        const QString sample = work + QStringLiteral("/mem%1/mem.bin").arg(size / kMiB);
        if (!QDir().mkpath(QFileInfo(sample).absolutePath()) || !writeSample(sample, size))
            return false;
        ::sync();
        // The names are the store's, one per file: the stamp rises for every client after the
        // first.
        std::vector<QString> names(kClients);
        // A storing pass and then a download pass over the same names; a storing pass fills names.
        for (const bool storing : {true, false}) {
            const qint64 startKb = Bench::statusKb(pid, "VmRSS:");
            // Bench::resetPeak is called before each pass, and VmHWM is printed after it.
            Bench::resetPeak(pid);
            RssWatch watch(pid);
            std::atomic_int failed{0};
            QElapsedTimer t;
            t.start();
            std::vector<std::thread> threads;
            for (int i = 0; i < kClients; ++i)
                threads.emplace_back([&, i] {
                    ServiceClient &c = *clients[size_t(i)];
                    QString &name = names[size_t(i)];
                    const QString local = work + QStringLiteral("/mem-got-%1.bin").arg(i);
                    bool ok = false;
                    if (storing) {
                        const auto stored = c.storeFile(
                            sample,
                            folderKeyOf(QStringLiteral("mem%1").arg(i, 2, 10, QLatin1Char('0'))),
                            QStringLiteral("m"), size / kMiB);
                        ok = stored.ok();
                        name = stored.value.name;
                    } else {
                        // A download counts only when the local copy has the sample's size; the
                        // copy is removed either way.
                        ok = c.download(name, local).ok() && QFileInfo(local).size() == size;
                        QFile::remove(local);
                    }
                    if (!ok) {
                        ++failed;
                        std::fprintf(stderr, "%s\n", qPrintable(c.lastResponse().reason));
                    }
                });
            // All threads are joined before the time is read, so seconds covers the slowest
            // client.
            for (std::thread &thread : threads)
                thread.join();
            const double seconds = t.nsecsElapsed() / 1e9;
            const qint64 rss = watch.stop();
            std::printf("  %3lld MB %-8s %5.1f s  VmRSS at the start %.1f MB, VmHWM %.1f MB, VmRSS "
                        "max %.1f MB  failed %d\n",
                        size / kMiB, storing ? "store" : "download", seconds, startKb / 1024.0,
                        Bench::statusKb(pid, "VmHWM:") / 1024.0, rss / 1024.0, failed.load());
            // A failed pass ends part 2 before the next pass or size.
            if (failed.load() > 0)
                return false;
        }
        // Results are not checked; the sample file goes too.
        for (int i = 0; i < kClients; ++i)
            clients[size_t(i)]->removeFile(names[size_t(i)], false);
        QFile::remove(sample);
    }
    return true;
}

// Part 3: the mixed load.
bool benchLoad(const Site &site, const QString &work) {
    // Twenty accounts, load00 to load19, each with a client of its own.
    std::vector<std::unique_ptr<LoadClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        auto client = std::make_unique<LoadClient>();
        client->user = QStringLiteral("load%1").arg(i, 2, 10, QLatin1Char('0'));
        client->c = std::make_unique<ServiceClient>(site.client());
        if (!site.account(client->user, client->c.get()))
            return false;
        clients.push_back(std::move(client));
    }
    // mixedLoad gets this process's database connection and a lister of the local store folder's
    // files; the seed is new on every run.
    return ServiceLoad::mixedLoad(
        clients, kOps, site.db->db(),
        [&site] { return QDir(site.config.storeFolder).entryList(QDir::Files); }, work,
        QStringLiteral("the service"), QRandomGenerator::global()->generate());
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    // s3-tls implies s3.
    const bool s3Tls = args.size() > 1 && args[1] == QLatin1String("s3-tls");
    const bool s3 = s3Tls || (args.size() > 1 && args[1] == QLatin1String("s3"));
    // The mode word is removed, so the round count is again args[1]; for example, bench_service s3
    // 9 leaves [program, 9].
    if (s3)
        args.removeAt(1);
    // A non-numeric count gives 0, raised to 1; without a count, kMinRounds is passed to
    // balancedRounds.
    const int rounds = balancedRounds(args.size() > 1 ? std::max(1, args[1].toInt()) : kMinRounds);
    QTemporaryDir work;
    Site site(work.path(), s3, s3Tls);
    if (!site.ok()) {
        std::fprintf(stderr, "bench_service: %s\n", qPrintable(site.reason()));
        return 1;
    }
    // The warning looks at the count after balancedRounds.
    if (rounds < kMinRounds)
        std::printf("%d rounds: fewer than %d, the spread says little\n", rounds, kMinRounds);
    if (s3) {
        bool ok = benchS3Transfer(site, work.path(), rounds);
        // benchMemory is called first in the expression, so part 2 runs even when part 1 failed.
        ok = benchMemory(site, work.path()) && ok;
        return ok ? 0 : 1;
    }
    bool ok = benchTransfer(site, work.path(), rounds);
    ok = benchMemory(site, work.path()) && ok;
    // Part 3 runs only on the local store; the S3 path returns before it.
    ok = benchLoad(site, work.path()) && ok;
    return ok ? 0 : 1;
}
