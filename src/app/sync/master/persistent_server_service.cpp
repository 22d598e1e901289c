/*
 * Puts a thin facade over one store and one sync server, both held by reference. The running state
 * is asked of the server on each call, and the node's role is read afresh from the store's
 * settings, so the only state kept here is the listen address and port that the next start passes
 * on.
 */
#include "sync/master/persistent_server_service.h"

#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "platform/background_sync_platform.h"

PersistentServerService &PersistentServerService::instance()
{
    // Never destroyed: its threads may outlive the static destructors' order.
    static LocalSyncServer *server = new LocalSyncServer(LocalDatabase::instance());
    static PersistentServerService service(LocalDatabase::instance(), *server);
    return service;
}

PersistentServerService::PersistentServerService(LocalDatabase &db, LocalSyncServer &server)
    : m_db(db)
    , m_server(server)
{}

void PersistentServerService::setListenAddress(const QHostAddress &address,
                                               std::optional<quint16> port)
{
    // Only stored: a server already listening keeps its binding until it is stopped and started
    // again.
    m_address = address;
    m_port = port;
}

void PersistentServerService::start()
{
    NodeSettingsStore node = m_db.nodeSettings();
    if (!node.isServerNode())
        node.setNodeMode(QStringLiteral("SERVER"));
    m_server.start(m_address, m_port);
}

void PersistentServerService::stop()
{
    m_server.stop();
}

int PersistentServerService::port()
{
    return m_server.port();
}

bool PersistentServerService::isRunning() const
{
    return m_server.isListening();
}

SyncServerStatus PersistentServerService::status() const
{
    SyncServerStatus status;
    status.addresses = LocalSyncServer::localIpv4Addresses();
    status.running = isRunning();
    return status;
}

void PersistentServerService::startIfConfigured()
{
    NodeSettingsStore node = m_db.nodeSettings();
    // A master returns from this branch even with auto-start off, so it never reaches the client
    // notifications below, whatever background chat user is set.
    if (node.isServerNode()) {
        if (node.serverAutoStart() && !isRunning())
            start();
        return;
    }
    if (!node.backgroundChatUserId().isNull())
        startClientNotifications();
}

void PersistentServerService::startClientNotifications()
{
    backgroundSync::platform().startClientMonitor();
}

void PersistentServerService::initializeBackgroundService()
{
    backgroundSync::platform().initialize();
}
