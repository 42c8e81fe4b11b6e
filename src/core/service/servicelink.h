#pragma once

#include "service/serviceclient.h"

#include <QMutex>
#include <QString>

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

private:
    const ServiceClient::Settings m_settings;
    mutable QMutex m_mutex;
    QString m_token;
};
