/*
 * Application builds the storage the config selects and opens the program's windows in their
 * order: login, then splash or registration, then the main window with its folder lock, password
 * change and update windows. Each window passes through track, which sets delete-on-close and
 * keeps a QPointer in m_windows. window() searches that list by object name, which keeps each
 * window to one instance. A lost connection on either storage path reaches connectionFailed, and
 * that path, like the main window's unload and a finished registration, ends in endProgram.
 * endProgram sets m_ended, hides every tracked window and schedules its deletion, emits
 * programEnded and exits the event loop.
 */
#include "application.h"

#include "accounts/loginwindow.h"
#include "accounts/passwordwindow.h"
#include "accounts/registrationwindow.h"
#include "accounts/splashwindow.h"
#include "boxtitles.h"
#include "fileops/filecommands.h"
#include "folderlock/folderlockwindow.h"
#include "mainwindow/mainwindow.h"
#include "service/servicestorage.h"
#include "update/updatewindow.h"
#include "windowplacement.h"

#include <QCoreApplication>

// Without a clock from the caller, the member system clock serves.
Application::Application(const Config &config, Prompter *prompter, Clock *clock, QObject *parent)
    : QObject(parent), m_config(config), m_prompter(prompter),
      m_clock(clock ? clock : &m_systemClock), m_db(config) {
    // With the service, m_db is never opened; otherwise the database's raw reason is turned into
    // readable text before it reaches the box.
    if (config.usesService()) {
        auto service = std::make_unique<ServiceStorage>(config);
        service->onConnectionLost([this](const QString &why) { connectionFailed(why); });
        m_storage = std::move(service);
    } else {
        m_storage = std::make_unique<SqlStorage>(m_db);
        m_db.onConnectionLost([this](const QString &reason) {
            connectionFailed(Database::unreachableReason(reason));
        });
    }
}

Application::~Application() {
    // QPointer turns null for windows already deleted, so only the ones still alive are deleted
    // here.
    for (const QPointer<QWidget> &w : std::as_const(m_windows))
        delete w.data();
}

void Application::connectionFailed(const QString &why) {
    // The box's own words first; the second line says what was found.
    m_prompter->tell(QStringLiteral("网络连接失败，请检查网络配置是否完好！\n") + why,
                     QStringLiteral("Ostrelle"), Prompter::Icon::Information);
    endProgram();
}

void Application::start() {
    auto *login = track(new LoginWindow(context()));
    // The next window shows first, then the login window goes.
    connect(login, &LoginWindow::signedIn, this, [this, login] {
        showSplash();
        login->close();
    });
    connect(login, &LoginWindow::registrationRequested, this, [this, login] {
        showRegistration(login);
        login->close();
    });
    // If the database cannot be reached, loading ends the program through connectionFailed before
    // start returns; main checks ended() for that case.
    login->load();
}

bool Application::raiseExisting(const QString &objectName) {
    QWidget *w = window(objectName);
    // A closed window only waits for its deletion; closing took its delete-on-close flag.
    if (!w || !w->testAttribute(Qt::WA_DeleteOnClose))
        return false;
    w->show();
    w->raise();
    w->activateWindow();
    return true;
}

void Application::showSplash() {
    if (m_ended || raiseExisting(QStringLiteral("frmSplash")))
        return;
    auto *splash = track(new SplashWindow(context()));
    connect(splash, &SplashWindow::mainWindowRequested, this, &Application::showMainWindow);
    if (splash->load())
        splash->show();
}

void Application::showRegistration(QWidget *from) {
    if (m_ended || raiseExisting(QStringLiteral("Forgl")))
        return;
    auto *registration = track(new RegistrationWindow(context()));
    connect(registration, &RegistrationWindow::registered, this, &Application::endProgram);
    WindowPlacement::centreOn(registration, from);
    registration->show();
}

FileCommands *Application::fileCommands() const {
    auto *main = qobject_cast<MainWindow *>(window(QStringLiteral("Formwl")));
    return main ? main->fileCommands() : nullptr;
}

