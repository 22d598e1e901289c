/*
 * Keeps a branch's equipment types and the warehouse requests that ask for a number of units of a
 * type instead of one named item. A request is stored with a single EQUIPMENT_TYPE line, and the
 * receipts tied to that line are the units given against it. The person who made the request
 * answers each pending receipt by receiving it, asking for a change or cancelling it, and the
 * request's status is then worked out again from its receipts. Types are tied to catalog items and
 * request lines by their upper-cased name, not by id. The writing methods make their checks first,
 * then change the rows and queue the change inside one transaction.
 */
#include "data/warehouse/warehouse_equipment_store.h"

#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/row_limits.h"
#include "data/store_support.h"
#include "data/warehouse/warehouse_catalog_store.h"
#include "data/warehouse/warehouse_request_store.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

// Returns the store by value, so each call builds another one over this same database.
WarehouseEquipmentStore LocalDatabase::warehouseEquipment()
{
    return WarehouseEquipmentStore(*this);
}

namespace {

// Bad input, meaning kWriteType and kQuantityAboveZero, leaves as std::invalid_argument; refusals
// by a rule leave as RuleError. A caller that wants to catch both has to handle the two kinds.
const QString kWriteType = QStringLiteral("ESCRIBE EL TIPO DE EQUIPO.");
const QString kTypeExists = QStringLiteral("EL TIPO DE EQUIPO YA EXISTE.");
const QString kTypeInUse =
    QStringLiteral("NO PUEDES ELIMINAR ESTE TIPO PORQUE TIENE EQUIPOS ASOCIADOS.");
const QString kQuantityAboveZero = QStringLiteral("LA CANTIDAD DEBE SER MAYOR QUE CERO.");
const QString kTypeGone = QStringLiteral("EL TIPO DE EQUIPO YA NO ESTÁ REGISTRADO.");
const QString kNoRequestRight =
    QStringLiteral("NO TIENES PERMISO PARA CREAR PEDIDOS DE ALMACÉN EN ESTA OT.");
const QString kReceiptMissing = QStringLiteral("EL RECIBIDO NO EXISTE.");
const QString kOnlyReceiver =
    QStringLiteral("SOLO EL RECEPTOR DEL EQUIPO PUEDE DILIGENCIAR ESTE RECIBIDO.");
const QString kReceiptResolved = QStringLiteral("ESTE RECIBIDO YA FUE RESUELTO.");
const QString kBlocksOperation = QStringLiteral(
    "EL EQUIPO NO PUEDE SER RECIBIDO PORQUE LOS HALLAZGOS IMPIDEN SU FUNCIONAMIENTO. SOLICITA "
    "CAMBIO O CANCELA ESTA UNIDAD.");
const QString kFindings =
    QStringLiteral("HAY HALLAZGOS. CONFIRMA RECIBIR DE TODOS MODOS O SOLICITA CAMBIO.");
// These two are results, not refusals: the chosen text is stored in the receipt's result_message
// and in the audit entry, so a new wording applies only to receipts completed afterwards.
const QString kReceivedClean = QStringLiteral("EQUIPO RECIBIDO A CONFORMIDAD.");
const QString kReceivedWithFindings =
    QStringLiteral("EQUIPO RECIBIDO CON HALLAZGOS. SE DEJAN ANOTADOS COMO EVIDENCIA.");
const QString kOnlyReceiverResolves = QStringLiteral("SOLO EL RECEPTOR PUEDE RESOLVER ESTA UNIDAD.");
const QString kUnitResolved = QStringLiteral("ESTA UNIDAD YA FUE RESUELTA.");
const QString kRequestMissing = QStringLiteral("EL PEDIDO NO EXISTE.");
const QString kOnlyRequester = QStringLiteral("SOLO QUIEN HIZO EL PEDIDO PUEDE CANCELARLO.");
const QString kClosed = QStringLiteral("LA REMISIÓN YA ESTÁ CERRADA.");
const QString kCancelled = QStringLiteral("EL PEDIDO ESTÁ CANCELADO.");
const QString kNotByType = QStringLiteral("ESTA LÍNEA NO ES UN PEDIDO POR TIPO DE EQUIPO.");

const QString kTypeEntity = QStringLiteral("WAREHOUSE_EQUIPMENT_TYPE");
const QString kReceiptEntity = QStringLiteral("WAREHOUSE_EQUIPMENT_RECEIPT");
const QString kRequestEntity = QStringLiteral("WAREHOUSE_REQUEST");

// Live equipment items of the branch whose group is the type.
const QString kTypeMembers = QStringLiteral(
    "SELECT COUNT(*) FROM warehouse_catalog_items i WHERE i.branch_id = ? "
    "AND i.type = 'EQUIPMENT' AND i.deleted_at IS NULL "
    "AND upper_text(COALESCE(i.group_name, '')) = ?");

// A receipt still pending (its status, request and requester), which only the
// person who asked for the unit may resolve; `notReceiver` and `resolved` are
// the refusals otherwise.
Row pendingReceiptOfSignedInReceiver(LocalDatabase &db, const QString &receiptId,
                                     const QString &notReceiver, const QString &resolved)
{
    // The requester comes from the joined request, not from the receipt's own receiver_id. A
    // deleted receipt, or one whose request row is gone, finds no row and is reported as missing.
    const Row receipt = store_support::requireRow(
        db.db(),
        QStringLiteral("SELECT e.status, e.request_id, r.requested_by "
                       "FROM warehouse_equipment_receipts e "
                       "JOIN warehouse_requests r ON r.id = e.request_id "
                       "WHERE e.id = ? AND e.deleted_at IS NULL"),
        {receiptId}, kReceiptMissing);
    // Identity is tested before status, so another user gets the notReceiver refusal even when the
    // unit is already resolved. With nobody signed in the refusal is the same.
    const std::optional<AppUser> &user = db.currentUser();
    if (!user || user->id != receipt.text(QStringLiteral("requested_by")))
        throw RuleError(notReceiver);
    // PENDING is the only status a receipt can leave through the methods that call this, so a
    // second answer to the same unit is refused.
    if (receipt.text(QStringLiteral("status")) != QLatin1String("PENDING"))
        throw RuleError(resolved);
    return receipt;
}

// Writes the JSON on one line, with keys in the order they were added, since ordered_json does not
// sort them.
QString compact(const nlohmann::ordered_json &value)
{
    return QString::fromStdString(value.dump());
}

} // namespace

