#pragma once

#include "config.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <functional>

// The one connection to the service's database, shared by every window for the whole run.
class Database {
public:
    explicit Database(const Config &config, const QString &connectionName = QString());
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens the connection when it is not open, or opens it again when it was lost. A failing
    // open calls the failure handler once (the application tells the user and ends) and gives
    // false; callers then stop what they were doing.
    bool openConn();
    void setFailureHandler(std::function<void(const QString &reason)> handler);

    QSqlDatabase db() const;
    QString lastError() const { return m_lastError; }
    bool isSqlite() const;

    // The driver's reason for a failed statement, fit to show: the first line of the
    // database's message, without the statement or the DETAIL that quotes rows; a plain
    // reason when it gives none.
    static QString errorText(const QSqlError &error);

    // Runs a schema script: statements separated by ";" at the end of a line.
    static bool runScript(QSqlDatabase db, const QString &script, QString *error = nullptr);
    // The schema script of a driver, from the resources (":/schema/<kind>.sql").
    static QString schemaFor(const QString &driver);

private:
    bool open();
    bool alive();
    bool ensureEmbeddedSchema();

    Config m_config;
    QString m_name;
    QString m_lastError;
    std::function<void(const QString &)> m_onFailure;
    bool m_failureReported = false;
};
