/*
 * Drives the login, registration and password-change windows through their real widgets, checking
 * captions, the boxes each window sends through the scripted prompter, the signals it emits, and
 * what lands in the account table and the remembered-account file. Each test builds a Fixture, or
 * a KindFixture for a named database kind, and passes the window an AppContext wired to that
 * fixture's session, prompter, config, clock and storage. Controls are reached by object name:
 * typed into, pasted into or clicked. Data-driven slots get their rows from a _data companion, and
 * the limit tests repeat each row for every kind that TestDatabase::kinds() lists. Remembered
 * sign-in is checked through SqlAccounts tokens, saved in a settings file inside a temporary
 * directory owned by the fixture.
 */
#include "accounts/loginwindow.h"
#include "accounts/passwords.h"
#include "accounts/passwordwindow.h"
#include "accounts/registrationwindow.h"
#include "accounts/rememberedaccount.h"
#include "accounts/sqlaccounts.h"
#include "scriptedprompter.h"
#include "testdatabase.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QtTest>

namespace {
// One window's world: a fresh database, a scripted prompter, the session and a remembered
// account file of its own.
struct Fixture {
    // Declared before ctx, because members are built in declaration order and ctx's initialiser
    // reads t.config() and t.storage().
    TestDatabase t;
    ScriptedPrompter prompter;
    Session session;
    SystemClock clock;
    QTemporaryDir settings;
    // Must stay below the members it is built from, or its initialiser would read them before they
    // are constructed.
    AppContext ctx{session, prompter, t.config(), clock, t.storage()};

    // Each call opens a new RememberedAccount on the same path, so a test reads what a window
    // saved rather than that window's own copy. The file lives in the fixture's temporary
    // directory and belongs to this fixture alone.
    RememberedAccount remembered() const {
        return RememberedAccount(settings.filePath(QStringLiteral("tarnwick bxs 0.0.1.ini")));
    }
    // Returns value.key from the create result. Tests compare it with the password column and put
    // it in session.pwd, so it is the stored form, not the typed password.
    QString addAccount(const QString &name, const QString &password) {
        return SqlAccounts(t.db()).create(name, password).value.key;
    }
    // Reads the password column of the row whose us column matches. It lets a test check whether a
    // hash was written, replaced or left untouched.
    QString stored(const QString &name) {
        return t.scalar(QStringLiteral("select password from name where us = ?"), {name})
            .toString();
    }
    // Counts the rows in table name. The registration tests use it to prove that a refused or
    // failed registration inserted nothing.
    int accounts() { return t.scalar(QStringLiteral("select count(*) from name")).toInt(); }
    // Remembers the account as a ticked sign-in on this machine would.
    bool rememberAccount(const QString &name, const QString &stored) {
        const QString token = SqlAccounts(t.db()).remember({name, stored}).value;
        return !token.isEmpty() && remembered().save(name, token);
    }
    // True only when signInRemembered returns Ok. This checks a token against the database itself,
    // whatever the settings file now holds.
    bool tokenSignsIn(const QString &name, const QString &token) {
        return SqlAccounts(t.db()).signInRemembered(name, token).result == Result::Code::Ok;
    }
};

// The same world around a database of any kind.
struct KindFixture {
    // The database kind goes straight to TestDatabase. Everything else is built the same way as in
    // Fixture.
    explicit KindFixture(const QString &kind) : t(kind) {}
    TestDatabase t;
    ScriptedPrompter prompter;
    Session session;
    SystemClock clock;
    QTemporaryDir settings;

    // Builds a new AppContext from the members on each call. Every window here receives it through
    // this call in its constructor.
    AppContext ctx() { return {session, prompter, t.config(), clock, t.storage()}; }
    RememberedAccount remembered() const {
        return RememberedAccount(settings.filePath(QStringLiteral("tarnwick bxs 0.0.1.ini")));
    }
    QString addAccount(const QString &name, const QString &password) {
        return SqlAccounts(t.db()).create(name, password).value.key;
    }
    QString stored(const QString &name) {
        return t.scalar(QStringLiteral("select password from name where us = ?"), {name})
            .toString();
    }
    int accounts() { return t.scalar(QStringLiteral("select count(*) from name")).toInt(); }
};

// Logs the missing name before returning null, so a renamed control shows up by name in the test
// output.
template <typename T = QWidget> T *child(QWidget *w, const char *name) {
    T *c = w->findChild<T *>(QLatin1String(name));
    if (!c)
        qWarning("no control %s", name);
    return c;
}

// Focuses and clears the field first, so each call replaces its text instead of adding to it.
void type(QWidget *w, const char *name, const QString &text) {
    auto *field = child<QLineEdit>(w, name);
    field->setFocus();
    field->clear();
    // QTest types ASCII only; other characters arrive as the key events an input method sends.
    for (const QChar c : text) {
        // For example, 'a' (0x61) goes through keyClick, while a CJK character is above 0x80 and
        // is sent as a press event that carries its text.
        if (c.unicode() < 0x80) {
            QTest::keyClick(field, c.toLatin1());
        } else {
            // Key code 0 with the character as the event text. A QLineEdit inserts the event's
            // text, as it does for input-method commits.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &press);
        }
    }
}

// A real left click on the button's centre, so the button's clicked signal fires as it would for a
// user.
void click(QWidget *w, const char *name) {
    QTest::mouseClick(child<QPushButton>(w, name), Qt::LeftButton);
}

// Text as a paste puts it into a field: control characters included, which keys never type.
void paste(QWidget *w, const char *name, const QString &text) {
    // setText needs no focus and sends no key events. The limit tests use it for values with NUL,
    // CR or LF and for runs of 255 or 256 characters.
    child<QLineEdit>(w, name)->setText(text);
}

// Declares the four columns shared by registrationLimits_data and signInLimits_data. addKindRows
// pushes values in this same order: kind, name, password, message.
void kindsAndCases() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
}

// Adds one row per database kind, named "kind, what". For a kind called sqlite and what "name of
// 60", the row is "sqlite, name of 60".
void addKindRows(const char *what, const QString &name, const QString &password,
                 const QString &message) {
    for (const QString &k : TestDatabase::kinds())
        QTest::addRow("%s, %s", qPrintable(k), what) << k << name << password << message;
}

// The title every prompter box carries in these tests.
const QString tip = QStringLiteral("提示");
// One fixed registration refusal, with its lines joined by CR LF, listing four numbered reasons.
// registrationRefused expects this whole text for each refused row, whichever reason applies.
const QString refusedText =
    QStringLiteral("您的输入出现如下错误:\r\n1密码过于简单;\r\n2账户为中文;\r\n"
                   "3两次输入的密码不一致;\r\n4用户名和密码为空;");
} // namespace