// --- Types ------------------------------------------------------------------------

QList<Row> WarehouseEquipmentStore::getEquipmentTypes(const QString &branchId)
{
    // The count uses the same match as kTypeMembers: live equipment of the branch whose
    // upper-cased group name equals the type's name. A type listed with equipment_count 0 is
    // therefore one that deleteEquipmentType would not refuse as in use. Types without equipment
    // are still listed.
    return m_db.db().query(
        QStringLiteral("SELECT t.*, (SELECT COUNT(*) FROM warehouse_catalog_items i "
                       " WHERE i.branch_id = t.branch_id AND i.type = 'EQUIPMENT' "
                       " AND i.deleted_at IS NULL "
                       " AND upper_text(COALESCE(i.group_name, '')) = t.name) AS equipment_count "
                       "FROM warehouse_equipment_types t "
                       "WHERE t.branch_id = ? AND t.deleted_at IS NULL "
                       "ORDER BY t.name COLLATE NOCASE"),
        {branchId});
}

// Adds a type to the branch and returns its new id. The right to create equipment is checked
// before the name is looked at, so a user without it learns nothing about which names are taken.
QString WarehouseEquipmentStore::createEquipmentType(const QString &branchId, const QString &name)
{
    Connection &c = m_db.db();
    // Equipment types are part of the branch's catalog: the catalog's own rights.
    m_db.warehouseCatalog().requireWarehouseCatalog(branchId, QStringLiteral("CREATE"),
                                                    QStringLiteral("EQUIPMENT"));
    // The name must be stored in upper case, because the member counts compare it with the
    // upper-cased group name of the items: an item grouped under "taladro" belongs to the type
    // "TALADRO".
    const QString typeName = LocalDatabase::upper(name);
    if (typeName.isEmpty())
        throw std::invalid_argument(kWriteType.toStdString());
    // A name once used in the branch stays taken, deleted or not.
    if (c.queryOne(QStringLiteral("SELECT 1 FROM warehouse_equipment_types "
                                  "WHERE branch_id = ? AND name = ?"),
                   {branchId, typeName})
            .size() > 0)
        throw RuleError(kTypeExists);
    const QString id = LocalDatabase::newId();
    const QString stamp = LocalDatabase::now();
    // The flag is true only when no transaction is running yet, so the method can work alone or as
    // a step of a caller's transaction. The other writes here follow the same pattern. An
    // exception thrown before commit() skips the commit.
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("INSERT INTO warehouse_equipment_types (id, branch_id, name, "
                             "created_at, created_by, updated_at, updated_by) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?)"),
              {id, branchId, typeName, stamp, m_db.actorId(), stamp, m_db.actorId()});
    // Recorded before the commit, so that the new type and the record of its creation belong to
    // the same transaction.
    store_support::recordChange(m_db, QStringLiteral("CREATE"),
                                QStringLiteral("Creó tipo de equipo %1.").arg(typeName), id,
                                kTypeEntity);
    tx.commit();
    return id;
}

