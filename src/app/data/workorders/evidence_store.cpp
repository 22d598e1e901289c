/*
 * Keeps the evidence photos of work orders as rows of work_order_evidence: it lists them, adds
 * them, changes them and marks them as deleted. A write opens a transaction, checks the current
 * user's right inside it, writes the row, then audits, queues and commits. Creation is guarded by
 * requireEvidenceCreation, while update and delete share canEditWorkOrderEvidence, which callers
 * can also ask beforehand. The row's updated_at ties reading to writing: the caller hands back the
 * value he read, and a different one in the row refuses the change. Malformed photo data raises
 * std::invalid_argument, whereas missing rights and stale rows raise RuleError.
 */
#include "data/workorders/evidence_store.h"

#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/workorders/work_order_sql.h"
#include "data/workorders/work_order_store.h"

#include <stdexcept>

EvidenceStore LocalDatabase::evidence()
{
    return EvidenceStore(*this);
}

namespace {

const QString kCheckPhoto = QStringLiteral("REVISA LA FOTO Y LA ETAPA DE LA EVIDENCIA.");
const QString kPhaseMismatch = QStringLiteral("LA ETAPA NO COINCIDE CON EL RÓTULO.");
const QString kBadLocation = QStringLiteral("LA UBICACIÓN RECIBIDA NO ES VÁLIDA.");
const QString kNoCreate = QStringLiteral("NO TIENES PERMISO PARA CREAR EVIDENCIAS DE ESTA OT.");
const QString kNoEdit = QStringLiteral("NO TIENES PERMISO PARA EDITAR ESTA EVIDENCIA.");
const QString kChangedOnEdit =
    QStringLiteral("LA EVIDENCIA CAMBIÓ. VUELVE A ABRIRLA ANTES DE EDITAR.");
const QString kNoDelete = QStringLiteral("NO TIENES PERMISO PARA BORRAR ESTA EVIDENCIA.");
const QString kChangedOnDelete = QStringLiteral("LA EVIDENCIA CAMBIÓ. VUELVE A ABRIRLA.");

// Runs before a transaction is opened, so malformed input touches no row. The phase must be one of
// the three exact upper-case codes and the path must not be blank.
void validateEvidence(const QString &phase, const QString &filePath, const EvidenceStamp &stamp)
{
    static const QStringList phases = {QStringLiteral("BEFORE"), QStringLiteral("DURING"),
                                       QStringLiteral("AFTER")};
    if (!phases.contains(phase) || filePath.trimmed().isEmpty())
        throw std::invalid_argument(kCheckPhoto.toStdString());
    // The phase is also part of the stamp, so the phase saved in the row has to agree with it.
    // updateWorkOrderEvidence passes the stamp's own phase and so always meets this test.
    if (stamp.phase != phase)
        throw std::invalid_argument(kPhaseMismatch.toStdString());
    const EvidenceLocation &location = stamp.location;
    // A photo without coordinates is accepted. Once either coordinate is present the location must
    // count as available(), so partial data is not stored as a position.
    if ((location.latitude || location.longitude) && !location.available())
        throw std::invalid_argument(kBadLocation.toStdString());
}

// An absent number becomes an invalid QVariant, which is stored as NULL, so a missing coordinate
// is never confused with a real 0.0.
QVariant optionalNumber(const std::optional<double> &value)
{
    return value ? QVariant(*value) : QVariant();
}

// The stamp's columns, shared by create and re-stamp.
QVariantList stampValues(const EvidenceStamp &stamp)
{
    // The order of these eight values must match the run of columns from latitude to
    // photo_work_location in both the INSERT and the UPDATE. Swapping two here would shift data
    // between columns without an SQL error.
    const EvidenceLocation &l = stamp.location;
    return {optionalNumber(l.latitude),
            optionalNumber(l.longitude),
            optionalNumber(l.locationAccuracy),
            l.locationStatus.isEmpty() ? QStringLiteral("UNAVAILABLE") : l.locationStatus,
            l.locationRecordedAt ? QVariant(l.locationRecordedAt->toString(Qt::ISODateWithMs))
                                 : QVariant(),
            stamp.orderLabel,
            stamp.activity,
            stamp.workLocation};
}

// Keeps the two lowest bits, which wraps whole turns in both directions: 5 becomes 1, 4 becomes 0
// and -1 becomes 3. The stored value is therefore within 0 to 3.
int turnsOf(int quarterTurns)
{
    return quarterTurns & 3;
}

} // namespace

