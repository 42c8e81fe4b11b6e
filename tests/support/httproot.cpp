/*
 * Gives each test a subfolder of its own in an HTTP server's root. The server is either the shared
 * one named by environment variables or a private scripts/httpserver.py started on a free port.
 * Both paths end in init, which creates the folder, opens its permissions and sets m_ok; until
 * then, skipReason says why not. Files written with put are then fetched through url.
 */
#include "httproot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Binding to port 0 lets the system pick a free port. The probe closes when it goes out of
    // scope, leaving that port to the caller.
    return probe.serverPort();
}
} // namespace

HttpRoot::HttpRoot() {
    const QString base = qEnvironmentVariable("OSTRELLE_TEST_HTTP_URL");
    const QString root = qEnvironmentVariable("OSTRELLE_TEST_HTTP_ROOT");
    // If either variable is missing there is no shared server; m_ok stays false and m_reason
    // explains why.
    if (base.isEmpty() || root.isEmpty()) {
        m_reason =
            QStringLiteral("no test HTTP server (source the env file of scripts/services start)");
        return;
    }
    init(base, root);
}

HttpRoot::~HttpRoot() {
    // Only ownServer starts m_process, so for the shared server this block is skipped.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

std::unique_ptr<HttpRoot> HttpRoot::ownServer() {
    // The Own tag selects a private constructor that skips the environment lookup. It is reached
    // with new because std::make_unique cannot call a private constructor.
    auto out = std::unique_ptr<HttpRoot>(new HttpRoot(Own{}));
    out->m_ownRoot = std::make_unique<QTemporaryDir>();
    const quint16 port = freePort();
    out->m_process.setProgram(QStringLiteral("/usr/bin/python3"));
    out->m_process.setArguments({QStringLiteral(OSTRELLE_SOURCE_DIR "/scripts/httpserver.py"),
                                 QStringLiteral("--port"), QString::number(port),
                                 QStringLiteral("--root"), out->m_ownRoot->path()});
    out->m_process.start();
    QElapsedTimer waited;
    waited.start();
    // Polls for up to 10 seconds and stops early once the process has exited, so that its stderr
    // can explain the failure.
    while (waited.elapsed() < 10000) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200)) {
            out->init(QStringLiteral("http://127.0.0.1:") + QString::number(port),
                      out->m_ownRoot->path());
            return out;
        }
        if (out->m_process.state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    out->m_reason = QStringLiteral("the HTTP server of the tests did not start: ") +
                    QString::fromLocal8Bit(out->m_process.readAllStandardError());
    return out;
}

void HttpRoot::init(const QString &base, const QString &root) {
    m_dir = std::make_unique<QTemporaryDir>(root + QStringLiteral("/t-XXXXXX"));
    if (!m_dir->isValid()) {
        m_reason = QStringLiteral("cannot write into the HTTP root ") + root;
        return;
    }
    // QTemporaryDir makes the folder private; the server may run as another user.
    QFile::setPermissions(m_dir->path(), QFile::permissions(m_dir->path()) | QFile::ReadOther |
                                             QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    m_base = base;
    // For example, root /srv/www and a folder /srv/www/t-abc123 give t-abc123, which url places
    // after the base.
    m_folder = QDir(root).relativeFilePath(m_dir->path());
    m_ok = true;
}

bool HttpRoot::put(const QString &name, const QByteArray &data) {
    QFile f(m_dir->path() + QLatin1Char('/') + name);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QUrl HttpRoot::url(const QString &name, const QString &prefix) const {
    return QUrl(m_base + prefix + QLatin1Char('/') + m_folder + QLatin1Char('/') + name);
}

QUrl HttpRoot::deadUrl() {
    // freePort returns a loopback port on which nothing listens at that moment.
    return QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(freePort()) +
                QStringLiteral("/TarnwickBOX.rar"));
}
