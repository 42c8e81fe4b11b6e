#include "avatar/avatarcommand.h"
#include "mainwindow/artwork.h"
#include "mainwindow/imagebox.h"
#include "mainwindow/mainwindow.h"
#include "mainwindowfixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTest>

#include <memory>

using Icon = Prompter::Icon;

namespace {

// A PNG of the given size, padded after its end to exactly `bytes` bytes when asked: the
// decoder stops at the end chunk, so the padded file is still the same picture.
QByteArray picture(QSize size, QColor color, qint64 bytes = 0) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    if (bytes > data.size())
        data.append(QByteArray(bytes - data.size(), '\0'));
    return data;
}

struct Fixture : MainWindowFixture {
    explicit Fixture(const QString &kind = QStringLiteral("sqlite")) : MainWindowFixture(kind) {
        session.user = QStringLiteral("u1");
    }
    void addUser(const QVariant &jb = 1) { MainWindowFixture::addUser(session.user, jb); }
    QString file(const QString &name, const QByteArray &data) {
        const QString path = tdb.dir() + QStringLiteral("/chosen/") + name;
        QDir().mkpath(tdb.dir() + QStringLiteral("/chosen"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            qFatal("cannot write the test file");
        return path;
    }
    QString localPath() const { return tdb.config().dataDir + QStringLiteral("/touxiang.gif"); }
    QByteArray local() const {
        QFile f(localPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QVariant tx() {
        return tdb.scalar(QStringLiteral("select tx from name where us = ?"), {session.user});
    }
    // Yes to the question, then the given file in the dialog; a click on the avatar.
    void setAvatar(const QString &path) {
        prompter.answers.enqueue(true);
        prompter.files.enqueue(path);
        QTest::mouseClick(window->avatar(), Qt::LeftButton);
    }
};

QImage shown(MainWindow *w) {
    return w->avatar()->picture().toImage();
}

} // namespace

class AvatarTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Less than 1 MB is accepted: the bytes go into tx, come back into the local file exactly,
    // are shown, and show again at the next start. 1 MB is refused before anything changes.
    void sizeLimit_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("accepted");
        for (const QString &k : TestDatabase::kinds()) {
            QTest::newRow(qPrintable(k + QStringLiteral(" 1048575")))
                << k << qint64(1048575) << true;
            QTest::newRow(qPrintable(k + QStringLiteral(" 1048576")))
                << k << qint64(1048576) << false;
        }
        QTest::newRow("sqlite small") << QStringLiteral("sqlite") << qint64(0) << true;
    }
    void sizeLimit() {
        QFETCH(QString, kind);
        QFETCH(qint64, bytes);
        QFETCH(bool, accepted);
        Fixture f(kind);
        OSTRELLE_REQUIRE_DB(f.tdb);
        f.addUser();
        MainWindow *w = f.open();
        const QByteArray data = picture(QSize(30, 20), Qt::blue, bytes);
        if (bytes)
            QCOMPARE(data.size(), bytes);
        QVERIFY(!QImage::fromData(data).isNull()); // still a picture
        const QString path = f.file(QStringLiteral("头像.png"), data);

        f.setAvatar(path);
        QCOMPARE(f.prompter.boxes.first().kind, QStringLiteral("ask"));
        QCOMPARE(f.prompter.boxes.first().text, QStringLiteral("确定要设置头像吗？"));
        QCOMPARE(f.prompter.boxes.first().title, QStringLiteral("Ostrelle"));
        QCOMPARE(f.prompter.boxes.first().icon, Icon::Warning);
        QCOMPARE(f.prompter.boxes.at(1).kind, QStringLiteral("openFile"));
        QCOMPARE(f.prompter.boxes.at(1).title, QString()); // no title of its own
        QCOMPARE(f.prompter.boxes.size(), 3);
        const ScriptedPrompter::Box last = f.prompter.boxes.last();
        QCOMPARE(last.title, QStringLiteral("Tarnwick"));
        QCOMPARE(last.icon, Icon::None);

        if (!accepted) {
            QCOMPARE(last.text, QStringLiteral("请您选择小于1M头像图片！"));
            QVERIFY(f.tx().isNull());
            QVERIFY(!QFile::exists(f.localPath()));
            QCOMPARE(shown(w), Artwork::defaultAvatar().toImage());
            return;
        }
        QCOMPARE(last.text, QStringLiteral("头像设置成功！"));
        QCOMPARE(f.tx().toByteArray(), data);
        QCOMPARE(f.local(), data);
        QCOMPARE(shown(w).size(), QSize(30, 20));
        QCOMPARE(shown(w).pixelColor(5, 5), QColor(Qt::blue));

        // The next start of the main window shows it.
        MainWindow *next = f.open();
        QCOMPARE(shown(next).size(), QSize(30, 20));
    }

    // A file that is not a picture is refused: tx, the local file and Image3 keep the avatar
    // set before.
    void notAPicture_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text") << QByteArray("这不是图片\n");
        QTest::newRow("empty") << QByteArray();
        QByteArray cut = picture(QSize(30, 20), Qt::green);
        cut.truncate(cut.size() / 3);
        QTest::newRow("cut picture") << cut;
    }
    void notAPicture() {
        QFETCH(QByteArray, content);
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        f.addUser();
        MainWindow *w = f.open();
        const QByteArray before = picture(QSize(16, 16), Qt::red);
        f.setAvatar(f.file(QStringLiteral("before.gif"), before));
        QCOMPARE(f.prompter.last(), QStringLiteral("头像设置成功！"));
        f.prompter.clear();

        f.setAvatar(f.file(QStringLiteral("说明.gif"), content));
        QCOMPARE(f.prompter.texts(),
                 (QStringList{QStringLiteral("确定要设置头像吗？"), QString(),
                              QStringLiteral("您选择的文件不是图片，请选择头像图片！")}));
        QCOMPARE(f.tx().toByteArray(), before);
        QCOMPARE(f.local(), before);
        QCOMPARE(shown(w).size(), QSize(16, 16));
    }

