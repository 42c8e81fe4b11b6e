/*
 * Gives each test a fresh database, either a SQLite file in a temporary folder or a uniquely named
 * PostgreSQL database reached directly or through ODBC. The constructor builds a Config pointing
 * into m_dir. For server kinds it creates and closes off the database through a shared admin
 * connection to "postgres", then optionally runs "before" statements on a separate connection.
 * Finally it opens Database and lays the schema for server kinds. The destructor releases Database
 * and SqlStorage before dropping the server database. exec(), scalar() and the add helpers run
 * prepared statements with positional values on that same connection.
 */
#include "testdatabase.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace {
// Together with the process id in the name, this keeps database and connection names distinct
// across fixtures and across concurrently running test processes.
QAtomicInt counter;

QString pgAdminConnection() {
    return QStringLiteral("ostrelle-test-admin");
}

// Runs one statement on the server's postgres database as the test role.
bool pgAdmin(const QString &statement, QString *error) {
    bool ok = false;
    {
        // The admin connection is registered once and stays open, so later calls reuse it. Its
        // settings are applied again on every call.
        QSqlDatabase admin =
            QSqlDatabase::contains(pgAdminConnection())
                ? QSqlDatabase::database(pgAdminConnection())
                : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), pgAdminConnection());
        admin.setHostName(qEnvironmentVariable("OSTRELLE_TEST_PG_HOST"));
        admin.setPort(qEnvironmentVariable("OSTRELLE_TEST_PG_PORT").toInt());
        admin.setUserName(qEnvironmentVariable("OSTRELLE_TEST_PG_USER"));
        admin.setPassword(qEnvironmentVariable("OSTRELLE_TEST_PG_PASSWORD"));
        // The maintenance database is used because a database cannot be created or dropped from a
        // connection to itself.
        admin.setDatabaseName(QStringLiteral("postgres"));
        if (!admin.isOpen() && !admin.open()) {
            *error = admin.lastError().text();
            return false;
        }
        QSqlQuery q(admin);
        ok = q.exec(statement);
        if (!ok)
            *error = q.lastError().text();
    }
    return ok;
}
} // namespace

TestDatabase::TestDatabase(const QString &kind) : TestDatabase(kind, QString()) {}

TestDatabase::TestDatabase(const QString &kind, const QString &before) {
    // The path names a file never written in the fresh folder. The fields set below then point
    // every location into m_dir.
    Config c = Config::fromFile(m_dir.filePath(QStringLiteral("none.conf")));
    c.dataDir = m_dir.filePath(QStringLiteral("data"));
    c.downloadDir = c.dataDir + QStringLiteral("/Download");
    c.storeFolder = m_dir.filePath(QStringLiteral("store"));
    c.storeUrl.clear();
    c.lookupUrl.clear();

    if (kind == QLatin1String("sqlite")) {
        c.dbDriver = QStringLiteral("QSQLITE");
        c.dbFile = m_dir.filePath(QStringLiteral("ostrelle.db"));
    } else {
        if (!qEnvironmentVariableIsSet("OSTRELLE_TEST_PG_HOST")) {
            m_reason = QStringLiteral("no PostgreSQL server: run the tests through scripts/test");
            return;
        }
        // For example, pid 4242 on its third name gives ostrelle_t4242_2. It uses only lowercase
        // letters, digits and underscores, so it goes into the statements unquoted.
        m_pgName = QStringLiteral("ostrelle_t%1_%2")
                       .arg(QCoreApplication::applicationPid())
                       .arg(counter.fetchAndAddRelaxed(1));
        QString error;
        if (!pgAdmin(QStringLiteral("CREATE DATABASE ") + m_pgName, &error)) {
            m_reason = QStringLiteral("cannot create a PostgreSQL database: ") + error;
            // Cleared so the destructor does not drop a database this fixture never made. After
            // 480 the name stays set, so the destructor still drops it.
            m_pgName.clear();
            return;
        }
        // As a site should: a login reaches only the databases it is given. The roles the role
        // tests make elsewhere on the server then do not reach this one.
        if (!pgAdmin(QStringLiteral("REVOKE TEMP, CONNECT ON DATABASE ") + m_pgName +
                         QStringLiteral(" FROM PUBLIC"),
                     &error)) {
            m_reason = QStringLiteral("cannot close the PostgreSQL database: ") + error;
            return;
        }
        c.serviceHost = qEnvironmentVariable("OSTRELLE_TEST_PG_HOST");
        c.dbPort = qEnvironmentVariable("OSTRELLE_TEST_PG_PORT").toInt();
        c.dbUser = qEnvironmentVariable("OSTRELLE_TEST_PG_USER");
        c.dbPassword = qEnvironmentVariable("OSTRELLE_TEST_PG_PASSWORD");
        c.dbName = m_pgName;
        // Any kind other than "sqlite" or "postgresql" takes the ODBC branch, on the same server
        // and database.
        if (kind == QLatin1String("postgresql")) {
            c.dbDriver = QStringLiteral("QPSQL");
        } else {
            c.dbDriver = QStringLiteral("QODBC");
            c.dbOdbcConnection =
                QStringLiteral("DRIVER={PostgreSQL Unicode};SERVER=%1;PORT=%2;DATABASE=%3;")
                    .arg(c.serviceHost)
                    .arg(c.dbPort)
                    .arg(m_pgName);
        }
    }
    m_config = c;
    if (!before.isEmpty()) {
        // A connection of its own: the embedded database lays its schema at the first open.
        const QString name =
            QStringLiteral("ostrelle-test-before-%1").arg(counter.fetchAndAddRelaxed(1));
        {
            QSqlDatabase earlier = QSqlDatabase::addDatabase(c.dbDriver, name);
            if (kind == QLatin1String("sqlite")) {
                earlier.setDatabaseName(c.dbFile);
            } else {
                earlier.setHostName(c.serviceHost);
                earlier.setPort(c.dbPort);
                earlier.setUserName(c.dbUser);
                earlier.setPassword(c.dbPassword);
                earlier.setDatabaseName(c.dbDriver == QLatin1String("QODBC") ? c.dbOdbcConnection
                                                                             : c.dbName);
            }
            for (const QString &statement :
                 before.split(QStringLiteral(";\n"), Qt::SkipEmptyParts)) {
                if (statement.trimmed().isEmpty())
                    continue;
                QSqlQuery q(earlier);
                // Opened only once there is a statement to run.
                if (!earlier.isOpen() && !earlier.open()) {
                    m_reason = QStringLiteral("cannot open the test database: ") +
                               earlier.lastError().text();
                    break;
                }
                if (!q.exec(statement)) {
                    m_reason =
                        QStringLiteral("cannot make the earlier tables: ") + q.lastError().text();
                    break;
                }
            }
            earlier.close();
        }
        // Removal comes after the scope above ends, because Qt requires every QSqlDatabase handle
        // to this connection name to be gone first.
        QSqlDatabase::removeDatabase(name);
        if (!m_reason.isEmpty())
            return;
    }
    m_db = std::make_unique<Database>(m_config);
    m_storage = std::make_unique<SqlStorage>(*m_db);
    if (!m_db->openConn()) {
        m_reason = QStringLiteral("cannot open the test database: ") + m_db->lastError();
        return;
    }
    // SQLite is left to Database itself, which lays its schema when it first opens.
    if (kind != QLatin1String("sqlite")) {
        // Server databases are the service's; the tests lay the schema down themselves.
        const Result laid =
            Database::runScript(m_db->db(), Database::schemaFor(QStringLiteral("QPSQL")));
        if (!laid) {
            m_reason = QStringLiteral("cannot create the schema: ") + laid.reason;
            return;
        }
    }
    m_ok = true;
}

