#pragma once

#include "appcontext.h"

#include <QPixmap>
#include <QWidget>

class QLabel;
class QTimer;
class SignInRecorder;

// The start-up splash after a sign-in. Its load puts the launcher on the desktop, opens the
// connection and starts recording the sign-in; then a 150 ms timer steps through the status
// texts, asks for the main window at tick 10 and closes the splash at tick 19.
class SplashWindow : public QWidget {
    Q_OBJECT
public:
    explicit SplashWindow(AppContext ctx, QWidget *parent = nullptr);

    // False when the database cannot be reached (the application tells the user).
    bool load();

    int ticks() const { return m_ticks; }
    SignInRecorder *recorder() const { return m_recorder; }

    // One step of Timer1; public so that tests can step without waiting.
    void tick();

Q_SIGNALS:
    void mainWindowRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void createLauncher();

    AppContext m_ctx;
    QPixmap m_background;
    QLabel *m_stepLabel;
    QLabel *m_detailLabel;
    QLabel *m_aboutLabel;
    QTimer *m_timer;
    SignInRecorder *m_recorder = nullptr;
    quint16 m_ticks = 0;
};
