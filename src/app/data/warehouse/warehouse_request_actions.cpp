// The operations of warehouse requests: creating, editing and submitting an
// order, dispatches and returns, closing and the total return, equipment units,
// crew delegation and requests to add an item to the catalog.

#include "base/clock.h"
#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/row_limits.h"
#include "data/store_support.h"
#include "data/warehouse/warehouse_catalog_store.h"
#include "data/warehouse/warehouse_movements.h"
#include "data/warehouse/warehouse_request_store.h"
#include "data/warehouse/warehouse_support.h"
#include "data/workorders/work_order_store.h"
#include "models/display_format.h"
#include "models/drawn_signature.h"

#include <QDateTime>
#include <QSet>

#include <cmath>
#include <stdexcept>

namespace {

// Texts carried by the exceptions below. Empty input lists, bad quantities and a blank item name
// are thrown as std::invalid_argument, while missing rights and unfit states are thrown as
// RuleError, so a caller has to handle both kinds.
const QString kAddMaterial = QStringLiteral("AGREGA AL MENOS UN MATERIAL AL PEDIDO.");
const QString kAddElement = QStringLiteral("AGREGA AL MENOS UN ELEMENTO AL PEDIDO.");
const QString kNoCreateRight =
    QStringLiteral("NO TIENES PERMISO PARA CREAR PEDIDOS DE ALMACÉN EN ESTA OT.");
const QString kInvalidOrder =
    QStringLiteral("TODO PEDIDO DE ALMACÉN DEBE ESTAR ASOCIADO A UNA OT VÁLIDA.");
const QString kMaterialGone =
    QStringLiteral("UNO DE LOS MATERIALES YA NO ESTÁ REGISTRADO EN ALMACÉN.");
const QString kElementGone =
    QStringLiteral("UNO DE LOS ELEMENTOS YA NO ESTÁ REGISTRADO EN ALMACÉN.");
const QString kDraftEmpty = QStringLiteral("EL PEDIDO NO CONTIENE CANTIDADES VÁLIDAS.");
const QString kRequestEmpty = QStringLiteral("El pedido no contiene cantidades válidas.");
const QString kRequestMissing = QStringLiteral("EL PEDIDO NO EXISTE.");
const QString kWarehouseOnly = QStringLiteral("ESTA ACCIÓN CORRESPONDE A ALMACÉN DE LA SECCIONAL.");
const QString kNoWarehouseRight = QStringLiteral("NO TIENES PERMISO PARA ESTA OPERACIÓN DE ALMACÉN.");
const QString kCannotEdit =
    QStringLiteral("EL PEDIDO YA FUE DESPACHADO O NO TIENES PERMISO PARA EDITARLO.");
const QString kChangedBeforeEdit = QStringLiteral("EL PEDIDO CAMBIÓ. ACTUALIZA ANTES DE EDITAR.");
const QString kCheckLines = QStringLiteral("REVISA LAS CANTIDADES Y LOS ARTÍCULOS REPETIDOS.");
const QString kArticleGone = QStringLiteral("UNO DE LOS ARTÍCULOS YA NO ESTÁ REGISTRADO.");
const QString kNoSubmitRight = QStringLiteral("NO TIENES PERMISO PARA ENVIAR ESTE PEDIDO.");
const QString kAlreadySent = QStringLiteral("ESTE PEDIDO YA FUE ENVIADO A ALMACÉN.");
const QString kAddBeforeSending = QStringLiteral("AGREGA AL MENOS UN MATERIAL ANTES DE ENVIAR.");
const QString kNoObservationRight =
    QStringLiteral("NO TIENES PERMISO PARA MODIFICAR ESTA OBSERVACIÓN.");
const QString kClosedOrCancelled =
    QStringLiteral("UNA REMISIÓN CERRADA O CANCELADA NO SE PUEDE MODIFICAR.");
const QString kCancelled = QStringLiteral("EL PEDIDO ESTÁ CANCELADO.");
const QString kNotSent = QStringLiteral("EL PEDIDO TODAVÍA NO HA SIDO ENVIADO A ALMACÉN.");
const QString kClosed = QStringLiteral("LA REMISIÓN YA ESTÁ CERRADA.");
const QString kNotOfRequest = QStringLiteral("EL ELEMENTO NO PERTENECE AL PEDIDO.");
const QString kNoCatalogItem =
    QStringLiteral("EL ELEMENTO NO TIENE UN ARTÍCULO DE CATÁLOGO ASOCIADO.");
const QString kChangedBeforeDispatch =
    QStringLiteral("EL PEDIDO CAMBIÓ. ACTUALIZA ANTES DE DESPACHAR.");
const QString kNoStock = QStringLiteral("NO HAY EXISTENCIAS DISPONIBLES PARA COMPLETAR EL DESPACHO.");
const QString kBadDispatcherSignature = QStringLiteral("LA FIRMA DE DESPACHO NO ES VÁLIDA.");
const QString kOnlyRequesterCloses =
    QStringLiteral("SOLO EL SOLICITANTE ORIGINAL PUEDE FIRMAR Y CERRAR ESTA REMISIÓN.");
const QString kRecordFirst = QStringLiteral("ALMACÉN DEBE REGISTRAR PRIMERO LAS CANTIDADES ENTREGADAS.");
const QString kRecordSome =
    QStringLiteral("ALMACÉN DEBE REGISTRAR AL MENOS UNA CANTIDAD ENTREGADA.");
const QString kRecordEvidence =
    QStringLiteral("ALMACÉN DEBE REGISTRAR LA EVIDENCIA FOTOGRÁFICA DEL DESPACHO.");
const QString kBadRequesterSignature = QStringLiteral("LA FIRMA DEL SOLICITANTE NO ES VÁLIDA.");
const QString kCannotAskDeletion = QStringLiteral(
    "SOLO SE PUEDE ELIMINAR UNA REMISIÓN DE MATERIALES CERRADA QUE TE PERTENEZCA.");
const QString kNoPendingReturn = QStringLiteral(
    "ESTA REMISIÓN NO TIENE UNA DEVOLUCIÓN TOTAL PENDIENTE DE CONFIRMACIÓN.");
const QString kOnlyMaterials = QStringLiteral(
    "LA ELIMINACIÓN CON DEVOLUCIÓN TOTAL APLICA SOLO A REMISIONES DE MATERIALES.");
const QString kPickUnit = QStringLiteral("SELECCIONA AL MENOS UN EQUIPO.");
const QString kNotByType = QStringLiteral("ESTA LÍNEA NO ES UN PEDIDO POR TIPO DE EQUIPO.");
const QString kTooManyUnits = QStringLiteral("ESTÁS ASIGNANDO MÁS UNIDADES DE LAS SOLICITADAS.");
const QString kUnitGone = QStringLiteral("UNO DE LOS EQUIPOS YA NO ESTÁ DISPONIBLE.");
const QString kUnitOtherType = QStringLiteral("EL EQUIPO NO PERTENECE AL TIPO SOLICITADO.");
const QString kUnitTaken = QStringLiteral("UNO DE LOS EQUIPOS YA FUE ASIGNADO.");
const QString kOrderMissing = QStringLiteral("LA OT NO EXISTE.");
const QString kOnlyLeaderDelegates = QStringLiteral(
    "SOLO EL LÍDER DE LA CUADRILLA PRINCIPAL PUEDE DELEGAR PEDIDOS A SUS INTEGRANTES.");
const QString kSayWhat = QStringLiteral("INDICA QUÉ ELEMENTO NECESITAS SOLICITAR.");
const QString kNoCatalogRequestRight =
    QStringLiteral("NO TIENES PERMISO PARA SOLICITAR ARTÍCULOS A ALMACÉN EN ESTA OT.");

// Entity names that go to the audit and the queue next to a row's id. The id must belong to the
// matching kind of row: a request, an equipment receipt or a catalog request.
const QString kRequestEntity = QStringLiteral("WAREHOUSE_REQUEST");
const QString kReceiptEntity = QStringLiteral("WAREHOUSE_EQUIPMENT_RECEIPT");
const QString kCatalogRequestEntity = QStringLiteral("WAREHOUSE_CATALOG_REQUEST");

// kCreateOrder lets a user create orders and edit those they requested or whose work order they
// lead. kEditOrder opens every order of the branch that is still editable. kRequestItems covers
// only asking for an item to be added to the catalog.
const QString kCreateOrder = QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.CREATE_ORDER");
const QString kEditOrder = QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.EDIT_ORDER");
const QString kRequestItems = QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.REQUEST");

// Holding one of these is enough. They are asked for a dispatch and also for handing out equipment
// units, since assignEquipmentUnits calls requireWarehouseRequestAction with returning set to
// false.
const QStringList kDispatchRights = {
    QStringLiteral("ALMACEN.PEDIDOS.EDIT"), QStringLiteral("ALMACEN.PEDIDOS.APPROVE"),
    QStringLiteral("ALMACEN.DESPACHOS.CREATE"), QStringLiteral("ALMACEN.DESPACHOS.EDIT"),
    QStringLiteral("ALMACEN.DESPACHOS.APPROVE")};
// Asked for when goods come back, which includes confirming a total return. A user with dispatch
// rights alone cannot record a return, and the reverse.
const QStringList kReturnRights = {QStringLiteral("ALMACEN.DEVOLUCIONES.CREATE"),
                                   QStringLiteral("ALMACEN.DEVOLUCIONES.EDIT"),
                                   QStringLiteral("ALMACEN.DEVOLUCIONES.APPROVE")};

using warehouse_support::kTolerance;
using warehouse_support::roundQuantity;

// Requests are deleted by setting deleted_at, so a request removed by
// confirmClosedMaterialRemissionDeletion counts as missing for all that read through this text.
const QString kLiveRequest = QStringLiteral(
    "SELECT * FROM warehouse_requests WHERE id = ? AND deleted_at IS NULL");

bool isMaterial(const QString &itemType)
{
    return itemType == QLatin1String("SUPPLY") || itemType == QLatin1String("CONSUMABLE");
}

bool holdsAny(const QSet<QString> &ids, const QStringList &wanted)
{
    for (const QString &id : wanted)
        if (ids.contains(id))
            return true;
    return false;
}

// The live work order of the branch, or an empty row.
Row liveOrder(Connection &c, const QString &workOrderId, const QString &branchId)
{
    return c.queryOne(QStringLiteral("SELECT id, branch_id, title FROM work_orders WHERE id = ? "
                                     "AND branch_id = ? AND deleted_at IS NULL"),
                      {workOrderId, branchId});
}

} // namespace