    // No to the question: no dialog. Cancel in the dialog: nothing changes.
    void noAndCancel() {
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        f.addUser();
        MainWindow *w = f.open();

        f.prompter.answers.enqueue(false);
        f.prompter.files.enqueue(f.file(QStringLiteral("a.png"), picture(QSize(8, 8), Qt::red)));
        QTest::mouseClick(w->avatar(), Qt::LeftButton);
        QCOMPARE(f.prompter.boxes.size(), 1);
        QCOMPARE(f.prompter.boxes.first().kind, QStringLiteral("ask"));
        f.prompter.files.clear();

        f.prompter.clear();
        f.setAvatar(QString()); // cancelled
        QCOMPARE(f.prompter.boxes.size(), 2);
        QCOMPARE(f.prompter.boxes.last().kind, QStringLiteral("openFile"));

        QVERIFY(f.tx().isNull());
        QVERIFY(!QFile::exists(f.localPath()));
        QCOMPARE(shown(w), Artwork::defaultAvatar().toImage());
    }

    // Failures after the dialog are tried once more, then reported; nothing is left holding a
    // file that cannot be shown.
    void failures() {
        {
            // No account record: nothing to store the picture in.
            Fixture f;
            OSTRELLE_REQUIRE_DB(f.tdb);
            MainWindow *w = f.open();
            f.setAvatar(f.file(QStringLiteral("a.png"), picture(QSize(8, 8), Qt::red)));
            const ScriptedPrompter::Box last = f.prompter.boxes.last();
            QCOMPARE(f.prompter.boxes.size(), 3); // one report for both tries
            QCOMPARE(last.text, QStringLiteral("没有找到您的帐号记录，头像没有设置！"));
            QCOMPARE(last.title, QStringLiteral("Ostrelle"));
            QCOMPARE(last.icon, Icon::Critical);
            QVERIFY(!QFile::exists(f.localPath()));
            QCOMPARE(shown(w), Artwork::defaultAvatar().toImage());
        }
        {
            // The local file cannot be written: the old one stays whole, the account holds the
            // new picture, which can be shown.
            Fixture f;
            OSTRELLE_REQUIRE_DB(f.tdb);
            f.addUser();
            MainWindow *w = f.open();
            QVERIFY(QDir().mkpath(f.localPath())); // a folder where the file should be
            const QByteArray data = picture(QSize(8, 8), Qt::red);
            f.setAvatar(f.file(QStringLiteral("a.png"), data));
            const ScriptedPrompter::Box last = f.prompter.boxes.last();
            QVERIFY2(last.text.startsWith(QStringLiteral("头像已保存到帐号，但本地头像文件")),
                     qPrintable(last.text));
            QCOMPARE(last.icon, Icon::Critical);
            QCOMPARE(f.tx().toByteArray(), data);
            QVERIFY(QFileInfo(f.localPath()).isDir());
            QCOMPARE(shown(w), Artwork::defaultAvatar().toImage());
        }
        {
            // A name that names no file.
            Fixture f;
            OSTRELLE_REQUIRE_DB(f.tdb);
            f.addUser();
            f.open();
            f.setAvatar(f.tdb.dir() + QStringLiteral("/missing.png"));
            QVERIFY(f.prompter.last().startsWith(QStringLiteral("找不到文件")));
            QVERIFY(f.tx().isNull());
        }
    }

    // A fresh installation shows the default avatar even when the account holds one.
    void freshInstallation() {
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        f.addUser();
        QVERIFY(f.tdb.exec(QStringLiteral("update name set tx = ? where us = ?"),
                           {picture(QSize(8, 8), Qt::red), QStringLiteral("u1")}));
        MainWindow *w = f.open();
        QCOMPARE(shown(w), Artwork::defaultAvatar().toImage());
    }

    // A local avatar file of the limit's size or more (no avatar command wrote it) is not
    // decoded: the default avatar shows.
    void oversizedLocalFileNotLoaded() {
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        f.addUser();
        QDir().mkpath(QFileInfo(f.localPath()).path());
        QFile local(f.localPath());
        QVERIFY(local.open(QIODevice::WriteOnly));
        const QByteArray data = picture(QSize(30, 20), Qt::blue, AvatarCommand::sizeLimit);
        QCOMPARE(local.write(data), qint64(data.size()));
        local.close();
        MainWindow *w = f.open();
        QCOMPARE(shown(w), Artwork::defaultAvatar().toImage());
    }

    void tooltip() {
        Fixture f;
        OSTRELLE_REQUIRE_DB(f.tdb);
        f.addUser(7);
        MainWindow *w = f.open();
        QTest::mouseMove(w->avatar(), QPoint(5, 5));
        QTest::mouseMove(w->avatar(), QPoint(10, 12));
        QCOMPARE(w->avatar()->toolTip(), QStringLiteral("7级共享升级"));
    }
};

QTEST_MAIN(AvatarTest)
#include "avatar_test.moc"
