#pragma once

#include "config.h"
#include "result.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <functional>

// The one connection to the service's database, shared by every window for the whole run.
class Database {
public:
    explicit Database(const Config &config, const QString &connectionName = QString());
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens the connection when it is not open, or opens it again when it was lost. A failing
    // open answers NoConnection; callers stop what they were doing and say so in their own
    // result, nothing more. The first failure is also reported to the connection-lost handler:
    // whoever owns the program decides what a lost database means (the application tells the
    // user and ends).
    Result openConn();
    void onConnectionLost(std::function<void(const QString &reason)> handler);

    QSqlDatabase db() const;
    QString lastError() const { return m_lastError; }
    bool isSqlite() const;

    // The driver's reason for a failed statement, fit to show: the first line of the
    // database's message, without the statement or the DETAIL that quotes rows; a plain
    // reason when it gives none.
    static QString errorText(const QSqlError &error);
    // Why a connection could not be made, in the user's words, from the driver's reason: the
    // server refused it, its name is unknown, the login was refused, the driver is missing or
    // the server did not answer in time. Any other reason is given as the driver said it.
    static QString unreachableReason(const QString &driverReason);
    // The SQL Server driver unixODBC has installed (odbcinst.ini in $ODBCSYSINI or /etc):
    // Microsoft's, else FreeTDS; empty when there is none. Used when no driver is set.
    static QString sqlServerDriver();
    // The same for the last statement of q.
    static QString errorText(const QSqlQuery &q);
    // Prepares statement on q, binds values in order and runs it. False when either step
    // fails; errorText(q) says why.
    static bool run(QSqlQuery &q, const QString &statement, const QVariantList &values = {});

    // Runs a schema script: statements separated by ";" at the end of a line.
    static Result runScript(QSqlDatabase db, const QString &script);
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
