#pragma once

#include "sync/sync_entry_points.h"

// What start-up, the sign-in page and the shells ask of the sync side, answered
// by the server service, the automatic sync and the sync client of this process.
class SyncEntryPointsService : public SyncEntryPoints
{
public:
    QCoro::Task<> preparePersistentServer() override;
    QCoro::Task<> initializeChatNotifications() override;
    QCoro::Task<> startIfConfigured() override;
    QCoro::Task<> stopMobileClientMode() override;
    void startAutoSync() override;
    void attempt() override;
    QCoro::Task<bool> syncNow(int timeoutMs, bool recordFailure) override;
    // Pings the configured master with the configured link code.
    QCoro::Task<bool> testConnection(int timeoutMs) override;
};