// The label prefers the official number: '4501' gives 'OT 4501', while a null or blank one with
// internal code 'A-7' gives 'A-7 · OT PENDIENTE'. It is computed from the order as it is now,
// unlike photo_order_label, which keeps the text stamped on the picture.
QList<QVariantMap> EvidenceStore::getWorkOrderEvidence(const QString &workOrderId,
                                                       const QString &dayDate)
{
    QVariantList args{workOrderId};
    QString sql = QStringLiteral(
        "SELECT e.*, u.full_name AS created_by_name, "
        "CASE WHEN TRIM(COALESCE(w.official_number, '')) <> '' THEN 'OT ' || w.official_number "
        "ELSE w.internal_code || ' · OT PENDIENTE' END AS order_label, "
        "w.title AS order_title, w.location AS order_location "
        "FROM work_order_evidence e JOIN users u ON u.id = e.created_by "
        "JOIN work_orders w ON w.id = e.work_order_id "
        "WHERE e.work_order_id = ? AND e.deleted_at IS NULL");
    // An empty day means the whole order, so the condition and its argument are added together to
    // keep placeholders and values in step.
    if (!dayDate.isEmpty()) {
        sql += QStringLiteral(" AND e.day_date = ?");
        args.append(dayDate);
    }
    // The id as last key gives photos with equal capture and creation times a stable order between
    // calls.
    sql += QStringLiteral(" ORDER BY e.captured_at DESC, e.created_at DESC, e.id ASC");
    QList<QVariantMap> rows;
    for (const Row &row : m_db.db().query(sql, args))
        rows.append(work_order_sql::toMap(row));
    return rows;
}

// Answers for the current user only, and returns false instead of throwing, so a screen can use it
// to show or hide an action. The tests narrow step by step: account kind, live row and order,
// branch, place in the order, kind of crew and finally permissions.
bool EvidenceStore::canEditWorkOrderEvidence(const QString &evidenceId, bool deleting)
{
    const std::optional<AppUser> &user = m_db.currentUser();
    if (!user || user->isSectionAdmin() || user->isSuperAdmin())
        return false;
    const Row row = m_db.db().queryOne(
        QStringLiteral("SELECT e.work_order_id, e.created_by, w.branch_id "
                       "FROM work_order_evidence e JOIN work_orders w ON w.id = e.work_order_id "
                       "WHERE e.id = ? AND e.deleted_at IS NULL AND w.deleted_at IS NULL"),
        {evidenceId});
    // An empty row covers an unknown id and also a photo or order already marked as deleted, so
    // editing a deleted photo is refused as lacking permission, not as changed.
    if (row.isEmpty() || row.text(QStringLiteral("branch_id")) != user->branchId)
        return false;
    const std::optional<WorkOrderPlace> place = m_db.workOrders().getWorkOrderUserCrewInfo(
        row.text(QStringLiteral("work_order_id")), user->id);
    if (!place)
        return false;
    // LEVEL_1BB lifts only the restriction on the kind of crew, for instance for a SUPPORT place.
    // Such a user still needs some place in the order, which was required just above.
    if (place->crewType != QLatin1String("PRIMARY") &&
        place->crewType != QLatin1String("EXTRAORDINARY") &&
        user->accessLevel != QLatin1String("LEVEL_1BB"))
        return false;
    const QSet<QString> ids = m_db.auth().getEffectivePermissionIds(user->id);
    // The author's create permission covers both editing and deleting his own photo. An author
    // without it is not refused yet; he falls through to the permission asked of other people.
    if (row.text(QStringLiteral("created_by")) == user->id &&
        ids.contains(QStringLiteral("MANTENIMIENTO.EVIDENCIAS.CREATE")))
        return true;
    return ids.contains(deleting ? QStringLiteral("MANTENIMIENTO.EVIDENCIAS.DELETE")
                                 : QStringLiteral("MANTENIMIENTO.EVIDENCIAS.EDIT"));
}

