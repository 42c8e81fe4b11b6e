/*
 * Provides the shared parts of a concurrent load test against the file service: where the TLS
 * certificate and key are found, file contents derived from a tag alone, and a driver for each
 * client. runLoad drives one LoadClient through a random mix of calls. It keeps in that client's
 * own and shared sets what the service confirmed, and counts each outcome under its kind.
 * mixedLoad starts one thread per client, joins them, sums the tallies, then compares the
 * database's records, downloaded bytes and the store's file names against those client-side sets.
 * Because bytesOf depends only on the tag, any download can be checked without keeping the
 * uploaded bytes.
 */
#pragma once

// What bench_service and bench_site share: the test certificate and the database server of
// scripts/services, and the mixed load of many clients, each a thread with a ServiceClient of
// its own, with the check of the whole site afterwards.

#include "catalogue/filecatalogue.h"
#include "service/serviceclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace ServiceLoad {

const QString kPassword = QStringLiteral("bench-pw1");
const QString kFolder = QStringLiteral("资料");

// Uses OSTRELLE_TEST_TLS_CERT when set, else cert.pem in the folder of the file named by
// OSTRELLE_TEST_FTPS_CA; a CA at /srv/t/ca.pem gives /srv/t/cert.pem.
inline QString certificate() {
    const QString set = qEnvironmentVariable("OSTRELLE_TEST_TLS_CERT");
    return set.isEmpty() ? QFileInfo(qEnvironmentVariable("OSTRELLE_TEST_FTPS_CA")).absolutePath() +
                               QStringLiteral("/cert.pem")
                         : set;
}

// Uses OSTRELLE_TEST_TLS_KEY when set, else key.pem beside whatever certificate() returns, so both
// files follow the certificate's location when only that is given.
inline QString tlsKey() {
    const QString set = qEnvironmentVariable("OSTRELLE_TEST_TLS_KEY");
    return set.isEmpty() ? QFileInfo(certificate()).absolutePath() + QStringLiteral("/key.pem")
                         : set;
}

// Returns an empty array when the file cannot be opened, so a comparison against expected bytes
// simply fails and no separate error path is needed.
inline QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folder key every store call of the account uses: kFolder, the user name, a backslash, then
// kFolder again; for user site03 that is kFolder, site03, a backslash and kFolder.
inline QString folderKeyOf(const QString &user) {
    return kFolder + user + QLatin1Char('\\') + kFolder;
}

// Fills length bytes from a shift-and-xor state started from seed, taking bits 24 to 31 of the
// state for each byte; the same seed and length give the same bytes.
inline QByteArray noise(qint64 length, quint64 seed) {
    QByteArray out(length, Qt::Uninitialized);
    // The +1 keeps the state nonzero for seed 0, since a zero state would stay zero under the
    // shifts and xors.
    quint64 x = seed * 0x9e3779b97f4a7c15ULL + 1;
    for (qint64 i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = char(x >> 24);
    }
    return out;
}

// Every stored file's bytes come from its remark (the tag) alone.
inline QByteArray bytesOf(const QString &tag) {
    // The length is 2048 plus the hash modulo 409600, so between 2048 and 411647 bytes. The
    // content starts with the tag and a newline and noise fills the rest; with a 5-byte tag such
    // as S-3-7 the noise is length minus 6 bytes.
    const quint64 seed = qHash(tag);
    const qint64 length = 2048 + qint64(seed % (400 * 1024));
    QByteArray out = tag.toUtf8() + '\n';
    out += noise(length - out.size(), seed);
    return out;
}

// Outcome counts for one kind of call: done for successes, refused for answers with the Refused
// code, failed for any other failure, and wrong for successes whose result did not match what the
// client expected.
struct Tally {
    int done = 0, refused = 0, failed = 0, wrong = 0;
};

// Kinds is the count of real kinds; it sizes the Tally arrays, and kKindNames is indexed by Kind.
enum Kind { Store, Download, Delete, SharePublic, SharePersonal, Search, Kinds };
const char *const kKindNames[] = {"store",        "download",       "delete",
                                  "public share", "personal share", "search"};

