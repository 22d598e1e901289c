/*
 * Serves a sync server's calls over one LocalDatabase: settings, history, file references and user
 * checks go straight to the stores, while the merging of incoming rows is worked out here.
 * mergeRemoteSnapshot checks the JSON, opens one transaction and hands the rows table by table to
 * mergeSyncRow. That method takes the row's key from keyColumns, looks up the local row, lets
 * incomingIsNewer choose between the two and writes with an upsert. Chat messages pass through
 * extra rules on the way, with a time limit on edits. Failures meant for a person are thrown as
 * exceptions with a Spanish sentence.
 */
#include "services/sync/sync_server_backend.h"

#include "data/errors.h"
#include "data/auth_store.h"
#include "data/node_settings_store.h"
#include "data/local_database.h"
#include "services/sync/file_archive.h"
#include "services/sync/sync_tables.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>

#include <chrono>

// Node settings, the snapshot export and sign-in are the stores' own calls.
// The snapshot merge and the purges are being written beside this service:
// until they land, the merge below is a plain row merge of the newer-row rule
// and the purges refuse with a rule failure; each becomes a one-line call to
// its store.

namespace {

const QString kCrewChangeUnavailable = QStringLiteral(
    "LA APROBACIÓN DE CAMBIOS DE CUADRILLA AÚN NO ESTÁ DISPONIBLE EN ESTE SERVIDOR.");
const QString kVehiclePdfUnavailable = QStringLiteral(
    "EL PDF SEMANAL DEL PREOPERACIONAL DE VEHÍCULO AÚN NO ESTÁ DISPONIBLE EN ESTE SERVIDOR.");
const QString kPurgeUnavailable =
    QStringLiteral("LA LIMPIEZA AÚN NO ESTÁ DISPONIBLE EN ESTE SERVIDOR.");
// Thrown by completedPurgeGeneration when a request id already recorded for one company comes back
// with another.
const QString kPurgeTargetMismatch =
    QStringLiteral("LA SOLICITUD DE LIMPIEZA NO COINCIDE CON SU DESTINO.");

// The list serves both as the row's WHERE clause and as the ON CONFLICT target, so each entry has
// to match a primary key or unique index of its table; SQLite rejects the upsert otherwise.
QStringList keyColumns(const QString &table)
{
    static const QHash<QString, QStringList> keys = {
        {QStringLiteral("areas"), {QStringLiteral("code")}},
        {QStringLiteral("branch_work_schedules"),
         {QStringLiteral("branch_id"), QStringLiteral("weekday")}},
        {QStringLiteral("role_permissions"),
         {QStringLiteral("job_role_id"), QStringLiteral("permission_id")}},
        {QStringLiteral("individual_permissions"),
         {QStringLiteral("user_id"), QStringLiteral("permission_id")}},
        {QStringLiteral("announcement_reads"),
         {QStringLiteral("announcement_id"), QStringLiteral("user_id")}},
        {QStringLiteral("chat_members"), {QStringLiteral("thread_id"), QStringLiteral("user_id")}},
    };
    // An empty list is how mergeSyncRow learns that a table does not take part in the sync. The
    // test must come before the lookup, whose default of "id" would otherwise accept an unknown
    // name.
    if (!isSyncTable(table))
        return {};
    return keys.value(table, {QStringLiteral("id")});
}

// Names the column whose text decides between two copies of a row when their versions do not. A
// table absent from the map gives an empty name, and incomingIsNewer then has no time to compare.
QString timestampColumn(const QString &table)
{
    static const QHash<QString, QString> columns = [] {
        QHash<QString, QString> map;
        for (const char *t : {"companies", "branches", "branch_work_schedules", "job_categories",
                              "job_roles", "crew_types", "crews", "personnel_activity_groups",
                              "inspection_routes", "inspection_route_assignments",
                              "covered_task_catalog", "worker_covered_tasks",
                              "work_order_required_tasks", "users", "role_permissions",
                              "individual_permissions", "work_orders", "work_order_scope_items",
                              "work_order_support_crews", "crew_change_requests",
                              "work_order_deliverables", "work_order_evidence",
                              "vehicle_preoperationals", "asset_preoperational_assignments",
                              "daily_programs", "extraordinary_program_groups", "chat_messages",
                              "warehouse_catalog_items", "hse_records", "warehouse_requests",
                              "admin_reviews", "warehouse_request_items",
                              "warehouse_equipment_types", "warehouse_equipment_receipts"})
            map.insert(QString::fromLatin1(t), QStringLiteral("updated_at"));
        for (const char *t : {"crew_memberships", "system_notifications", "employment_links",
                              "worker_documents", "work_order_progress_updates",
                              "crew_delegations", "work_order_member_history",
                              "daily_program_entries", "daily_program_absences", "chat_threads",
                              "warehouse_stock_entries", "warehouse_catalog_requests",
                              "admin_review_comments", "audit_logs"})
            map.insert(QString::fromLatin1(t), QStringLiteral("created_at"));
        // These tables each use a time column of their own name, so they are entered one by one.
        map.insert(QStringLiteral("scheduled_crew_changes"), QStringLiteral("applied_at"));
        map.insert(QStringLiteral("worker_observations"), QStringLiteral("attended_at"));
        map.insert(QStringLiteral("work_order_support_members"), QStringLiteral("assigned_at"));
        map.insert(QStringLiteral("announcements"), QStringLiteral("published_at"));
        map.insert(QStringLiteral("announcement_reads"), QStringLiteral("read_at"));
        map.insert(QStringLiteral("chat_members"), QStringLiteral("joined_at"));
        map.insert(QStringLiteral("hse_record_assignments"), QStringLiteral("completed_at"));
        return map;
    }();
    return columns.value(table);
}

// Turns invalid and null values alike into an empty string, so callers need a single isEmpty()
// test for "no value".
QString textOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    return value.toString();
}

