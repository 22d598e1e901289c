#include "services/sync/sync_server_backend.h"

#include "data/errors.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "data/passwords.h"
#include "services/sync/file_archive.h"
#include "services/sync/sync_tables.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>

#include <chrono>

// Temporary stand-ins: the node settings, snapshot export, merge, sign-in and
// purge stores are being written beside this service. Until they are on the
// main line, the calls below do the part of their work the service needs.
// Each is replaced by a one-line call when its store lands.

namespace {

const QString kCrewChangeUnavailable = QStringLiteral(
    "LA APROBACIÓN DE CAMBIOS DE CUADRILLA AÚN NO ESTÁ DISPONIBLE EN ESTE SERVIDOR.");
const QString kVehiclePdfUnavailable = QStringLiteral(
    "EL PDF SEMANAL DEL PREOPERACIONAL DE VEHÍCULO AÚN NO ESTÁ DISPONIBLE EN ESTE SERVIDOR.");
const QString kPurgeUnavailable =
    QStringLiteral("LA LIMPIEZA AÚN NO ESTÁ DISPONIBLE EN ESTE SERVIDOR.");
const QString kPurgeTargetMismatch =
    QStringLiteral("LA SOLICITUD DE LIMPIEZA NO COINCIDE CON SU DESTINO.");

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
    if (!isSyncTable(table))
        return {};
    return keys.value(table, {QStringLiteral("id")});
}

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

QString textOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    return value.toString();
}

bool incomingIsNewer(const QString &table, const Row &incoming, const Row &local)
{
    if (table == QLatin1String("areas") || table == QLatin1String("permission_catalog"))
        return false;
    const QVariant inVersion = incoming.value(QStringLiteral("version"));
    const QVariant localVersion = local.value(QStringLiteral("version"));
    const auto isNumber = [](const QVariant &v) {
        return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double;
    };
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
        if (!in.isEmpty() && !here.isEmpty())
            return in > here;
        if (!in.isEmpty())
            return true;
    }
    return false;
}

struct FileColumn
{
    const char *kind;
    const char *table;
    const char *column;
};

// The kinds whose file column sits on the row named by the entity id.
constexpr FileColumn kPlainFileColumns[] = {
    {"announcement", "announcements", "attachment_path"},
    {"worker_document", "worker_documents", "file_path"},
    {"work_order", "work_orders", "pdf_path"},
    {"warehouse_technical", "warehouse_catalog_items", "technical_sheet_path"},
    {"warehouse_safety", "warehouse_catalog_items", "safety_sheet_path"},
    {"warehouse_invoice", "warehouse_stock_entries", "invoice_photo_path"},
    {"warehouse_delivery_evidence", "warehouse_requests", "delivery_evidence_path"},
    {"hse_attachment", "hse_records", "attachment_path"},
    {"chat_attachment", "chat_messages", "attachment_path"},
};

const FileColumn *plainFileColumn(const QString &kind)
{
    for (const FileColumn &entry : kPlainFileColumns) {
        if (kind == QLatin1String(entry.kind))
            return &entry;
    }
    return nullptr;
}

} // namespace

SyncServerBackend::SyncServerBackend(LocalDatabase &db)
    : m_db(db)
{}

// --- Node settings and history ------------------------------------------------

QString SyncServerBackend::nodeMode()
{
    const QString mode = m_db.readSetting(QStringLiteral("node_mode"));
    return mode.isNull() ? QStringLiteral("CLIENT") : mode;
}

void SyncServerBackend::setNodeMode(const QString &mode)
{
    if (mode != QLatin1String("SERVER") && mode != QLatin1String("CLIENT"))
        throw std::invalid_argument("Modo de nodo no válido.");
    m_db.writeSetting(QStringLiteral("node_mode"), mode);
    if (mode == QLatin1String("SERVER")) {
        m_db.writeSetting(QStringLiteral("offline_ready"), QStringLiteral("1"));
        confirmLocalSync();
    }
}

