/*
 * Ties FieldLimits to the schema: for each field in columns_data, FieldLimits::width must equal
 * the PostgreSQL column's declared length and the NVARCHAR length in the QODBC script. A value one
 * character over must be refused both by FieldLimits::check and by the server. check_data lists
 * values with the exact message check must return, covering length counted in UTF-16 units,
 * control characters, text-direction marks and an optional label. Each row also ties
 * hasControlCharacter to the plain control-character message.
 */
#include "database/database.h"
#include "database/fieldlimits.h"
#include "testdatabase.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using FieldLimits::Field;
// Lets Field values be stored in QTest data columns.
Q_DECLARE_METATYPE(FieldLimits::Field)

class FieldLimitsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One row per field: its table, its column and an insert that writes one bound value there;
    // both width tests share these rows.
    void columns_data();
    void widthIsTheServerColumns_data() { columns_data(); }
    void widthIsTheServerColumns();
    void widthIsTheSqlServerScripts_data() { columns_data(); }
    void widthIsTheSqlServerScripts();
    void check_data();
    void check();
};

void FieldLimitsTest::columns_data() {
    QTest::addColumn<Field>("field");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    // A statement that writes one value into the column, on an otherwise empty database.
    QTest::addColumn<QString>("insert");
    QTest::newRow("account name") << Field::AccountName << "name"
                                  << "us"
                                  << "insert into name (us) values (?)";
    // us gets the constant 'p', so the bound value goes only into password.
    QTest::newRow("password") << Field::Password << "name"
                              << "password"
                              << "insert into name (us, password) values ('p', ?)";
    QTest::newRow("folder name") << Field::FolderName << "fwjj"
                                 << "wjj"
                                 << "insert into fwjj (ind, wjj, us) values (0, ?, 'u')";
    QTest::newRow("remark") << Field::Remark << "lbname"
                            << "bz"
                            << "insert into lbname (bz) values (?)";
    QTest::newRow("receiver") << Field::Receiver << "lbname"
                              << "us"
                              << "insert into lbname (us) values (?)";
    QTest::newRow("search keyword") << Field::SearchKeyword << "lbname"
                                    << "name"
                                    << "insert into lbname (name) values (?)";
    QTest::newRow("folder key") << Field::FolderKey << "lbname"
                                << "lx"
                                << "insert into lbname (lx) values (?)";
    // reservation's other not-null columns get constants, so only name takes the bound value.
    QTest::newRow("remote name") << Field::RemoteName << "reservation"
                                 << "name"
                                 << "insert into reservation (name, us, state, holder, seen) "
                                    "values (?, 'u', 'sending', 'h', 0)";
}

// Reads the declared length from information_schema and compares it with width. It then shows the
// server refuses width + 1 characters with code 22001, and that it stores exactly width characters
// and returns them unchanged.
void FieldLimitsTest::widthIsTheServerColumns() {
    QFETCH(Field, field);
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(QString, insert);
    TestDatabase t(QStringLiteral("postgresql"));
    OSTRELLE_REQUIRE_DB(t);
    QCOMPARE(t.scalar(QStringLiteral("select character_maximum_length from "
                                     "information_schema.columns where table_name = ? and "
                                     "column_name = ?"),
                      {table, column})
                 .toInt(),
             FieldLimits::width(field));

    // Chinese characters take three bytes each: the server counts characters, as we do.
    const QString over(FieldLimits::width(field) + 1, QChar(0x6C49));
    // Example: for the account name, width is 50, so over is 51 copies of U+6C49 and full is its
    // first 50.
    QVERIFY(!FieldLimits::check(field, over).isEmpty());
    QSqlQuery q(t.sql());
    QVERIFY(q.prepare(insert));
    q.addBindValue(over);
    QVERIFY(!q.exec());
    QCOMPARE(q.lastError().nativeErrorCode(), QStringLiteral("22001")); // string too long

    // full fits exactly, so check returns an empty string and the insert must succeed.
    const QString full = over.left(FieldLimits::width(field));
    QCOMPARE(FieldLimits::check(field, full), QString());
    QVERIFY(t.exec(insert, {full}));
    QCOMPARE(t.scalar(QStringLiteral("select %1 from %2").arg(column, table)).toString(), full);
}

