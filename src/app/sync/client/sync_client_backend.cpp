/*
 * Passes each request of the sync client on to the part of the store or sync code that carries it
 * out. Settings, chat, sign-in and crew calls go to objects reached through the database, while
 * export, merge, replace and purge each build a short-lived helper over it. The class holds
 * nothing but the database reference, so results are not cached and whatever must last between
 * calls lives in the database or with the caller.
 */
#include "sync/client/sync_client_backend.h"

#include "base/errors.h"
#include "data/auth_store.h"
#include "data/crews/crew_change_store.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "sync/merge/canonical_replace.h"
#include "sync/merge/chat_lane_store.h"
#include "sync/merge/merge_support.h"
#include "sync/merge/purge.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/sync_failure.h"

// Keeps a reference, so the database must outlive this object. Making one is cheap: the chat lane
// builds a fresh one inside each store worker job, over the database that job is given, instead of
// sharing its own.
SyncClientBackend::SyncClientBackend(LocalDatabase &db)
    : m_db(db)
{}

bool SyncClientBackend::isServerNode()
{
    return m_db.nodeSettings().isServerNode();
}
QString SyncClientBackend::configuredServerHost()
{
    return m_db.nodeSettings().configuredServerHost();
}
// The chat lane skips its exchange when this is empty, just as it does without a host or a chat
// user.
QString SyncClientBackend::clientPairingCode()
{
    return m_db.nodeSettings().serverCredential();
}

QString SyncClientBackend::clientDeviceKey()
{
    return m_db.nodeSettings().clientDeviceKey();
}

void SyncClientBackend::setClientDeviceKey(const QString &key)
{
    m_db.nodeSettings().setClientDeviceKey(key);
}

QString SyncClientBackend::deviceId()
{
    return m_db.nodeSettings().deviceId();
}

QString SyncClientBackend::deviceName()
{
    return m_db.nodeSettings().deviceName();
}
// The chat lane sends this number with its request and compares it with the one in the reply; if
// they differ, it merges nothing from that reply, forgets its chat sequence and runs a full
// exchange.
qint64 SyncClientBackend::dataGeneration()
{
    return m_db.nodeSettings().dataGeneration();
}
// Stands in for the signed-in user when currentUser() is empty, so chat can go on with nobody
// signed in.
QString SyncClientBackend::backgroundChatUserId()
{
    return m_db.nodeSettings().backgroundChatUserId();
}
void SyncClientBackend::confirmLocalSync()
{
    m_db.nodeSettings().confirmLocalSync();
}
void SyncClientBackend::markSyncCompleted()
{
    m_db.nodeSettings().markSyncCompleted();
}
void SyncClientBackend::markDeviceLinkedForOffline()
{
    m_db.nodeSettings().markDeviceLinkedForOffline();
}
void SyncClientBackend::configureClientServer(const QString &host, const QString &pairingCode)
{
    m_db.nodeSettings().configureClientServer(host, pairingCode);
}
void SyncClientBackend::addSyncHistory(const QString &direction, const QString &message,
                                       const QString &peer, const QString &status,
                                       qint64 recordsSent, qint64 recordsReceived)
{
    m_db.nodeSettings().addSyncHistory(direction, message, peer, status, recordsSent,
                                       recordsReceived);
}

// The helper lives for this one statement; the snapshot is returned by value and does not depend
// on it.
SyncClientBackend::Json SyncClientBackend::exportSyncSnapshot()
{
    return SnapshotExport(m_db).exportSyncSnapshot();
}
// Counts from the snapshot alone, so it needs no database and can be called without an instance.
qint64 SyncClientBackend::snapshotRecordCount(const Json &snapshot)
{
    return SnapshotExport::snapshotRecordCount(snapshot);
}
QList<SyncFileReference> SyncClientBackend::getSyncFileReferences()
{
    return SnapshotExport(m_db).getSyncFileReferences();
}
void SyncClientBackend::setSyncFilePath(const QString &kind, const QString &id, const QString &path)
{
    SnapshotExport(m_db).setSyncFilePath(kind, id, path);
}

// Never returns an empty list: a table with no key columns listed in syncmerge gets {"id"}, so
// callers can build a row's key without a special case.
QStringList SyncClientBackend::mergeKeyColumns(const QString &table)
{
    const QStringList &keys = syncmerge::mergeKeyColumns(table);
    return keys.isEmpty() ? QStringList{QStringLiteral("id")} : keys;
}

bool SyncClientBackend::tableHasFileColumns(const QString &table)
{
    return !syncmerge::fileColumns(table).isEmpty();
}

