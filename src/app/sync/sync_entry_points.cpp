/*
 * Forwards start-up, sign-in and chat requests to the process-wide sync services, and holds the
 * one object through which syncEntry::instance() answers. registerEntryPoints() swaps that object
 * for another implementation, so a subclass can override just the calls it needs. Exchanges and
 * checks with the master await the client link and reduce its SyncResult to the ok flag, while the
 * host look-up runs entirely here.
 */
#include "sync/sync_entry_points.h"

#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "sync/client/auto_sync_service.h"
#include "sync/client/chat_notification_service.h"
#include "sync/client/local_sync_client.h"
#include "sync/client/sync_client_link.h"
#include "sync/master/persistent_server_service.h"

#include <QCoro/QCoroSignal>
#include <QHostInfo>
#include <QObject>

#include <chrono>

namespace {

// Carries the answer of one host look-up to the awaiting coroutine.
class LookupProbe : public QObject
{
    Q_OBJECT
signals:
    void answered(bool reachable);
};

// A function-local static built on first use, so the default implementation is there before
// anything is registered and instance() has no null pointer to dereference.
std::unique_ptr<SyncEntryPoints> &registered()
{
    static std::unique_ptr<SyncEntryPoints> entryPoints = std::make_unique<SyncEntryPoints>();
    return entryPoints;
}

} // namespace

QCoro::Task<> SyncEntryPoints::preparePersistentServer()
{
    // QCoro tasks start at once, so this has run by the time the call returns, awaited or not.
    PersistentServerService::instance().initializeBackgroundService();
    co_return;
}

QCoro::Task<> SyncEntryPoints::initializeChatNotifications()
{
    ChatNotificationService::instance().initialize();
    co_return;
}

QCoro::Task<> SyncEntryPoints::startIfConfigured()
{
    PersistentServerService::instance().startIfConfigured();
    co_return;
}

QCoro::Task<> SyncEntryPoints::stopMobileClientMode()
{
    // The persistent server's mobile client mode has nothing to stop on the desktop.
    co_return;
}

void SyncEntryPoints::startAutoSync()
{
    AutoSyncService::instance().start();
}

void SyncEntryPoints::attempt()
{
    AutoSyncService::instance().syncSoon();
}

QCoro::Task<> SyncEntryPoints::attemptAndWait()
{
    co_await AutoSyncService::instance().attempt();
}

QCoro::Task<bool> SyncEntryPoints::syncNow(int timeoutMs, bool recordFailure)
{
    const SyncResult outcome =
        co_await syncClient::link().syncNow(std::chrono::milliseconds(timeoutMs), recordFailure);
    co_return outcome.ok;
}

QCoro::Task<bool> SyncEntryPoints::testConnection(int timeoutMs)
{
    NodeSettingsStore node = LocalDatabase::instance().nodeSettings();
    const SyncResult outcome = co_await syncClient::link().testConnection(
        node.configuredServerHost(), node.serverCredential(),
        std::chrono::milliseconds(timeoutMs));
    co_return outcome.ok;
}

QCoro::Task<bool> SyncEntryPoints::hasInternetConnection()
{
    auto *probe = new LookupProbe;
    // The probe is also the context of the look-up: the answer arrives through the event loop,
    // after the await below has connected to the signal, and is dropped if the probe is gone by
    // then.
    QHostInfo::lookupHost(QStringLiteral("www.google.com"), probe, [probe](const QHostInfo &info) {
        emit probe->answered(info.error() == QHostInfo::NoError && !info.addresses().isEmpty());
    });
    const std::optional<bool> answer =
        co_await qCoro(probe, &LookupProbe::answered, std::chrono::seconds(4));
    probe->deleteLater();
    // The optional is empty when the 4 seconds ran out first, which counts as no connection.
    co_return answer.value_or(false);
}

QCoro::Task<> SyncEntryPoints::syncChatSoon()
{
    co_await AutoSyncService::instance().syncChatSoon();
}

QCoro::Task<bool> SyncEntryPoints::syncChatNow()
{
    const SyncResult outcome = co_await syncClient::link().syncChatNow();
    co_return outcome.ok;
}

QHash<QString, ChatUploadProgress> SyncEntryPoints::chatUploads()
{
    return LocalSyncClient::instance().chatUploads();
}

ChatUploadNotifier &SyncEntryPoints::chatUploadNotifier()
{
    // The process's sync client reports through this notifier from the first
    // page that asks for it on.
    if (!m_watchingUploads) {
        m_watchingUploads = true;
        QObject::connect(&LocalSyncClient::instance(), &LocalSyncClient::chatUploadsChanged,
                         &m_chatUploadNotifier, &ChatUploadNotifier::changed);
    }
    return m_chatUploadNotifier;
}

namespace syncEntry {

SyncEntryPoints &instance()
{
    return *registered();
}

void registerEntryPoints(std::unique_ptr<SyncEntryPoints> entryPoints)
{
    // The previous object is destroyed here, so a reference taken earlier from instance() must not
    // be used afterwards. A null argument brings back a fresh default implementation.
    registered() = entryPoints ? std::move(entryPoints) : std::make_unique<SyncEntryPoints>();
}

} // namespace syncEntry

#include "sync_entry_points.moc"