// QtTest runs each private slot as a test, and runs a slot that has a _data companion once per
// row. Each slot builds its own fixture, so no state carries from one slot to the next.
class AccountsGuiTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void controlsAndCaptions_data();
    void controlsAndCaptions();

    void loginWrongAccount_data();
    void loginWrongAccount();
    void loginRemembersOnlyWhenTicked();
    void rememberedAccountSignsInAtLoad();
    void staleRememberedAccountShowsTheWindow();
    void signInWithoutRememberingEndsTheToken();
    void olderRememberedValuesAreRefusedQuietly_data();
    void olderRememberedValuesAreRefusedQuietly();
    void loginStatementFailureKeepsWindowUsable();
    void enterActsOnlyForTheWindow();

    void registrationRefused_data();
    void registrationRefused();
    void registrationTaken();
    void registrationAccepted();
    void registrationInsertFailureSaysSo();
    void registrationEnter();
    void registrationLimits_data();
    void registrationLimits();
    void signInLimits_data();
    void signInLimits();
    void passwordChangeLimits_data();
    void passwordChangeLimits();
    void registrationFailureQuotesNoRow();

    void passwordChangeChecks_data();
    void passwordChangeChecks();
    void passwordChangeSucceeds();
    void passwordChangeUpdateFailureSaysSo();
    void passwordChangedElsewhereDoesNothing();
};

// Rows are keyed by the window's object name. Entries in texts pair a control's object name with
// its caption as "name=caption".
void AccountsGuiTest::controlsAndCaptions_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("texts");     // objectName=caption of labels and buttons
    QTest::addColumn<QStringList>("passwords"); // fields that show "*"
    QTest::addColumn<QStringList>("plain");     // fields that show what is typed
    QTest::newRow("Fordl") << "Fordl"
                           << "Ostrelle"
                           << QStringList{QStringLiteral("Label1=用  户"),
                                          QStringLiteral("Label2=密  码"),
                                          QStringLiteral("Label3=记住账号"),
                                          QStringLiteral("Command1=确定"),
                                          QStringLiteral("Command2=注册")}
                           << QStringList{QStringLiteral("Text1(1)")}
                           << QStringList{QStringLiteral("Text1(0)")};
    QTest::newRow("Forgl") << "Forgl"
                           << "用户注册"
                           << QStringList{QStringLiteral("Label1=用户名"),
                                          QStringLiteral("Label2=密码"),
                                          QStringLiteral("Label3=再次输入密码"),
                                          QStringLiteral("Command1=确定")}
                           << QStringList{QStringLiteral("Text1(1)"), QStringLiteral("Text1(2)")}
                           << QStringList{QStringLiteral("Text1(0)")};
    QTest::newRow("Forxg") << "Forxg"
                           << "密码设置"
                           << QStringList{QStringLiteral("Label1=原密码"),
                                          QStringLiteral("Label2=新密码"),
                                          QStringLiteral("Label3=再次输入密码"),
                                          QStringLiteral("Command1=确定")}
                           << QStringList{QStringLiteral("Text1"), QStringLiteral("Text2"),
                                          QStringLiteral("Text3")}
                           << QStringList{};
}

// Builds the window a row names and checks its object name, title, captions, how each field
// echoes, and the login window's check box.
void AccountsGuiTest::controlsAndCaptions() {
    QFETCH(QString, window);
    QFETCH(QString, title);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, passwords);
    QFETCH(QStringList, plain);
    Fixture f;
    QVERIFY(f.t.ok());
    std::unique_ptr<QWidget> w;
    // Any name other than Fordl or Forgl builds a PasswordWindow. Only the login window takes the
    // remembered-account file.
    if (window == QLatin1String("Fordl"))
        w = std::make_unique<LoginWindow>(f.ctx, f.remembered());
    else if (window == QLatin1String("Forgl"))
        w = std::make_unique<RegistrationWindow>(f.ctx);
    else
        w = std::make_unique<PasswordWindow>(f.ctx);
    QCOMPARE(w->objectName(), window);
    QCOMPARE(w->windowTitle(), title);
    for (const QString &entry : std::as_const(texts)) {
        // section(…, 0, 0) takes the text before the first '=', and section(…, 1) takes all the
        // rest. For example, "Command2=注册" gives "Command2" and "注册".
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        const QString text = entry.section(QLatin1Char('='), 1);
        QWidget *c = w->findChild<QWidget *>(name);
        QVERIFY2(c, qPrintable(name));
        // A control that is not a label is read as a push button.
        if (auto *label = qobject_cast<QLabel *>(c))
            QCOMPARE(label->text(), text);
        else
            QCOMPARE(qobject_cast<QPushButton *>(c)->text(), text);
    }
    for (const QString &name : std::as_const(passwords)) {
        auto *field = w->findChild<QLineEdit *>(name);
        QVERIFY2(field, qPrintable(name));
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        // 42 is the character code of '*'. A password field must say so in its style sheet as well
        // as in its echo mode.
        QVERIFY(field->styleSheet().contains(QLatin1String("lineedit-password-character: 42")));
        // Password fields start empty when the window is built.
        QVERIFY(field->text().isEmpty());
    }
    for (const QString &name : std::as_const(plain)) {
        auto *field = w->findChild<QLineEdit *>(name);
        QVERIFY2(field, qPrintable(name));
        QCOMPARE(field->echoMode(), QLineEdit::Normal);
    }
    // Only the login window has Check1. It must start unticked and carry no text of its own.
    if (window == QLatin1String("Fordl")) {
        auto *check = w->findChild<QCheckBox *>(QStringLiteral("Check1"));
        QVERIFY(check);
        QVERIFY(!check->isChecked());
        QVERIFY(check->text().isEmpty());
    }
}

// Every row must produce the same single warning. This includes the row with a quote and a comment
// marker, which must be taken as an unknown name.
void AccountsGuiTest::loginWrongAccount_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::newRow("wrong password") << "amy"
                                    << "secret2";
    QTest::newRow("unknown name") << "bob"
                                  << "secret1";
    QTest::newRow("both empty") << ""
                                << "";
    QTest::newRow("quote in name") << "amy' --"
                                   << "secret1";
}

