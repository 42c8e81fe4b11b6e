// A site of ostrelled instances on one PostgreSQL database and one FTP store, started by the
// benchmark itself: the same mixed load (20 clients x 50 calls: store, download, delete, public
// and personal share, search; bench_service's mix) through one instance reached directly,
// through one instance behind HAProxy, and through two instances behind HAProxy, in rounds that
// each run the three in another order. For each: operations per second, the records or files
// lost or wrong afterwards (must be 0), and the processor time each part of the site used
// during the load (the instances, HAProxy, PostgreSQL, the FTP server and the clients' own
// process), to say what limits the site on this machine. At the end, each one's median and
// spread over the rounds.
//
//   bench_site [--clients n] [--ops n] [--rounds n] [--seed n] [--store vsftpd|pyftpdlib|local]
//
// Needs the PostgreSQL server, the certificate and an FTP server of scripts/services (its
// environment file): the vsftpd when it offers one, else the pyftpdlib; and haproxy.

#include "benchsupport.h"
#include "config.h"
#include "database/database.h"
#include "serviceload.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using ServiceLoad::LoadClient;

// Gets an unused local port by listening on port 0; the probe closes at scope end, leaving the
// port for the instance or HAProxy started next.
int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Processor time of a process and of all its children, living and ended, in clock ticks:
// utime, stime, and the ended children's cutime and cstime that the kernel adds up.
qint64 treeTicks(qint64 pid) {
    // The command name may contain spaces or parentheses, so fields are split after the last
    // closing parenthesis.
    const QByteArray stat = ServiceLoad::readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    // After "pid (comm)": state is field 3; utime 14, stime 15, cutime 16, cstime 17.
    const QList<QByteArray> f = stat.mid(close + 2).split(' ');
    // f[0] is field 3, so fields 14 to 17 are f[11] to f[14]; fewer than 15 parts means the line
    // is incomplete.
    if (f.size() < 15)
        return 0;
    qint64 ticks =
        f[11].toLongLong() + f[12].toLongLong() + f[13].toLongLong() + f[14].toLongLong();
    // Lists the direct children of the main thread, each summed recursively, so a server and all
    // its worker processes count as one tree. A pid with no /proc entry, such as 0, yields 0.
    const QByteArray children =
        ServiceLoad::readAll(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    for (const QByteArray &child : children.split(' '))
        if (!child.trimmed().isEmpty())
            ticks += treeTicks(child.trimmed().toLongLong());
    return ticks;
}

// Reads a pid file; a missing file gives 0, which treeTicks counts as no time.
qint64 pidFromFile(const QString &path) {
    return ServiceLoad::readAll(path).trimmed().toLongLong();
}

// The PostgreSQL server's main process: the parent of the backend that serves db.
qint64 postmasterOf(QSqlDatabase db) {
    // Returns 0 if the query fails; otherwise it reads PPid from the backend's /proc status, which
    // works only when the database server runs on this machine.
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select pg_backend_pid()")) || !q.next())
        return 0;
    const QByteArray status =
        ServiceLoad::readAll(QStringLiteral("/proc/%1/status").arg(q.value(0).toLongLong()));
    for (const QByteArray &line : status.split('\n'))
        if (line.startsWith("PPid:"))
            return line.mid(5).trimmed().toLongLong();
    return 0;
}

// The store every instance shares: a folder of our own on the vsftpd of scripts/services (the
// default when it offers one), on its pyftpdlib, or a local folder (no FTP server at all, to
// show what the rest of the site does alone).
struct FtpFolder {
    QString url, user, password, folder, label;
    qint64 serverPid = 0;

    // Picks the store. local makes a temp folder and leaves url empty. Otherwise vsftpd is used
    // when offered unless kind is pyftpdlib, so an empty kind means vsftpd when offered and
    // pyftpdlib when not. An explicit vsftpd without an offer is an error.
    bool open(const QString &kind, QString *error) {
        // Named after this process's pid, so concurrent benchmark processes get separate folders.
        const QString sub =
            QStringLiteral("ostrelle-site-%1").arg(QCoreApplication::applicationPid());
        if (kind == QLatin1String("local")) {
            folder = QDir::tempPath() + QLatin1Char('/') + sub;
            label = QStringLiteral("local folder (") + folder + QLatin1Char(')');
            return QDir().mkpath(folder);
        }
        const bool offered = !qEnvironmentVariableIsEmpty("OSTRELLE_TEST_VSFTPD_URL") &&
                             !qEnvironmentVariableIsEmpty("OSTRELLE_TEST_VSFTPD_ROOT");
        if (kind == QLatin1String("vsftpd") && !offered) {
            *error = QStringLiteral("scripts/services offers no vsftpd (OSTRELLE_TEST_VSFTPD_*)");
            return false;
        }
        const bool vsftpd = offered && kind != QLatin1String("pyftpdlib");
        const QString root =
            qEnvironmentVariable(vsftpd ? "OSTRELLE_TEST_VSFTPD_ROOT" : "OSTRELLE_TEST_FTP_ROOT");
        if (root.isEmpty()) {
            *error = QStringLiteral("no FTP server of scripts/services (OSTRELLE_TEST_FTP_ROOT)");
            return false;
        }
        folder = root + QLatin1Char('/') + sub;
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("cannot make ") + folder;
            return false;
        }
        // scripts/services keeps each server's pid beside its root folder.
        const QString state = QFileInfo(root).absolutePath();
        if (vsftpd) {
            const QByteArray account =
                qEnvironmentVariable("OSTRELLE_TEST_VSFTPD_USER").toLocal8Bit();
            const struct passwd *pw = getpwnam(account.constData());
            // The folder is created by this process, so it is handed to the FTP account's uid and
            // gid, letting that account write into it.
            if (!pw || chown(QFile::encodeName(folder).constData(), pw->pw_uid, pw->pw_gid) != 0) {
                *error =
                    QStringLiteral("cannot hand ") + folder + QStringLiteral(" to the FTP account");
                return false;
            }
            url = qEnvironmentVariable("OSTRELLE_TEST_VSFTPD_URL");
            user = QString::fromLocal8Bit(account);
            password = qEnvironmentVariable("OSTRELLE_TEST_VSFTPD_PASSWORD");
            serverPid = pidFromFile(state + QStringLiteral("/vsftpd/vsftpd.pid"));
            label = QStringLiteral("vsftpd of scripts/services");
        } else {
            url = qEnvironmentVariable("OSTRELLE_TEST_FTP_URL");
            user = QStringLiteral("tarnwick");
            password = QStringLiteral("290165");
            serverPid = pidFromFile(state + QStringLiteral("/ftp.pid"));
            label = QStringLiteral("pyftpdlib of scripts/services");
        }
        // The final URL always ends in the per-process subfolder and a slash, adding the slash
        // first when the server URL lacks one.
        if (!url.endsWith(QLatin1Char('/')))
            url += QLatin1Char('/');
        url += sub + QLatin1Char('/');
        return true;
    }

    // Removes the per-process folder with any files the last run left, whichever store was chosen.
    ~FtpFolder() {
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
    }
};

