#pragma once

#include "ftpfixture.h"
#include "s3fixture.h"
#include "servicefixture.h"
#include "testdatabase.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>
#include <vector>

// A site as it grows past one machine: two instances of the built ostrelled on one fresh
// PostgreSQL database and one store, behind an HAProxy of its own on a free loopback port. The
// store is a folder of its own on the pyftpdlib of scripts/services, or a folder of its own in
// the bucket of the test gateway (multipart uploads from 5 MiB on), emptied afterwards. HAProxy
// ends the clients' TLS with the test certificate, checks each instance's health, and speaks TLS to
// the instances from the address proxyAddress(), which they trust for X-Forwarded-For. settings are
// written over every instance's configuration, as ServiceFixture's are. Stopped in the
// destructor.
class SiteFixture {
public:
    enum class Store { Ftp, S3 };

    explicit SiteFixture(const QVariantMap &settings = {}, Store store = Store::Ftp);
    ~SiteFixture();
    SiteFixture(const SiteFixture &) = delete;
    SiteFixture &operator=(const SiteFixture &) = delete;

    bool ok() const { return m_ok; }
    QString skipReason() const { return m_reason; }
    // Set when scripts/services said why the store's server cannot run here.
    bool unavailable() const { return m_unavailable; }

    TestDatabase &database() { return *m_db; }
    // The files the store holds, by remote name, seen apart from the service; and (in the
    // bucket) the remote names of its unfinished multipart uploads, none on FTP.
    QStringList storedNames() const;
    QStringList unfinishedUploads() const;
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
    std::unique_ptr<SharedServerFolder> m_ftp;
    std::unique_ptr<S3TestFolder> m_bucket;
    std::vector<std::unique_ptr<ServiceFixture>> m_instances;
    QTemporaryDir m_dir;
    QProcess m_haproxy;
    QString m_url;
    bool m_ok = false;
    bool m_unavailable = false;
    QString m_reason;
};

// A store server that scripts/services could not run here is a skip that says so; anything else
// missing fails under scripts/test.
#define OSTRELLE_REQUIRE_SITE(fixture)                                                             \
    do {                                                                                           \
        if (!(fixture).ok() && (fixture).unavailable())                                            \
            QSKIP(qPrintable((fixture).skipReason()));                                             \
        OSTRELLE_REQUIRE((fixture).ok(), (fixture).skipReason());                                  \
    } while (0)
