/*
 * Creates, edits, replaces, soft-deletes and reads work orders, and writes and reads the system
 * notifications sent to users. Callers get a store from LocalDatabase::workOrders(); it works on
 * that database's connection and keeps no data of its own. A lifecycle method reads what it needs,
 * checks the right and the rules, then opens or joins a transaction for its row changes and its
 * trail entry. Creation has its own INSERT, while update, deletion and PDF replacement go through
 * writeWorkOrderRow to writeWorkOrderRows, which adds the stamps the sync relies on. The list
 * queries share the select text of work_order_sql.
 */
#include "data/workorders/work_order_store.h"

#include "base/clock.h"
#include "data/auth_store.h"
#include "data/crews/crew_store_support.h"
#include "data/local_database.h"
#include "data/organization/branch_rights.h"
#include "data/store_support.h"
#include "data/workorders/work_order_rights.h"
#include "data/workorders/work_order_sql.h"

#include <QDate>
#include <QRegularExpression>
#include <QSet>

#include <stdexcept>

// The store holds only a reference to this database, so it costs little to make for each call, but
// it must not outlive the database.
WorkOrderStore LocalDatabase::workOrders()
{
    return WorkOrderStore(*this);
}

namespace {

const QString kNumberTaken = QStringLiteral("Ya existe una OT con ese número en la seccional.");
const QString kNumberTakenByOther =
    QStringLiteral("Ya existe otra OT con ese número en la seccional.");
const QString kOrderMissing = QStringLiteral("La OT no existe.");
// Thrown as std::invalid_argument, unlike kStatusRight, which is a RuleError: an unknown status
// comes from the calling code, not from a rule the user ran into. A handler for RuleError alone
// does not catch it.
const QString kBadStatus = QStringLiteral("Estado de OT no válido.");
const QString kStatusRight =
    QStringLiteral("Solo el Administrador o un cargo Nivel 1 puede cambiar el estado de la OT.");
const QString kCrewMissing = QStringLiteral("La cuadrilla seleccionada no existe.");
const QString kCannotDelete = QStringLiteral(
    "Una OT en ejecución o en pausa no se puede eliminar. Edítala o finalízala primero.");
const QString kReplaceMissing = QStringLiteral("LA OT QUE DESEAS REEMPLAZAR NO EXISTE.");
const QString kNoCreateRight =
    QStringLiteral("No tienes permiso para crear órdenes de trabajo.");
const QString kNoEditRight =
    QStringLiteral("No tienes permiso para modificar órdenes de trabajo.");
const QString kNoDeleteRight =
    QStringLiteral("No tienes permiso para eliminar órdenes de trabajo.");
const QString kNotYourNotification =
    QStringLiteral("Solo puedes marcar como leídas tus propias notificaciones.");
// Stored as crew_name in the history rows updateWorkOrder writes with crew_type 'PRIMARY', so it
// is data as well as text: changing it splits old and new rows under two names.
const QString kPrimaryCrewName = QStringLiteral("CUADRILLA PRINCIPAL");

// The statuses updateWorkOrder accepts. The same words stand as literals in the SQL and the
// comparisons below, so a renamed status has to change there too.
const QStringList kStatuses = {
    QStringLiteral("PENDING_ASSIGNMENT"), QStringLiteral("ASSIGNED"),
    QStringLiteral("IN_PROGRESS"),        QStringLiteral("STANDBY"),
    QStringLiteral("PAUSED"),             QStringLiteral("FIELD_FINISHED"),
    QStringLiteral("PENDING_DOCUMENT_CLOSURE"), QStringLiteral("CLOSED")};

// The label the trail gives an order: its client number, else its code.
QString orderLabel(const QString &officialNumber, const QString &internalCode)
{
    // Gives "OT 4521" for the official number 4521, or the bare code such as "OTP-2025-000003"
    // when there is no number.
    return officialNumber.isEmpty() ? internalCode : QStringLiteral("OT ") + officialNumber;
}

// Whether a live order of the branch other than `exceptId` (none when empty)
// holds the official number; a blank number is never taken.
bool officialNumberTaken(Connection &c, const QString &branchId, const QString &number,
                         const QString &exceptId)
{
    // Callers pass the number through nullIfBlank first, so a blank one arrives here as null. Any
    // number of orders may therefore go without an official number.
    if (number.isNull())
        return false;
    // The number is unique per branch, not across branches, and a deleted order frees its number.
    // A null exceptId is bound as empty text because `id <> NULL` is never true in SQL: the query
    // would find no row and report every number as free.
    return !c.queryOne(QStringLiteral("SELECT 1 AS taken FROM work_orders WHERE branch_id = ? "
                                      "AND official_number = ? AND id <> ? AND deleted_at IS NULL "
                                      "LIMIT 1"),
                       {branchId, number, exceptId.isNull() ? QStringLiteral("") : exceptId})
                .isEmpty();
}

bool isColumnName(const QString &name)
{
    // Column names are joined into the SQL text, since a placeholder can only stand for a value.
    // The pattern admits plain lower-case names only, so a name with a space, a quote or a comma
    // is refused. Being static, it is compiled once.
    static const QRegularExpression pattern(QStringLiteral("^[a-z_][a-z0-9_]*$"));
    return pattern.match(name).hasMatch();
}

} // namespace

