// Many clients on one PostgreSQL database and one FTP store at once, as a real site runs them.
// Each client is a process of its own (bench_loadclient) that drives the real store, download,
// delete, share and search commands. Prints operations per second, the latency of each kind,
// and, from a check of the whole site afterwards, the count of records or files lost or wrong.
//
// With --kill N it instead stores large files while the FTP server is killed N times at random
// moments during transfers and started again, sweeps once, and checks the site the same way.
//
// Needs the PostgreSQL server of scripts/services (OSTRELLE_TEST_PG_*). The store is the
// vsftpd of scripts/services when it offers one (OSTRELLE_TEST_VSFTPD_*), else a pyftpdlib of
// the benchmark's own; --ftp chooses.

#include "accounts/passwords.h"
#include "benchsupport.h"
#include "catalogue/filecatalogue.h"
#include "config.h"
#include "database/database.h"
#include "fileops/remotenaming.h"
#include "loadsupport.h"
#include "store/storesweep.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlQuery>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

// Listening on port 0 lets the system pick an unused loopback port, which serverPort() then
// reports. The probe closes on return, so the server started next can bind that port itself.
int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Makes one connection attempt to the loopback port and waits at most 100 ms. It returns true only
// when something accepts, that is, when a server already listens there.
bool portOpen(int port) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    return s.waitForConnected(100);
}

// Tries up to 100 times with a 50 ms sleep between attempts. A refused connection gives up after
// about 5 s; attempts that each wait their full 100 ms stretch this to about 15 s.
bool waitForPort(int port) {
    for (int i = 0; i < 100; ++i) {
        if (portOpen(port))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// The files of a folder by their names as bytes (vsftpd keeps the client's GBK bytes, which
// are no valid text in the system's encoding), with their sizes.
std::map<QByteArray, qint64> filesIn(const QString &folder) {
    // Keyed by the raw bytes, so names compare exactly as the server wrote them, with no decoding
    // step that could fail or merge two names.
    std::map<QByteArray, qint64> out;
    DIR *dir = opendir(QFile::encodeName(folder).constData());
    // A folder that does not exist or cannot be read gives an empty map, not an error, so callers
    // see no files.
    if (!dir)
        return out;
    while (dirent *e = readdir(dir)) {
        struct stat st;
        // The stat is taken relative to the open folder and does not follow links. Only regular
        // files count; ".", "..", subfolders and symlinks are skipped.
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            out[QByteArray(e->d_name)] = st.st_size;
    }
    closedir(dir);
    return out;
}

// The processes below pid, children first found.
std::vector<pid_t> descendantsOf(pid_t pid) {
    // Maps each parent pid to its children, built in one pass over /proc. It is a multimap because
    // one parent may have many children.
    std::multimap<pid_t, pid_t> children;
    QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t child = pid_t(entry.toInt(&isPid));
        // Only the numeric entries of /proc are processes; the rest fail toInt and are skipped.
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        // A process that ended between the listing and this open is simply left out.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and brackets.
        const QByteArray line = stat.readAll();
        // Everything after the last ')' is ") state ppid ...", so mid(+2) drops ") ", field 0 is
        // the state and field 1 the parent. Example: "123 (a) b) S 45 ..." gives ["S", "45", ...],
        // so 123 is recorded as a child of 45.
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1)
            children.emplace(pid_t(rest.at(1).toInt()), child);
    }
    std::vector<pid_t> out;
    // Depth-first walk from pid. Each child found is reported and then searched for children of
    // its own, so grandchildren are included; pid itself is never in the result.
    std::vector<pid_t> todo{pid};
    while (!todo.empty()) {
        const pid_t parent = todo.back();
        todo.pop_back();
        auto range = children.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it) {
            out.push_back(it->second);
            todo.push_back(it->second);
        }
    }
    return out;
}

// The FTP store the clients share: the vsftpd of scripts/services (a folder of our own under
// its root), or a vsftpd or pyftpdlib of the benchmark's own, which it may kill and restart.
class FtpStore {
public:
    // ServicesVsftpd only gets a folder on a shared server. The other two kinds are processes this
    // class launches, kills and relaunches.
    enum class Kind { ServicesVsftpd, OwnVsftpd, OwnPyftpdlib };

    // Stops an own server, then unlinks every regular file in the store folder. The folder itself
    // is removed only for the services vsftpd, where this run made it under the shared root.
    ~FtpStore() {
        stop();
        // By the names' bytes: QDir cannot spell a GBK name, and would leave the file.
        const QByteArray dir = QFile::encodeName(folder);
        for (const auto &file : filesIn(folder))
            ::unlink(QByteArray(dir + '/' + file.first).constData());
        if (m_kind == Kind::ServicesVsftpd)
            ::rmdir(dir.constData());
    }

    // True only when all four variables are set and non-empty; a single empty one means the
    // services store is not offered.
    static bool servicesVsftpd() {
        for (const char *v : {"OSTRELLE_TEST_VSFTPD_URL", "OSTRELLE_TEST_VSFTPD_ROOT",
                              "OSTRELLE_TEST_VSFTPD_USER", "OSTRELLE_TEST_VSFTPD_PASSWORD"})
            if (qEnvironmentVariableIsEmpty(v))
                return false;
        return true;
    }
    // vsftpd starts its sessions as root and changes into the anonymous account.
    static bool canRunVsftpd() {
        // All three must hold: an effective root user, the binary at that fixed path, and an
        // account named ftp.
        return geteuid() == 0 && QFile::exists(QStringLiteral("/usr/sbin/vsftpd")) &&
               getpwnam("ftp") != nullptr;
    }

    // The kind is recorded before starting so the destructor knows whether to remove the folder.
    // The rate is in bytes per second; main passes 0 outside the fault mode.
    bool start(Kind kind, const QString &work, qint64 rate, QString *error) {
        m_kind = kind;
        switch (kind) {
        case Kind::ServicesVsftpd:
            return startServices(error);
        case Kind::OwnVsftpd:
            return startVsftpd(work, rate, error);
        case Kind::OwnPyftpdlib:
            return startPyftpdlib(work, rate, error);
        }
        // Reached only for a value outside the three enumerators.
        return false;
    }

