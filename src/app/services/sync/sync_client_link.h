#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

// The outcome of one exchange as the automatic sync, the settings page and the
// status button see it: whether it succeeded, the Spanish sentence to show and
// the record counts.
struct SyncClientOutcome
{
    bool ok = false;
    QString message;
    qint64 sent = 0;     // records in the snapshot this node sent
    qint64 received = 0; // records in the snapshot received from the master
    qint64 applied = 0;  // the master's count of accepted changes
};

// The sync client's operations that the automatic sync, the settings page and
// the status button start. Every operation completes with an outcome and never
// raises. The process-wide link talks to the master through the sync client;
// tests register one of their own.
class SyncClientLink
{
public:
    // The full exchange's time-out when the caller gives none.
    static constexpr std::chrono::milliseconds kDefaultSyncTimeout{40000};
    // The connection test's time-out on the settings page.
    static constexpr std::chrono::milliseconds kDefaultTestTimeout{4000};

    virtual ~SyncClientLink() = default;

    // One full exchange with the configured master.
    virtual QCoro::Task<SyncClientOutcome> syncNow(std::chrono::milliseconds timeout,
                                                   bool recordFailure) = 0;
    // One chat-lane exchange.
    virtual QCoro::Task<SyncClientOutcome> syncChatNow() = 0;
    // Pings the master at `host` with `pairingCode`; stores nothing.
    virtual QCoro::Task<SyncClientOutcome> testConnection(const QString &host,
                                                          const QString &pairingCode,
                                                          std::chrono::milliseconds timeout) = 0;
    // Links this device to the master at `host` and replaces the local copy with
    // the master's.
    virtual QCoro::Task<SyncClientOutcome> initialDownload(const QString &host,
                                                           const QString &pairingCode) = 0;
};

namespace syncClient {

// The registered link (the sync client of this process unless one was registered).
SyncClientLink &link();
// Replaces the process-wide link; nullptr restores the default one.
void registerLink(std::unique_ptr<SyncClientLink> link);

} // namespace syncClient
