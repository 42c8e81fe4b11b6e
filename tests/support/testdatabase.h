#pragma once

#include "result.h"

#include <QtTest>

#include "config.h"
#include "database/database.h"
#include "sqlstorage.h"

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantList>

#include <memory>

// A fresh database with the schema, on SQLite (a temporary file), on the PostgreSQL server
// that scripts/test starts (a new database, dropped afterwards), or on that server through
// its ODBC driver. The config also points the data and store folders into a temporary folder.
// A Result in a failed comparison: its code and reason.
inline char *toString(const Result &result) {
    return QTest::toString(QStringLiteral("code %1: %2").arg(int(result.code)).arg(result.reason));
}

// A stored file's record, its fields in the order of the table's columns (us, name, url, siz,
// date, bz, path, lx): name is the stamp and the file's own name, url where the store keeps it,
// folder (lx) the folder's text then its path. A null text is stored as NULL.
struct FileRecord {
    QString user;
    QString name;
    QString url;
    QString size;
    QString date;
    QString remark;
    QString path;
    QString folder;
};

class TestDatabase {
public:
    explicit TestDatabase(const QString &kind = QStringLiteral("sqlite"));
    // The same on a database that held what earlier runs the statements of before (separated
    // by ";" at the end of a line) had made, before the schema came: the schema script, or
    // the embedded start, then meets those tables as it would at a site.
    TestDatabase(const QString &kind, const QString &before);
    ~TestDatabase();
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    static QStringList kinds() {
        return {QStringLiteral("sqlite"), QStringLiteral("postgresql"), QStringLiteral("odbc")};
    }

    // False when the server this kind needs is not running; skipReason() says why.
    bool ok() const { return m_ok; }
    QString skipReason() const { return m_reason; }

    const Config &config() const { return m_config; }
    Database &db() { return *m_db; }
    QSqlDatabase sql() { return m_db->db(); }
    // The tables of db().
    SqlStorage &storage() { return *m_storage; }
    QString dir() const { return m_dir.path(); }

    // PostgreSQL only: refuses every new connection to the database and ends those open (this
    // one's too), as a database server that went away; true lets connections in again and
    // opens this one again. False when the server would not.
    bool allowConnections(bool allowed);

    // Runs a statement with bound values; fails the test's QVERIFY when it returns false.
    bool exec(const QString &statement, const QVariantList &values = {});
    QVariant scalar(const QString &statement, const QVariantList &values = {});

    // The rows a test starts from, as the program writes them; a refused row fails the test.
    void addAccount(const QString &user, const QVariant &level = 1);
    void addFolder(int iad, int ind, const QString &name, const QString &user);
    void addFile(const FileRecord &record);

private:
    QTemporaryDir m_dir;
    Config m_config;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<SqlStorage> m_storage;
    QString m_pgName;
    bool m_ok = false;
    QString m_reason;
};

// Skips a test whose server is missing, except under scripts/test, where it is a failure.
#define OSTRELLE_REQUIRE(condition, reason)                                                        \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            if (qEnvironmentVariableIsSet("OSTRELLE_REQUIRE_SERVERS"))                             \
                QFAIL(qPrintable(reason));                                                         \
            QSKIP(qPrintable(reason));                                                             \
        }                                                                                          \
    } while (0)

#define OSTRELLE_REQUIRE_DB(testdb) OSTRELLE_REQUIRE((testdb).ok(), (testdb).skipReason())
