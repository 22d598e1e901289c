#pragma once

#include "sync/master/local_sync_server.h"

#include <QHostAddress>

#include <optional>

class LocalDatabase;

// Starts, stops and reports the master's sync service for the rest of the
// application, and starts it with the application on a master whose auto-start
// is on. Everything runs on the event loop; start and stop write their history
// rows through the service itself.
class PersistentServerService
{
public:
    // The process-wide facade over the process-wide store and sync service.
    static PersistentServerService &instance();

    PersistentServerService(LocalDatabase &db, LocalSyncServer &server);

    // Where the service listens: every IPv4 address at the configured port
    // unless set here (tests listen on 127.0.0.1 at a free port, port 0).
    void setListenAddress(const QHostAddress &address, std::optional<quint16> port);

    // Makes this node the master when it is not, then starts the sync service.
    // A port that cannot be bound raises std::runtime_error with its Spanish
    // message; the node stays the master and the service stopped.
    void start();
    // Stops the sync service; the node mode stays as it is.
    void stop();
    bool isRunning() const;
    // The bound port while running, else the configured port.
    int port();
    // The port given to setListenAddress (0: a free one), if any: the one a
    // start binds instead of the configured port.
    std::optional<quint16> listenPort() const { return m_port; }
    // Whether the service listens and this machine's IPv4 addresses.
    SyncServerStatus status() const;

    // Start-up hook: on a master with auto-start on and the service stopped,
    // starts it; on a client with a background chat user, starts the client
    // notifications (nothing on the desktop). Raises what start() raises; the
    // start-up ignores it.
    void startIfConfigured();
    // The mobile background client monitor; nothing on the desktop.
    void startClientNotifications();
    // Preparation of the mobile background service at start-up; nothing on the desktop.
    void initializeBackgroundService();

private:
    LocalDatabase &m_db;
    LocalSyncServer &m_server;
    QHostAddress m_address = QHostAddress(QHostAddress::AnyIPv4);
    std::optional<quint16> m_port;
};