// Finds the table's CREATE TABLE body in the QODBC script, up to a ");" with no semicolon before
// it. It then finds the column declared NVARCHAR(n) at the start of a line and compares n with
// width.
void FieldLimitsTest::widthIsTheSqlServerScripts() {
    QFETCH(Field, field);
    QFETCH(QString, table);
    QFETCH(QString, column);
    const QString script = Database::schemaFor(QStringLiteral("QODBC"));
    const QRegularExpression create(QStringLiteral("CREATE TABLE %1 \\(([^;]*)\\);").arg(table));
    const QRegularExpressionMatch tableMatch = create.match(script);
    QVERIFY2(tableMatch.hasMatch(), qPrintable(table));
    const QRegularExpression declared(QStringLiteral("^\\s*%1\\s+NVARCHAR\\((\\d+)\\)").arg(column),
                                      QRegularExpression::MultilineOption);
    const QRegularExpressionMatch columnMatch = declared.match(tableMatch.captured(1));
    QVERIFY2(columnMatch.hasMatch(), qPrintable(column));
    QCOMPARE(columnMatch.captured(1).toInt(), FieldLimits::width(field));
}

// Each row gives a field, a value, an optional label and the exact message check must return; an
// empty message means the value is accepted.
void FieldLimitsTest::check_data() {
    QTest::addColumn<Field>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("message");
    const QString ok;
    const QString han(1, QChar(0x6C49));
    const QString face = QString::fromUcs4(U"\U0001F600"); // two UTF-16 units
    QTest::newRow("empty") << Field::AccountName << QString() << QString() << ok;
    QTest::newRow("name of 50") << Field::AccountName << QString(50, QLatin1Char('a')) << QString()
                                << ok;
    QTest::newRow("name of 51") << Field::AccountName << QString(51, QLatin1Char('a')) << QString()
                                << QStringLiteral("账号名称不能超过50个字符！");
    // 51 Chinese characters fail just as 51 ASCII letters do: the count is of characters, not
    // bytes.
    QTest::newRow("name of 51 Chinese") << Field::AccountName << han.repeated(51) << QString()
                                        << QStringLiteral("账号名称不能超过50个字符！");
    // 25 faces are 50 UTF-16 units, exactly the account name limit, so they pass; one more letter
    // makes 51 and fails.
    QTest::newRow("25 faces fill 50") << Field::AccountName << face.repeated(25) << QString() << ok;
    QTest::newRow("25 faces and one more")
        << Field::AccountName << face.repeated(25) + QLatin1Char('a') << QString()
        << QStringLiteral("账号名称不能超过50个字符！");
    QTest::newRow("receiver of 51") << Field::Receiver << QString(51, QLatin1Char('b')) << QString()
                                    << QStringLiteral("分享人员名称不能超过50个字符！");
    QTest::newRow("folder of 100") << Field::FolderName << han.repeated(100) << QString() << ok;
    QTest::newRow("folder of 101") << Field::FolderName << han.repeated(101) << QString()
                                   << QStringLiteral("目录名称不能超过100个字符！");
    QTest::newRow("remark of 255")
        << Field::Remark << QString(255, QLatin1Char('r')) << QString() << ok;
    QTest::newRow("remark of 256") << Field::Remark << QString(256, QLatin1Char('r')) << QString()
                                   << QStringLiteral("备注不能超过255个字符！");
    QTest::newRow("keyword of 256") << Field::SearchKeyword << QString(256, QLatin1Char('k'))
                                    << QString() << QStringLiteral("关键字不能超过255个字符！");
    QTest::newRow("password of 256") << Field::Password << QString(256, QLatin1Char('p'))
                                     << QString() << QStringLiteral("密码不能超过255个字符！");
    // With a label, the message begins with the given label in place of the one used for the same
    // password value without it.
    QTest::newRow("named by its window")
        << Field::Password << QString(256, QLatin1Char('p')) << QStringLiteral("新密码")
        << QStringLiteral("新密码不能超过255个字符！");
    // NUL, CR LF, tab, DEL and the C1 character U+0085 each count as control characters, across
    // all the fields shown.
    QTest::newRow("NUL") << Field::Remark << QStringLiteral("a") + QChar(0) + QStringLiteral("b")
                         << QString() << QStringLiteral("备注不能含有控制字符！");
    QTest::newRow("CR LF") << Field::AccountName << QStringLiteral("a\r\nb") << QString()
                           << QStringLiteral("账号名称不能含有控制字符！");
    QTest::newRow("tab") << Field::FolderName << QStringLiteral("a\tb") << QString()
                         << QStringLiteral("目录名称不能含有控制字符！");
    QTest::newRow("DEL") << Field::SearchKeyword << QStringLiteral("a\x7f") << QString()
                         << QStringLiteral("关键字不能含有控制字符！");
    QTest::newRow("C1 next line") << Field::Receiver << QString(QChar(0x85)) << QString()
                                  << QStringLiteral("分享人员名称不能含有控制字符！");
    QTest::newRow("control in old password")
        << Field::Password << QStringLiteral("abc\n123") << QStringLiteral("原密码")
        << QStringLiteral("原密码不能含有控制字符！");
    // A name that reads as another: "photo\u202Egpj.exe" shows as "photoexe.jpg".
    QTest::newRow("right-to-left override in a folder")
        << Field::FolderName << QStringLiteral("photo") + QChar(0x202E) + QStringLiteral("gpj.exe")
        << QString() << QStringLiteral("目录名称不能含有改变文字方向的控制字符！");
    // U+2067, U+200F and U+202E get a message of their own, separate from plain control
    // characters.
    QTest::newRow("isolate in an account name")
        << Field::AccountName << QStringLiteral("bob") + QChar(0x2067) << QString()
        << QStringLiteral("账号名称不能含有改变文字方向的控制字符！");
    QTest::newRow("mark in a receiver")
        << Field::Receiver << QChar(0x200F) + QStringLiteral("bob") << QString()
        << QStringLiteral("分享人员名称不能含有改变文字方向的控制字符！");
    QTest::newRow("direction mark in a remark")
        << Field::Remark << QStringLiteral("שלום") + QChar(0x200F) << QString()
        << QStringLiteral("备注不能含有改变文字方向的控制字符！");
    QTest::newRow("override in a remark")
        << Field::Remark << QStringLiteral("合同") + QChar(0x202E) + QStringLiteral("fdp.exe")
        << QString() << QStringLiteral("备注不能含有改变文字方向的控制字符！");
    // A folder key allows 400 characters, four times a folder name.
    QTest::newRow("folder key of 400") << Field::FolderKey << han.repeated(400) << QString() << ok;
    QTest::newRow("folder key of 401") << Field::FolderKey << han.repeated(401) << QString()
                                       << QStringLiteral("目录路径不能超过400个字符！");
    QTest::newRow("tab in a folder key")
        << Field::FolderKey << QStringLiteral("文档u\\a\tb") << QString()
        << QStringLiteral("目录路径不能含有控制字符！");
    // Right-to-left letters on their own are accepted; only the direction marks are refused.
    QTest::newRow("Hebrew remark") << Field::Remark << QStringLiteral("שלום") << QString() << ok;
    // Leading and trailing blanks, quotes, percent, underscore and both slashes are all accepted.
    QTest::newRow("blanks, quotes, Chinese punctuation")
        << Field::Remark << QStringLiteral(" o'neil “合同”，100% _!\\/ ") << QString() << ok;
}

// Uses the two-argument check when no label is given and the three-argument form otherwise.
void FieldLimitsTest::check() {
    QFETCH(Field, field);
    QFETCH(QString, value);
    QFETCH(QString, label);
    QFETCH(QString, message);
    QCOMPARE(label.isEmpty() ? FieldLimits::check(field, value)
                             : FieldLimits::check(field, value, label),
             message);
    // Direction-mark messages do not end with the plain control-character text, so
    // hasControlCharacter must be false for them and true only for the plain control-character
    // rows.
    QCOMPARE(FieldLimits::hasControlCharacter(value),
             message.endsWith(QStringLiteral("不能含有控制字符！")));
}

// Makes main without a GUI application, since these tests draw nothing.
QTEST_GUILESS_MAIN(FieldLimitsTest)
#include "fieldlimits_test.moc"
