// Calls that change something carry a request key, and a client that gave up waiting asks
// the service what became of the call before it tells the user anything. Against the real
// ostrelled on PostgreSQL, with the work made to outlast the client's patience by a lock the
// test holds on the rows from a connection of its own.

#include "appcontext.h"
#include "fileops/deleteoperation.h"
#include "fileops/storeoperation.h"
#include "recordingwindow.h"
#include "scriptedprompter.h"
#include "service/servicestorage.h"
#include "servicefixture.h"
#include "testclock.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>
#include <thread>

namespace {

// The client's patience in these tests: a call waits a second, a file stalls two.
constexpr int clientTimeoutMs = 1000;

template <typename Op, typename... Args> bool runToEnd(Op &op, Args... args) {
    QSignalSpy spy(&op, &Op::finished);
    op.start(args...);
    return spy.count() > 0 || spy.wait(120000);
}

QByteArray json(const QJsonObject &o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonObject objectOf(const QByteArray &body) {
    return QJsonDocument::fromJson(body).object();
}

// A connection of the test's own to the service's database that takes a lock and holds it
// until release(): the service's work waits for it as it would for a slow database.
class Locker {
public:
    explicit Locker(TestDatabase &db) : m_name(QStringLiteral("locker%1").arg(++s_count)) {
        QSqlDatabase c = QSqlDatabase::cloneDatabase(db.sql(), m_name);
        m_ok = c.open() && c.transaction();
    }
    ~Locker() {
        release();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool lock(const QString &statement, const QVariantList &values = {}) {
        QSqlQuery q(QSqlDatabase::database(m_name));
        bool taken = false;
        if (values.isEmpty()) {
            taken = q.exec(statement); // PostgreSQL prepares no LOCK
        } else {
            q.prepare(statement);
            for (const QVariant &v : values)
                q.addBindValue(v);
            taken = q.exec();
        }
        if (!m_ok || !taken) {
            qWarning() << "lock not taken:" << q.lastError().text();
            return false;
        }
        return true;
    }
    void release() {
        if (QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen()) {
            QSqlDatabase::database(m_name).rollback();
            QSqlDatabase::database(m_name).close();
        }
    }

private:
    static inline int s_count = 0;
    QString m_name;
    bool m_ok = false;
};

} // namespace

class RequestKeysTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void slowDeleteToldAsDone();
    void slowStoreToldAsDone();
    void serviceGoneToldAsUnknown();
    void slowPasswordChangeToldAsDone();
    void repeatedKeyDoesTheWorkOnce_data();
    void repeatedKeyDoesTheWorkOnce();
    void secondCallWhileFirstRunsIsToldSo();
    void askedBeforeArrivalNeverDone();
    void keyOfAnotherCallRefused();
    void oldOutcomesSwept();

private:
    AppContext ctx() { return {m_session, m_prompter, m_config, m_clock, *m_storage}; }
    // Waits until a statement of the service waits for a lock the test holds.
    bool serviceWaitsForLock() { return serviceWaitsForLock(m_service->database()); }
    static bool serviceWaitsForLock(TestDatabase &db);
    void addRecord(const QString &name) {
        m_service->database().addFile({m_session.user, name, name.mid(2), QStringLiteral("0.000M"),
                                       QString(), QStringLiteral("备注"), QString(),
                                       QStringLiteral("文档u1\\文档")});
    }
    int records(const QString &name) {
        return m_service->database()
            .scalar(QStringLiteral("select count(*) from lbname where name = ?"), {name})
            .toInt();
    }
    ServiceClient::Response keyed(const QByteArray &method, const QString &path,
                                  const QByteArray &key, const QJsonObject &body = {}) {
        ServiceClient c = m_service->client();
        return c.request(method, path, method == "DELETE" ? QByteArray() : json(body),
                         "application/json", m_session.pwd, {"Idempotency-Key: " + key});
    }

    QTemporaryDir m_store;
    std::unique_ptr<ServiceFixture> m_service;
    Config m_config;
    std::unique_ptr<ServiceStorage> m_storage;
    Session m_session;
    ScriptedPrompter m_prompter;
    TestClock m_clock;
    RecordingWindow m_window;
};

void RequestKeysTest::initTestCase() {
    m_service = std::make_unique<ServiceFixture>(
        QVariantMap{{QStringLiteral("store/folder"), m_store.path()}});
    OSTRELLE_REQUIRE_SERVICE(*m_service);
    m_config = Config::fromFile(m_store.filePath(QStringLiteral("none.conf")));
    m_config.serviceUrl = m_service->url();
    m_config.serviceCaFile = ServiceFixture::certificate();
    m_config.serviceTimeoutMs = clientTimeoutMs;
    m_storage = std::make_unique<ServiceStorage>(m_config);
    const Fetched<Account> u1 =
        m_storage->accounts().create(QStringLiteral("u1"), QStringLiteral("secret1"));
    QVERIFY2(u1.ok(), qPrintable(u1.result.reason));
    m_session.user = u1.value.user;
    m_session.pwd = u1.value.key;
    m_window.nodePath = QStringLiteral("u1\\文档");
}

void RequestKeysTest::cleanupTestCase() {
    QString output;
    if (m_service && m_service->ok())
        QVERIFY2(m_service->stop(&output), qPrintable(output));
}

void RequestKeysTest::init() {
    m_prompter.clear();
}

bool RequestKeysTest::serviceWaitsForLock(TestDatabase &db) {
    for (int i = 0; i < 300; ++i) {
        const int waiting =
            db.scalar(QStringLiteral("select count(*) from pg_stat_activity "
                                     "where datname = current_database() and wait_event_type = "
                                     "'Lock' and pid <> pg_backend_pid()"))
                .toInt();
        if (waiting > 0)
            return true;
        QTest::qWait(100);
    }
    return false;
}

// The delete waits for the test's lock longer than the client waits for its answer; the
// record goes once the lock is released, and the user is told so.
void RequestKeysTest::slowDeleteToldAsDone() {
    const QString n = QStringLiteral("11慢.doc");
    addRecord(n);
    QVERIFY(QFile(QDir(m_store.path()).filePath(n)).open(QIODevice::WriteOnly));
    Locker locker(m_service->database());
    QVERIFY(locker.lock(QStringLiteral("select id from lbname where name = ? for update"), {n}));

    m_prompter.answers.enqueue(true);
    DeleteOperation op(ctx());
    QSignalSpy ended(&op, &DeleteOperation::finished);
    op.start(FileRequest{n}, DeleteOperation::Variant::Menu);
    QVERIFY(serviceWaitsForLock());
    // Held until the client has given up on its call (a second), then let go.
    QTest::qWait(3 * clientTimeoutMs);
    QVERIFY2(ended.isEmpty(), qPrintable(m_prompter.texts().join(QLatin1Char('|'))));
    locker.release();
    QVERIFY(ended.count() > 0 || ended.wait(60000));

    QCOMPARE(records(n), 0);
    QVERIFY(!QFile::exists(QDir(m_store.path()).filePath(n)));
    QCOMPARE(m_prompter.texts(), (QStringList{QStringLiteral("确定要删除文件？"),
                                              QStringLiteral("您要删除的文件为") + n,
                                              n + QStringLiteral("删除完成！")}));
}

// The file is all sent, but its record waits for the test's lock on the table longer than the
// client lets a transfer stall; the record is written once the lock goes, and the user is told
// the store is done.
void RequestKeysTest::slowStoreToldAsDone() {
    QTemporaryDir local;
    const QString file = local.filePath(QStringLiteral("慢存.txt"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(20000, 'x'));
    }
    Locker locker(m_service->database());
    QVERIFY(locker.lock(QStringLiteral("lock table lbname in share mode")));

    m_window.nodeSelected = true;
    m_window.nodeText = QStringLiteral("文档");
    m_window.curFolder = QStringLiteral("文档");
    m_window.remarkText = QStringLiteral("季度报告");
    m_prompter.files.enqueue(file);
    const QDateTime t0(QDate(2024, 3, 15), QTime(10, 0, 0));
    m_clock.times << t0 << t0.addSecs(7) << t0.addSecs(9);
    StoreOperation op(ctx(), m_window);
    QSignalSpy ended(&op, &StoreOperation::finished);
    op.start(m_window.storeRequest());
    QVERIFY(serviceWaitsForLock());
    // A transfer counts as stalled once its speed, averaged over a few seconds, has been
    // nothing for two: the client gives up some seven seconds after the last byte.
    QTest::qWait(12 * clientTimeoutMs);
    QVERIFY2(ended.isEmpty(), qPrintable(m_prompter.texts().join(QLatin1Char('|'))));
    locker.release();
    QVERIFY(ended.count() > 0 || ended.wait(60000));

    const QString name = QStringLiteral("7慢存.txt");
    QCOMPARE(records(name), 1);
    QVERIFY(QFile::exists(QDir(m_store.path()).filePath(name)));
    const QStringList told = m_prompter.texts();
    QVERIFY2(told.contains(QStringLiteral("存储完毕!")), qPrintable(told.join(QLatin1Char('|'))));
    for (const QString &text : told)
        QVERIFY2(!text.contains(QStringLiteral("失败")), qPrintable(text));
}

// The instance ends (SIGKILL) while the delete waits, and no other answers: nobody can say
// whether the record went, and the user is told that, not that the delete failed.
void RequestKeysTest::serviceGoneToldAsUnknown() {
    QTemporaryDir store;
    ServiceFixture service(QVariantMap{{QStringLiteral("store/folder"), store.path()}});
    OSTRELLE_REQUIRE_SERVICE(service);
    Config config = m_config;
    config.serviceUrl = service.url();
    ServiceStorage storage(config);
    const Fetched<Account> u4 =
        storage.accounts().create(QStringLiteral("u4"), QStringLiteral("secret4"));
    QVERIFY(u4.ok());
    Session session;
    session.user = u4.value.user;
    session.pwd = u4.value.key;
    const QString n = QStringLiteral("15断.doc");
    service.database().addFile({session.user, n, n.mid(2), QStringLiteral("0.000M"), QString(),
                                QStringLiteral("备注"), QString(), QStringLiteral("文档u4\\文档")});
    Locker locker(service.database());
    QVERIFY(locker.lock(QStringLiteral("select id from lbname where name = ? for update"), {n}));

    ScriptedPrompter prompter;
    prompter.answers.enqueue(true);
    DeleteOperation op(AppContext{session, prompter, config, m_clock, storage});
    QSignalSpy ended(&op, &DeleteOperation::finished);
    op.start(FileRequest{n}, DeleteOperation::Variant::Menu);
    QVERIFY(serviceWaitsForLock(service.database()));
    QTest::qWait(3 * clientTimeoutMs);
    service.kill();
    locker.release();
    QVERIFY(ended.count() > 0 || ended.wait(60000));

    QCOMPARE(service.database()
                 .scalar(QStringLiteral("select count(*) from lbname where name = ?"), {n})
                 .toInt(),
             1);
    QCOMPARE(
        prompter.texts(),
        (QStringList{QStringLiteral("确定要删除文件？"), QStringLiteral("您要删除的文件为") + n,
                     QStringLiteral("删除结果未知：没有得到服务的回答，无法确认是否已经完成，"
                                    "请稍后刷新查看。")}));
}

// The change ends the session token the client bears: asked after the time-out, the service
// knows the call by the account's name and the key, and the change is told as done.
void RequestKeysTest::slowPasswordChangeToldAsDone() {
    ServiceStorage storage(m_config);
    const Fetched<Account> made =
        storage.accounts().create(QStringLiteral("u5"), QStringLiteral("secret5"));
    QVERIFY(made.ok());
    const Account u5 = made.value;
    Locker locker(m_service->database());
    QVERIFY(locker.lock(QStringLiteral("select us from name where us = ? for update"), {u5.user}));
    Fetched<Account> changed;
    std::thread changing([&] {
        changed = storage.accounts().changePassword(u5, QStringLiteral("secret5"),
                                                    QStringLiteral("newpass5"));
    });
    const bool waits = serviceWaitsForLock();
    QTest::qWait(3 * clientTimeoutMs);
    locker.release();
    changing.join();
    QVERIFY(waits);
    QVERIFY2(changed.ok(), qPrintable(changed.result.reason));
    QCOMPARE(changed.value.user, u5.user);
    QVERIFY(m_service->client().signIn(u5.user, QStringLiteral("newpass5"), false).ok());
}

void RequestKeysTest::repeatedKeyDoesTheWorkOnce_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QString>("count"); // what the work adds one of
    QTest::newRow("folder created")
        << QByteArray("POST") << QStringLiteral("/v1/folders")
        << QJsonObject{{QStringLiteral("name"), QStringLiteral("一次")},
                       {QStringLiteral("parent"), 0}}
        << QStringLiteral("select count(*) from fwjj where wjj = '一次'");
    QTest::newRow("personal share")
        << QByteArray("POST") << QStringLiteral("/v1/files/personal-share")
        << QJsonObject{{QStringLiteral("name"), QStringLiteral("12分享.doc")},
                       {QStringLiteral("receiver"), QStringLiteral("u2")}}
        << QStringLiteral("select count(*) from lbname where us = 'u2'");
    QTest::newRow("public share points")
        << QByteArray("POST") << QStringLiteral("/v1/files/public-share")
        << QJsonObject{{QStringLiteral("name"), QStringLiteral("13共享.doc")}}
        << QStringLiteral("select jb from name where us = 'u1'");
}

