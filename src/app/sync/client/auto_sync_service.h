#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>

class LocalDatabase;
class QTimer;
class SyncClientLink;
struct SyncResult;

// The automatic sync's intervals; tests shorten them.
struct AutoSyncTiming
{
    std::chrono::milliseconds fullInterval{15000};
    std::chrono::milliseconds chatInterval{1000};
    std::chrono::milliseconds firstDelay{4000};
    // Time-out of every request of an automatic full exchange.
    std::chrono::milliseconds fullTimeout{5000};
};

// Keeps a linked client in step with its master without anybody's help: a full
// exchange every 15 seconds, a chat-lane exchange every second, one full
// exchange 4 seconds after start, both again whenever the application comes
// back to the foreground, and one full exchange whenever a page asks for it
// after a local edit (syncSoon). On a master, or on a client that has not been
// linked and downloaded, every tick ends at the guards without a request.
//
// At most one automatic full exchange and one automatic chat exchange run at a
// time; a tick or a request that comes while one runs does nothing, and the
// next tick carries the change. A failed automatic full exchange shows
// nothing; it leaves a history row, one per kind of failure until an exchange
// goes through again (see sync_failure_record.h), and its outcome tells the
// status controls and the sync page whether the master answered
// (SyncContact). A failed chat exchange records nothing.
class AutoSyncService : public QObject
{
    Q_OBJECT

public:
    using Timing = AutoSyncTiming;

    // The process-wide service, over the process-wide store and sync client.
    static AutoSyncService &instance();

    // A service over `db` that uses `client`, or the process-wide sync client
    // (syncClient::link()) when `client` is null.
    explicit AutoSyncService(LocalDatabase &db, SyncClientLink *client = nullptr,
                             Timing timing = Timing(), QObject *parent = nullptr);

    // Starts the timers and observes the application's lifecycle; only the first
    // call does anything. The timers live as long as the service.
    void start();
    // Starts one automatic full exchange and returns at once.
    void syncSoon();
    // One automatic chat-lane exchange; completes when it has ended.
    QCoro::Task<> syncChatSoon();
    // One automatic full exchange; completes when it has ended.
    QCoro::Task<> attempt();

    bool isStarted() const { return m_started; }
    bool isBusy() const { return m_busy; }
    bool isChatBusy() const { return m_chatBusy; }
    const Timing &timing() const { return m_timing; }

public slots:
    // Starts a full and a chat exchange when the application is active again.
    void applicationStateChanged(Qt::ApplicationState state);

private:
    enum class Lane { Full, Chat };
    // Whether this node may exchange automatically now (linked client).
    bool mayExchange(Lane lane);
    SyncClientLink &client();
    void recordFailure(const SyncResult &result);

    LocalDatabase &m_db;
    SyncClientLink *m_client;
    Timing m_timing;
    bool m_started = false;
    bool m_busy = false;
    bool m_chatBusy = false;
    QTimer *m_fullTimer = nullptr;
    QTimer *m_chatTimer = nullptr;
};
