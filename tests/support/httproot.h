#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// A folder of our own in the root of the test HTTP server (scripts/httpserver.py), so that
// tests running in parallel never serve each other's files. By default the shared server that
// scripts/services starts; ownServer() starts a private instance on a free port instead.
class HttpRoot {
public:
    HttpRoot();
    ~HttpRoot();
    HttpRoot(const HttpRoot &) = delete;
    HttpRoot &operator=(const HttpRoot &) = delete;

    // A private server from this source tree, for paths the shared one may not know yet or
    // for tests that need it alone.
    static std::unique_ptr<HttpRoot> ownServer();

    bool ok() const { return m_ok; }
    QString skipReason() const { return m_reason; }

    // Writes a file into our folder; its address is url(name), or url(name, "/drop") etc.
    bool put(const QString &name, const QByteArray &data);
    QUrl url(const QString &name, const QString &prefix = QString()) const;
    // An address on loopback where nothing listens.
    static QUrl deadUrl();

private:
    struct Own {};
    explicit HttpRoot(Own) {}
    void init(const QString &base, const QString &root);

    QString m_base;
    QString m_folder; // relative to the server root
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_ownRoot;
    QProcess m_process;
    bool m_ok = false;
    QString m_reason;
};
