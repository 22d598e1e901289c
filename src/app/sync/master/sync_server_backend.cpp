/*
 * Hands what the sync service and the chat lane ask for to the store or operation that carries it
 * out. Settings, sign-in and crew-change calls go to stores reached through the one LocalDatabase;
 * exports, merges and purges build a short-lived helper around it for a single call, so this class
 * keeps no state of its own between calls. Two methods do more than pass arguments on: the merge
 * of a snapshot read with rows left out, which sets up its helper first, and holdsSyncFileEntity,
 * which picks and runs its own queries.
 */
#include "sync/master/sync_server_backend.h"

#include "services/preoperational_week_pdf.h"

#include "base/errors.h"
#include "data/auth_store.h"
#include "data/crews/crew_change_store.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "sync/merge/purge.h"
#include "sync/merge/snapshot_merge.h"

#include <QHash>

namespace {

} // namespace

// Keeps only a reference, so the database must outlive this object, and calls work on the thread
// and connection that database belongs to.
SyncServerBackend::SyncServerBackend(LocalDatabase &db)
    : m_db(db)
{}

// --- Node settings and history ------------------------------------------------

QString SyncServerBackend::nodeMode()
{
    return m_db.nodeSettings().nodeMode();
}

void SyncServerBackend::setNodeMode(const QString &mode)
{
    m_db.nodeSettings().setNodeMode(mode);
}

QString SyncServerBackend::pairingCode()
{
    return m_db.nodeSettings().pairingCode();
}

int SyncServerBackend::serverPort()
{
    return m_db.nodeSettings().serverPort();
}

QString SyncServerBackend::deviceName()
{
    return m_db.nodeSettings().deviceName();
}

QString SyncServerBackend::deviceId()
{
    return m_db.nodeSettings().deviceId();
}

qint64 SyncServerBackend::dataGeneration()
{
    return m_db.nodeSettings().dataGeneration();
}

void SyncServerBackend::confirmLocalSync()
{
    m_db.nodeSettings().confirmLocalSync();
}

// Four strings and then two counts stand side by side, so the compiler won't notice a swapped
// pair: direction, message, peer, status, then sent before received.
void SyncServerBackend::addSyncHistory(const QString &direction, const QString &message,
                                       const QString &peer, const QString &status,
                                       qint64 recordsSent, qint64 recordsReceived)
{
    m_db.nodeSettings().addSyncHistory(direction, message, peer, status, recordsSent,
                                       recordsReceived);
}

// --- Snapshot and file references ---------------------------------------------

SyncServerBackend::Json SyncServerBackend::exportSyncSnapshot()
{
    return SnapshotExport(m_db).exportSyncSnapshot();
}

// The text in out can move while it grows, so a visitor that wants to find a row again has to note
// offsets and not pointers, as StoredTableRows does with its Added entries.
qint64 SyncServerBackend::encodeSyncSnapshot(std::string &out, const EncodedRowVisitor &visit)
{
    return SnapshotExport(m_db).encodeSyncSnapshot(out, visit);
}

std::string SyncServerBackend::encodeSyncSnapshotHead(qint64 recordCount)
{
    return SnapshotExport(m_db).encodeSyncSnapshotHead(recordCount);
}

// One read transaction of the caller has to span the head and every table. Without it a write in
// between could leave the record count and the rows describing different states of the database.
qint64 SyncServerBackend::encodeSyncTable(size_t tableIndex, std::string &out,
                                          const EncodedRowVisitor &visit)
{
    return SnapshotExport(m_db).encodeSyncTable(tableIndex, out, visit);
}

qint64 SyncServerBackend::snapshotRecordCount(const Json &snapshot)
{
    return SnapshotExport::snapshotRecordCount(snapshot);
}

QList<SyncFileReference> SyncServerBackend::getSyncFileReferences()
{
    return SnapshotExport(m_db).getSyncFileReferences();
}

