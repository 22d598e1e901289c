/*
 * Holds the one process-wide link through which sync operations are started, and the default link,
 * which hands each call to a LocalSyncClient. link() and registerLink() both work on the pointer
 * owned by registered().
 */
#include "sync/client/sync_client_link.h"

#include "sync/client/local_sync_client.h"

namespace {

// Returns the owning pointer by reference so that registerLink can replace it. The default is
// built on first use, not at program start.
std::unique_ptr<SyncClientLink> &registered()
{
    static std::unique_ptr<SyncClientLink> link =
        std::make_unique<LocalSyncClientLink>(LocalSyncClient::instance());
    return link;
}

} // namespace

LocalSyncClientLink::LocalSyncClientLink(LocalSyncClient &client)
    : m_client(client)
{}

QCoro::Task<SyncResult> LocalSyncClientLink::syncNow(std::chrono::milliseconds timeout,
                                                     bool recordFailure)
{
    // Returns the client's own task instead of awaiting it here, so a running operation does not
    // depend on this link object and goes on if the link is replaced.
    return m_client.syncNow(timeout, recordFailure);
}

QCoro::Task<SyncResult> LocalSyncClientLink::syncChatNow()
{
    return m_client.syncChatNow();
}

QCoro::Task<SyncResult> LocalSyncClientLink::testConnection(const QString &host,
                                                            const QString &pairingCode,
                                                            std::chrono::milliseconds timeout)
{
    return m_client.testConnection(host, pairingCode, timeout);
}

QCoro::Task<SyncResult> LocalSyncClientLink::initialDownload(const QString &host,
                                                             const QString &pairingCode)
{
    // The client's coroutine takes both strings by value, so the caller's may go once this call
    // returns.
    return m_client.initialDownload(host, pairingCode);
}

QCoro::Task<SyncResult> LocalSyncClientLink::purgeOperationalData(const QString &password,
                                                                  const QString &companyId)
{
    return m_client.purgeOperationalData(password, companyId);
}

bool LocalSyncClientLink::isPurging() const
{
    return m_client.isPurging();
}

namespace syncClient {

SyncClientLink &link()
{
    return *registered();
}

void registerLink(std::unique_ptr<SyncClientLink> link)
{
    // The assignment destroys the previous link, so a reference obtained earlier from link() must
    // not be used afterwards.
    registered() =
        link ? std::move(link) : std::make_unique<LocalSyncClientLink>(LocalSyncClient::instance());
}

} // namespace syncClient
