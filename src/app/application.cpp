#include "application.h"

#include "mainwindow/formwl.h"

#include <QCoreApplication>

Application::Application(const Config &config, Prompter *prompter, Clock *clock, QObject *parent)
    : QObject(parent), m_config(config), m_prompter(prompter),
      m_clock(clock ? clock : &m_systemClock), m_db(config) {
    m_db.setFailureHandler([this](const QString &) { connectionFailed(); });
}

Application::~Application() {
    for (const QPointer<QWidget> &w : std::as_const(m_windows))
        delete w.data();
}

void Application::connectionFailed() {
    m_prompter->tell(QStringLiteral("网络连接失败，请检查网络配置是否完好！"),
                     QStringLiteral("Ostrelle"), Prompter::Icon::Information);
    endProgram();
}

void Application::start() {
    m_db.openConn();
}

Formwl *Application::showMainWindow() {
    if (auto *existing = qobject_cast<Formwl *>(window(QStringLiteral("Formwl")))) {
        existing->showMaximized();
        existing->raise();
        existing->activateWindow();
        return existing;
    }
    auto *w = track(new Formwl(context()));
    connect(w, &Formwl::unloaded, this, &Application::endProgram);
    w->load();
    if (m_ended)
        return nullptr;
    w->showMaximized();
    return w;
}

void Application::endProgram() {
    if (m_ended)
        return;
    m_ended = true;
    for (const QPointer<QWidget> &w : std::as_const(m_windows)) {
        if (w) {
            w->hide();
            w->deleteLater();
        }
    }
    Q_EMIT programEnded();
    QCoreApplication::exit(0);
}

QList<QWidget *> Application::windows() const {
    QList<QWidget *> out;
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