QString SyncServerBackend::pairingCode()
{
    const QString code = m_db.readSetting(QStringLiteral("pairing_code"));
    return code.isNull() ? InstallationConfig::current().fallbackLinkCode : code;
}

int SyncServerBackend::serverPort()
{
    bool ok = false;
    const int port = m_db.readSetting(QStringLiteral("server_port")).trimmed().toInt(&ok);
    return ok && port > 0 && port <= 65535 ? port : 8765;
}

QString SyncServerBackend::deviceName()
{
    const QString name = m_db.readSetting(QStringLiteral("device_name"));
    return name.isNull() ? QStringLiteral("PC Windows") : name;
}

QString SyncServerBackend::deviceId()
{
    const QString id = m_db.readSetting(QStringLiteral("device_id"));
    return id.isNull() ? QStringLiteral("") : id;
}

qint64 SyncServerBackend::dataGeneration()
{
    bool ok = false;
    const qint64 generation =
        m_db.readSetting(QStringLiteral("data_generation")).trimmed().toLongLong(&ok);
    return ok ? generation : 1;
}

void SyncServerBackend::confirmLocalSync()
{
    Connection &c = m_db.db();
    const QString t = LocalDatabase::now();
    c.execute(QStringLiteral("UPDATE sync_queue SET status = 'SYNCED', last_attempt_at = ?, "
                             "error_message = NULL WHERE status = 'PENDING'"),
              {t});
    c.execute(QStringLiteral("UPDATE audit_logs SET sync_status = 'SYNCED' "
                             "WHERE sync_status = 'PENDING'"));
    for (const char *table : {"companies", "branches", "users", "work_orders", "warehouse_requests"}) {
        try {
            c.execute(QStringLiteral("UPDATE %1 SET sync_status = 'SYNCED' "
                                     "WHERE sync_status = 'PENDING'")
                          .arg(QString::fromLatin1(table)));
        } catch (const SqlError &) {
        }
    }
}

void SyncServerBackend::addSyncHistory(const QString &direction, const QString &message,
                                       const QString &peer, const QString &status,
                                       qint64 recordsSent, qint64 recordsReceived)
{
    m_db.db().execute(QStringLiteral("INSERT INTO sync_history (id, direction, peer, status, "
                                     "records_sent, records_received, message, created_at) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                      {LocalDatabase::newId(), direction, peer, status, recordsSent,
                       recordsReceived, message, LocalDatabase::now()});
}

// --- Snapshot and file references ---------------------------------------------

SyncServerBackend::Json SyncServerBackend::exportSyncSnapshot()
{
    Connection &c = m_db.db();
    Json tables = Json::object();
    qint64 total = 0;
    for (const QString &table : syncTableNames()) {
        Json rows = Json::array();
        Statement statement(c, QStringLiteral("SELECT * FROM %1").arg(table));
        while (statement.step()) {
            Json row = Json::object();
            for (int i = 0; i < statement.columnCount(); ++i)
                row[statement.columnName(i).toStdString()] = syncValueToJson(statement.column(i));
            rows.push_back(std::move(row));
        }
        total += qint64(rows.size());
        tables[table.toStdString()] = std::move(rows);
    }
    Json snapshot = Json::object();
    snapshot["protocol"] = std::string(kSyncProtocol);
    snapshot["schemaVersion"] = kSyncSchemaVersion;
    snapshot["dataGeneration"] = dataGeneration();
    snapshot["generatedAt"] = LocalDatabase::now().toStdString();
    snapshot["sourceDeviceId"] = deviceId().toStdString();
    snapshot["sourceDeviceName"] = deviceName().toStdString();
    snapshot["recordCount"] = total;
    snapshot["tables"] = std::move(tables);
    return snapshot;
}

