// The client's deployment on the service: the accounts and folders the windows reach through
// the Storage interfaces, answered by the real ostrelled. The windows see the same results as
// on a database of their own.

#include "fileops/directtransfers.h"
#include "service/serviceaccounts.h"
#include "service/servicefiles.h"
#include "service/servicelink.h"
#include "servicefixture.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QtTest>

#include <thread>

#include <memory>

using Outcome = Result::Code;

class ServiceStorageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void accountsThroughTheService();
    void rememberedSignIn();
    void passwordChangeSignsInAgain();
    void foldersThroughTheService();
    void deleteAndShareRaceThroughTheService();
    void namingRuleIsTheServices_data();
    void namingRuleIsTheServices();

private:
    std::unique_ptr<ServiceLink> link() const {
        return std::make_unique<ServiceLink>(
            ServiceClient::Settings{m_service->url(), ServiceFixture::certificate(), 30000});
    }

    std::unique_ptr<ServiceFixture> m_service;
};

void ServiceStorageTest::initTestCase() {
    m_service = std::make_unique<ServiceFixture>();
    OSTRELLE_REQUIRE_SERVICE(*m_service);
}

void ServiceStorageTest::cleanupTestCase() {
    QString output;
    if (m_service->ok())
        QVERIFY2(m_service->stop(&output), qPrintable(output));
    m_service.reset();
}

void ServiceStorageTest::accountsThroughTheService() {
    const auto l = link();
    ServiceAccounts accounts(*l);
    QCOMPARE(accounts.checkName(QStringLiteral("alpha")).code, Outcome::Ok);
    const Fetched<Account> created =
        accounts.create(QStringLiteral("alpha"), QStringLiteral("secret1"));
    QVERIFY2(created.ok(), qPrintable(created.result.reason));
    const Account made = created.value;
    QCOMPARE(made.user, QStringLiteral("alpha"));
    // The key is the session the service gave, never the hash.
    QCOMPARE(made.key, l->sessionToken());
    QVERIFY(!made.key.startsWith(QLatin1Char('$')));
    QCOMPARE(accounts.create(QStringLiteral("alpha"), QStringLiteral("secret1")).result.code,
             Outcome::Taken);

    QCOMPARE(accounts.signIn(QStringLiteral("alpha"), QStringLiteral("wrong1")).result.code,
             Outcome::NotFound);
    QCOMPARE(accounts.signIn(QStringLiteral("nobody"), QStringLiteral("secret1")).result.code,
             Outcome::NotFound);
    const Fetched<Account> signedIn =
        accounts.signIn(QStringLiteral("alpha"), QStringLiteral("secret1"));
    QVERIFY(signedIn.ok());
    const Account in = signedIn.value;
    QCOMPARE(in.user, QStringLiteral("alpha"));
    QVERIFY(in.key != made.key);

    const auto level = accounts.level(in);
    QVERIFY2(level.ok(), qPrintable(level.result.reason));
    QCOMPARE(level.value.value_or(QString()), QStringLiteral("1"));

    const QByteArray picture("\x89PNG\r\n\x1a\n-picture-", 18);
    const auto avatar = accounts.setAvatar(in, picture);
    QVERIFY2(avatar.ok(), qPrintable(avatar.result.reason));
    QCOMPARE(avatar.value, picture);

    // The service writes what it sees, whatever the client says.
    const auto written =
        accounts.recordSignIn(in, QDateTime(), std::optional<QString>(QStringLiteral("9.9.9.9")));
    QVERIFY2(written.ok(), qPrintable(written.result.reason));
    QVERIFY(written.value.ntime);
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select ip from name where us = 'alpha'"))
                 .toString(),
             QStringLiteral("127.0.0.1"));
    QVERIFY(!accounts.needsPublicAddress());

    // A key that is no session of the account's reaches nothing.
    QCOMPARE(accounts.level({QStringLiteral("alpha"), QStringLiteral("ab12")}).result.code,
             Outcome::NotFound);
}

