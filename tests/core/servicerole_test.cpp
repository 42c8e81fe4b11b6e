// The database role of the service (schema/postgresql-service-role.sql): every call of the
// service runs under it, and the service's login can do nothing more.

#include "servicefixture.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Runs one of the role scripts on the database as its owner; false, with psql's words in *why,
// when the script stops.
bool runRoleScript(TestDatabase &db, const QString &script, QString *why) {
    // psql takes the owner's password from PGPASSWORD, so it never stops to prompt for one on a
    // terminal the test does not have.
    QProcess psql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), db.config().dbPassword);
    psql.setProcessEnvironment(env);
    // ON_ERROR_STOP=1 makes psql quit with a nonzero exit code at the first failing statement, so
    // a half-applied script counts as a failure rather than a success; -q keeps the notices off
    // the output.
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-q"),
                QStringLiteral("-h"), db.config().serviceHost, QStringLiteral("-p"),
                QString::number(db.config().dbPort), QStringLiteral("-U"), db.config().dbUser,
                QStringLiteral("-d"), db.config().dbName, QStringLiteral("-f"),
                QStringLiteral(OSTRELLE_SOURCE_DIR "/schema/") + script});
    // A psql that cannot be found, or that runs longer than 30 seconds, also makes waitForFinished
    // false, so those cases report failure too, possibly with empty words.
    if (!psql.waitForFinished(30000) || psql.exitCode() != 0) {
        *why = QStringLiteral("the role script failed: ") +
               QString::fromLocal8Bit(psql.readAllStandardError());
        return false;
    }
    return true;
}

// A login of the given role, and (when connect) the right to connect to the database.
QString makeLogin(TestDatabase &db, const QString &role, bool connect, QString *why) {
    // The name is the role plus eight zero-padded hex digits of a 32-bit random number; for
    // example, 0x2a under ostrelle_service gives ostrelle_service_0000002a. Each run therefore
    // gets a new login that cannot collide with one left on the server by an earlier run.
    const QString login = QStringLiteral("%1_%2").arg(role).arg(
        QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    QSqlQuery q(db.sql());
    // Through IN ROLE, the new login is a member of the given role and holds only what that role
    // holds.
    if (!q.exec(
            QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'secret' IN ROLE %2").arg(login, role))) {
        *why = q.lastError().text();
        return QString();
    }
    if (connect &&
        !q.exec(
            QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(db.config().dbName, login))) {
        *why = q.lastError().text();
        // When the grant fails, the login is dropped again, so an empty return never leaves a
        // half-made login behind.
        q.exec(QStringLiteral("DROP ROLE %1").arg(login));
        return QString();
    }
    return login;
}

// Drops a login made by makeLogin; an empty name, which is what makeLogin returns on failure, does
// nothing.
void dropLogin(TestDatabase &db, const QString &login) {
    if (login.isEmpty())
        return;
    QSqlQuery q(db.sql());
    // PostgreSQL refuses to drop a role that still holds a privilege on the database, so CONNECT
    // is revoked first. Both results are ignored, so a login without CONNECT is still dropped.
    q.exec(QStringLiteral("REVOKE CONNECT ON DATABASE %1 FROM %2").arg(db.config().dbName, login));
    q.exec(QStringLiteral("DROP ROLE %1").arg(login));
}

// Runs the role script on the fresh database and makes a login with the role alone; the
// service starts under that login.
bool withServiceRole(TestDatabase &db, QVariantMap *settings, QString *why, QString *login) {
    // The script runs as the owner before any login exists; the login made next needs its role.
    if (!runRoleScript(db, QStringLiteral("postgresql-service-role.sql"), why))
        return false;
    *login = makeLogin(db, QStringLiteral("ostrelle_service"), true, why);
    if (login->isEmpty())
        return false;
    // These settings make the service connect as the new login instead of the database owner; the
    // password matches the one in makeLogin.
    settings->insert(QStringLiteral("database/user"), *login);
    settings->insert(QStringLiteral("database/password"), QStringLiteral("secret"));
    return true;
}
} // namespace

class ServiceRoleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void everyCallRuns();
    void nothingElse_data();
    void nothingElse();
    void notBesideDirectClients_data();
    void notBesideDirectClients();
    void serviceNotBesideDirectClients();

private:
    // Holds the service's store folder and the files written and downloaded by the tests; it is
    // deleted with the test object.
    QTemporaryDir m_dir;
    // Set by the callback in initTestCase; nothingElse connects with it, and cleanupTestCase drops
    // it.
    QString m_login;
    // One service is shared by every test function of the class and lives from initTestCase to
    // cleanupTestCase.
    std::unique_ptr<ServiceFixture> m_service;
};

