#pragma once

#include "avatar/avatarcommand.h"

#include <QObject>

class Formwl;

// Connects the avatar Image3 of the main window: a click sets the avatar, a mouse move shows
// the level as its tooltip. The window owns it.
class FormwlAvatarCommands : public QObject, private AvatarWindow {
    Q_OBJECT
public:
    explicit FormwlAvatarCommands(Formwl *window);

    bool run();

private:
    void showLevel();
    bool canShowPicture(const QByteArray &bytes) const override;
    bool showAvatarFile(const QString &path) override;

    Formwl *m_window;
};