QVariantMap WorkOrderPlace::toMap() const
{
    return {{QStringLiteral("crew_type"), crewType},
            {QStringLiteral("crew_name"), crewName},
            {QStringLiteral("is_leader"), isLeader},
            {QStringLiteral("is_active"), isActive}};
}

// --- The one write of a work_orders row ---

int WorkOrderStore::writeWorkOrderRow(const QString &workOrderId, const WorkOrderColumns &columns,
                                      const QString &now, const QString &extraWhere,
                                      const QVariantList &whereArgs)
{
    // The id placeholder comes first in the text, so workOrderId must be the first argument and
    // whereArgs must follow it.
    QString where = QStringLiteral("id = ?");
    QVariantList args{workOrderId};
    // The parentheses keep an OR inside the extra condition from escaping the id: without them "id
    // = ? AND a OR b" would also touch other orders where b holds.
    if (!extraWhere.trimmed().isEmpty()) {
        where += QStringLiteral(" AND (") + extraWhere + QLatin1Char(')');
        // Added only together with the condition; with a blank extraWhere these values would have
        // no placeholder to go to.
        args.append(whereArgs);
    }
    return writeWorkOrderRows(where, args, columns, now);
}

int WorkOrderStore::writeWorkOrderRows(const QString &where, const QVariantList &whereArgs,
                                       const WorkOrderColumns &columns, const QString &now)
{
    // Builds one UPDATE from the column list. For example, the single column deleted_at gives "SET
    // deleted_at = ?, updated_at = ?, updated_by = ?, version = version + 1, sync_status =
    // 'PENDING'", with the arguments now, now and actor, followed by those of the where text.
    Connection &c = m_db.db();
    QStringList assignments;
    QVariantList args;
    for (const auto &[column, value] : columns) {
        // The four stamped columns belong to this method. A caller that set one of them would put
        // it twice in the SET list, so the call fails before any SQL runs.
        if (!isColumnName(column) || column == QLatin1String("updated_at") ||
            column == QLatin1String("updated_by") || column == QLatin1String("version") ||
            column == QLatin1String("sync_status"))
            throw std::invalid_argument("work order column not writable: " +
                                        column.toStdString());
        assignments.append(column + QStringLiteral(" = ?"));
        args.append(value);
    }
    // The stamps come after the caller's columns, so an empty column list still gives a valid
    // statement that only marks the rows as changed.
    assignments.append(QStringLiteral("updated_at = ?"));
    assignments.append(QStringLiteral("updated_by = ?"));
    // Computed by SQLite from each row's own value, so a write over several rows raises every
    // version by one, whatever it was before.
    assignments.append(QStringLiteral("version = version + 1"));
    assignments.append(QStringLiteral("sync_status = 'PENDING'"));
    args.append(now.isEmpty() ? LocalDatabase::now() : now);
    args.append(m_db.actorId());
    // The arguments must follow the order of the placeholders in the text: column values, then the
    // time and the actor, then the condition. The version and sync_status stamps take no argument.
    args.append(whereArgs);
    return c.execute(QStringLiteral("UPDATE work_orders SET ") +
                         assignments.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") + where,
                     args);
}

// --- System notifications ---