    // Abruptly, with every session it serves: what a crash or a power cut does.
    void kill() {
        // Does nothing when no process runs: always for the services store, whose process is never
        // started, and after an earlier kill.
        if (m_process.state() == QProcess::NotRunning)
            return;
        const pid_t pid = pid_t(m_process.processId());
        // Stopped first, so that no new session is forked while the old ones are found.
        ::kill(pid, SIGSTOP);
        std::vector<pid_t> all;
        // Three rounds of discovery, each stopping what it finds. A session forked just before its
        // parent stopped appears in a later scan, so the set is frozen before anything dies.
        for (int round = 0; round < 3; ++round) {
            all = descendantsOf(pid);
            for (pid_t p : all)
                ::kill(p, SIGSTOP);
        }
        // Nothing is killed until all are stopped; the sessions go first, then the listening
        // server.
        for (pid_t p : all)
            ::kill(p, SIGKILL);
        ::kill(pid, SIGKILL);
        // Reaps the server, so state() reads NotRunning and a later restart launches a fresh
        // process.
        m_process.waitForFinished(5000);
    }
    // Relaunches with the same program, arguments, port and log. Only the fault mode calls it, and
    // main never runs that mode on the services store.
    bool restart() { return launch(); }
    // Stopping is the same abrupt kill: an own server is never shut down gracefully.
    void stop() { kill(); }

    // label is printed in the report headers. url, user and password reach every client through
    // the configuration main builds.
    QString label;
    QString url;
    QString user;
    QString password;
    QString folder;   // where the stored files land on the server's disk
    QByteArray codec; // how a remote name is spelled there

private:
    // The subfolder is named after this process's pid, so runs at the same time on the shared
    // server use different folders.
    bool startServices(QString *error) {
        const QString root = qEnvironmentVariable("OSTRELLE_TEST_VSFTPD_ROOT");
        const QString sub =
            QStringLiteral("ostrelle-load-%1").arg(QCoreApplication::applicationPid());
        folder = root + QLatin1Char('/') + sub;
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("cannot make ") + folder;
            return false;
        }
        // The FTP account writes there, whoever runs the benchmark (the server's root itself
        // belongs to root: vsftpd locks its account into a folder it cannot write).
        const struct passwd *account =
            getpwnam(qEnvironmentVariable("OSTRELLE_TEST_VSFTPD_USER").toLocal8Bit().constData());
        // chown needs root, so a run without root, or an unknown account, is refused here before
        // any client starts.
        if (!account || geteuid() != 0 ||
            chown(QFile::encodeName(folder).constData(), account->pw_uid, account->pw_gid) != 0) {
            *error =
                QStringLiteral("cannot hand ") + folder + QStringLiteral(" to the FTP account");
            return false;
        }
        url = qEnvironmentVariable("OSTRELLE_TEST_VSFTPD_URL");
        if (!url.endsWith(QLatin1Char('/')))
            url += QLatin1Char('/');
        url += sub + QLatin1Char('/');
        user = qEnvironmentVariable("OSTRELLE_TEST_VSFTPD_USER");
        password = qEnvironmentVariable("OSTRELLE_TEST_VSFTPD_PASSWORD");
        // vsftpd writes the GBK bytes it receives, so SiteCheck and unrecordedFiles encode record
        // names with GBK to find the files.
        codec = "GBK";
        label = QStringLiteral("vsftpd of scripts/services (") + url + QLatin1Char(')');
        return true;
    }

    bool startVsftpd(const QString &work, qint64 rate, QString *error) {
        if (!canRunVsftpd()) {
            *error = QStringLiteral("a vsftpd of our own needs root, /usr/sbin/vsftpd and the "
                                    "account ftp");
            return false;
        }
        // The anonymous root must not be writable by the account; its folder store is.
        const QString root = work + QStringLiteral("/vsftpd");
        folder = root + QStringLiteral("/store");
        QDir().mkpath(folder);
        const passwd *ftp = getpwnam("ftp");
        if (chmod(QFile::encodeName(root).constData(), 0755) != 0 ||
            chown(QFile::encodeName(folder).constData(), ftp->pw_uid, ftp->pw_gid) != 0) {
            *error = QStringLiteral("cannot prepare ") + folder;
            return false;
        }
        // The port is chosen before the configuration is written, because vsftpd reads listen_port
        // from it.
        m_port = freePort();
        const QString conf = work + QStringLiteral("/vsftpd.conf");
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write ") + conf;
            return false;
        }
        // The configuration names this folder as secure_chroot_dir, so it is created before the
        // server starts.
        QDir().mkpath(QStringLiteral("/var/run/vsftpd/empty"));
        // Anonymous with the rights to store, fetch and delete: no system account to add. A
        // partial upload stays on disk, as vsftpd leaves it by default.
        QTextStream(&f) << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << m_port
                        << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\n"
                           "write_enable=YES\nanon_upload_enable=YES\n"
                           "anon_other_write_enable=YES\nanon_mkdir_write_enable=YES\n"
                           "anon_umask=022\nno_anon_password=YES\nanon_root="
                        << root
                        << "\nseccomp_sandbox=NO\npasv_enable=YES\nport_enable=YES\n"
                           "xferlog_enable=NO\nmax_clients=0\nmax_per_ip=0\n"
                           "delete_failed_uploads=NO\n"
                           "secure_chroot_dir=/var/run/vsftpd/empty\nanon_max_rate="
                        << rate << "\n";
        f.close();
        // These fields are kept so restart() can relaunch the same server after a kill.
        m_program = QStringLiteral("/usr/sbin/vsftpd");
        m_args = {conf};
        m_log = work + QStringLiteral("/vsftpd.log");
        url = QStringLiteral("ftp://127.0.0.1:%1/store/").arg(m_port);
        user = QStringLiteral("anonymous");
        password = QStringLiteral("load@ostrelle");
        codec = "GBK";
        label = QStringLiteral("vsftpd of its own (anonymous account with write rights, ") + url +
                QLatin1Char(')');
        // Succeeds only once the process has started and its port accepts connections.
        if (launch())
            return true;
        *error = QStringLiteral("vsftpd did not start; see ") + m_log;
        return false;
    }

    bool startPyftpdlib(const QString &work, qint64 rate, QString *error) {
        folder = work + QStringLiteral("/pyftpdlib");
        QDir().mkpath(folder);
        m_port = freePort();
        m_program = QStringLiteral("/usr/bin/python3");
        m_args = {QStringLiteral(OSTRELLE_SOURCE_DIR "/scripts/ftpserver.py"),
                  QStringLiteral("--port"), QString::number(m_port), QStringLiteral("--root"),
                  folder};
        // --rate is passed only when positive; in load mode main passes 0 and the server runs
        // unthrottled.
        if (rate > 0)
            m_args << QStringLiteral("--rate") << QString::number(rate);
        m_log = work + QStringLiteral("/pyftpdlib.log");
        url = QStringLiteral("ftp://127.0.0.1:%1/").arg(m_port);
        // Fixed credentials for the benchmark's own pyftpdlib, copied into each client's
        // configuration.
        user = QStringLiteral("tarnwick");
        password = QStringLiteral("290165");
        // GBK on the wire, the names as text on disk.
        codec = "UTF-8";
        label =
            QStringLiteral("pyftpdlib of its own (scripts/ftpserver.py, ") + url + QLatin1Char(')');
        if (launch())
            return true;
        *error = QStringLiteral("pyftpdlib did not start; see ") + m_log;
        return false;
    }

    bool launch() {
        // Appending keeps the output of every relaunch in one log instead of truncating it at each
        // restart.
        m_process.setStandardOutputFile(m_log, QIODevice::Append);
        m_process.setStandardErrorFile(m_log, QIODevice::Append);
        m_process.start(m_program, m_args);
        // A started process is not enough: its port must accept connections before the clients or
        // the kill loop go on.
        return m_process.waitForStarted() && waitForPort(m_port);
    }

    Kind m_kind = Kind::OwnPyftpdlib;
    QString m_program;
    QStringList m_args;
    QString m_log;
    int m_port = 0;
    QProcess m_process;
};

