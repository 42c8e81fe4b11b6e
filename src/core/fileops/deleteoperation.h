#pragma once

#include "appcontext.h"
#include "transfertask.h"
#include "transferwindow.h"

#include <QObject>
#include <QVariant>

// Deleting the selected file of the list: its remote file and the current user's record.
// The pop-up item sc (and toolbar button 7) also refuses a file whose first record is public;
// the menu item a3 does not.
class DeleteOperation : public QObject {
    Q_OBJECT
public:
    enum class Variant { PopUp, Menu };

    DeleteOperation(const AppContext &context, TransferWindow &window, QObject *parent = nullptr);

    void start(Variant variant);
    bool running() const { return m_running; }

Q_SIGNALS:
    void finished();

private:
    // The current user's first record of the name: false when there is none or it is a
    // personal-share copy.
    bool findOwnRecord();
    void removeRemote();
    void remoteEnded(const TransferResult &result);
    void deleteRecord();
    void refuse();
    void end();

    AppContext m_ctx;
    TransferWindow &m_window;
    TransferTask m_task;
    QString m_item;
    QVariant m_recordId;
    bool m_running = false;
};
