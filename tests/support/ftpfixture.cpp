#include "ftpfixture.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

SharedFtpFolder::SharedFtpFolder() {
    const QString root = qEnvironmentVariable("OSTRELLE_TEST_FTP_ROOT");
    const QString url = qEnvironmentVariable("OSTRELLE_TEST_FTP_URL");
    if (root.isEmpty() || url.isEmpty()) {
        m_reason = QStringLiteral("no FTP server: run the tests through scripts/test");
        return;
    }
    m_dir = std::make_unique<QTemporaryDir>(root + QStringLiteral("/t-XXXXXX"));
    if (!m_dir->isValid()) {
        m_reason = QStringLiteral("cannot make a folder in the FTP root");
        return;
    }
    m_url = url + QDir(m_dir->path()).dirName() + QLatin1Char('/');
}

SharedSecureFolder::SharedSecureFolder(const QString &kind) {
    const QString prefix = QStringLiteral("OSTRELLE_TEST_") + kind.toUpper() + QLatin1Char('_');
    auto env = [&prefix](const char *name) {
        return qEnvironmentVariable((prefix + QLatin1String(name)).toLatin1().constData());
    };
    m_reason = env("UNAVAILABLE");
    if (!m_reason.isEmpty()) {
        m_unavailable = true;
        return;
    }
    const QString root = env("ROOT");
    const QString url = env("URL");
    if (root.isEmpty() || url.isEmpty()) {
        m_reason = QStringLiteral("no %1 server: run the tests through scripts/test").arg(kind);
        return;
    }
    if (kind == QLatin1String("sftp")) {
        m_user = env("USER");
        m_password = env("PASSWORD");
        m_trust = env("KNOWN_HOSTS");
    } else {
        m_user = QStringLiteral("tarnwick");
        m_password = QStringLiteral("290165");
        m_trust = env("CA");
    }
    auto dir = std::make_unique<QTemporaryDir>(root + QStringLiteral("/t-XXXXXX"));
    // The SFTP account is not the user running the tests: it must be able to write here.
    if (!dir->isValid() ||
        !QFile::setPermissions(dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther)) {
        m_reason = QStringLiteral("cannot make a folder in the %1 root").arg(kind);
        return;
    }
    m_dir = std::move(dir);
    m_url = url + QDir(m_dir->path()).dirName() + QLatin1Char('/');
}

int unusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

OwnFtpServer::OwnFtpServer(int rate, const QString &encoding) {
    const QString script = QStringLiteral(OSTRELLE_SOURCE_DIR "/scripts/ftpserver.py");
    m_port = unusedPort();
    m_args = QStringList{script,
                         QStringLiteral("--port"),
                         QString::number(m_port),
                         QStringLiteral("--root"),
                         m_root.path(),
                         QStringLiteral("--encoding"),
                         encoding};
    if (rate > 0)
        m_args << QStringLiteral("--rate") << QString::number(rate);
    m_ok = launch();
}

bool OwnFtpServer::launch() {
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // The server logs every command it answers: what a test reads to see what was sent.
    m_process.setStandardErrorFile(m_logDir.filePath(QStringLiteral("server.log")),
                                   QIODevice::Append);
    m_process.start(QStringLiteral("/usr/bin/python3"), m_args);
    if (!m_process.waitForStarted(5000))
        return false;
    for (int i = 0; i < 100; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        if (probe.waitForConnected(100))
            return true;
        QThread::msleep(50);
    }
    return false;
}

bool OwnFtpServer::restart() {
    kill();
    m_ok = launch();
    return m_ok;
}

QString OwnFtpServer::log() const {
    QFile f(m_logDir.filePath(QStringLiteral("server.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

OwnFtpServer::~OwnFtpServer() {
    kill();
}

void OwnFtpServer::kill() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