// The index is padded to two digits from 1: i = 0 gives the suffix "01", i = 11 gives "12". told()
// relies on client i running as userName(i).
QString userName(int i) {
    return QStringLiteral("用户%1").arg(i + 1, 2, 10, QLatin1Char('0'));
}

// Every account gets a folder of this one name, and each client is told it.
QString folderName() {
    return QStringLiteral("资料");
}

// The accounts (password hashed as sign-up does, no points yet) and each one's folder.
bool addAccounts(QSqlDatabase db, int clients) {
    // One query object is reused: each prepare replaces the previous statement and its bound
    // values.
    QSqlQuery q(db);
    for (int i = 0; i < clients; ++i) {
        // jb starts at 0. told() later expects it to equal 3 per public share plus 1 per personal
        // share the account was told succeeded.
        q.prepare(QStringLiteral("insert into name (us, password, jb) values (?, ?, 0)"));
        q.addBindValue(userName(i));
        // Each account's password comes from its index and is hashed by Passwords::hash before
        // insertion.
        q.addBindValue(Passwords::hash(QStringLiteral("口令%1").arg(i)));
        // The first failing insert stops everything and returns false; main then reports the error
        // and exits.
        if (!q.exec())
            return false;
        q.prepare(QStringLiteral("insert into fwjj (ind, wjj, us) values (0, ?, ?)"));
        q.addBindValue(folderName());
        q.addBindValue(userName(i));
        if (!q.exec())
            return false;
    }
    return true;
}

// The client processes, started together and told to begin at once.
class Clients {
public:
    // out collects raw standard output, which finish() parses into lines. ended holds only when
    // the client printed "end" and also exited normally with code 0.
    struct Client {
        std::unique_ptr<QProcess> process;
        QByteArray out;
        QString errFile;
        QList<Load::Line> lines;
        bool ended = false;
    };

    bool start(const QList<QStringList> &argLists, const QString &work) {
        // Sized once, before any lambda exists, and never resized afterwards. The lambdas capture
        // the index and look the client up only when their signal arrives.
        m_clients.resize(size_t(argLists.size()));
        for (int i = 0; i < argLists.size(); ++i) {
            Client &c = m_clients[size_t(i)];
            c.process = std::make_unique<QProcess>();
            c.errFile = work + QStringLiteral("/client%1.log").arg(i + 1, 2, 10, QLatin1Char('0'));
            c.process->setStandardErrorFile(c.errFile);
            QProcess *p = c.process.get();
            // Output is read as it arrives, so a client printing much does not fill its pipe. This
            // runs only while events are processed, in serve() or finish().
            QObject::connect(p, &QProcess::readyReadStandardOutput, [this, i] {
                m_clients[size_t(i)].out += m_clients[size_t(i)].process->readAllStandardOutput();
            });
            // m_running counts live clients. The last one to finish stamps the wall time since
            // go(), which printFigures divides by.
            QObject::connect(p, &QProcess::finished, [this] {
                if (--m_running == 0)
                    m_wallMs = double(m_clock.nsecsElapsed()) / 1e6;
            });
            p->start(QStringLiteral(OSTRELLE_LOADCLIENT), argLists.at(i));
            // A start failure returns false at once; clients started before it keep running.
            if (!p->waitForStarted())
                return false;
            // Counted only after a successful start, so the finished handler's decrements match.
            ++m_running;
        }
        return true;
    }
    void go() {
        // The clock starts before the first "go", so the wall time covers every client's work.
        m_clock.start();
        for (Client &c : m_clients)
            c.process->write("go\n");
        for (Client &c : m_clients)
            c.process->waitForBytesWritten();
    }
    // Reads what the clients print meanwhile; call it often while they run.
    static void serve() { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }

    // Waits for the end, at most timeoutMs; then reads what each client said.
    void finish(qint64 timeoutMs) {
        // Once timeoutMs has passed, every client still running is killed on each turn of the
        // loop. Their finished signals still decrement m_running, so the loop ends.
        QElapsedTimer t;
        t.start();
        while (m_running > 0) {
            // Blocks up to 50 ms waiting for events, so the loop sleeps instead of spinning.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            if (t.elapsed() > timeoutMs) {
                for (Client &c : m_clients)
                    if (c.process->state() != QProcess::NotRunning)
                        c.process->kill();
            }
        }
        for (Client &c : m_clients) {
            // Collects output that came after the last readyRead signal.
            c.out += c.process->readAllStandardOutput();
            // The empty piece after the final newline neither parses nor equals "end", so it is
            // dropped.
            for (const QByteArray &raw : c.out.split('\n')) {
                const QString text = QString::fromUtf8(raw);
                Load::Line line;
                if (Load::Line::parse(text, &line))
                    c.lines.append(line);
                else if (text == QLatin1String("end"))
                    c.ended = c.process->exitStatus() == QProcess::NormalExit &&
                              c.process->exitCode() == 0;
            }
        }
    }
    double wallMs() const { return m_wallMs; }
    const std::vector<Client> &all() const { return m_clients; }