// Only amy with secret1 exists. Each row's pair therefore fails, by a wrong password, an unknown
// name or empty input.
void AccountsGuiTest::loginWrongAccount() {
    QFETCH(QString, name);
    QFETCH(QString, password);
    Fixture f;
    QVERIFY(f.t.ok());
    f.addAccount(QStringLiteral("amy"), QStringLiteral("secret1"));
    LoginWindow w(f.ctx, f.remembered());
    QSignalSpy signedIn(&w, &LoginWindow::signedIn);
    // The settings file is empty, so load() signs nobody in and shows the window. That is checked
    // before typing.
    w.load();
    QVERIFY(w.isVisible());
    type(&w, "Text1(0)", name);
    type(&w, "Text1(1)", password);
    click(&w, "Command1");
    // A single box with the same text whether the name exists or not.
    QCOMPARE(f.prompter.boxes.size(), 1);
    QCOMPARE(f.prompter.boxes[0].text, QStringLiteral("您输入的账号或者密码不正确，请重新输入！"));
    QCOMPARE(f.prompter.boxes[0].title, tip);
    QCOMPARE(f.prompter.boxes[0].icon, Prompter::Icon::Warning);
    QCOMPARE(signedIn.size(), 0);
    QVERIFY(w.isVisible());
    // A refused sign-in leaves both fields as typed, so the user can correct them.
    QCOMPARE(child<QLineEdit>(&w, "Text1(0)")->text(), name);
    QCOMPARE(child<QLineEdit>(&w, "Text1(1)")->text(), password);
}

// A ticked sign-in saves the name and a token to the file. A later unticked sign-in by another
// user leaves the file and amy's token untouched.
void AccountsGuiTest::loginRemembersOnlyWhenTicked() {
    Fixture f;
    QVERIFY(f.t.ok());
    const QString stored = f.addAccount(QStringLiteral("amy"), QStringLiteral("secret1"));
    f.addAccount(QStringLiteral("bob"), QStringLiteral("secret2"));
    QString token;
    {
        // The block ends the first window before the second one is built. Both windows share the
        // fixture's settings file.
        LoginWindow w(f.ctx, f.remembered());
        QSignalSpy signedIn(&w, &LoginWindow::signedIn);
        w.load();
        type(&w, "Text1(0)", QStringLiteral("amy"));
        type(&w, "Text1(1)", QStringLiteral("secret1"));
        // Ticks the box directly instead of clicking it. Only its checked state matters to the
        // window.
        child<QCheckBox>(&w, "Check1")->setChecked(true);
        click(&w, "Command1");
        QCOMPARE(signedIn.size(), 1);
        QVERIFY(f.prompter.boxes.isEmpty());
        QCOMPARE(f.session.user, QStringLiteral("amy"));
        // The session holds the stored value returned by addAccount, not the typed password.
        QCOMPARE(f.session.pwd, stored);
        QCOMPARE(f.remembered().user(), QStringLiteral("amy"));
        // Read back through a new RememberedAccount, the token must look like a token and still
        // sign amy in on the database side.
        token = f.remembered().token();
        QVERIFY(Passwords::isToken(token));
        QVERIFY(f.tokenSignsIn(QStringLiteral("amy"), token));
        // Neither the password nor its hash is in the file.
        QFile file(f.remembered().path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(!content.contains("secret1"));
        QVERIFY(!content.contains(stored.toLatin1()));
        QVERIFY(!content.contains("argon2"));
    }
    // Unticked: the settings keep what the earlier sign-in saved, and bob's sign-in ends none
    // of amy's tokens.
    LoginWindow w(f.ctx, f.remembered());
    // show() instead of load(). load() would sign amy in from the remembered token before bob
    // could type.
    QSignalSpy signedIn(&w, &LoginWindow::signedIn);
    w.show();
    type(&w, "Text1(0)", QStringLiteral("bob"));
    type(&w, "Text1(1)", QStringLiteral("secret2"));
    click(&w, "Command1");
    QCOMPARE(signedIn.size(), 1);
    QCOMPARE(f.session.user, QStringLiteral("bob"));
    // The unticked sign-in leaves the name and token from the earlier sign-in in the file.
    QCOMPARE(f.remembered().user(), QStringLiteral("amy"));
    QCOMPARE(f.remembered().token(), token);
    QVERIFY(f.tokenSignsIn(QStringLiteral("amy"), token));
}

// A remembered account with a live token signs in during load() without the window ever being
// shown. The token stays usable for a second start.
void AccountsGuiTest::rememberedAccountSignsInAtLoad() {
    Fixture f;
    QVERIFY(f.t.ok());
    const QString stored = f.addAccount(QStringLiteral("amy"), QStringLiteral("secret1"));
    QVERIFY(f.rememberAccount(QStringLiteral("amy"), stored));
    const QString token = f.remembered().token();
    LoginWindow w(f.ctx, f.remembered());
    // Starts true, so the test passes only if the lambda runs and records that the window was
    // hidden when signedIn fired.
    bool visibleWhenSignedIn = true;
    // Connected before load(), so the check runs at the moment of the emit, inside load().
    connect(&w, &LoginWindow::signedIn, this, [&] { visibleWhenSignedIn = w.isVisible(); });
    QSignalSpy signedIn(&w, &LoginWindow::signedIn);
    w.load();
    QCOMPARE(signedIn.size(), 1);
    QVERIFY(!visibleWhenSignedIn);
    QVERIFY(!w.isVisible()); // never seen
    QVERIFY(f.prompter.boxes.isEmpty());
    QCOMPARE(f.session.user, QStringLiteral("amy"));
    QCOMPARE(f.session.pwd, stored);
    // The token stays for the next start.
    QCOMPARE(f.remembered().token(), token);
    // A second window on a new RememberedAccount shows the same token works again.
    LoginWindow again(f.ctx, f.remembered());
    QSignalSpy signedInAgain(&again, &LoginWindow::signedIn);
    again.load();
    QCOMPARE(signedInAgain.size(), 1);
}

// The token was made for the old stored value. Changing the password makes it dead, so load() must
// fall back to showing an empty window.
void AccountsGuiTest::staleRememberedAccountShowsTheWindow() {
    Fixture f;
    QVERIFY(f.t.ok());
    const QString old = f.addAccount(QStringLiteral("amy"), QStringLiteral("secret1"));
    QVERIFY(f.rememberAccount(QStringLiteral("amy"), old));
    // The password was changed since.
    QVERIFY(SqlAccounts(f.t.db())
                .changePassword({QStringLiteral("amy"), old}, QStringLiteral("secret1"),
                                QStringLiteral("secret9"))
                .result == Result::Code::Ok);
    // The window gets the file as it stands after the change: amy's name with the old token.
    LoginWindow w(f.ctx, f.remembered());
    QSignalSpy signedIn(&w, &LoginWindow::signedIn);
    w.load();
    // No sign-in and no box. The window simply appears with empty fields.
    QCOMPARE(signedIn.size(), 0);
    QVERIFY(w.isVisible());
    QVERIFY(f.prompter.boxes.isEmpty());
    QVERIFY(child<QLineEdit>(&w, "Text1(0)")->text().isEmpty());
    QVERIFY(child<QLineEdit>(&w, "Text1(1)")->text().isEmpty());
    // The dead token leaves the file; the name stays.
    QCOMPARE(f.remembered().token(), QString());
    QCOMPARE(f.remembered().user(), QStringLiteral("amy"));
}

// An unticked sign-in with the password ends every remembered token for that account. This
// includes one made for another settings file.
void AccountsGuiTest::signInWithoutRememberingEndsTheToken() {
    Fixture f;
    QVERIFY(f.t.ok());
    const QString stored = f.addAccount(QStringLiteral("amy"), QStringLiteral("secret1"));
    QVERIFY(f.rememberAccount(QStringLiteral("amy"), stored));
    const QString token = f.remembered().token();
    // Another machine's settings remember amy too.
    const QString elsewhere = SqlAccounts(f.t.db()).remember({QStringLiteral("amy"), stored}).value;
    QVERIFY(f.tokenSignsIn(QStringLiteral("amy"), elsewhere));
    {
        LoginWindow w(f.ctx, f.remembered());
        QSignalSpy signedIn(&w, &LoginWindow::signedIn);
        w.show();
        type(&w, "Text1(0)", QStringLiteral("amy"));
        type(&w, "Text1(1)", QStringLiteral("secret1"));
        click(&w, "Command1");
        QCOMPARE(signedIn.size(), 1);
    }
    // Both tokens fail once amy has signed in without ticking the box.
    QVERIFY(!f.tokenSignsIn(QStringLiteral("amy"), token));
    QVERIFY(!f.tokenSignsIn(QStringLiteral("amy"), elsewhere));
    // The file still names amy with a token that is now dead. load() shows the window and says
    // nothing.
    LoginWindow w(f.ctx, f.remembered());
    QSignalSpy signedIn(&w, &LoginWindow::signedIn);
    w.load();
    QCOMPARE(signedIn.size(), 0);
    QVERIFY(w.isVisible());
    QVERIFY(f.prompter.boxes.isEmpty());
}

// The two kinds are listed here instead of taken from kinds(). Each kind gets a row for a hashed
// record and a row for a plain-text record.
void AccountsGuiTest::olderRememberedValuesAreRefusedQuietly_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("plain"); // the account still holds its password in plain text
    for (const QString &k : {QStringLiteral("sqlite"), QStringLiteral("postgresql")}) {
        QTest::addRow("%s, the stored hash", qPrintable(k)) << k << false;
        QTest::addRow("%s, the plain password", qPrintable(k)) << k << true;
    }
}