void WorkOrderStore::notifyUser(const QString &userId, const QString &type, const QString &title,
                                const QString &body, const QString &entityId,
                                const QString &entityType)
{
    Connection &c = m_db.db();
    const bool master = m_db.isMasterNode();
    // read_at starts as NULL, which is what getSystemNotifications selects on. An empty entity
    // type or id is stored as NULL rather than as empty text.
    c.execute(QStringLiteral("INSERT INTO system_notifications (id, user_id, type, title, body, "
                             "entity_type, entity_id, created_at, read_at, sync_status) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, ?)"),
              {LocalDatabase::newId(), userId, type, LocalDatabase::upper(title),
               LocalDatabase::upper(body), entityType.isEmpty() ? QVariant() : entityType,
               entityId.isEmpty() ? QVariant() : entityId, LocalDatabase::now(),
               master ? QStringLiteral("SYNCED") : QStringLiteral("PENDING")});
}

QList<QVariantMap> WorkOrderStore::getSystemNotifications(const QString &userId)
{
    QList<QVariantMap> list;
    // Rows are turned into maps by column name, so a column added to the table reaches the caller
    // without a change here.
    for (const Row &row : m_db.db().query(
             QStringLiteral("SELECT * FROM system_notifications WHERE user_id = ? "
                            "AND read_at IS NULL ORDER BY created_at DESC"),
             {userId}))
        list.append(work_order_sql::toMap(row));
    return list;
}

void WorkOrderStore::markSystemNotificationRead(const QString &notificationId)
{
    Connection &c = m_db.db();
    // The owner is read first so that an unknown id ends quietly while someone else's notification
    // raises an error. The UPDATE alone would change nothing for an unknown id and would not check
    // the owner.
    const Row notification = c.queryOne(
        QStringLiteral("SELECT user_id FROM system_notifications WHERE id = ?"), {notificationId});
    if (notification.isEmpty())
        return;
    const std::optional<AppUser> &user = m_db.currentUser();
    // With nobody signed in there is no owner to match, so that case is refused as well.
    if (!user || user->id != notification.text(QStringLiteral("user_id")))
        throw RuleError(kNotYourNotification);
    // The read_at condition makes a second call harmless: it matches no row and the first time
    // stays.
    c.execute(QStringLiteral("UPDATE system_notifications SET read_at = ? "
                             "WHERE id = ? AND read_at IS NULL"),
              {LocalDatabase::now(), notificationId});
}

// --- Records and lifecycle ---

void WorkOrderStore::requireRight(const QString &permission, const QString &branchId,
                                  const QString &message)
{
    work_order_rights::requireOrderRight(m_db, permission, branchId, message);
}

QString WorkOrderStore::nextInternalCode(Connection &c, const QString &year)
{
    // The lowest number of the year that no row holds: codes that came from
    // other nodes leave gaps and holes that a plain count would run into.
    const QString prefix = QStringLiteral("OTP-") + year + QLatin1Char('-');
    // Candidates are each used number plus one, and 1 from the seed row 0; the smallest one no row
    // holds wins. With 000001, 000002 and 000005 stored, the candidates are 1, 2, 3 and 6, and the
    // answer is 3. Rows of deleted orders count as used, since the query does not filter them. The
    // GLOB pair skips codes whose ending is empty or not all digits. substr counts from 1, so for
    // the nine characters of "OTP-2025-" the digits start at 10.
    const QVariant next = c.scalar(
        QStringLiteral(
            "WITH taken(n) AS (SELECT CAST(substr(internal_code, ?2) AS INTEGER) "
            "FROM work_orders WHERE substr(internal_code, 1, ?3) = ?1 "
            "AND substr(internal_code, ?2) GLOB '[0-9]*' "
            "AND substr(internal_code, ?2) NOT GLOB '*[^0-9]*') "
            "SELECT MIN(c.n + 1) FROM (SELECT n FROM taken WHERE n >= 0 UNION ALL SELECT 0) c "
            "WHERE NOT EXISTS (SELECT 1 FROM work_orders w "
            "WHERE w.internal_code = ?1 || printf('%06d', c.n + 1))"),
        {prefix, prefix.size() + 1, prefix.size()});
    const qint64 number = next.isValid() ? next.toLongLong() : 1;
    // The padding must match printf('%06d') in the query, or the code returned would not be the
    // one checked as free. Both let a number above 999999 grow to seven digits.
    return prefix + QStringLiteral("%1").arg(number, 6, 10, QLatin1Char('0'));
}