private:
    std::vector<Client> m_clients;
    int m_running = 0;
    QElapsedTimer m_clock;
    double m_wallMs = 0;
};

// What the site holds afterwards, against what the clients were told.
class SiteCheck {
public:
    // Keeps a reference to the store, which must outlive the check, as it does in runLoad and
    // runFault.
    SiteCheck(QSqlDatabase db, const FtpStore &ftp) : m_db(db), m_ftp(ftp) {}

    // Every record's file is there with its store's bytes, every file has a record, no name
    // is still reserved.
    void files() {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        q.exec(QStringLiteral("select us, name, bz, lx from lbname order by id"));
        // Turns each record's name into the bytes it has on disk: GBK for either vsftpd, UTF-8 for
        // pyftpdlib.
        QStringEncoder encode(m_ftp.codec.constData());
        std::map<QByteArray, int> recorded;
        while (q.next()) {
            const QString name = q.value(1).toString();
            const QString tag = q.value(2).toString();
            // A record in the personal folder is a personal-share copy; any other is an owner's
            // record.
            const bool copy = q.value(3).toString() == personalFolder();
            ++(copy ? m_copies : m_owners);
            const QByteArray onDisk = encode.encode(name);
            // Counts records per on-disk name, since an owner's record and its copies may name the
            // same file.
            ++recorded[onDisk];
            const QByteArray path = QFile::encodeName(m_ftp.folder) + '/' + onDisk;
            // Opened by raw bytes because a GBK name cannot be spelled through QFile; a record
            // whose file cannot be opened is counted as missing.
            const int fd = ::open(path.constData(), O_RDONLY);
            if (fd < 0) {
                problem(&m_missing, QStringLiteral("record of ") + q.value(0).toString() +
                                        QLatin1Char(' ') + name + QStringLiteral(" has no file"));
                continue;
            }
            QFile f;
            // AutoCloseHandle makes the QFile close the descriptor when it leaves scope.
            f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
            if (!Load::holds(f, tag))
                problem(&m_wrongBytes, QStringLiteral("file ") + name +
                                           QStringLiteral(" does not hold the bytes of ") + tag);
        }
        // The reverse direction: any regular file on disk whose name no record encodes is
        // unrecorded.
        for (const auto &file : filesIn(m_ftp.folder)) {
            if (recorded.count(file.first) == 0) {
                ++m_unrecorded;
                // Names are decoded only to be printed.
                m_unrecordedNames << QStringDecoder(m_ftp.codec.constData()).decode(file.first);
            }
        }
        // Unrecorded files and reservation rows go straight into m_lost, bypassing problem(), so
        // they leave no detail lines.
        m_lost += m_unrecorded;
        m_reserved = scalar(QStringLiteral("select count(*) from reservation"));
        m_lost += m_reserved;
    }

    // What the clients were told against what the site holds.
    void told(const std::vector<Clients::Client> &clients) {
        // What the clients' lines imply for one tag.
        struct Expect {
            QString user;
            QString name;
            bool stored = false;
            bool deleted = false;
            bool shared = false;
            std::map<QString, int> copies;
        };
        std::map<QString, Expect> byTag;
        std::map<QString, int> points;
        // Client i's lines are attributed to userName(i), matching the order runLoad and runFault
        // pass the names in.
        for (size_t i = 0; i < clients.size(); ++i) {
            const QString user = userName(int(i));
            // Adding 0 inserts the user, so an account whose client earned nothing is still
            // checked to hold 0 points.
            points[user] += 0;
            // A client that did not end is a told problem; its report quotes the last 400 bytes of
            // its stderr log.
            if (!clients[i].ended) {
                QFile err(clients[i].errFile);
                err.open(QIODevice::ReadOnly);
                problem(&m_told, QStringLiteral("client ") + user +
                                     QStringLiteral(" did not finish; it said: ") +
                                     QString::fromUtf8(err.readAll().right(400)));
            }
            for (const Load::Line &l : clients[i].lines) {
                if (l.result == QLatin1String("wrong"))
                    problem(&m_told,
                            user + QStringLiteral(": ") + l.kind + QStringLiteral(" ") + l.message);
                // A store line counts whatever its result, with stored true only on ok. A later
                // store line with the same tag overwrites the earlier one.
                if (l.kind == QLatin1String("store")) {
                    Expect &e = byTag[l.tag];
                    e.user = user;
                    e.name = l.name;
                    e.stored = l.result == QLatin1String("ok");
                }
                // Every other kind counts only when it succeeded.
                if (l.result != QLatin1String("ok"))
                    continue;
                if (l.kind == QLatin1String("delete")) {
                    byTag[l.tag].deleted = true;
                } else if (l.kind == QLatin1String("share-public")) {
                    // A public share earns 3 points. A personal share earns 1 and adds one copy
                    // for the target in l.extra; two ok shares to the same user give copies[user]
                    // = 2 and 2 points.
                    byTag[l.tag].shared = true;
                    points[user] += 3;
                } else if (l.kind == QLatin1String("share-personal")) {
                    ++byTag[l.tag].copies[l.extra];
                    points[user] += 1;
                }
            }
        }

        // Every record the site holds, by tag.
        struct Held {
            int owners = 0;
            QString user;
            QString name;
            QString folder;
            std::map<QString, int> copies;
        };
        std::map<QString, Held> held;
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        q.exec(QStringLiteral("select us, name, bz, lx from lbname"));
        while (q.next()) {
            // Records are grouped by the bz column, which the clients' lines call the tag.
            Held &h = held[q.value(2).toString()];
            if (q.value(3).toString() == personalFolder()) {
                ++h.copies[q.value(0).toString()];
            } else {
                // Several owner records under one tag raise owners above 1; the user, name and
                // folder kept are those of the last one read.
                ++h.owners;
                h.user = q.value(0).toString();
                h.name = q.value(1).toString();
                h.folder = q.value(3).toString();
            }
        }
        // A record whose tag no client ever reported storing is one the site made without being
        // told.
        for (const auto &[tag, h] : held)
            if (byTag.count(tag) == 0)
                problem(&m_told, QStringLiteral("a record no store made: ") + tag);
        for (const auto &[tag, e] : byTag) {
            // A tag with no record compares against an empty Held: no owners and no copies.
            const Held h = held.count(tag) ? held.at(tag) : Held();
            // Exactly one owner record is expected when the store succeeded and was not deleted,
            // none otherwise. A stored-then-deleted tag that still has a record reports "1 records
            // of its owner, expected 0 (deleted)".
            const int owners = e.stored && !e.deleted ? 1 : 0;
            if (h.owners != owners) {
                problem(&m_told, tag + QStringLiteral(": ") + QString::number(h.owners) +
                                     QStringLiteral(" records of its owner, expected ") +
                                     QString::number(owners) +
                                     (e.stored ? (e.deleted ? QStringLiteral(" (deleted)")
                                                            : QStringLiteral(" (stored)"))
                                               : QStringLiteral(" (store failed)")));
                // After an owner-count mismatch the remaining checks of that tag are skipped, so
                // one fault is counted once.
                continue;
            }
            if (owners == 1 && (h.user != e.user || h.name != e.name))
                problem(&m_told, tag + QStringLiteral(": the record says ") + h.user +
                                     QLatin1Char(' ') + h.name +
                                     QStringLiteral(", its store said ") + e.user +
                                     QLatin1Char(' ') + e.name);
            // The record must be in the public folder exactly when a public share was told
            // success.
            if (owners == 1 && (h.folder == publicFolder()) != e.shared)
                problem(&m_told,
                        tag + QStringLiteral(": public is ") +
                            (e.shared ? QStringLiteral("told") : QStringLiteral("not told")) +
                            QStringLiteral(", the record is in ") + h.folder);
            // The whole maps are compared: the same target users with the same number of copies
            // each.
            if (h.copies != e.copies)
                problem(&m_told, tag + QStringLiteral(": personal-share copies differ from the "
                                                      "shares told success"));
        }
        QSqlQuery jb(m_db);
        jb.exec(QStringLiteral("select us, jb from name"));
        while (jb.next()) {
            const QString user = jb.value(0).toString();
            // Only the clients' accounts are compared; any other row of name is ignored.
            if (points.count(user) && jb.value(1).toInt() != points.at(user))
                problem(&m_points, user + QStringLiteral(" has ") + jb.value(1).toString() +
                                       QStringLiteral(" points, its shares earned ") +
                                       QString::number(points.at(user)));
        }
    }