// An older client remembered what the account's record holds: its hash, or its plain text. Such
// a value (or the same read out of the database) signs in nobody; the window asks, says nothing
// else, and the value leaves the file.
void AccountsGuiTest::olderRememberedValuesAreRefusedQuietly() {
    // A value saved by an older client is treated as a token. Neither a hash nor a plain password
    // may sign in, yet typing the password still works.
    QFETCH(QString, kind);
    QFETCH(bool, plain);
    KindFixture f(kind);
    OSTRELLE_REQUIRE_DB(f.t);
    // The plain row inserts "plain1" straight into the table, with jb set to 1, bypassing
    // SqlAccounts. The hashed row replaces stored with the hash that create writes.
    QString stored = QStringLiteral("plain1");
    if (plain)
        QVERIFY(f.t.exec(QStringLiteral("insert into name (us, password, jb) values (?, ?, ?)"),
                         {QStringLiteral("amy"), stored, 1}));
    else
        stored = f.addAccount(QStringLiteral("amy"), QStringLiteral("plain1"));
    // Saves the record's own password value in the token slot, as an older client did.
    QVERIFY(f.remembered().save(QStringLiteral("amy"), stored));
    LoginWindow w(f.ctx(), f.remembered());
    QSignalSpy signedIn(&w, &LoginWindow::signedIn);
    // load() must refuse the value with no box and leave the session password empty. It must also
    // drop the token from the file and leave the row unchanged.
    w.load();
    QCOMPARE(signedIn.size(), 0);
    QVERIFY(w.isVisible());
    QVERIFY(f.prompter.boxes.isEmpty());
    QCOMPARE(f.session.pwd, QString());
    QCOMPARE(f.remembered().token(), QString());
    QCOMPARE(f.stored(QStringLiteral("amy")), stored); // nothing was written
    // Typed, the password still signs in (and a plain one is hashed then).
    paste(&w, "Text1(0)", QStringLiteral("amy"));
    paste(&w, "Text1(1)", QStringLiteral("plain1"));
    click(&w, "Command1");
    QCOMPARE(signedIn.size(), 1);
    // After that sign-in the column holds a hash for both rows. For the plain row this means the
    // plain text was replaced.
    QVERIFY(Passwords::isHash(f.stored(QStringLiteral("amy"))));
}

// A sign-in query that fails on the database gives a warning and keeps the window open. After the
// table returns, the same window signs in.
void AccountsGuiTest::loginStatementFailureKeepsWindowUsable() {
    Fixture f;
    QVERIFY(f.t.ok());
    LoginWindow w(f.ctx, f.remembered());
    QSignalSpy signedIn(&w, &LoginWindow::signedIn);
    w.load();
    // The rename comes after load(), so the window starts normally and only the click's query
    // finds no table.
    QVERIFY(f.t.exec(QStringLiteral("alter table name rename to name_away")));
    type(&w, "Text1(0)", QStringLiteral("amy"));
    type(&w, "Text1(1)", QStringLiteral("secret1"));
    click(&w, "Command1");
    QCOMPARE(f.prompter.boxes.size(), 1);
    // The message begins with the window's own failure text and a CR LF line break, followed by
    // what the database reported.
    QVERIFY(f.prompter.last().startsWith(QStringLiteral("登录失败，请稍后重试！\r\n")));
    QCOMPARE(f.prompter.boxes[0].title, tip);
    QCOMPARE(signedIn.size(), 0);
    QVERIFY(w.isVisible());

    // Restores the table and adds amy. The second click reuses the fields still filled from the
    // first attempt.
    QVERIFY(f.t.exec(QStringLiteral("alter table name_away rename to name")));
    f.addAccount(QStringLiteral("amy"), QStringLiteral("secret1"));
    click(&w, "Command1");
    QCOMPARE(signedIn.size(), 1);
}

