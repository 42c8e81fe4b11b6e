/*
 * Checks that a PostgreSQL login holding only the client role can run every client command and
 * nothing more. RoleRig loads the role script with psql as the owner, creates a login in that role
 * and points a copy of the Config at it. REQUIRE_ROLE stops a case when that setup did not finish.
 * everyCommandRuns drives accounts, folders and the file operations through SqlStorage over the
 * role's connection, then checks the tables through the owner's connection. nothingElse expects a
 * list of statements to be refused for want of rights, and the two password cases expect the
 * owner's functions to do the password work and to give nothing without the password.
 */
#include "accounts/passwords.h"
#include "accounts/signinrecord.h"
#include "accounts/sqlaccounts.h"
#include "appcontext.h"
#include "fileops/deleteoperation.h"
#include "fileops/downloadoperation.h"
#include "fileops/publicsearch.h"
#include "fileops/shareoperation.h"
#include "fileops/storeoperation.h"
#include "recordingwindow.h"
#include "scriptedprompter.h"
#include "sqlstorage.h"
#include "testclock.h"
#include "testdatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

// The database role a site gives its direct clients (schema/postgresql-client-role.sql): every
// command of the client runs under it, and nothing more does.
namespace {

// A search view that draws nothing and only keeps the names of the rows it is handed, so a case
// can compare what a search found.
class NoSearchView : public SearchView {
public:
    void showList() override {}
    void resetList(const QList<SearchColumn> &) override {}
    // Records each row's name in order and reports every row as appended by returning the count it
    // was given.
    int appendRows(const QList<FileRow> &rows) override {
        for (const FileRow &row : rows)
            names << row.name;
        return int(rows.size());
    }
    void setStatus(const QString &) override {}
    QStringList names;
};

// What the main window hands a share: the file selected in the folder 文档.
struct Selection {
    // Braces the selected item, the receiver and the folder 文档 into a ShareRequest, in that order,
    // with the fourth value left empty.
    ShareRequest request() const { return {item, receiver, QStringLiteral("文档"), QString()}; }
    QString item;
    QString receiver;
};

// The spy exists before start, so a finished signal sent inside start is already counted and the
// wait is skipped. Otherwise the wait lasts up to 60 s, and false means the operation never
// finished.
template <typename Op, typename... Args> bool runToEnd(Op &op, Args... args) {
    QSignalSpy spy(&op, &Op::finished);
    op.start(args...);
    return spy.count() > 0 || spy.wait(60000);
}

// A PostgreSQL database with the schema and the client role, and a login that has the role
// and nothing else; dropped at the end.
struct RoleRig {
    // When no PostgreSQL database is on hand it returns at once, with ready false and login empty,
    // so the destructor has nothing to drop.
    RoleRig() : tdb(QStringLiteral("postgresql")) {
        if (!tdb.ok())
            return;
        QProcess psql;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // psql reads the owner's password from PGPASSWORD, so it runs without a prompt.
        env.insert(QStringLiteral("PGPASSWORD"), tdb.config().dbPassword);
        psql.setProcessEnvironment(env);
        // ON_ERROR_STOP=1 makes psql quit at the first failing statement with a nonzero exit code,
        // which the check below catches. The script runs as the owner, tdb's dbUser.
        psql.start(QStringLiteral("psql"),
                   {QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-q"),
                    QStringLiteral("-h"), tdb.config().serviceHost, QStringLiteral("-p"),
                    QString::number(tdb.config().dbPort), QStringLiteral("-U"), tdb.config().dbUser,
                    QStringLiteral("-d"), tdb.config().dbName, QStringLiteral("-f"),
                    QStringLiteral(OSTRELLE_SOURCE_DIR "/schema/postgresql-client-role.sql")});
        // A timeout after 30 s or a nonzero exit leaves ready false, and psql's standard error
        // becomes the message REQUIRE_ROLE shows.
        if (!psql.waitForFinished(30000) || psql.exitCode() != 0) {
            error = QString::fromLocal8Bit(psql.readAllStandardError());
            return;
        }
        // A random 32-bit number as eight zero-padded lowercase hex digits, so a value of 0x2a
        // gives ostrelle_c0000002a. Each rig gets its own login, and lowercase keeps the name the
        // same whether or not PostgreSQL folds it.
        login = QStringLiteral("ostrelle_c%1")
                    .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
        QSqlQuery q(tdb.sql());
        // The login joins ostrelle_client and gets CONNECT on the database as a separate grant.
        // Both statements run over the owner's connection.
        if (!q.exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'client' IN ROLE "
                                   "ostrelle_client")
                        .arg(login)) ||
            !q.exec(QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2")
                        .arg(tdb.config().dbName, login))) {
            error = q.lastError().text();
            login.clear();
            return;
        }
        // The owner's settings with only the user and password swapped, so anything built from
        // rig.config connects as the role's login.
        config = tdb.config();
        config.dbUser = login;
        config.dbPassword = QStringLiteral("client");
        ready = true;
    }
    // REVOKE runs before DROP ROLE because PostgreSQL refuses to drop a role that still holds
    // privileges. Neither result is checked.
    ~RoleRig() {
        if (login.isEmpty())
            return;
        QSqlQuery q(tdb.sql());
        q.exec(QStringLiteral("REVOKE CONNECT ON DATABASE %1 FROM %2")
                   .arg(tdb.config().dbName, login));
        q.exec(QStringLiteral("DROP ROLE %1").arg(login));
    }

    TestDatabase tdb;
    Config config;
    QString login;
    QString error;
    // True only after the script, the login and the grant have all succeeded.
    bool ready = false;
};

