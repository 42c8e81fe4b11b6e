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
// Runs the role script on the fresh database and makes a login with the role alone; the
// service starts under that login.
bool withServiceRole(TestDatabase &db, QVariantMap *settings, QString *why, QString *login) {
    QProcess psql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), db.config().dbPassword);
    psql.setProcessEnvironment(env);
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-q"),
                QStringLiteral("-h"), db.config().serviceHost, QStringLiteral("-p"),
                QString::number(db.config().dbPort), QStringLiteral("-U"), db.config().dbUser,
                QStringLiteral("-d"), db.config().dbName, QStringLiteral("-f"),
                QStringLiteral(OSTRELLE_SOURCE_DIR "/schema/postgresql-service-role.sql")});
    if (!psql.waitForFinished(30000) || psql.exitCode() != 0) {
        *why = QStringLiteral("the role script failed: ") +
               QString::fromLocal8Bit(psql.readAllStandardError());
        return false;
    }
    *login = QStringLiteral("ostrelle_s%1")
                 .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    QSqlQuery q(db.sql());
    if (!q.exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'service' IN ROLE ostrelle_service")
                    .arg(*login))) {
        *why = q.lastError().text();
        login->clear();
        return false;
    }
    settings->insert(QStringLiteral("database/user"), *login);
    settings->insert(QStringLiteral("database/password"), QStringLiteral("service"));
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

private:
    QTemporaryDir m_dir;
    QString m_login;
    std::unique_ptr<ServiceFixture> m_service;
};

void ServiceRoleTest::initTestCase() {
    m_service = std::make_unique<ServiceFixture>(
        QVariantMap{{QStringLiteral("store/folder"), m_dir.filePath(QStringLiteral("store"))}},
        [this](TestDatabase &db, QVariantMap *settings, QString *why) {
            return withServiceRole(db, settings, why, &m_login);
        });
    OSTRELLE_REQUIRE_SERVICE(*m_service);
}

void ServiceRoleTest::cleanupTestCase() {
    QString output;
    if (m_service && m_service->ok())
        QVERIFY2(m_service->stop(&output), qPrintable(output));
    if (m_service && !m_login.isEmpty())
        QSqlQuery(m_service->database().sql()).exec(QStringLiteral("DROP ROLE %1").arg(m_login));
    m_service.reset();
}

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
    const auto in = amy.signIn(QStringLiteral("amy"), QStringLiteral("secret1"), true);
    QVERIFY2(in.ok(), qPrintable(in.result.reason));
    QVERIFY(bob.signIn(QStringLiteral("bob"), QStringLiteral("secret2"), false).ok());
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
    QVERIFY(amy.removeFolder(folders.value.last().iad.toLongLong()));

    const QString local = m_dir.filePath(QStringLiteral("报告.txt"));
    {
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the bytes of a report");
    }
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
    const auto removed = amy.removeFile(stored.value.name, false);
    QVERIFY2(removed.ok(), qPrintable(removed.result.reason));

    QVERIFY(amy.forget());
    QVERIFY(amy.changePassword(QStringLiteral("secret1"), QStringLiteral("secret9"),
                               QStringLiteral("secret9")));
    QVERIFY(bob.signOut());
}

void ServiceRoleTest::nothingElse_data() {
    QTest::addColumn<QString>("statement");
    QTest::newRow("a table of its own") << "create table mine (x integer)";
    QTest::newRow("drop a table") << "drop table token";
    QTest::newRow("rename a folder") << "update fwjj set wjj = 'x'";
    QTest::newRow("change a record's file") << "update lbname set name = 'x'";
    QTest::newRow("change a name") << "update name set us = 'x'";
    QTest::newRow("change a token's owner") << "update token set us = 'x'";
}

void ServiceRoleTest::nothingElse() {
    QFETCH(QString, statement);
    const Config admin = m_service->database().config();
    const QString name =
        QStringLiteral("service-login-") + QString::fromLatin1(QTest::currentDataTag());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(admin.serviceHost);
        db.setPort(admin.dbPort);
        db.setDatabaseName(admin.dbName);
        db.setUserName(m_login);
        db.setPassword(QStringLiteral("service"));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        QVERIFY2(!q.exec(statement), qPrintable(statement));
        // insufficient_privilege, whatever the words of the server's language
        QVERIFY2(q.lastError().nativeErrorCode() == QLatin1String("42501"),
                 qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(name);
}

QTEST_GUILESS_MAIN(ServiceRoleTest)
#include "servicerole_test.moc"