TestDatabase::~TestDatabase() {
    // The fixture's own connection closes before the drop. WITH (FORCE) also ends the sessions
    // still open, such as an instance's, and any error is ignored.
    m_storage.reset();
    m_db.reset();
    if (!m_pgName.isEmpty()) {
        QString error;
        pgAdmin(QStringLiteral("DROP DATABASE IF EXISTS ") + m_pgName +
                    QStringLiteral(" WITH (FORCE)"),
                &error);
    }
}

bool TestDatabase::allowConnections(bool allowed) {
    // Without a server database, as on SQLite, there is nothing to change.
    if (m_pgName.isEmpty())
        return false;
    QString error;
    if (!pgAdmin(QStringLiteral("ALTER DATABASE %1 WITH ALLOW_CONNECTIONS %2")
                     .arg(m_pgName, allowed ? QStringLiteral("true") : QStringLiteral("false")),
                 &error)) {
        qWarning() << "connections not changed:" << error;
        return false;
    }
    // Reopening is part of the result, so true means this fixture can query again.
    if (allowed)
        return m_db->openConn().ok();
    // The admin connection is on "postgres", so terminating every session of m_pgName spares it
    // but ends this fixture's own connection.
    if (!pgAdmin(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                "WHERE datname = '%1'")
                     .arg(m_pgName),
                 &error)) {
        qWarning() << "connections not ended:" << error;
        return false;
    }
    return true;
}

bool TestDatabase::exec(const QString &statement, const QVariantList &values) {
    QSqlQuery q(sql());
    if (!q.prepare(statement)) {
        qWarning() << "prepare failed:" << statement << q.lastError().text();
        return false;
    }
    // Values bind in order to the statement's "?" marks.
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        qWarning() << "exec failed:" << statement << q.lastError().text();
        return false;
    }
    return true;
}

QVariant TestDatabase::scalar(const QString &statement, const QVariantList &values) {
    QSqlQuery q(sql());
    q.prepare(statement);
    for (const QVariant &v : values)
        q.addBindValue(v);
    // Fails both on an error and on an empty result, returning an invalid QVariant that a test can
    // compare against.
    if (!q.exec() || !q.next()) {
        qWarning() << "scalar failed:" << statement << q.lastError().text();
        return QVariant();
    }
    return q.value(0);
}

void TestDatabase::addAccount(const QString &user, const QVariant &level) {
    // QVERIFY records the failure and returns from this helper only; the calling test goes on.
    QVERIFY(exec(QStringLiteral("insert into name (us, password, jb) values (?, ?, ?)"),
                 {user, QStringLiteral("x"), level}));
}

void TestDatabase::addFolder(int iad, int ind, const QString &name, const QString &user) {
    QVERIFY(exec(QStringLiteral("insert into fwjj (iad, ind, wjj, us) values (?, ?, ?, ?)"),
                 {iad, ind, name, user}));
}

void TestDatabase::addFile(const FileRecord &r) {
    // The values follow the column list in order, so folder lands in lx and remark in bz.
    QVERIFY(exec(QStringLiteral("insert into lbname (us, name, url, siz, date, bz, path, lx) "
                                "values (?, ?, ?, ?, ?, ?, ?, ?)"),
                 {r.user, r.name, r.url, r.size, r.date, r.remark, r.path, r.folder}));
}