// --- Rights -----------------------------------------------------------------------

std::optional<AppUser> WarehouseRequestStore::activeUser()
{
    const std::optional<AppUser> &user = m_db.currentUser();
    if (!user)
        return std::nullopt;
    // The user may have been disabled or deleted since signing in, so the row is read afresh on
    // each call. A user without a live row counts as inactive, the same as is_active = 0.
    const QVariant active = m_db.db().scalar(
        QStringLiteral("SELECT is_active FROM users WHERE id = ? AND deleted_at IS NULL"),
        {user->id});
    if (!active.isValid() || active.toLongLong() != 1)
        return std::nullopt;
    return user;
}

// Takes the user's place on the order from the work order store and lets isFieldLeader decide; a
// user without a place there does not lead. Blank ids are turned away first, so a request without
// a work order has no leader.
bool WarehouseRequestStore::leadsWorkOrder(const QString &workOrderId, const QString &userId)
{
    if (workOrderId.isEmpty() || userId.isEmpty())
        return false;
    const std::optional<WorkOrderPlace> place =
        m_db.workOrders().getWorkOrderUserCrewInfo(workOrderId, userId);
    return place && place->isFieldLeader();
}

// Leading the order is enough by itself. Otherwise a row of crew_delegations, as written by
// setWarehouseDelegation, must grant the right. Neither the branch nor the user's permission ids
// are looked at here, so the callers check the branch themselves.
bool WarehouseRequestStore::canCreateWarehouseRequestForOrder(const QString &workOrderId,
                                                              const QString &userId)
{
    if (leadsWorkOrder(workOrderId, userId))
        return true;
    // A NULL effective_until means no end, and a delegation whose end equals the current stamp
    // still counts. A revoked one fails whatever its end.
    return m_db.db()
               .queryOne(QStringLiteral(
                             "SELECT 1 FROM crew_delegations WHERE work_order_id = ? "
                             "AND delegated_user_id = ? AND permission_code = 'WAREHOUSE_REQUEST' "
                             "AND revoked_at IS NULL AND (effective_until IS NULL "
                             "OR effective_until >= ?)"),
                         {workOrderId, userId, LocalDatabase::now()})
               .size() > 0;
}

// Gate of the requester's side: an active user of the request's branch who either made the request
// or leads its work order. Submitting, changing the observation and asking for deletion go through
// it, while the warehouse's own actions go through requireWarehouseRequestAction.
bool WarehouseRequestStore::canManageWarehouseRemission(const QString &requestId)
{
    const std::optional<AppUser> user = activeUser();
    if (!user)
        return false;
    const Row request = m_db.db().queryOne(kLiveRequest, {requestId});
    if (request.isEmpty())
        return false;
    // The empty branch is refused before the comparison, because a user without a branch would
    // otherwise match a request without one.
    if (user->branchId.isEmpty() || user->branchId != request.text(QStringLiteral("branch_id")))
        return false;
    if (user->id == request.text(QStringLiteral("requested_by")))
        return true;
    const QString workOrderId = request.text(QStringLiteral("work_order_id"));
    return !workOrderId.isEmpty() && leadsWorkOrder(workOrderId, user->id);
}

// Gate of the warehouse's side for dispatches, returns, unit assignment and the confirmed total
// return. It throws instead of answering false, and hands back the row it checked so that the
// caller can judge the status from it. A missing request is told first, then the wrong branch,
// then the missing right.
Row WarehouseRequestStore::requireWarehouseRequestAction(const QString &requestId, bool returning)
{
    const Row request = store_support::requireRow(m_db.db(), kLiveRequest, {requestId},
                                                  kRequestMissing);
    const std::optional<AppUser> &user = m_db.currentUser();
    // Section administrators are refused here whatever permissions they hold, as are users without
    // a branch.
    if (!user || user->isSectionAdmin() || user->branchId.isEmpty() ||
        user->branchId != request.text(QStringLiteral("branch_id")))
        throw RuleError(kWarehouseOnly);
    if (!holdsAny(m_db.auth().getEffectivePermissionIds(user->id),
                  returning ? kReturnRights : kDispatchRights))
        throw RuleError(kNoWarehouseRight);
    return request;
}

// Asks three things in turn: whether the user is active in the request's branch, whether the
// request is still at a stage that can be edited, and whether the user has a right to edit it.
// editWarehouseOrder asks again inside its transaction, so an earlier true is no promise that the
// edit will pass.
bool WarehouseRequestStore::canEditWarehouseOrder(const QString &requestId)
{
    Connection &c = m_db.db();
    const std::optional<AppUser> user = activeUser();
    if (!user)
        return false;
    const Row request = c.queryOne(kLiveRequest, {requestId});
    if (request.isEmpty())
        return false;
    if (user->branchId.isEmpty() || user->branchId != request.text(QStringLiteral("branch_id")))
        return false;
    const QString status = request.text(QStringLiteral("status"));
    // These are the stages before any delivery; PARTIAL, COMPLETED and the closing states are out.
    // The query that follows still looks at the lines themselves, and it counts a dispatched
    // quantity on a deleted line as well.
    if (status != QLatin1String("DRAFT") && status != QLatin1String("REQUESTED") &&
        status != QLatin1String("IN_REVIEW"))
        return false;
    // Nothing dispatched yet; and a request by type is not edited, since its
    // assigned units hang on its one line.
    if (c.queryOne(QStringLiteral("SELECT 1 FROM warehouse_request_items WHERE request_id = ? "
                                  "AND (COALESCE(dispatched_quantity, 0) > 0 OR "
                                  "(item_type = 'EQUIPMENT_TYPE' AND deleted_at IS NULL))"),
                   {requestId})
            .size() > 0)
        return false;
    const QSet<QString> ids = m_db.auth().getEffectivePermissionIds(user->id);
    const bool requester = user->id == request.text(QStringLiteral("requested_by"));
    const QString workOrderId = request.text(QStringLiteral("work_order_id"));
    // A requester gets in through leading the order or a delegation; with the create right, the
    // requester or the leader does. So a leader who did not make the request and holds neither
    // permission cannot edit it, while the same leader with CREATE_ORDER can.
    if (ids.contains(kEditOrder) ||
        (requester && canCreateWarehouseRequestForOrder(workOrderId, user->id)))
        return true;
    if (!ids.contains(kCreateOrder))
        return false;
    return requester || leadsWorkOrder(workOrderId, user->id);
}