// Compares versions first, then the table's time column. A full tie returns false, so receiving
// the same row again does not rewrite it.
bool incomingIsNewer(const QString &table, const Row &incoming, const Row &local)
{
    // Local rows of these two tables are replaced only by a forced merge. One that does not exist
    // here yet is still inserted, because mergeSyncRow asks this question only when a local row
    // was found.
    if (table == QLatin1String("areas") || table == QLatin1String("permission_catalog"))
        return false;
    const QVariant inVersion = incoming.value(QStringLiteral("version"));
    const QVariant localVersion = local.value(QStringLiteral("version"));
    const auto isNumber = [](const QVariant &v) {
        return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double;
    };
    // A version counts only when both sides hold a number. Incoming 3 against local 2 wins
    // whatever the times say, 2 against 3 loses, and 3 against 3 falls through to the time column,
    // as does a missing or text version.
    if (isNumber(inVersion) && isNumber(localVersion)) {
        if (inVersion.toDouble() > localVersion.toDouble())
            return true;
        if (inVersion.toDouble() < localVersion.toDouble())
            return false;
    }
    const QString column = timestampColumn(table);
    if (!column.isEmpty()) {
        const QString in = textOf(incoming.value(column));
        const QString here = textOf(local.value(column));
        // The times are compared as text, which follows the clock only while both sides use the
        // same format: on the same day 10:05 beats 09:50 because "1" sorts after "0". If only the
        // incoming row has a time it wins; if only the local one has, the local row stays.
        if (!in.isEmpty() && !here.isEmpty())
            return in > here;
        if (!in.isEmpty())
            return true;
    }
    return false;
}

} // namespace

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
    // The exporter is built for this one call and dropped afterwards, so nothing is kept between
    // exports.
    return SnapshotExport(m_db).exportSyncSnapshot();
}

qint64 SyncServerBackend::snapshotRecordCount(const Json &snapshot)
{
    return SnapshotExport::snapshotRecordCount(snapshot);
}

QList<SyncFileReference> SyncServerBackend::getSyncFileReferences()
{
    return SnapshotExport(m_db).getSyncFileReferences();
}

std::optional<QString> SyncServerBackend::getSyncFilePath(const QString &kind, const QString &id)
{
    return SnapshotExport(m_db).getSyncFilePath(kind, id);
}

void SyncServerBackend::setSyncFilePath(const QString &kind, const QString &id,
                                        const QString &path)
{
    SnapshotExport(m_db).setSyncFilePath(kind, id, path);
}

QString SyncServerBackend::syncFileMarker(const QString &kind, const QString &id,
                                          const QString &path)
{
    return SnapshotExport::syncFileMarker(kind, id, path);
}