qint64 SyncServerBackend::snapshotRecordCount(const Json &snapshot)
{
    if (!snapshot.is_object())
        return 0;
    const auto count = snapshot.find("recordCount");
    if (count != snapshot.end() && count->is_number_integer())
        return count->get<qint64>();
    if (count != snapshot.end() && count->is_number_float())
        return qint64(count->get<double>());
    const auto tables = snapshot.find("tables");
    if (tables == snapshot.end() || !tables->is_object())
        return 0;
    qint64 total = 0;
    for (const auto &member : tables->items()) {
        if (member.value().is_array())
            total += qint64(member.value().size());
    }
    return total;
}

QList<ServerFileReference> SyncServerBackend::getSyncFileReferences()
{
    QList<ServerFileReference> references;
    Connection &c = m_db.db();
    for (const FileColumn &entry : kPlainFileColumns) {
        const QString table = QString::fromLatin1(entry.table);
        const QString column = QString::fromLatin1(entry.column);
        const QList<Row> rows =
            c.query(QStringLiteral("SELECT id, %1 AS path FROM %2").arg(column, table));
        for (const Row &row : rows) {
            const QString id = textOf(row.value(QStringLiteral("id")));
            const QString path = textOf(row.value(QStringLiteral("path"))).trimmed();
            if (!id.isEmpty() && !path.isEmpty())
                references.append({QString::fromLatin1(entry.kind), id, path});
        }
    }
    return references;
}

std::optional<QString> SyncServerBackend::getSyncFilePath(const QString &kind, const QString &id)
{
    const FileColumn *entry = plainFileColumn(kind);
    if (!entry)
        return std::nullopt;
    const QVariant value = m_db.db().scalar(
        QStringLiteral("SELECT %1 FROM %2 WHERE id = ?")
            .arg(QString::fromLatin1(entry->column), QString::fromLatin1(entry->table)),
        {id});
    const QString path = textOf(value).trimmed();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

void SyncServerBackend::setSyncFilePath(const QString &kind, const QString &id,
                                        const QString &path)
{
    if (!isSyncFileKind(kind))
        throw std::invalid_argument(
            (QStringLiteral("Tipo de archivo no soportado: ") + kind).toStdString());
    const FileColumn *entry = plainFileColumn(kind);
    if (!entry)
        return;
    m_db.db().execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ?")
                          .arg(QString::fromLatin1(entry->table), QString::fromLatin1(entry->column)),
                      {path, id});
}

QString SyncServerBackend::syncFileMarker(const QString &kind, const QString &id,
                                          const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("");
    if (isSyncFileMarker(trimmed))
        return trimmed;
    return formatSyncFileMarker(kind, id, fileNameFromPath(trimmed));
}

// --- Merge -------------------------------------------------------------------

int SyncServerBackend::mergeRemoteSnapshot(const Json &snapshot, bool canonical)
{
    const auto tables = snapshot.is_object() ? snapshot.find("tables") : snapshot.end();
    if (!snapshot.is_object() || tables == snapshot.end() || !tables->is_object())
        throw FormatError(
            QStringLiteral("El paquete de sincronización no contiene tablas válidas."));
    Transaction tx(m_db.db());
    int applied = 0;
    for (const QString &table : syncTableNames()) {
        const auto rows = tables->find(table.toStdString());
        if (rows == tables->end() || !rows->is_array())
            continue;
        for (const Json &row : *rows) {
            if (row.is_object() && mergeSyncRow(table, row, canonical, canonical))
                ++applied;
        }
    }
    tx.commit();
    return applied;
}