// True only for a closed request whose live lines are all supplies or consumables, asked by the
// requester or the leader of its work order. requestClosedMaterialRemissionDeletion relies on this
// answer as its only check.
bool WarehouseRequestStore::canRequestClosedMaterialRemissionDeletion(const QString &requestId)
{
    if (!activeUser())
        return false;
    Connection &c = m_db.db();
    const Row request = c.queryOne(kLiveRequest, {requestId});
    if (request.isEmpty() || request.text(QStringLiteral("status")) != QLatin1String("CLOSED"))
        return false;
    if (!canManageWarehouseRemission(requestId))
        return false;
    const Row lines = c.queryOne(
        QStringLiteral("SELECT COUNT(*) AS total, "
                       "SUM(CASE WHEN item_type IN ('SUPPLY', 'CONSUMABLE') THEN 1 ELSE 0 END) "
                       "AS materials FROM warehouse_request_items "
                       "WHERE request_id = ? AND deleted_at IS NULL"),
        {requestId});
    const qint64 total = lines.integer(QStringLiteral("total"));
    // A request without live lines has to fail, and SUM gives NULL for it, so the count is tested
    // first. With 3 lines of which 2 are materials, 2 against 3 refuses.
    return total > 0 && lines.integer(QStringLiteral("materials")) == total;
}

// --- Creating and editing ---------------------------------------------------------

int WarehouseRequestStore::insertLines(const QString &requestId, const QString &branchId,
                                       const QList<WarehouseOrderLine> &lines,
                                       const QString &missingMessage, const QString &stamp,
                                       bool withTotals)
{
    // Writes one row per usable line and returns how many were written; both callers treat 0 as an
    // error. It opens no transaction of its own, so the caller must hold one: a throw on the third
    // line would otherwise leave the first two stored.
    Connection &c = m_db.db();
    Statement item(c, QStringLiteral("SELECT type, name, unit FROM warehouse_catalog_items "
                                     "WHERE id = ? AND branch_id = ? AND deleted_at IS NULL"));
    // withTotals decides only whether the dispatched and returned columns are set to 0 or left to
    // the table. Both forms bind the same nine values in the same order, since the two zeros are
    // written in the SQL.
    Statement insert(
        c, withTotals
               ? QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, "
                                "catalog_item_id, item_type, item_name, unit, quantity, "
                                "dispatched_quantity, returned_quantity, notes, updated_at) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0, ?, ?)")
               : QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, "
                                "catalog_item_id, item_type, item_name, unit, quantity, notes, "
                                "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    int written = 0;
    for (const WarehouseOrderLine &line : lines) {
        const QString itemId = line.catalogItemId.trimmed();
        // Unusable lines are skipped, not refused: quantities of 5, 0 and -1 store one row and
        // return 1. Writing the test as !(quantity > 0) also catches NaN, for which each
        // comparison is false.
        if (itemId.isEmpty() || !row_limits::quantityAllowed(line.quantity) ||
            !(line.quantity > 0))
            continue;
        // The statements are prepared once and run for each line; SQLite needs a reset after a
        // step before new values can be bound.
        item.reset();
        item.bindAll({itemId, branchId});
        // The item must be live and belong to the request's branch. Unlike a bad quantity, a
        // vanished item stops the whole order, and missingMessage lets each caller word that in
        // its own way.
        if (!item.step())
            throw RuleError(missingMessage);
        const Row catalog = item.row();
        insert.reset();
        // Type, name and unit are copied onto the line, so it still tells what was ordered after
        // the catalog item is renamed or deleted.
        insert.bindAll({LocalDatabase::newId(), requestId, itemId,
                        catalog.value(QStringLiteral("type")), catalog.value(QStringLiteral("name")),
                        catalog.value(QStringLiteral("unit")), roundQuantity(line.quantity),
                        LocalDatabase::nullIfBlank(line.notes), stamp});
        insert.execute();
        ++written;
    }
    return written;
}

QString WarehouseRequestStore::createWarehouseRemissionDraft(const QString &branchId,
                                                             const QList<WarehouseOrderLine> &lines,
                                                             const QString &workOrderId)
{
    Connection &c = m_db.db();
    // Stores the order as DRAFT, which recordWarehouseQuantities refuses to dispatch until
    // submitWarehouseRemission has made it REQUESTED. Only leading the work order or holding its
    // delegation opens this path; permission ids are not consulted.
    if (lines.isEmpty())
        throw std::invalid_argument(kAddMaterial.toStdString());
    const std::optional<AppUser> &user = m_db.currentUser();
    if (!user || user->branchId.isEmpty() || user->branchId != branchId ||
        !canCreateWarehouseRequestForOrder(workOrderId, user->id))
        throw RuleError(kNoCreateRight);
    // The order must be live and of this branch. Its title is copied into activity_name in upper
    // case, so a later change of title does not reach the request.
    const Row order = liveOrder(c, workOrderId, branchId);
    if (order.isEmpty())
        throw RuleError(kInvalidOrder);

    const QString stamp = LocalDatabase::now();
    // Date and time come from one reading of the clock, so that request_date and request_time
    // cannot fall on different sides of midnight.
    const QDateTime local = app_clock::currentDateTime();
    const QString id = LocalDatabase::newId();
    const QString actor = m_db.actorId();
    // The flag is true only when no transaction is open on the connection, because SQLite does not
    // start one inside another. Header, lines and change record belong to one transaction, whether
    // it is this one or the caller's.
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, work_order_id, "
                             "requested_by, status, notes, activity_name, request_date, "
                             "request_time, created_at, created_by, updated_at, updated_by, "
                             "sync_status) VALUES (?, ?, ?, ?, 'DRAFT', NULL, ?, ?, ?, ?, ?, ?, ?, "
                             "'PENDING')"),
              {id, branchId, workOrderId, actor,
               LocalDatabase::upper(order.text(QStringLiteral("title"))),
               local.toString(QStringLiteral("yyyy-MM-dd")),
               local.toString(QStringLiteral("HH:mm")), stamp, actor, stamp, actor});
    const int written = insertLines(id, branchId, lines, kMaterialGone, stamp, true);
    // All lines may have been skipped as unusable. The throw comes before the commit, so no draft
    // without lines is left behind.
    if (written == 0)
        throw std::invalid_argument(kDraftEmpty.toStdString());
    // Runs before the commit so that the request is not saved without the record of its creation.
    store_support::recordChange(
        m_db, QStringLiteral("CREATE"),
        QStringLiteral("CREÓ BORRADOR DE REMISIÓN DE MATERIALES CON %1 ELEMENTO(S).").arg(written),
        id, kRequestEntity);
    tx.commit();
    return id;
}