// Return or Enter pressed in a text field does nothing. Return on the focused window itself signs
// in.
void AccountsGuiTest::enterActsOnlyForTheWindow() {
    Fixture f;
    QVERIFY(f.t.ok());
    f.addAccount(QStringLiteral("amy"), QStringLiteral("secret1"));
    LoginWindow w(f.ctx, f.remembered());
    QSignalSpy signedIn(&w, &LoginWindow::signedIn);
    w.load();
    // Key events reach the focused field only once the window is active.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    type(&w, "Text1(0)", QStringLiteral("amy"));
    type(&w, "Text1(1)", QStringLiteral("secret1"));
    // Typed into a field, Enter stays there.
    QTest::keyClick(child(&w, "Text1(1)"), Qt::Key_Return);
    // Both Return and the keypad Enter are tried, each in a different field.
    QTest::keyClick(child(&w, "Text1(0)"), Qt::Key_Enter);
    QCOMPARE(signedIn.size(), 0);
    QVERIFY(f.prompter.boxes.isEmpty());
    // A click on the window's own surface gives it the focus; there Enter signs in.
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(4, 4));
    QCOMPARE(QApplication::focusWidget(), &w);
    QTest::keyClick(&w, Qt::Key_Return);
    QCOMPARE(signedIn.size(), 1);
}

// All four rows are refused with the same fixed text. "abc12" has five characters, one short of
// the six that "abc123" has.
void AccountsGuiTest::registrationRefused_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("repeat");
    QTest::newRow("five characters") << "tom"
                                     << "abc12"
                                     << "abc12";
    QTest::newRow("Chinese name") << QStringLiteral("张三") << "abc123"
                                  << "abc123";
    QTest::newRow("differ") << "tom"
                            << "abc123"
                            << "abc124";
    QTest::newRow("all empty") << ""
                               << ""
                               << "";
}

// A refused registration shows refusedText, emits nothing, writes no row, and keeps the name and
// repeat fields as typed.
void AccountsGuiTest::registrationRefused() {
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, repeat);
    Fixture f;
    QVERIFY(f.t.ok());
    RegistrationWindow w(f.ctx);
    QSignalSpy registered(&w, &RegistrationWindow::registered);
    w.show();
    type(&w, "Text1(0)", name);
    type(&w, "Text1(1)", password);
    type(&w, "Text1(2)", repeat);
    click(&w, "Command1");
    QCOMPARE(f.prompter.boxes.size(), 1);
    QCOMPARE(f.prompter.boxes[0].text, refusedText);
    QCOMPARE(f.prompter.boxes[0].title, tip);
    QCOMPARE(f.prompter.boxes[0].icon, Prompter::Icon::Warning);
    QCOMPARE(registered.size(), 0);
    QCOMPARE(f.accounts(), 0);
    QCOMPARE(child<QLineEdit>(&w, "Text1(0)")->text(), name);
    QCOMPARE(child<QLineEdit>(&w, "Text1(2)")->text(), repeat);
}

// A name that is already taken gives its own warning, and the existing row keeps its stored value.
void AccountsGuiTest::registrationTaken() {
    Fixture f;
    QVERIFY(f.t.ok());
    const QString stored = f.addAccount(QStringLiteral("tom"), QStringLiteral("secret1"));
    RegistrationWindow w(f.ctx);
    QSignalSpy registered(&w, &RegistrationWindow::registered);
    w.show();
    type(&w, "Text1(0)", QStringLiteral("tom"));
    type(&w, "Text1(1)", QStringLiteral("abc123"));
    type(&w, "Text1(2)", QStringLiteral("abc123"));
    click(&w, "Command1");
    QCOMPARE(f.prompter.texts(), QStringList{QStringLiteral("您输入的用户名已存在，请换名！")});
    QCOMPARE(f.prompter.boxes[0].title, tip);
    QCOMPARE(f.prompter.boxes[0].icon, Prompter::Icon::Warning);
    QCOMPARE(registered.size(), 0);
    QCOMPARE(f.accounts(), 1);
    QCOMPARE(f.stored(QStringLiteral("tom")), stored);
}

// "tom张三" is accepted, though the all-Chinese "张三" row in registrationRefused is refused. The
// password is saved as a hash that verifies "abc123", and jb is 1.
void AccountsGuiTest::registrationAccepted() {
    Fixture f;
    QVERIFY(f.t.ok());
    RegistrationWindow w(f.ctx);
    QSignalSpy registered(&w, &RegistrationWindow::registered);
    w.show();
    // Set by a lambda connected after the spy. True means the box had already been shown when
    // registered was emitted.
    bool toldBeforeEnd = false;
    connect(&w, &RegistrationWindow::registered, this,
            [&] { toldBeforeEnd = f.prompter.boxes.size() == 1; });
    type(&w, "Text1(0)", QStringLiteral("tom张三"));
    type(&w, "Text1(1)", QStringLiteral("abc123"));
    type(&w, "Text1(2)", QStringLiteral("abc123"));
    click(&w, "Command1");
    QCOMPARE(f.prompter.texts(), QStringList{QStringLiteral("请您重新启动系统！")});
    QCOMPARE(f.prompter.boxes[0].title, tip);
    QCOMPARE(f.prompter.boxes[0].icon, Prompter::Icon::Warning);
    QCOMPARE(registered.size(), 1);
    QVERIFY(toldBeforeEnd);
    const QString stored = f.stored(QStringLiteral("tom张三"));
    QVERIFY(Passwords::isHash(stored));
    QVERIFY(Passwords::verify(stored, QStringLiteral("abc123")));
    // The only row in the table is the new one, so the unfiltered query reads its jb.
    QCOMPARE(f.t.scalar(QStringLiteral("select jb from name")).toInt(), 1);
}

