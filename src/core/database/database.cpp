#include "database.h"

#include "logging.h"
#include "privatefiles.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

// The schema scripts are resources of this static library; they must be registered by hand.
static void initSchemaResource() {
    Q_INIT_RESOURCE(schema);
}

namespace {
QAtomicInt connectionCounter;
// The reason open() gives when no driver is set and none for SQL Server is installed.
const char noSqlServerDriver[] = "no SQL Server ODBC driver is installed";
} // namespace

Database::Database(const Config &config, const QString &connectionName)
    : m_config(config), m_name(connectionName) {
    if (m_name.isEmpty())
        m_name = QStringLiteral("ostrelle-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
}

Database::~Database() {
    {
        QSqlDatabase d = QSqlDatabase::database(m_name, false);
        if (d.isValid())
            d.close();
    }
    if (QSqlDatabase::contains(m_name))
        QSqlDatabase::removeDatabase(m_name);
}

void Database::onConnectionLost(std::function<void(const QString &)> handler) {
    m_onFailure = std::move(handler);
}

QSqlDatabase Database::db() const {
    return QSqlDatabase::database(m_name, false);
}

bool Database::isSqlite() const {
    return m_config.dbDriver == QLatin1String("QSQLITE");
}

Result Database::openConn() {
    QSqlDatabase d = db();
    if (d.isValid() && d.isOpen()) {
        if (alive())
            return Result::success();
        d.close();
    }
    if (open())
        return Result::success();
    if (m_onFailure && !m_failureReported) {
        m_failureReported = true;
        m_onFailure(m_lastError);
    }
    return Result::failure(m_lastError, Result::Code::NoConnection);
}

bool Database::alive() {
    // SQLite files do not go away under us; a server connection may have.
    if (isSqlite())
        return true;
    QSqlQuery q(db());
    return q.exec(QStringLiteral("SELECT 1"));
}

bool Database::open() {
    if (m_config.dbDriver == QLatin1String("QODBC") && m_config.dbOdbcConnection.isEmpty() &&
        m_config.dbOdbcDriver.trimmed().isEmpty() && sqlServerDriver().isEmpty()) {
        m_lastError = QString::fromLatin1(noSqlServerDriver);
        return false;
    }
    if (!QSqlDatabase::contains(m_name)) {
        QSqlDatabase d = QSqlDatabase::addDatabase(m_config.dbDriver, m_name);
        if (!d.isValid()) {
            m_lastError =
                QStringLiteral("database driver %1 is not available").arg(m_config.dbDriver);
            return false;
        }
        const QString &driver = m_config.dbDriver;
        if (driver == QLatin1String("QSQLITE")) {
            // SQLite would make a new file 0644; an empty file is a new database to it.
            makePrivateFile(m_config.dbFile);
            d.setDatabaseName(m_config.dbFile);
        } else if (driver == QLatin1String("QODBC")) {
            QString cs = m_config.dbOdbcConnection;
            if (cs.isEmpty()) {
                const QString odbcDriver = m_config.dbOdbcDriver.trimmed().isEmpty()
                                               ? sqlServerDriver()
                                               : m_config.dbOdbcDriver;
                cs = QStringLiteral("DRIVER={%1};SERVER=%2;DATABASE=%3;")
                         .arg(odbcDriver, m_config.serviceHost, m_config.dbName);
                if (m_config.dbPort > 0)
                    cs += QStringLiteral("PORT=%1;").arg(m_config.dbPort);
            }
            d.setDatabaseName(cs);
            d.setUserName(m_config.dbUser);
            d.setPassword(m_config.dbPassword);
        } else {
            d.setHostName(m_config.serviceHost);
            d.setDatabaseName(m_config.dbName);
            d.setUserName(m_config.dbUser);
            d.setPassword(m_config.dbPassword);
            if (m_config.dbPort > 0)
                d.setPort(m_config.dbPort);
        }
        QString options = m_config.dbConnectOptions;
        if (driver == QLatin1String("QPSQL") && !options.contains(QLatin1String("connect_timeout")))
            options += (options.isEmpty() ? QString() : QStringLiteral(";")) +
                       QStringLiteral("connect_timeout=5");
        if (driver == QLatin1String("QODBC") &&
            !options.contains(QLatin1String("SQL_ATTR_LOGIN_TIMEOUT")))
            options += (options.isEmpty() ? QString() : QStringLiteral(";")) +
                       QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=5");
        // A store's worker and the window each hold a connection to the same file: a writer
        // waits for the other rather than failing at once.
        if (driver == QLatin1String("QSQLITE") &&
            !options.contains(QLatin1String("QSQLITE_BUSY_TIMEOUT")))
            options += (options.isEmpty() ? QString() : QStringLiteral(";")) +
                       QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000");
        d.setConnectOptions(options);
    }
    QSqlDatabase d = db();
    if (!d.open()) {
        m_lastError = errorText(d.lastError());
        return false;
    }
    if (isSqlite() && !ensureEmbeddedSchema()) {
        d.close();
        return false;
    }
    return true;
}

bool Database::ensureEmbeddedSchema() {
    QSqlDatabase d = db();
    QSqlQuery pragma(d);
    if (!pragma.exec(QStringLiteral("PRAGMA foreign_keys=ON")))
        qCWarning(lcDatabase) << "foreign keys not enforced:" << errorText(pragma.lastError());
    // The script only adds what is missing, so a file made by an earlier version gets the
    // tables and columns it lacks; the newest of them tell whether there is anything to do.
    if (d.tables().contains(QStringLiteral("reward")) &&
        d.tables().contains(QStringLiteral("outcome")) &&
        d.record(QStringLiteral("reservation")).contains(QStringLiteral("origin")) &&
        d.record(QStringLiteral("lbname")).contains(QStringLiteral("id")))
        return true;
    const Result laid = runScript(d, schemaFor(m_config.dbDriver));
    if (!laid)
        m_lastError = laid.reason;
    return laid.ok();
}

namespace {
QString firstLine(const QString &text) {
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        QString t = line.trimmed();
        // The PostgreSQL ODBC driver ends each message it joins with a semicolon.
        if (t.endsWith(QLatin1Char(';')))
            t = t.chopped(1).trimmed();
        if (!t.isEmpty())
            return t;
    }
    return QString();
}
} // namespace