QString WarehouseRequestStore::createWarehouseRequest(const QString &branchId,
                                                      const QList<WarehouseOrderLine> &lines,
                                                      const QString &notes,
                                                      const QString &workOrderId)
{
    // Creates the order directly as REQUESTED, without the draft step, and takes notes, which a
    // draft leaves NULL. The rows go in through the same insertLines, with the totals columns left
    // to the table.
    Connection &c = m_db.db();
    if (lines.isEmpty())
        throw std::invalid_argument(kAddElement.toStdString());
    // The work-order page offers this to holders of the order right and to who
    // leads the order or holds its delegation; the store asks the same.
    const std::optional<AppUser> user = activeUser();
    // Read without the deleted_at filter, so that an order of another branch is refused for lack
    // of right even when it is deleted. An order that does not exist gives an empty branch, passes
    // that part of the test and is reported by liveOrder as invalid.
    const QString orderBranch =
        c.scalar(QStringLiteral("SELECT branch_id FROM work_orders WHERE id = ?"), {workOrderId})
            .toString();
    if (!user || user->branchId.isEmpty() || user->branchId != branchId ||
        (!orderBranch.isEmpty() && orderBranch != branchId) ||
        !(m_db.auth().getEffectivePermissionIds(user->id).contains(kCreateOrder) ||
          canCreateWarehouseRequestForOrder(workOrderId, user->id)))
        throw RuleError(kNoCreateRight);
    // Comes after the rights, so a user without them learns nothing here about whether the order
    // is still live.
    if (liveOrder(c, workOrderId, branchId).isEmpty())
        throw RuleError(kInvalidOrder);

    const QString stamp = LocalDatabase::now();
    const QString id = LocalDatabase::newId();
    const QString actor = m_db.actorId();
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, work_order_id, "
                             "requested_by, status, notes, created_at, created_by, updated_at, "
                             "updated_by) VALUES (?, ?, ?, ?, 'REQUESTED', ?, ?, ?, ?, ?)"),
              {id, branchId, workOrderId, actor, LocalDatabase::nullIfBlank(notes), stamp, actor,
               stamp, actor});
    const int written = insertLines(id, branchId, lines, kElementGone, stamp, false);
    // Quantities of 0 on all lines bring 0 back from insertLines, and the header inserted above
    // must then not be committed.
    if (written == 0)
        throw std::invalid_argument(kRequestEmpty.toStdString());
    store_support::recordChange(
        m_db, QStringLiteral("CREATE"),
        QStringLiteral("Creó un pedido de Almacén con %1 elemento(s).").arg(written), id,
        kRequestEntity);
    tx.commit();
    return id;
}

void WarehouseRequestStore::editWarehouseOrder(const QString &updatedAt,
                                               const QList<WarehouseOrderLine> &lines,
                                               const QString &notes, const QString &requestId)
{
    // Makes the order's lines match the given list: items already ordered are updated in place,
    // new ones are inserted and the rest are marked deleted, all under one new edit_revision.
    // updatedAt is the stamp of the request as the caller last read it.
    Connection &c = m_db.db();
    // Opened before the checks, so that the right to edit, the stamp comparison and the writes
    // rest on the same state of the database.
    Transaction tx(c, !c.inTransaction());
    if (!canEditWarehouseOrder(requestId))
        throw RuleError(kCannotEdit);
    const Row request = c.queryOne(kLiveRequest, {requestId});
    // Each saved change moves updated_at. A different stamp means somebody saved after the caller
    // read the order, and going on would overwrite that work with a list built from the older one.
    if (request.text(QStringLiteral("updated_at")) != updatedAt)
        throw RuleError(kChangedBeforeEdit);
    if (lines.isEmpty())
        throw std::invalid_argument(kAddElement.toStdString());
    // The request and each line this edit touches get the same number: a request at revision 2
    // gives 3 to itself and to the lines updated, inserted or deleted here.
    const qint64 revision = request.integer(QStringLiteral("edit_revision")) + 1;
    const QString branchId = request.text(QStringLiteral("branch_id"));
    const QString stamp = LocalDatabase::now();

    // The first live line of each catalog item keeps its id.
    QHash<QString, QString> lineOfItem;
    // Holds all live lines, also those that lineOfItem leaves out, because the last loop needs the
    // full set to find what has to go.
    QStringList liveLines;
    for (const Row &line : c.query(QStringLiteral("SELECT id, catalog_item_id FROM "
                                                  "warehouse_request_items WHERE request_id = ? "
                                                  "AND deleted_at IS NULL ORDER BY rowid"),
                                   {requestId})) {
        liveLines.append(line.text(QStringLiteral("id")));
        const QString item = line.text(QStringLiteral("catalog_item_id"));
        // When two live lines have the same item, only the first by rowid is remembered. If lines
        // L1 and L2 both hold item X and the edit sends X once, L1 takes the new quantity and L2
        // is marked deleted.
        if (!item.isEmpty() && !lineOfItem.contains(item))
            lineOfItem.insert(item, line.text(QStringLiteral("id")));
    }

    // Vehicles are left out, so a line with one ends in the same error as an item that is gone
    // from the catalog.
    Statement item(c, QStringLiteral("SELECT type, name, unit FROM warehouse_catalog_items "
                                     "WHERE id = ? AND branch_id = ? AND deleted_at IS NULL "
                                     "AND type <> 'VEHICLE'"));
    QSet<QString> given;
    QSet<QString> kept;
    for (const WarehouseOrderLine &line : lines) {
        const QString itemId = line.catalogItemId;
        // A bad or repeated line stops the edit instead of being skipped. A skipped line would not
        // get into kept, and the loop below would then delete it from the order without a word.
        if (!row_limits::quantityAllowed(line.quantity) || !(line.quantity > 0) ||
            given.contains(itemId))
            throw std::invalid_argument(kCheckLines.toStdString());
        given.insert(itemId);
        item.reset();
        item.bindAll({itemId, branchId});
        if (!item.step())
            throw RuleError(kArticleGone);
        const Row catalog = item.row();
        // An item the order does not hold yet gives an empty string, which selects the insert.
        const QString existing = lineOfItem.value(itemId);
        if (!existing.isEmpty()) {
            kept.insert(existing);
            // Name and unit are refreshed from the catalog together with the quantity, while
            // item_type stays as it was first stored. The row keeps its id, so whatever refers to
            // the line still finds it.
            c.execute(QStringLiteral("UPDATE warehouse_request_items SET quantity = ?, notes = ?, "
                                     "item_name = ?, unit = ?, edit_revision = ?, updated_at = ?, "
                                     "deleted_at = NULL WHERE id = ?"),
                      {roundQuantity(line.quantity), LocalDatabase::nullIfBlank(line.notes),
                       catalog.value(QStringLiteral("name")), catalog.value(QStringLiteral("unit")),
                       revision, stamp, existing});
        } else {
            c.execute(QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, "
                                     "catalog_item_id, item_type, item_name, unit, quantity, "
                                     "notes, edit_revision, updated_at) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                      {LocalDatabase::newId(), requestId, itemId,
                       catalog.value(QStringLiteral("type")), catalog.value(QStringLiteral("name")),
                       catalog.value(QStringLiteral("unit")), roundQuantity(line.quantity),
                       LocalDatabase::nullIfBlank(line.notes), revision, stamp});
        }
    }
    // Lines whose item was not sent are marked, not removed: the row stays with its stamp and
    // revision, and the readers leave it out by deleted_at.
    for (const QString &lineId : liveLines) {
        if (kept.contains(lineId))
            continue;
        c.execute(QStringLiteral("UPDATE warehouse_request_items SET deleted_at = ?, "
                                 "updated_at = ?, edit_revision = ? WHERE id = ?"),
                  {stamp, stamp, revision, lineId});
    }
    // Runs even when only the notes changed. The new updated_at makes any edit that started from
    // the older row fail its stamp comparison.
    c.execute(QStringLiteral("UPDATE warehouse_requests SET notes = ?, edit_revision = ?, "
                             "updated_at = ?, updated_by = ?, sync_status = 'PENDING' "
                             "WHERE id = ?"),
              {LocalDatabase::nullIfBlank(notes), revision, stamp, m_db.actorId(), requestId});
    store_support::recordChange(m_db, QStringLiteral("UPDATE"),
                                QStringLiteral("EDITÓ UN PEDIDO ANTES DE SU PRIMER DESPACHO."),
                                requestId, kRequestEntity);
    tx.commit();
}