// The same call twice under one key: the second answer is the first's, and the work is done
// once.
void RequestKeysTest::repeatedKeyDoesTheWorkOnce() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(QString, count);
    TestDatabase &db = m_service->database();
    addRecord(QStringLiteral("12分享.doc"));
    addRecord(QStringLiteral("13共享.doc"));
    if (db.scalar(QStringLiteral("select count(*) from name where us = 'u2'")).toInt() == 0)
        QVERIFY(m_service->client().registerAccount(QStringLiteral("u2"), QStringLiteral("secret2"),
                                                    QStringLiteral("secret2")));
    const int before = db.scalar(count).toInt();
    const QByteArray key = ServiceClient::newRequestKey();

    const ServiceClient::Response first = keyed(method, path, key, body);
    QVERIFY2(first.ok(), qPrintable(first.reason));
    const int after = db.scalar(count).toInt();
    QVERIFY(after > before);
    const ServiceClient::Response again = keyed(method, path, key, body);
    QCOMPARE(again.status, first.status);
    QCOMPARE(again.body, first.body);
    QCOMPARE(db.scalar(count).toInt(), after);
}

// A call under a key whose first call is still at work does nothing and is told to ask again.
void RequestKeysTest::secondCallWhileFirstRunsIsToldSo() {
    const QString n = QStringLiteral("14两次.doc");
    addRecord(n);
    Locker locker(m_service->database());
    QVERIFY(locker.lock(QStringLiteral("select id from lbname where name = ? for update"), {n}));
    const QByteArray key = ServiceClient::newRequestKey();
    const QString path =
        QStringLiteral("/v1/files?name=") + QString::fromLatin1(QUrl::toPercentEncoding(n));
    ServiceClient::Response first;
    std::thread caller([&] { first = keyed("DELETE", path, key); });
    const bool waits = serviceWaitsForLock();
    const ServiceClient::Response second = keyed("DELETE", path, key);
    const ServiceClient::Response asked =
        m_service->client().request("POST", QStringLiteral("/v1/outcome"),
                                    json({{QStringLiteral("key"), QString::fromLatin1(key)}}),
                                    "application/json", m_session.pwd);
    locker.release();
    caller.join();
    QVERIFY(waits);
    QCOMPARE(second.status, 409);
    QCOMPARE(second.code, QStringLiteral("in-progress"));
    QCOMPARE(objectOf(asked.body).value(QStringLiteral("state")).toString(),
             QStringLiteral("running"));
    QVERIFY2(first.ok(), qPrintable(first.reason));
    QCOMPARE(records(n), 0);
    const ServiceClient::Response done =
        m_service->client().request("POST", QStringLiteral("/v1/outcome"),
                                    json({{QStringLiteral("key"), QString::fromLatin1(key)}}),
                                    "application/json", m_session.pwd);
    const QJsonObject o = objectOf(done.body);
    QCOMPARE(o.value(QStringLiteral("state")).toString(), QStringLiteral("done"));
    QCOMPARE(o.value(QStringLiteral("status")).toInt(), 200);
    QCOMPARE(o.value(QStringLiteral("answer")).toObject(), objectOf(first.body));
}

