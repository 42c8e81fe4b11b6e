/*
 * Connects the avatar ImageBox to AvatarCommand. The constructor routes the box's click to run and
 * its mouse moves to showLevel, and the AvatarWindow overrides let the command test and show
 * pictures through QPixmap.
 */
#include "mainwindow/avatarcommands.h"

#include "mainwindow/imagebox.h"

#include <QPixmap>

MainWindowAvatarCommands::MainWindowAvatarCommands(AppContext ctx, ImageBox &avatar,
                                                   QObject *parent)
    : QObject(parent), m_ctx(ctx), m_avatar(avatar) {
    connect(&m_avatar, &ImageBox::clicked, this, &MainWindowAvatarCommands::run);
    connect(&m_avatar, &ImageBox::mouseMoved, this, &MainWindowAvatarCommands::showLevel);
}

Result MainWindowAvatarCommands::run() {
    // A new command is built on each click, with this object as its window.
    AvatarCommand command(m_ctx, *this);
    return command.run();
}

void MainWindowAvatarCommands::showLevel() {
    m_avatar.setToolTip(AvatarCommand::tooltip(m_ctx.session.levelText));
}

bool MainWindowAvatarCommands::canShowPicture(const QByteArray &bytes) const {
    QPixmap picture;
    // Only reports whether the bytes decode; the decoded picture is discarded.
    return picture.loadFromData(bytes);
}

bool MainWindowAvatarCommands::showAvatarFile(const QString &path) {
    // Read as the window's load reads it: by content, whatever the name says.
    QPixmap picture;
    if (!picture.load(path))
        return false;
    m_avatar.setPicture(picture);
    return true;
}