// Moves a request from DRAFT to REQUESTED once. Any other status counts as already sent, so a
// second call throws instead of setting submitted_at anew.
void WarehouseRequestStore::submitWarehouseRemission(const QString &requestId)
{
    Connection &c = m_db.db();
    if (!canManageWarehouseRemission(requestId))
        throw RuleError(kNoSubmitRight);
    const Row request =
        store_support::requireRow(c, kLiveRequest, {requestId}, kRequestMissing);
    if (request.text(QStringLiteral("status")) != QLatin1String("DRAFT"))
        throw RuleError(kAlreadySent);
    // One live line is enough. Its quantity needs no check here, since insertLines and
    // editWarehouseOrder store only quantities above zero.
    if (c.queryOne(QStringLiteral("SELECT 1 FROM warehouse_request_items WHERE request_id = ? "
                                  "AND deleted_at IS NULL"),
                   {requestId})
            .isEmpty())
        throw RuleError(kAddBeforeSending);
    const QString stamp = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE warehouse_requests SET status = 'REQUESTED', "
                             "submitted_at = ?, updated_at = ?, updated_by = ?, "
                             "sync_status = 'PENDING' WHERE id = ?"),
              {stamp, stamp, m_db.actorId(), requestId});
    // The audit names the step SUBMIT, while the queue gets a plain UPDATE, because the request's
    // row already exists.
    m_db.audit(QStringLiteral("SUBMIT"),
               QStringLiteral("ENVIÓ LA REMISIÓN DE MATERIALES A ALMACÉN."), requestId,
               kRequestEntity);
    m_db.queue(kRequestEntity, requestId, QStringLiteral("UPDATE"));
    tx.commit();
}

void WarehouseRequestStore::updateWarehouseRemissionObservation(const QString &requestId,
                                                                const QString &notes)
{
    Connection &c = m_db.db();
    if (!canManageWarehouseRemission(requestId))
        throw RuleError(kNoObservationRight);
    const Row request =
        store_support::requireRow(c, kLiveRequest, {requestId}, kRequestMissing);
    // All other states stay open to a new text, so the observation can still change after a
    // dispatch or while a total return is pending.
    const QString status = request.text(QStringLiteral("status"));
    if (status == QLatin1String("CLOSED") || status == QLatin1String("CANCELLED"))
        throw RuleError(kClosedOrCancelled);
    Transaction tx(c, !c.inTransaction());
    // Blank text is stored as NULL, which clears an earlier observation. The stamp moves as well,
    // so an edit of the order begun before this change has to be reloaded.
    c.execute(QStringLiteral("UPDATE warehouse_requests SET notes = ?, updated_at = ?, "
                             "updated_by = ?, sync_status = 'PENDING' WHERE id = ?"),
              {LocalDatabase::nullIfBlank(notes), LocalDatabase::now(), m_db.actorId(),
               requestId});
    m_db.queue(kRequestEntity, requestId, QStringLiteral("UPDATE"));
    tx.commit();
}

// --- Dispatch, returns and closing ------------------------------------------------

void WarehouseRequestStore::recordWarehouseQuantities(const QString &requestId,
                                                      const QHash<QString, double> &totals,
                                                      const QString &dispatcherSignatureJson,
                                                      const QString &deliveryEvidencePath,
                                                      bool returning)
{
    // totals holds the new running total of a line, not the amount to add: for a line of 10 with 4
    // dispatched, a total of 7 records one dispatch of 3. All lines are checked and their changes
    // collected first, and only then does the transaction write them, so a wrong figure on the
    // last line leaves the earlier ones untouched.
    Connection &c = m_db.db();
    const Row request = requireWarehouseRequestAction(requestId, returning);
    const QString status = request.text(QStringLiteral("status"));
    if (status == QLatin1String("CANCELLED"))
        throw RuleError(kCancelled);
    if (!returning && status == QLatin1String("DRAFT"))
        throw RuleError(kNotSent);
    // A remission waiting for its total return is as good as closed for new
    // deliveries: a dispatch would take it out of that state and lose the
    // requester's deletion request. Returns stay open.
    if (status == QLatin1String("CLOSED") ||
        (!returning && status == QLatin1String("RETURN_DELETE_PENDING")))
        throw RuleError(kClosed);

    // The movement text is read along with the totals, since a new movement is appended to the
    // list the line already has.
    const QList<Row> lines = c.query(
        QStringLiteral("SELECT id, item_name, catalog_item_id, quantity, dispatched_quantity, "
                       "returned_quantity, quantity_movements_json FROM warehouse_request_items "
                       "WHERE request_id = ? AND deleted_at IS NULL"),
        {requestId});
    QSet<QString> lineIds;
    for (const Row &line : lines)
        lineIds.insert(line.text(QStringLiteral("id")));
    // An id outside the request's live lines, such as one an edit has since removed, fails the
    // whole call. Ignoring it would leave the user believing that the quantity was recorded.
    for (auto it = totals.cbegin(); it != totals.cend(); ++it)
        if (!lineIds.contains(it.key()))
            throw std::invalid_argument(kNotOfRequest.toStdString());

    struct Change
    {
        QString lineId;
        double total;
        // Every dispatch or return is a movement of its own, so that one made
        // on another device while apart adds to it instead of replacing it.
        QList<warehouse_movements::Movement> movements;
    };
    QList<Change> changes;
    QStringList itemOrder;
    QHash<QString, double> increases;
    for (const Row &line : lines) {
        const QString lineId = line.text(QStringLiteral("id"));
        const double dispatched = line.value(QStringLiteral("dispatched_quantity")).toDouble();
        // A dispatch runs from what is already dispatched up to the ordered quantity, and a return
        // from what is already returned up to what was dispatched. With 10 ordered, 6 dispatched
        // and 2 returned, a dispatch total may be 6 to 10 and a return total 2 to 6.
        const double current =
            returning ? line.value(QStringLiteral("returned_quantity")).toDouble() : dispatched;
        const double ceiling =
            returning ? dispatched : line.value(QStringLiteral("quantity")).toDouble();
        // A line the caller did not name falls back to its current figure, so it counts as
        // unchanged and is left alone below.
        const double total = roundQuantity(totals.value(lineId, current));
        // A total below the current one is refused, so a recorded movement cannot be undone by
        // typing a smaller figure.
        if (!std::isfinite(total) || total < current || total > ceiling)
            throw std::invalid_argument(
                QStringLiteral("%1: INDICA UN TOTAL ENTRE %2 Y %3.")
                    .arg(line.text(QStringLiteral("item_name")), display_format::quantityText(current),
                         display_format::quantityText(ceiling))
                    .toStdString());
        // Compared after rounding, so a difference that rounding removes does not make a movement.
        if (total == current)
            continue;
        if (!returning) {
            const QString itemId = line.text(QStringLiteral("catalog_item_id"));
            // Stock is looked up by catalog item, so a raise on a line without one could not be
            // checked. Returns do not need it.
            if (itemId.isEmpty())
                throw RuleError(kNoCatalogItem);
            if (!increases.contains(itemId))
                itemOrder.append(itemId);
            // Lines that share an item are added up before the stock check: raises of 3 and 4 need
            // 7 available, although each alone might fit. itemOrder keeps each id once, in the
            // order met.
            increases[itemId] += total - current;
        }
        // A line with totals but no movement text comes back with those totals as carried
        // movements. Appending to them keeps the history whole: 4 dispatched without text plus a
        // new 3 makes two movements that sum to 7.
        QList<warehouse_movements::Movement> movements = warehouse_movements::movementsOf(
            line.value(warehouse_movements::kColumn),
            line.value(QStringLiteral("dispatched_quantity")),
            line.value(QStringLiteral("returned_quantity")));
        movements.append(warehouse_movements::newMovement(returning, total - current));
        changes.append({lineId, total, movements});
    }
    // With no line changed, the request keeps its status and its stamp, and nothing is queued.
    if (changes.isEmpty())
        return;

    const QString stamp = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // The request and its lines were read before the transaction began. If the stamp has moved
    // since, the changes computed above rest on old figures, and writing them would drop what was
    // recorded in between.
    if (c.scalar(QStringLiteral("SELECT updated_at FROM warehouse_requests WHERE id = ?"),
                 {requestId})
            .toString() != request.text(QStringLiteral("updated_at")))
        throw RuleError(kChangedBeforeDispatch);
    // Only a dispatch needs stock. The figures are read inside the transaction, after the stamp
    // check, and before the lines are raised, so they do not yet contain this dispatch.
    if (!returning) {
        QHash<QString, Row> inventory;
        // Only the items this dispatch raises: the same figures as the
        // branch's inventory rows, without reading the whole catalog.
        for (const Row &row : m_db.warehouseCatalog().getWarehouseInventoryRowsFor(
                 request.text(QStringLiteral("branch_id")), itemOrder))
            inventory.insert(row.text(QStringLiteral("id")), row);
        for (const QString &itemId : itemOrder) {
            const Row row = inventory.value(itemId);
            // An item missing from the result counts as having no stock, like one that is not
            // AVAILABLE. kTolerance keeps a raise that equals the available quantity from being
            // refused over a tiny difference between doubles.
            if (row.isEmpty() || row.text(QStringLiteral("status")) != QLatin1String("AVAILABLE") ||
                increases.value(itemId) >
                    row.value(QStringLiteral("available_quantity")).toDouble() + kTolerance)
                throw RuleError(kNoStock);
        }
    }
    Statement write(c, QStringLiteral("UPDATE warehouse_request_items SET "
                                      "dispatched_quantity = ?, returned_quantity = ?, "
                                      "quantity_movements_json = ?, updated_at = ? WHERE id = ?"));
    QStringList printed;
    for (const Change &change : changes) {
        // The columns are taken from the movements, not from change.total, so that the stored sums
        // always agree with the list stored beside them.
        const warehouse_movements::Totals sums = warehouse_movements::totalsOf(change.movements);
        write.reset();
        write.bindAll({sums.dispatched, sums.returned,
                       warehouse_movements::textOf(change.movements), stamp, change.lineId});
        write.execute();
        // The audit lists the new totals, not the amounts added: a line raised from 4 to 7 shows
        // 7.
        printed.append(display_format::quantityText(change.total));
    }
    // A return leaves the status as it is, so returning everything does not by itself end a
    // pending deletion; confirmClosedMaterialRemissionDeletion does that.
    if (returning) {
        c.execute(QStringLiteral("UPDATE warehouse_requests SET updated_at = ?, updated_by = ?, "
                                 "sync_status = 'PENDING' WHERE id = ?"),
                  {stamp, m_db.actorId(), requestId});
    } else {
        // Read after the lines are written, so the sums include this dispatch.
        const Row sums = c.queryOne(
            QStringLiteral("SELECT COALESCE(SUM(quantity), 0) AS requested, "
                           "COALESCE(SUM(dispatched_quantity), 0) AS dispatched "
                           "FROM warehouse_request_items WHERE request_id = ? "
                           "AND deleted_at IS NULL"),
            {requestId});
        // The sums over all lines are compared. Lines of 5 and 3 with 5 and 0 dispatched give 8
        // against 5 and stay PARTIAL; the last 3 make it COMPLETED. As a dispatch cannot pass its
        // line's quantity, one line cannot make up for another.
        const QString newStatus = sums.value(QStringLiteral("requested")).toDouble() <=
                                          sums.value(QStringLiteral("dispatched")).toDouble() +
                                              kTolerance
                                      ? QStringLiteral("COMPLETED")
                                      : QStringLiteral("PARTIAL");
        // A null text means that no signature was given, and the COALESCE below then keeps the
        // stored one. Any other text must be a valid signature, and the throw still comes before
        // the commit.
        if (!dispatcherSignatureJson.isNull() && !validSignatureText(dispatcherSignatureJson))
            throw RuleError(kBadDispatcherSignature);
        const QString evidence = LocalDatabase::nullIfBlank(deliveryEvidencePath);
        // The dispatch stamp and the dispatcher are those of the latest dispatch. Signature and
        // evidence path are replaced only when this one brings its own, so a second partial
        // delivery without a photo keeps the first photo.
        c.execute(
            QStringLiteral("UPDATE warehouse_requests SET status = ?, dispatched_at = ?, "
                           "dispatched_by = ?, dispatched_by_name = ?, "
                           "dispatcher_signature_json = COALESCE(?, dispatcher_signature_json), "
                           "delivery_evidence_path = COALESCE(?, delivery_evidence_path), "
                           "updated_at = ?, updated_by = ?, sync_status = 'PENDING' WHERE id = ?"),
            {newStatus, stamp, m_db.actorId(), m_db.actorName(),
             dispatcherSignatureJson.isNull() ? QVariant() : QVariant(dispatcherSignatureJson),
             evidence.isNull() ? QVariant() : QVariant(evidence), stamp, m_db.actorId(),
             requestId});
    }
    m_db.audit(returning ? QStringLiteral("RETURN") : QStringLiteral("DISPATCH"),
               QStringLiteral("%1 DE %2 ELEMENTO(S). CANTIDADES: %3.")
                   .arg(returning ? QStringLiteral("RECIBIÓ DEVOLUCIÓN")
                                  : QStringLiteral("REGISTRÓ DESPACHO"))
                   .arg(changes.size())
                   .arg(printed.join(QStringLiteral(", "))),
               requestId, kRequestEntity);
    m_db.queue(kRequestEntity, requestId, QStringLiteral("UPDATE"));
    tx.commit();
}

