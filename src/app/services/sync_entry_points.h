#pragma once

#include <QCoro/QCoroTask>

#include <memory>

// What start-up, the sign-in page and the shells ask of the sync side: the
// in-app server service, the automatic sync and the sync client. The default
// implementation hands every call to those services; tests register a
// scripted one.
class SyncEntryPoints
{
public:
    virtual ~SyncEntryPoints() = default;

    // Platform preparation of the persistent server service (nothing on desktop).
    virtual QCoro::Task<> preparePersistentServer();
    // Operating-system chat notifications (nothing on desktop).
    virtual QCoro::Task<> initializeChatNotifications();
    // Starts the in-app sync server on a master node whose auto-start is on.
    virtual QCoro::Task<> startIfConfigured();
    // The persistent server service's mobile client mode at sign-out (nothing on desktop).
    virtual QCoro::Task<> stopMobileClientMode();

    // Starts the automatic sync once per process.
    virtual void startAutoSync();
    // Asks the automatic sync for one immediate attempt; returns at once.
    virtual void attempt();

    // One full exchange with the master; true when it completed.
    virtual QCoro::Task<bool> syncNow(int timeoutMs, bool recordFailure);
    // Whether the configured master answers.
    virtual QCoro::Task<bool> testConnection(int timeoutMs);
    // A name look-up of a well-known public host, within 4 seconds.
    virtual QCoro::Task<bool> hasInternetConnection();
};

namespace syncEntry {

SyncEntryPoints &instance();
void registerEntryPoints(std::unique_ptr<SyncEntryPoints> entryPoints);

} // namespace syncEntry
