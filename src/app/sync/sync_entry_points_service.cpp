/*
 * Answers the start-up and sign-in requests from the services of this process, as an
 * implementation of SyncEntryPoints. Server, notification and automatic-sync calls go to their
 * singletons, while exchanges and connection checks await the client link. Unlike the base class,
 * it stops the platform's client monitor and records what a connection check found; calls it does
 * not override, such as the chat exchanges, keep the base behaviour.
 */
#include "sync/sync_entry_points_service.h"

#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "platform/background_sync_platform.h"
#include "sync/client/auto_sync_service.h"
#include "sync/client/chat_notification_service.h"
#include "sync/client/sync_client_link.h"
#include "sync/client/sync_contact.h"
#include "sync/master/persistent_server_service.h"

QCoro::Task<> SyncEntryPointsService::preparePersistentServer()
{
    PersistentServerService::instance().initializeBackgroundService();
    co_return;
}

QCoro::Task<> SyncEntryPointsService::initializeChatNotifications()
{
    ChatNotificationService::instance().initialize();
    co_return;
}

QCoro::Task<> SyncEntryPointsService::startIfConfigured()
{
    PersistentServerService::instance().startIfConfigured();
    co_return;
}

QCoro::Task<> SyncEntryPointsService::stopMobileClientMode()
{
    backgroundSync::platform().stopClientMonitor();
    co_return;
}

void SyncEntryPointsService::startAutoSync()
{
    AutoSyncService::instance().start();
}

void SyncEntryPointsService::attempt()
{
    AutoSyncService::instance().syncSoon();
}

QCoro::Task<bool> SyncEntryPointsService::syncNow(int timeoutMs, bool recordFailure)
{
    const SyncResult result =
        co_await syncClient::link().syncNow(std::chrono::milliseconds(timeoutMs), recordFailure);
    co_return result.ok;
}

QCoro::Task<bool> SyncEntryPointsService::testConnection(int timeoutMs)
{
    QString host;
    QString code;
    // Settings that cannot be read count as a failed check: the caller gets false instead of an
    // exception, and neither the link nor SyncContact is called.
    try {
        NodeSettingsStore node = LocalDatabase::instance().nodeSettings();
        host = node.configuredServerHost();
        code = node.serverCredential();
    } catch (const std::exception &) {
        co_return false;
    }
    const SyncResult result = co_await syncClient::link().testConnection(
        host, code, std::chrono::milliseconds(timeoutMs));
    // What the check found of the master's certificate is what the sign-in
    // page and the status button explain.
    SyncContact::instance().noteCheck(result);
    co_return result.ok;
}
