/*
 * Lists and registers the deliverables of a work order's day. Reading is one query by order and
 * day. Creating first asks the work order store for the current user's place in the order, then
 * the auth store for his permissions. Only after both checks does it open a transaction that
 * inserts the draft, audits it, queues it and commits. The store holds no state of its own beyond
 * the database reference it was built with.
 */
#include "data/workorders/deliverable_store.h"

#include "base/clock.h"
#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/workorders/work_order_sql.h"
#include "data/workorders/work_order_store.h"

#include <QDate>

DeliverableStore LocalDatabase::deliverables()
{
    return DeliverableStore(*this);
}

namespace {

const QString kOnlyMainCrew = QStringLiteral("SOLO LA CUADRILLA PRINCIPAL O EL GRUPO "
                                             "EXTRAORDINARIO ACTIVO PUEDEN CREAR LOS ENTREGABLES "
                                             "PRINCIPALES.");
const QString kNoPermission =
    QStringLiteral("NO TIENES PERMISO PARA CREAR ENTREGABLES DE ESTA OT.");

} // namespace

QList<QVariantMap> DeliverableStore::getWorkOrderDeliverables(const QString &workOrderId,
                                                              const QString &dayDate)
{
    QList<QVariantMap> rows;
    for (const Row &row : m_db.db().query(
             QStringLiteral("SELECT d.*, u.full_name AS created_by_name "
                            "FROM work_order_deliverables d JOIN users u ON u.id = d.created_by "
                            "WHERE d.work_order_id = ? AND d.day_date = ? "
                            "ORDER BY d.day_date DESC, d.created_at DESC"),
             {workOrderId, dayDate}))
        rows.append(work_order_sql::toMap(row));
    return rows;
}

QString DeliverableStore::createWorkOrderDeliverable(const QString &workOrderId,
                                                     const QString &type, const QString &note)
{
    Connection &c = m_db.db();
    const QString actor = m_db.actorId();
    const std::optional<WorkOrderPlace> place =
        m_db.workOrders().getWorkOrderUserCrewInfo(workOrderId, actor);
    // The place is the single one that wins by precedence in getWorkOrderUserCrewInfo, so a user
    // placed as SUPPORT is refused here even if he is also in today's extraordinary group.
    if (!place || (place->crewType != QLatin1String("PRIMARY") &&
                   place->crewType != QLatin1String("EXTRAORDINARY")))
        throw RuleError(kOnlyMainCrew);
    // The worker page offers the action only with the permission; the store
    // holds the same line.
    const std::optional<AppUser> &user = m_db.currentUser();
    // Section and super administrators skip the permission test only; the crew test above has
    // already applied to them as well.
    if (user && !user->isSuperAdmin() && !user->isSectionAdmin() &&
        !m_db.auth()
             .getEffectivePermissionIds(user->id)
             .contains(QStringLiteral("MANTENIMIENTO.ENTREGABLES.CREATE")))
        throw RuleError(kNoPermission);

    // The code is stored in upper case and picks the title: "ats" is saved as type ATS with the
    // title ATS, while a type other than ATS gets the work permit title.
    const QString code = LocalDatabase::upper(type);
    const QString title = code == QLatin1String("ATS") ? QStringLiteral("ATS")
                                                         : QStringLiteral("PERMISO DE TRABAJO");
    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    const QString day = app_clock::todayText();
    // The flag is false when the connection is already in a transaction, so this method can run as
    // a step of a larger one.
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("INSERT INTO work_order_deliverables (id, work_order_id, day_date, "
                             "type, title, notes, status, created_at, created_by, updated_at) "
                             "VALUES (?, ?, ?, ?, ?, ?, 'DRAFT', ?, ?, ?)"),
              {id, workOrderId, day, code, title, LocalDatabase::nullIfBlank(note), now, actor,
               now});
    m_db.audit(QStringLiteral("CREATE"), QStringLiteral("CREÓ %1 PARA LA OT.").arg(title), id,
               QStringLiteral("WORK_ORDER_DELIVERABLE"));
    m_db.queue(QStringLiteral("WORK_ORDER_DELIVERABLE"), id, QStringLiteral("CREATE"));
    tx.commit();
    return id;
}