// --- Merge -------------------------------------------------------------------

int SyncServerBackend::mergeRemoteSnapshot(const Json &snapshot, bool canonical)
{
    const auto tables = snapshot.is_object() ? snapshot.find("tables") : snapshot.end();
    // The order of the tests matters: the iterator is dereferenced only once it is known to point
    // at a member. The throw comes before the transaction opens, so a malformed package writes
    // nothing.
    if (!snapshot.is_object() || tables == snapshot.end() || !tables->is_object())
        throw FormatError(
            QStringLiteral("El paquete de sincronización no contiene tablas válidas."));
    // All tables share this transaction, and commit() is reached only after the last row. An
    // exception from any row skips it, so the snapshot is not committed in part.
    Transaction tx(m_db.db());
    int applied = 0;
    // The order comes from syncTableNames(), not from the JSON. Tables the snapshot lacks are
    // skipped, and names outside the list are never looked at.
    for (const QString &table : syncTableNames()) {
        const auto rows = tables->find(table.toStdString());
        if (rows == tables->end() || !rows->is_array())
            continue;
        for (const Json &row : *rows) {
            // One flag fills both parameters: a canonical snapshot overwrites local rows without
            // the newer-row test and also bypasses the chat rules. Rows that are not objects are
            // passed over without stopping the merge.
            if (row.is_object() && mergeSyncRow(table, row, canonical, canonical))
                ++applied;
        }
    }
    tx.commit();
    return applied;
}

