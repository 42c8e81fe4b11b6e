#pragma once

#include "service/serviceclient.h"
#include "testdatabase.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <functional>
#include <memory>

// The service (the built ostrelled) on a fresh PostgreSQL database of its own, listening with
// TLS on a free loopback port with the certificate scripts/services made. settings are written
// over the defaults of its configuration ("tokens/sessionSeconds" and so on); "tls" = false
// leaves TLS out. Started in the constructor, which waits until the service answers; stopped
// with SIGTERM in the destructor.
class ServiceFixture {
public:
    // Runs on the fresh database before the service starts; may add settings. False, with why,
    // stops the fixture.
    using Prepare = std::function<bool(TestDatabase &db, QVariantMap *settings, QString *why)>;

    explicit ServiceFixture(const QVariantMap &settings = {}, const Prepare &prepare = {});
    // An instance on a database another owns (one of several instances of a site): it owns
    // no database, and database() is not to be called.
    ServiceFixture(const Config &database, const QVariantMap &settings);
    ~ServiceFixture();
    ServiceFixture(const ServiceFixture &) = delete;
    ServiceFixture &operator=(const ServiceFixture &) = delete;

    // False when the database server is missing or the service did not start; skipReason()
    // says why, with what the service printed.
    bool ok() const { return m_ok; }
    QString skipReason() const { return m_reason; }

    // Stops the service with SIGTERM; true when it then ended cleanly (exit code 0: under the
    // sanitizers no leak or error at its end). *output receives what it printed last.
    bool stop(QString *output);

    TestDatabase &database() { return *m_db; }
    int port() const { return m_port; }
    qint64 processId() const { return m_process.processId(); }
    // What the service has printed since it started answering (its log). Reading also empties
    // the pipe, which a test that makes many calls with no event loop running must do now and
    // then: a service whose pipe is full stops at its next log line.
    QByteArray printed();
    // Ends the service with SIGKILL, as a crash does: nothing of it runs to an end.
    void kill();
    QString url() const { return m_url; }
    ServiceClient client() const;

    // Runs the service on a configuration that it should refuse and waits until it ends:
    // its exit code (-1 when it did not end within 15 seconds and was killed), and what it
    // printed in *output.
    static int runUntilExit(const QString &configPath, QString *output);
    // The certificate and key of the test servers.
    static QString certificate();
    static QString key();
    // A loopback port that nothing listens on at the moment.
    static int freePort();

private:
    void start(const Config &database, const QVariantMap &settings);

    QTemporaryDir m_dir;
    std::unique_ptr<TestDatabase> m_db;
    QProcess m_process;
    QString m_url;
    int m_port = 0;
    bool m_ok = false;
    QString m_reason;
    QByteArray m_printed;
};

#define OSTRELLE_REQUIRE_SERVICE(fixture) OSTRELLE_REQUIRE((fixture).ok(), (fixture).skipReason())