int SyncClientBackend::mergeRemoteSnapshot(const Json &snapshot, bool canonical)
{
    return SnapshotMerge(m_db).mergeRemoteSnapshot(snapshot, canonical);
}
int SyncClientBackend::replaceWithCanonicalSnapshot(const Json &snapshot)
{
    return CanonicalReplace(m_db).replaceWithCanonicalSnapshot(snapshot);
}
// The default for judged is an empty function, which is passed on as it is.
int SyncClientBackend::replaceWithCanonicalSnapshotInSteps(const Json &snapshot,
                                                           std::optional<qint64> masterSequence,
                                                           const std::function<void()> &judged)
{
    return CanonicalReplace(m_db).replaceWithCanonicalSnapshotInSteps(snapshot, masterSequence,
                                                                      judged);
}

// The chat lane calls this with pendingOnly set when the master is not known to follow changes;
// otherwise it asks the store's chat lane for the pending changes directly.
SyncClientBackend::Json SyncClientBackend::exportChatSnapshot(const QString &userId,
                                                              bool pendingOnly)
{
    return m_db.chatLane().exportChatSnapshot(userId, pendingOnly);
}
SyncClientBackend::Json SyncClientBackend::pendingChatReceipts(const QString &userId)
{
    return m_db.chatLane().pendingChatReceipts(userId);
}
// The chat lane calls this first with a reply, ahead of the receipts, because a receipt whose
// message is not here yet is passed over.
void SyncClientBackend::mergeChatSnapshot(const Json &tables, bool canonical)
{
    m_db.chatLane().mergeChatSnapshot(tables, canonical);
}
// The ids are the ones gathered when the request was built, so a message written while it was
// under way is not among them.
void SyncClientBackend::markPendingChatMessagesSent(const QStringList &ids, const QString &userId)
{
    m_db.chatLane().markPendingChatMessagesSent(ids, userId);
}
void SyncClientBackend::confirmChatReceipts(const QString &userId, const Json &acknowledged)
{
    m_db.chatLane().confirmChatReceipts(userId, acknowledged);
}
// Returns how many receipts were passed over. Even 1 makes the chat lane store an empty digest,
// which goes out as null next time, so the master sends the receipts again.
int SyncClientBackend::mergeChatReceiptsForSender(const QString &userId, const Json &receipts)
{
    return m_db.chatLane().mergeChatReceiptsForSender(userId, receipts);
}
void SyncClientBackend::markChatMessagesDelivered(const QString &userId)
{
    m_db.chatLane().markChatMessagesDelivered(userId);
}
// Asked before the chat exchange, so attachments are uploaded ahead of the messages that go with
// them.
bool SyncClientBackend::hasPendingChatAttachments(const QString &userId)
{
    return m_db.chatLane().hasPendingChatAttachments(userId);
}
// Asked at the end of the chat merge, when newly received messages are already stored; true starts
// the download of their files.
bool SyncClientBackend::hasPendingChatFileDownloads()
{
    return m_db.chatLane().hasPendingChatFileDownloads();
}

void SyncClientBackend::purgeCompany(const QString &companyId)
{
    PurgeService(m_db).purgeCompany(companyId);
}
void SyncClientBackend::purgeAllOperationalData()
{
    PurgeService(m_db).purgeAllOperationalData();
}
// Each purge call builds its own PurgeService, so the caller has to keep the id returned here and
// hand it to confirmPurgeRequest() with the same company.
QString SyncClientBackend::pendingPurgeRequestId(const QString &companyId)
{
    return PurgeService(m_db).pendingPurgeRequestId(companyId);
}
void SyncClientBackend::confirmPurgeRequest(const QString &requestId, const QString &companyId)
{
    PurgeService(m_db).confirmPurgeRequest(requestId, companyId);
}

// Empty when nobody is signed in. The chat lane reads it again after the reply and gives up the
// merge if the chat user changed while it waited.
std::optional<AppUser> SyncClientBackend::currentUser()
{
    return m_db.currentUser();
}
void SyncClientBackend::setCurrentUser(std::optional<AppUser> user)
{
    m_db.setCurrentUser(std::move(user));
}
std::optional<AppUser> SyncClientBackend::getActiveUserById(const QString &userId)
{
    return m_db.auth().getActiveUserById(userId);
}
bool SyncClientBackend::verifySuperAdminPassword(const QString &password)
{
    return m_db.auth().verifySuperAdminPassword(password);
}

// On the master the client runs the decision locally.
void SyncClientBackend::respondValidatedCrewChange(bool approve, const QString &requestId,
                                                   const QString &response)
{
    m_db.crewChanges().respondValidatedCrewChange(approve, requestId, response);
}

QString SyncClientBackend::httpFailurePrefix()
{
    return syncfailure::kHttpPrefix;
}

// Takes the failure by reference to its base class, so its real type is still there for textForm()
// to examine.
QString SyncClientBackend::storeFailureText(const std::exception &failure)
{
    return syncfailure::textForm(failure);
}