    void print() const {
        std::printf("\nsite check\n");
        std::printf("  records: %d of owners, %d personal-share copies\n", m_owners, m_copies);
        std::printf("  records whose file is missing:            %d\n", m_missing);
        std::printf("  records whose file holds other bytes:     %d\n", m_wrongBytes);
        std::printf("  files on the server without a record:     %d\n", m_unrecorded);
        std::printf("  reservation rows left:                    %d\n", m_reserved);
        std::printf("  accounts whose points differ:             %d\n", m_points);
        std::printf("  results told that the site does not show: %d\n", m_told);
        // At most 20 details, as kept by problem(), and the first 10 unrecorded names are listed.
        for (const QString &p : m_details)
            std::printf("    %s\n", qPrintable(p));
        for (const QString &n : m_unrecordedNames.mid(0, 10))
            std::printf("    unrecorded file: %s\n", qPrintable(n));
        std::printf("\n  ==============================================\n");
        // m_lost is the sum of every counted problem plus the unrecorded files and reservation
        // rows.
        std::printf("    RECORDS OR FILES LOST OR WRONG: %d%s\n", m_lost,
                    m_lost == 0 ? "" : "   <-- MUST BE 0");
        std::printf("  ==============================================\n");
    }

private:
    // Counts the problem in its own category and in the total, keeping the first 20 descriptions.
    void problem(int *counter, const QString &what) {
        ++*counter;
        ++m_lost;
        if (m_details.size() < 20)
            m_details << what;
    }
    int scalar(const QString &statement) {
        QSqlQuery q(m_db);
        // Returns -1 when the query fails or returns no row.
        return q.exec(statement) && q.next() ? q.value(0).toInt() : -1;
    }

    QSqlDatabase m_db;
    const FtpStore &m_ftp;
    int m_lost = 0;
    int m_owners = 0, m_copies = 0;
    int m_missing = 0, m_wrongBytes = 0, m_unrecorded = 0, m_reserved = 0, m_points = 0, m_told = 0;
    QStringList m_details;
    QStringList m_unrecordedNames;
};

// What the commands said when they did not succeed, most frequent first.
void printReasons(const Clients &clients) {
    // Failed and refused lines are grouped by kind and message; wrong and ok lines are not.
    std::map<QString, int> reasons;
    for (const Clients::Client &c : clients.all())
        for (const Load::Line &l : c.lines)
            if (l.result == QLatin1String("failed") || l.result == QLatin1String("refused"))
                ++reasons[l.kind + QStringLiteral(": ") + l.message];
    std::vector<std::pair<int, QString>> sorted;
    for (const auto &[text, n] : reasons)
        sorted.emplace_back(n, text);
    // Sorting the pairs through reverse iterators puts the highest count first; equal counts fall
    // in descending text order.
    std::sort(sorted.rbegin(), sorted.rend());
    if (!sorted.empty())
        std::printf("\n  what the commands said when they did not succeed:\n");
    // At most the 8 most frequent reasons are printed.
    for (size_t i = 0; i < sorted.size() && i < 8; ++i)
        std::printf("    %4d  %s\n", sorted[i].first, qPrintable(sorted[i].second));
}

