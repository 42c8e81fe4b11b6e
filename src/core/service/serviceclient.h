#pragma once

#include "catalogue/filecatalogue.h"
#include "fileops/filetransfers.h"
#include "folders/foldertree.h"
#include "result.h"
#include "store/storechannel.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>
#include <optional>

class QFile;

// The client of the service (ostrelled) for the account calls, over HTTPS with libcurl. The
// service keeps the database; the client holds its address and, once signed in, a session
// token, which every later call bears. Calls block until the answer or the time-out; run them
// off the window's thread. A refusal of the service comes back as a Result whose reason is the
// service's own user text.
class ServiceClient {
public:
    struct Settings {
        QString url;           // https://host:port (plain http:// only to a loopback service)
        QString caFile;        // certificates to trust besides the system's
        int timeoutMs = 30000; // a call; a file may stall twice as long
    };

    // A raw answer: the HTTP status (0 when none arrived), the body, and for an error the
    // service's code ("not-found", "throttled", ...) and reason.
    struct Response {
        int status = 0;
        QByteArray body;
        QString code;
        QString reason;
        qint64 retryAfter = 0; // seconds, from a 429
        bool sent = false;     // the request (a store: all its file) left for the service
        bool ok() const { return status >= 200 && status < 300; }
    };

    struct SignedIn {
        QString user;
        QString session;
        qint64 sessionExpires = 0;
        QString remember; // empty unless asked for
        qint64 rememberExpires = 0;
    };

    // What a store settled on: the remote name (stamp + bare name), its stamp and the size text
    // of the record.
    struct Stored {
        QString name;
        qint64 stamp = 0;
        QString size;
    };

    struct Recorded {
        QString ip; // the address the service saw, when it is a dotted address
        bool placeKnown = false;
    };

    explicit ServiceClient(Settings settings);

    // Why no request may go to the service at url, empty when it may: every call carries a
    // password or a token, which plain http:// would send readable to anyone on the way. Plain
    // http:// is for a service on this machine (loopback) alone; the address is read as
    // libcurl reads it, so an address without a scheme is http:// too.
    static QString refusalOf(const QString &url);

    void setToken(const QString &token) { m_token = token; }
    QString token() const { return m_token; }
    // The account the client acts for, when the token it bears can no longer say (a
    // password change ends it): for asking what became of a call.
    void setUser(const QString &user) { m_user = user; }

    // Creates the account: Refused with the registration window's message for input its rules
    // refuse, or for a name that is taken.
    Result registerAccount(const QString &name, const QString &password, const QString &repeat);
    // Signs in; the session token becomes this client's token. NotFound for a wrong name or
    // password; Refused while the sign-in is throttled (lastResponse().retryAfter says how long).
    Fetched<SignedIn> signIn(const QString &name, const QString &password, bool remember);
    // Trades a remember token for a new session token, which becomes this client's token.
    Fetched<SignedIn> signInRemembered(const QString &rememberToken);
    // Ends this client's token (or the token given, such as a remember token).
    Result signOut(const QString &token = QString());
    // Changes the password; every token of the account ends with it, this client's too.
    Result changePassword(const QString &oldPassword, const QString &newPassword,
                          const QString &repeat);
    // A remember token for this client's account, for the automatic sign-in of a later run;
    // previous, a remember token of the account held until now, ends with it.
    Fetched<QString> remember(const QString &previous = QString());
    // Ends every remember token of this client's account.
    Result forget();
    // Records the sign-in: the service's time and the address it sees.
    Fetched<Recorded> recordSignIn();
    // The level (the points) as a decimal number; no value when the account has none.
    Fetched<std::optional<QString>> level();
    // The avatar picture; NotFound when the account has none.
    Fetched<QByteArray> avatar();
    Result setAvatar(const QByteArray &picture);

    // The account's folders, in the order the service gives them.
    Fetched<QList<FolderRecord>> folders();
    // Adds a folder below parent (0: at the top level), which must be one of the account's
    // own: NotFound when it is not.
    Result addFolder(const QString &name, qint64 parent);
    // Removes the account's folder iad, its own record only. NotFound when the account has no
    // such folder.
    Result removeFolder(qint64 iad);