// The do-while(0) makes the two checks one statement. QVERIFY2 returns from the test function when
// ready is false.
#define REQUIRE_ROLE(rig)                                                                          \
    do {                                                                                           \
        OSTRELLE_REQUIRE_DB((rig).tdb);                                                            \
        QVERIFY2((rig).ready, qPrintable((rig).error));                                            \
    } while (0)

} // namespace

class ClientRoleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyCommandRuns();
    void nothingElse_data();
    void nothingElse();
    void passwordsThroughTheOwner();
    void functionsWantThePassword_data();
    void functionsWantThePassword();
};

void ClientRoleTest::everyCommandRuns() {
    RoleRig rig;
    REQUIRE_ROLE(rig);
    QVERIFY(rig.tdb.exec(QStringLiteral("insert into ip (ip1, ip2, country, city) values "
                                        "(0, 4294967295, '本机', '回环')")));
    {
        // The block ends this connection before the closing checks, which read through the owner's
        // connection.
        Database db(rig.config);
        QVERIFY2(db.openConn(), qPrintable(db.lastError()));

        SqlStorage storage(db);
        // Accounts: sign-up, sign-in, remembering, the record of the start, a new password.
        Accounts &accounts = storage.accounts();
        Fetched<Account> amy = accounts.create(QStringLiteral("amy"), QStringLiteral("secret1"));
        QCOMPARE(amy.result, Result::Code::Ok);
        // bob exists only to receive the share further down.
        QCOMPARE(accounts.create(QStringLiteral("bob"), QStringLiteral("secret2")).result,
                 Result::Code::Ok);
        amy = accounts.signIn(QStringLiteral("amy"), QStringLiteral("secret1"));
        QCOMPARE(amy.result, Result::Code::Ok);
        // The token from remember is what signInRemembered takes, and forget ends it after the
        // password change.
        const Fetched<QString> token = accounts.remember(amy.value);
        QVERIFY2(token.ok(), qPrintable(token.result.reason));
        amy = accounts.signInRemembered(QStringLiteral("amy"), token.value);
        QCOMPARE(amy.result, Result::Code::Ok);
        const Fetched<SignInWritten> written = accounts.recordSignIn(
            amy.value, QDateTime::currentDateTime(), QStringLiteral("127.0.0.1"));
        QVERIFY2(written.ok(), qPrintable(written.result.reason));
        QVERIFY(written.value.dz);
        // changePassword returns the changed account, which replaces amy so that forget works on
        // the current state.
        amy = accounts.changePassword(amy.value, QStringLiteral("secret1"),
                                      QStringLiteral("secret3"));
        QCOMPARE(amy.result, Result::Code::Ok);
        QCOMPARE(accounts.forget(amy.value), Result::Code::Ok);

        // Folders.
        FolderStore &folders = storage.folders();
        const Result made = folders.add(QStringLiteral("amy"), QStringLiteral("文档"), 0);
        QVERIFY2(made.ok(), qPrintable(made.reason));
        // The second folder exists only to be found and removed. The remove reports one folder
        // gone.
        const Result madeOld = folders.add(QStringLiteral("amy"), QStringLiteral("旧"), 0);
        QVERIFY2(madeOld.ok(), qPrintable(madeOld.reason));
        const Fetched<std::optional<qint64>> old =
            folders.find(QStringLiteral("amy"), QStringLiteral("旧"));
        QVERIFY2(old.ok() && old.value, qPrintable(old.result.reason));
        const Fetched<int> removed = folders.remove(QStringLiteral("amy"), *old.value);
        QVERIFY2(removed.ok(), qPrintable(removed.result.reason));
        QCOMPARE(removed.value, 1);

        // Files: store (with its reservation and sweep), download, both shares, search, delete.
        Session session;
        session.user = QStringLiteral("amy");
        ScriptedPrompter prompter;
        TestClock clock;
        AppContext ctx{session, prompter, rig.config, clock, storage};
        RecordingWindow window;
        window.nodeSelected = true;
        window.nodeText = window.curFolder = QStringLiteral("文档");
        window.nodePath = QStringLiteral("amy\\文档");
        window.remarkText = QStringLiteral("季度");
        const QString local = rig.tdb.dir() + QStringLiteral("/合同.txt");
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("contract");
        f.close();
        // The queued path answers the store's file prompt. The file holds the eight bytes
        // "contract".
        prompter.files.enqueue(local);
        StoreOperation store(ctx, window);
        QVERIFY(runToEnd(store, window.storeRequest()));
        QVERIFY2(prompter.texts().contains(QStringLiteral("存储完毕!")),
                 qPrintable(prompter.texts().join(QLatin1Char('|'))));
        const QString name = store.remoteName();
        // Only the end of the remote name is fixed. Whatever comes before the local file name is
        // left unchecked.
        QVERIFY2(name.endsWith(QStringLiteral("合同.txt")), qPrintable(name));

        window.itemSelected = true;
        window.itemText = name;
        // The queued true answers the download's question.
        prompter.answers.enqueue(true);
        DownloadOperation download(ctx, window);
        QVERIFY(runToEnd(download, window.fileRequest()));
        QVERIFY(prompter.texts().contains(QStringLiteral("下载成功")));

        Selection selection;
        selection.item = name;
        selection.receiver = QStringLiteral("bob");
        // One answer for each of the two shares below.
        prompter.answers << true << true;
        ShareOperation share(ctx);
        QCOMPARE(share.shareWithUser(selection.request()), Result::Code::Ok);
        QCOMPARE(share.sharePublicly(selection.request()), Result::Code::Ok);

        NoSearchView view;
        PublicSearch search(ctx, view);
        search.run(QStringLiteral("合同"));
        // The search must find exactly the publicly shared file and nothing else.
        QCOMPARE(view.names, QStringList{name});

        prompter.answers.enqueue(true);
        DeleteOperation remove(ctx);
        // Deletes through the menu variant, using the same file request as the download, with the
        // queued true as its confirmation.
        QVERIFY(runToEnd(remove, window.fileRequest(), DeleteOperation::Variant::Menu));
        QVERIFY2(prompter.last().endsWith(QStringLiteral("删除完成！")),
                 qPrintable(prompter.texts().join(QLatin1Char('|'))));
    }
    // Read through the owner's connection. A single lbname row for bob is expected after the share
    // with him.
    QCOMPARE(rig.tdb.scalar(QStringLiteral("select jb from name where us = 'amy'")).toInt(), 1 + 4);
    QCOMPARE(rig.tdb.scalar(QStringLiteral("select count(*) from lbname where us = 'bob'")).toInt(),
             1);
}

