#include "mainwindow/avatarcommands.h"

#include "mainwindow/imagebox.h"
#include "mainwindow/mainwindow.h"

#include <QPixmap>

MainWindowAvatarCommands::MainWindowAvatarCommands(MainWindow *window)
    : QObject(window), m_window(window) {
    connect(window->avatar(), &ImageBox::clicked, this, &MainWindowAvatarCommands::run);
    connect(window->avatar(), &ImageBox::mouseMoved, this, &MainWindowAvatarCommands::showLevel);
}

Result MainWindowAvatarCommands::run() {
    AvatarCommand command(m_window->context(), *this);
    return command.run();
}

void MainWindowAvatarCommands::showLevel() {
    m_window->avatar()->setToolTip(AvatarCommand::tooltip(m_window->context().session.levelText));
}

bool MainWindowAvatarCommands::canShowPicture(const QByteArray &bytes) const {
    QPixmap picture;
    return picture.loadFromData(bytes);
}

bool MainWindowAvatarCommands::showAvatarFile(const QString &path) {
    // Read as the window's load reads it: by content, whatever the name says.
    QPixmap picture;
    if (!picture.load(path))
        return false;
    m_window->avatar()->setPicture(picture);
    return true;
}
