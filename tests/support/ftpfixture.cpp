#include "ftpfixture.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <filesystem>

namespace {
QString serverEnv(const QString &kind, const char *name) {
    return qEnvironmentVariable(
        (QStringLiteral("OSTRELLE_TEST_") + kind.toUpper() + QLatin1Char('_') + QLatin1String(name))
            .toLatin1()
            .constData());
}

// A fresh folder under a server's root. Servers that log in as another account than the
// tests' own (vsftpd, OpenSSH) must be able to write into it.
std::unique_ptr<QTemporaryDir> folderIn(const QString &root, bool openToOthers) {
    auto dir = std::make_unique<QTemporaryDir>(root + QStringLiteral("/t-XXXXXX"));
    if (!dir->isValid())
        return nullptr;
    if (openToOthers &&
        !QFile::setPermissions(dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther))
        return nullptr;
    return dir;
}
// Servers may write names in another code page than the system's (vsftpd keeps GBK bytes),
// which QDir cannot name: the folder goes by its bytes.
void removeByBytes(QTemporaryDir *dir) {
    if (!dir || !dir->isValid())
        return;
    dir->setAutoRemove(false);
    std::error_code error;
    std::filesystem::remove_all(QFile::encodeName(dir->path()).toStdString(), error);
}
} // namespace

SharedServerFolder::SharedServerFolder(const QString &kind) {
    // pyftpdlib's variables carry the plain name FTP; vsftpd and OpenSSH log in as accounts
    // of their own, which must be able to write into the folder.
    const bool pyftpdlib = kind == QLatin1String("pyftpdlib");
    const bool ownAccount = kind == QLatin1String("vsftpd") || kind == QLatin1String("sftp");
    if (!pyftpdlib && !ownAccount && kind != QLatin1String("ftps")) {
        m_reason = QStringLiteral("no store server named %1").arg(kind);
        return;
    }
    const QString env = pyftpdlib ? QStringLiteral("ftp") : kind;
    m_reason = serverEnv(env, "UNAVAILABLE");
    if (!m_reason.isEmpty()) {
        m_unavailable = true;
        return;
    }
    const QString root = serverEnv(env, "ROOT");
    const QString url = serverEnv(env, "URL");
    if (root.isEmpty() || url.isEmpty()) {
        m_reason = QStringLiteral("no %1 server: run the tests through scripts/test").arg(kind);
        return;
    }
    m_user = ownAccount ? serverEnv(env, "USER") : QStringLiteral("tarnwick");
    m_password = ownAccount ? serverEnv(env, "PASSWORD") : QStringLiteral("290165");
    if (kind == QLatin1String("sftp"))
        m_trust = serverEnv(env, "KNOWN_HOSTS");
    else if (kind == QLatin1String("ftps"))
        m_trust = serverEnv(env, "CA");
    m_dir = folderIn(root, ownAccount);
    if (!m_dir) {
        m_reason = QStringLiteral("cannot make a folder in the %1 root").arg(kind);
        return;
    }
    m_url = url + QDir(m_dir->path()).dirName() + QLatin1Char('/');
}

SharedServerFolder::~SharedServerFolder() {
    removeByBytes(m_dir.get());
}

int unusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

OwnFtpServer::OwnFtpServer(int rate, const QString &encoding, const QStringList &options) {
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
    m_args << options;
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