void ServiceStorageTest::rememberedSignIn() {
    const auto l = link();
    ServiceAccounts accounts(*l);
    const Fetched<Account> madeA =
        accounts.create(QStringLiteral("keeper"), QStringLiteral("secret1"));
    QVERIFY(madeA.ok());
    const Fetched<Account> madeB =
        accounts.create(QStringLiteral("other"), QStringLiteral("secret2"));
    QVERIFY(madeB.ok());
    const Account a = madeA.value;
    const Account b = madeB.value;

    const Fetched<QString> first = accounts.remember(a);
    QVERIFY2(first.ok(), qPrintable(first.result.reason));
    const Fetched<Account> back = accounts.signInRemembered(QStringLiteral("keeper"), first.value);
    QVERIFY(back.ok());
    QCOMPARE(back.value.user, QStringLiteral("keeper"));
    // A token signs in only the account it was made for.
    QCOMPARE(accounts.signInRemembered(QStringLiteral("other"), first.value).result.code,
             Outcome::NotFound);

    // A new token replaces the one the settings file held; another account's is not touched.
    const Fetched<QString> theirs = accounts.remember(b);
    QVERIFY(theirs.ok());
    // Each token comes from a sign-in with the password of its own.
    Fetched<Account> again = accounts.signIn(QStringLiteral("keeper"), QStringLiteral("secret1"));
    QVERIFY(again.ok());
    const Fetched<QString> second = accounts.remember(again.value, first.value);
    QVERIFY(second.ok());
    QCOMPARE(accounts.signInRemembered(QStringLiteral("keeper"), first.value).result.code,
             Outcome::NotFound);
    QVERIFY(accounts.signInRemembered(QStringLiteral("keeper"), second.value).ok());
    again = accounts.signIn(QStringLiteral("keeper"), QStringLiteral("secret1"));
    QVERIFY(again.ok());
    QVERIFY(accounts.remember(again.value, theirs.value).ok());
    QVERIFY(accounts.signInRemembered(QStringLiteral("other"), theirs.value).ok());

    QVERIFY(accounts.forget(a));
    QCOMPARE(accounts.signInRemembered(QStringLiteral("keeper"), second.value).result.code,
             Outcome::NotFound);
    QVERIFY(accounts.signInRemembered(QStringLiteral("other"), theirs.value).ok());
}

void ServiceStorageTest::passwordChangeSignsInAgain() {
    const auto l = link();
    ServiceAccounts accounts(*l);
    const Fetched<Account> made =
        accounts.create(QStringLiteral("mover"), QStringLiteral("secret1"));
    QVERIFY(made.ok());
    const Account a = made.value;
    const Result wrong =
        accounts.changePassword(a, QStringLiteral("nope99"), QStringLiteral("secret9")).result;
    QCOMPARE(wrong.code, Outcome::Refused);
    QCOMPARE(wrong.reason, Accounts::wrongOldPasswordText());

    const Fetched<Account> done =
        accounts.changePassword(a, QStringLiteral("secret1"), QStringLiteral("secret9"));
    QVERIFY2(done.ok(), qPrintable(done.result.reason));
    const Account changed = done.value;
    QCOMPARE(changed.user, QStringLiteral("mover"));
    QCOMPARE(l->sessionToken(), changed.key);
    QVERIFY(accounts.level(changed).ok());
    // The session of the old password ended with it.
    QCOMPARE(accounts.level(a).result.code, Outcome::NotFound);
    QCOMPARE(accounts.signIn(QStringLiteral("mover"), QStringLiteral("secret1")).result.code,
             Outcome::NotFound);
}

void ServiceStorageTest::foldersThroughTheService() {
    const auto l = link();
    ServiceAccounts accounts(*l);
    ServiceFolderStore folders(*l);
    QVERIFY(accounts.create(QStringLiteral("filer"), QStringLiteral("secret1")).ok());

    QVERIFY(folders.add(QStringLiteral("filer"), QStringLiteral("文档"), 0));
    QVERIFY(folders.add(QStringLiteral("filer"), QStringLiteral("文档"), 0));
    const auto listed = folders.list(QStringLiteral("filer"));
    QVERIFY(listed.ok());
    QCOMPARE(listed.value.size(), 2);
    const auto found = folders.find(QStringLiteral("filer"), QStringLiteral("文档"));
    QVERIFY(found.ok() && found.value);
    QCOMPARE(*found.value,
             std::min(listed.value[0].iad.toLongLong(), listed.value[1].iad.toLongLong()));
    QVERIFY(!folders.find(QStringLiteral("filer"), QStringLiteral("无")).value);

    QVERIFY(folders.add(QStringLiteral("filer"), QStringLiteral("子"), *found.value));
    QCOMPARE(folders.add(QStringLiteral("filer"), QStringLiteral("子"), 999999).code,
             Outcome::NotFound);
    QCOMPARE(folders.remove(QStringLiteral("filer"), *found.value).value, 1);
    QCOMPARE(folders.remove(QStringLiteral("filer"), *found.value).value, 0);
    QCOMPARE(folders.list(QStringLiteral("filer")).value.size(), 2);

    // The name in a call does not matter: the session decides whose folders these are.
    QCOMPARE(folders.list(QStringLiteral("somebody")).value.size(), 2);
}