QString WorkOrderStore::createWorkOrder(const QString &branchId, const QString &officialNumber,
                                        const QString &type, const QString &title,
                                        const QString &description, const QString &location,
                                        const QString &pdfPath, const QString &startDate,
                                        const QString &endDate, const QString &startTime,
                                        const QString &endTime)
{
    Connection &c = m_db.db();
    requireRight(QStringLiteral("MANTENIMIENTO.OT.CREATE"), branchId, kNoCreateRight);
    // Turned to null here once, so the check, the INSERT and the label below all see the same
    // value.
    const QString number = LocalDatabase::nullIfBlank(officialNumber);
    if (officialNumberTaken(c, branchId, number, QString()))
        throw RuleError(kNumberTaken);

    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    // The year is that of the application clock, so numbering starts again from 000001 with the
    // first order of a new year.
    const QString code = nextInternalCode(c, QString::number(app_clock::today().year()));

    // SQLite does not nest BEGIN, so a transaction is opened only when the caller has none;
    // otherwise the INSERT and its trail entry become part of the caller's.
    Transaction tx(c, !c.inTransaction());
    // A new order has neither leader nor crew; updateWorkOrder gives it both later. Columns not
    // listed here, such as version and sync_status, take the defaults of the table.
    c.execute(QStringLiteral(
                  "INSERT INTO work_orders (id, branch_id, internal_code, official_number, type, "
                  "title, description, location, status, pdf_path, start_date, end_date, "
                  "start_time, end_time, leader_user_id, crew_id, created_at, updated_at, "
                  "created_by, updated_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'PENDING_ASSIGNMENT', "
                  "?, ?, ?, ?, ?, NULL, NULL, ?, ?, ?, ?)"),
              {id, branchId, code, number, type, LocalDatabase::upper(title),
               LocalDatabase::nullIfBlank(description), LocalDatabase::upperOrNull(location),
               pdfPath.isNull() ? QVariant() : QVariant(pdfPath),
               LocalDatabase::nullIfBlank(startDate), LocalDatabase::nullIfBlank(endDate),
               LocalDatabase::nullIfBlank(startTime), LocalDatabase::nullIfBlank(endTime), now,
               now, actor, actor});
    // The count is a fixed 0 because no member is written at creation.
    store_support::recordChange(m_db, QStringLiteral("CREATE"),
                                QStringLiteral("Creó %1 y la asignó a 0 integrante(s).")
                                    .arg(orderLabel(number, code)),
                                id, QStringLiteral("WORK_ORDER"));
    tx.commit();
    return id;
}

