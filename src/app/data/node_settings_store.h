#pragma once

#include "data/sqlite.h"

#include <QList>
#include <QString>

class LocalDatabase;

// What this node still has to hand to its master: queued changes, chat
// messages (new, edited or deleted) and the attached files those messages
// carry. The files of other records travel with their queued change.
struct PendingSyncWork
{
    int changes = 0;
    int chatMessages = 0;
    int chatFiles = 0;
    // Changes and chat messages: what the pending counts show.
    int total() const { return changes + chatMessages; }
};

// The node's sync configuration and link state (rows of app_settings), the
// confirmation of local changes as synchronised, and the sync history.
//
// Getters never raise on an unexpected stored value: each falls back to its
// default. Every operation needs the open store ("La base local no ha sido
// inicializada." otherwise).
class NodeSettingsStore
{
public:
    explicit NodeSettingsStore(LocalDatabase &db);

    // The built-in hosted master, with and without its scheme.
    static QString hostedMasterAddress();
    static QString hostedMasterAddressWithoutScheme();

    // --- Getters ---
    QString nodeMode();                    // "CLIENT" when absent
    bool isServerNode();                   // nodeMode() == "SERVER"
    bool offlineReady();                   // always true on a SERVER node
    QString pairingCode();                 // the configured fallback link code when absent
    QString configuredServerHost();        // "" when absent; https:// added to the hosted master
    QString configuredServerPairingCode(); // "" when absent
    // The key the master handed this node when it linked with the code
    // (client_device_key, kept as the link code is); "" when none.
    QString clientDeviceKey();
    // What this node's requests to its master carry: its device key when it
    // has one, else the link code ("" when neither).
    QString serverCredential();
    int serverPort();                      // 8765 when absent or not a valid port
    QString deviceId();                    // "" when absent
    // The stored name, or the machine's host name (upper case) when none was
    // given (absent, blank or the stand-in the first start stores).
    QString deviceName();
    static QString machineDeviceName();
    qint64 dataGeneration();               // 1 when absent or not an integer
    QString lastSyncAt();                  // null text when absent or empty
    bool serverAutoStart();                // false only for exactly "0"
    QString backgroundChatUserId();        // trimmed; null text when absent or blank

    // --- Operations ---
    // "SERVER" or "CLIENT"; std::invalid_argument "Modo de nodo no válido." otherwise.
    void setNodeMode(const QString &mode);
    // Links this node to a master; std::invalid_argument "Ingresa la IP o
    // dirección del servidor." for a blank address (nothing written).
    // A device key belongs to the master that handed it out: another address
    // forgets it.
    void configureClientServer(const QString &address, const QString &pairingCode);
    void setClientDeviceKey(const QString &key);
    // A new six-digit link code (100000..999999), stored and returned.
    QString regeneratePairingCode();
    void setServerAutoStart(bool enabled);
    void markDeviceLinkedForOffline();
    void markSyncCompleted();
    // Every PENDING change-queue row, audit row and row of companies, branches,
    // users, work_orders and warehouse_requests becomes SYNCED.
    void confirmLocalSync();
    int pendingSyncCount();
    // The queued changes, pending chat messages and their files, in one read.
    PendingSyncWork pendingWork();
    // When the master last answered an exchange of this node (ISO-8601 UTC);
    // null text when never.
    QString lastServerSeenAt();
    // Stops background chat sync for every user (writes "").
    void setBackgroundChatUser();

    // --- History ---
    // Inserts one row and returns its id. recordsRefused counts the incoming
    // rows the exchange's merge refused.
    QString addSyncHistory(const QString &direction, const QString &message, const QString &peer,
                           const QString &status, qint64 recordsSent = 0,
                           qint64 recordsReceived = 0, qint64 recordsRefused = 0);
    // Replaces the message of a row written earlier in the same exchange
    // (the client completes its row once the files are through).
    void completeSyncHistory(const QString &id, const QString &message);
    // The 12 newest rows, newest first, with the columns id, direction, peer,
    // status, records_sent, records_received, message, created_at.
    QList<Row> getSyncHistory();
    // The rows refused by the merge of the newest exchange that completed
    // (0 when there is none).
    qint64 lastExchangeRefusedRows();

private:
    QString setting(const QString &key);
    LocalDatabase &m_db;
};
