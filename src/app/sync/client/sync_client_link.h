#pragma once

#include "sync/client/sync_result.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

// The sync client's operations that the automatic sync, the settings page and
// the status button start. Every operation completes with an outcome and never
// raises. The process-wide link is the process's LocalSyncClient; tests
// register one of their own.
class SyncClientLink
{
public:
    // The full exchange's time-out when the caller gives none.
    static constexpr std::chrono::milliseconds kDefaultSyncTimeout{40000};
    // The connection test's time-out on the settings page.
    static constexpr std::chrono::milliseconds kDefaultTestTimeout{4000};

    virtual ~SyncClientLink() = default;

    // One full exchange with the configured master.
    virtual QCoro::Task<SyncResult> syncNow(std::chrono::milliseconds timeout,
                                            bool recordFailure) = 0;
    // One chat-lane exchange.
    virtual QCoro::Task<SyncResult> syncChatNow() = 0;
    // Pings the master at `host` with `pairingCode`; stores nothing.
    virtual QCoro::Task<SyncResult> testConnection(const QString &host, const QString &pairingCode,
                                                   std::chrono::milliseconds timeout) = 0;
    // Links this device to the master at `host` and replaces the local copy with
    // the master's.
    virtual QCoro::Task<SyncResult> initialDownload(const QString &host,
                                                    const QString &pairingCode) = 0;
    // Purges one company (a null companyId: every operational record) with the
    // super administrator's password. Unlike the others it raises its refusals
    // and failures for the page to show.
    virtual QCoro::Task<SyncResult> purgeOperationalData(const QString &password,
                                                         const QString &companyId) = 0;
    // Whether a purge started through this link is still running; pages that
    // write refuse their saves meanwhile.
    virtual bool isPurging() const = 0;
};

class LocalSyncClient;

// The operations of one LocalSyncClient.
class LocalSyncClientLink : public SyncClientLink
{
public:
    explicit LocalSyncClientLink(LocalSyncClient &client);

    QCoro::Task<SyncResult> syncNow(std::chrono::milliseconds timeout, bool recordFailure) override;
    QCoro::Task<SyncResult> syncChatNow() override;
    QCoro::Task<SyncResult> testConnection(const QString &host, const QString &pairingCode,
                                           std::chrono::milliseconds timeout) override;
    QCoro::Task<SyncResult> initialDownload(const QString &host,
                                            const QString &pairingCode) override;
    QCoro::Task<SyncResult> purgeOperationalData(const QString &password,
                                                 const QString &companyId) override;
    bool isPurging() const override;

private:
    LocalSyncClient &m_client;
};

namespace syncClient {

// The registered link (LocalSyncClient::instance() unless one was registered).
SyncClientLink &link();
// Replaces the process-wide link; nullptr restores the default one.
void registerLink(std::unique_ptr<SyncClientLink> link);

} // namespace syncClient