void WorkOrderStore::updateWorkOrder(const QString &id, const QString &officialNumber,
                                     const QString &type, const QString &title,
                                     const QString &description, const QString &location,
                                     const QString &status, const QString &pdfPath,
                                     const QString &startDate, const QString &endDate,
                                     const QString &startTime, const QString &endTime,
                                     const QString &crewId)
{
    Connection &c = m_db.db();
    // Read before the checks because they depend on stored values: the branch for the right, the
    // status and the crew to see whether they change. The branch itself cannot be changed here.
    const Row stored = store_support::requireRow(
        c,
        QStringLiteral("SELECT branch_id, internal_code, status, pdf_path, crew_id "
                       "FROM work_orders WHERE id = ? AND deleted_at IS NULL"),
        {id}, kOrderMissing);
    const QString branchId = stored.text(QStringLiteral("branch_id"));
    requireRight(QStringLiteral("MANTENIMIENTO.OT.MANAGE"), branchId, kNoEditRight);
    if (!kStatuses.contains(status))
        throw std::invalid_argument(kBadStatus.toStdString());
    // The extra right is asked for only when the status really changes, so someone who may just
    // edit can save the form with the status it already had.
    if (status != stored.text(QStringLiteral("status")) && !m_db.auth().canChangeOperationalState())
        throw RuleError(kStatusRight);
    const QString number = LocalDatabase::nullIfBlank(officialNumber);
    if (officialNumberTaken(c, stored.text(QStringLiteral("branch_id")), number, id))
        throw RuleError(kNumberTakenByOther);

    // The crew's people: its leader, and everyone else of it.
    const QString crew = LocalDatabase::nullIfBlank(crewId);
    // Without a crew both stay empty. The loop over active members below then removes everybody,
    // and the row gets no leader.
    QString leaderId;
    QStringList memberIds;
    if (!crew.isNull()) {
        const Row crewRow =
            c.queryOne(QStringLiteral("SELECT branch_id FROM crews WHERE id = ?"), {crew});
        if (crewRow.isEmpty())
            throw RuleError(kCrewMissing);
        // A crew of another branch works on the order only when the user
        // manages both branches, as when a crew is assigned from the crews page.
        const QString crewBranch = crewRow.text(QStringLiteral("branch_id"));
        // Compared with the stored crew, so saving an order that already has a crew of another
        // branch does not ask for the rights over both branches again.
        if (crew != stored.text(QStringLiteral("crew_id")) && crewBranch != branchId) {
            branch_rights::requireBranchManager(m_db, crewBranch, crew_support::kNotAllowed());
            branch_rights::requireBranchManager(m_db, branchId, crew_support::kNotAllowed());
        }
        // Only open memberships count. The fixed order, with rowid to settle equal dates, makes
        // the result repeatable: the first LEADER row names the leader.
        for (const Row &row :
             c.query(QStringLiteral("SELECT user_id, role_kind FROM crew_memberships "
                                    "WHERE crew_id = ? AND effective_until IS NULL "
                                    "ORDER BY effective_from, rowid"),
                     {crew})) {
            const QString userId = row.text(QStringLiteral("user_id"));
            if (row.text(QStringLiteral("role_kind")) == QLatin1String("LEADER")) {
                if (leaderId.isNull())
                    leaderId = userId;
            } else if (!memberIds.contains(userId)) {
                // Someone with several open memberships in the crew is listed once.
                memberIds.append(userId);
            }
        }
    }

    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    // A blank path means no new PDF, so the stored one is kept. The other optional texts work the
    // other way: a blank description, location, date or time clears the column.
    const QString newPdf = LocalDatabase::nullIfBlank(pdfPath);
    Transaction tx(c, !c.inTransaction());
    // The same `now` goes to this row, the members and the history, so one edit carries one time
    // everywhere.
    writeWorkOrderRow(
        id,
        {{QStringLiteral("official_number"), number},
         {QStringLiteral("type"), type},
         {QStringLiteral("title"), LocalDatabase::upper(title)},
         {QStringLiteral("description"), LocalDatabase::nullIfBlank(description)},
         {QStringLiteral("location"), LocalDatabase::upperOrNull(location)},
         {QStringLiteral("status"), status},
         {QStringLiteral("pdf_path"),
          newPdf.isNull() ? stored.value(QStringLiteral("pdf_path")) : QVariant(newPdf)},
         {QStringLiteral("start_date"), LocalDatabase::nullIfBlank(startDate)},
         {QStringLiteral("end_date"), LocalDatabase::nullIfBlank(endDate)},
         {QStringLiteral("start_time"), LocalDatabase::nullIfBlank(startTime)},
         {QStringLiteral("end_time"), LocalDatabase::nullIfBlank(endTime)},
         {QStringLiteral("leader_user_id"), leaderId},
         {QStringLiteral("crew_id"), crew}},
        now);

    // Everyone who is no longer in the crew leaves the order, into the history.
    for (const Row &member :
         c.query(QStringLiteral("SELECT user_id, is_leader, assigned_at FROM work_order_members "
                                "WHERE work_order_id = ? AND is_active = 1"),
                 {id})) {
        const QString userId = member.text(QStringLiteral("user_id"));
        // People who stay are skipped here and get no history row; the upsert below refreshes
        // them.
        if (userId == leaderId || memberIds.contains(userId))
            continue;
        // The member row is switched off, not deleted, so the upsert finds it again if the person
        // comes back.
        c.execute(QStringLiteral("UPDATE work_order_members SET is_active = 0, removed_at = ? "
                                 "WHERE work_order_id = ? AND user_id = ?"),
                  {now, id, userId});
        const QString from = member.text(QStringLiteral("assigned_at"));
        // Closes the period from the assignment until now. A row without assigned_at gets `now` at
        // both ends, so valid_from is never left empty.
        c.execute(QStringLiteral("INSERT INTO work_order_member_history (id, work_order_id, "
                                 "user_id, crew_type, crew_name, is_leader, valid_from, "
                                 "valid_until, changed_by, created_at) "
                                 "VALUES (?, ?, ?, 'PRIMARY', ?, ?, ?, ?, ?, ?)"),
                  {LocalDatabase::newId(), id, userId, kPrimaryCrewName,
                   member.integer(QStringLiteral("is_leader")) == 1 ? 1 : 0,
                   from.isEmpty() ? now : from, now, actor, now});
    }
    // One row per person and order: the conflict clause needs a unique index on (work_order_id,
    // user_id). The CASE reads the row as it was before this statement, although is_active is set
    // to 1 in the same SET. Someone active since March keeps that date, while someone removed and
    // now back gets `now`. On a conflict the new id is dropped and the stored one stays.
    auto upsert = [&](const QString &userId, int leader) {
        c.execute(QStringLiteral(
                      "INSERT INTO work_order_members (id, work_order_id, user_id, is_leader, "
                      "is_active, assigned_at, assigned_by, removed_at) "
                      "VALUES (?, ?, ?, ?, 1, ?, ?, NULL) "
                      "ON CONFLICT(work_order_id, user_id) DO UPDATE SET "
                      "is_leader = excluded.is_leader, "
                      "assigned_at = CASE WHEN work_order_members.is_active = 1 "
                      "THEN work_order_members.assigned_at ELSE excluded.assigned_at END, "
                      "is_active = 1, assigned_by = excluded.assigned_by, removed_at = NULL"),
                  {LocalDatabase::newId(), id, userId, leader, now, actor});
    };
    if (!leaderId.isNull())
        upsert(leaderId, 1);
    for (const QString &userId : memberIds)
        upsert(userId, 0);

    store_support::recordChange(
        m_db, QStringLiteral("UPDATE"),
        QStringLiteral("Modificó completamente %1, conservando el historial de personal.")
            .arg(orderLabel(number, stored.text(QStringLiteral("internal_code")))),
        id, QStringLiteral("WORK_ORDER"));
    tx.commit();
}

