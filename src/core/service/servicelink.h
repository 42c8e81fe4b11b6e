#pragma once

#include "service/serviceclient.h"

#include <QMutex>
#include <QString>

#include <functional>

// The service a client deployment talks to, and the session token of the account signed in on
// it. Every call makes a ServiceClient of its own, so the windows and the transfer threads never
// share one; the token is the one thing they share, behind a lock.
class ServiceLink {
public:
    explicit ServiceLink(ServiceClient::Settings settings) : m_settings(std::move(settings)) {}

    // A client bearing the session token (or token, when one is given).
    ServiceClient client(const QString &token = QString()) const {
        ServiceClient c(m_settings);
        c.setToken(token.isEmpty() ? sessionToken() : token);
        return c;
    }
    QString sessionToken() const {
        const QMutexLocker lock(&m_mutex);
        return m_token;
    }
    void setSessionToken(const QString &token) {
        const QMutexLocker lock(&m_mutex);
        m_token = token;
    }
    const ServiceClient::Settings &settings() const { return m_settings; }

    // Hears every NoConnection that the account, folder and catalogue calls answer, with its
    // reason: the service or its database is away, which the window's own command cannot mend.
    void onNoConnection(std::function<void(const QString &reason)> handler) {
        m_noConnection = std::move(handler);
    }
    Result heard(const Result &result) const {
        if (result == Result::Code::NoConnection && m_noConnection)
            m_noConnection(result.reason);
        return result;
    }
    template <typename T> Fetched<T> heard(Fetched<T> fetched) const {
        heard(fetched.result);
        return fetched;
    }

private:
    const ServiceClient::Settings m_settings;
    mutable QMutex m_mutex;
    QString m_token;
    std::function<void(const QString &)> m_noConnection;
};