// Marks a type as deleted, provided no live equipment of its branch still uses its name.
void WarehouseEquipmentStore::deleteEquipmentType(const QString &typeId)
{
    Connection &c = m_db.db();
    const Row type = c.queryOne(QStringLiteral("SELECT branch_id, name FROM "
                                               "warehouse_equipment_types WHERE id = ? AND "
                                               "deleted_at IS NULL"),
                                {typeId});
    // An unknown or already deleted type ends the call quietly, so repeating a delete changes
    // nothing. This has to come before the rights check, which needs the branch read from the row.
    if (type.isEmpty())
        return;
    m_db.warehouseCatalog().requireWarehouseCatalog(type.text(QStringLiteral("branch_id")),
                                                    QStringLiteral("EDIT"),
                                                    QStringLiteral("EQUIPMENT"));
    // The values are bound in the order of kTypeMembers, branch and then name. One live item is
    // enough to refuse; deleted items do not count.
    if (c.scalar(kTypeMembers, {type.value(QStringLiteral("branch_id")),
                                type.value(QStringLiteral("name"))})
            .toLongLong() > 0)
        throw RuleError(kTypeInUse);
    const QString stamp = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // The row stays in the table with its name, which is what keeps that name taken for
    // createEquipmentType. Request lines hold the type's name as text, so earlier requests can
    // still show it.
    c.execute(QStringLiteral("UPDATE warehouse_equipment_types SET deleted_at = ?, updated_at = ?, "
                             "updated_by = ?, sync_status = 'PENDING' WHERE id = ?"),
              {stamp, stamp, m_db.actorId(), typeId});
    // Queued as a DELETE although the row itself is only updated.
    m_db.queue(kTypeEntity, typeId, QStringLiteral("DELETE"));
    tx.commit();
}

// --- Requests by type -------------------------------------------------------------

