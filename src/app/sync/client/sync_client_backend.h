#pragma once

#include "models/app_user.h"
#include "sync/wire/snapshot_export.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <optional>

class LocalDatabase;

// Everything the sync client asks of the store and of the other sync
// operations (node settings and history, snapshot export, merge, canonical
// replace, the chat lane's store side, purges, sign-in, the crew-change
// decision). The client reaches them only through this class, so each is wired
// in one place.
class SyncClientBackend
{
public:
    using Json = nlohmann::ordered_json;

    explicit SyncClientBackend(LocalDatabase &db);

    LocalDatabase &store() { return m_db; }

    // --- Node settings and history ---
    bool isServerNode();
    QString configuredServerHost();
    // What requests to the master carry: the device key when this node has
    // one, else the setting client_pairing_code ("" when absent).
    QString clientPairingCode();
    QString clientDeviceKey(); // "" when none
    void setClientDeviceKey(const QString &key);
    QString deviceId();
    QString deviceName();
    qint64 dataGeneration();
    QString backgroundChatUserId();
    void confirmLocalSync();
    void markSyncCompleted();
    void markDeviceLinkedForOffline();
    void configureClientServer(const QString &host, const QString &pairingCode);
    void addSyncHistory(const QString &direction, const QString &message, const QString &peer,
                        const QString &status, qint64 recordsSent = 0, qint64 recordsReceived = 0);

    // --- Snapshot and file references ---
    Json exportSyncSnapshot();
    static qint64 snapshotRecordCount(const Json &snapshot);
    QList<SyncFileReference> getSyncFileReferences();
    void setSyncFilePath(const QString &kind, const QString &id, const QString &path);
    // The key columns by which the merge finds a row's local counterpart.
    static QStringList mergeKeyColumns(const QString &table);
    // Whether rows of the table hold file references (made portable in snapshots).
    static bool tableHasFileColumns(const QString &table);

    // --- Merge and canonical replace ---
    int mergeRemoteSnapshot(const Json &snapshot, bool canonical);
    int replaceWithCanonicalSnapshot(const Json &snapshot);
    // The replace in short transactions, the window's saves going through
    // meanwhile (see CanonicalReplace::replaceWithCanonicalSnapshotInSteps).
    int replaceWithCanonicalSnapshotInSteps(const Json &snapshot,
                                            std::optional<qint64> masterSequence,
                                            const std::function<void()> &judged = {});

    // --- Chat lane, store side ---
    Json exportChatSnapshot(const QString &userId, bool pendingOnly);
    Json pendingChatReceipts(const QString &userId);
    void mergeChatSnapshot(const Json &tables, bool canonical);
    void markPendingChatMessagesSent(const QStringList &ids, const QString &userId);
    void confirmChatReceipts(const QString &userId, const Json &acknowledged);
    int mergeChatReceiptsForSender(const QString &userId, const Json &receipts);
    void markChatMessagesDelivered(const QString &userId);
    bool hasPendingChatAttachments(const QString &userId);
    bool hasPendingChatFileDownloads();

    // --- Purges ---
    void purgeCompany(const QString &companyId);
    void purgeAllOperationalData();
    QString pendingPurgeRequestId(const QString &companyId);
    void confirmPurgeRequest(const QString &requestId, const QString &companyId);

    // --- Users ---
    std::optional<AppUser> currentUser();
    void setCurrentUser(std::optional<AppUser> user);
    std::optional<AppUser> getActiveUserById(const QString &userId);
    bool verifySuperAdminPassword(const QString &password);

    // --- Crew-change decision taken on this node ---
    void respondValidatedCrewChange(bool approve, const QString &requestId,
                                    const QString &response);

    // --- Failure text forms shared with the master's error replies ---
    static QString httpFailurePrefix();
    // Kind prefix and message of a failure raised by the store or a service.
    static QString storeFailureText(const std::exception &failure);

private:
    LocalDatabase &m_db;
};
