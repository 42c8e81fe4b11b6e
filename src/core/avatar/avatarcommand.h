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

    // The command behind a click on Image3. The user has been told how it ended, and the
    // reason is the text told: Ok when the avatar was set, Cancelled when the question was
    // declined or no file chosen, Refused for a file too big or no picture, Failed when it
    // failed twice. NoConnection is told by the application.
    Result run();

    // "touxiang.gif" in the application's data folder.
    static QString localAvatarPath(const Config &config);
    // The tooltip of the avatar: the level followed by 共享升级.
    static QString tooltip(const QString &levelText);

private:
    // One try with the chosen file. A Failed reason is not told yet: the command tries again.
    Result attempt(const QString &path);
    // Writes tx and reads it back in one transaction: the field keeps its old value unless
    // the bytes read back are exactly the bytes chosen. Gives the bytes read back.
    Fetched<QByteArray> storeInAccount(const QByteArray &bytes);
    Result writeLocalFile(const QByteArray &bytes);
    // Tells text and answers it as a refusal.
    Result refuse(const QString &text);

    AppContext m_ctx;
    AvatarWindow &m_window;
};
