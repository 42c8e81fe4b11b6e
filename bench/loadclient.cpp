// One client process of the load benchmark: a user at the main window, without widgets, who
// runs the store, download, delete, share and search commands one after another and answers
// yes to every question. It waits for a line on its standard input before the first command,
// so that all clients begin together, and prints one line per command (Load::Line).
//
//   bench_loadclient load  <conf> <index> <user> <folder> <workdir> <seed> <run> <ops> <accounts>
//   bench_loadclient fault <conf> <index> <user> <folder> <workdir> <seed> <run> <stopfile>
//
// load: a mix of <ops> commands; <accounts> (comma-separated) are the other users a personal
// share may go to. fault: large stores, one after another, until <stopfile> exists.

#include "appcontext.h"
#include "catalogue/filecatalogue.h"
#include "clock.h"
#include "config.h"
#include "database/database.h"
#include "fileops/deleteoperation.h"
#include "fileops/downloadoperation.h"
#include "fileops/progressview.h"
#include "fileops/publicsearch.h"
#include "fileops/remotenaming.h"
#include "fileops/shareoperation.h"
#include "fileops/storeoperation.h"
#include "loadsupport.h"
#include "prompter.h"
#include "session.h"
#include "sqlstorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTextStream>
#include <QThread>

#include <cstdio>

namespace {

// Says yes to every question, picks the file it is given, and keeps what it was told.
class Answers : public Prompter {
public:
    // Every confirmation is accepted, so a command never stops at a question.
    bool ask(const QString &, const QString &, Icon) override { return true; }
    // Each message is kept in order, so a caller can look for a command's exact success text after
    // the command ends.
    void tell(const QString &text, const QString &, Icon icon) override {
        told << text;
        if (icon == Icon::Critical)
            critical = text;
    }
    // Both file dialogs return the one path set in file before the command runs; an empty file
    // would make them return an empty path.
    QString openFile(const QString &, const QString &) override { return file; }
    QStringList openFiles(const QString &, const QString &) override { return {file}; }
    QString browseFolder(const QString &) override { return QString(); }

    // Called before each command, so that told and critical hold only that command's messages.
    void reset() {
        told.clear();
        critical.clear();
    }
    // The reason to print for a command that did not succeed.
    QString reason() const {
        // A critical message wins; failing that, the last message of any kind; with no messages at
        // all the reason is empty.
        return critical.isEmpty() && !told.isEmpty() ? told.last() : critical;
    }

    QString file;
    QStringList told;
    QString critical;
};

// One file row as a search lists it; tag holds the row's remark, which for benchmark files is the
// store's tag.
struct Row {
    QString user;
    QString name;
    QString tag;
    QString folder;
};

// The main window as the commands see it: one folder of the user's selected in the tree, the
// file list's selected row, the remark and receiver boxes and the search box.
class Desk : public ProgressView, public SearchView {
public:
    // What the main window hands the commands.
    StoreRequest storeRequest(const Session &session) const {
        // With user u1 and folder docs, the node path is "u1\docs", the form the key is looked up
        // under.
        const QString nodePath = session.user + QLatin1Char('\\') + folder;
        return {folder, folderKey(folder, nodePath), remarkText, QString(), {}};
    }
    // Download and delete act on the file whose remote name was last put into item.
    FileRequest fileRequest() const { return {item}; }
    ShareRequest shareRequest() const { return {item, receiver, folder, QString()}; }

    void clearRemark() override {}
    void minimizeMain() override {}
    void maximizeMain() override {}
    void showProgress() override {}
    void closeProgress() override {}
    void setProgressRange(qint64) override {}
    void setProgressValue(qint64) override {}
    bool openFolder(const QString &) override { return true; }

    void showList() override {}
    // Starting a new listing drops the rows of the previous search, whatever its columns.
    void resetList(const QList<SearchColumn> &) override { rows.clear(); }
    // Rows accumulate over repeated calls until the next reset, and the count returned is only
    // this batch's.
    int appendRows(const QList<FileRow> &files) override {
        for (const FileRow &f : files)
            rows.append({f.user, f.name, f.remark, f.folder});
        return int(files.size());
    }
    void setStatus(const QString &) override {}

