#pragma once

#include "avatar/avatarcommand.h"

#include <QObject>

class MainWindow;

// Connects the avatar Image3 of the main window: a click sets the avatar, a mouse move shows
// the level as its tooltip. The window owns it.
class MainWindowAvatarCommands : public QObject, private AvatarWindow {
    Q_OBJECT
public:
    explicit MainWindowAvatarCommands(MainWindow *window);

    Result run();

private:
    void showLevel();
    bool canShowPicture(const QByteArray &bytes) const override;
    bool showAvatarFile(const QString &path) override;

    MainWindow *m_window;
};