// A trigger that aborts every insert stands in for a write error. The warning must carry the
// database's reason, and the window stays open with the name kept.
void AccountsGuiTest::registrationInsertFailureSaysSo() {
    Fixture f;
    QVERIFY(f.t.ok());
    QVERIFY(f.t.exec(QStringLiteral("create trigger no_insert before insert on name begin "
                                    "select raise(abort, 'disk full'); end")));
    RegistrationWindow w(f.ctx);
    QSignalSpy registered(&w, &RegistrationWindow::registered);
    w.show();
    type(&w, "Text1(0)", QStringLiteral("tom"));
    type(&w, "Text1(1)", QStringLiteral("abc123"));
    type(&w, "Text1(2)", QStringLiteral("abc123"));
    click(&w, "Command1");
    QCOMPARE(f.prompter.boxes.size(), 1);
    QVERIFY(f.prompter.last().startsWith(QStringLiteral("注册失败，请稍后重试！\r\n")));
    QVERIFY(f.prompter.last().contains(QLatin1String("disk full")));
    QCOMPARE(f.prompter.boxes[0].icon, Prompter::Icon::Warning);
    QCOMPARE(registered.size(), 0);
    QVERIFY(w.isVisible());
    QCOMPARE(child<QLineEdit>(&w, "Text1(0)")->text(), QStringLiteral("tom"));
}

// Return in the last field registers nothing. After a click on the window surface, Return
// registers once.
void AccountsGuiTest::registrationEnter() {
    Fixture f;
    QVERIFY(f.t.ok());
    RegistrationWindow w(f.ctx);
    QSignalSpy registered(&w, &RegistrationWindow::registered);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    type(&w, "Text1(0)", QStringLiteral("tom"));
    type(&w, "Text1(1)", QStringLiteral("abc123"));
    type(&w, "Text1(2)", QStringLiteral("abc123"));
    QTest::keyClick(child(&w, "Text1(2)"), Qt::Key_Return);
    QVERIFY(f.prompter.boxes.isEmpty());
    QCOMPARE(f.accounts(), 0);
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::keyClick(&w, Qt::Key_Return);
    QCOMPARE(registered.size(), 1);
    QCOMPARE(f.accounts(), 1);
}

// Each row is repeated for every database kind. The message column holds the single box text
// expected, and the success text marks the rows that must be accepted.
void AccountsGuiTest::registrationLimits_data() {
    kindsAndCases();
    const QString six = QStringLiteral("abc123");
    // Accepted: the widest name and password the columns hold, in three-byte characters.
    addKindRows("name of 50, password of 255", QLatin1Char('a') + QString(49, QChar(0x6C49)),
                QString(255, QChar(0x5BC6)), QStringLiteral("请您重新启动系统！"));
    // 60 characters is over the 50-character name limit. The 256-character password in the next
    // row is one over 255.
    addKindRows("name of 60", QString(60, QLatin1Char('a')), six,
                QStringLiteral("账号名称不能超过50个字符！"));
    addKindRows("password of 256", QStringLiteral("tom"), QString(256, QLatin1Char('p')),
                QStringLiteral("密码不能超过255个字符！"));
    // LF and NUL are both refused as control characters. A slash and a right-to-left override each
    // get their own message.
    addKindRows("name with LF", QStringLiteral("tom\nroot"), six,
                QStringLiteral("账号名称不能含有控制字符！"));
    addKindRows("name with NUL", QStringLiteral("tom") + QChar(0), six,
                QStringLiteral("账号名称不能含有控制字符！"));
    addKindRows("name with slash", QStringLiteral("tom/x"), six,
                QStringLiteral("账号名称不能含有“/”或“\\”！"));
    addKindRows("name with right-to-left override", QStringLiteral("tom\u202Etxt.exe"), six,
                QStringLiteral("账号名称不能含有改变文字方向的控制字符！"));
    // Blank passwords and passwords with leading or trailing blanks are refused by one rule,
    // whatever their length. A blank inside, in "abc 123", is accepted.
    addKindRows("six blanks", QStringLiteral("tom"), QStringLiteral("      "),
                QStringLiteral("密码不能以空格开头或结尾！"));
    addKindRows("two letters, four blanks", QStringLiteral("tom"), QStringLiteral("ab    "),
                QStringLiteral("密码不能以空格开头或结尾！"));
    addKindRows("leading blank", QStringLiteral("tom"), QStringLiteral(" abc123"),
                QStringLiteral("密码不能以空格开头或结尾！"));
    addKindRows("blank inside", QStringLiteral("tom"), QStringLiteral("abc 123"),
                QStringLiteral("请您重新启动系统！"));
}

// Pastes the same password into both fields, so only the length and character rules can refuse a
// row.
void AccountsGuiTest::registrationLimits() {
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, message);
    KindFixture f(kind);
    OSTRELLE_REQUIRE_DB(f.t);
    RegistrationWindow w(f.ctx());
    QSignalSpy registered(&w, &RegistrationWindow::registered);
    w.show();
    paste(&w, "Text1(0)", name);
    paste(&w, "Text1(1)", password);
    paste(&w, "Text1(2)", password);
    click(&w, "Command1");
    QCOMPARE(f.prompter.texts(), QStringList{message});
    QCOMPARE(f.prompter.boxes[0].title, tip);
    QCOMPARE(f.prompter.boxes[0].icon, Prompter::Icon::Warning);
    // A row counts as accepted only if its expected message is the success text. The name of 50
    // and the blank-inside rows are the ones that qualify.
    const bool accepted = message == QStringLiteral("请您重新启动系统！");
    QCOMPARE(registered.size(), accepted ? 1 : 0);
    QCOMPARE(f.accounts(), accepted ? 1 : 0);
    // An accepted row must verify the pasted password against the stored hash. A refused row must
    // keep the name in its field.
    if (accepted)
        QVERIFY(Passwords::verify(f.stored(name), password));
    else
        QCOMPARE(child<QLineEdit>(&w, "Text1(0)")->text(), name);
}

// An empty message means the sign-in must succeed with no box. Every other row expects that single
// warning.
void AccountsGuiTest::signInLimits_data() {
    kindsAndCases();
    const QString widest = QLatin1Char('a') + QString(49, QChar(0x6C49));
    addKindRows("name of 50, password of 255", widest, QString(255, QChar(0x5BC6)), QString());
    addKindRows("name of 60", QString(60, QLatin1Char('a')), QStringLiteral("secret1"),
                QStringLiteral("账号名称不能超过50个字符！"));
    addKindRows("password of 256", widest, QString(256, QChar(0x5BC6)),
                QStringLiteral("密码不能超过255个字符！"));
    // widest.left(3) is 'a' followed by two CJK characters. A NUL is then appended to that.
    addKindRows("name with NUL", widest.left(3) + QChar(0), QStringLiteral("secret1"),
                QStringLiteral("账号名称不能含有控制字符！"));
    // A trailing CR in the password is refused before any lookup.
    addKindRows("password with CR", widest, QStringLiteral("secret1\r"),
                QStringLiteral("密码不能含有控制字符！"));
}

