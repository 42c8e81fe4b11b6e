#pragma once

#include "folders/foldertree.h"
#include "result.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The client of the service (ostrelled) for the account calls, over HTTPS with libcurl. The
// service keeps the database; the client holds its address and, once signed in, a session
// token, which every later call bears. Calls block until the answer or the time-out; run them
// off the window's thread. A refusal of the service comes back as a Result whose reason is the
// service's own user text.
class ServiceClient {
public:
    struct Settings {
        QString url;    // https://host:port (plain http:// only to a loopback service)
        QString caFile; // certificates to trust besides the system's
        int timeoutMs = 30000;
    };

    // A raw answer: the HTTP status (0 when none arrived), the body, and for an error the
    // service's code ("not-found", "throttled", ...) and reason.
    struct Response {
        int status = 0;
        QByteArray body;
        QString code;
        QString reason;
        qint64 retryAfter = 0; // seconds, from a 429
        bool ok() const { return status >= 200 && status < 300; }
    };

    struct SignedIn {
        QString user;
        QString session;
        qint64 sessionExpires = 0;
        QString remember; // empty unless asked for
        qint64 rememberExpires = 0;
    };

    struct Recorded {
        QString ip; // the address the service saw, when it is a dotted address
        bool placeKnown = false;
    };

    explicit ServiceClient(Settings settings);

    void setToken(const QString &token) { m_token = token; }
    QString token() const { return m_token; }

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

    // One request as it stands, bearing token when it is not empty: for callers that need
    // more than the calls above, and for tests that send what no well-behaved client would.
    Response request(const QByteArray &method, const QString &path, const QByteArray &body,
                     const QByteArray &contentType = "application/json",
                     const QString &token = QString());
    Response lastResponse() const { return m_last; }

private:
    Response call(const QByteArray &method, const QString &path, const QJsonObject &body,
                  bool withToken = true);
    static Result resultOf(const Response &response);
    static Fetched<SignedIn> signedIn(const Response &response);

    Settings m_settings;
    QString m_token;
    Response m_last;
};
