#pragma once

#include "appcontext.h"
#include "storechannel.h"
#include "transfertask.h"
#include "transferwindow.h"

#include <QDateTime>
#include <QObject>
#include <QSet>

// Storing a file (menu item a1 and toolbar button 1): the checks of the main window's
// selection, the file dialog, the transfer under the stamped remote name and the catalogue
// record in lbname. The transfer runs off the window's thread; finished() tells the end.
class StoreOperation : public QObject {
    Q_OBJECT
public:
    StoreOperation(const AppContext &context, TransferWindow &window, QObject *parent = nullptr);

    // startTime: the moment the command was chosen (the toolbar passes its click); the
    // clock's now when invalid.
    void start(const QDateTime &startTime = QDateTime());
    bool running() const { return m_running; }

    // Form state the command leaves behind.
    QString localFile() const { return m_localFile; }
    qint64 localFileLen() const { return m_localFileLen; }
    QString upStamp() const { return m_upStamp; }
    QString remoteName() const { return m_remoteName; }

Q_SIGNALS:
    void finished();

private:
    void fileTest(bool chosen);
    void transferEnded(const TransferResult &result);
    bool writeRecord(QString *error);
    void failed(const QString &text);
    void end();

    AppContext m_ctx;
    TransferWindow &m_window;
    TransferTask m_task;
    QDateTime m_start;
    QString m_localFile;
    QString m_bareName;
    qint64 m_localFileLen = 0;
    QString m_upStamp;
    QString m_remoteName;
    // Filled by the worker: the stamp and name it settled on.
    qint64 m_chosenStamp = 0;
    QString m_recordError;
    int m_runs = 0;
    bool m_running = false;
    bool m_cleaningUp = false;
};
