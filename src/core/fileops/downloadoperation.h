#pragma once

#include "appcontext.h"
#include "progressview.h"
#include "requests.h"
#include "store/transfertask.h"

#include <QDateTime>
#include <QObject>

// Downloading the file of the request, the selected file of the list (menu items a2 and tq,
// toolbar button 2), into the Download folder under its remote name. The transfer runs off the
// window's thread.
class DownloadOperation : public QObject {
    Q_OBJECT
public:
    // The toolbar's run names the file a little differently and minimises the main window
    // before it shows the progress window.
    enum class Variant { Menu, Toolbar };

    DownloadOperation(const AppContext &context, ProgressView &view, QObject *parent = nullptr);

    void start(const FileRequest &request, Variant variant = Variant::Menu);
    bool running() const { return m_running; }
    bool transferring() const { return m_task.running(); }
    // Stops the transfer under way; an earlier copy of the file stays as it was, and what came
    // waits, hidden, for the next download of the same file to go on from. The user is told,
    // unless the program is closing.
    void cancel(bool tellUser = true);

    // Where a remote name is saved.
    QString localPathFor(const QString &remoteName) const;

Q_SIGNALS:
    void finished();

private:
    void transferEnded(const TransferResult &result);
    void cancelled();
    // Where the file went, and whether to open that folder.
    void offerFolder();
    void end();

    AppContext m_ctx;
    ProgressView &m_view;
    TransferTask m_task;
    QDateTime m_start;
    bool m_running = false;
    bool m_tellCancel = true;
};
