#pragma once

// Pieces the benchmarks share.

#include "config.h"
#include "prompter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace Bench {

// Answers no to every question and shows nothing.
class QuietPrompter : public Prompter {
public:
    bool ask(const QString &, const QString &, Icon) override { return false; }
    void tell(const QString &, const QString &, Icon) override {}
    QString openFile(const QString &, const QString &) override { return QString(); }
    QStringList openFiles(const QString &, const QString &) override { return {}; }
    QString browseFolder(const QString &) override { return QString(); }
};

// The offscreen platform unless QT_QPA_PLATFORM says otherwise; call before the application.
// A field of a process's /proc status in KB ("VmRSS:", "VmHWM:"); -1 when unreadable.
inline qint64 statusKb(qint64 pid, const char *key) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Starts a process's peak (VmHWM) afresh from its present size.
inline void resetPeak(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

inline void offscreenByDefault() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The embedded SQLite database and the data folder, both inside dir; nothing else set.
inline Config sqliteConfig(const QString &dir) {
    Config config = Config::fromFile(dir + QStringLiteral("/none.conf"));
    config.dataDir = dir + QStringLiteral("/data");
    config.dbDriver = QStringLiteral("QSQLITE");
    config.dbFile = dir + QStringLiteral("/bench.db");
    return config;
}

inline Config sqliteConfig(const QTemporaryDir &dir) {
    return sqliteConfig(dir.path());
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A whole process, from its start to its exit: the seconds, what it printed, and whether it
// ended well. Earlier writes are flushed first (untimed), so one contender's files do not reach
// the disk in another's time.
struct Run {
    double seconds = 0;
    QByteArray out;
    bool ok = false;
};

inline Run timeProcess(const QString &program, const QStringList &args,
                       const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
    ::sync();
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.waitForFinished(-1);
    Run run;
    run.seconds = t.nsecsElapsed() / 1e9;
    run.out = p.readAllStandardOutput();
    run.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!run.ok)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     p.readAllStandardError().constData());
    return run;
}

// The median and the spread of a series of rounds.
struct Spread {
    double median, min, max;
};

inline Spread spreadOf(const std::vector<double> &v) {
    return {median(v), *std::min_element(v.begin(), v.end()),
            *std::max_element(v.begin(), v.end())};
}

// Contenders take turns at going first in a round. Whichever goes first was measurably slower
// than the one after it (it follows other work: the downloads or the start-ups before it), so
// each must go first as often as the other: the count of rounds is made even.
inline int balancedRounds(int rounds) {
    return rounds + rounds % 2;
}

// Round by round, a over b.
inline std::vector<double> ratios(const std::vector<double> &a, const std::vector<double> &b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size(); ++i)
        r.push_back(a[i] / b[i]);
    return r;
}

// The median time of f over the given number of runs, in milliseconds.
template <typename F> double medianMs(int runs, F f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return median(ms);
}

// The reference for a file list: every row of an lbname query fetched and its four shown
// fields read through Qt SQL alone. Gives the number of rows.
inline int readShownFields(QSqlQuery &q) {
    int rows = 0;
    qsizetype chars = 0;
    while (q.next()) {
        chars += q.value(1).toString().size() + q.value(3).toString().size() +
                 q.value(4).toString().size() + q.value(5).toString().size();
        ++rows;
    }
    if (chars == 0)
        std::printf("no rows\n");
    return rows;
}

// A database of its own on the PostgreSQL server that OSTRELLE_TEST_PG_* name, empty (no
// schema), dropped at the end.
class PgDatabase {
public:
    explicit PgDatabase(const QString &prefix) {
        m_name = prefix + QStringLiteral("_%1").arg(QCoreApplication::applicationPid());
        m_ok = admin(QStringLiteral("create database ") + m_name);
    }
    ~PgDatabase() {
        if (m_ok)
            admin(QStringLiteral("drop database if exists ") + m_name +
                  QStringLiteral(" with (force)"));
        QSqlDatabase::removeDatabase(QStringLiteral("bench-admin"));
    }
    PgDatabase(const PgDatabase &) = delete;
    PgDatabase &operator=(const PgDatabase &) = delete;

    bool ok() const { return m_ok; }
    QString name() const { return m_name; }
    Config config(const QTemporaryDir &dir) const {
        Config c = Config::fromFile(dir.filePath(QStringLiteral("none.conf")));
        c.dataDir = dir.filePath(QStringLiteral("data-pg"));
        c.serviceHost = qEnvironmentVariable("OSTRELLE_TEST_PG_HOST");
        c.dbDriver = QStringLiteral("QPSQL");
        c.dbPort = qEnvironmentVariable("OSTRELLE_TEST_PG_PORT").toInt();
        c.dbUser = qEnvironmentVariable("OSTRELLE_TEST_PG_USER");
        c.dbPassword = qEnvironmentVariable("OSTRELLE_TEST_PG_PASSWORD");
        c.dbName = m_name;
        return c;
    }

private:
    bool admin(const QString &statement) {
        QSqlDatabase a =
            QSqlDatabase::contains(QStringLiteral("bench-admin"))
                ? QSqlDatabase::database(QStringLiteral("bench-admin"))
                : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-admin"));
        a.setHostName(qEnvironmentVariable("OSTRELLE_TEST_PG_HOST"));
        a.setPort(qEnvironmentVariable("OSTRELLE_TEST_PG_PORT").toInt());
        a.setUserName(qEnvironmentVariable("OSTRELLE_TEST_PG_USER"));
        a.setPassword(qEnvironmentVariable("OSTRELLE_TEST_PG_PASSWORD"));
        a.setDatabaseName(QStringLiteral("postgres"));
        if (!a.isOpen() && !a.open()) {
            std::printf("PostgreSQL: %s\n", qPrintable(a.lastError().text()));
            return false;
        }
        QSqlQuery q(a);
        if (!q.exec(statement)) {
            std::printf("PostgreSQL: %s\n", qPrintable(q.lastError().text()));
            return false;
        }
        return true;
    }

    QString m_name;
    bool m_ok = false;
};

} // namespace Bench