void Application::endAfterTransfer() {
    FileCommands *files = fileCommands();
    // With no main window, or no transfer under way, the program ends at once.
    if (!files || !files->busy())
        return endProgram();
    m_prompter->tell(QStringLiteral("文件传送结束后程序将关闭。"), ostrelleTitle(),
                     Prompter::Icon::Information);
    // finished may fire again for later transfers; only an idle finish ends the program, and
    // endProgram ignores repeated calls.
    connect(files, &FileCommands::finished, this, [this, files] {
        if (!files->busy())
            endProgram();
    });
}

void Application::showPasswordChange() {
    if (m_ended || raiseExisting(QStringLiteral("Forxg")))
        return;
    // A changed password ends the program: not while a file moves.
    if (FileCommands *files = fileCommands(); files && files->refuseWhileBusy())
        return;
    auto *change = track(new PasswordWindow(context()));
    // A transfer started meanwhile from the main window is let run to its end.
    connect(change, &PasswordWindow::passwordChanged, this, &Application::endAfterTransfer);
    // It comes from the folder lock, which closes as it opens; else from the main window.
    QWidget *from = m_folderLock && m_folderLock->isVisible() ? m_folderLock.data()
                                                              : window(QStringLiteral("Formwl"));
    WindowPlacement::centreOn(change, from);
    change->show();
}

MainWindow *Application::showMainWindow() {
    // A main window that already exists is shown again maximized instead of making a second one.
    if (auto *existing = qobject_cast<MainWindow *>(window(QStringLiteral("Formwl")))) {
        existing->showMaximized();
        existing->raise();
        existing->activateWindow();
        return existing;
    }
    auto *w = track(new MainWindow(context()));
    connect(w, &MainWindow::unloaded, this, &Application::endProgram);
    connect(w, &MainWindow::folderLockRequested, this, &Application::showFolderLock);
    connect(w, &MainWindow::updateRequested, this, &Application::showUpdate);
    w->load();
    // Loading can end the program, for example on a lost connection; the window is then already
    // hidden and scheduled for deletion, so it is not shown.
    if (m_ended)
        return nullptr;
    w->showMaximized();
    return w;
}

void Application::endProgram() {
    if (m_ended)
        return;
    m_ended = true;
    // deleteLater is used because this often runs inside a tracked window's own signal, such as
    // registered or unloaded, and that window must outlive its handler.
    for (const QPointer<QWidget> &w : std::as_const(m_windows)) {
        if (w) {
            w->hide();
            w->deleteLater();
        }
    }
    Q_EMIT programEnded();
    // exit only stops an event loop that is running; when this happens before exec, main sees
    // ended() and returns instead.
    QCoreApplication::exit(0);
}

QList<QWidget *> Application::windows() const {
    QList<QWidget *> out;
    // Closed windows that still wait for their deletion are left out.
    for (const QPointer<QWidget> &w : m_windows)
        if (w && w->isVisible())
            out.append(w.data());
    return out;
}

QWidget *Application::window(const QString &objectName) const {
    for (const QPointer<QWidget> &w : m_windows)
        if (w && w->objectName() == objectName)
            return w.data();
    return nullptr;
}

void Application::showFolderLock() {
    // A folder lock that is hidden has been closed and waits for deletion, so a new one replaces
    // it.
    if (!m_folderLock || !m_folderLock->isVisible()) {
        m_folderLock = track(new FolderLockWindow(context()));
        connect(m_folderLock, &FolderLockWindow::passwordChangeRequested, this,
                &Application::showPasswordChange);
        // It comes from the main window's toolbar.
        WindowPlacement::centreOn(m_folderLock, window(QStringLiteral("Formwl")));
    }
    m_folderLock->show();
    m_folderLock->raise();
    m_folderLock->activateWindow();
}

void Application::showUpdate() {
    // An open update window is only brought to the front: its download goes on, or its last
    // state stays, and no second download starts.
    if (!m_update || !m_update->isVisible())
        m_update = track(new UpdateWindow(context()));
    m_update->show();
    m_update->raise();
    m_update->activateWindow();
}
