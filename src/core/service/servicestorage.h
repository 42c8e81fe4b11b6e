#pragma once

#include "service/serviceaccounts.h"
#include "service/servicefiles.h"
#include "service/servicelink.h"
#include "storage.h"

#include <functional>

// The deployment of a client that talks to the service alone (service/url): it holds no
// database login and no store account, only the service's address and its session token.
class ServiceStorage : public Storage {
public:
    explicit ServiceStorage(const Config &config);

    // Asks the service whether it answers; the first time it does not, the handler hears why.
    // Refused, asking nothing, for a service that would be spoken to in the clear.
    Result open() override;
    FileCatalogue &files() override { return m_files; }
    Accounts &accounts() override { return m_accounts; }
    FolderStore &folders() override { return m_folders; }
    FileTransfers &transfers() override { return m_transfers; }

    void onConnectionLost(std::function<void(const QString &)> handler) {
        m_onFailure = std::move(handler);
    }
    ServiceLink &link() { return m_link; }

private:
    ServiceLink m_link;
    ServiceAccounts m_accounts;
    ServiceFolderStore m_folders;
    ServiceFileCatalogue m_files;
    ServiceTransfers m_transfers;
    std::function<void(const QString &)> m_onFailure;
    bool m_failureReported = false;
};