// State of one simulated user; runLoad writes it from a single thread, and mixedLoad reads it only
// after every thread is joined.
struct LoadClient {
    QString user;
    // Each client has a connection object of its own; no ServiceClient is shared between threads.
    std::unique_ptr<ServiceClient> c;
    QHash<QString, QString> own; // remote name -> tag, for those told stored and not deleted
    QSet<QString> shared;        // made public
    Tally tally[Kinds];
    // Text of failed or wrong calls, in order; mixedLoad prints the first ten across all clients.
    QStringList problems;
};

// Performs ops calls for the client at position index in all; other clients are read only for
// their user names, so no client touches another's sets.
inline void runLoad(LoadClient &me, const std::vector<std::unique_ptr<LoadClient>> &all, int index,
                    const QString &work, quint32 seed, int ops) {
    const int clientCount = int(all.size());
    // Seeding with seed plus index gives each client its own sequence of choices, and one seed
    // reproduces every client's choices as long as the service answers the same way.
    QRandomGenerator random(seed + quint32(index));
    static const QStringList bareNames{QStringLiteral("报告.doc"), QStringLiteral("notes.txt"),
                                       QStringLiteral("照片.jpg"), QStringLiteral("plan.xls"),
                                       QStringLiteral("数据.bin"), QStringLiteral("a b.zip")};
    const QString folder = folderKeyOf(me.user);
    for (int op = 0; op < ops; ++op) {
        // Splits 0..99 into store 30, download 20, delete 10, public share 10, personal share 12
        // and search 18 percent; pick 55, for example, is a delete.
        const int pick = int(random.bounded(100));
        Kind kind = pick < 30   ? Store
                    : pick < 50 ? Download
                    : pick < 60 ? Delete
                    : pick < 70 ? SharePublic
                    : pick < 82 ? SharePersonal
                                : Search;
        // Rebuilt on each call: the owned names not yet made public. Only these may be deleted or
        // made public, so public files stay in place for the search check.
        QStringList privateNames;
        for (auto it = me.own.cbegin(); it != me.own.cend(); ++it)
            if (!me.shared.contains(it.key()))
                privateNames << it.key();
        // Every kind but Search needs an owned file, and this test asks for a private one even for
        // download and personal share. With nothing owned, or everything public, the call becomes
        // a store; pick 55 with all own files public turns into Store.
        if (kind != Search && kind != Store && (me.own.isEmpty() || privateNames.isEmpty()))
            kind = Store;
        // Taken after the fallback, so the outcome counts under the kind actually performed.
        Tally &tally = me.tally[kind];
        // Counts the result in this kind's tally and records the reason only for failures other
        // than Refused. It returns success so the caller changes own or shared only when the
        // service confirms.
        auto judge = [&](const Result &r) {
            if (r.ok())
                ++tally.done;
            else if (r.code == Result::Code::Refused)
                ++tally.refused;
            else {
                ++tally.failed;
                me.problems << QStringLiteral("%1: %2").arg(QLatin1String(kKindNames[kind]),
                                                            r.reason);
            }
            return r.ok();
        };
        const QStringList names = me.own.keys();
        switch (kind) {
        case Store: {
            // Unique per client and operation, e.g. S-3-7 for client 3's eighth call, so each
            // stored file has distinct expected bytes.
            const QString tag = QStringLiteral("S-%1-%2").arg(index).arg(op);
            // Each client writes into its own load-<index> folder under one of a few bare names,
            // some non-ASCII or with a space; a repeated bare name overwrites a local file that
            // was already uploaded.
            const QString local = work + QStringLiteral("/load-%1/").arg(index) +
                                  bareNames[int(random.bounded(bareNames.size()))];
            QDir().mkpath(QFileInfo(local).absolutePath());
            QFile f(local);
            // If the local file cannot be written, this client's whole run ends here, not just
            // this call.
            if (!f.open(QIODevice::WriteOnly) || f.write(bytesOf(tag)) < 0)
                return;
            f.close();
            const auto stored = me.c->storeFile(local, folder, tag, 0);
            // Keyed by the name the service reports for the stored file, not the local bare name,
            // since one bare name is stored many times.
            if (judge(stored.result))
                me.own.insert(stored.value.name, tag);
            break;
        }
        case Download: {
            const QString name = names[int(random.bounded(names.size()))];
            const QString local = work + QStringLiteral("/load-%1/got.bin").arg(index);
            // Content is checked only after a successful download, against bytes regenerated from
            // the tag recorded at store time.
            if (judge(me.c->download(name, local)) && readAll(local) != bytesOf(me.own[name])) {
                ++tally.wrong;
                me.problems << QStringLiteral("download of %1: other bytes").arg(name);
            }
            // Every download of this client reuses the same got.bin path.
            QFile::remove(local);
            break;
        }
        case Delete: {
            const QString name = privateNames[int(random.bounded(privateNames.size()))];
            // Only private names are deleted; the file leaves own only when the service confirms.
            if (judge(me.c->removeFile(name, true).result))
                me.own.remove(name);
            break;
        }
        case SharePublic: {
            const QString name = privateNames[int(random.bounded(privateNames.size()))];
            // A confirmed share moves the name into shared, which excludes it from later deletes
            // and public shares and makes the search check expect it.
            if (judge(me.c->sharePublicly(name)))
                me.shared.insert(name);
            break;
        }
        case SharePersonal: {
            const QString name = names[int(random.bounded(names.size()))];
            // bounded(clientCount - 1) gives 0..clientCount-2, so other is never this client: with
            // 20 clients and index 19, draw 0 gives 0 and draw 18 gives 18. It needs at least two
            // clients.
            const int other = (index + 1 + int(random.bounded(clientCount - 1))) % clientCount;
            judge(me.c->shareWithUser(name, all[size_t(other)]->user));
            break;
        }
        case Search: {
            // The first two characters of a bare name, such as no from notes.txt, or a and a space
            // from a b.zip, so keywords match files of every client.
            const QString keyword = bareNames[int(random.bounded(bareNames.size()))].left(2);
            const auto found = me.c->publicFiles(keyword);
            if (judge(found.result)) {
                QSet<QString> listed;
                // Every listed row, whoever owns it, must contain the keyword.
                for (const FileRow &row : found.value) {
                    listed.insert(row.name);
                    if (!row.name.contains(keyword)) {
                        ++tally.wrong;
                        me.problems << QStringLiteral("search %1 found %2").arg(keyword, row.name);
                    }
                }
                // Only this client's own public files must appear; other clients' shares change
                // concurrently and are not checked here.
                for (const QString &mine : std::as_const(me.shared))
                    if (mine.contains(keyword) && !listed.contains(mine)) {
                        ++tally.wrong;
                        me.problems << QStringLiteral("search %1 missed %2").arg(keyword, mine);
                    }
            }
            break;
        }
        default:
            break;
        }
    }
}
// Runs ops mixed calls on every client at once (each signed in to an account of its own with the
// folder kFolder), prints operations per second and what each kind of call did, then checks the
// site: each account holds records of exactly the files it was told it stored and did not
// delete (in its folder or made public), each with its bytes; every record's file is in the
// store (storedNames: the names of the files there), and every file there has a record.
// loadEnded, when given, runs between the load and the check, with the load's seconds.
inline bool mixedLoad(const std::vector<std::unique_ptr<LoadClient>> &clients, int ops,
                      QSqlDatabase db, const std::function<QStringList()> &storedNames,
                      const QString &work, const QString &label, quint32 seed,
                      double *opsPerSecond = nullptr,
                      const std::function<void(double seconds)> &loadEnded = {}) {
    const int clientCount = int(clients.size());
    // The timer runs from thread creation to the last join, so seconds is the wall time of the
    // slowest client.
    QElapsedTimer t;
    t.start();
    std::vector<std::thread> threads;
    for (int i = 0; i < clientCount; ++i)
        threads.emplace_back([&, i] { runLoad(*clients[size_t(i)], clients, i, work, seed, ops); });
    for (std::thread &thread : threads)
        thread.join();
    const double seconds = t.nsecsElapsed() / 1e9;
    // Called before any printing or checking, so a measurement taken there excludes the check's
    // downloads and queries.
    if (loadEnded)
        loadEnded(seconds);

    std::printf("mixed load: %d clients x %d calls through %s (seed %u)\n", clientCount, ops,
                qPrintable(label), seed);
    // The rate counts every attempted call, including refused, failed and fallback ones: 20
    // clients x 50 calls in 10 s give 100.0.
    std::printf("  %.1f operations per second (%.2f s)\n", clientCount * ops / seconds, seconds);
    if (opsPerSecond)
        *opsPerSecond = clientCount * ops / seconds;
    int wrong = 0;
    QStringList problems;
    // Sums each kind's counts over all clients; only wrong adds to the final total, while failures
    // appear in problems.
    for (int k = 0; k < Kinds; ++k) {
        Tally sum;
        for (const auto &c : clients) {
            sum.done += c->tally[k].done;
            sum.refused += c->tally[k].refused;
            sum.failed += c->tally[k].failed;
            sum.wrong += c->tally[k].wrong;
        }
        wrong += sum.wrong;
        std::printf("  %-15s done %4d  refused %3d  failed %3d  wrong %d\n", kKindNames[k],
                    sum.done, sum.refused, sum.failed, sum.wrong);
    }
    for (const auto &c : clients)
        problems += c->problems;

    // Afterwards: each account holds records of exactly the files it was told it stored and did
    // not delete (in its folder or made public), each with its bytes; every record's file is in the
    // store, and every file in the store has a record.
    int lost = 0;
    for (const auto &c : clients) {
        QSet<QString> names;
        QSqlQuery own(db);
        // Only the user's records whose lx differs from personalFolder() are compared with the
        // client's own map.
        own.prepare(QStringLiteral("select name from lbname where us=? and lx<>?"));
        own.addBindValue(c->user);
        own.addBindValue(personalFolder());
        own.exec();
        while (own.next())
            names.insert(own.value(0).toString());
        // Each file the client holds must have a record, download successfully and match bytesOf
        // its tag; any miss counts once in lost.
        for (auto it = c->own.cbegin(); it != c->own.cend(); ++it) {
            const QString local = work + QStringLiteral("/check.bin");
            if (!names.contains(it.key()) || !c->c->download(it.key(), local).ok() ||
                readAll(local) != bytesOf(it.value())) {
                ++lost;
                problems << QStringLiteral("%1 of %2 lost or wrong").arg(it.key(), c->user);
            }
            QFile::remove(local);
        }
        // The reverse check: a record the client never learned of, e.g. from a store it counted as
        // failed, counts as lost.
        for (const QString &name : std::as_const(names))
            if (!c->own.contains(name)) {
                ++lost;
                problems << QStringLiteral("%1 of %2 has a record it was not told of")
                                .arg(name, c->user);
            }
    }
    QSet<QString> recorded;
    QSqlQuery q(db);
    // Distinct names over all accounts, compared both ways with the store's file names, so records
    // and stored files must match one to one by name.
    q.exec(QStringLiteral("select distinct name from lbname"));
    while (q.next())
        recorded.insert(q.value(0).toString());
    const QStringList stored = storedNames();
    for (const QString &name : std::as_const(recorded))
        if (!stored.contains(name)) {
            ++lost;
            problems << QStringLiteral("the file of record %1 is not in the store").arg(name);
        }
    for (const QString &name : stored)
        if (!recorded.contains(name)) {
            ++lost;
            problems << QStringLiteral("%1 is in the store without a record").arg(name);
        }
    std::printf("  records: %lld, files in the store: %lld\n", qint64(recorded.size()),
                qint64(stored.size()));
    std::printf("  RECORDS OR FILES LOST OR WRONG: %d\n", lost + wrong);
    // Only the first ten problems over all clients are printed, in client order.
    for (const QString &p : problems.mid(0, 10))
        std::printf("    %s\n", qPrintable(p));
    return true;
}

} // namespace ServiceLoad