// Returns false for a row that is refused or not newer, and true once its statement has run. It
// opens no transaction itself; mergeRemoteSnapshot supplies the one around it.
bool SyncServerBackend::mergeSyncRow(const QString &table, const Json &row, bool force,
                                     bool canonical)
{
    const QStringList keys = keyColumns(table);
    if (keys.isEmpty() || !row.is_object())
        return false;
    Connection &c = m_db.db();
    const QStringList localColumns = c.columnNames(table);
    Row incoming;
    // Column names end up in the SQL text, so only names the local table really has are kept. This
    // also lets a sender with additional columns merge the rest of its row. A name met twice keeps
    // its first value.
    for (const auto &member : row.items()) {
        const QString column = QString::fromStdString(member.key());
        if (localColumns.contains(column) && !incoming.contains(column))
            incoming.set(column, syncJsonToValue(member.value()));
    }
    if (incoming.isEmpty())
        return false;
    // A null key would match no row in the lookup, since "= NULL" is never true in SQL, and would
    // not conflict on insert either, so the row is refused here.
    for (const QString &key : keys) {
        if (incoming.isNull(key))
            return false;
    }
    QStringList where;
    QVariantList keyValues;
    // Conditions and values are appended in step, so each placeholder meets its own key. For
    // role_permissions the clause becomes "job_role_id = ? AND permission_id = ?".
    for (const QString &key : keys) {
        where.append(key + QStringLiteral(" = ?"));
        keyValues.append(incoming.value(key));
    }
    const Row local = c.queryOne(QStringLiteral("SELECT * FROM %1 WHERE %2 LIMIT 1")
                                     .arg(table, where.join(QStringLiteral(" AND "))),
                                 keyValues);
    // Received time and delivery state belong to this node, so a peer's values for them are
    // replaced before the row is written. The canonical merge takes them as they come.
    if (table == QLatin1String("chat_messages") && !canonical) {
        if (!local.isEmpty()) {
            // A newer copy of a known message is refused once the window has closed. A copy that
            // is not newer goes on and is normally dropped by the general test below.
            if (incomingIsNewer(table, incoming, local)
                && !chatMutationWindowOpen(local.value(QStringLiteral("received_at"))))
                return false;
            // Keeping the local received_at stops an edit from restarting its own time window.
            incoming.set(QStringLiteral("received_at"), local.value(QStringLiteral("received_at")));
        } else {
            // A message new to this node starts without a received time, which
            // chatMutationWindowOpen reads as an open window.
            incoming.set(QStringLiteral("received_at"), QVariant());
            // Without an updated_at, the stored row would lose to any later copy that carries one.
            // The creation time fills it, or the current time when there is none.
            if (incoming.isNull(QStringLiteral("updated_at"))) {
                const QVariant created = incoming.value(QStringLiteral("created_at"));
                incoming.set(QStringLiteral("updated_at"),
                             created.isValid() ? created : QVariant(LocalDatabase::now()));
            }
        }
        incoming.set(QStringLiteral("delivery_status"), QStringLiteral("SENT"));
        incoming.set(QStringLiteral("sync_status"), QStringLiteral("CONFIRMED"));
    }
    // The newer-row test applies only where there is something to overwrite; a row unknown here is
    // always written.
    if (!local.isEmpty() && !force && !incomingIsNewer(table, incoming, local))
        return false;

    // Read after the chat rules, so the columns they set are part of the statement.
    const QStringList columns = incoming.columns();
    QStringList updates;
    // Only columns that arrived are assigned, so local columns the sender did not mention keep
    // their values. Key columns are left out because the conflict already proves them equal.
    for (const QString &column : columns) {
        if (!keys.contains(column))
            updates.append(column + QStringLiteral(" = excluded.") + column);
    }
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks.append(QStringLiteral("?"));
    // DO UPDATE SET needs at least one assignment, so a row made of key columns alone uses INSERT
    // OR IGNORE. A role_permissions row that also brings updated_at ends in "ON CONFLICT
    // (job_role_id, permission_id) DO UPDATE SET updated_at = excluded.updated_at".
    const QString sql =
        updates.isEmpty()
            ? QStringLiteral("INSERT OR IGNORE INTO %1 (%2) VALUES (%3)")
                  .arg(table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")))
            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (%4) DO UPDATE SET %5")
                  .arg(table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")),
                       keys.join(QStringLiteral(", ")), updates.join(QStringLiteral(", ")));
    c.execute(sql, incoming.values());
    return true;
}

// Tells whether a stored message may still be changed by a peer. A missing or unreadable time
// counts as open.
bool SyncServerBackend::chatMutationWindowOpen(const QVariant &receivedAt)
{
    const QString text = textOf(receivedAt).trimmed();
    if (text.isEmpty())
        return true;
    QDateTime received = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!received.isValid())
        received = QDateTime::fromString(text, Qt::ISODate);
    if (!received.isValid())
        return true;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // The limit is 900000 ms and inclusive: 14 minutes (840000) is open, 16 minutes (960000) is
    // closed. A time ahead of this clock gives a negative difference and is open too.
    return nowMs - received.toUTC().toMSecsSinceEpoch() <= 15 * 60 * 1000;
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
    // Each finished purge is looked up under its request id, as JSON with companyId and
    // generation. A repeated request can thus be answered with the earlier result.
    const QString stored = m_db.readSetting(QStringLiteral("completed_purge:") + requestId);
    if (stored.isNull())
        return std::nullopt;
    // With exceptions turned off, broken text parses to a discarded value, which is not an object
    // and so reads as no record.
    const Json record = Json::parse(stored.toStdString(), nullptr, false);
    if (!record.is_object())
        return std::nullopt;
    const auto target = record.find("companyId");
    const QString storedCompany = target != record.end() && target->is_string()
                                      ? QString::fromStdString(target->get<std::string>())
                                      : QString();
    // Checked before the generation is read, so an id recorded for one company never yields a
    // result for another. A record without a text companyId matches only a caller that passes an
    // empty one.
    if (storedCompany != companyId)
        throw RuleError(kPurgeTargetMismatch);
    // Only a JSON integer counts: 4 is returned, while 4.0, "4" or a missing member reads as not
    // completed.
    const auto generation = record.find("generation");
    if (generation == record.end() || !generation->is_number_integer())
        return std::nullopt;
    return generation->get<qint64>();
}

void SyncServerBackend::purgeAllOperationalData(const QString &)
{
    throw RuleError(kPurgeUnavailable);
}

void SyncServerBackend::purgeCompany(const QString &, const QString &)
{
    throw RuleError(kPurgeUnavailable);
}

// --- Operations of the field subsystems --------------------------------------

void SyncServerBackend::respondValidatedCrewChange(bool, const QString &, const QString &)
{
    throw RuleError(kCrewChangeUnavailable);
}

QByteArray SyncServerBackend::buildVehiclePreoperationalWeekPdfFromExcelBytes(const QString &,
                                                                              const QString &)
{
    throw RuleError(kVehiclePdfUnavailable);
}