void WarehouseRequestStore::closeWarehouseRemission(const QString &requestId,
                                                    const QString &signatureJson)
{
    // Ends the remission with the requester's signature. Leading the work order is not enough
    // here, unlike in canManageWarehouseRemission. The checks follow the order of the work:
    // quantities, then the photo, then the signature, so the message names the first step that is
    // still open.
    Connection &c = m_db.db();
    const Row request =
        store_support::requireRow(c, kLiveRequest, {requestId}, kRequestMissing);
    const std::optional<AppUser> &user = m_db.currentUser();
    if (!user || user->id != request.text(QStringLiteral("requested_by")))
        throw RuleError(kOnlyRequesterCloses);
    const QString status = request.text(QStringLiteral("status"));
    // PARTIAL is accepted, so a request can be closed although part of it was not delivered.
    if (status != QLatin1String("PARTIAL") && status != QLatin1String("COMPLETED"))
        throw RuleError(kRecordFirst);
    // Returns are not taken off: a request whose goods went out and all came back can still be
    // closed.
    const double dispatched =
        c.scalar(QStringLiteral("SELECT COALESCE(SUM(dispatched_quantity), 0) FROM "
                                "warehouse_request_items WHERE request_id = ? AND deleted_at IS NULL"),
                 {requestId})
            .toDouble();
    if (!(dispatched > 0))
        throw RuleError(kRecordSome);
    // The photo path comes from the dispatch, not from the requester, and is written back below in
    // its trimmed form.
    const QString evidence = request.text(QStringLiteral("delivery_evidence_path")).trimmed();
    if (evidence.isEmpty())
        throw RuleError(kRecordEvidence);
    if (!validSignatureText(signatureJson))
        throw RuleError(kBadRequesterSignature);

    const QString stamp = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // From CLOSED on, edits, dispatches, returns and changes to the observation are refused. For a
    // request of materials alone, asking for its deletion remains possible.
    c.execute(QStringLiteral("UPDATE warehouse_requests SET status = 'CLOSED', "
                             "delivery_evidence_path = ?, requester_signature_json = ?, "
                             "closed_at = ?, closed_by = ?, updated_at = ?, updated_by = ?, "
                             "sync_status = 'PENDING' WHERE id = ?"),
              {evidence, signatureJson, stamp, m_db.actorId(), stamp, m_db.actorId(), requestId});
    m_db.audit(QStringLiteral("CLOSE"),
               QStringLiteral("CERRÓ LA REMISIÓN DE MATERIALES CON FIRMA DE RECEPCIÓN; LA "
                              "EVIDENCIA FUE REGISTRADA POR ALMACÉN."),
               requestId, kRequestEntity);
    m_db.queue(kRequestEntity, requestId, QStringLiteral("UPDATE"));
    tx.commit();
}

void WarehouseRequestStore::requestClosedMaterialRemissionDeletion(const QString &requestId)
{
    // First of the two steps that delete a closed remission. It changes only the status; the goods
    // count as out and the request stays visible until the warehouse confirms with
    // confirmClosedMaterialRemissionDeletion.
    Connection &c = m_db.db();
    if (!canRequestClosedMaterialRemissionDeletion(requestId))
        throw RuleError(kCannotAskDeletion);
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE warehouse_requests SET status = 'RETURN_DELETE_PENDING', "
                             "updated_at = ?, updated_by = ?, sync_status = 'PENDING' "
                             "WHERE id = ?"),
              {LocalDatabase::now(), m_db.actorId(), requestId});
    m_db.audit(QStringLiteral("REQUEST_DELETE_WITH_RETURN"),
               QStringLiteral("SOLICITÓ ELIMINAR UNA REMISIÓN CERRADA. QUEDA PENDIENTE LA "
                              "DEVOLUCIÓN TOTAL Y CONFIRMACIÓN DE ALMACÉN."),
               requestId, kRequestEntity);
    m_db.queue(kRequestEntity, requestId, QStringLiteral("UPDATE"));
    tx.commit();
}