QString WarehouseEquipmentStore::createEquipmentTypeRequest(const QString &branchId,
                                                            const QString &workOrderId,
                                                            const QString &typeName,
                                                            qint64 quantity)
{
    // Creates a request for a number of units of a type and returns the request's id. The quantity
    // is checked first, then the user's right, then the type, and nothing is written until all
    // three pass.
    Connection &c = m_db.db();
    if (quantity < 1)
        throw std::invalid_argument(kQuantityAboveZero.toStdString());
    if (!row_limits::quantityAllowed(double(quantity)))
        throw std::invalid_argument(row_limits::quantityTooLarge().toStdString());
    // Only who may ask the warehouse for this work order: a user of its branch
    // holding the order right, or one who leads it or holds its delegation.
    const std::optional<AppUser> &user = m_db.currentUser();
    const QString orderBranch =
        c.scalar(QStringLiteral("SELECT branch_id FROM work_orders WHERE id = ?"), {workOrderId})
            .toString();
    // The user, the given branch and the work order must all share one branch. The test for an
    // empty user branch matters because three empty values would otherwise compare as equal.
    // Whether the account is active is read from the users table at this moment, not from the
    // signed-in user object.
    bool allowed = user && !user->branchId.isEmpty() && user->branchId == branchId &&
                   orderBranch == branchId &&
                   c.scalar(QStringLiteral("SELECT is_active FROM users WHERE id = ? "
                                           "AND deleted_at IS NULL"),
                            {user->id})
                           .toLongLong() == 1;
    // Either the order permission or the right over this particular work order is enough, and the
    // second is asked only when the first is absent. The outer test also guarantees that user
    // holds a value before user->id is read.
    if (allowed) {
        allowed = m_db.auth()
                      .getEffectivePermissionIds(user->id)
                      .contains(QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.CREATE_ORDER")) ||
                  m_db.warehouseRequests().canCreateWarehouseRequestForOrder(workOrderId, user->id);
    }
    if (!allowed)
        throw RuleError(kNoRequestRight);
    // Upper-cased to match the stored name. Only live types count, so a type deleted while the
    // form was open is refused here.
    const QString type = LocalDatabase::upper(typeName);
    if (c.queryOne(QStringLiteral("SELECT 1 FROM warehouse_equipment_types WHERE branch_id = ? "
                                  "AND name = ? AND deleted_at IS NULL"),
                   {branchId, type})
            .isEmpty())
        throw RuleError(kTypeGone);

    const QString requestId = LocalDatabase::newId();
    const QString lineId = LocalDatabase::newId();
    const QString stamp = LocalDatabase::now();
    // This id becomes requested_by, which cancelEquipmentRequest and the receipt checks later
    // compare with the signed-in user's id. Storing anything else would lock the requester out of
    // their own request.
    const QString actor = m_db.actorId();
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, work_order_id, "
                             "requested_by, status, notes, created_at, created_by, updated_at, "
                             "updated_by) VALUES (?, ?, ?, ?, 'REQUESTED', "
                             "'PEDIDO DE EQUIPO POR TIPO', ?, ?, ?, ?)"),
              {requestId, branchId, workOrderId, actor, stamp, actor, stamp, actor});
    // catalog_item_id is NULL because no particular unit is chosen yet; item_name carries the type
    // instead. Asking for 3 units of "TALADRO" gives one line with quantity 3, not three lines.
    // The item_type EQUIPMENT_TYPE is what cancelling and recalculating look for.
    c.execute(QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, "
                             "catalog_item_id, item_type, item_name, quantity, notes, unit, "
                             "updated_at) VALUES (?, ?, NULL, 'EQUIPMENT_TYPE', ?, ?, NULL, "
                             "'UND', ?)"),
              {lineId, requestId, type, double(quantity), stamp});
    store_support::recordChange(
        m_db, QStringLiteral("CREATE"),
        QStringLiteral("Solicitó %1 equipo(s) tipo %2.").arg(quantity).arg(type), requestId,
        kRequestEntity);
    tx.commit();
    return requestId;
}

// Lets the requester cancel a whole request by type, together with the units still waiting for an
// answer. A request already closed or cancelled is refused with its own message.
void WarehouseEquipmentStore::cancelEquipmentRequest(const QString &requestId)
{
    Connection &c = m_db.db();
    const Row request = store_support::requireRow(
        c,
        QStringLiteral("SELECT requested_by, status FROM warehouse_requests "
                       "WHERE id = ? AND deleted_at IS NULL"),
        {requestId}, kRequestMissing);
    const std::optional<AppUser> &user = m_db.currentUser();
    if (!user || user->id != request.text(QStringLiteral("requested_by")))
        throw RuleError(kOnlyRequester);
    const QString status = request.text(QStringLiteral("status"));
    if (status == QLatin1String("CLOSED"))
        throw RuleError(kClosed);
    if (status == QLatin1String("CANCELLED"))
        throw RuleError(kCancelled);
    // Only a request by type: cancelling a remission would lose the returns
    // that give its stock back.
    if (c.queryOne(QStringLiteral("SELECT 1 FROM warehouse_request_items WHERE request_id = ? "
                                  "AND item_type = 'EQUIPMENT_TYPE' AND deleted_at IS NULL"),
                   {requestId})
            .isEmpty())
        throw RuleError(kNotByType);

    const QString stamp = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE warehouse_requests SET status = 'CANCELLED', updated_at = ?, "
                             "updated_by = ?, sync_status = 'PENDING' WHERE id = ?"),
              {stamp, m_db.actorId(), requestId});
    // Only pending receipts are closed; units already received keep their status and answers. The
    // status is not recalculated afterwards, because that would replace CANCELLED: with 3 units
    // asked, 1 received and 1 cancelled, the request would go back to PARTIAL.
    c.execute(QStringLiteral("UPDATE warehouse_equipment_receipts SET status = 'CANCELLED', "
                             "completed_at = ?, updated_at = ?, completed_by = ?, "
                             "sync_status = 'PENDING' WHERE request_id = ? AND status = 'PENDING' "
                             "AND deleted_at IS NULL"),
              {stamp, stamp, m_db.actorId(), requestId});
    m_db.queue(kRequestEntity, requestId, QStringLiteral("UPDATE"));
    tx.commit();
}