void printFigures(const Clients &clients, int clientCount, int ops) {
    // Tallies for one kind. Any result other than ok, refused or wrong counts as failed.
    struct Kind {
        int count = 0, ok = 0, refused = 0, failed = 0, wrong = 0;
        std::vector<double> ms;
    };
    std::map<QString, Kind> kinds;
    int total = 0;
    for (const Clients::Client &c : clients.all()) {
        for (const Load::Line &l : c.lines) {
            Kind &k = kinds[l.kind];
            ++k.count;
            ++total;
            k.ms.push_back(l.ms);
            if (l.result == QLatin1String("ok"))
                ++k.ok;
            else if (l.result == QLatin1String("refused"))
                ++k.refused;
            else if (l.result == QLatin1String("wrong"))
                ++k.wrong;
            else
                ++k.failed;
        }
    }
    // Every rate uses the wall time from go() to the last client's exit: 1000 lines in 12.5 s give
    // 80.0 operations per second.
    const double wall = clients.wallMs() / 1000.0;
    std::printf("\n%d clients x %d operations, all at once: %d operations in %.2f s, %.1f "
                "operations per second\n\n",
                clientCount, ops, total, wall, total / wall);
    std::printf("  %-15s %6s %6s %8s %7s %6s %8s %11s %9s\n", "kind", "count", "ok", "refused",
                "failed", "wrong", "ops/s", "median ms", "max ms");
    // Rows follow Load::kinds(), not the map. operator[] adds an empty entry, so a kind with no
    // lines prints zeros.
    for (const QString &name : Load::kinds()) {
        Kind &k = kinds[name];
        const double median = k.ms.empty() ? 0 : Bench::median(k.ms);
        const double max = k.ms.empty() ? 0 : *std::max_element(k.ms.begin(), k.ms.end());
        std::printf("  %-15s %6d %6d %8d %7d %6d %8.1f %11.1f %9.1f\n", qPrintable(name), k.count,
                    k.ok, k.refused, k.failed, k.wrong, k.count / wall, median, max);
    }
    printReasons(clients);
}

// rate is in bytes per second, 40 MB/s by default. main always sets seed, to a random value when
// none is given.
struct Options {
    int clients = 20;
    int ops = 50;
    int kills = 0;
    int faultClients = 4;
    qint64 rate = 40LL * 1024 * 1024;
    quint32 seed = 0;
    bool passive = false;
    QString ftp;
};

// The files on the server that no record names, with their sizes.
std::map<QByteArray, qint64> unrecordedFiles(QSqlDatabase db, const FtpStore &ftp) {
    // Only the keys are used: the on-disk bytes of every record's name.
    std::map<QByteArray, int> names;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.exec(QStringLiteral("select name from lbname"));
    QStringEncoder encode(ftp.codec.constData());
    while (q.next())
        names[encode.encode(q.value(0).toString())] = 1;
    std::map<QByteArray, qint64> out;
    for (const auto &f : filesIn(ftp.folder))
        if (names.count(f.first) == 0)
            out.insert(f);
    return out;
}

// Kills the server N times and starts it again. Each time it first lets transfers run for a
// random while of up to four transfers' length (so that some stores get through), then kills it
// as soon as a file grows: at a random moment of whatever transfer is under way. While it is
// down, no failed store can remove what it sent: the files without a record then are what the
// failures left (each counted once, by name and size, into *left). The last time
// it stays down until the clients have stopped, so that what their last failures left waits
// for the sweep.
void killRepeatedly(FtpStore &ftp, QSqlDatabase db, int kills, qint64 rate, QRandomGenerator &rng,
                    std::set<std::pair<QByteArray, qint64>> *left) {
    // The time one large transfer takes at the given rate, or 500 ms without a limit. A 20 MB file
    // at 40 MB/s takes 500 ms, so the pause before a kill is under 2000 ms.
    const quint32 transferMs = rate > 0 ? quint32(Load::kLargeSize * 1000 / rate) : 500u;
    for (int k = 0; k < kills; ++k) {
        // bounded() gives a value in [0, 4 × transferMs).
        const qint64 pause = rng.bounded(4 * transferMs);
        QElapsedTimer waited;
        waited.start();
        // Client output keeps being read while waiting, so clients are not held up by a full pipe.
        while (waited.elapsed() < pause)
            Clients::serve();
        waited.restart();
        for (;;) {
            Clients::serve();
            const auto before = filesIn(ftp.folder);
            QThread::msleep(20);
            const auto after = filesIn(ftp.folder);
            // Samples the folder 20 ms apart. A file grows if it is below the large size and is
            // either new with bytes or bigger than before; full-size files are finished and
            // ignored.
            const bool growing = std::any_of(after.begin(), after.end(), [&](const auto &f) {
                const auto was = before.find(f.first);
                return f.second < Load::kLargeSize &&
                       (was == before.end() ? f.second > 0 : f.second > was->second);
            });
            // With no growth seen for 20 s, the kill happens anyway.
            if (growing || waited.elapsed() > 20000)
                break;
        }
        ftp.kill();
        // After the last kill the server stays down; runFault restarts it once the clients have
        // stopped.
        if (k + 1 == kills)
            break;
        // Down for 100 to 399 ms before the leftovers are counted and the server is relaunched.
        const qint64 down = 100 + rng.bounded(300u);
        waited.restart();
        while (waited.elapsed() < down)
            Clients::serve();
        // Keyed by name and size, so a file seen at the same size in two down periods counts once,
        // but a file that grew in between counts twice.
        for (const auto &f : unrecordedFiles(db, ftp))
            left->insert(f);
        // A failed restart is only printed; later kills then find no running process and do
        // nothing.
        if (!ftp.restart())
            std::printf("the FTP server did not start again\n");
    }
}

// Client i's folder: its configuration (the site's database and store, data of its own) and
// its files.
QString clientFolder(const Config &base, const QString &work, int i) {
    // Each client gets a folder c01, c02, ... holding a copy of the base configuration with its
    // own data and download folders.
    const QString dir = work + QStringLiteral("/c%1").arg(i + 1, 2, 10, QLatin1Char('0'));
    Config c = base;
    c.dataDir = dir;
    c.downloadDir = dir + QStringLiteral("/Download");
    QDir().mkpath(dir);
    // All clients share the database and store of base; each reads only its own file.
    c.save(dir + QStringLiteral("/ostrelle.conf"));
    return dir;
}