QList<SyncFileReference> SyncServerBackend::getSyncFileReferences(const QStringList &tables)
{
    return SnapshotExport(m_db).getSyncFileReferences(tables);
}

QList<SyncFileReference>
SyncServerBackend::getSyncFileReferences(const QStringList &tables,
                                         const QHash<QString, quint64> &changedSince)
{
    return SnapshotExport(m_db).getSyncFileReferences(tables, changedSince);
}

std::optional<QString> SyncServerBackend::getSyncFilePath(const QString &kind, const QString &id)
{
    return SnapshotExport(m_db).getSyncFilePath(kind, id);
}

void SyncServerBackend::setSyncFilePath(const QString &kind, const QString &id, const QString &path)
{
    SnapshotExport(m_db).setSyncFilePath(kind, id, path);
}

// Picks a query by kind and asks whether it finds a row for the id. The queries select the
// constant 1 and not the file column, so a row whose path is null or blank still counts as held.
bool SyncServerBackend::holdsSyncFileEntity(const QString &kind, const QString &id)
{
    // Built once, on the first call, and only read after that. Several kinds may share a row: the
    // technical and safety files of a catalog item are both looked up by the item's id. The two
    // evidence kinds share a table but match different asset columns.
    static const QHash<QString, QString> held = {
        {QStringLiteral("announcement"), QStringLiteral("SELECT 1 FROM announcements WHERE id = ?")},
        {QStringLiteral("worker_document"),
         QStringLiteral("SELECT 1 FROM worker_documents WHERE id = ?")},
        {QStringLiteral("work_order"), QStringLiteral("SELECT 1 FROM work_orders WHERE id = ?")},
        {QStringLiteral("work_order_evidence"),
         QStringLiteral("SELECT 1 FROM work_order_evidence WHERE ") + evidenceOfAsset(1)},
        {QStringLiteral("work_order_evidence_original"),
         QStringLiteral("SELECT 1 FROM work_order_evidence WHERE original_asset_id = ?")},
        {QStringLiteral("warehouse_technical"),
         QStringLiteral("SELECT 1 FROM warehouse_catalog_items WHERE id = ?")},
        {QStringLiteral("warehouse_safety"),
         QStringLiteral("SELECT 1 FROM warehouse_catalog_items WHERE id = ?")},
        {QStringLiteral("warehouse_photo"),
         QStringLiteral("SELECT 1 FROM warehouse_catalog_items WHERE id = ?")},
        {QStringLiteral("warehouse_invoice"),
         QStringLiteral("SELECT 1 FROM warehouse_stock_entries WHERE id = ?")},
        {QStringLiteral("warehouse_delivery_evidence"),
         QStringLiteral("SELECT 1 FROM warehouse_requests WHERE id = ?")},
        {QStringLiteral("hse_attachment"), QStringLiteral("SELECT 1 FROM hse_records WHERE id = ?")},
        {QStringLiteral("chat_attachment"),
         QStringLiteral("SELECT 1 FROM chat_messages WHERE id = ?")},
    };
    const auto query = held.constFind(kind);
    // A kind not in the table is answered as not held, without a query.
    if (query == held.constEnd())
        return false;
    // Photos need their entry in the table above to get this far, but are answered by a query of
    // their own, since their id is not a plain row id.
    if (kind == QLatin1String("warehouse_photo")) {
        // A photo's id is "<item id>:<index>": it is held only under an index
        // the item's list of photos names, never past the most it can name.
        const qsizetype mark = id.lastIndexOf(QLatin1Char(':'));
        // Stays false when the id has no colon, as the conversion is then not run, and turns false
        // for an empty or non-numeric index, so one test covers all of these.
        bool ok = false;
        const qint64 index = mark < 0 ? -1 : id.mid(mark + 1).toLongLong(&ok);
        // With a limit of 10 the indexes 0 to 9 pass; "item:10" is refused before the database is
        // asked.
        if (!ok || index < 0 || index >= kMaxPhotosPerItem)
            return false;
        // For "item:3" the item id is "item" and the list must have more than 3 entries, so at
        // least four photos. json_valid stands first because json_array_length raises an error on
        // malformed text; a null list finds no row either.
        return m_db.db()
            .scalar(QStringLiteral("SELECT 1 FROM warehouse_catalog_items WHERE id = ? AND "
                                   "json_valid(photo_paths_json) AND "
                                   "json_array_length(photo_paths_json) > ?"),
                    {id.left(mark), index})
            .isValid();
    }
    // An invalid QVariant means the query found no row.
    return m_db.db().scalar(*query, {id}).isValid();
}