// The owner deletes his file while another client of his hands it to bob, both through the
// service, both held up on the file's records until both wait. Whichever goes first, bob never
// holds a record whose file is gone.
void ServiceStorageTest::deleteAndShareRaceThroughTheService() {
    TestDatabase &db = m_service->database();
    const QString store = db.config().storeFolder;
    QVERIFY(QDir().mkpath(store));
    ServiceClient owner = m_service->client();
    QVERIFY(owner.registerAccount(QStringLiteral("racer"), QStringLiteral("secret1"),
                                  QStringLiteral("secret1")));
    QVERIFY(owner.registerAccount(QStringLiteral("bob"), QStringLiteral("secret2"),
                                  QStringLiteral("secret2")));
    const auto in = owner.signIn(QStringLiteral("racer"), QStringLiteral("secret1"), false);
    QVERIFY(in.ok());
    for (int round = 0; round < 3; ++round) {
        const QString name = QStringLiteral("%1合同.pdf").arg(round);
        {
            QFile f(store + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("contract");
        }
        QVERIFY(db.exec(QStringLiteral("insert into lbname (us, name, url, siz, bz, lx) values "
                                       "('racer', ?, '合同.pdf', '0.000M', '备注', ?)"),
                        {name, QStringLiteral("文档racer\\文档")}));
        QSqlDatabase admin = db.sql();
        QVERIFY(admin.transaction());
        QSqlQuery hold(admin);
        QVERIFY(hold.exec(
            QStringLiteral("select id from lbname where name = '%1' for update").arg(name)));
        Result deleted, shared;
        std::thread deleting([&] {
            ServiceClient c = m_service->client();
            c.setToken(in.value.session);
            deleted = c.removeFile(name, false).result;
        });
        std::thread sharing([&] {
            ServiceClient c = m_service->client();
            c.setToken(in.value.session);
            shared = c.shareWithUser(name, QStringLiteral("bob"));
        });
        // Both wait on the records before either may go on.
        int waiting = 0;
        for (int i = 0; i < 300 && waiting < 2; ++i) {
            QSqlQuery q(admin);
            // Inside a transaction the activity view keeps its first snapshot until told.
            q.exec(QStringLiteral("select pg_stat_clear_snapshot()"));
            q.exec(QStringLiteral("select count(*) from pg_stat_activity where datname = "
                                  "current_database() and wait_event_type = 'Lock'"));
            waiting = q.next() ? q.value(0).toInt() : 0;
            if (waiting < 2)
                QThread::msleep(20);
        }
        const bool committed = admin.commit();
        deleting.join();
        sharing.join();
        QVERIFY(committed);
        QVERIFY2(waiting == 2, qPrintable(QStringLiteral("%1 waited; delete: %2; share: %3")
                                              .arg(waiting)
                                              .arg(deleted.reason, shared.reason)));

        QVERIFY2(deleted.ok(), qPrintable(deleted.reason));
        const int bobs = db.scalar(QStringLiteral("select count(*) from lbname where us = 'bob' "
                                                  "and name = ?"),
                                   {name})
                             .toInt();
        const bool fileThere = QFile::exists(store + QLatin1Char('/') + name);
        if (shared.ok()) {
            QCOMPARE(bobs, 1);
            QVERIFY(fileThere);
        } else {
            QCOMPARE(shared.reason, QStringLiteral("此文件已经被删除！"));
            QCOMPARE(bobs, 0);
            QVERIFY(!fileThere);
        }
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from lbname where us = 'racer' and "
                                          "name = ?"),
                           {name})
                     .toInt(),
                 0);
    }
}

void ServiceStorageTest::namingRuleIsTheServices_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("direct");  // what a store of the client's own settings says
    QTest::addColumn<QString>("service"); // what the client of the service says
    QTest::newRow("plain") << QStringLiteral("1报告.doc") << QString() << QString();
    QTest::newRow("separator") << QStringLiteral("1../a.txt")
                               << QStringLiteral("文件名含有路径分隔符")
                               << QStringLiteral("文件名含有路径分隔符");
    QTest::newRow("line break") << QStringLiteral("1a\r\nDELE x")
                                << QStringLiteral("文件名含有控制字符")
                                << QStringLiteral("文件名含有控制字符");
    // GBK has no emoji; the service's store is not the client's to judge.
    QTest::newRow("not in the client's code page")
        << QStringLiteral("1") + QString::fromUcs4(U"\U0001F600") + QStringLiteral(".txt")
        << QStringLiteral("文件名含有文件服务器不能表示的字符") << QString();
}

// The rule a command asks before it starts comes from the deployment's transfers, without a
// call: the store's own for a deployment that holds it, the service's for a client of it.
void ServiceStorageTest::namingRuleIsTheServices() {
    QFETCH(QString, name);
    QFETCH(QString, direct);
    QFETCH(QString, service);
    Config config;
    config.storeUrl = QStringLiteral("ftp://127.0.0.1:1/");
    config.storeCodePage = QStringLiteral("GBK");
    QCOMPARE(DirectTransfers().nameProblem(config, name), direct);
    const auto l = link();
    QCOMPARE(ServiceTransfers(*l).nameProblem(config, name), service);
}

QTEST_GUILESS_MAIN(ServiceStorageTest)
#include "servicestorage_test.moc"
