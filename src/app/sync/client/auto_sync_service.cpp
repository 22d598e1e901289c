#include "sync/client/auto_sync_service.h"

#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "sync/client/sync_client_link.h"
#include "sync/client/sync_contact.h"
#include "sync/client/sync_failure_record.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <exception>

AutoSyncService &AutoSyncService::instance()
{
    static AutoSyncService *service = new AutoSyncService(LocalDatabase::instance());
    return *service;
}

AutoSyncService::AutoSyncService(LocalDatabase &db, SyncClientLink *client, Timing timing,
                                 QObject *parent)
    : QObject(parent)
    , m_db(db)
    , m_client(client)
    , m_timing(timing)
{}

SyncClientLink &AutoSyncService::client()
{
    return m_client ? *m_client : syncClient::link();
}

void AutoSyncService::start()
{
    if (m_started)
        return;
    m_started = true;

    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this,
                &AutoSyncService::applicationStateChanged);
    }

    // Neither timer waits for the previous run: the busy flags make an
    // overlapping tick do nothing.
    m_fullTimer = new QTimer(this);
    m_fullTimer->setInterval(m_timing.fullInterval);
    connect(m_fullTimer, &QTimer::timeout, this, [this] { attempt(); });
    m_fullTimer->start();

    m_chatTimer = new QTimer(this);
    m_chatTimer->setInterval(m_timing.chatInterval);
    connect(m_chatTimer, &QTimer::timeout, this, [this] { syncChatSoon(); });
    m_chatTimer->start();

    QTimer::singleShot(m_timing.firstDelay, this, [this] { attempt(); });
}

void AutoSyncService::applicationStateChanged(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive)
        return;
    attempt();
    syncChatSoon();
}

void AutoSyncService::syncSoon()
{
    attempt();
}

bool AutoSyncService::mayExchange(Lane lane)
{
    try {
        NodeSettingsStore node = m_db.nodeSettings();
        if (node.isServerNode() || !node.offlineReady())
            return false;
        if (node.configuredServerHost().trimmed().isEmpty())
            return false;
        // The chat lane tests the link code itself.
        if (lane == Lane::Full && node.configuredServerPairingCode().trimmed().isEmpty())
            return false;
        return true;
    } catch (const std::exception &) {
        // No open store: nothing to exchange.
        return false;
    }
}

QCoro::Task<> AutoSyncService::attempt()
{
    if (m_busy || !mayExchange(Lane::Full))
        co_return;
    m_busy = true;
    QPointer<AutoSyncService> self(this);
    try {
        // Nothing is shown for an automatic exchange. A failure leaves one
        // history row per kind until an exchange goes through, written before
        // the status controls and the sync page learn of it.
        const SyncResult result = co_await client().syncNow(m_timing.fullTimeout, false);
        if (self && !result.ok && !result.skipped)
            self->recordFailure(result);
        SyncContact::instance().note(result);
    } catch (...) {
        // The client answers with results; anything else is dropped like a failure.
    }
    if (self)
        self->m_busy = false;
}

QCoro::Task<> AutoSyncService::syncChatSoon()
{
    if (m_chatBusy || !mayExchange(Lane::Chat))
        co_return;
    m_chatBusy = true;
    QPointer<AutoSyncService> self(this);
    try {
        const SyncResult result = co_await client().syncChatNow();
        SyncContact::instance().note(result);
    } catch (...) {
    }
    if (self)
        self->m_chatBusy = false;
}

void AutoSyncService::recordFailure(const SyncResult &result)
{
    try {
        syncfailures::recordAutomaticFailure(m_db, m_db.nodeSettings().configuredServerHost(),
                                             result);
    } catch (const std::exception &) {
        // A store closed or busy meanwhile: the next failure tries again.
    }
}