// --- Receipts ---------------------------------------------------------------------

QList<Row> WarehouseEquipmentStore::getEquipmentReceiptsForRequest(const QString &requestId)
{
    // One row per live receipt, with the requested type and quantity repeated from its line. The
    // joins do not look at deleted_at, so equipment or users deleted since still appear, while a
    // receipt whose joined row is absent altogether drops out of the list.
    return m_db.db().query(
        QStringLiteral("SELECT e.*, i.name AS equipment_name, i.code AS equipment_code, "
                       "i.serial_number, i.group_name, u.full_name AS receiver_name, "
                       "l.item_name AS requested_type, l.quantity AS requested_quantity "
                       "FROM warehouse_equipment_receipts e "
                       "JOIN warehouse_catalog_items i ON i.id = e.equipment_id "
                       "JOIN users u ON u.id = e.receiver_id "
                       "JOIN warehouse_request_items l ON l.id = e.request_item_id "
                       "WHERE e.request_id = ? AND e.deleted_at IS NULL "
                       "ORDER BY e.assigned_at, i.code, i.name"),
        {requestId});
}

// Records that the requester accepts a unit, with the answers as evidence. A refusal leaves the
// receipt pending, so the same unit can be answered again, changed or cancelled.
void WarehouseEquipmentStore::completeEquipmentReceipt(const QString &receiptId,
                                                       const EquipmentReceiptAnswers &answers)
{
    Connection &c = m_db.db();
    const Row receipt = pendingReceiptOfSignedInReceiver(m_db, receiptId, kOnlyReceiver, kReceiptResolved);
    // Confirming the findings does not help here: a unit that cannot work is refused before
    // confirmedWithFindings is looked at, which leaves requestEquipmentChange or
    // cancelEquipmentUnit as the ways out.
    if (answers.blocksOperation)
        throw RuleError(kBlocksOperation);
    // One bad answer is enough. A unit that is clean, tested and without anything abnormal still
    // has findings if a single checklist component is absent; an empty checklist adds none.
    bool findings = !answers.clean || !answers.functionTested || answers.abnormalReported;
    for (const auto &[component, present] : answers.checklist)
        findings |= !present;
    // Nothing has been written yet, so the caller can ask the user and call again with
    // confirmedWithFindings set. Setting it when there are no findings has no effect, and the
    // clean message is still stored.
    if (findings && !answers.confirmedWithFindings)
        throw RuleError(kFindings);
    const QString message = findings ? kReceivedWithFindings : kReceivedClean;

    nlohmann::ordered_json responses = nlohmann::ordered_json::object();
    responses["clean"] = answers.clean;
    responses["function_tested"] = answers.functionTested;
    responses["abnormal_reported"] = answers.abnormalReported;
    // Always false in a stored receipt, since a true answer was refused above.
    responses["blocks_operation"] = answers.blocksOperation;
    // Starting from an object makes an empty checklist be stored as {}; a default JSON value would
    // be written as null. The comments below start the same way.
    nlohmann::ordered_json checklist = nlohmann::ordered_json::object();
    for (const auto &[component, present] : answers.checklist)
        checklist[component.toStdString()] = present;
    nlohmann::ordered_json comments = nlohmann::ordered_json::object();
    // Comments made only of blanks are left out, but those kept are stored with their blanks as
    // typed.
    for (const auto &[key, text] : answers.comments)
        if (!text.trimmed().isEmpty())
            comments[key.toStdString()] = text.toStdString();

    const QString stamp = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE warehouse_equipment_receipts SET status = 'RECEIVED', "
                             "responses_json = ?, checklist_json = ?, comments_json = ?, "
                             "result_message = ?, completed_at = ?, updated_at = ?, "
                             "completed_by = ?, sync_status = 'PENDING' WHERE id = ?"),
              {compact(responses), compact(checklist), compact(comments), message, stamp, stamp,
               m_db.actorId(), receiptId});
    // Has to follow the update, because it counts receipts by their stored status; run earlier, it
    // would miss this unit. Inside this transaction it joins in instead of opening its own.
    recalculateEquipmentTypeRequest(receipt.text(QStringLiteral("request_id")));
    m_db.audit(QStringLiteral("EQUIPMENT_RECEIPT"), message, receiptId, kReceiptEntity);
    m_db.queue(kReceiptEntity, receiptId, QStringLiteral("UPDATE"));
    tx.commit();
}