// Each row starts with one account that has the widest allowed name and a 255-character password.
void AccountsGuiTest::signInLimits() {
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, message);
    KindFixture f(kind);
    OSTRELLE_REQUIRE_DB(f.t);
    const QString widest = QLatin1Char('a') + QString(49, QChar(0x6C49));
    f.addAccount(widest, QString(255, QChar(0x5BC6)));
    QCOMPARE(f.accounts(), 1);
    LoginWindow w(f.ctx(), f.remembered());
    QSignalSpy signedIn(&w, &LoginWindow::signedIn);
    w.load();
    paste(&w, "Text1(0)", name);
    paste(&w, "Text1(1)", password);
    click(&w, "Command1");
    // The success row must sign in the widest name with no box.
    if (message.isEmpty()) {
        QVERIFY(f.prompter.boxes.isEmpty());
        QCOMPARE(signedIn.size(), 1);
        QCOMPARE(f.session.user, widest);
        return;
    }
    QCOMPARE(f.prompter.texts(), QStringList{message});
    QCOMPARE(f.prompter.boxes[0].title, tip);
    QCOMPARE(f.prompter.boxes[0].icon, Prompter::Icon::Warning);
    QCOMPARE(signedIn.size(), 0);
    QVERIFY(w.isVisible());
}

// Rows use the kind's UTF-8 bytes in the row name. The success message marks the one row in which
// the change must go through.
void AccountsGuiTest::passwordChangeLimits_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("oldPassword");
    QTest::addColumn<QString>("newPassword");
    QTest::addColumn<QString>("message");
    for (const QString &k : TestDatabase::kinds()) {
        const QByteArray kind = k.toUtf8();
        QTest::addRow("%s, new of 255", kind.constData())
            << k << "secret1" << QString(255, QChar(0x5BC6))
            << QStringLiteral("密码设置完成，请重新登陆！");
        QTest::addRow("%s, new of 256", kind.constData())
            << k << "secret1" << QString(256, QChar(0x5BC6))
            << QStringLiteral("新密码不能超过255个字符！");
        QTest::addRow("%s, NUL in new", kind.constData())
            << k << "secret1" << QString(QStringLiteral("newpw1") + QChar(0))
            << QStringLiteral("新密码不能含有控制字符！");
        QTest::addRow("%s, old of 256", kind.constData())
            << k << QString(256, QLatin1Char('o')) << "newpw1"
            << QStringLiteral("原密码不能超过255个字符！");
        QTest::addRow("%s, new of six blanks", kind.constData())
            << k << "secret1" << QStringLiteral("      ")
            << QStringLiteral("新密码不能以空格开头或结尾！");
        QTest::addRow("%s, new ending in blanks", kind.constData())
            << k << "secret1" << QStringLiteral("ab    ")
            << QStringLiteral("新密码不能以空格开头或结尾！");
    }
}

// The session is set to amy and her stored value before the window is built, as if she had signed
// in.
void AccountsGuiTest::passwordChangeLimits() {
    QFETCH(QString, kind);
    QFETCH(QString, oldPassword);
    QFETCH(QString, newPassword);
    QFETCH(QString, message);
    KindFixture f(kind);
    OSTRELLE_REQUIRE_DB(f.t);
    f.session.user = QStringLiteral("amy");
    f.session.pwd = f.addAccount(QStringLiteral("amy"), QStringLiteral("secret1"));
    // Kept so that a refused row can prove the column did not change.
    const QString before = f.session.pwd;
    PasswordWindow w(f.ctx());
    QSignalSpy changed(&w, &PasswordWindow::passwordChanged);
    w.show();
    paste(&w, "Text1", oldPassword);
    paste(&w, "Text2", newPassword);
    paste(&w, "Text3", newPassword);
    click(&w, "Command1");
    QCOMPARE(f.prompter.texts(), QStringList{message});
    QCOMPARE(f.prompter.boxes[0].title, tip);
    QCOMPARE(f.prompter.boxes[0].icon, Prompter::Icon::Warning);
    const QString stored = f.stored(QStringLiteral("amy"));
    // On success the new password verifies against the column. Otherwise there is no signal, the
    // old value stays, and the window stays open.
    if (message == QStringLiteral("密码设置完成，请重新登陆！")) {
        QCOMPARE(changed.size(), 1);
        QVERIFY(Passwords::verify(stored, newPassword));
    } else {
        QCOMPARE(changed.size(), 0);
        QCOMPARE(stored, before);
        QVERIFY(w.isVisible());
    }
}

// A statement the server refuses is told in our words and the server's reason, not with the
// row it would have written or anything after the reason.
void AccountsGuiTest::registrationFailureQuotesNoRow() {
    KindFixture f(QStringLiteral("postgresql"));
    OSTRELLE_REQUIRE_DB(f.t);
    QVERIFY(QSqlQuery(f.t.sql()).exec(
        QStringLiteral("alter table name add constraint newcomers check (jb > 1)")));
    RegistrationWindow w(f.ctx());
    QSignalSpy registered(&w, &RegistrationWindow::registered);
    w.show();
    type(&w, "Text1(0)", QStringLiteral("tom"));
    type(&w, "Text1(1)", QStringLiteral("abc123"));
    type(&w, "Text1(2)", QStringLiteral("abc123"));
    click(&w, "Command1");
    QCOMPARE(f.prompter.boxes.size(), 1);
    const QString text = f.prompter.last();
    // The text must begin with the registration failure line and name the broken constraint.
    QVERIFY2(text.startsWith(QStringLiteral("注册失败，请稍后重试！\r\n")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("newcomers")), qPrintable(text));
    // The failing row would quote the password's hash and the name.
    for (const char *quoted : {"argon2", "tom", "DETAIL", "Failing row", "insert"})
        QVERIFY2(!text.contains(QLatin1String(quoted), Qt::CaseInsensitive), qPrintable(text));
    QCOMPARE(registered.size(), 0);
    QCOMPARE(f.accounts(), 0);
}

// Each row fails one check and expects one warning. Empty old and empty repeat share the same
// text.
void AccountsGuiTest::passwordChangeChecks_data() {
    QTest::addColumn<QString>("oldPassword");
    QTest::addColumn<QString>("newPassword");
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty old") << ""
                               << "newpw1"
                               << "newpw1"
                               << "您输入的密码不能为空！";
    QTest::newRow("empty repeat") << "secret1"
                                  << "newpw1"
                                  << ""
                                  << "您输入的密码不能为空！";
    QTest::newRow("five characters") << "secret1"
                                     << "newp1"
                                     << "newp1"
                                     << "您输入的密码过于简单，请重新输入！";
    QTest::newRow("repeat differs") << "secret1"
                                    << "newpw1"
                                    << "newpw2"
                                    << "您输入的两次密码不一致，请重新输入！";
    QTest::newRow("wrong old") << "secret2"
                               << "newpw1"
                               << "newpw1"
                               << "您输入的原密码不正确，请请重新输入！";
}