// A client that asked about a key before any call under it arrived has been told the call was
// never done; a call that then arrives late under the key does no work.
void RequestKeysTest::askedBeforeArrivalNeverDone() {
    const QByteArray key = ServiceClient::newRequestKey();
    const ServiceClient::Response asked =
        m_service->client().request("POST", QStringLiteral("/v1/outcome"),
                                    json({{QStringLiteral("key"), QString::fromLatin1(key)}}),
                                    "application/json", m_session.pwd);
    QVERIFY2(asked.ok(), qPrintable(asked.reason));
    QCOMPARE(objectOf(asked.body).value(QStringLiteral("state")).toString(),
             QStringLiteral("never"));
    const ServiceClient::Response late =
        keyed("POST", QStringLiteral("/v1/folders"), key,
              {{QStringLiteral("name"), QStringLiteral("迟到")}, {QStringLiteral("parent"), 0}});
    QCOMPARE(late.status, 409);
    QCOMPARE(late.code, QStringLiteral("abandoned"));
    QCOMPARE(m_service->database()
                 .scalar(QStringLiteral("select count(*) from fwjj where wjj = '迟到'"))
                 .toInt(),
             0);
}

void RequestKeysTest::keyOfAnotherCallRefused() {
    const QByteArray key = ServiceClient::newRequestKey();
    QVERIFY(keyed("POST", QStringLiteral("/v1/folders"), key,
                  {{QStringLiteral("name"), QStringLiteral("甲")}, {QStringLiteral("parent"), 0}})
                .ok());
    const ServiceClient::Response other =
        keyed("POST", QStringLiteral("/v1/files/public-share"), key,
              {{QStringLiteral("name"), QStringLiteral("甲.doc")}});
    QCOMPARE(other.status, 422);
    QCOMPARE(other.code, QStringLiteral("key-reused"));
    QCOMPARE(keyed("POST", QStringLiteral("/v1/folders"), "short", {}).status, 400);
}