QString Database::errorText(const QSqlQuery &q) {
    return errorText(q.lastError());
}

bool Database::run(QSqlQuery &q, const QString &statement, const QVariantList &values) {
    if (!q.prepare(statement))
        return false;
    for (const QVariant &v : values)
        q.addBindValue(v);
    return q.exec();
}

QString Database::errorText(const QSqlError &error) {
    // The database's first line is its reason. What follows it (PostgreSQL's DETAIL, QUERY,
    // CONTEXT and LINE lines) can quote the statement or whole rows of other accounts.
    QString reason = firstLine(error.databaseText());
    if (reason.isEmpty())
        reason = firstLine(error.driverText());
    return reason.isEmpty() ? QStringLiteral("数据库没有执行这一操作") : reason;
}

QString Database::sqlServerDriver() {
    QFile ini(qEnvironmentVariable("ODBCSYSINI", QStringLiteral("/etc")) +
              QStringLiteral("/odbcinst.ini"));
    if (!ini.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    // Microsoft's own driver first, where it is installed; else FreeTDS (Debian's tdsodbc).
    QString freeTds;
    while (!ini.atEnd()) {
        const QString line = QString::fromUtf8(ini.readLine()).trimmed();
        if (!line.startsWith(QLatin1Char('[')) || !line.endsWith(QLatin1Char(']')))
            continue;
        const QString section = line.mid(1, line.size() - 2).trimmed();
        if (section.contains(QLatin1String("SQL Server"), Qt::CaseInsensitive))
            return section;
        if (freeTds.isEmpty() && section.contains(QLatin1String("FreeTDS"), Qt::CaseInsensitive))
            freeTds = section;
    }
    return freeTds;
}

QString Database::unreachableReason(const QString &driverReason) {
    const struct {
        const char *marks[4];
        const char *words;
    } causes[] = {
        {{noSqlServerDriver, nullptr, nullptr, nullptr},
         "没有安装 SQL Server 的 ODBC 驱动程序（Debian 上是软件包 tdsodbc）"},
        {{"connection refused", nullptr}, "数据库服务器拒绝连接（该地址和端口上没有数据库在运行）"},
        // FreeTDS says the same for a refused port, an unknown host and a silent one.
        {{"adaptive server is unavailable", nullptr},
         "无法连接数据库服务器（该地址和端口上没有 SQL Server 在运行，或主机无法到达）"},
        {{"translate host name", "name or service not known", "name resolution", "unknown host"},
         "找不到数据库服务器（主机名无法解析）"},
        {{"authentication failed", "login failed", "no password supplied", "role \""},
         "数据库拒绝登录（用户名或密码不正确）"},
        {{"is not available", "can't open lib", "data source name not found", nullptr},
         "缺少数据库驱动程序"},
        {{"timeout expired", "timed out", nullptr, nullptr}, "连接数据库服务器超时"},
    };
    for (const auto &cause : causes) {
        for (const char *mark : cause.marks) {
            if (mark && driverReason.contains(QLatin1String(mark), Qt::CaseInsensitive))
                return QString::fromUtf8(cause.words);
        }
    }
    return QStringLiteral("数据库无法连接（") + driverReason + QStringLiteral("）");
}

QString Database::schemaFor(const QString &driver) {
    QString kind = QStringLiteral("sqlite");
    if (driver == QLatin1String("QPSQL"))
        kind = QStringLiteral("postgresql");
    else if (driver == QLatin1String("QODBC"))
        kind = QStringLiteral("sqlserver");
    initSchemaResource();
    QFile f(QStringLiteral(":/schema/%1.sql").arg(kind));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

Result Database::runScript(QSqlDatabase db, const QString &script) {
    if (script.trimmed().isEmpty())
        return Result::failure(QStringLiteral("empty schema script"));
    // A statement after a comment "-- optional" may fail without failing the script: a guard
    // that data already in the tables may not allow (it is logged, and the rest goes on).
    struct Statement {
        QString text;
        bool optional = false;
    };
    QList<Statement> statements;
    Statement current;
    const QStringList lines = script.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1String("-- optional")) && current.text.isEmpty())
            current.optional = true;
        if (t.startsWith(QLatin1String("--")) || t.isEmpty() ||
            t.compare(QLatin1String("GO"), Qt::CaseInsensitive) == 0)
            continue;
        current.text += line + QLatin1Char('\n');
        if (t.endsWith(QLatin1Char(';'))) {
            statements << current;
            current = Statement();
        }
    }
    if (!current.text.trimmed().isEmpty())
        statements << current;
    if (!db.transaction())
        return Result::failure(errorText(db.lastError()));
    // SQLite adds a column with no "if not exists": a script run again on a database that has
    // the column already is told so, and goes on (a failed statement leaves SQLite's
    // transaction as it was).
    const bool sqlite = db.driver() && db.driver()->dbmsType() == QSqlDriver::SQLite;
    for (const Statement &st : statements) {
        const QString &s = st.text;
        QSqlQuery q(db);
        // A failed statement ends PostgreSQL's transaction: an optional one runs under a
        // savepoint to come back to.
        if (st.optional && !q.exec(QStringLiteral("SAVEPOINT optional_step"))) {
            const Result failed = Result::failure(errorText(q.lastError()));
            db.rollback();
            return failed;
        }
        if (!q.exec(s)) {
            if (sqlite && s.trimmed().startsWith(QLatin1String("ALTER TABLE")) &&
                q.lastError().text().contains(QLatin1String("duplicate column name")))
                continue;
            if (st.optional) {
                qCWarning(lcDatabase).noquote()
                    << "schema step left out:" << errorText(q.lastError()) << "in"
                    << s.simplified();
                QSqlQuery back(db);
                if (back.exec(QStringLiteral("ROLLBACK TO SAVEPOINT optional_step")))
                    continue;
                const Result failed = Result::failure(errorText(back.lastError()));
                db.rollback();
                return failed;
            }
            const Result failed = Result::failure(errorText(q.lastError()));
            db.rollback();
            return failed;
        }
    }
    if (!db.commit()) {
        const Result failed = Result::failure(errorText(db.lastError()));
        db.rollback();
        return failed;
    }
    return Result::success();
}