void WarehouseRequestStore::confirmClosedMaterialRemissionDeletion(const QString &requestId)
{
    // Second step, taken by the warehouse with a return right: whatever is still out is booked as
    // returned, and then the request is marked deleted in the same transaction. Its status stays
    // RETURN_DELETE_PENDING.
    Connection &c = m_db.db();
    const Row request = requireWarehouseRequestAction(requestId, true);
    if (request.text(QStringLiteral("status")) != QLatin1String("RETURN_DELETE_PENDING"))
        throw RuleError(kNoPendingReturn);
    // The same count that allowed the request for deletion, taken again because the confirmation
    // comes later and the lines may differ by then.
    const Row lines = c.queryOne(
        QStringLiteral("SELECT COUNT(*) AS total, "
                       "SUM(CASE WHEN item_type IN ('SUPPLY', 'CONSUMABLE') THEN 1 ELSE 0 END) "
                       "AS materials FROM warehouse_request_items "
                       "WHERE request_id = ? AND deleted_at IS NULL"),
        {requestId});
    const qint64 total = lines.integer(QStringLiteral("total"));
    if (total == 0 || lines.integer(QStringLiteral("materials")) != total)
        throw RuleError(kOnlyMaterials);
    const QString stamp = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // Everything still out comes back as one return movement per line.
    Statement write(c, QStringLiteral("UPDATE warehouse_request_items SET "
                                      "dispatched_quantity = ?, returned_quantity = ?, "
                                      "quantity_movements_json = ?, updated_at = ? WHERE id = ?"));
    for (const Row &line :
         c.query(QStringLiteral("SELECT id, dispatched_quantity, returned_quantity, "
                                "quantity_movements_json FROM warehouse_request_items "
                                "WHERE request_id = ? AND deleted_at IS NULL"),
                 {requestId})) {
        QList<warehouse_movements::Movement> movements = warehouse_movements::movementsOf(
            line.value(warehouse_movements::kColumn),
            line.value(QStringLiteral("dispatched_quantity")),
            line.value(QStringLiteral("returned_quantity")));
        warehouse_movements::Totals sums = warehouse_movements::totalsOf(movements);
        // For 10 dispatched and 4 returned a return of 6 is added. A line that is already fully
        // returned gets none, since movementsOf would drop an entry of zero on the next read
        // anyway.
        if (sums.dispatched - sums.returned > 0)
            movements.append(
                warehouse_movements::newMovement(true, sums.dispatched - sums.returned));
        // Summed again with the new movement in the list, so that the stored returned quantity
        // equals the dispatched one.
        sums = warehouse_movements::totalsOf(movements);
        write.reset();
        write.bindAll({sums.dispatched, sums.returned, warehouse_movements::textOf(movements),
                       stamp, line.value(QStringLiteral("id"))});
        write.execute();
    }
    // Only the request is marked; its lines keep deleted_at NULL. Queries that go through lines
    // must therefore test the request's deleted_at too, as getAvailableEquipmentForType does.
    c.execute(QStringLiteral("UPDATE warehouse_requests SET deleted_at = ?, updated_at = ?, "
                             "updated_by = ?, sync_status = 'PENDING' WHERE id = ?"),
              {stamp, stamp, m_db.actorId(), requestId});
    m_db.audit(QStringLiteral("DELETE_AFTER_FULL_RETURN"),
               QStringLiteral("ALMACÉN CONFIRMÓ LA DEVOLUCIÓN TOTAL DE LOS MATERIALES Y EL PEDIDO "
                              "FUE ELIMINADO."),
               requestId, kRequestEntity);
    // Queued as DELETE although the row stays in the table with deleted_at set.
    m_db.queue(kRequestEntity, requestId, QStringLiteral("DELETE"));
    tx.commit();
}

// --- Equipment units --------------------------------------------------------------

QList<Row> WarehouseRequestStore::getAvailableEquipmentForType(const QString &branchId,
                                                               const QString &typeName)
{
    // A unit is free when no live receipt holds it as PENDING or RECEIVED and no live line of a
    // live request has it out. A line with 1 dispatched and 1 returned leaves 0 and frees the
    // unit, while 1 and 0 keeps it out; the small threshold absorbs rounding in the difference.
    // The type is the item's group_name, compared in upper case.
    return m_db.db().query(
        QStringLiteral(
            "SELECT c.* FROM warehouse_catalog_items c "
            "WHERE c.branch_id = ? AND c.type = 'EQUIPMENT' AND c.deleted_at IS NULL "
            "AND c.status = 'AVAILABLE' AND upper_text(COALESCE(c.group_name, '')) = ? "
            "AND NOT EXISTS (SELECT 1 FROM warehouse_equipment_receipts e "
            " WHERE e.equipment_id = c.id AND e.deleted_at IS NULL "
            " AND e.status IN ('PENDING', 'RECEIVED')) "
            "AND NOT EXISTS (SELECT 1 FROM warehouse_request_items l "
            " JOIN warehouse_requests r ON r.id = l.request_id "
            " WHERE l.catalog_item_id = c.id AND l.deleted_at IS NULL AND r.deleted_at IS NULL "
            " AND COALESCE(l.dispatched_quantity, 0) - COALESCE(l.returned_quantity, 0) "
            "     > 0.0000001) "
            "ORDER BY COALESCE(c.code, c.name) COLLATE NOCASE"),
        {branchId, LocalDatabase::upper(typeName)});
}