// A refused change emits nothing and leaves the column equal to the session's value. The window
// stays open, with the new-password field as typed.
void AccountsGuiTest::passwordChangeChecks() {
    QFETCH(QString, oldPassword);
    QFETCH(QString, newPassword);
    QFETCH(QString, repeat);
    QFETCH(QString, message);
    Fixture f;
    QVERIFY(f.t.ok());
    f.session.user = QStringLiteral("amy");
    f.session.pwd = f.addAccount(QStringLiteral("amy"), QStringLiteral("secret1"));
    PasswordWindow w(f.ctx);
    QSignalSpy changed(&w, &PasswordWindow::passwordChanged);
    w.show();
    type(&w, "Text1", oldPassword);
    type(&w, "Text2", newPassword);
    type(&w, "Text3", repeat);
    click(&w, "Command1");
    QCOMPARE(f.prompter.texts(), QStringList{message});
    QCOMPARE(f.prompter.boxes[0].title, tip);
    QCOMPARE(f.prompter.boxes[0].icon, Prompter::Icon::Warning);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(f.stored(QStringLiteral("amy")), f.session.pwd);
    QVERIFY(w.isVisible());
    QCOMPARE(child<QLineEdit>(&w, "Text2")->text(), newPassword);
}

// A successful change stores a hash of the new password and no longer verifies the old one. It
// also removes remembered tokens, leaving the remembered table empty.
void AccountsGuiTest::passwordChangeSucceeds() {
    Fixture f;
    QVERIFY(f.t.ok());
    f.session.user = QStringLiteral("amy");
    f.session.pwd = f.addAccount(QStringLiteral("amy"), QStringLiteral("secret1"));
    // Remembers amy first, so the test can show that the change ends her token.
    QVERIFY(f.rememberAccount(QStringLiteral("amy"), f.session.pwd));
    const QString token = f.remembered().token();
    PasswordWindow w(f.ctx);
    QSignalSpy changed(&w, &PasswordWindow::passwordChanged);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    type(&w, "Text1", QStringLiteral("secret1"));
    type(&w, "Text2", QStringLiteral("newpw1"));
    type(&w, "Text3", QStringLiteral("newpw1"));
    // Return in the last field must not confirm. No box has appeared before the button is clicked.
    QTest::keyClick(child(&w, "Text3"), Qt::Key_Return); // Enter in a field does not confirm
    QVERIFY(f.prompter.boxes.isEmpty());
    click(&w, "Command1");
    QCOMPARE(f.prompter.texts(), QStringList{QStringLiteral("密码设置完成，请重新登陆！")});
    QCOMPARE(f.prompter.boxes[0].title, tip);
    QCOMPARE(f.prompter.boxes[0].icon, Prompter::Icon::Warning);
    QCOMPARE(changed.size(), 1);
    const QString stored = f.stored(QStringLiteral("amy"));
    QVERIFY(Passwords::verify(stored, QStringLiteral("newpw1")));
    QVERIFY(!Passwords::verify(stored, QStringLiteral("secret1")));
    // The remembered token ends with the old password: the next start asks for the new one.
    QVERIFY(!f.tokenSignsIn(QStringLiteral("amy"), token));
    QCOMPARE(f.t.scalar(QStringLiteral("select count(*) from remembered")).toInt(), 0);
}

// A trigger that aborts every update makes the change fail. The warning says the old password is
// unchanged, and the column still verifies "secret1".
void AccountsGuiTest::passwordChangeUpdateFailureSaysSo() {
    Fixture f;
    QVERIFY(f.t.ok());
    f.session.user = QStringLiteral("amy");
    f.session.pwd = f.addAccount(QStringLiteral("amy"), QStringLiteral("secret1"));
    QVERIFY(f.t.exec(QStringLiteral("create trigger no_update before update on name begin "
                                    "select raise(abort, 'disk full'); end")));
    PasswordWindow w(f.ctx);
    QSignalSpy changed(&w, &PasswordWindow::passwordChanged);
    w.show();
    type(&w, "Text1", QStringLiteral("secret1"));
    type(&w, "Text2", QStringLiteral("newpw1"));
    type(&w, "Text3", QStringLiteral("newpw1"));
    click(&w, "Command1");
    QCOMPARE(f.prompter.boxes.size(), 1);
    QVERIFY(
        f.prompter.last().startsWith(QStringLiteral("密码设置失败，原密码未改变，请稍后重试！")));
    QCOMPARE(f.prompter.boxes[0].title, tip);
    QCOMPARE(changed.size(), 0);
    QVERIFY(w.isVisible());
    QVERIFY(Passwords::verify(f.stored(QStringLiteral("amy")), QStringLiteral("secret1")));
}

// The row now holds a new hash of the same password, and session.pwd still holds the first one.
// The change does nothing and shows no box.
void AccountsGuiTest::passwordChangedElsewhereDoesNothing() {
    Fixture f;
    QVERIFY(f.t.ok());
    f.session.user = QStringLiteral("amy");
    f.session.pwd = f.addAccount(QStringLiteral("amy"), QStringLiteral("secret1"));
    // Another client set the same password again: a new salt, so a new stored value.
    const QString elsewhere = Passwords::hash(QStringLiteral("secret1"));
    // There is no where clause, so this updates every row. Only amy's row exists.
    QVERIFY(f.t.exec(QStringLiteral("update name set password = ?"), {elsewhere}));
    PasswordWindow w(f.ctx);
    QSignalSpy changed(&w, &PasswordWindow::passwordChanged);
    w.show();
    type(&w, "Text1", QStringLiteral("secret1"));
    type(&w, "Text2", QStringLiteral("newpw1"));
    type(&w, "Text3", QStringLiteral("newpw1"));
    click(&w, "Command1");
    QVERIFY(f.prompter.boxes.isEmpty());
    QCOMPARE(changed.size(), 0);
    QCOMPARE(f.stored(QStringLiteral("amy")), elsewhere);
}

// QTEST_MAIN builds the application object and runs every private slot of AccountsGuiTest.
QTEST_MAIN(AccountsGuiTest)
#include "accounts_test.moc"
