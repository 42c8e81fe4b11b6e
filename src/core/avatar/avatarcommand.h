#pragma once

#include "appcontext.h"

#include <QByteArray>
#include <QString>

// What the avatar command needs of the main window, without widgets.
class AvatarWindow {
public:
    virtual ~AvatarWindow() = default;

    // Whether these bytes decode as a picture the window can show.
    virtual bool canShowPicture(const QByteArray &bytes) const = 0;
    // Loads the local avatar file as the picture of Image3; false when it cannot.
    virtual bool showAvatarFile(const QString &path) = 0;
};

// Setting the user's avatar: a picture file of less than 1 MB goes into name.tx, is read back
// from there into the local avatar file and shown. A file that is not a picture is refused
// before anything is stored, so neither tx nor the local file ever holds one.
class AvatarCommand {
public:
    static constexpr qint64 sizeLimit = 1048576; // refused from this many bytes on

    AvatarCommand(const AppContext &context, AvatarWindow &window);

    // The command behind a click on Image3; true when the avatar was set.
    bool run();

    // "touxiang.gif" in the application's data folder.
    static QString localAvatarPath(const Config &config);
    // The tooltip of the avatar: the level followed by 共享升级.
    static QString tooltip(const QString &levelText);

private:
    enum class Outcome { Done, Refused, Failed, NoConnection };
    Outcome attempt(const QString &path);
    // Writes tx and reads it back in one transaction: the field keeps its old value unless
    // the bytes read back are exactly the bytes chosen. The bytes read back go to *stored.
    bool storeInAccount(const QByteArray &bytes, QByteArray *stored);
    bool writeLocalFile(const QByteArray &bytes);

    AppContext m_ctx;
    AvatarWindow &m_window;
    QString m_error;
};