    // The account's files of the folder whose tree node reads nodeText, as the list shows them.
    Fetched<QList<FileRow>> folderFiles(const QString &nodeText);
    // Every user's public files whose name holds keyword (its % and _ stay wildcards).
    Fetched<QList<FileRow>> publicFiles(const QString &keyword);
    // The account's first record of name; no value when it has none.
    Fetched<std::optional<FileRow>> ownRecord(const QString &name);
    // Stores localFile, streamed from the disk, under folderKey with remark; the service tries
    // the stamp firstStamp first and raises it while the name is taken. Refused, with the
    // service's text, for a record it would not write (before a byte is sent).
    Fetched<Stored> storeFile(const QString &localFile, const QString &folderKey,
                              const QString &remark, qint64 firstStamp,
                              const StoreChannel::Progress &progress = {},
                              const std::atomic_bool *cancel = nullptr);
    // Fetches the file name into localPath, streamed to the disk. From offset 0 the bytes go to
    // a hidden file that takes localPath's place once all have arrived; from a later offset
    // they follow the first offset bytes of localPath (a download that goes on where an
    // earlier one stopped). NotFound for a file the account may not read or that is not there.
    Result download(const QString &name, const QString &localPath, qint64 offset = 0,
                    const StoreChannel::Progress &progress = {},
                    const std::atomic_bool *cancel = nullptr);
    // Fetches the file name into localPath as a store channel's get() does (see
    // downloadResumably): through a hidden part that a later fetch of the same file continues,
    // localPath replaced only once the whole file is there. The service tells a file's length,
    // not its time: a part continues for the same name and length (a name is never given to
    // another file while a record holds it). NotFound for a file the account may not read or
    // that is not there.
    Result fetchFile(const QString &name, const QString &localPath,
                     const StoreChannel::Progress &progress = {},
                     const std::atomic_bool *cancel = nullptr);
    // Deletes the account's record of name, and the file when no other record names it.
    // refusePublic: refused too when the first record of the name is public (the list's
    // pop-up command). Refused with "您无权限删除此文件！" for a name of no record of the
    // account's own, or a copy handed to it.
    Fetched<FileTransfers::Removed> removeFile(const QString &name, bool refusePublic);
    // Makes the account's file public, with the points: Refused when it is public already or
    // not the account's. *earned, when given, receives the points it earned (none for a file
    // that earned them before).
    Result sharePublicly(const QString &name, int *earned = nullptr);
    // Hands a copy of the account's file to receiver, with the point: Refused when no account
    // has that name, it is the caller's own, receiver has the file already, or the file is not
    // the account's. *earned as above.
    Result shareWithUser(const QString &name, const QString &receiver, int *earned = nullptr);

    // One request as it stands, bearing token when it is not empty: for callers that need
    // more than the calls above, and for tests that send what no well-behaved client would.
    // headers: more header lines ("Range: bytes=0-9").
    Response request(const QByteArray &method, const QString &path, const QByteArray &body,
                     const QByteArray &contentType = "application/json",
                     const QString &token = QString(), const QList<QByteArray> &headers = {});
    Response lastResponse() const { return m_last; }
    // A fresh request key (22 random characters of base64url): one per action of the user.
    static QByteArray newRequestKey();

private:
    class Download;
    // What one GET of a file's bytes from an offset on came to.
    struct PartAnswer {
        Result result;
        qint64 announced = -1;  // the file's length as the service gave it (-1: not said)
        bool otherFile = false; // a range was asked of a file of wholeSize bytes; it is another
    };
    // The bytes of the file name from offset on, to sink. A ranged answer is taken only for a
    // file of wholeSize bytes.
    PartAnswer fetchPart(const QString &name, qint64 offset, qint64 wholeSize,
                         const StoreChannel::Sink &sink, const StoreChannel::Progress &progress,
                         const std::atomic_bool *cancel);

    // The file of a request that carries one: its body comes from upload, or a 2xx answer's
    // body goes to download.
    struct Transfer {
        QFile *upload = nullptr;
        QFile *download = nullptr;
        const StoreChannel::Sink *handOn = nullptr; // takes a 2xx answer's body instead
        qint64 offset = 0;                          // the first byte asked for
        qint64 wholeSize = -1;  // a ranged answer for a file of another length is refused
        qint64 announced = -1;  // out: the whole file's length as the answer gave it
        bool otherFile = false; // out: the range was refused for its length
        const StoreChannel::Progress *progress = nullptr;
        const std::atomic_bool *cancel = nullptr;
    };
    Response send(const QByteArray &method, const QString &path, const QByteArray &body,
                  const QByteArray &contentType, const QString &token, Transfer *transfer,
                  const QList<QByteArray> &headers = {});
    Response call(const QByteArray &method, const QString &path, const QJsonObject &body,
                  bool withToken = true);
    // A call that changes something, made under a request key of its own (one per action of
    // the user). After a time-out, a cut connection or a balancer that gave up on the service,
    // the service is asked what became of it before anything is told: its kept answer, or
    // that it never started (and now never will), or, when it cannot be asked, Unknown.
    Response keptCall(const QByteArray &method, const QString &path, const QJsonObject &body,
                      bool withToken = true);
    Response keptSend(const QByteArray &method, const QString &path, const QByteArray &body,
                      const QByteArray &contentType, bool withToken, Transfer *transfer);
    Response settle(const QByteArray &key, const Response &first, bool withToken);
    static bool outcomeUnknown(const Response &response);
    static Result resultOf(const Response &response);
    static Fetched<SignedIn> signedIn(const Response &response);

    Settings m_settings;
    QString m_token;
    QString m_user;
    Response m_last;
};
