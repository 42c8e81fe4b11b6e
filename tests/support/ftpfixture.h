#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A folder of its own on the shared FTP server of scripts/test, removed afterwards, so that
// exact remote names can be checked without meeting other tests' files.
class SharedFtpFolder {
public:
    SharedFtpFolder();
    bool ok() const { return m_dir && m_dir->isValid(); }
    QString skipReason() const { return m_reason; }
    // ftp://host:port/<folder>/
    QString url() const { return m_url; }
    // The same folder as the server's disk shows it.
    QString path() const { return m_dir ? m_dir->path() : QString(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_url;
    QString m_reason;
};

// A private instance of scripts/ftpserver.py on a free port, for tests that stop the server.
class OwnFtpServer {
public:
    // rate: bytes per second on the data channel, 0 for no limit.
    explicit OwnFtpServer(int rate = 0, const QString &encoding = QStringLiteral("gbk"));
    ~OwnFtpServer();
    bool ok() const { return m_ok; }
    QString url() const { return QStringLiteral("ftp://127.0.0.1:%1/").arg(m_port); }
    QString root() const { return m_root.path(); }
    int port() const { return m_port; }
    void kill();

private:
    QTemporaryDir m_root;
    QProcess m_process;
    int m_port = 0;
    bool m_ok = false;
};

// A port where nothing listens.
int unusedPort();
