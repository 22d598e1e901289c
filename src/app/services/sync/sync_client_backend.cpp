/*
 * Hands the sync client's requests on to the local database's node settings, user store and
 * snapshot export, keeping no state of its own besides the database reference. Operations that
 * cannot be carried out end in a RuleError through unavailable(), while the chat queue's queries
 * answer that nothing is waiting. storeFailureText() turns exceptions, that RuleError included,
 * into the Spanish text to show.
 */
#include "services/sync/sync_client_backend.h"

#include "data/auth_store.h"
#include "data/errors.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"

namespace {

// Operations whose own modules are not part of this build yet answer with this
// rule failure instead of doing half a job.
[[noreturn]] void unavailable()
{
    // Because this never returns, functions that owe an int or a QString can consist of this call
    // alone.
    throw RuleError(QStringLiteral("OPERACIÓN DE SINCRONIZACIÓN NO DISPONIBLE EN ESTA VERSIÓN."));
}

} // namespace

SyncClientBackend::SyncClientBackend(LocalDatabase &db)
    : m_db(db)
{}

bool SyncClientBackend::isServerNode() { return m_db.nodeSettings().isServerNode(); }
QString SyncClientBackend::configuredServerHost() { return m_db.nodeSettings().configuredServerHost(); }
QString SyncClientBackend::clientPairingCode()
{
    return m_db.nodeSettings().configuredServerPairingCode();
}
qint64 SyncClientBackend::dataGeneration() { return m_db.nodeSettings().dataGeneration(); }
QString SyncClientBackend::backgroundChatUserId()
{
    return m_db.nodeSettings().backgroundChatUserId();
}
void SyncClientBackend::confirmLocalSync() { m_db.nodeSettings().confirmLocalSync(); }
void SyncClientBackend::markSyncCompleted() { m_db.nodeSettings().markSyncCompleted(); }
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

SyncClientBackend::Json SyncClientBackend::exportSyncSnapshot()
{
    // The exporter is built for this one call and holds nothing over to the next; the file
    // reference methods below work the same way.
    return SnapshotExport(m_db).exportSyncSnapshot();
}
qint64 SyncClientBackend::snapshotRecordCount(const Json &snapshot)
{
    // Counts within the snapshot passed in, so it does not consult this node's database.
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

// Names the columns by which two copies of a row are taken to be the same one. A table not listed,
// even an unknown name, gets id: areas gives code, role_permissions gives the pair job_role_id and
// permission_id, and users gives id. The table is built once, at the first call.
QStringList SyncClientBackend::mergeKeyColumns(const QString &table)
{
    static const QHash<QString, QStringList> special = {
        {QStringLiteral("areas"), {QStringLiteral("code")}},
        {QStringLiteral("branch_work_schedules"), {QStringLiteral("branch_id"), QStringLiteral("weekday")}},
        {QStringLiteral("role_permissions"), {QStringLiteral("job_role_id"), QStringLiteral("permission_id")}},
        {QStringLiteral("individual_permissions"), {QStringLiteral("user_id"), QStringLiteral("permission_id")}},
        {QStringLiteral("announcement_reads"), {QStringLiteral("announcement_id"), QStringLiteral("user_id")}},
        {QStringLiteral("chat_members"), {QStringLiteral("thread_id"), QStringLiteral("user_id")}},
    };
    const auto found = special.constFind(table);
    if (found != special.cend())
        return *found;
    return {QStringLiteral("id")};
}

bool SyncClientBackend::tableHasFileColumns(const QString &table)
{
    // Names must match exactly; a table missing from this set is reported as having no file
    // columns.
    static const QSet<QString> tables = {
        QStringLiteral("announcements"),       QStringLiteral("worker_documents"),
        QStringLiteral("work_orders"),         QStringLiteral("work_order_evidence"),
        QStringLiteral("warehouse_catalog_items"), QStringLiteral("warehouse_stock_entries"),
        QStringLiteral("warehouse_requests"),  QStringLiteral("hse_records"),
        QStringLiteral("chat_messages"),
    };
    return tables.contains(table);
}

// Both fail before anything is read or written, so the local data stays as it was.
int SyncClientBackend::mergeRemoteSnapshot(const Json &, bool) { unavailable(); }
int SyncClientBackend::replaceWithCanonicalSnapshot(const Json &) { unavailable(); }

SyncClientBackend::Json SyncClientBackend::exportChatSnapshot(const QString &, bool)
{
    // The three tables are present though empty, so a reader that looks them up by name finds
    // arrays and not missing members.
    return Json{{"chat_threads", Json::array()},
                {"chat_members", Json::array()},
                {"chat_messages", Json::array()}};
}
SyncClientBackend::Json SyncClientBackend::pendingChatReceipts(const QString &)
{
    return Json::array();
}
void SyncClientBackend::mergeChatSnapshot(const Json &, bool) { unavailable(); }
// Unlike mergeChatSnapshot(), these return quietly and change nothing. That agrees with the empty
// export and the empty receipts above, which give a caller nothing to mark or confirm.
void SyncClientBackend::markPendingChatMessagesSent(const QStringList &, const QString &) {}
void SyncClientBackend::confirmChatReceipts(const QString &, const Json &) {}
void SyncClientBackend::mergeChatReceiptsForSender(const QString &, const Json &) {}
void SyncClientBackend::markChatMessagesDelivered(const QString &) {}
bool SyncClientBackend::hasPendingChatAttachments(const QString &) { return false; }
bool SyncClientBackend::hasPendingChatFileDownloads() { return false; }

void SyncClientBackend::purgeCompany(const QString &) { unavailable(); }
void SyncClientBackend::purgeAllOperationalData() { unavailable(); }
QString SyncClientBackend::pendingPurgeRequestId(const QString &) { unavailable(); }
void SyncClientBackend::confirmPurgeRequest(const QString &, const QString &) { unavailable(); }

std::optional<AppUser> SyncClientBackend::currentUser() { return m_db.currentUser(); }
void SyncClientBackend::setCurrentUser(std::optional<AppUser> user)
{
    // An empty optional is passed on like any other value; the argument is this method's own copy,
    // so it can be moved.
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

void SyncClientBackend::respondValidatedCrewChange(bool, const QString &, const QString &)
{
    unavailable();
}

// Ends in a colon and a space, so the detail can be appended directly.
QString SyncClientBackend::httpFailurePrefix() { return QStringLiteral("Error HTTP: "); }

// Tests the exception's dynamic type from top to bottom, and the first match names the category: a
// RuleError saying X gives "Error de regla: X". A type derived from another in the chain must be
// tested before its base, or it would be worded as the base.
QString SyncClientBackend::storeFailureText(const std::exception &failure)
{
    // The messages carry accented Spanish, so the bytes are read as UTF-8.
    const QString message = QString::fromUtf8(failure.what());
    if (dynamic_cast<const RuleError *>(&failure))
        return QStringLiteral("Error de regla: ") + message;
    if (dynamic_cast<const FormatError *>(&failure))
        return QStringLiteral("Error de formato: ") + message;
    if (dynamic_cast<const SqlError *>(&failure))
        return QStringLiteral("Error de base de datos: ") + message;
    if (dynamic_cast<const std::invalid_argument *>(&failure))
        return QStringLiteral("Dato no válido: ") + message;
    if (dynamic_cast<const TypeError *>(&failure))
        return QStringLiteral("Error de tipo: ") + message;
    // Any other exception still shows its message, under the general prefix.
    return QStringLiteral("Error: ") + message;
}