void ClientRoleTest::nothingElse_data() {
    // Each row is a statement the role must not run: changes to the schema, a table it was never
    // granted, and columns or rows of its own tables beyond what the client needs.
    QTest::addColumn<QString>("statement");
    QTest::newRow("a table of its own") << QStringLiteral("create table mine (a int)");
    QTest::newRow("dropping a table") << QStringLiteral("drop table lbname");
    QTest::newRow("changing a table") << QStringLiteral("alter table name add column x int");
    QTest::newRow("a function") << QStringLiteral(
        "create function f() returns int language sql as 'select 1'");
    QTest::newRow("another table") << QStringLiteral("select * from secrets");
    QTest::newRow("renaming an account") << QStringLiteral("update name set us = 'x'");
    QTest::newRow("deleting an account") << QStringLiteral("delete from name");
    QTest::newRow("changing the address ranges") << QStringLiteral("delete from ip");
    QTest::newRow("renaming a folder") << QStringLiteral("update fwjj set wjj = 'x'");
    QTest::newRow("moving a file's bytes") << QStringLiteral("update lbname set name = 'x'");
    QTest::newRow("overwriting a password") << QStringLiteral("update name set password = 'x'");
    QTest::newRow("reading the passwords") << QStringLiteral("select password from name");
    QTest::newRow("giving a record to another") << QStringLiteral("update lbname set us = 'x'");
    QTest::newRow("planting a remembered sign-in")
        << QStringLiteral("insert into remembered (digest, us, seal, made) values ('d', 'amy', "
                          "'s', 0)");
    QTest::newRow("reading the remembered sign-ins")
        << QStringLiteral("select digest from remembered");
    QTest::newRow("ending another's remembered sign-ins")
        << QStringLiteral("delete from remembered");
}

