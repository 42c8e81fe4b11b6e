#include "accountcalls.h"

#include "accounts/accountrules.h"
#include "accounts/sqlaccounts.h"
#include "accounts/sqlaccountstore.h"
#include "avatar/avatarcommand.h"
#include "database/database.h"
#include "service.h"
#include "servicelog.h"
#include "throttle.h"
#include "tokens.h"

#include "http.h"

#include <QDateTime>
#include <QJsonObject>

using Request = HttpRequest;
using Response = HttpResponse;

namespace {

QString text(const QJsonObject &o, const char *key) {
    return o.value(QLatin1String(key)).toString();
}

void failed(Response &res, const QString &reason, const QString &userText) {
    Service::error(res, Result::failure(reason), userText);
}

// The NoConnection answer, or the generic failure with the database's reason logged.
void answer(Response &res, const Result &outcome, const QString &failedText) {
    if (outcome == Result::Code::NoConnection)
        Service::error(res, outcome, failedText);
    else
        failed(res, outcome.reason, failedText);
}

void throttled(Response &res, qint64 seconds,
               const QString &text = QStringLiteral("登录尝试过于频繁，请稍后再试！")) {
    res.setHeader("Retry-After", std::to_string(seconds));
    Service::error(res, 429, QStringLiteral("throttled"), text);
}

void releaseAttempt(SignInThrottle &throttle, const SignInThrottle::Reservation &taken) {
    if (const Result released = throttle.release(taken); !released)
        qCWarning(lcThrottle) << "an attempt stays counted:" << released.reason;
}

// The session token, and the remember token when asked for, of an account that just signed in.
// A session made by a remember token is a resumed one: it cannot make another remember token.
void issueTokens(Service &service, Response &res, const Account &account, bool remember,
                 Tokens::Kind sessionKind = Tokens::Kind::Session) {
    Database &db = service.db();
    const qint64 now = Service::now();
    // Expired tokens go now and then; one sign-in is as good a time as any.
    if (const Result purged = Tokens::purge(db, now); !purged)
        qCWarning(lcTokens) << "expired tokens stay:" << purged.reason;
    const Fetched<Tokens::Issued> session = Tokens::issue(
        db, account.user, account.key, sessionKind, service.config().sessionSeconds, now);
    if (!session.ok()) {
        Service::error(res, session.result, QStringLiteral("登录失败，请稍后重试！"));
        return;
    }
    QJsonObject out{{QStringLiteral("user"), account.user},
                    {QStringLiteral("session"), session.value.token},
                    {QStringLiteral("sessionExpires"), session.value.expires}};
    if (remember) {
        const Fetched<Tokens::Issued> kept =
            Tokens::issue(db, account.user, account.key, Tokens::Kind::Remember,
                          service.config().rememberSeconds, now);
        if (!kept.ok()) {
            Tokens::end(db, session.value.token);
            Service::error(res, kept.result, QStringLiteral("登录失败，请稍后重试！"));
            return;
        }
        out.insert(QStringLiteral("remember"), kept.value.token);
        out.insert(QStringLiteral("rememberExpires"), kept.value.expires);
    }
    Service::reply(res, 200, out);
}

// POST /v1/accounts {name, password, repeat}: the registration rules, then the account.
void registerAccount(Service &service, const Request &req, Response &res) {
    QJsonObject in;
    if (!Service::body(req, res, &in))
        return;
    const QString name = text(in, "name");
    const QString password = text(in, "password");
    const QString repeat = text(in, "repeat");
    if (AccountRules::registrationRefused(name, password, repeat)) {
        Service::error(res, 400, QStringLiteral("refused"),
                       QStringLiteral("您的输入出现如下错误:\r\n"
                                      "1密码过于简单;\r\n"
                                      "2账户为中文;\r\n"
                                      "3两次输入的密码不一致;\r\n"
                                      "4用户名和密码为空;"));
        return;
    }
    const QString problem = AccountRules::registrationProblem(name, password, repeat);
    if (!problem.isEmpty()) {
        Service::error(res, 400, QStringLiteral("refused"), problem);
        return;
    }
    Database &db = service.db();
    // Each registration costs a password hash and a row: an address makes a few, then waits.
    SignInThrottle throttle(db, service.config());
    const Fetched<SignInThrottle::Reservation> reserved =
        throttle.reserveRegistration(service.address(req), Service::now());
    if (!reserved.ok()) {
        Service::error(res, reserved.result, QStringLiteral("注册失败，请稍后重试！"));
        return;
    }
    const SignInThrottle::Reservation &taken = reserved.value;
    if (taken.wait > 0) {
        throttled(res, taken.wait, QStringLiteral("注册过于频繁，请稍后再试！"));
        return;
    }
    SqlAccounts accounts(db);
    Fetched<Account> created{{}, accounts.checkName(name)};
    if (created.ok()) {
        const HashingSlot slot(service);
        created = accounts.create(name, password);
    }
    const Result &outcome = created.result;
    switch (outcome.code) {
    case Result::Code::Ok:
        qCInfo(lcService) << "an account was registered";
        Service::reply(res, 201, {{QStringLiteral("user"), created.value.user}});
        return;
    case Result::Code::Taken:
        Service::error(res, 409, QStringLiteral("taken"),
                       QStringLiteral("您输入的用户名已存在，请换名！"));
        return;
    case Result::Code::Refused:
        Service::error(res, 400, QStringLiteral("refused"), outcome.reason);
        return;
    default:
        releaseAttempt(throttle, taken);
        answer(res, outcome, QStringLiteral("注册失败，请稍后重试！"));
    }
}

// POST /v1/sessions {name, password, remember}: the password verified here against its hash;
// a session token, and a remember token when asked for.
void signIn(Service &service, const Request &req, Response &res) {
    QJsonObject in;
    if (!Service::body(req, res, &in))
        return;
    const QString name = text(in, "name");
    const QString password = text(in, "password");
    const bool remember = in.value(QStringLiteral("remember")).toBool();
    const QString problem = AccountRules::signInProblem(name, password);
    if (!problem.isEmpty()) {
        Service::error(res, 400, QStringLiteral("refused"), problem);
        return;
    }
    Database &db = service.db();
    const QString address = service.address(req);
    SignInThrottle throttle(db, service.config());
    // The attempt is counted before the password is checked: guesses sent at once get no more
    // checks than the count allows. A wrong one stays counted.
    const Fetched<SignInThrottle::Reservation> reserved =
        throttle.reserve(name, address, Service::now());
    if (!reserved.ok()) {
        Service::error(res, reserved.result, QStringLiteral("登录失败，请稍后重试！"));
        return;
    }
    const SignInThrottle::Reservation &taken = reserved.value;
    if (taken.wait > 0) {
        throttled(res, taken.wait);
        return;
    }
    SqlAccounts accounts(db);
    Fetched<Account> signedIn;
    {
        const HashingSlot slot(service);
        signedIn = accounts.signIn(name, password);
    }
    const Result &outcome = signedIn.result;
    const Account &account = signedIn.value;
    switch (outcome.code) {
    case Result::Code::Ok:
        if (const Result cleared = throttle.succeeded(name, address, taken); !cleared)
            qCWarning(lcThrottle) << "failures not cleared:" << cleared.reason;
        if (const Result purged = throttle.purge(Service::now()); !purged)
            qCWarning(lcThrottle) << "old failures stay:" << purged.reason;
        issueTokens(service, res, account, remember);
        return;
    case Result::Code::NotFound:
        Service::error(res, 401, QStringLiteral("not-found"),
                       QStringLiteral("您输入的账号或者密码不正确，请重新输入！"));
        return;
    case Result::Code::Refused:
        releaseAttempt(throttle, taken);
        Service::error(res, 400, QStringLiteral("refused"), outcome.reason);
        return;
    default:
        releaseAttempt(throttle, taken);
        answer(res, outcome, QStringLiteral("登录失败，请稍后重试！"));
    }
}

// POST /v1/sessions/remembered, bearing a remember token: a new session token. The remember
// token stays as it is until it expires, is ended, or the password changes.
void signInRemembered(Service &service, const Request &req, Response &res) {
    const std::optional<Tokens::Owner> owner = service.caller(req, res, Tokens::Kind::Remember);
    if (!owner)
        return;
    issueTokens(service, res, {owner->user, owner->stored}, false, Tokens::Kind::Resumed);
}

// DELETE /v1/sessions/current: ends the token the request bears, of either kind.
void signOut(Service &service, const Request &req, Response &res) {
    if (!service.caller(req, res, std::nullopt))
        return;
    const Result ended = Tokens::end(service.db(), Tokens::bearer(req.header("Authorization")));
    if (!ended) {
        Service::error(res, ended, QStringLiteral("退出失败，请稍后重试！"));
        return;
    }
    Service::reply(res, 200, {});
}

// PUT /v1/account/password {old, new, repeat}: the checks of the password window in their
// order, the old password verified against the hash; every token of the account ends with it.
void changePassword(Service &service, const Request &req, Response &res) {
    QJsonObject in;
    const std::optional<Tokens::Owner> owner = service.callerWithBody(req, res, &in);
    if (!owner)
        return;
    Database &db = service.db();
    const QString address = service.address(req);
    // A session token is no licence to guess the password it was made under.
    SignInThrottle throttle(db, service.config());
    const Fetched<SignInThrottle::Reservation> reserved =
        throttle.reserve(owner->user, address, Service::now());
    if (!reserved.ok()) {
        Service::error(res, reserved.result,
                       QStringLiteral("密码设置失败，原密码未改变，请稍后重试！"));
        return;
    }
    const SignInThrottle::Reservation &taken = reserved.value;
    if (taken.wait > 0) {
        throttled(res, taken.wait);
        return;
    }
    QString problem;
    AccountRules::PasswordChange checked = AccountRules::PasswordChange::Empty;
    {
        const HashingSlot slot(service);
        checked = AccountRules::checkPasswordChange(text(in, "old"), text(in, "new"),
                                                    text(in, "repeat"), owner->stored, &problem);
    }
    // Only a wrong old password stays counted.
    if (checked != AccountRules::PasswordChange::WrongOld)
        releaseAttempt(throttle, taken);
    switch (checked) {
    case AccountRules::PasswordChange::Ok:
        break;
    case AccountRules::PasswordChange::Empty:
        Service::error(res, 400, QStringLiteral("refused"),
                       QStringLiteral("您输入的密码不能为空！"));
        return;
    case AccountRules::PasswordChange::Unfit:
        Service::error(res, 400, QStringLiteral("refused"), problem);
        return;
    case AccountRules::PasswordChange::TooSimple:
        Service::error(res, 400, QStringLiteral("refused"),
                       QStringLiteral("您输入的密码过于简单，请重新输入！"));
        return;
    case AccountRules::PasswordChange::Differ:
        Service::error(res, 400, QStringLiteral("refused"),
                       QStringLiteral("您输入的两次密码不一致，请重新输入！"));
        return;
    case AccountRules::PasswordChange::WrongOld:
        Service::error(res, 403, QStringLiteral("wrong-old"),
                       QStringLiteral("您输入的原密码不正确，请请重新输入！"));
        return;
    }
    SqlAccounts accounts(db);
    Result outcome;
    {
        const HashingSlot slot(service);
        outcome =
            accounts.changePassword({owner->user, owner->stored}, text(in, "old"), text(in, "new"))
                .result;
    }
    if (outcome == Result::Code::Refused) {
        Service::error(res, 400, QStringLiteral("refused"), outcome.reason);
        return;
    }
    if (!outcome.ok()) {
        // NotFound: the password changed elsewhere meanwhile, and this one stays.
        answer(res,
               outcome == Result::Code::NotFound
                   ? Result::failure(QStringLiteral("the password changed meanwhile"))
                   : outcome,
               QStringLiteral("密码设置失败，原密码未改变，请稍后重试！"));
        return;
    }
    // The tokens no longer match the password (each is sealed with the one it was made under);
    // their rows go too.
    if (const Result ended = Tokens::endAll(db, owner->user); !ended)
        qCWarning(lcTokens) << "tokens of a changed password stay until they expire:"
                            << ended.reason;
    Service::reply(res, 200,
                   {{QStringLiteral("reason"), QStringLiteral("密码设置完成，请重新登陆！")}});
}

// POST /v1/account/signin-record: the time of this server and the address it sees, with the
// place from table ip, into the caller's record.
void recordSignIn(Service &service, const Request &req, Response &res) {
    const std::optional<Tokens::Owner> owner = service.caller(req, res);
    if (!owner)
        return;
    const QString address = service.address(req);
    const Fetched<SignInWritten> written =
        SqlAccounts(service.db())
            .recordSignIn({owner->user, owner->stored}, QDateTime::currentDateTime(), address);
    if (!written.ok()) {
        failed(res, written.result.reason, QStringLiteral("登录记录没有写入"));
        return;
    }
    Service::reply(res, 200,
                   {{QStringLiteral("ip"), written.value.ip ? address : QString()},
                    {QStringLiteral("placeKnown"), written.value.dz}});
}

// GET /v1/account/level: the caller's points, which are its level; null when unknown.
void level(Service &service, const Request &req, Response &res) {
    const std::optional<Tokens::Owner> owner = service.caller(req, res);
    if (!owner)
        return;
    SqlAccountStore store(service.db());
    const Fetched<std::optional<QString>> points = store.level(owner->user);
    if (!points.ok()) {
        Service::error(res, points.result, QStringLiteral("等级读取失败"));
        return;
    }
    Service::reply(res, 200,
                   {{QStringLiteral("level"),
                     points.value ? QJsonValue(*points.value) : QJsonValue(QJsonValue::Null)}});
}

// GET /v1/account/avatar: the caller's picture as it is stored; 404 when there is none.
void avatar(Service &service, const Request &req, Response &res) {
    const std::optional<Tokens::Owner> owner = service.caller(req, res);
    if (!owner)
        return;
    const Fetched<QByteArray> stored = SqlAccountStore(service.db()).avatar(owner->user);
    if (!stored.ok()) {
        failed(res, stored.result.reason, QStringLiteral("头像读取失败"));
        return;
    }
    const QByteArray &picture = stored.value;
    if (picture.isEmpty()) {
        Service::error(res, 404, QStringLiteral("not-found"), QStringLiteral("没有头像"));
        return;
    }
    res.status = 200;
    res.setContent(picture.toStdString(), "application/octet-stream");
}

// PUT /v1/account/avatar, the picture's bytes as the body (less than 1 MiB; a longer body is
// refused unread): the caller's tx.
void setAvatar(Service &service, const Request &req, Response &res) {
    const std::optional<Tokens::Owner> owner = service.caller(req, res);
    if (!owner)
        return;
    const QByteArray picture = QByteArray::fromStdString(req.body);
    if (picture.isEmpty()) {
        Service::error(res, 400, QStringLiteral("refused"), QStringLiteral("头像图片是空的"));
        return;
    }
    SqlAccountStore store(service.db());
    const Fetched<QByteArray> stored = store.setAvatar(owner->user, picture);
    if (!stored.ok()) {
        Service::error(res, stored.result, QStringLiteral("头像设置失败"));
        return;
    }
    if (stored.value != picture) {
        failed(res, QStringLiteral("the avatar read back differs"), QStringLiteral("头像设置失败"));
        return;
    }
    Service::reply(res, 200, {{QStringLiteral("size"), qint64(stored.value.size())}});
}

// POST /v1/account/remembered {previous}: a remember token for the caller's account, for the
// automatic sign-in of its next run. The previous token of the caller's that the client held
// ends with it. Only a session that the password made a moment ago may ask, once: a session
// taken from a client, or made by a remember token, cannot make itself a token that outlives
// it and renews itself.
void remember(Service &service, const Request &req, Response &res) {
    QJsonObject in;
    const std::optional<Tokens::Owner> owner = service.callerWithBody(req, res, &in);
    if (!owner)
        return;
    Database &db = service.db();
    const Result right =
        Tokens::takeRememberRight(db, Tokens::bearer(req.header("Authorization")), Service::now());
    if (right == Result::Code::NotFound) {
        Service::error(res, 403, QStringLiteral("password-needed"),
                       QStringLiteral("只有用密码登录时才能记住账号，请重新登录！"));
        return;
    }
    if (!right) {
        Service::error(res, right, QStringLiteral("自动登录设置失败"));
        return;
    }
    const QString previous = text(in, "previous");
    if (!previous.isEmpty()) {
        const Fetched<Tokens::Owner> held =
            Tokens::check(db, previous, Tokens::Kind::Remember, Service::now());
        // Another account's token is not the caller's to end.
        if (held.ok() && held.value.user == owner->user)
            if (const Result ended = Tokens::end(db, previous); !ended)
                qCWarning(lcTokens) << "a replaced remember token stays:" << ended.reason;
    }
    const Fetched<Tokens::Issued> kept =
        Tokens::issue(db, owner->user, owner->stored, Tokens::Kind::Remember,
                      service.config().rememberSeconds, Service::now());
    if (!kept.ok()) {
        Service::error(res, kept.result, QStringLiteral("自动登录设置失败"));
        return;
    }
    Service::reply(res, 200,
                   {{QStringLiteral("remember"), kept.value.token},
                    {QStringLiteral("rememberExpires"), kept.value.expires}});
}

// DELETE /v1/account/remembered: ends every remember token of the caller's account.
void forget(Service &service, const Request &req, Response &res) {
    const std::optional<Tokens::Owner> owner = service.caller(req, res);
    if (!owner)
        return;
    const Result ended = Tokens::endAll(service.db(), owner->user, Tokens::Kind::Remember);
    if (!ended) {
        Service::error(res, ended, QStringLiteral("自动登录取消失败"));
        return;
    }
    Service::reply(res, 200, {});
}

} // namespace

void addAccountCalls(Service &service) {
    service.addKept("POST", "/v1/accounts", registerAccount, Service::KeyedBy::NameInBody);
    service.add("POST", "/v1/sessions", signIn);
    service.add("POST", "/v1/sessions/remembered", signInRemembered);
    service.add("DELETE", "/v1/sessions/current", signOut);
    service.add("POST", "/v1/account/remembered", remember);
    service.add("DELETE", "/v1/account/remembered", forget);
    service.addKept("PUT", "/v1/account/password", changePassword);
    service.add("POST", "/v1/account/signin-record", recordSignIn);
    service.add("GET", "/v1/account/level", level);
    service.add("GET", "/v1/account/avatar", avatar);
    service.addKept("PUT", "/v1/account/avatar", setAvatar, Service::KeyedBy::Session,
                    AvatarCommand::sizeLimit - 1, QStringLiteral("请您选择小于1M头像图片！"));
}