void WorkOrderStore::deleteWorkOrder(const QString &id)
{
    Connection &c = m_db.db();
    const Row row =
        c.queryOne(QStringLiteral("SELECT branch_id, internal_code, official_number, status "
                                  "FROM work_orders WHERE id = ?"),
                   {id});
    if (row.isEmpty())
        return;
    // The right is checked on the branch of the stored order, so the row has to be read first; an
    // unknown id returns before any right is asked for.
    requireRight(QStringLiteral("MANTENIMIENTO.OT.DELETE"), row.text(QStringLiteral("branch_id")),
                 kNoDeleteRight);
    const QString status = row.text(QStringLiteral("status"));
    if (status == QLatin1String("IN_PROGRESS") || status == QLatin1String("PAUSED"))
        throw RuleError(kCannotDelete);

    // The deletion raises the version like every other change of the row, so
    // a copy edited meanwhile on another node cannot bring the order back.
    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // The row remains with deleted_at set, and the queries that ask for deleted_at IS NULL stop
    // finding it.
    writeWorkOrderRow(id, {{QStringLiteral("deleted_at"), now}}, now);
    c.execute(QStringLiteral("UPDATE work_order_members SET is_active = 0, removed_at = ? "
                             "WHERE work_order_id = ?"),
              {now, id});
    const QString number = LocalDatabase::nullIfBlank(row.text(QStringLiteral("official_number")));
    // The sentence already says "la OT", so the bare number is used; orderLabel would repeat the
    // word.
    store_support::recordChange(
        m_db, QStringLiteral("DELETE"),
        QStringLiteral("Eliminó la OT %1 conservando su historial.")
            .arg(number.isNull() ? row.text(QStringLiteral("internal_code")) : number),
        id, QStringLiteral("WORK_ORDER"));
    tx.commit();
}