void ClientRoleTest::nothingElse() {
    QFETCH(QString, statement);
    RoleRig rig;
    REQUIRE_ROLE(rig);
    // The owner makes secrets first, so that a refusal of it is about rights and not about a
    // missing table.
    QVERIFY(QSqlQuery(rig.tdb.sql()).exec(QStringLiteral("create table secrets (a int)")));
    // An account row for the owner to keep, so that the updates and deletes have a row to match.
    QVERIFY(rig.tdb.exec(QStringLiteral("insert into name (us, password, jb) values ('amy', 'x', "
                                        "1)")));
    Database db(rig.config);
    QVERIFY2(db.openConn(), qPrintable(db.lastError()));
    QSqlQuery q(db.db());
    QVERIFY2(!q.exec(statement), qPrintable(statement));
    // Refused for want of a right, not for some other reason.
    const QString why = q.lastError().text();
    // PostgreSQL answers with "must be owner" instead of "permission denied" for statements such
    // as ALTER or DROP on a table the login does not own.
    QVERIFY2(why.contains(QStringLiteral("permission denied")) ||
                 why.contains(QStringLiteral("must be owner")),
             qPrintable(why));
}

// The client of the role signs in, remembers, changes a password and forgets through the
// owner's functions, also for an account an older client left in plain text, and after an
// automatic sign-in that never learnt the account's hash.
void ClientRoleTest::passwordsThroughTheOwner() {
    RoleRig rig;
    REQUIRE_ROLE(rig);
    // An account in plain text with two trailing spaces. The sign-in with plain1 below is still
    // expected to succeed.
    QVERIFY(rig.tdb.exec(QStringLiteral("insert into name (us, password, jb) values ('old', "
                                        "'plain1  ', 1)")));
    Database db(rig.config);
    QVERIFY2(db.openConn(), qPrintable(db.lastError()));
    SqlStorage storage(db);
    Accounts &accounts = storage.accounts();
    // Reads through the owner's connection, because the role may not read the password column.
    auto stored = [&] {
        return rig.tdb.scalar(QStringLiteral("select password from name where us = 'old'"))
            .toString();
    };

    // A wrong password is refused before the plain text is converted as well.
    QCOMPARE(accounts.signIn(QStringLiteral("old"), QStringLiteral("wrong1")).result,
             Result::Code::NotFound);
    Fetched<Account> old = accounts.signIn(QStringLiteral("old"), QStringLiteral("plain1"));
    QCOMPARE(old.result, Result::Code::Ok);
    // The plain text left the table at the sign-in, through the owner's function.
    QVERIFY2(Passwords::isHash(stored()), qPrintable(stored()));
    QCOMPARE(old.value.key, stored());
    // Repeats both sign-ins, so the wrong and the right password are now checked against the
    // stored hash.
    QCOMPARE(accounts.signIn(QStringLiteral("old"), QStringLiteral("wrong1")).result,
             Result::Code::NotFound);
    old = accounts.signIn(QStringLiteral("old"), QStringLiteral("plain1"));
    QCOMPARE(old.result, Result::Code::Ok);

    const Fetched<QString> token = accounts.remember(old.value);
    QVERIFY2(token.ok(), qPrintable(token.result.reason));
    const Fetched<Account> in = accounts.signInRemembered(QStringLiteral("old"), token.value);
    QCOMPARE(in.result, Result::Code::Ok);
    const Account automatic = in.value;
    QCOMPARE(automatic.user, QStringLiteral("old"));
    // The login of the role never learns a hash it did not make itself.
    QVERIFY(automatic.key.isEmpty());

    // The automatic account carries no key, so the old password must be checked by the owner's
    // function. A wrong one is Refused with the wrong-old-password text.
    const Result wrong =
        accounts.changePassword(automatic, QStringLiteral("wrong1"), QStringLiteral("secret7"))
            .result;
    QCOMPARE(wrong.code, Result::Code::Refused);
    QCOMPARE(wrong.reason, Accounts::wrongOldPasswordText());
    const Fetched<Account> changed =
        accounts.changePassword(automatic, QStringLiteral("plain1"), QStringLiteral("secret7"));
    QCOMPARE(changed.result, Result::Code::Ok);
    QCOMPARE(changed.value.key, stored());
    // The new password ended the remembered sign-in.
    QCOMPARE(accounts.signInRemembered(QStringLiteral("old"), token.value).result,
             Result::Code::NotFound);
    // Every remembered row is gone after the change, not only this token's.
    QCOMPARE(rig.tdb.scalar(QStringLiteral("select count(*) from remembered")).toInt(), 0);
    QCOMPARE(accounts.signIn(QStringLiteral("old"), QStringLiteral("plain1")).result,
             Result::Code::NotFound);
    old = accounts.signIn(QStringLiteral("old"), QStringLiteral("secret7"));
    QCOMPARE(old.result, Result::Code::Ok);

    // A fresh token after the change, which forget must end.
    const Fetched<QString> again = accounts.remember(old.value);
    QVERIFY2(again.ok(), qPrintable(again.result.reason));
    QCOMPARE(accounts.forget(old.value), Result::Code::Ok);
    QCOMPARE(accounts.signInRemembered(QStringLiteral("old"), again.value).result,
             Result::Code::NotFound);
}

