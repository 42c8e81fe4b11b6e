#pragma once

#include "avatar/avatarcommand.h"

#include <QObject>

class ImageBox;

// The avatar Image3 of the main window: a click sets the avatar, a mouse move shows the level
// as its tooltip.
class MainWindowAvatarCommands : public QObject, private AvatarWindow {
    Q_OBJECT
public:
    MainWindowAvatarCommands(AppContext ctx, ImageBox &avatar, QObject *parent = nullptr);

    Result run();

private:
    void showLevel();
    bool canShowPicture(const QByteArray &bytes) const override;
    bool showAvatarFile(const QString &path) override;

    AppContext m_ctx;
    ImageBox &m_avatar;
};