void WarehouseRequestStore::assignEquipmentUnits(const QStringList &unitIds,
                                                 const QString &requestItemId)
{
    // Gives concrete units to a line that asks only for a type and a quantity. Each unit gets a
    // PENDING receipt and the request moves to IN_REVIEW. The commit comes last, so one unit that
    // fails its checks stops the assignment of all.
    Connection &c = m_db.db();
    if (unitIds.isEmpty())
        throw std::invalid_argument(kPickUnit.toStdString());
    // Line and request come in one row: status, branch_id and requested_by are the request's, the
    // other columns the line's.
    const Row line = store_support::requireRow(
        c,
        QStringLiteral("SELECT l.id, l.request_id, l.item_type, l.item_name, l.quantity, "
                       "r.status, r.branch_id, r.requested_by FROM warehouse_request_items l "
                       "JOIN warehouse_requests r ON r.id = l.request_id "
                       "WHERE l.id = ? AND l.deleted_at IS NULL AND r.deleted_at IS NULL"),
        {requestItemId}, kRequestMissing);
    const QString requestId = line.text(QStringLiteral("request_id"));
    // Only the branch's warehouse hands out units, as it dispatches.
    requireWarehouseRequestAction(requestId, false);
    if (line.text(QStringLiteral("item_type")) != QLatin1String("EQUIPMENT_TYPE"))
        throw RuleError(kNotByType);
    if (line.text(QStringLiteral("status")) == QLatin1String("CANCELLED"))
        throw RuleError(kCancelled);
    // A CANCELLED receipt still takes up a place in the quantity, so a cancelled unit is not
    // replaced, while any other status outside this list frees its place. With 3 requested, one
    // RECEIVED and one CANCELLED, one more unit fits and two do not.
    const qint64 counted =
        c.scalar(QStringLiteral("SELECT COUNT(*) FROM warehouse_equipment_receipts "
                                "WHERE request_item_id = ? AND deleted_at IS NULL "
                                "AND status IN ('PENDING', 'RECEIVED', 'CANCELLED')"),
                 {requestItemId})
            .toLongLong();
    const double quantity = line.value(QStringLiteral("quantity")).toDouble();
    // Units are whole, so a quantity of 2.9 allows two. The finite test comes first because
    // converting an infinite or NaN double to an integer is undefined in C++.
    const qint64 requested = std::isfinite(quantity) ? qint64(std::trunc(quantity)) : 0;
    if (counted + unitIds.size() > requested)
        throw RuleError(kTooManyUnits);

    const QString stamp = LocalDatabase::now();
    const QString actor = m_db.actorId();
    const QString typeName = line.text(QStringLiteral("item_name"));
    Transaction tx(c, !c.inTransaction());
    // The caller's choice may be older than the data, so each unit is looked up again: it must
    // still be live equipment of the request's branch with status AVAILABLE.
    Statement unit(c, QStringLiteral("SELECT group_name FROM warehouse_catalog_items WHERE id = ? "
                                     "AND branch_id = ? AND type = 'EQUIPMENT' "
                                     "AND status = 'AVAILABLE' AND deleted_at IS NULL"));
    // Tests the same two receipt states as getAvailableEquipmentForType. A unit whose receipts are
    // all in other states can be handed out again.
    Statement taken(c, QStringLiteral("SELECT 1 FROM warehouse_equipment_receipts "
                                      "WHERE equipment_id = ? AND deleted_at IS NULL "
                                      "AND status IN ('PENDING', 'RECEIVED')"));
    Statement insert(c, QStringLiteral("INSERT INTO warehouse_equipment_receipts (id, "
                                       "request_id, request_item_id, equipment_id, receiver_id, "
                                       "status, assigned_at, assigned_by, updated_at) "
                                       "VALUES (?, ?, ?, ?, ?, 'PENDING', ?, ?, ?)"));
    QSet<QString> seen;
    for (const QString &unitId : unitIds) {
        // A repeated id gets a single receipt. Without this test the second pass would find the
        // PENDING receipt inserted by the first and fail as already assigned.
        if (seen.contains(unitId))
            continue;
        seen.insert(unitId);
        unit.reset();
        unit.bindAll({unitId, line.value(QStringLiteral("branch_id"))});
        if (!unit.step())
            throw RuleError(kUnitGone);
        // Only the unit's group name is put in upper case here, so the match relies on the line's
        // item_name being stored that way.
        if (LocalDatabase::upper(unit.row().text(QStringLiteral("group_name"))) != typeName)
            throw RuleError(kUnitOtherType);
        taken.reset();
        taken.bind(1, unitId);
        if (taken.step())
            throw RuleError(kUnitTaken);
        const QString receiptId = LocalDatabase::newId();
        insert.reset();
        // The receiver is the user who made the request; the user who hands out the unit goes to
        // assigned_by.
        insert.bindAll({receiptId, requestId, requestItemId, unitId,
                        line.value(QStringLiteral("requested_by")), stamp, actor, stamp});
        insert.execute();
        // Each receipt is a row of its own and is queued separately from the request, inside the
        // same transaction.
        m_db.queue(kReceiptEntity, receiptId, QStringLiteral("CREATE"));
    }
    // Also runs when more units join a request already in IN_REVIEW, so that its stamp moves with
    // each assignment.
    c.execute(QStringLiteral("UPDATE warehouse_requests SET status = 'IN_REVIEW', updated_at = ?, "
                             "updated_by = ?, sync_status = 'PENDING' WHERE id = ?"),
              {stamp, actor, requestId});
    m_db.queue(kRequestEntity, requestId, QStringLiteral("UPDATE"));
    tx.commit();
}

// --- Delegation and catalog requests ----------------------------------------------

void WarehouseRequestStore::setWarehouseDelegation(const QString &delegatedUserId,
                                                   const QString &workOrderId)
{
    Connection &c = m_db.db();
    if (c.queryOne(QStringLiteral("SELECT 1 FROM work_orders WHERE id = ? AND deleted_at IS NULL"),
                   {workOrderId})
            .isEmpty())
        throw RuleError(kOrderMissing);
    // Only the leader of the primary crew hands the right to an active member
    // of that crew who does not lead it.
    const std::optional<AppUser> &user = m_db.currentUser();
    // Stays false when nobody is signed in, so that case ends in the same error as a user who does
    // not lead.
    bool allowed = false;
    if (user) {
        const std::optional<WorkOrderPlace> actor =
            m_db.workOrders().getWorkOrderUserCrewInfo(workOrderId, user->id);
        const std::optional<WorkOrderPlace> delegate =
            m_db.workOrders().getWorkOrderUserCrewInfo(workOrderId, delegatedUserId);
        const QString primary = QStringLiteral("PRIMARY");
        // The order of the tests matters, as a person without a place on the work order has no
        // crew fields to read. Leaders cannot delegate to themselves, since the same place would
        // need isLeader to be both 1 and 0.
        allowed = actor && actor->crewType == primary && actor->isLeader == 1 && delegate &&
                  delegate->crewType == primary && delegate->isLeader == 0 &&
                  c.scalar(QStringLiteral("SELECT is_active FROM users WHERE id = ? "
                                          "AND deleted_at IS NULL"),
                           {delegatedUserId})
                          .toLongLong() == 1;
    }
    if (!allowed)
        throw RuleError(kOnlyLeaderDelegates);

    const QString stamp = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // There is one row per order, user and permission. Delegating again renews that row: it clears
    // an end or a revocation, which are the two columns that canCreateWarehouseRequestForOrder
    // tests, and the row keeps its first id because the update does not set it.
    c.execute(QStringLiteral("INSERT INTO crew_delegations (id, work_order_id, delegated_user_id, "
                             "permission_code, effective_from, effective_until, created_at, "
                             "created_by, revoked_at) VALUES (?, ?, ?, 'WAREHOUSE_REQUEST', ?, "
                             "NULL, ?, ?, NULL) "
                             "ON CONFLICT(work_order_id, delegated_user_id, permission_code) DO "
                             "UPDATE SET effective_from = excluded.effective_from, "
                             "effective_until = NULL, revoked_at = NULL, "
                             "created_at = excluded.created_at, created_by = excluded.created_by"),
              {LocalDatabase::newId(), workOrderId, delegatedUserId, stamp, stamp,
               m_db.actorId()});
    m_db.workOrders().notifyUser(delegatedUserId, QStringLiteral("DELEGATION"),
                                 QStringLiteral("PEDIDOS DE ALMACÉN HABILITADOS"),
                                 QStringLiteral("El líder te autorizó a crear pedidos para esta OT."),
                                 workOrderId, QStringLiteral("WORK_ORDER"));
    tx.commit();
}

QString WarehouseRequestStore::createWarehouseCatalogRequest(const QString &itemName,
                                                             const QString &notes,
                                                             const QString &workOrderId)
{
    // Asks the warehouse to register an item the catalog does not hold. It stores a PENDING row
    // and leaves the catalog itself alone. Only the REQUEST permission opens it; leading the order
    // or having a delegation does not, unlike in createWarehouseRequest.
    Connection &c = m_db.db();
    const Row order = store_support::requireRow(
        c,
        QStringLiteral("SELECT id, branch_id FROM work_orders WHERE id = ? AND deleted_at IS NULL"),
        {workOrderId}, kOrderMissing);
    // The branch comes from the work order and not from the caller, so the request cannot be filed
    // under a branch other than the order's.
    const QString branchId = order.text(QStringLiteral("branch_id"));
    const std::optional<AppUser> &user = m_db.currentUser();
    if (!user || user->branchId.isEmpty() || user->branchId != branchId ||
        !m_db.auth().getEffectivePermissionIds(user->id).contains(kRequestItems))
        throw RuleError(kNoCatalogRequestRight);
    // Put in upper case before the test for emptiness, and the same text goes to the row and to
    // the audit.
    const QString name = LocalDatabase::upper(itemName);
    if (name.isEmpty())
        throw std::invalid_argument(kSayWhat.toStdString());
    const QString id = LocalDatabase::newId();
    const QString stamp = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("INSERT INTO warehouse_catalog_requests (id, branch_id, "
                             "work_order_id, requested_by, item_name, notes, status, created_at, "
                             "created_by) VALUES (?, ?, ?, ?, ?, ?, 'PENDING', ?, ?)"),
              {id, branchId, workOrderId, m_db.actorId(), name, LocalDatabase::nullIfBlank(notes),
               stamp, m_db.actorId()});
    m_db.audit(QStringLiteral("REQUEST"),
               QStringLiteral("SOLICITÓ REGISTRAR EN ALMACÉN %1 PARA UNA OT.").arg(name), id,
               kCatalogRequestEntity);
    m_db.queue(kCatalogRequestEntity, id, QStringLiteral("CREATE"));
    tx.commit();
    return id;
}