    QString folder;
    QString remarkText;
    QString item;
    QString receiver;
    QString keywordText;
    QList<Row> rows;
};

// Starts an asynchronous operation and returns its wall time in milliseconds, measured from just
// before start until finished.
template <typename Op, typename... Args> double runOp(Op &op, Args... args) {
    QEventLoop loop;
    // Connected before start, so a finished signal sent during start is not missed.
    QObject::connect(&op, &Op::finished, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    op.start(args...);
    // An operation that finished inside start has already sent its quit before exec, so exec would
    // have nothing left to end it; the loop runs only while the operation is still going.
    if (op.running())
        loop.exec();
    return double(t.nsecsElapsed()) / 1e6;
}

// Wall time in milliseconds of a call that completes before it returns.
template <typename F> double timed(F f) {
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

// A file this client stored and has not yet deleted; isPublic turns true after a successful public
// share.
struct OwnFile {
    QString name;
    QString tag;
    bool isPublic = false;
};

class Client {
public:
    // Arguments: 2 config, 3 index, 4 user, 5 folder, 6 work directory, 7 seed, 8 run. The
    // generator seed is seed*7919+index in 32 bits, so seed 3 and index 2 give 23759, and clients
    // of one run draw different sequences.
    Client(const QStringList &args)
        : m_config(Config::fromFile(args.at(2))), m_index(args.at(3).toInt()), m_work(args.at(6)),
          m_rng(quint32(args.at(7).toUInt() * 7919u + m_index)), m_run(args.at(8)), m_db(m_config),
          m_storage(m_db), m_ctx{m_session, m_answers, m_config, m_clock, m_storage},
          m_store(m_ctx, m_desk), m_download(m_ctx, m_desk), m_delete(m_ctx), m_share(m_ctx),
          m_search(m_ctx, m_desk) {
        m_session.user = args.at(4);
        m_desk.folder = args.at(5);
        QDir().mkpath(m_work);
    }

    void runMix(int ops, const QStringList &others) {
        m_others = others;
        for (int op = 0; op < ops; ++op) {
            // Roll 0–29 stores (30%), 30–49 downloads (20%), 50–59 deletes, 60–69 shares publicly
            // (10% each), 70–81 shares with a user (12%), and 82–99 searches (18%).
            const int roll = int(m_rng.bounded(100));
            if (roll < 30)
                store(Load::kSmall, op);
            else if (roll < 50)
                download();
            else if (roll < 60)
                remove(op);
            else if (roll < 70)
                sharePublicly(op);
            else if (roll < 82)
                shareWithUser(op);
            else
                search();
        }
    }

    void runLarge(const QString &stopFile) {
        // The stop file is checked before each store, so a store already under way is finished
        // before the loop ends.
        for (int n = 0; !QFile::exists(stopFile); ++n) {
            if (!store(Load::kLarge, n))
                QThread::msleep(100); // the server is likely down: no busy loop meanwhile
        }
    }

private:
    void print(const Load::Line &line) { m_out << line.text() << Qt::endl; }

    // Kind L, run r1, index 5 and op 12 give "Lr1-c05-12"; the index is padded to two digits.
    QString tagFor(char kind, int op) const {
        return QStringLiteral("%1%2-c%3-%4")
            .arg(QLatin1Char(kind))
            .arg(m_run)
            .arg(m_index, 2, 10, QLatin1Char('0'))
            .arg(op);
    }

    // Returns whether the program reported success, which runLarge uses to decide whether to
    // pause.
    bool store(char kind, int op) {
        const QString tag = tagFor(kind, op);
        const QStringList bare = Load::bareNames();
        // Each store gets its own subdirectory, so the bare name can be used unchanged.
        const QString dir = m_work + QStringLiteral("/s%1").arg(op);
        QDir().mkpath(dir);
        const QString local = dir + QLatin1Char('/') + bare.at(int(m_rng.bounded(bare.size())));
        // Without the local file the benchmark cannot go on, so the process exits with 1 rather
        // than report a failed store.
        if (!Load::writeFile(local, tag)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(local));
            std::exit(1);
        }
        m_answers.reset();
        m_answers.file = local;
        m_desk.remarkText = tag;
        Load::Line line{
            QStringLiteral("store"), QString(), 0, QString(), tag, QString(), QString()};
        // The request reads remarkText, so the remark must be set first; the tag becomes the
        // record's remark, from which its bytes can be derived.
        line.ms = runOp(m_store, m_desk.storeRequest(m_session));
        // Success is judged only by this exact message among everything the command reported.
        const bool ok = m_answers.told.contains(QStringLiteral("存储完毕!"));
        if (ok) {
            line.result = QStringLiteral("ok");
            line.name = m_store.remoteName();
            // The remote name may differ from the bare name, so the name the operation reports is
            // the one later commands use.
            m_own.append({line.name, tag, false});
        } else {
            line.result = QStringLiteral("failed");
            line.message = m_answers.reason();
        }
        print(line);
        // The local copy and its directory are removed whatever the outcome; rmdir succeeds only
        // once the directory is empty.
        QFile::remove(local);
        QDir().rmdir(dir);
        return ok;
    }

    // Own files, or the public files the last search found.
    void download() {
        // With both sources available, a coin flip chooses; with only one, that one is used.
        const bool fromSearch = !m_found.isEmpty() && (m_own.isEmpty() || m_rng.bounded(2) == 0);
        // Nothing to download yet, so the turn becomes a search, which may fill m_found for later
        // downloads.
        if (!fromSearch && m_own.isEmpty())
            return search();
        Row pick;
        if (fromSearch) {
            pick = m_found.at(int(m_rng.bounded(m_found.size())));
        } else {
            const OwnFile &own = m_own.at(int(m_rng.bounded(m_own.size())));
            // An own file is downloaded under the client's own user with an empty folder, since
            // only name and tag are used here.
            pick = {m_session.user, own.name, own.tag, QString()};
        }
        m_answers.reset();
        m_desk.item = pick.name;
        Load::Line line{QStringLiteral("download"),
                        QString(),
                        0,
                        pick.name,
                        pick.tag,
                        fromSearch ? QStringLiteral("public") : QStringLiteral("own"),
                        QString()};
        line.ms = runOp(m_download, m_desk.fileRequest(), DownloadOperation::Variant::Menu);
        const QString local = m_download.localPathFor(pick.name);
        // A reported success is checked further: the local file must have exactly the size and
        // bytes derived from the tag, otherwise the line says wrong.
        if (!m_answers.told.contains(QStringLiteral("下载成功"))) {
            line.result = QStringLiteral("failed");
            line.message = m_answers.reason();
        } else if (!Load::holds(local, pick.tag)) {
            line.result = QStringLiteral("wrong");
            line.message = QStringLiteral("downloaded bytes are not those stored as ") + pick.tag;
        } else {
            line.result = QStringLiteral("ok");
        }
        // Removed in every case, so downloads do not pile up in the work directory.
        QFile::remove(local);
        print(line);
    }

    // A file of one's own that is not public: the list's pop-up refuses to delete public ones.
    int pickPrivate() {
        QList<int> candidates;
        for (int i = 0; i < m_own.size(); ++i)
            if (!m_own.at(i).isPublic)
                candidates << i;
        // Returns -1 when every own file is public or there are none.
        return candidates.isEmpty() ? -1 : candidates.at(int(m_rng.bounded(candidates.size())));
    }

    void remove(int op) {
        const int i = pickPrivate();
        // With nothing deletable, the turn is spent on a small store instead, so the operation
        // count still advances.
        if (i < 0) {
            store(Load::kSmall, op);
            return;
        }
        const OwnFile own = m_own.at(i);
        m_answers.reset();
        m_desk.item = own.name;
        Load::Line line{
            QStringLiteral("delete"), QString(), 0, own.name, own.tag, QString(), QString()};
        line.ms = runOp(m_delete, m_desk.fileRequest(), DeleteOperation::Variant::PopUp);
        // Success text is the remote name followed by a fixed message; only then is the file
        // dropped from m_own.
        if (m_answers.told.contains(own.name + QStringLiteral("删除完成！"))) {
            line.result = QStringLiteral("ok");
            m_own.removeAt(i);
        } else {
            // Without a critical message the program declined the deletion, which counts as
            // refused rather than failed.
            line.result =
                m_answers.critical.isEmpty() ? QStringLiteral("refused") : QStringLiteral("failed");
            line.message = m_answers.reason();
        }
        print(line);
    }

    // Ok gives ok; Failed, Unknown and NoConnection give failed; any other code means the program
    // declined, printed as refused.
    static QString resultOf(const Result &shared) {
        switch (shared.code) {
        case Result::Code::Ok:
            return QStringLiteral("ok");
        case Result::Code::Failed:
        case Result::Code::Unknown:
        case Result::Code::NoConnection:
            return QStringLiteral("failed");
        default:
            return QStringLiteral("refused");
        }
    }

    void sharePublicly(int op) {
        const int i = pickPrivate();
        if (i < 0) {
            store(Load::kSmall, op);
            return;
        }
        m_answers.reset();
        m_desk.item = m_own.at(i).name;
        Load::Line line{QStringLiteral("share-public"),
                        QString(),
                        0,
                        m_own.at(i).name,
                        m_own.at(i).tag,
                        QString(),
                        QString()};
        Result outcome;
        // Sharing is synchronous, so it is timed directly instead of through an event loop.
        line.ms = timed([&] { outcome = m_share.sharePublicly(m_desk.shareRequest()); });
        line.result = resultOf(outcome);
        if (outcome.ok())
            m_own[i].isPublic = true;
        else
            line.message = m_answers.reason();
        print(line);
    }

    void shareWithUser(int op) {
        // m_others has already had this client's own user removed, so a share never targets the
        // sharer.
        if (m_own.isEmpty() || m_others.isEmpty()) {
            store(Load::kSmall, op);
            return;
        }
        const OwnFile own = m_own.at(int(m_rng.bounded(m_own.size())));
        m_answers.reset();
        m_desk.item = own.name;
        // The receiver stays in m_desk until the next personal share overwrites it.
        m_desk.receiver = m_others.at(int(m_rng.bounded(m_others.size())));
        Load::Line line{QStringLiteral("share-personal"),
                        QString(),
                        0,
                        own.name,
                        own.tag,
                        m_desk.receiver,
                        QString()};
        Result outcome;
        line.ms = timed([&] { outcome = m_share.shareWithUser(m_desk.shareRequest()); });
        line.result = resultOf(outcome);
        if (!outcome.ok())
            line.message = m_answers.reason();
        print(line);
    }

    void search() {
        // The keyword "." matches every bare name, so it exercises the largest result lists.
        const QStringList words = Load::keywords();
        const QString keyword = words.at(int(m_rng.bounded(words.size())));
        m_answers.reset();
        m_desk.keywordText = keyword;
        m_desk.rows.clear();
        Load::Line line{
            QStringLiteral("search"), QString(), 0, keyword, QString(), QString(), QString()};
        Fetched<int> outcome;
        line.ms = timed(
            [&] { outcome = m_search.run(m_desk.keywordText, PublicSearch::Variant::Button); });
        if (!outcome.ok()) {
            line.result = QStringLiteral("failed");
            line.message = m_answers.reason();
            // On failure m_found keeps the previous search's rows.
            return print(line);
        }
        line.result = QStringLiteral("ok");
        line.extra = QString::number(m_desk.rows.size());
        // What is listed must be public and match; one's own public files must be there.
        for (const Row &row : std::as_const(m_desk.rows)) {
            // Each mismatching row overwrites the message, so only the last one is printed, though
            // the result stays wrong.
            if (row.folder != publicFolder() || !row.name.contains(keyword)) {
                line.result = QStringLiteral("wrong");
                line.message =
                    QStringLiteral("listed ") + row.name + QStringLiteral(" in ") + row.folder;
            }
        }
        // Only this client's own public files are checked for presence, since those are the only
        // ones it knows to be public.
        for (const OwnFile &own : std::as_const(m_own)) {
            if (!own.isPublic || !own.name.contains(keyword))
                continue;
            const bool listed = std::any_of(m_desk.rows.cbegin(), m_desk.rows.cend(),
                                            [&](const Row &r) { return r.name == own.name; });
            if (!listed) {
                line.result = QStringLiteral("wrong");
                line.message = QStringLiteral("own public file not listed: ") + own.name;
            }
        }
        // Downloads from search pick among these rows until the next successful search.
        m_found = m_desk.rows;
        print(line);
    }

    // Declaration order is construction order: m_rng uses m_index, m_storage is built from m_db,
    // m_ctx from the members above it, and the operations from m_ctx and m_desk, so moving a
    // member can break construction.
    Config m_config;
    int m_index;
    QString m_work;
    QRandomGenerator m_rng;
    QString m_run;
    Session m_session;
    Answers m_answers;
    SystemClock m_clock;
    Database m_db;
    SqlStorage m_storage;
    AppContext m_ctx;
    Desk m_desk;
    StoreOperation m_store;
    DownloadOperation m_download;
    DeleteOperation m_delete;
    ShareOperation m_share;
    PublicSearch m_search;
    // Files this client stored and has not deleted, in store order.
    QList<OwnFile> m_own;
    QList<Row> m_found;
    QStringList m_others;
    QTextStream m_out{stdout};
};

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Counts include the program name: load takes ten arguments after it, fault nine.
    const bool mix = args.size() == 11 && args.at(1) == QLatin1String("load");
    const bool large = args.size() == 10 && args.at(1) == QLatin1String("fault");
    if (!mix && !large) {
        std::fprintf(stderr, "usage: bench_loadclient load <conf> <index> <user> <folder> "
                             "<workdir> <seed> <run> <ops> <accounts>\n"
                             "       bench_loadclient fault <conf> <index> <user> <folder> "
                             "<workdir> <seed> <run> <stopfile>\n");
        return 2;
    }
    Client client(args);
    // Everything is ready: wait for the word to begin.
    char go[16];
    // Blocks until a line arrives, up to 15 characters; end of input before any line ends the
    // client with 1 and no commands.
    if (!std::fgets(go, sizeof go, stdin))
        return 1;
    if (mix) {
        // Empty entries between commas are skipped, and the client's own user is removed so it is
        // never a receiver.
        QStringList others = args.at(10).split(QLatin1Char(','), Qt::SkipEmptyParts);
        others.removeAll(args.at(4));
        client.runMix(args.at(9).toInt(), others);
    } else {
        client.runLarge(args.at(9));
    }
    // Printed after the last command line, marking a normal end of this client's output.
    std::printf("end\n");
    return 0;
}
