#pragma once

#include "ftpfixture.h"
#include "servicefixture.h"
#include "testdatabase.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>
#include <vector>

// A site as it grows past one machine: two instances of the built ostrelled on one fresh
// PostgreSQL database and one FTP store (a folder of its own on the pyftpdlib of
// scripts/services), behind an HAProxy of its own on a free loopback port. HAProxy ends the
// clients' TLS with the test certificate, checks each instance's health, and speaks TLS to the
// instances from the address proxyAddress(), which they trust for X-Forwarded-For. settings are
// written over every instance's configuration, as ServiceFixture's are. Stopped in the
// destructor.
class SiteFixture {
public:
    explicit SiteFixture(const QVariantMap &settings = {});
    ~SiteFixture();
    SiteFixture(const SiteFixture &) = delete;
    SiteFixture &operator=(const SiteFixture &) = delete;

    bool ok() const { return m_ok; }
    QString skipReason() const { return m_reason; }

    TestDatabase &database() { return *m_db; }
    SharedServerFolder &store() { return *m_store; }
    // The balancer's address, and a client of it.
    QString url() const { return m_url; }
    ServiceClient client() const;

    int instanceCount() const { return int(m_instances.size()); }
    ServiceFixture &instance(int i) { return *m_instances[size_t(i)]; }
    // The address the balancer connects to the instances from.
    static QString proxyAddress() { return QStringLiteral("127.0.0.2"); }

    // HAProxy's own view through its statistics socket: the requests each instance is serving
    // now (-1 when HAProxy does not answer), and whether it takes the instance for up.
    int sessionsOn(int i) const;
    bool up(int i) const;
    // Waits until HAProxy has seen every instance healthy, up to timeoutMs.
    bool waitUntilAllUp(int timeoutMs);

private:
    // One line of "show stat" per instance: its comma-separated fields.
    QStringList statFields(int i) const;

    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<SharedServerFolder> m_store;
    std::vector<std::unique_ptr<ServiceFixture>> m_instances;
    QTemporaryDir m_dir;
    QProcess m_haproxy;
    QString m_url;
    bool m_ok = false;
    QString m_reason;
};

#define OSTRELLE_REQUIRE_SITE(fixture) OSTRELLE_REQUIRE((fixture).ok(), (fixture).skipReason())
