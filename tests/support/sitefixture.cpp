/*
 * Stands up a two-instance site behind a private HAProxy and reports through ok() and skipReason()
 * why it could not. The constructor works in a fixed order: it checks the prerequisites, makes one
 * PostgreSQL database and one store folder, and starts two ServiceFixture instances on them. It
 * then writes HAProxy's PEM and configuration into m_dir, starts HAProxy and waits for its health
 * checks to pass. Any failing step sets m_reason and returns early, leaving m_ok false.
 * statFields() reads HAProxy's statistics socket, and sessionsOn(), up() and waitUntilAllUp() are
 * built on it.
 */
#include "sitefixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

namespace {
QString haproxyProgram() {
    // The environment variable, when set and non-empty, replaces the default path.
    const QString set = qEnvironmentVariable("OSTRELLE_TEST_HAPROXY");
    return set.isEmpty() ? QStringLiteral("/usr/sbin/haproxy") : set;
}

// Yields an empty array when the file cannot be opened, so a missing key file leaves the PEM
// holding only the certificate.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

SiteFixture::SiteFixture(const QVariantMap &given, Store store) {
    // Checked before anything is created, so a missing tool or certificate costs no database or
    // store folder.
    if (!QFileInfo(haproxyProgram()).isExecutable()) {
        m_reason = QStringLiteral("no HAProxy at %1: run scripts/setup").arg(haproxyProgram());
        return;
    }
    if (!QFileInfo::exists(ServiceFixture::certificate())) {
        m_reason = QStringLiteral("no test certificate: run the tests through scripts/test");
        return;
    }
    m_db = std::make_unique<TestDatabase>(QStringLiteral("postgresql"));
    if (!m_db->ok()) {
        m_reason = m_db->skipReason();
        return;
    }
    // Defaults go in first and the caller's settings at 140 overwrite them key by key. For
    // example, given {"store/partMiB": 8} replaces the 5 set below.
    QVariantMap settings{{QStringLiteral("proxy/trusted"), proxyAddress()}};
    if (store == Store::S3) {
        m_bucket = std::make_unique<S3TestFolder>();
        if (!m_bucket->ok()) {
            m_reason = m_bucket->skipReason();
            // Copied so that OSTRELLE_REQUIRE_SITE can turn a store server that cannot run here
            // into a skip instead of a failure.
            m_unavailable = m_bucket->unavailable();
            return;
        }
        settings.insert(QStringLiteral("store/url"), m_bucket->url());
        settings.insert(QStringLiteral("store/accessKey"), m_bucket->accessKey());
        settings.insert(QStringLiteral("store/secretKey"), m_bucket->secretKey());
        settings.insert(QStringLiteral("store/region"), m_bucket->region());
        // S3's smallest part: a store of a few MiB already goes as a multipart upload.
        settings.insert(QStringLiteral("store/partMiB"), 5);
    } else {
        m_ftp = std::make_unique<SharedServerFolder>(QStringLiteral("pyftpdlib"));
        if (!m_ftp->ok()) {
            m_reason = m_ftp->skipReason();
            m_unavailable = m_ftp->unavailable();
            return;
        }
        settings.insert(QStringLiteral("store/url"), m_ftp->url());
        settings.insert(QStringLiteral("store/user"), m_ftp->user());
        settings.insert(QStringLiteral("store/password"), m_ftp->password());
    }
    for (auto it = given.begin(); it != given.end(); ++it)
        settings.insert(it.key(), it.value());
    // Both instances get the same database config and settings through the constructor that owns
    // no database, so they share one schema and one store.
    for (int i = 0; i < 2; ++i) {
        m_instances.push_back(std::make_unique<ServiceFixture>(m_db->config(), settings));
        if (!m_instances.back()->ok()) {
            m_reason = m_instances.back()->skipReason();
            return;
        }
    }

    // HAProxy takes the certificate and its key from one file.
    const QString pem = m_dir.filePath(QStringLiteral("site.pem"));
    {
        QFile out(pem);
        if (!out.open(QIODevice::WriteOnly) ||
            out.write(readAll(ServiceFixture::certificate()) + '\n' +
                      readAll(ServiceFixture::key())) < 0) {
            m_reason = QStringLiteral("cannot write HAProxy's certificate file");
            return;
        }
    }
    // The port is only free at this moment, because HAProxy binds it later when it starts.
    const int port = ServiceFixture::freePort();
    QString servers;
    for (size_t i = 0; i < m_instances.size(); ++i)
        servers += QStringLiteral("    server i%1 127.0.0.1:%2 source %3\n")
                       .arg(i)
                       .arg(m_instances[i]->port())
                       .arg(proxyAddress());
    // The stats socket placed in m_dir is what statFields() talks to. With checks every 500 ms and
    // "rise 2", an instance counts as up about a second after it first answers /v1/health. The
    // redispatch option lets a retried request go to the other instance.
    const QString config =
        QStringLiteral("global\n"
                       "    nbthread 1\n"
                       "    stats socket %1/haproxy.sock mode 600 level admin\n"
                       "defaults\n"
                       "    mode http\n"
                       "    option http-buffer-request\n"
                       "    timeout connect 2s\n"
                       "    timeout client 30s\n"
                       "    timeout server 30s\n"
                       "    timeout http-request 10s\n"
                       "    timeout http-keep-alive 5s\n"
                       "    retries 3\n"
                       "    option redispatch 1\n"
                       "frontend site\n"
                       "    bind 127.0.0.1:%2 ssl crt %3\n"
                       "    http-request set-header X-Forwarded-For %[src]\n"
                       "    default_backend instances\n"
                       "backend instances\n"
                       "    balance roundrobin\n"
                       "    option httpchk GET /v1/health\n"
                       "    http-check expect status 200\n"
                       // maxconn at the instances' 8 workers, as the sample says.
                       "    default-server check check-ssl inter 500ms fall 2 rise 2 maxconn 8 "
                       "pool-max-conn 8 ssl verify required ca-file %4\n"
                       "%5")
            .arg(m_dir.path())
            .arg(port)
            .arg(pem, ServiceFixture::certificate(), servers);
    const QString configPath = m_dir.filePath(QStringLiteral("haproxy.cfg"));
    {
        QFile out(configPath);
        if (!out.open(QIODevice::WriteOnly) || out.write(config.toUtf8()) < 0) {
            m_reason = QStringLiteral("cannot write haproxy.cfg");
            return;
        }
    }
    // Set before the health wait so that client() at 220 already points at the balancer.
    m_url = QStringLiteral("https://127.0.0.1:%1").arg(port);
    const QString log = m_dir.filePath(QStringLiteral("haproxy.log"));
    m_haproxy.setProcessChannelMode(QProcess::MergedChannels);
    m_haproxy.setStandardOutputFile(log);
    // -db keeps HAProxy in the foreground, so this QProcess is the process to terminate later.
    m_haproxy.start(haproxyProgram(), {QStringLiteral("-db"), QStringLiteral("-f"), configPath});
    if (!m_haproxy.waitForStarted(10000)) {
        m_reason = QStringLiteral("HAProxy did not start: ") + m_haproxy.errorString();
        return;
    }
    if (!waitUntilAllUp(15000)) {
        // Gives HAProxy up to 100 ms to end, if it is ending, before its log is read into the
        // reason.
        m_haproxy.waitForFinished(100);
        m_reason = QStringLiteral("HAProxy did not see both instances up: ") +
                   QString::fromLocal8Bit(readAll(log));
        return;
    }
    ServiceClient probe = client();
    // One request through the balancer is the final test, and m_ok becomes true only here.
    m_ok = probe.request("GET", QStringLiteral("/v1/health"), QByteArray()).status == 200;
    if (!m_ok)
        m_reason = QStringLiteral("the site does not answer through HAProxy: ") +
                   probe.lastResponse().reason + QString::fromLocal8Bit(readAll(log));
}

SiteFixture::~SiteFixture() {
    // HAProxy stops first so that no check or request reaches an instance while the instances are
    // going away.
    if (m_haproxy.state() != QProcess::NotRunning) {
        m_haproxy.terminate();
        if (!m_haproxy.waitForFinished(10000)) {
            m_haproxy.kill();
            m_haproxy.waitForFinished(5000);
        }
    }
    // The instances go before the store folder and the database they use.
    m_instances.clear();
}

QStringList SiteFixture::storedNames() const {
    if (m_bucket)
        return m_bucket->names();
    // With neither store made, as after an early return, the list is empty. FTP listing includes
    // hidden and system files so that none the service leaves is missed.
    return m_ftp ? QDir(m_ftp->path()).entryList(QDir::Files | QDir::Hidden | QDir::System)
                 : QStringList();
}

QStringList SiteFixture::unfinishedUploads() const {
    return m_bucket ? m_bucket->uploads() : QStringList();
}

ServiceClient SiteFixture::client() const {
    ServiceClient::Settings settings;
    settings.url = m_url;
    settings.caFile = ServiceFixture::certificate();
    return ServiceClient(settings);
}

QStringList SiteFixture::statFields(int i) const {
    QLocalSocket socket;
    // The socket path matches the "stats socket" line of the configuration.
    socket.connectToServer(m_dir.filePath(QStringLiteral("haproxy.sock")));
    if (!socket.waitForConnected(2000))
        return {};
    socket.write("show stat\n");
    socket.waitForBytesWritten(2000);
    QByteArray answer;
    // HAProxy closes the connection once it has answered one command.
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(2000))
        answer += socket.readAll();
    // Picks up any bytes that arrived together with the close, after waitForReadyRead stopped the
    // loop.
    answer += socket.readAll();
    // The trailing comma keeps i1 from matching the line of an i10.
    const QByteArray server = "instances,i" + QByteArray::number(i) + ',';
    for (const QByteArray &line : answer.split('\n'))
        if (line.startsWith(server))
            return QString::fromLatin1(line).split(QLatin1Char(','));
    return {};
}

int SiteFixture::sessionsOn(int i) const {
    const QStringList fields = statFields(i);
    // pxname, svname, qcur, qmax, scur, ...
    return fields.size() > 4 ? fields[4].toInt() : -1;
}

bool SiteFixture::up(int i) const {
    const QStringList fields = statFields(i);
    // Field 17 is the status column of HAProxy's CSV.
    return fields.size() > 17 && fields[17].startsWith(QLatin1String("UP"));
}

bool SiteFixture::waitUntilAllUp(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // Stops early if HAProxy has exited, instead of polling a dead socket until the deadline.
    while (!deadline.hasExpired() && m_haproxy.state() == QProcess::Running) {
        bool all = true;
        for (int i = 0; i < instanceCount(); ++i)
            all = all && up(i);
        if (all)
            return true;
        QThread::msleep(100);
    }
    return false;
}
