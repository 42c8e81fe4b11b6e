#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A folder of its own on one of the shared store servers of scripts/test, removed afterwards,
// so that exact remote names can be checked without meeting other tests' files:
// "pyftpdlib" (GBK names on the wire, UTF-8 on its disk), "vsftpd" (names kept as the bytes that
// came), "ftps" (pyftpdlib with TLS and a self-signed certificate) or "sftp" (OpenSSH). vsftpd
// and OpenSSH run only when scripts/services runs as root.
class SharedServerFolder {
public:
    explicit SharedServerFolder(const QString &kind = QStringLiteral("pyftpdlib"));
    ~SharedServerFolder();
    SharedServerFolder(const SharedServerFolder &) = delete;
    SharedServerFolder &operator=(const SharedServerFolder &) = delete;
    bool ok() const { return m_dir && m_dir->isValid(); }
    // Set when scripts/services said why it has no such server (not merely not started).
    bool unavailable() const { return m_unavailable; }
    QString skipReason() const { return m_reason; }
    // scheme://host:port/<folder>/
    QString url() const { return m_url; }
    // The same folder as the server's disk shows it.
    QString path() const { return m_dir ? m_dir->path() : QString(); }
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    // The certificate (FTPS) or known_hosts file (SFTP) that makes the server trusted.
    QString trust() const { return m_trust; }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_url, m_user, m_password, m_trust, m_reason;
    bool m_unavailable = false;
};

// A private instance of scripts/ftpserver.py on a free port, for tests that stop the server.
class OwnFtpServer {
public:
    // rate: bytes per second on the data channel, 0 for no limit. options: more of the
    // script's options ("--room", "1000", "--refuse", "SIZE").
    explicit OwnFtpServer(int rate = 0, const QString &encoding = QStringLiteral("gbk"),
                          const QStringList &options = {});
    ~OwnFtpServer();
    bool ok() const { return m_ok; }
    QString url() const { return QStringLiteral("ftp://127.0.0.1:%1/").arg(m_port); }
    QString root() const { return m_root.path(); }
    int port() const { return m_port; }
    qint64 processId() const { return m_process.processId(); }
    void kill();
    // Starts the server again on the same port and folder.
    bool restart();
    // What the server logged so far: a line for every command and transfer.
    QString log() const;

private:
    bool launch();

    QTemporaryDir m_root;
    QTemporaryDir m_logDir;
    QStringList m_args;
    QProcess m_process;
    int m_port = 0;
    bool m_ok = false;
};

// A port where nothing listens.
int unusedPort();
