#include "servicestorage.h"

#include <QThread>

ServiceStorage::ServiceStorage(const Config &config)
    : m_link({config.serviceUrl, config.serviceCaFile, config.serviceTimeoutMs}),
      m_accounts(m_link), m_folders(m_link), m_files(m_link), m_transfers(m_link),
      m_url(config.serviceUrl), m_home(QThread::currentThread()) {
    // The health call answers while the service's database is away: every later call can
    // find that the service is gone, as a database of one's own is found gone at any command.
    m_link.onNoConnection([this](const QString &reason) { lost(reason); });
}

Result ServiceStorage::open() {
    // Not a connection that failed: one that is never made. The login window says why.
    if (const QString refusal = ServiceClient::refusalOf(m_link.settings().url); !refusal.isEmpty())
        return Result::failure(refusal, Result::Code::Refused);
    ServiceClient client = m_link.client();
    const ServiceClient::Response health =
        client.request("GET", QStringLiteral("/v1/health"), QByteArray());
    if (health.ok())
        return Result::success();
    const QString reason = QStringLiteral("无法连接服务");
    lost(reason);
    return Result::failure(reason, Result::Code::NoConnection);
}

void ServiceStorage::lost(const QString &reason) {
    // A transfer's thread tells its own failure; the handler belongs to the windows' thread.
    if (!m_onFailure || m_failureReported || QThread::currentThread() != m_home)
        return;
    m_failureReported = true;
    m_onFailure(reason + QStringLiteral("（") + m_url + QStringLiteral("）"));
}