void WorkOrderStore::replaceWorkOrderFromPdfImport(const QString &id,
                                                   const QString &officialNumber,
                                                   const QString &type, const QString &title,
                                                   const QString &location,
                                                   const QString &pdfPath,
                                                   const QString &startDate,
                                                   const QString &endDate,
                                                   const QString &startTime,
                                                   const QString &endTime)
{
    Connection &c = m_db.db();
    // Every column is read because any of several stored values may be needed as a fallback below.
    const Row stored = store_support::requireRow(
        c,
        QStringLiteral("SELECT * FROM work_orders WHERE id = ? AND deleted_at IS NULL"), {id},
        kReplaceMissing);
    // Replacing an order from an import asks for the creation right, not the MANAGE right that
    // updateWorkOrder needs.
    requireRight(QStringLiteral("MANTENIMIENTO.OT.CREATE"), stored.text(QStringLiteral("branch_id")),
                 kNoCreateRight);
    const QString number = LocalDatabase::nullIfBlank(officialNumber);
    // The order's own id is left out of the search, so importing its document again under the same
    // number is accepted.
    if (officialNumberTaken(c, stored.text(QStringLiteral("branch_id")), number, id))
        throw RuleError(QStringLiteral("YA EXISTE OTRA OT CON EL NÚMERO %1 EN ESTA SECCIONAL.")
                            .arg(number));

    // A new value, else the stored one.
    auto keep = [&](const QString &value, const char *column) -> QVariant {
        // Whitespace counts as no value. With a stored start_date of 2025-03-01, a blank startDate
        // leaves that date, while 2025-04-10 replaces it.
        const QString trimmed = LocalDatabase::nullIfBlank(value);
        return trimmed.isNull() ? stored.value(QString::fromLatin1(column)) : QVariant(trimmed);
    };
    // Handled apart from keep() because a new location is stored in upper case, while keep()
    // leaves the case alone.
    const QString newLocation = LocalDatabase::upperOrNull(location);
    Transaction tx(c, !c.inTransaction());
    // Status, leader, crew and progress are not in the list, so work under way goes on unchanged.
    // The description is always cleared, and the PDF path is taken as given: a null one clears the
    // column instead of keeping the old path. No time is passed, so the write takes the clock.
    writeWorkOrderRow(
        id, {{QStringLiteral("official_number"), keep(number, "official_number")},
             {QStringLiteral("type"), type},
             {QStringLiteral("title"), LocalDatabase::upper(title)},
             {QStringLiteral("description"), QVariant()},
             {QStringLiteral("location"), newLocation.isNull()
                                              ? stored.value(QStringLiteral("location"))
                                              : QVariant(newLocation)},
             {QStringLiteral("pdf_path"), pdfPath.isNull() ? QVariant() : QVariant(pdfPath)},
             {QStringLiteral("start_date"), keep(startDate, "start_date")},
             {QStringLiteral("end_date"), keep(endDate, "end_date")},
             {QStringLiteral("start_time"), keep(startTime, "start_time")},
             {QStringLiteral("end_time"), keep(endTime, "end_time")}});
    // Names the order by its new number, else the stored one, else the internal code.
    QString label = number;
    if (label.isNull())
        label = LocalDatabase::nullIfBlank(stored.text(QStringLiteral("official_number")));
    if (label.isNull())
        label = stored.text(QStringLiteral("internal_code"));
    store_support::recordChange(
        m_db, QStringLiteral("UPDATE"),
        QStringLiteral("Reemplazó los datos documentales y el PDF de la OT %1 mediante "
                       "importación masiva, conservando su operación e historial.")
            .arg(label),
        id, QStringLiteral("WORK_ORDER"));
    tx.commit();
}

std::optional<WorkOrder> WorkOrderStore::getWorkOrderById(const QString &id)
{
    // A deleted order gives nullopt, the same as an unknown id.
    const Row row = m_db.db().queryOne(work_order_sql::selectOrders() +
                                           QStringLiteral(" WHERE w.id = ? AND w.deleted_at IS NULL"),
                                       {id});
    if (row.isEmpty())
        return std::nullopt;
    return WorkOrder::fromRow(row);
}

QList<WorkOrder> WorkOrderStore::getWorkOrders(const QString &branchId)
{
    return store_support::readRecords<WorkOrder>(
        m_db.db(),
        work_order_sql::selectOrders() +
            QStringLiteral(" WHERE w.branch_id = ? AND w.deleted_at IS NULL "
                           "ORDER BY w.created_at DESC"),
        {branchId});
}

QList<WorkOrder> WorkOrderStore::getExecutingWorkOrders(const QString &branchId)
{
    // INDEXED BY is binding in SQLite: the query fails if the index does not exist or cannot be
    // used. Renaming or dropping idx_work_orders_branch therefore means changing this call as
    // well.
    return store_support::readRecords<WorkOrder>(
        m_db.db(),
        work_order_sql::selectOrders(QStringLiteral("idx_work_orders_branch")) +
            QStringLiteral(" WHERE w.branch_id = ? AND w.status IN ('ASSIGNED', 'IN_PROGRESS') "
                           "AND w.deleted_at IS NULL "
                           "ORDER BY w.updated_at DESC, w.created_at DESC"),
        {branchId});
}