void ServiceRoleTest::initTestCase() {
    m_service = std::make_unique<ServiceFixture>(
        QVariantMap{{QStringLiteral("store/folder"), m_dir.filePath(QStringLiteral("store"))}},
        [this](TestDatabase &db, QVariantMap *settings, QString *why) {
            // The callback captures this so that the login it makes lands in m_login, where the
            // later tests can reach it.
            return withServiceRole(db, settings, why, &m_login);
        });
    OSTRELLE_REQUIRE_SERVICE(*m_service);
}

void ServiceRoleTest::cleanupTestCase() {
    QString output;
    // Stops only a service that started; a failed stop fails the cleanup with the service's
    // output.
    if (m_service && m_service->ok())
        QVERIFY2(m_service->stop(&output), qPrintable(output));
    // The login is dropped whenever the fixture exists, because withServiceRole may have made it
    // even when startup later failed.
    if (m_service)
        dropLogin(m_service->database(), m_login);
    m_service.reset();
}

// Goes through the service's calls one after another; each must succeed while the service's login
// holds only its role, so a right missing from the role script shows up here as a failed call.
void ServiceRoleTest::everyCallRuns() {
    ServiceClient amy = m_service->client();
    ServiceClient bob = m_service->client();
    QVERIFY(amy.registerAccount(QStringLiteral("amy"), QStringLiteral("secret1"),
                                QStringLiteral("secret1")));
    QVERIFY(bob.registerAccount(QStringLiteral("bob"), QStringLiteral("secret2"),
                                QStringLiteral("secret2")));
    // A failed sign-in is counted (the throttle's table), a good one clears it.
    QCOMPARE(amy.signIn(QStringLiteral("amy"), QStringLiteral("wrong1"), false).result.code,
             Result::Code::NotFound);
    // Only a sign-in made with true is expected to yield the remember token that the next lines
    // use.
    const auto in = amy.signIn(QStringLiteral("amy"), QStringLiteral("secret1"), true);
    QVERIFY2(in.ok(), qPrintable(in.result.reason));
    QVERIFY(bob.signIn(QStringLiteral("bob"), QStringLiteral("secret2"), false).ok());
    // A fresh client signs in with the token alone, showing that the remembered sign-in can be
    // read under the role.
    ServiceClient again = m_service->client();
    QVERIFY(again.signInRemembered(in.value.remember).ok());
    QVERIFY(amy.remember(in.value.remember).ok());

    QVERIFY(amy.recordSignIn().ok());
    QVERIFY(amy.level().ok());
    QVERIFY(amy.setAvatar(QByteArray("GIF89a-avatar")));
    QCOMPARE(amy.avatar().value, QByteArray("GIF89a-avatar"));

    QVERIFY(amy.addFolder(QStringLiteral("文档"), 0));
    QVERIFY(amy.addFolder(QStringLiteral("旧"), 0));
    const auto folders = amy.folders();
    QCOMPARE(folders.value.size(), 2);
    // Removes the second of the two folders just added, leaving the first for storeFile and
    // folderFiles below.
    QVERIFY(amy.removeFolder(folders.value.last().iad.toLongLong()));

    const QString local = m_dir.filePath(QStringLiteral("报告.txt"));
    {
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the bytes of a report");
    }
    // The file is stored from m_dir, so the search by bob below runs on the local name 报告.txt.
    const auto stored =
        amy.storeFile(local, QStringLiteral("文档amy\\文档"), QStringLiteral("备注"), 3);
    QVERIFY2(stored.ok(), qPrintable(stored.result.reason));
    QCOMPARE(amy.folderFiles(QStringLiteral("文档")).value.size(), 1);
    QVERIFY(amy.ownRecord(stored.value.name).value);
    const QString copy = m_dir.filePath(QStringLiteral("copy.txt"));
    QVERIFY(amy.download(stored.value.name, copy));
    QFile back(copy);
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.readAll(), QByteArray("the bytes of a report"));

    QVERIFY(amy.shareWithUser(stored.value.name, QStringLiteral("bob")));
    QVERIFY(amy.sharePublicly(stored.value.name));
    QCOMPARE(bob.publicFiles(QStringLiteral("报告")).value.size(), 1);
    // False is passed here; the call must succeed after the file was shared both with bob and
    // publicly.
    const auto removed = amy.removeFile(stored.value.name, false);
    QVERIFY2(removed.ok(), qPrintable(removed.result.reason));

    QVERIFY(amy.forget());
    QVERIFY(amy.changePassword(QStringLiteral("secret1"), QStringLiteral("secret9"),
                               QStringLiteral("secret9")));
    QVERIFY(bob.signOut());
}

