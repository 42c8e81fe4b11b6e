// A client of its own for the tests that race several clients against one database and one
// store: stores the files named on its command line one after another with the store command,
// as a user would, and prints one line per file: "stored <remote name>" or "failed <message>".
//   storeclient <ostrelle.conf> <user> <folder> <file>...
// Each file is stored with its parent folder's name as the remark, so that a test can tell
// which record should hold which bytes.

#include "appcontext.h"
#include "clock.h"
#include "config.h"
#include "database/database.h"
#include "fileops/progressview.h"
#include "fileops/remotenaming.h"
#include "fileops/storeoperation.h"
#include "prompter.h"
#include "session.h"
#include "sqlstorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

namespace {
class Answers : public Prompter {
public:
    bool ask(const QString &, const QString &, Icon) override { return true; }
    void tell(const QString &text, const QString &, Icon icon) override {
        if (icon == Icon::Critical)
            failure = text;
    }
    QString openFile(const QString &, const QString &) override { return file; }
    QStringList openFiles(const QString &, const QString &) override { return {file}; }
    QString browseFolder(const QString &) override { return QString(); }
    QString file;
    QString failure;
};

class Window : public ProgressView {
public:
    void clearRemark() override {}
    void minimizeMain() override {}
    void maximizeMain() override {}
    void showProgress() override {}
    void closeProgress() override {}
    void setProgressRange(qint64) override {}
    void setProgressValue(qint64) override {}
    bool openFolder(const QString &) override { return true; }
    QString folder;
    QString remarkText;
};
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: storeclient <ostrelle.conf> <user> <folder> <file>...\n");
        return 2;
    }
    const Config config = Config::fromFile(args.at(1));
    Session session;
    session.user = args.at(2);
    Database db(config);
    Answers prompter;
    SystemClock clock;
    Window window;
    window.folder = args.at(3);
    SqlStorage storage(db);
    AppContext ctx{session, prompter, config, clock, storage};
    StoreOperation store(ctx, window);
    QTextStream out(stdout);
    for (const QString &file : args.mid(4)) {
        prompter.file = file;
        prompter.failure.clear();
        window.remarkText = QFileInfo(file).dir().dirName();
        QEventLoop loop;
        QObject::connect(&store, &StoreOperation::finished, &loop, &QEventLoop::quit);
        store.start({window.folder,
                     folderKey(window.folder, session.user + QLatin1Char('\\') + window.folder),
                     window.remarkText,
                     QString(),
                     {}});
        if (store.running())
            loop.exec();
        if (prompter.failure.isEmpty())
            out << "stored " << store.remoteName() << Qt::endl;
        else
            out << "failed " << prompter.failure << Qt::endl;
    }
    return 0;
}
