#pragma once

// Pieces the benchmarks share.

#include "config.h"
#include "prompter.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace Bench {

// Answers no to every question and shows nothing.
class QuietPrompter : public Prompter {
public:
    bool ask(const QString &, const QString &, Icon) override { return false; }
    void tell(const QString &, const QString &, Icon) override {}
    QString openFile(const QString &, const QString &) override { return QString(); }
    QString browseFolder(const QString &) override { return QString(); }
};

// The offscreen platform unless QT_QPA_PLATFORM says otherwise; call before the application.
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

} // namespace Bench