// Throws the same message for each failed test, so the caller cannot tell a missing order from a
// missing right. The crew rule matches the one in canEditWorkOrderEvidence, and the two should be
// changed together.
void EvidenceStore::requireEvidenceCreation(const QString &workOrderId)
{
    const std::optional<AppUser> &user = m_db.currentUser();
    if (!user)
        throw RuleError(kNoCreate);
    WorkOrderStore orders = m_db.workOrders();
    const std::optional<WorkOrder> order = orders.getWorkOrderById(workOrderId);
    if (!order || order->branchId != user->branchId)
        throw RuleError(kNoCreate);
    const std::optional<WorkOrderPlace> place =
        orders.getWorkOrderUserCrewInfo(workOrderId, m_db.actorId());
    if (!place)
        throw RuleError(kNoCreate);
    if (place->crewType != QLatin1String("PRIMARY") &&
        place->crewType != QLatin1String("EXTRAORDINARY") &&
        user->accessLevel != QLatin1String("LEVEL_1BB"))
        throw RuleError(kNoCreate);
    if (!m_db.auth()
             .getEffectivePermissionIds(user->id)
             .contains(QStringLiteral("MANTENIMIENTO.EVIDENCIAS.CREATE")))
        throw RuleError(kNoCreate);
}

QString EvidenceStore::createWorkOrderEvidence(const QString &workOrderId, const QString &phase,
                                               const QString &filePath,
                                               const QString &originalFilePath,
                                               const QString &notes, int quarterTurns,
                                               const EvidenceStamp &stamp)
{
    Connection &c = m_db.db();
    validateEvidence(phase, filePath, stamp);
    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    // Without a capture time in the stamp, the moment of saving stands in for it, so captured_at
    // is filled either way.
    const QString captured =
        stamp.capturedAt ? stamp.capturedAt->toString(Qt::ISODateWithMs) : now;
    // A blank path becomes null, and a null original gets no original_asset_id further down; the
    // two columns are filled or empty together.
    const QString original = LocalDatabase::nullIfBlank(originalFilePath);

    Transaction tx(c, !c.inTransaction());
    requireEvidenceCreation(workOrderId);
    // These values follow the column order of the INSERT. The day is the first ten characters of
    // the capture time, so 2024-05-03T14:07:09.123 is filed under 2024-05-03 even if it is
    // uploaded a day later.
    QVariantList args{id,
                      workOrderId,
                      captured.left(10),
                      phase,
                      filePath,
                      LocalDatabase::nullIfBlank(notes),
                      now,
                      m_db.actorId(),
                      original,
                      LocalDatabase::newId(),
                      original.isNull() ? QVariant() : QVariant(LocalDatabase::newId()),
                      captured};
    args.append(stampValues(stamp));
    args.append(turnsOf(quarterTurns));
    args.append(now);
    args.append(m_db.actorId());
    c.execute(QStringLiteral("INSERT INTO work_order_evidence (id, work_order_id, day_date, "
                             "phase, file_path, notes, created_at, created_by, "
                             "original_file_path, asset_id, original_asset_id, captured_at, "
                             "latitude, longitude, location_accuracy, location_status, "
                             "location_recorded_at, photo_order_label, photo_activity, "
                             "photo_work_location, quarter_turns, stamp_version, updated_at, "
                             "updated_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                             "?, ?, ?, ?, ?, ?, 1, ?, ?)"),
              args);
    m_db.audit(QStringLiteral("UPLOAD"),
               QStringLiteral("CARGÓ EVIDENCIA %1 DE LA OT.").arg(evidencePhaseLabel(phase)), id,
               QStringLiteral("WORK_ORDER_EVIDENCE"));
    m_db.queue(QStringLiteral("WORK_ORDER_EVIDENCE"), id, QStringLiteral("CREATE"));
    tx.commit();
    return id;
}