// A process of the site, its output in a file (a pipe nobody reads would stop it).
class SiteProcess {
public:
    // Waits up to 20 s. Each pass waits 100 ms for an early exit; the process is ready when the
    // marker, if given, is in the log and the port accepts a TCP connection within 200 ms. The
    // loop stops once the process is no longer running, and the error then carries the whole log.
    bool start(const QString &program, const QStringList &args, const QString &log,
               const QByteArray &ready, int port, QString *error) {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(log);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Turns off the service's debug category, so the log that is reread on each pass stays
        // small.
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("ostrelle.service.debug=false"));
        m_process.setProcessEnvironment(env);
        m_process.start(program, args);
        const QDeadlineTimer deadline(20000);
        while (m_process.waitForStarted(10000) && !deadline.hasExpired() &&
               m_process.state() == QProcess::Running) {
            m_process.waitForFinished(100);
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(port));
            if ((ready.isEmpty() || ServiceLoad::readAll(log).contains(ready)) &&
                probe.waitForConnected(200))
                return true;
        }
        *error = program + QStringLiteral(" did not start: ") +
                 QString::fromLocal8Bit(ServiceLoad::readAll(log));
        return false;
    }
    // Asks the process to end first and allows 15 s, then kills it and waits up to 5 s more.
    ~SiteProcess() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(15000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// Defaults match the help text; main raises clients to at least 2 and ops and rounds to at least
// 1.
struct Options {
    int clients = 20;
    int ops = 50;
    int rounds = 3;
    quint32 seed = 0;
};

// One run: a fresh database, instances on it, HAProxy in front when asked, the mixed load.
struct Figures {
    double opsPerSecond = 0;
    double seconds = 0;
};

// Each call builds and tears down a whole site; clients, HAProxy and the instances end when the
// inner block closes, before the connection name is removed.
bool runSite(const Options &o, const FtpFolder &ftp, int instances, bool balancer,
             const QString &work, Figures *figures) {
    // The suffix tells the three setups apart: 10 for one direct instance, 11 for one behind
    // HAProxy, 21 for two behind HAProxy.
    const Bench::PgDatabase pg(
        QStringLiteral("ostrelle_bench_site_%1").arg(instances * 10 + int(balancer)));
    if (!pg.ok()) {
        std::printf("cannot create a database\n");
        return false;
    }
    const QString name = pg.name();
    QString error;
    const QString dir = work + QStringLiteral("/") + name;
    QDir().mkpath(dir);
    Config config = Config::fromFile(dir + QStringLiteral("/none.conf"));
    config.dataDir = dir + QStringLiteral("/data");
    config.lookupUrl.clear();
    config.dbDriver = QStringLiteral("QPSQL");
    config.serviceHost = qEnvironmentVariable("OSTRELLE_TEST_PG_HOST");
    config.dbPort = qEnvironmentVariable("OSTRELLE_TEST_PG_PORT").toInt();
    config.dbUser = qEnvironmentVariable("OSTRELLE_TEST_PG_USER");
    config.dbPassword = qEnvironmentVariable("OSTRELLE_TEST_PG_PASSWORD");
    config.dbName = name;
    config.storeUrl = ftp.url;
    // A store folder is set only for the local store, whose url is empty; otherwise the instances
    // reach the store by its FTP URL.
    config.storeFolder = ftp.url.isEmpty() ? ftp.folder : QString();
    config.storeUser = ftp.user;
    config.storePassword = ftp.password;
    // Names on the server's disk as the check reads them.
    config.storeCodePage = QStringLiteral("UTF-8");
    const QString connection = QStringLiteral("bench-site-") + name;
    bool ok = false;
    {
        // Declared inside the block so this Database and everything after it are gone before
        // removeDatabase, which expects no remaining use of that connection.
        Database db(config, connection);
        // The schema goes into the fresh database before any instance starts on it.
        if (!db.openConn() ||
            !Database::runScript(db.db(), Database::schemaFor(QStringLiteral("QPSQL")))) {
            std::printf("cannot prepare the database: %s\n", qPrintable(db.lastError()));
            return false;
        }
        // HAProxy connects to the instances from this address, and each instance lists it under
        // proxy/trusted.
        const QString proxy = QStringLiteral("127.0.0.2");
        std::vector<std::unique_ptr<SiteProcess>> services;
        std::vector<int> ports;
        for (int i = 0; i < instances; ++i) {
            const QString path = dir + QStringLiteral("/ostrelled-%1.conf").arg(i);
            const int port = freePort();
            // The shared config is saved once per instance, then the listen, TLS, thread, throttle
            // and proxy keys are overwritten in that file.
            config.save(path);
            {
                QSettings s(path, QSettings::IniFormat);
                s.setValue(QStringLiteral("listen/address"), QStringLiteral("127.0.0.1"));
                s.setValue(QStringLiteral("listen/port"), port);
                s.setValue(QStringLiteral("tls/certificate"), ServiceLoad::certificate());
                s.setValue(QStringLiteral("tls/key"), ServiceLoad::tlsKey());
                // One worker thread per client lets a single instance serve every client at once.
                s.setValue(QStringLiteral("limits/threads"), o.clients);
                // The clients stand for people at many addresses: all register from this one.
                s.setValue(QStringLiteral("throttle/registrations"), 1000000);
                s.setValue(QStringLiteral("proxy/trusted"), proxy);
            }
            services.push_back(std::make_unique<SiteProcess>());
            // OSTRELLE_BENCH_SERVICE names another build of the service, to compare.
            if (!services.back()->start(qEnvironmentVariable("OSTRELLE_BENCH_SERVICE",
                                                             QStringLiteral(OSTRELLE_SERVICE)),
                                        {QStringLiteral("--config"), path},
                                        dir + QStringLiteral("/ostrelled-%1.log").arg(i),
                                        "listening on", port, &error)) {
                std::printf("%s\n", qPrintable(error));
                return false;
            }
            ports.push_back(port);
        }
        // Without HAProxy, the clients go straight to the first instance.
        QString url = QStringLiteral("https://127.0.0.1:%1").arg(ports.front());
        std::unique_ptr<SiteProcess> haproxy;
        if (balancer) {
            const QString pem = dir + QStringLiteral("/site.pem");
            QFile out(pem);
            // HAProxy takes the certificate and key as one PEM file.
            out.open(QIODevice::WriteOnly);
            out.write(ServiceLoad::readAll(ServiceLoad::certificate()) + '\n' +
                      ServiceLoad::readAll(ServiceLoad::tlsKey()));
            out.close();
            const int port = freePort();
            // With 20 clients, each server gets maxconn 10 and pool-max-conn 10, together the 20
            // worker threads set by limits/threads; with 3 clients they are 1 and 2. Health checks
            // call /v1/health over TLS and verify the test certificate.
            QString cfg = QStringLiteral("global\n    maxconn 1000\n"
                                         "defaults\n    mode http\n    timeout connect 5s\n"
                                         "    timeout client 120s\n    timeout server 120s\n"
                                         "    retries 3\n    option redispatch 1\n"
                                         "frontend site\n    bind 127.0.0.1:%1 ssl crt %2\n"
                                         "    http-request set-header X-Forwarded-For %[src]\n"
                                         "    default_backend instances\n"
                                         "backend instances\n    balance roundrobin\n"
                                         "    option httpchk GET /v1/health\n"
                                         "    http-check expect status 200\n"
                                         "    default-server check check-ssl inter 2s ssl verify "
                                         "required ca-file %3 maxconn %4 pool-max-conn %5\n")
                              .arg(port)
                              .arg(pem, ServiceLoad::certificate())
                              // An instance serves a connection per worker thread, also while
                              // it idles in HAProxy's pool: HAProxy queues what would not fit.
                              .arg(std::max(1, o.clients / 2))
                              .arg(std::max(1, o.clients - o.clients / 2));
            // Each server line connects from the proxy address, which the instance lists as
            // trusted.
            for (int i = 0; i < instances; ++i)
                cfg += QStringLiteral("    server i%1 127.0.0.1:%2 source %3\n")
                           .arg(i)
                           .arg(ports[size_t(i)])
                           .arg(proxy);
            const QString cfgPath = dir + QStringLiteral("/haproxy.cfg");
            QFile c(cfgPath);
            c.open(QIODevice::WriteOnly);
            c.write(cfg.toUtf8());
            c.close();
            haproxy = std::make_unique<SiteProcess>();
            const QString program = qEnvironmentVariableIsEmpty("OSTRELLE_TEST_HAPROXY")
                                        ? QStringLiteral("/usr/sbin/haproxy")
                                        : qEnvironmentVariable("OSTRELLE_TEST_HAPROXY");
            // -db keeps HAProxy in the foreground so SiteProcess can watch and end it; no ready
            // text is given, so an open port is enough.
            if (!haproxy->start(program, {QStringLiteral("-db"), QStringLiteral("-f"), cfgPath},
                                dir + QStringLiteral("/haproxy.log"), QByteArray(), port, &error)) {
                std::printf("%s\n", qPrintable(error));
                return false;
            }
            url = QStringLiteral("https://127.0.0.1:%1").arg(port);
        }

        ServiceClient::Settings settings;
        settings.url = url;
        settings.caFile = ServiceLoad::certificate();
        settings.timeoutMs = 120000;
        std::vector<std::unique_ptr<LoadClient>> clients;
        for (int i = 0; i < o.clients; ++i) {
            auto client = std::make_unique<LoadClient>();
            // Names site00, site01 and so on, so every run creates the same accounts in its fresh
            // database.
            client->user = QStringLiteral("site%1").arg(i, 2, 10, QLatin1Char('0'));
            client->c = std::make_unique<ServiceClient>(settings);
            // A setup failure on any account aborts the run before anything is measured.
            if (!client->c->registerAccount(client->user, ServiceLoad::kPassword,
                                            ServiceLoad::kPassword) ||
                !client->c->signIn(client->user, ServiceLoad::kPassword, false).ok() ||
                !client->c->addFolder(ServiceLoad::kFolder, 0)) {
                std::printf("cannot make the account %s\n", qPrintable(client->user));
                return false;
            }
            clients.push_back(std::move(client));
        }

        // Processor time from here to the end of the load.
        const qint64 postmaster = postmasterOf(db.db());
        // Entries in order: one per instance, HAProxy (0 without one), the PostgreSQL server, the
        // FTP server, this process; the printing below indexes by that order.
        auto sample = [&] {
            std::vector<qint64> t;
            for (const auto &s : services)
                t.push_back(treeTicks(s->pid()));
            t.push_back(haproxy ? treeTicks(haproxy->pid()) : 0);
            t.push_back(treeTicks(postmaster));
            t.push_back(treeTicks(ftp.serverPid));
            rusage self{};
            getrusage(RUSAGE_SELF, &self);
            // Converts this process's user plus system time to clock ticks: at 100 ticks per
            // second, 3 s and 250000 us give 300 + 25 ticks.
            t.push_back(qint64(
                (self.ru_utime.tv_sec + self.ru_stime.tv_sec) * sysconf(_SC_CLK_TCK) +
                (self.ru_utime.tv_usec + self.ru_stime.tv_usec) * sysconf(_SC_CLK_TCK) / 1000000));
            return t;
        };
        // Taken after the accounts exist, so registration and sign-in are not counted.
        const std::vector<qint64> before = sample();
        const QString label = balancer ? QStringLiteral("%1 instance%2 behind HAProxy")
                                             .arg(instances)
                                             .arg(instances > 1 ? QStringLiteral("s") : QString())
                                       : QStringLiteral("one instance, reached directly");
        double opsPerSecond = 0;
        std::vector<qint64> after;
        double seconds = 0;
        // The store check lists the folder on the local disk, which for FTP stores lies under the
        // server's root on this machine; after is sampled when the load ends, before the check.
        ok = ServiceLoad::mixedLoad(
            clients, o.ops, db.db(), [&ftp] { return QDir(ftp.folder).entryList(QDir::Files); },
            dir, label, o.seed, &opsPerSecond,
            [&](double loadSeconds) {
                after = sample();
                seconds = loadSeconds;
            });
        const double tick = double(sysconf(_SC_CLK_TCK));
        std::printf("  processor time during the load (%.1f s; two cores give 200%%):\n", seconds);
        double total = 0;
        auto line = [&](const QString &what, size_t k) {
            // Processor seconds of one part between the samples; the percentage divides by the
            // load's wall time, so 6 s over 4 s is 150%.
            const double cpu = (after[k] - before[k]) / tick;
            total += cpu;
            std::printf("    %-26s %6.1f s  %4.0f%% of one core\n", qPrintable(what), cpu,
                        100.0 * cpu / seconds);
        };
        for (int i = 0; i < instances; ++i)
            line(QStringLiteral("ostrelled %1").arg(i + 1), size_t(i));
        if (balancer)
            line(QStringLiteral("HAProxy"), size_t(instances));
        line(QStringLiteral("PostgreSQL"), size_t(instances) + 1);
        // No FTP line for the local store, whose serverPid stays 0; the label's first word names
        // the server.
        if (ftp.serverPid > 0)
            line(ftp.label.section(QLatin1Char(' '), 0, 0), size_t(instances) + 2);
        // A local store's work is the instances' own.
        line(QStringLiteral("the clients (this process)"), size_t(instances) + 3);
        // Halving the percentage expresses the total against two cores, as the heading says.
        std::printf("    %-26s %6.1f s  %4.0f%% of the machine\n", "all", total,
                    100.0 * total / seconds / 2);
        figures->seconds = seconds;
        figures->opsPerSecond = opsPerSecond;
        std::fflush(stdout);
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The mixed load through one ostrelled and through two behind HAProxy."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("clients"), QStringLiteral("Clients, each a thread (20)."),
         QStringLiteral("n"), QStringLiteral("20")},
        {QStringLiteral("ops"), QStringLiteral("Calls per client (50)."), QStringLiteral("n"),
         QStringLiteral("50")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the call mix (random)."),
         QStringLiteral("n")},
        {QStringLiteral("rounds"), QStringLiteral("Rounds of the three runs (3)."),
         QStringLiteral("n"), QStringLiteral("3")},
        {QStringLiteral("store"),
         QStringLiteral("vsftpd, pyftpdlib (of scripts/services) or local (a folder). Default: "
                        "vsftpd when scripts/services offers it, else pyftpdlib."),
         QStringLiteral("kind")},
    });
    parser.process(app);
    Options o;
    // At least two clients, because a personal share picks another client with bounded(clientCount
    // - 1).
    o.clients = std::max(2, parser.value(QStringLiteral("clients")).toInt());
    o.ops = std::max(1, parser.value(QStringLiteral("ops")).toInt());
    o.rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());
    // Without --seed the seed is random but printed, so a run can be repeated with it.
    o.seed = parser.isSet(QStringLiteral("seed")) ? parser.value(QStringLiteral("seed")).toUInt()
                                                  : QRandomGenerator::global()->generate();
    if (!qEnvironmentVariableIsSet("OSTRELLE_TEST_PG_HOST")) {
        std::printf("no PostgreSQL server: run  source $(scripts/services start)  first\n");
        return 1;
    }
    FtpFolder ftp;
    QString error;
    const QString kind = parser.value(QStringLiteral("store"));
    // An empty --store is allowed and leaves the choice to FtpFolder::open.
    if (!kind.isEmpty() && kind != QLatin1String("vsftpd") && kind != QLatin1String("pyftpdlib") &&
        kind != QLatin1String("local")) {
        std::printf("--store: vsftpd, pyftpdlib or local\n");
        return 1;
    }
    if (!ftp.open(kind, &error)) {
        std::printf("FTP: %s\n", qPrintable(error));
        return 1;
    }
    // Removed with its contents when main returns, after the last run.
    QTemporaryDir work;
    std::printf("site benchmark: %d clients x %d calls, seed %u; store: %s\n", o.clients, o.ops,
                o.seed, qPrintable(ftp.label));
    std::fflush(stdout);
    struct Run {
        int instances;
        bool balancer;
    };
    // names matches runs entry by entry; perSecond and medians use the same index.
    const Run runs[] = {{1, false}, {1, true}, {2, true}};
    const char *const names[] = {"one instance, directly", "one behind HAProxy",
                                 "two behind HAProxy"};
    std::vector<double> perSecond[3];
    bool ok = true;
    // Each round runs the three in another order, so that none always goes first on a machine
    // whose other load changes.
    for (int round = 0; round < o.rounds; ++round) {
        for (int k = 0; k < 3; ++k) {
            // Rotates the order: round 0 runs 0,1,2, round 1 runs 1,2,0, round 2 runs 2,0,1.
            const int which = (k + round) % 3;
            std::printf("\nround %d of %d\n", round + 1, o.rounds);
            // Every run starts from an empty store.
            for (const QString &file : QDir(ftp.folder).entryList(QDir::Files))
                QFile::remove(QDir(ftp.folder).filePath(file));
            Figures f;
            // A failed run still records its figure, 0 if it ended before the load, and makes the
            // exit status 1 while later runs go on.
            ok =
                runSite(o, ftp, runs[which].instances, runs[which].balancer, work.path(), &f) && ok;
            perSecond[which].push_back(f.opsPerSecond);
        }
    }
    std::printf("\noperations per second over %d round%s (median, min-max):\n", o.rounds,
                o.rounds > 1 ? "s" : "");
    double medians[3] = {};
    for (int k = 0; k < 3; ++k) {
        std::vector<double> v = perSecond[k];
        std::sort(v.begin(), v.end());
        // v[size/2] is the middle of an odd count and the upper of the two middles of an even one:
        // 3 rounds take index 1, 4 rounds index 2.
        medians[k] = v.empty() ? 0 : v[v.size() / 2];
        std::printf("  %-24s %6.1f  (%.1f-%.1f)\n", names[k], medians[k], v.empty() ? 0 : v.front(),
                    v.empty() ? 0 : v.back());
    }
    // The ratio is printed only when the direct run's median is positive, avoiding a division by
    // zero.
    if (medians[0] > 0)
        std::printf("  two behind HAProxy / one directly: %.2f\n", medians[2] / medians[0]);
    return ok ? 0 : 1;
}
