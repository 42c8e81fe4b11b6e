/*
 * Copies every Qt message to an optional log file while keeping Qt's previous handler. setLogFile
 * swaps the file under logMutex, and toFileAndStderr writes one flushed line per message under the
 * same mutex, then passes the message on to the handler that was installed before. The handler is
 * installed only once, the first time a file is set.
 */
#include "logfile.h"

#include "privatefiles.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <memory>

namespace {
QMutex logMutex;
std::unique_ptr<QFile> logFile; // guarded by logMutex
QtMessageHandler qtHandler = nullptr;

const char *levelName(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}

void toFileAndStderr(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    {
        const QMutexLocker lock(&logMutex);
        if (logFile) {
            const QByteArray line =
                QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' ' +
                levelName(type) + ' ' + (context.category ? context.category : "default") + ": " +
                text.toUtf8() + '\n';
            logFile->write(line);
            logFile->flush();
        }
    }
    // Runs after the lock is released, so forwarding to the previous handler does not hold
    // logMutex.
    if (qtHandler)
        qtHandler(type, context, text);
}
} // namespace

Result setLogFile(const QString &path) {
    std::unique_ptr<QFile> opened;
    if (!path.isEmpty()) {
        opened = std::make_unique<QFile>(path);
        // The file is made private first, so the open that follows finds it already there and
        // never creates it with wider permissions.
        if (!makePrivateFile(path) || !opened->open(QIODevice::WriteOnly | QIODevice::Append))
            return Result::failure(opened->errorString());
    }
    // An empty path leaves the handler installed; with no file it only forwards each message.
    const QMutexLocker lock(&logMutex);
    logFile = std::move(opened);
    if (logFile && !qtHandler) {
        // Qt's own handler keeps writing to stderr in its usual form.
        qtHandler = qInstallMessageHandler(toFileAndStderr);
    }
    return Result::success();
}