int runFault(const Options &o, FtpStore &ftp, const Config &base, QSqlDatabase db,
             const QString &work, const QString &run) {
    // Created once the kills are over. Every fault client gets its path as the last argument.
    const QString stopFile = work + QStringLiteral("/stop");
    QList<QStringList> argLists;
    for (int i = 0; i < o.faultClients; ++i) {
        const QString dir = clientFolder(base, work, i);
        const QString conf = dir + QStringLiteral("/ostrelle.conf");
        // The argument order is the one the client program expects; runLoad uses the same first
        // eight.
        argLists << QStringList{QStringLiteral("fault"),
                                conf,
                                QString::number(i + 1),
                                userName(i),
                                folderName(),
                                dir + QStringLiteral("/files"),
                                QString::number(o.seed),
                                run,
                                stopFile};
    }
    std::printf("fault mode: %d clients store 20 MB files (%.0f MB/s per transfer) while the FTP "
                "server is killed %d times at random moments during transfers\n",
                o.faultClients, double(o.rate) / 1048576.0, o.kills);
    std::fflush(stdout);
    Clients clients;
    if (!clients.start(argLists, work)) {
        std::printf("a client did not start\n");
        return 1;
    }
    clients.go();
    // The clients receive the same seed, so a run with --seed repeats both the operation mix and
    // the kill timing.
    QRandomGenerator rng(o.seed);
    std::set<std::pair<QByteArray, qint64>> left;
    killRepeatedly(ftp, db, o.kills, o.rate, rng, &left);
    // Creating the empty file is the whole signal; nothing is written into it.
    QFile(stopFile).open(QIODevice::WriteOnly);
    clients.finish(600000);
    // The server is still down from the last kill, so leftovers of the clients' final failures are
    // counted before anything can remove them.
    for (const auto &f : unrecordedFiles(db, ftp))
        left.insert(f);
    // Relaunched before the sweep, which receives the configuration naming this server.
    if (!ftp.restart()) {
        std::printf("the FTP server did not start again\n");
        return 1;
    }

    // An ok line counts as stored. A failure whose message contains the connection-failure text
    // counts as down when it began; any other failure as cut.
    int attempted = 0, stored = 0, cut = 0, down = 0;
    for (const Clients::Client &c : clients.all()) {
        for (const Load::Line &l : c.lines) {
            ++attempted;
            if (l.result == QLatin1String("ok"))
                ++stored;
            else if (l.message.contains(QStringLiteral("无法连接到文件服务器")))
                ++down;
            else
                ++cut;
        }
    }
    // Reservation rows grouped by state, or "none" when the table is empty.
    auto reservations = [&] {
        QSqlQuery q(db);
        q.exec(QStringLiteral("select state, count(*) from reservation group by state"));
        QStringList out;
        while (q.next())
            out << q.value(0).toString() + QLatin1Char(' ') + q.value(1).toString();
        return out.isEmpty() ? QStringLiteral("none") : out.join(QStringLiteral(", "));
    };
    // Unrecorded files are counted just before and just after a single sweep.
    const int before = int(unrecordedFiles(db, ftp).size());
    const QString rowsBefore = reservations();
    const NameReservations::Swept swept = StoreSweep::run(base);
    const int after = int(unrecordedFiles(db, ftp).size());

    std::printf("\n  server: %s\n", qPrintable(ftp.label));
    std::printf("  kills of the FTP server:                 %d\n", o.kills);
    std::printf("  stores attempted:                        %d\n", attempted);
    std::printf("  stores told success:                     %d\n", stored);
    std::printf("  stores failed:                           %d (cut during the transfer or its "
                "clean-up: %d; server down when they began: %d)\n",
                attempted - stored, cut, down);
    std::printf("  partial files the failures left:         %d (seen while the server was down, "
                "each removed by a later store's sweep or the last one)\n",
                int(left.size()));
    std::printf("  partial files left, before the sweep:    %d (reservation rows: %s)\n", before,
                qPrintable(rowsBefore));
    std::printf("  the sweep:                               removed %d, left %d%s%s\n",
                swept.removed, swept.left,
                swept.error.isEmpty() ? "" : ", error: ", qPrintable(swept.error));
    std::printf("  partial files left, after the sweep:     %d\n", after);

    printReasons(clients);

    // The same site check the load mode runs.
    SiteCheck check(db, ftp);
    check.files();
    check.told(clients.all());
    check.print();
    return 0;
}

