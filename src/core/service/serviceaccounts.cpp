/*
 * Carries the application's account and folder calls to the service through a ServiceClient taken
 * from the shared link, and turns the answers into Account, folder and sign-in results. Each call
 * takes a client from m_link, bearing an account's key when one is given, and passes what comes
 * back through m_link.heard before returning it. Signing in, registering and changing the password
 * all end in signedIn. signedIn makes the new session the link's token, so later calls bear it. A
 * failed sign-in leaves the link's token as it was.
 */
#include "serviceaccounts.h"

// On failure the sign-in's own result is passed on with an empty Account. On success the session
// becomes the link's token before the Account is built, so the key the Account carries and the
// token later calls bear are the same.
Fetched<Account> ServiceAccounts::signedIn(const Fetched<ServiceClient::SignedIn> &in) {
    if (!in.ok())
        return {{}, in.result};
    m_link.setSessionToken(in.value.session);
    return Fetched<Account>::of({in.value.user, in.value.session});
}

Fetched<Account> ServiceAccounts::signIn(const QString &name, const QString &password) {
    ServiceClient client = m_link.client();
    // remember is false here, so this sign-in asks the service for no remembered token; remember()
    // asks for one separately.
    return m_link.heard(signedIn(client.signIn(name, password, false)));
}

Fetched<Account> ServiceAccounts::signInRemembered(const QString &name, const QString &token) {
    ServiceClient client = m_link.client();
    const Fetched<ServiceClient::SignedIn> in = m_link.heard(client.signInRemembered(token));
    // The names are compared without regard to case, so a token that signs in as "Alice" is
    // accepted for a settings entry named "alice".
    if (in.ok() && in.value.user.compare(name, Qt::CaseInsensitive) != 0) {
        // Somebody else's token in this settings file: not this account's sign-in.
        client.signOut(in.value.session);
        // The stray session is ended before returning. The caller gets NotFound, the same code a
        // token rejected with 401 or 404 gets through resultOf.
        return {{}, Result::of(Result::Code::NotFound)};
    }
    // Only when the name matches does the session become the link's token.
    return signedIn(in);
}

Fetched<QString> ServiceAccounts::remember(const Account &account, const QString &previous) {
    return m_link.heard(m_link.client(account.key).remember(previous));
}

Result ServiceAccounts::forget(const Account &account) {
    return m_link.heard(m_link.client(account.key).forget());
}

Fetched<Account> ServiceAccounts::create(const QString &name, const QString &password) {
    ServiceClient client = m_link.client();
    const Result made = m_link.heard(client.registerAccount(name, password, password));
    // A 409 from the service means the name is in use: it becomes Taken with the service's reason,
    // and any other failure passes on unchanged. lastResponse is read from the same client, so it
    // is the answer to the register call.
    if (!made.ok())
        return {{},
                client.lastResponse().status == 409
                    ? Result::failure(made.reason, Result::Code::Taken)
                    : made};
    // Signing in straight after registering makes the returned Account bear a session, and makes
    // that session the link's token.
    return m_link.heard(signedIn(client.signIn(name, password, false)));
}

Fetched<Account> ServiceAccounts::changePassword(const Account &account, const QString &oldPassword,
                                                 const QString &newPassword) {
    ServiceClient client = m_link.client(account.key);
    client.setUser(account.user);
    const Result done = m_link.heard(client.changePassword(oldPassword, newPassword, newPassword));
    if (!done.ok()) {
        // The one refusal the window does not check itself.
        if (client.lastResponse().status == 403)
            return Fetched<Account>::failure(wrongOldPasswordText(), Result::Code::Refused);
        // Any other failure is passed on with the service's own reason.
        return {{}, done};
    }
    // The client clears its token once the change succeeds, so the account signs in again with the
    // new password. The session in the returned Account replaces the old one.
    return m_link.heard(signedIn(client.signIn(account.user, newPassword, false)));
}

Fetched<std::optional<QString>> ServiceAccounts::level(const Account &account) {
    return m_link.heard(m_link.client(account.key).level());
}

Fetched<QByteArray> ServiceAccounts::setAvatar(const Account &account, const QByteArray &picture) {
    ServiceClient client = m_link.client(account.key);
    // The picture is read back once it is stored, so the caller gets the service's copy rather
    // than the bytes it sent.
    if (const Result set = m_link.heard(client.setAvatar(picture)); !set.ok())
        return {{}, set};
    return m_link.heard(client.avatar());
}

Fetched<SignInWritten> ServiceAccounts::recordSignIn(const Account &account, const QDateTime &,
                                                     const std::optional<QString> &) {
    const Fetched<ServiceClient::Recorded> recorded =
        m_link.heard(m_link.client(account.key).recordSignIn());
    if (!recorded.ok())
        return {{}, recorded.result};
    // Each flag follows what the service reports: ntime on any recorded sign-in, ip only for a
    // nonempty address, dz from placeKnown.
    SignInWritten written;
    written.ntime = true;
    written.ip = !recorded.value.ip.isEmpty();
    written.dz = recorded.value.placeKnown;
    return Fetched<SignInWritten>::of(written);
}

Fetched<QList<FolderRecord>> ServiceFolderStore::list(const QString &) {
    return m_link.heard(m_link.client().folders());
}

Result ServiceFolderStore::add(const QString &, const QString &name, qint64 parent) {
    return m_link.heard(m_link.client().addFolder(name, parent));
}

Fetched<std::optional<qint64>> ServiceFolderStore::find(const QString &user, const QString &name) {
    const Fetched<QList<FolderRecord>> all = list(user);
    if (!all.ok())
        return {{}, all.result};
    // The oldest folder of that name is the one with the smallest key.
    std::optional<qint64> found;
    // Every row is walked. Among rows whose wjj equals name and whose iad holds a value, the
    // smallest iad wins. Example: rows (3, "a"), (7, "a") and (null, "a") give 3. No match gives
    // an empty optional, still as a success.
    for (const FolderRecord &f : all.value)
        if (f.wjj.toString() == name && f.iad.isValid() && (!found || f.iad.toLongLong() < *found))
            found = f.iad.toLongLong();
    return Fetched<std::optional<qint64>>::of(found);
}

Fetched<int> ServiceFolderStore::remove(const QString &, qint64 iad) {
    const Result removed = m_link.heard(m_link.client().removeFolder(iad));
    // NotFound counts as zero removed rather than a failure, so removing a folder that is already
    // gone succeeds; a success counts as one.
    if (removed == Result::Code::NotFound)
        return Fetched<int>::of(0);
    if (!removed.ok())
        return {{}, removed};
    return Fetched<int>::of(1);
}