// Turns the unit down but still wants one: CHANGE_REQUESTED counts neither as received nor as
// cancelled, so the request stays short by this unit.
void WarehouseEquipmentStore::requestEquipmentChange(const QString &receiptId)
{
    setEquipmentReceiptResolution(receiptId, QStringLiteral("CHANGE_REQUESTED"));
}

// Gives the unit up for good: CANCELLED counts as resolved, so the request can be settled without
// it.
void WarehouseEquipmentStore::cancelEquipmentUnit(const QString &receiptId)
{
    setEquipmentReceiptResolution(receiptId, QStringLiteral("CANCELLED"));
}

// Shared by the change and cancel answers, which differ only in the status stored. No checklist or
// comments are written, and the receipt must still be pending and belong to a request of the
// signed-in user.
void WarehouseEquipmentStore::setEquipmentReceiptResolution(const QString &receiptId,
                                                            const QString &status)
{
    Connection &c = m_db.db();
    const Row receipt = pendingReceiptOfSignedInReceiver(m_db, receiptId, kOnlyReceiverResolves, kUnitResolved);
    const QString stamp = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE warehouse_equipment_receipts SET status = ?, "
                             "completed_at = ?, updated_at = ?, completed_by = ?, "
                             "sync_status = 'PENDING' WHERE id = ?"),
              {status, stamp, stamp, m_db.actorId(), receiptId});
    recalculateEquipmentTypeRequest(receipt.text(QStringLiteral("request_id")));
    m_db.queue(kReceiptEntity, receiptId, QStringLiteral("UPDATE"));
    tx.commit();
}

// Derives the request's status from the totals over its live EQUIPMENT_TYPE lines and their
// receipts. It reads the stored rows afresh each time, so callers must write the receipt's new
// status first.
void WarehouseEquipmentStore::recalculateEquipmentTypeRequest(const QString &requestId)
{
    Connection &c = m_db.db();
    qint64 requested = 0;
    qint64 received = 0;
    qint64 resolved = 0;
    for (const Row &line : c.query(
             QStringLiteral(
                 "SELECT l.quantity, "
                 "(SELECT COUNT(*) FROM warehouse_equipment_receipts e WHERE "
                 " e.request_item_id = l.id AND e.deleted_at IS NULL AND e.status = 'RECEIVED') "
                 " AS received, "
                 "(SELECT COUNT(*) FROM warehouse_equipment_receipts e WHERE "
                 " e.request_item_id = l.id AND e.deleted_at IS NULL AND e.status = 'CANCELLED') "
                 " AS cancelled "
                 "FROM warehouse_request_items l WHERE l.request_id = ? "
                 "AND l.item_type = 'EQUIPMENT_TYPE' AND l.deleted_at IS NULL"),
             {requestId})) {
        // Quantities are stored as real numbers but units are whole, so 2.9 counts as 2. An
        // infinite or NaN value counts as 0, because converting it to an integer is undefined.
        const double quantity = line.value(QStringLiteral("quantity")).toDouble();
        requested += std::isfinite(quantity) ? qint64(std::trunc(quantity)) : 0;
        received += line.integer(QStringLiteral("received"));
        // A received unit adds to both totals, a cancelled one only to resolved. Pending units and
        // those with a change requested add to neither.
        resolved += line.integer(QStringLiteral("received")) + line.integer(QStringLiteral("cancelled"));
    }
    // Without the test for at least 1, a request with nothing to count would pass as settled,
    // since 0 >= 0.
    const bool settled = requested >= 1 && resolved >= requested;
    // With 3 units asked: 2 received and 1 cancelled give COMPLETED, 3 cancelled give CANCELLED, 1
    // received and 2 open give PARTIAL, and 1 cancelled with 2 open gives IN_REVIEW.
    const QString status = settled ? (received > 0 ? QStringLiteral("COMPLETED")
                                                   : QStringLiteral("CANCELLED"))
                                   : (received > 0 ? QStringLiteral("PARTIAL")
                                                   : QStringLiteral("IN_REVIEW"));
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE warehouse_requests SET status = ?, updated_at = ?, "
                             "updated_by = ?, sync_status = 'PENDING' WHERE id = ?"),
              {status, LocalDatabase::now(), m_db.actorId(), requestId});
    m_db.queue(kRequestEntity, requestId, QStringLiteral("UPDATE"));
    tx.commit();
}