int runLoad(const Options &o, FtpStore &ftp, const Config &base, QSqlDatabase db,
            const QString &work, const QString &run) {
    // Every client receives the full list of account names, joined by commas.
    QStringList accounts;
    for (int i = 0; i < o.clients; ++i)
        accounts << userName(i);
    QList<QStringList> argLists;
    for (int i = 0; i < o.clients; ++i) {
        const QString dir = clientFolder(base, work, i);
        const QString conf = dir + QStringLiteral("/ostrelle.conf");
        argLists << QStringList{QStringLiteral("load"),
                                conf,
                                QString::number(i + 1),
                                userName(i),
                                folderName(),
                                dir + QStringLiteral("/files"),
                                QString::number(o.seed),
                                run,
                                QString::number(o.ops),
                                accounts.join(QLatin1Char(','))};
    }
    Clients clients;
    if (!clients.start(argLists, work)) {
        std::printf("a client did not start\n");
        return 1;
    }
    clients.go();
    // Waits up to 10 minutes; clients still running then are killed and count as not finished.
    clients.finish(600000);
    printFigures(clients, o.clients, o.ops);
    // What the commands cost the database: each store and delete opens a connection of its own
    // and a store tries free names one at a time, up to eight. The server counts both.
    QSqlQuery stats(db);
    if (stats.exec(QStringLiteral("select xact_commit + xact_rollback, sessions from "
                                  "pg_stat_database where datname = current_database()")) &&
        stats.next()) {
        // Ratios are per command, clients × ops: 20 × 50 = 1000 commands and 3500 transactions
        // give 3.5 per command.
        const double total = o.clients * double(o.ops);
        std::printf("\n  database: %lld transactions (%.1f per command), %lld connections "
                    "(%.2f per command)\n",
                    stats.value(0).toLongLong(), stats.value(0).toDouble() / total,
                    stats.value(1).toLongLong(), stats.value(1).toDouble() / total);
    }

    SiteCheck check(db, ftp);
    check.files();
    check.told(clients.all());
    check.print();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Many client processes on one PostgreSQL database and one FTP store at once."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("clients"), QStringLiteral("Client processes (20)."), QStringLiteral("n"),
         QStringLiteral("20")},
        {QStringLiteral("ops"), QStringLiteral("Operations per client (50)."), QStringLiteral("n"),
         QStringLiteral("50")},
        {QStringLiteral("ftp"),
         QStringLiteral("The store: vsftpd (of scripts/services), own-vsftpd, pyftpdlib. Default: "
                        "vsftpd when scripts/services offers it, else pyftpdlib; for --kill "
                        "own-vsftpd when it can run, else pyftpdlib."),
         QStringLiteral("server")},
        {QStringLiteral("passive"), QStringLiteral("FTP passive mode (default active).")},
        {QStringLiteral("kill"),
         QStringLiteral("Fault mode: kill the FTP server n times during large stores."),
         QStringLiteral("n")},
        {QStringLiteral("fault-clients"), QStringLiteral("Client processes of the fault mode (4)."),
         QStringLiteral("n"), QStringLiteral("4")},
        {QStringLiteral("rate"),
         QStringLiteral("Fault mode: MB/s of each transfer, so that a kill lands in one (40)."),
         QStringLiteral("MB/s"), QStringLiteral("40")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the operation mix (random)."),
         QStringLiteral("n")},
    });
    parser.process(app);
    Options o;
    // Clients, operations and fault clients are at least 1. A missing --kill reads as 0, which
    // selects the load mode.
    o.clients = std::max(1, parser.value(QStringLiteral("clients")).toInt());
    o.ops = std::max(1, parser.value(QStringLiteral("ops")).toInt());
    o.kills = parser.value(QStringLiteral("kill")).toInt();
    o.faultClients = std::max(1, parser.value(QStringLiteral("fault-clients")).toInt());
    // MB/s becomes bytes per second: 40 gives 41943040, and fractions are accepted.
    o.rate = qint64(parser.value(QStringLiteral("rate")).toDouble() * 1048576.0);
    o.passive = parser.isSet(QStringLiteral("passive"));
    // Without --seed a random seed is drawn. It is printed so a run can be repeated.
    o.seed = parser.isSet(QStringLiteral("seed")) ? parser.value(QStringLiteral("seed")).toUInt()
                                                  : QRandomGenerator::global()->generate();
    o.ftp = parser.value(QStringLiteral("ftp"));

    if (!qEnvironmentVariableIsSet("OSTRELLE_TEST_PG_HOST")) {
        std::printf("no PostgreSQL server: run  source $(scripts/services start)  first\n");
        return 1;
    }
    // An explicit --ftp wins. Otherwise the fault mode prefers an own vsftpd, and the load mode
    // the services vsftpd, falling back to pyftpdlib.
    FtpStore::Kind kind = FtpStore::Kind::OwnPyftpdlib;
    QString why;
    if (o.ftp == QLatin1String("vsftpd")) {
        // Killing is refused on the shared services server.
        if (o.kills > 0) {
            std::printf("--kill needs a server of the benchmark's own (own-vsftpd or pyftpdlib): "
                        "the vsftpd of scripts/services is shared\n");
            return 1;
        }
        if (!FtpStore::servicesVsftpd()) {
            std::printf("scripts/services offers no vsftpd (OSTRELLE_TEST_VSFTPD_* are not set)\n");
            return 1;
        }
        kind = FtpStore::Kind::ServicesVsftpd;
    } else if (o.ftp == QLatin1String("own-vsftpd")) {
        kind = FtpStore::Kind::OwnVsftpd;
    } else if (o.ftp == QLatin1String("pyftpdlib")) {
        kind = FtpStore::Kind::OwnPyftpdlib;
    } else if (!o.ftp.isEmpty()) {
        std::printf("--ftp: vsftpd, own-vsftpd or pyftpdlib\n");
        return 1;
    } else if (o.kills > 0) {
        kind = FtpStore::canRunVsftpd() ? FtpStore::Kind::OwnVsftpd : FtpStore::Kind::OwnPyftpdlib;
        why =
            FtpStore::canRunVsftpd()
                ? QStringLiteral("the fault mode kills a server of its own")
                : QStringLiteral("the fault mode kills a server of its own, and vsftpd needs root");
    } else if (FtpStore::servicesVsftpd()) {
        kind = FtpStore::Kind::ServicesVsftpd;
    } else {
        why = QStringLiteral("scripts/services offers no vsftpd (OSTRELLE_TEST_VSFTPD_* unset)");
    }

    // Holds the configurations, logs and own server folders. Declared before ftp, it is destroyed
    // after it, so the store's files are unlinked while the folder still exists.
    QTemporaryDir work;
    FtpStore ftp;
    QString error;
    // A rate is applied only in the fault mode; load mode transfers run unthrottled.
    if (!ftp.start(kind, work.path(), o.kills > 0 ? o.rate : 0, &error)) {
        std::printf("FTP: %s\n", qPrintable(error));
        return 1;
    }
    Bench::PgDatabase pg(QStringLiteral("ostrelle_load"));
    if (!pg.ok())
        return 1;
    // Every client's configuration copies this base: the database from pg and the store settings
    // set below.
    Config base = pg.config(work);
    base.storeUrl = ftp.url;
    base.storeUser = ftp.user;
    base.storePassword = ftp.password;
    base.storePassive = o.passive;
    int status = 1;
    {
        Database db(base, QStringLiteral("bench-load"));
        Result schema;
        if (!db.openConn() ||
            !(schema = Database::runScript(db.db(), Database::schemaFor(base.dbDriver))) ||
            !addAccounts(db.db(), o.kills > 0 ? o.faultClients : o.clients)) {
            std::printf("PostgreSQL: cannot prepare the database: %s %s\n",
                        qPrintable(db.lastError()), qPrintable(schema.reason));
            return 1;
        }
        QSqlQuery version(db.db());
        version.exec(QStringLiteral("show server_version"));
        version.next();
        // The run id is the seed modulo 36³ written in base 36, at most three characters: seed
        // 100000 gives 6688, written "55s".
        const QString run = QString::number(o.seed % 46656u, 36);
        std::printf("load benchmark, seed %u\n", o.seed);
        std::printf("  database: PostgreSQL %s, database %s (dropped at the end)\n",
                    qPrintable(version.value(0).toString()), qPrintable(pg.name()));
        std::printf("  store:    %s, %s mode%s%s\n", qPrintable(ftp.label),
                    o.passive ? "passive" : "active", why.isEmpty() ? "" : "; ", qPrintable(why));
        std::fflush(stdout);
        status = o.kills > 0 ? runFault(o, ftp, base, db.db(), work.path(), run)
                             : runLoad(o, ftp, base, db.db(), work.path(), run);
    }
    // Removed only after the Database object has gone out of scope, with no query still holding
    // the connection.
    QSqlDatabase::removeDatabase(QStringLiteral("bench-load"));
    return status;
}
