#pragma once

#include "service/serviceaccounts.h"
#include "service/servicefiles.h"
#include "service/servicelink.h"
#include "storage.h"

#include <functional>

class QThread;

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

    // Hears, once, why the service cannot be reached or cannot reach its database, with its
    // address: from open() and from any call of the windows' thread that answers NoConnection.
    void onConnectionLost(std::function<void(const QString &why)> handler) {
        m_onFailure = std::move(handler);
    }
    ServiceLink &link() { return m_link; }

private:
    void lost(const QString &reason);

    ServiceLink m_link;
    ServiceAccounts m_accounts;
    ServiceFolderStore m_folders;
    ServiceFileCatalogue m_files;
    ServiceTransfers m_transfers;
    QString m_url;
    QThread *m_home; // the thread that made it: the windows'
    std::function<void(const QString &)> m_onFailure;
    bool m_failureReported = false;
};
