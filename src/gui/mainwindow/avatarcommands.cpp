#include "mainwindow/avatarcommands.h"

#include "mainwindow/formwl.h"
#include "mainwindow/imagebox.h"

#include <QPixmap>

FormwlAvatarCommands::FormwlAvatarCommands(Formwl *window) : QObject(window), m_window(window) {
    connect(window->avatar(), &ImageBox::clicked, this, &FormwlAvatarCommands::run);
    connect(window->avatar(), &ImageBox::mouseMoved, this, &FormwlAvatarCommands::showLevel);
}

bool FormwlAvatarCommands::run() {
    AvatarCommand command(m_window->context(), *this);
    return command.run();
}

void FormwlAvatarCommands::showLevel() {
    m_window->avatar()->setToolTip(AvatarCommand::tooltip(m_window->context().session.levelText));
}

bool FormwlAvatarCommands::canShowPicture(const QByteArray &bytes) const {
    QPixmap picture;
    return picture.loadFromData(bytes);
}

bool FormwlAvatarCommands::showAvatarFile(const QString &path) {
    // Read as the window's load reads it: by content, whatever the name says.
    QPixmap picture;
    if (!picture.load(path))
        return false;
    m_window->avatar()->setPicture(picture);
    return true;
}
