/*
 * Checks setLogFile. Given a path in a folder that does not exist yet, it succeeds, writes each
 * message as a " warning category: text" line, and leaves the file readable and writable by the
 * owner alone. An empty path stops the file writing again. A path that runs through an ordinary
 * file fails with a reason.
 */
#include "logfile.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcProbe, "ostrelle.probe")

class LogFileTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void messagesReachTheFile();
    void unwritableFileRefused();
};

void LogFileTest::messagesReachTheFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logs/ostrelle.log"));
    const Result opened = setLogFile(path);
    QVERIFY2(opened.ok(), qPrintable(opened.reason));
    qCWarning(lcProbe) << "sweep: the server did not answer";

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    QVERIFY2(text.contains(
                 QStringLiteral(" warning ostrelle.probe: sweep: the server did not answer\n")),
             qPrintable(text));
    // Masking with 0777 keeps only the permission bits, so 0600 means the owner may read and write
    // and no one else has access.
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);

    // Without a file, messages go to stderr alone again.
    QVERIFY(setLogFile(QString()).ok());
    qCWarning(lcProbe) << "after the file was closed";
    // The same handle is read again from the start, so any line written after the reset would show
    // up.
    f.seek(0);
    QVERIFY(!QString::fromUtf8(f.readAll()).contains(QStringLiteral("after the file")));
}

void LogFileTest::unwritableFileRefused() {
    QTemporaryDir dir;
    // An ordinary file named "file" stands where the log's folder would have to be.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Result refused = setLogFile(dir.filePath(QStringLiteral("file/ostrelle.log")));
    QCOMPARE(refused, Result::Code::Failed);
    QVERIFY(!refused.reason.isEmpty());
}

QTEST_GUILESS_MAIN(LogFileTest)
#include "logfile_test.moc"