bool SyncServerBackend::mergeSyncRow(const QString &table, const Json &row, bool force,
                                     bool canonical)
{
    const QStringList keys = keyColumns(table);
    if (keys.isEmpty() || !row.is_object())
        return false;
    Connection &c = m_db.db();
    const QStringList localColumns = c.columnNames(table);
    Row incoming;
    for (const auto &member : row.items()) {
        const QString column = QString::fromStdString(member.key());
        if (localColumns.contains(column) && !incoming.contains(column))
            incoming.set(column, syncJsonToValue(member.value()));
    }
    if (incoming.isEmpty())
        return false;
    for (const QString &key : keys) {
        if (incoming.isNull(key))
            return false;
    }
    QStringList where;
    QVariantList keyValues;
    for (const QString &key : keys) {
        where.append(key + QStringLiteral(" = ?"));
        keyValues.append(incoming.value(key));
    }
    const Row local = c.queryOne(QStringLiteral("SELECT * FROM %1 WHERE %2 LIMIT 1")
                                     .arg(table, where.join(QStringLiteral(" AND "))),
                                 keyValues);
    if (table == QLatin1String("chat_messages") && !canonical) {
        if (!local.isEmpty()) {
            if (incomingIsNewer(table, incoming, local)
                && !chatMutationWindowOpen(local.value(QStringLiteral("received_at"))))
                return false;
            incoming.set(QStringLiteral("received_at"), local.value(QStringLiteral("received_at")));
        } else {
            incoming.set(QStringLiteral("received_at"), QVariant());
            if (incoming.isNull(QStringLiteral("updated_at"))) {
                const QVariant created = incoming.value(QStringLiteral("created_at"));
                incoming.set(QStringLiteral("updated_at"),
                             created.isValid() ? created : QVariant(LocalDatabase::now()));
            }
        }
        incoming.set(QStringLiteral("delivery_status"), QStringLiteral("SENT"));
        incoming.set(QStringLiteral("sync_status"), QStringLiteral("CONFIRMED"));
    }
    if (!local.isEmpty() && !force && !incomingIsNewer(table, incoming, local))
        return false;

    const QStringList columns = incoming.columns();
    QStringList updates;
    for (const QString &column : columns) {
        if (!keys.contains(column))
            updates.append(column + QStringLiteral(" = excluded.") + column);
    }
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks.append(QStringLiteral("?"));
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
    return nowMs - received.toUTC().toMSecsSinceEpoch() <= 15 * 60 * 1000;
}

// --- Users -------------------------------------------------------------------

std::optional<AppUser> SyncServerBackend::getActiveUserById(const QString &userId)
{
    const Row row = m_db.db().queryOne(QStringLiteral("SELECT * FROM users WHERE id = ? AND "
                                                      "is_active = 1 AND deleted_at IS NULL"),
                                       {userId});
    if (row.isEmpty())
        return std::nullopt;
    return AppUser::fromRow(row);
}

bool SyncServerBackend::verifySuperAdminPassword(const QString &password)
{
    const InstallationConfig &config = InstallationConfig::current();
    const Row row = m_db.db().queryOne(
        QStringLiteral("SELECT password_hash, password_salt FROM users WHERE id = ?"),
        {QStringLiteral("local-super-admin")});
    QString salt = row.text(QStringLiteral("password_salt"));
    QString digest = row.text(QStringLiteral("password_hash"));
    if (salt.isEmpty() || digest.isEmpty()) {
        salt = config.superAdminSalt;
        digest = config.superAdminDigest;
    }
    return passwords::matches(salt, password, digest);
}

// --- Purges ------------------------------------------------------------------

std::optional<qint64> SyncServerBackend::completedPurgeGeneration(const QString &requestId,
                                                                  const QString &companyId)
{
    const QString stored = m_db.readSetting(QStringLiteral("completed_purge:") + requestId);
    if (stored.isNull())
        return std::nullopt;
    const Json record = Json::parse(stored.toStdString(), nullptr, false);
    if (!record.is_object())
        return std::nullopt;
    const auto target = record.find("companyId");
    const QString storedCompany = target != record.end() && target->is_string()
                                      ? QString::fromStdString(target->get<std::string>())
                                      : QString();
    if (storedCompany != companyId)
        throw RuleError(kPurgeTargetMismatch);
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
