// ostrelled: the service that keeps the database and the store behind HTTPS, so that clients
// hold nothing but a token.
//   ostrelled [--config <ostrelled.conf>]
// Ends on SIGTERM or SIGINT, after the calls under way have answered.

#include "accountcalls.h"
#include "database/database.h"
#include "filecalls.h"
#include "foldercalls.h"
#include "logfile.h"
#include "serverconfig.h"
#include "service.h"
#include "servicelog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

namespace {

// Lays down what the schema script adds when the service's newest table is missing: the
// scripts only create what is not there, so an older database keeps its rows.
bool ensureSchema(const Config &config) {
    Database db(config, QStringLiteral("ostrelled-schema"));
    if (const Result open = db.openConn(); !open) {
        qCCritical(lcService) << "cannot open the database:" << open.reason;
        return false;
    }
    // Instances of one site that start together would lay the tables down at once, and all
    // but one fail on PostgreSQL's catalogue; they take turns instead. The lock ends with the
    // connection.
    if (config.dbDriver == QLatin1String("QPSQL")) {
        QSqlQuery lock(db.db());
        if (!lock.exec(QStringLiteral("select pg_advisory_lock(7470201)"))) {
            qCCritical(lcService) << "cannot take the schema lock:"
                                  << Database::errorText(lock.lastError());
            return false;
        }
    }
    // A file table that older clients made has no record key until the script adds one.
    if (db.db().tables().contains(QStringLiteral("reward")) &&
        db.db().tables().contains(QStringLiteral("outcome")) &&
        db.db().record(QStringLiteral("lbname")).contains(QStringLiteral("id")))
        return true;
    if (const Result laid = Database::runScript(db.db(), Database::schemaFor(config.dbDriver));
        !laid) {
        qCCritical(lcService) << "cannot add the service's tables:" << laid.reason;
        return false;
    }
    qCInfo(lcService) << "added the service's tables to the database";
    return true;
}

// The logins of the direct clients' role that may connect to this database, one text; empty
// when there are none. The tables' owner, superusers and the service's own login aside.
const QString pgClientMembers = QStringLiteral(
    "select string_agg(u.rolname, ', ' order by u.rolname) from pg_roles u, pg_roles c "
    "where c.rolname = 'ostrelle_client' and u.oid <> c.oid and u.rolcanlogin "
    "and not u.rolsuper and u.rolname <> current_user "
    "and u.oid <> (select relowner from pg_class where oid = 'name'::regclass) "
    "and pg_has_role(u.oid, c.oid, 'MEMBER') "
    "and has_database_privilege(u.oid, current_database(), 'CONNECT')");
const QString sqlServerClientMembers =
    QStringLiteral("select m.name from sys.database_role_members rm "
                   "join sys.database_principals r on r.principal_id = rm.role_principal_id "
                   "join sys.database_principals m on m.principal_id = rm.member_principal_id "
                   "where r.name = N'ostrelle_client' and m.name <> USER_NAME()");

// Direct clients with their own role on the service's database change points, avatars and
// folders as they please: none of the service's rules would hold. It does not start beside them.
bool noDirectClients(const Config &config) {
    if (config.dbDriver == QLatin1String("QSQLITE"))
        return true;
    Database db(config, QStringLiteral("ostrelled-roles"));
    if (const Result open = db.openConn(); !open) {
        qCCritical(lcService) << "cannot open the database:" << open.reason;
        return false;
    }
    QSqlQuery q(db.db());
    q.setForwardOnly(true);
    QStringList members;
    // SQL Server through ODBC, else PostgreSQL (also through ODBC).
    const bool asked =
        (config.dbDriver == QLatin1String("QODBC") && q.exec(sqlServerClientMembers)) ||
        q.exec(pgClientMembers);
    if (!asked) {
        qCCritical(lcService).noquote()
            << "not started: cannot tell whether direct clients reach the database:"
            << Database::errorText(q.lastError());
        return false;
    }
    while (q.next())
        if (const QString found = q.value(0).toString(); !found.isEmpty())
            members << found;
    if (members.isEmpty())
        return true;
    qCCritical(lcService).noquote()
        << "not started: direct clients reach this database (logins with the role ostrelle_client:"
        << members.join(QStringLiteral(", ")) + QStringLiteral(");")
        << "the service cannot keep its rules beside them. Take the role from them, or give the "
           "service a database of its own.";
    return false;
}

} // namespace

int main(int argc, char *argv[]) {
    // The worker threads inherit this mask; one thread of our own takes the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client gone mid-answer must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    // Every open connection is a descriptor: take all the system allows this process.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrelled"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Ostrelle service"));
    parser.addHelpOption();
    const QCommandLineOption configOption(
        QStringLiteral("config"), QStringLiteral("The configuration file (ostrelled.conf)."),
        QStringLiteral("file"));
    parser.addOption(configOption);
    parser.process(app);

    const QString path =
        parser.isSet(configOption) ? parser.value(configOption) : ServerConfig::defaultPath();
    const Fetched<ServerConfig> loaded = ServerConfig::load(path);
    if (!loaded.ok()) {
        qCCritical(lcService).noquote() << "not started:" << loaded.result.reason;
        return 2;
    }
    const ServerConfig &config = loaded.value;
    if (const Result opened = setLogFile(config.logFile); !opened) {
        qCCritical(lcService).noquote() << "cannot open the log file:" << opened.reason;
        return 2;
    }
    if (!ensureSchema(config.database))
        return 3;
    if (!noDirectClients(config.database))
        return 4;

    Service service(config);
    addAccountCalls(service);
    addFolderCalls(service);
    addFileCalls(service);

    std::atomic_bool listenEnded{false};
    std::thread signals([&service, &listenEnded, stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        qCInfo(lcService) << "stopping on signal" << received;
        // A signal between binding and the first accept finds no server running yet to stop:
        // wait until it runs, and stop it once.
        while (!listenEnded) {
            if (service.running()) {
                service.stop();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const bool served = service.listen();
    listenEnded = true;
    if (!served) {
        // Wake the signal thread so that it can be joined.
        pthread_kill(signals.native_handle(), SIGTERM);
    }
    signals.join();
    return served ? 0 : 1;
}
