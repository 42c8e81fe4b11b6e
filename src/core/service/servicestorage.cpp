#include "servicestorage.h"

ServiceStorage::ServiceStorage(const Config &config)
    : m_link({config.serviceUrl, config.serviceCaFile, config.serviceTimeoutMs}),
      m_accounts(m_link), m_folders(m_link), m_files(m_link), m_transfers(m_link) {}

Result ServiceStorage::open() {
    ServiceClient client = m_link.client();
    const ServiceClient::Response health =
        client.request("GET", QStringLiteral("/v1/health"), QByteArray());
    if (health.ok())
        return Result::success();
    const QString reason = health.reason.isEmpty() ? QStringLiteral("服务没有回答") : health.reason;
    if (m_onFailure && !m_failureReported) {
        m_failureReported = true;
        m_onFailure(reason);
    }
    return Result::failure(reason, Result::Code::NoConnection);
}