// A login of the role that does not know amy's password gets nothing of hers from the
// functions: not with what it can read (the setting of her hash), not with a guess, and not
// with her remembered token's digest as a password.
void ClientRoleTest::functionsWantThePassword_data() {
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("proof");
    // The first ? is bound to the proof and the second to a hash of mallory1.
    const QString change = QStringLiteral("select ostrelle_change_password('amy', ?, ?)");
    // The trailing "and ? <> ''" gives every statement two bind values. The second is a non-empty
    // hash, so the outcome rests on the function alone.
    const QString remember =
        QStringLiteral("select ostrelle_remember('amy', ?, 'planted', 0, '') and ? <> ''");
    const QString forget = QStringLiteral("select ostrelle_forget('amy', ?) and ? <> ''");
    QTest::newRow("change, the setting") << change << QStringLiteral("setting");
    QTest::newRow("change, a guess") << change << QStringLiteral("guess");
    QTest::newRow("change, nothing") << change << QString();
    QTest::newRow("remember, the setting") << remember << QStringLiteral("setting");
    QTest::newRow("remember, a guess") << remember << QStringLiteral("guess");
    QTest::newRow("forget, a guess") << forget << QStringLiteral("guess");
    QTest::newRow("forget, the digest") << forget << QStringLiteral("digest");
}