// Replaces the stamped image and its data while keeping the row, its author and its creation time.
// It expects the complete stamp, because each stamp column is overwritten, including with NULL
// where the new stamp has no value.
void EvidenceStore::updateWorkOrderEvidence(const QString &evidenceId,
                                            const QString &expectedUpdatedAt,
                                            const QString &filePath,
                                            const QString &originalFilePath,
                                            const QString &notes, int quarterTurns,
                                            const EvidenceStamp &stamp)
{
    Connection &c = m_db.db();
    validateEvidence(stamp.phase, filePath, stamp);
    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    if (!canEditWorkOrderEvidence(evidenceId))
        throw RuleError(kNoEdit);
    const Row row = c.queryOne(QStringLiteral("SELECT * FROM work_order_evidence WHERE id = ?"),
                               {evidenceId});
    // Compared inside the transaction, right before the write. If someone saved after the caller
    // read the row, updated_at differs and his edit is refused instead of overwriting the other
    // one.
    if (row.text(QStringLiteral("updated_at")) != expectedUpdatedAt)
        throw RuleError(kChangedOnEdit);
    // The original, once the row has one, is kept for the life of the row.
    const bool hasOriginal = !row.isNull(QStringLiteral("original_file_path"));
    // A path given by the caller is used only while the row has no original; afterwards it is
    // ignored and the stored path and asset id are written back unchanged.
    const QVariant original = hasOriginal ? row.value(QStringLiteral("original_file_path"))
                                          : (originalFilePath.isNull() ? QVariant()
                                                                       : QVariant(originalFilePath));
    const QVariant originalAsset = hasOriginal ? row.value(QStringLiteral("original_asset_id"))
                                               : QVariant(LocalDatabase::newId());
    const QString captured = stamp.capturedAt ? stamp.capturedAt->toString(Qt::ISODateWithMs)
                                              : row.text(QStringLiteral("captured_at"));
    // The stamped image gets a new asset id at each edit, since its content may differ. Without a
    // new capture time the stored one is kept, and day_date is derived again from whichever
    // applies, so both stay consistent.
    QVariantList args{stamp.phase, filePath, original, originalAsset, LocalDatabase::newId(),
                      captured.isNull() ? QVariant() : QVariant(captured), captured.left(10)};
    args.append(stampValues(stamp));
    args.append(turnsOf(quarterTurns));
    args.append(LocalDatabase::nullIfBlank(notes));
    args.append(now);
    args.append(m_db.actorId());
    args.append(evidenceId);
    c.execute(QStringLiteral("UPDATE work_order_evidence SET phase = ?, file_path = ?, "
                             "original_file_path = ?, original_asset_id = ?, asset_id = ?, "
                             "captured_at = ?, day_date = ?, latitude = ?, longitude = ?, "
                             "location_accuracy = ?, location_status = ?, "
                             "location_recorded_at = ?, photo_order_label = ?, "
                             "photo_activity = ?, photo_work_location = ?, quarter_turns = ?, "
                             "stamp_version = 1, notes = ?, updated_at = ?, updated_by = ? "
                             "WHERE id = ?"),
              args);
    m_db.audit(QStringLiteral("UPDATE"),
               QStringLiteral("EDITÓ LA FOTO %1 DE LA OT.").arg(evidencePhaseLabel(stamp.phase)),
               evidenceId, QStringLiteral("WORK_ORDER_EVIDENCE"));
    m_db.queue(QStringLiteral("WORK_ORDER_EVIDENCE"), evidenceId, QStringLiteral("UPDATE"));
    tx.commit();
}

// Marks the row instead of removing it. The listing and the permission check both filter on
// deleted_at, so the photo disappears from them while its data stays in the table; the image files
// are not touched here.
void EvidenceStore::deleteWorkOrderEvidence(const QString &evidenceId,
                                            const QString &expectedUpdatedAt)
{
    Connection &c = m_db.db();
    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    if (!canEditWorkOrderEvidence(evidenceId, true))
        throw RuleError(kNoDelete);
    const Row row = c.queryOne(
        QStringLiteral("SELECT updated_at FROM work_order_evidence WHERE id = ?"), {evidenceId});
    // Setting updated_at along with deleted_at also makes the value held by other readers stale.
    if (row.isEmpty() || row.text(QStringLiteral("updated_at")) != expectedUpdatedAt)
        throw RuleError(kChangedOnDelete);
    c.execute(QStringLiteral("UPDATE work_order_evidence SET deleted_at = ?, updated_at = ?, "
                             "updated_by = ? WHERE id = ?"),
              {now, now, m_db.actorId(), evidenceId});
    m_db.audit(QStringLiteral("DELETE"), QStringLiteral("ELIMINÓ UNA EVIDENCIA DE LA OT."),
               evidenceId, QStringLiteral("WORK_ORDER_EVIDENCE"));
    m_db.queue(QStringLiteral("WORK_ORDER_EVIDENCE"), evidenceId, QStringLiteral("DELETE"));
    tx.commit();
}