// Outcomes older than the service keeps them go at the next kept call.
void RequestKeysTest::oldOutcomesSwept() {
    QTemporaryDir store;
    ServiceFixture service(QVariantMap{{QStringLiteral("store/folder"), store.path()},
                                       {QStringLiteral("outcomes/keepSeconds"), 3600}});
    OSTRELLE_REQUIRE_SERVICE(service);
    TestDatabase &db = service.database();
    ServiceClient c = service.client();
    // Registered without a key: the first kept call of this service is the one below.
    QVERIFY(c.request("POST", QStringLiteral("/v1/accounts"),
                      json({{QStringLiteral("name"), QStringLiteral("u3")},
                            {QStringLiteral("password"), QStringLiteral("secret3")},
                            {QStringLiteral("repeat"), QStringLiteral("secret3")}}))
                .ok());
    QVERIFY(c.signIn(QStringLiteral("u3"), QStringLiteral("secret3"), false).ok());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QVERIFY(
        db.exec(QStringLiteral("insert into outcome (us, rkey, op, state, status, answer, made) "
                               "values ('u3', 'old-key-0123456789', 'POST /v1/folders', "
                               "'done', 201, '{}', ?), "
                               "('u3', 'new-key-0123456789', 'POST /v1/folders', "
                               "'done', 201, '{}', ?)"),
                {now - 7200, now - 60}));
    QVERIFY(
        c.request(
             "POST", QStringLiteral("/v1/folders"),
             json({{QStringLiteral("name"), QStringLiteral("乙")}, {QStringLiteral("parent"), 0}}),
             "application/json", c.token(), {"Idempotency-Key: " + ServiceClient::newRequestKey()})
            .ok());
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from outcome where rkey = "
                                      "'old-key-0123456789'"))
                 .toInt(),
             0);
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from outcome where rkey = "
                                      "'new-key-0123456789'"))
                 .toInt(),
             1);
    QString output;
    QVERIFY2(service.stop(&output), qPrintable(output));
}

QTEST_GUILESS_MAIN(RequestKeysTest)
#include "requestkeys_test.moc"
