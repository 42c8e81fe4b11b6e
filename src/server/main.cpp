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

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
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
    if (db.db().tables().contains(QStringLiteral("outcome")))
        return true;
    if (const Result laid = Database::runScript(db.db(), Database::schemaFor(config.dbDriver));
        !laid) {
        qCCritical(lcService) << "cannot add the service's tables:" << laid.reason;
        return false;
    }
    qCInfo(lcService) << "added the service's tables to the database";
    return true;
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
    ServerConfig config;
    QString error;
    if (!ServerConfig::load(path, &config, &error)) {
        qCCritical(lcService).noquote() << "not started:" << error;
        return 2;
    }
    if (const Result opened = setLogFile(config.logFile); !opened) {
        qCCritical(lcService).noquote() << "cannot open the log file:" << opened.reason;
        return 2;
    }
    if (!ensureSchema(config.database))
        return 3;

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