void ClientRoleTest::functionsWantThePassword() {
    QFETCH(QString, statement);
    QFETCH(QString, proof);
    RoleRig rig;
    REQUIRE_ROLE(rig);
    Account amy;
    {
        // Amy as the tables' owner makes her, with a remembered sign-in.
        Accounts &owner = rig.tdb.storage().accounts();
        // Made through the owner's connection, so the test knows amy's full hash.
        const Fetched<Account> made =
            owner.create(QStringLiteral("amy"), QStringLiteral("secret1"));
        QCOMPARE(made.result, Result::Code::Ok);
        amy = made.value;
        QVERIFY(owner.remember(amy).ok());
    }
    const QString hash = amy.key;
    // Keeps the hash up to and including its last '$', so a hash a$b$c becomes a$b$.
    const QString setting = hash.left(hash.lastIndexOf(QLatin1Char('$')) + 1);
    const QString digest =
        rig.tdb.scalar(QStringLiteral("select digest from remembered")).toString();
    QVERIFY(!digest.isEmpty());

    Database db(rig.config);
    QVERIFY2(db.openConn(), qPrintable(db.lastError()));
    QSqlQuery q(db.db());
    // The role may read the setting through this function, and it must match the prefix cut from
    // the owner's hash.
    QVERIFY2(q.exec(QStringLiteral("select setting from ostrelle_password_setting('amy')")) &&
                 q.next(),
             qPrintable(q.lastError().text()));
    QCOMPARE(q.value(0).toString(), setting);
    q.finish();

    // The setting itself, a hash of guess1 made with amy's setting, the remembered token's digest,
    // or an empty string when no proof is named.
    const QString given = proof == QLatin1String("setting") ? setting
                          : proof == QLatin1String("guess")
                              ? Passwords::hashWithSetting(setting, QStringLiteral("guess1"))
                          : proof == QLatin1String("digest") ? digest
                                                             : QString();
    // Only the row without a proof may bind an empty value.
    QVERIFY(proof.isEmpty() || !given.isEmpty());
    QVERIFY2(q.prepare(statement), qPrintable(q.lastError().text()));
    q.addBindValue(given);
    // A new hash for the change statement. For the other two it only makes the trailing test true.
    q.addBindValue(Passwords::hash(QStringLiteral("mallory1")));
    QVERIFY2(q.exec() && q.next(), qPrintable(q.lastError().text()));
    // The result must be false as a bool and 0 as an int.
    QVERIFY2(!q.value(0).toBool() && q.value(0).toInt() == 0, qPrintable(q.value(0).toString()));
    q.finish();

    // The owner's view afterwards: amy's hash unchanged, no planted row, and her one remembered
    // sign-in still there, so forget removed nothing.
    QCOMPARE(
        rig.tdb.scalar(QStringLiteral("select password from name where us = 'amy'")).toString(),
        hash);
    QCOMPARE(rig.tdb
                 .scalar(QStringLiteral("select count(*) from remembered where digest = "
                                        "'planted'"))
                 .toInt(),
             0);
    QCOMPARE(rig.tdb.scalar(QStringLiteral("select count(*) from remembered")).toInt(), 1);
}

QTEST_GUILESS_MAIN(ClientRoleTest)
#include "clientrole_test.moc"