void ServiceRoleTest::nothingElse_data() {
    QTest::addColumn<QString>("statement");
    // Each row is a statement that the service's login must be refused, covering both schema
    // changes and row changes the service does not need.
    QTest::newRow("a table of its own") << "create table mine (x integer)";
    QTest::newRow("drop a table") << "drop table token";
    QTest::newRow("rename a folder") << "update fwjj set wjj = 'x'";
    QTest::newRow("change a record's file") << "update lbname set name = 'x'";
    QTest::newRow("change a name") << "update name set us = 'x'";
    QTest::newRow("change a token's owner") << "update token set us = 'x'";
    QTest::newRow("give a record to another") << "update lbname set us = 'x'";
    QTest::newRow("plant a remembered sign-in")
        << "insert into remembered (digest, us, seal, made) values ('d', 'amy', 's', 0)";
}

void ServiceRoleTest::nothingElse() {
    QFETCH(QString, statement);
    const Config admin = m_service->database().config();
    // Each row gets its own connection name, so no row reuses the connection of another.
    const QString name =
        QStringLiteral("service-login-") + QString::fromLatin1(QTest::currentDataTag());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(admin.serviceHost);
        db.setPort(admin.dbPort);
        db.setDatabaseName(admin.dbName);
        // Logs in directly as the service's login, so nothing the service checks stands between
        // the statement and the server.
        db.setUserName(m_login);
        db.setPassword(QStringLiteral("secret"));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        // The statement must fail; the SQLSTATE check next makes sure it failed for lack of
        // privilege, not for a syntax or missing-table error.
        QVERIFY2(!q.exec(statement), qPrintable(statement));
        // insufficient_privilege, whatever the words of the server's language
        QVERIFY2(q.lastError().nativeErrorCode() == QLatin1String("42501"),
                 qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(name);
}

// Direct clients on the service's database would change what the service keeps as they
// please: the service's role is not given while a login of theirs may connect to it. One that
// may connect only elsewhere does not count.
void ServiceRoleTest::notBesideDirectClients_data() {
    QTest::addColumn<bool>("connect");
    QTest::addColumn<bool>("refused");
    QTest::newRow("a client of this database") << true << true;
    QTest::newRow("a client of another database") << false << false;
}

// Uses its own fresh database, not the service's, because the client role and a client login are
// made on it first.
void ServiceRoleTest::notBesideDirectClients() {
    QFETCH(bool, connect);
    QFETCH(bool, refused);
    TestDatabase db(QStringLiteral("postgresql"));
    OSTRELLE_REQUIRE_DB(db);
    QString why;
    QVERIFY2(runRoleScript(db, QStringLiteral("postgresql-client-role.sql"), &why),
             qPrintable(why));
    const QString client = makeLogin(db, QStringLiteral("ostrelle_client"), connect, &why);
    QVERIFY2(!client.isEmpty(), qPrintable(why));
    const bool ran = runRoleScript(db, QStringLiteral("postgresql-service-role.sql"), &why);
    // The client login is dropped before anything is compared, so a failed check leaves no login
    // on the server.
    dropLogin(db, client);
    // Traced for the first row: connect is true, so the login may reach this database, the script
    // must stop (ran false), and why must name the login.
    QCOMPARE(!ran, refused);
    if (refused)
        QVERIFY2(why.contains(client) && why.contains(QStringLiteral("direct clients")),
                 qPrintable(why));
    // Nothing of the service's role was granted on this database.
    QCOMPARE(db.scalar(QStringLiteral("select has_table_privilege('ostrelle_service', 'token', "
                                      "'SELECT')"))
                 .toBool(),
             !refused);
}

// Unlike the row above with connect true, the service role script is never run here; the client
// login is made in the setup callback, and the service itself must refuse to start.
void ServiceRoleTest::serviceNotBesideDirectClients() {
    QString client;
    // This points at the fixture's database only while service is in scope, which is why the login
    // is dropped inside the block.
    TestDatabase *clientsDb = nullptr;
    {
        ServiceFixture service({}, [&](TestDatabase &db, QVariantMap *, QString *why) {
            if (!runRoleScript(db, QStringLiteral("postgresql-client-role.sql"), why))
                return false;
            client = makeLogin(db, QStringLiteral("ostrelle_client"), true, why);
            clientsDb = &db;
            return !client.isEmpty();
        });
        // The reason is read before the login is dropped, and it is used both for the startup
        // check and as the message when the callback failed.
        const QString reason = service.skipReason();
        if (clientsDb)
            dropLogin(*clientsDb, client);
        QVERIFY2(!client.isEmpty(), qPrintable(reason));
        QVERIFY2(!service.ok(), "ostrelled started beside direct clients");
        QVERIFY2(
            reason.contains(QStringLiteral("not started: direct clients reach this database")) &&
                reason.contains(client),
            qPrintable(reason));
    }
}

QTEST_GUILESS_MAIN(ServiceRoleTest)
#include "servicerole_test.moc"