QString SyncServerBackend::syncFileMarker(const QString &kind, const QString &id,
                                          const QString &path)
{
    return SnapshotExport::syncFileMarker(kind, id, path);
}

// --- Merge -------------------------------------------------------------------

int SyncServerBackend::mergeRemoteSnapshot(const Json &snapshot, bool canonical)
{
    return SnapshotMerge(m_db).mergeRemoteSnapshot(snapshot, canonical);
}

// Always a plain merge: a canonical one takes the snapshot as the whole truth, which a snapshot
// with rows left out is not. held must describe the rows dropped while reading this same snapshot.
int SyncServerBackend::mergeRemoteSnapshot(const Json &snapshot,
                                           const SnapshotMerge::HeldRows &held)
{
    SnapshotMerge merge(m_db);
    // Has to be set before the merge runs, hence the named helper in place of the temporary used
    // by the overload above.
    merge.setHeldRows(held);
    return merge.mergeRemoteSnapshot(snapshot, false);
}

bool SyncServerBackend::mergeSyncRow(const QString &table, const Json &row, bool force,
                                     bool canonical)
{
    return SnapshotMerge(m_db).mergeSyncRow(table, row, force, canonical);
}

bool SyncServerBackend::chatMutationWindowOpen(const QVariant &receivedAt)
{
    return SnapshotMerge::chatMutationWindowOpen(receivedAt);
}

// --- Users -------------------------------------------------------------------

std::optional<AppUser> SyncServerBackend::getActiveUserById(const QString &userId)
{
    return m_db.auth().getActiveUserById(userId);
}

bool SyncServerBackend::verifySuperAdminPassword(const QString &password)
{
    return m_db.auth().verifySuperAdminPassword(password);
}

// --- Purges ------------------------------------------------------------------

std::optional<qint64> SyncServerBackend::completedPurgeGeneration(const QString &requestId,
                                                                  const QString &companyId)
{
    // Lets a caller that receives a request again learn that its purge was already done, and with
    // which generation, before it clears anything a second time.
    return PurgeService(m_db).completedPurgeGeneration(requestId, companyId);
}

void SyncServerBackend::purgeAllOperationalData(const QString &requestId)
{
    PurgeService(m_db).purgeAllOperationalData(requestId);
}

// Takes the company first and the request second, the reverse of completedPurgeGeneration. Both
// are strings, so a swap compiles.
void SyncServerBackend::purgeCompany(const QString &companyId, const QString &requestId)
{
    PurgeService(m_db).purgeCompany(companyId, requestId);
}

// --- Operations of the field subsystems --------------------------------------

void SyncServerBackend::respondValidatedCrewChange(bool approve, const QString &requestId,
                                                   const QString &response)
{
    m_db.crewChanges().respondValidatedCrewChange(approve, requestId, response);
}

QByteArray SyncServerBackend::buildVehiclePreoperationalWeekPdfBytes(const QString &dayDate,
                                                                    const QString &vehicleId,
                                                                    const QString &converterProgram)
{
    // Runs on the server's service thread over its own store; the conversion
    // waits for LibreOffice (at most 120 s) while other requests go on.
    preoperational_pdf::Converter converter;
    // Each call fills its own Converter, so requests with different programs don't affect each
    // other.
    converter.program = converterProgram;
    return preoperational_pdf::buildWeekPdf(m_db, dayDate, vehicleId, converter);
}
