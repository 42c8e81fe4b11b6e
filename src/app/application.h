#pragma once

#include "appcontext.h"
#include "clock.h"
#include "config.h"
#include "database/database.h"
#include "prompter.h"
#include "session.h"
#include "sqlstorage.h"

#include <memory>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

class FileCommands;
class MainWindow;
class FolderLockWindow;
class UpdateWindow;

// Creates the windows and wires their hand-overs; the one place that knows which window
// follows which. Ending the program goes through here so that tests can see it.
class Application : public QObject {
    Q_OBJECT
public:
    Application(const Config &config, Prompter *prompter, Clock *clock = nullptr,
                QObject *parent = nullptr);
    ~Application() override;

    // Loads the start-up window. When the database cannot be reached the program has ended
    // by the time this returns: the database reports the lost connection to the application,
    // the one place that shows the box and ends the program.
    void start();
    // Loads the main window of the signed-in user and shows it maximized; its unload ends
    // the program. One instance: a second call brings the same window to the front.
    MainWindow *showMainWindow();
    // Closes every window; with none left the program is over.
    void endProgram();
    bool ended() const { return m_ended; }

    // The hand-overs. Each window is a single instance: asking again shows the one there is.
    void showSplash();
    // Opened from the login window, centred on it.
    void showRegistration(QWidget *from = nullptr);
    // The password change of the signed-in account (asked for by the folder lock).
    void showPasswordChange();

    // The live windows, for tests and for the hand-overs.
    QList<QWidget *> windows() const;
    QWidget *window(const QString &objectName) const;

    // The folder lock window; one instance.
    void showFolderLock();
    // The update window; one instance, and opening it again downloads the package again.
    void showUpdate();

    Database &database() { return m_db; }
    Session &session() { return m_session; }
    const Config &config() const { return m_config; }
    Prompter &prompter() { return *m_prompter; }
    Clock &clock() { return *m_clock; }
    AppContext context() { return {m_session, *m_prompter, m_config, *m_clock, *m_storage}; }
    Storage &storage() { return *m_storage; }

Q_SIGNALS:
    void programEnded();

private:
    // Keeps track of a window so that the end of the program closes it.
    template <typename W> W *track(W *w) {
        w->setAttribute(Qt::WA_DeleteOnClose);
        m_windows.append(QPointer<QWidget>(w));
        return w;
    }
    // The box of a deployment that cannot be reached; why is its second line.
    void connectionFailed(const QString &why);
    // The main window's file commands, when it is open.
    FileCommands *fileCommands() const;
    // Ends the program once the transfer under way, if any, has ended.
    void endAfterTransfer();
    // Shows the window when it is still there; false when there is none of that name.
    bool raiseExisting(const QString &objectName);

    Config m_config;
    Prompter *m_prompter;
    SystemClock m_systemClock;
    Clock *m_clock;
    Database m_db;
    // The deployment: its tables over m_db, or the service (service/url), when m_db is never
    // opened.
    std::unique_ptr<Storage> m_storage;
    Session m_session;
    QList<QPointer<QWidget>> m_windows;
    QPointer<FolderLockWindow> m_folderLock;
    QPointer<UpdateWindow> m_update;
    bool m_ended = false;
};
