/*
 * Runs the service executable as a child process for a test. It writes a configuration with the
 * database settings, a free loopback port, the test certificate and the test's own settings,
 * starts the process, and waits for the line saying it listens and for a health request to
 * succeed. m_ok and m_reason carry the outcome, and client() builds a ServiceClient for m_url. The
 * database-making constructor first creates a PostgreSQL TestDatabase and lets a Prepare callback
 * change the settings. stop(), kill() and the destructor end the process.
 */
#include "servicefixture.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTcpServer>

namespace {
QString tlsDir() {
    // The certificate and key default to files in the folder of the FTPS CA file named in the
    // environment.
    return QFileInfo(qEnvironmentVariable("OSTRELLE_TEST_FTPS_CA")).absolutePath();
}
} // namespace

QString ServiceFixture::certificate() {
    const QString set = qEnvironmentVariable("OSTRELLE_TEST_TLS_CERT");
    return set.isEmpty() ? tlsDir() + QStringLiteral("/cert.pem") : set;
}

QString ServiceFixture::key() {
    const QString set = qEnvironmentVariable("OSTRELLE_TEST_TLS_KEY");
    return set.isEmpty() ? tlsDir() + QStringLiteral("/key.pem") : set;
}

int ServiceFixture::freePort() {
    // Listening on port 0 lets the system assign a free loopback port, which is returned once the
    // probe is gone; 0 when listening fails.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

ServiceFixture::ServiceFixture(const QVariantMap &given, const Prepare &prepare) {
    m_db = std::make_unique<TestDatabase>(QStringLiteral("postgresql"));
    if (!m_db->ok()) {
        m_reason = m_db->skipReason();
        return;
    }
    QVariantMap settings = given;
    // A Prepare that returns false ends here with its own reason, and no process starts.
    if (prepare && !prepare(*m_db, &settings, &m_reason))
        return;
    start(m_db->config(), settings);
}

ServiceFixture::ServiceFixture(const Config &database, const QVariantMap &settings) {
    // An instance of a site hears a balancer's health check twice a second: a line for each
    // would fill the pipe that nobody reads while a test blocks on a call.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ostrelle.service.debug=false"));
    m_process.setProcessEnvironment(env);
    start(database, settings);
}

void ServiceFixture::start(const Config &database, const QVariantMap &settings) {
    // TLS is on unless the settings give tls false; that key is only for the fixture and is not
    // written to the file.
    const bool tls = settings.value(QStringLiteral("tls"), true).toBool();
    if (tls && !QFileInfo::exists(certificate())) {
        m_reason = QStringLiteral("no test certificate: run the tests through scripts/test");
        return;
    }
    const QString path = m_dir.filePath(QStringLiteral("ostrelled.conf"));
    const int port = freePort();
    m_port = port;
    // The database writes its part first; QSettings then adds keys to the same file.
    if (!database.save(path)) {
        m_reason = QStringLiteral("cannot write the service's configuration");
        return;
    }
    {
        // Scoped so that QSettings is destroyed and the file is written before the process reads
        // it.
        QSettings s(path, QSettings::IniFormat);
        s.setValue(QStringLiteral("listen/address"), QStringLiteral("127.0.0.1"));
        s.setValue(QStringLiteral("listen/port"), port);
        if (tls) {
            s.setValue(QStringLiteral("tls/certificate"), certificate());
            s.setValue(QStringLiteral("tls/key"), key());
        }
        // Every account of the tests registers from this one address: a test of the
        // registration throttle sets its own count.
        s.setValue(QStringLiteral("throttle/registrations"), 1000000);
        // Test settings are written last, so they override the defaults above, such as the
        // throttle count.
        for (auto it = settings.begin(); it != settings.end(); ++it)
            if (it.key() != QLatin1String("tls"))
                s.setValue(it.key(), it.value());
    }
    m_url = QStringLiteral("%1://127.0.0.1:%2")
                .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
                .arg(port);

    // Merged channels let startup errors and the listening line be read from one stream.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral(OSTRELLE_SERVICE), {QStringLiteral("--config"), path});
    if (!m_process.waitForStarted(10000)) {
        m_reason = QStringLiteral("ostrelled did not start: ") + m_process.errorString();
        return;
    }
    // The service says when it listens; one request then shows that it answers.
    QByteArray printed;
    const QDeadlineTimer deadline(20000);
    // Reads output every 100 ms for up to 20 s, and stops early when the process exits.
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        printed += m_process.readAll();
        if (printed.contains("listening on")) {
            ServiceClient probe = client();
            m_ok = probe.request("GET", QStringLiteral("/v1/health"), QByteArray()).status == 200;
            if (m_ok)
                return;
            m_reason = QStringLiteral("ostrelled does not answer: ") + probe.lastResponse().reason;
            return;
        }
    }
    // When the process exited or never printed the line, its output becomes the reason.
    m_process.waitForFinished(100);
    printed += m_process.readAll();
    m_reason = QStringLiteral("ostrelled did not start: ") + QString::fromLocal8Bit(printed);
}

QByteArray ServiceFixture::printed() {
    // Collects all available output without blocking and keeps it in m_printed across calls;
    // output read during start() is not included.
    while (m_process.waitForReadyRead(0))
        m_printed += m_process.readAll();
    m_printed += m_process.readAll();
    return m_printed;
}

void ServiceFixture::kill() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

ServiceFixture::~ServiceFixture() {
    QString output;
    stop(&output);
}

// Asks the process to terminate and allows 15 s before killing it; true only for a normal exit
// with code 0, false when it was not running.
bool ServiceFixture::stop(QString *output) {
    if (m_process.state() == QProcess::NotRunning)
        return false;
    m_process.terminate();
    if (!m_process.waitForFinished(15000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
        *output = QString::fromLocal8Bit(m_process.readAll());
        return false;
    }
    *output = QString::fromLocal8Bit(m_process.readAll());
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

ServiceClient ServiceFixture::client() const {
    ServiceClient::Settings settings;
    settings.url = m_url;
    settings.caFile = certificate();
    return ServiceClient(settings);
}

// Runs another instance with the given configuration and waits for it to exit by itself; -1 when
// it had to be killed or crashed, otherwise its exit code.
int ServiceFixture::runUntilExit(const QString &configPath, QString *output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(OSTRELLE_SERVICE), {QStringLiteral("--config"), configPath});
    const bool ended = p.waitForFinished(15000);
    if (!ended) {
        p.kill();
        p.waitForFinished(5000);
    }
    *output = QString::fromLocal8Bit(p.readAll());
    return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
