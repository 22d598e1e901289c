/*
 * Builds and runs the daily programme of a branch: a row per branch and day, with lines that put a
 * person on a work order, absences, and extraordinary groups that borrow people and vehicles for
 * that day. Preparing or copying fills a draft, groups override its normal lines, absences account
 * for the people left over, and submission and approval take it to PUBLISHED. Preparing, copying
 * or adding a group takes an existing programme back to DRAFT. After lines change, the programme's
 * mode is worked out again from the lines that remain, so that step comes last.
 */
#include "data/programming/programming_store.h"

#include "data/auth_store.h"
#include "data/chat/chat_store.h"
#include "data/crews/crew_store.h"
#include "data/crews/crew_store_support.h"
#include "data/local_database.h"
#include "data/organization/branch_rights.h"
#include "data/statement_row.h"
#include "data/store_support.h"
#include "data/workforce/work_schedule_store.h"
#include "data/workorders/work_order_store.h"
#include "models/record_support.h"

#include <QDate>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

ProgrammingStore LocalDatabase::programming()
{
    return ProgrammingStore(*this);
}

namespace {

// Texts of the RuleErrors thrown below. Some serve two cases: kProgramGone covers both a missing
// programme and a cleared one, and kAlreadyPublished both the early test and the failed write in
// submitDailyProgram.
const QString kNotAllowed =
    QStringLiteral("NO TIENES PERMISO PARA GESTIONAR LA PROGRAMACIÓN DE ESTA SECCIONAL.");
const QString kProgramGone = QStringLiteral("LA PROGRAMACIÓN YA NO ESTÁ DISPONIBLE.");
const QString kAlreadyPublished = QStringLiteral("LA PROGRAMACIÓN YA ESTÁ PUBLICADA.");
const QString kSourceGone = QStringLiteral("LA PROGRAMACIÓN ANTERIOR YA NO ESTÁ DISPONIBLE.");
const QString kOnlyDraftClears =
    QStringLiteral("SOLO SE PUEDE LIMPIAR UNA PROGRAMACIÓN QUE ESTÉ EN BORRADOR.");
const QString kNoMembers =
    QStringLiteral("SELECCIONA AL MENOS UNA PERSONA PARA EL GRUPO EXTRAORDINARIO.");
const QString kLeaderNotMember =
    QStringLiteral("EL RESPONSABLE DEBE PERTENECER AL GRUPO EXTRAORDINARIO.");
const QString kDriverNotMember =
    QStringLiteral("EL CONDUCTOR DEBE PERTENECER AL GRUPO EXTRAORDINARIO.");
const QString kOrderUnavailable =
    QStringLiteral("LA OT SELECCIONADA YA NO ESTÁ DISPONIBLE PARA PROGRAMAR.");
const QString kPeopleInactive =
    QStringLiteral("UNA O MÁS PERSONAS YA NO ESTÁN ACTIVAS EN ESTA SECCIONAL.");
const QString kVehicleUnavailable = QStringLiteral("EL VEHÍCULO SELECCIONADO YA NO ESTÁ DISPONIBLE.");
const QString kVehicleInRepair =
    QStringLiteral("NO PUEDES TOMAR TEMPORALMENTE UN VEHÍCULO QUE ESTÁ EN MANTENIMIENTO.");
const QString kGroupGone = QStringLiteral("EL GRUPO EXTRAORDINARIO YA NO EXISTE.");
const QString kApproverOnly =
    QStringLiteral("La publicación final debe ser aprobada por un Administrador.");
const QString kCannotPublishMissing =
    QStringLiteral("No se puede publicar: hay personal sin programación o novedad.");
const QString kOnlyNormalCrews = QStringLiteral(
    "SOLO SE PUEDEN DESPROGRAMAR CUADRILLAS NORMALES O DE APOYO DESDE ESTA ACCIÓN.");
const QString kNoOrdersToRemove =
    QStringLiteral("LA CUADRILLA NO TIENE OT PROGRAMADAS PARA RETIRAR.");
const QString kPendingApproval = QStringLiteral(
    "LA PROGRAMACIÓN ESTÁ PENDIENTE DE APROBACIÓN. ESPERA LA DECISIÓN ANTES DE MODIFICARLA.");

// Crew name stored in the PRIMARY lines of an order whose people come from the order itself and
// not from an active crew.
const QString kMainCrew = QStringLiteral("CUADRILLA PRINCIPAL");
const QString kProgramEntity = QStringLiteral("DAILY_PROGRAM");
// Either of these two permissions is enough to manage the programme of one's own branch; see
// canManagePrograms.
const QString kPermissionCreate = QStringLiteral("MANTENIMIENTO.PROGRAMACION.CREATE");
const QString kPermissionEdit = QStringLiteral("MANTENIMIENTO.PROGRAMACION.EDIT");

// Work-order states that keep an order in the day's programme.
const QString kLiveOrderStates =
    QStringLiteral("('ASSIGNED', 'IN_PROGRESS', 'STANDBY', 'PAUSED')");

// "?, ?, ?" for n bound values.
QString placeholders(qsizetype n)
{
    // For n = 3 this gives "?, ?, ?". The callers refuse an empty list beforehand, and they must
    // bind exactly n values at the place where the marks stand.
    QStringList marks;
    marks.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(QStringLiteral(", "));
}

// Only a null QString becomes SQL NULL. An empty but non-null text is stored as an empty text,
// which IS NULL tests do not match.
QVariant textOrNull(const QString &text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

// The selection behind every ProgramEntry, for the joins of getProgramEntries.
const QString kEntrySelect = QStringLiteral(
    "SELECT e.program_id, p.program_date, p.status, e.work_order_id, w.official_number, "
    "w.internal_code, w.title, w.location, w.start_date, w.end_date, w.start_time, w.end_time, "
    "e.crew_name, e.crew_type, e.user_id, u.full_name AS worker_name, "
    "COALESCE(jr.name, u.manual_job_title) AS job_role_name, e.extraordinary_group_id, "
    "e.vehicle_item_id, v.code AS vehicle_code, "
    "CASE e.crew_type "
    " WHEN 'EXTRAORDINARY' THEN (g.leader_user_id IS NOT NULL AND g.leader_user_id = e.user_id) "
    " WHEN 'PRIMARY' THEN (w.leader_user_id IS NOT NULL AND w.leader_user_id = e.user_id) "
    " WHEN 'SUPPORT' THEN EXISTS (SELECT 1 FROM work_order_support_crews s "
    "   WHERE s.work_order_id = e.work_order_id AND s.leader_user_id = e.user_id "
    "   AND upper(s.name) = upper(e.crew_name)) "
    " ELSE 0 END AS is_leader "
    "FROM daily_programs p "
    "JOIN daily_program_entries e ON e.program_id = p.id "
    "JOIN work_orders w ON w.id = e.work_order_id "
    "JOIN users u ON u.id = e.user_id "
    "LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
    "LEFT JOIN warehouse_catalog_items v ON v.id = e.vehicle_item_id "
    "LEFT JOIN extraordinary_program_groups g ON g.id = e.extraordinary_group_id ");

// The worker columns WorkerDetails reads, as the worker list selects them.
const QString kWorkerSelect = QStringLiteral(
    "SELECT u.id, u.full_name, u.identity_number, u.branch_id, b.name AS branch_name, "
    "c.name AS company_name, u.email, u.phone, u.address, u.birth_date, u.sex, "
    "u.blood_type, u.hire_date, u.contract_type, u.eps, u.arl, u.emergency_name, "
    "u.emergency_phone, u.job_role_id, COALESCE(jr.name, u.manual_job_title) AS "
    "job_role_name, u.manual_job_title, jr.color_hex AS role_color_hex, "
    "jr.helmet_background_hex AS role_helmet_background_hex, "
    "jr.helmet_fill_hex AS role_helmet_fill_hex, u.area_code, a.name AS area_name, "
    "u.is_active, u.must_change_password, jr.access_level AS access_level "
    "FROM users u JOIN branches b ON b.id = u.branch_id "
    "JOIN companies c ON c.id = u.company_id "
    "LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
    "LEFT JOIN areas a ON a.code = COALESCE(u.area_code, jr.area_code) ");

// A group's row with the names of its vehicle, leader and driver.
const QString kGroupSelect = QStringLiteral(
    "SELECT g.*, v.name AS vehicle_name, v.code AS vehicle_code, l.full_name AS leader_name, "
    "d.full_name AS driver_name FROM extraordinary_program_groups g "
    "LEFT JOIN warehouse_catalog_items v ON v.id = g.vehicle_item_id "
    "LEFT JOIN users l ON l.id = g.leader_user_id "
    "LEFT JOIN users d ON d.id = g.driver_user_id ");

// The official number, else the internal code, else "OT".
QString shortOrderLabel(const Row &row)
{
    // Trimming comes before the test, so a number made only of blanks counts as missing and the
    // internal code is used.
    const QString number = row.text(QStringLiteral("official_number")).trimmed();
    if (!number.isEmpty())
        return number;
    const QString code = row.text(QStringLiteral("internal_code")).trimmed();
    return code.isEmpty() ? QStringLiteral("OT") : code;
}

} // namespace

// --- Rights ---------------------------------------------------------------------

bool ProgrammingStore::canManagePrograms(const QString &branchId)
{
    // There are two ways in: managing the branch under branch_rights, or belonging to the branch
    // and holding the create or the edit permission. Without a signed-in user the answer is false.
    const std::optional<AppUser> &actor = m_db.currentUser();
    if (!actor)
        return false;
    if (branch_rights::managesBranch(m_db, branchId))
        return true;
    // Permissions count only in the user's own branch. The test for an empty id keeps a user
    // without a branch from matching a call without a branch.
    if (branchId.isEmpty() || actor->branchId != branchId)
        return false;
    const QSet<QString> granted = m_db.auth().getEffectivePermissionIds(actor->id);
    return granted.contains(kPermissionCreate) || granted.contains(kPermissionEdit);
}

// Guards the writes in this store except the approval, which asks for an administrator's role and
// makes its own test.
void ProgrammingStore::requireManager(const QString &branchId)
{
    if (!canManagePrograms(branchId))
        throw RuleError(kNotAllowed);
}

// Loads the programme for a write, or throws. A cleared programme still has its row but counts as
// gone, unless allowCleared lets it through.
Row ProgrammingStore::requireProgram(const QString &programId, bool allowCleared)
{
    const Row row = m_db.db().queryOne(
        QStringLiteral("SELECT * FROM daily_programs WHERE id = ?"), {programId});
    if (row.isEmpty())
        throw RuleError(kProgramGone);
    if (!allowCleared && row.text(QStringLiteral("status")).toUpper() == QLatin1String("CLEARED"))
        throw RuleError(kProgramGone);
    return row;
}

// --- Reads ------------------------------------------------------------------------

std::optional<Row> ProgrammingStore::getDailyProgram(const QString &branchId, const QString &day)
{
    // A day whose programme was cleared reads as a day without one. findProgramId does see that
    // row, which is how the day gets used again.
    const Row row = m_db.db().queryOne(
        QStringLiteral("SELECT * FROM daily_programs WHERE branch_id = ? AND program_date = ? "
                       "AND status <> 'CLEARED'"),
        {branchId, day});
    if (row.isEmpty())
        return std::nullopt;
    return row;
}

// Unlike the read by day, this one also returns a cleared programme.
std::optional<Row> ProgrammingStore::getDailyProgramById(const QString &programId)
{
    const Row row = m_db.db().queryOne(
        QStringLiteral("SELECT * FROM daily_programs WHERE id = ?"), {programId});
    if (row.isEmpty())
        return std::nullopt;
    return row;
}

QList<ProgramEntry> ProgrammingStore::getProgramEntries(const QString &branchId,
                                                        const QString &day, bool publishedOnly)
{
    // Lines of orders without an official number come first, because the IS NOT NULL test sorts as
    // 0 before 1. Inside an order the lines are grouped by crew type and crew, with the leader
    // ahead of the others and then people by name; the rowid settles ties so the order is stable.
    Statement query(
        m_db.db(),
        kEntrySelect +
            QStringLiteral("WHERE p.branch_id = ? AND p.program_date = ? AND p.status <> 'CLEARED' "
                           "%1 ORDER BY w.official_number IS NOT NULL, w.official_number, "
                           "e.crew_type, e.crew_name, is_leader DESC, "
                           "u.full_name COLLATE NOCASE, e.rowid")
                .arg(publishedOnly ? QStringLiteral("AND p.status = 'PUBLISHED'") : QString()));
    query.bindAll({branchId, day});
    // Each row becomes its entry as it is read, straight from the statement:
    // a busy day has thousands.
    StatementRow row(query);
    QList<ProgramEntry> entries;
    while (row.step())
        entries.append(ProgramEntry::fromStatement(row));
    return entries;
}

// The absence id breaks ties between people of the same name, so repeated reads give the same
// order.
QList<Row> ProgrammingStore::getProgramAbsences(const QString &programId)
{
    return m_db.db().query(
        QStringLiteral("SELECT a.id, a.user_id, a.reason, a.notes, a.created_at, a.created_by, "
                       "u.full_name FROM daily_program_absences a "
                       "JOIN users u ON u.id = a.user_id WHERE a.program_id = ? "
                       "ORDER BY u.full_name COLLATE NOCASE, a.id"),
        {programId});
}

QList<Row> ProgrammingStore::getExtraordinaryProgramGroups(const QString &programId)
{
    return m_db.db().query(kGroupSelect +
                               QStringLiteral("WHERE g.program_id = ? ORDER BY g.created_at, g.id"),
                           {programId});
}

// Neither this read nor the list by programme looks at the group's status, so finished groups are
// returned as well as active ones.
std::optional<Row> ProgrammingStore::getExtraordinaryProgramGroup(const QString &groupId)
{
    const Row row = m_db.db().queryOne(kGroupSelect + QStringLiteral("WHERE g.id = ?"), {groupId});
    if (row.isEmpty())
        return std::nullopt;
    return row;
}

// --- Shared writes ------------------------------------------------------------------

void ProgrammingStore::storeProgramMode(const QString &programId, const QString &now)
{
    // Derives the mode from the lines as they are now, so it must run after the last insert or
    // delete. Two EXTRAORDINARY lines and five PRIMARY ones give MIXED; without the five it is
    // EXTRAORDINARY; without the two, or with no lines at all, it is NORMAL. The numbered
    // parameters let the programme id be bound once for its three uses.
    m_db.db().execute(
        QStringLiteral(
            "UPDATE daily_programs SET program_mode = CASE "
            "WHEN EXISTS (SELECT 1 FROM daily_program_entries WHERE program_id = ?1 "
            "  AND crew_type = 'EXTRAORDINARY') THEN "
            "  CASE WHEN EXISTS (SELECT 1 FROM daily_program_entries WHERE program_id = ?1 "
            "  AND crew_type <> 'EXTRAORDINARY') THEN 'MIXED' ELSE 'EXTRAORDINARY' END "
            "ELSE 'NORMAL' END, updated_at = ?2 WHERE id = ?1"),
        {programId, now});
}

// Makes active extraordinary groups win over the normal lines of the same programme, for people
// and for vehicles. It runs after normal lines have been written, since it can only correct lines
// that already exist.
void ProgrammingStore::applyExtraordinaryPrecedence(const QString &programId)
{
    Connection &c = m_db.db();
    // A person in an active group loses every normal line of the day, on whatever order. Lines of
    // other people on those orders stay.
    c.execute(QStringLiteral(
                  "DELETE FROM daily_program_entries WHERE program_id = ?1 "
                  "AND crew_type <> 'EXTRAORDINARY' AND user_id IN ("
                  " SELECT e.user_id FROM daily_program_entries e "
                  " JOIN extraordinary_program_groups g ON g.id = e.extraordinary_group_id "
                  " WHERE e.program_id = ?1 AND e.crew_type = 'EXTRAORDINARY' "
                  " AND g.status = 'ACTIVE')"),
              {programId});
    // For a vehicle the line itself stays and only its vehicle and driver are emptied: the rest of
    // the crew still works on the order, without the vehicle the group has taken. The driver goes
    // too, since it belongs to that vehicle.
    c.execute(QStringLiteral("UPDATE daily_program_entries SET vehicle_item_id = NULL, "
                             "vehicle_driver_user_id = NULL WHERE program_id = ?1 "
                             "AND crew_type <> 'EXTRAORDINARY' AND vehicle_item_id IN ("
                             " SELECT vehicle_item_id FROM extraordinary_program_groups "
                             " WHERE program_id = ?1 AND status = 'ACTIVE' "
                             " AND vehicle_item_id IS NOT NULL)"),
              {programId});
}

// Finds the day's row whatever its status, cleared included, so that the writers reuse it and do
// not add a second row for the same branch and day. The result is an empty text when the day has
// none.
QString ProgrammingStore::findProgramId(const QString &branchId, const QString &day)
{
    const QVariant id = m_db.db().scalar(
        QStringLiteral("SELECT id FROM daily_programs WHERE branch_id = ? AND program_date = ?"),
        {branchId, day});
    return id.isValid() ? id.toString() : QString();
}

// Takes an existing programme back to DRAFT from any status and erases its submission and
// approval, because its contents are about to change. The current user becomes its creator, while
// created_at keeps the time of the first creation. Lines, absences and groups are left to the
// caller.
void ProgrammingStore::resetProgram(const QString &programId, const QString &now,
                                    const std::optional<QString> &copySource)
{
    QString sql = QStringLiteral(
        "UPDATE daily_programs SET status = 'DRAFT', created_by = ?, created_by_name = ?, "
        "submitted_at = NULL, approved_by = NULL, approved_by_name = NULL, approved_at = NULL, "
        "updated_at = ?");
    QVariantList args{m_db.actorId(), m_db.actorName(), now};
    // Three cases: nullopt leaves copied_from_program_id as it was, a null text writes NULL, and
    // an id records the source. The value is added before the programme id because the parameters
    // are bound by position and WHERE comes last.
    if (copySource) {
        sql += QStringLiteral(", copied_from_program_id = ?");
        args.append(textOrNull(*copySource));
    }
    sql += QStringLiteral(" WHERE id = ?");
    args.append(programId);
    m_db.db().execute(sql, args);
}

void ProgrammingStore::insertProgram(const QString &programId, const QString &branchId,
                                     const QString &day, const QString &now, const QString &mode,
                                     const QString &copySource)
{
    // The mode given here is only a starting value: each caller runs storeProgramMode once the
    // lines are in. Both timestamps take the same moment.
    m_db.db().execute(
        QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, status, "
                       "created_by, created_by_name, created_at, updated_at, program_mode, "
                       "copied_from_program_id) VALUES (?, ?, ?, 'DRAFT', ?, ?, ?, ?, ?, ?)"),
        {programId, branchId, day, m_db.actorId(), m_db.actorName(), now, now, mode,
         textOrNull(copySource)});
}

// --- Preparation ------------------------------------------------------------------------

QString ProgrammingStore::prepareDailyProgram(const QString &branchId, const QString &day)
{
    // Rebuilds the normal lines of the day from the orders, crews and activity groups as they
    // stand now. Extraordinary lines and groups already in the programme are kept, and running it
    // again replaces the earlier normal lines.
    requireManager(branchId);
    Connection &c = m_db.db();
    // One moment for the whole run: all its lines share created_at, so later reads that sort by it
    // fall back on the rowid, that is, on the order of insertion.
    const QString now = LocalDatabase::now();
    // The flag is true only when no transaction is open yet, so the method can also run as part of
    // a caller's transaction.
    Transaction tx(c, !c.inTransaction());

    QString programId = findProgramId(branchId, day);
    // Vehicle of each order in the lines about to be deleted. Orders without a crew, and support
    // lines, have no other source for it, so it must be read before the delete. MAX skips nulls
    // and settles on one value when an order's lines name different vehicles.
    QHash<QString, QVariant> previousVehicle;
    if (!programId.isEmpty()) {
        for (const Row &row :
             c.query(QStringLiteral("SELECT work_order_id, MAX(vehicle_item_id) AS vehicle "
                                    "FROM daily_program_entries WHERE program_id = ? "
                                    "AND crew_type <> 'EXTRAORDINARY' GROUP BY work_order_id"),
                     {programId}))
            previousVehicle.insert(row.text(QStringLiteral("work_order_id")),
                                   row.value(QStringLiteral("vehicle")));
        // The null text clears the copy source: from here on the lines come from the orders and no
        // longer from another programme.
        resetProgram(programId, now, QString());
        // Extraordinary lines are spared here; applyExtraordinaryPrecedence later sets the new
        // normal lines against them.
        c.execute(QStringLiteral("DELETE FROM daily_program_entries WHERE program_id = ? "
                                 "AND crew_type <> 'EXTRAORDINARY'"),
                  {programId});
    } else {
        programId = LocalDatabase::newId();
        insertProgram(programId, branchId, day, now, QStringLiteral("NORMAL"), QString());
    }

    // Which orders enter the day. An order with a crew enters whatever its dates; one without a
    // crew only when the day lies within them, where a missing or blank end is open. So an order
    // without a crew that runs from the 1st to the 5th is in on the 5th and out on the 6th. The
    // text is reused in the queries below, which must name work_orders w and bind the branch first
    // and the day second.
    const QString orderCondition =
        QStringLiteral("w.branch_id = ?1 AND w.deleted_at IS NULL AND w.status IN %1 AND "
                       "((w.crew_id IS NOT NULL AND w.crew_id <> '') OR "
                       "((w.start_date IS NULL OR w.start_date = '' OR w.start_date <= ?2) AND "
                       "(w.end_date IS NULL OR w.end_date = '' OR w.end_date >= ?2)))")
            .arg(kLiveOrderStates);
    const QList<Row> orders = c.query(
        QStringLiteral("SELECT w.id, w.crew_id FROM work_orders w WHERE %1 "
                       "ORDER BY w.created_at, w.rowid")
            .arg(orderCondition),
        {branchId, day});

    // The active members and support crews of those orders, read once each.
    QHash<QString, QList<QPair<QString, bool>>> orderMembers;
    // Keeps each member with the leader flag, because the flag is compared with the crew's further
    // down and not just the list of people.
    for (const Row &row :
         c.query(QStringLiteral("SELECT m.work_order_id, m.user_id, m.is_leader "
                                "FROM work_order_members m JOIN work_orders w "
                                "ON w.id = m.work_order_id WHERE m.is_active = 1 AND %1 "
                                "ORDER BY m.rowid")
                     .arg(orderCondition),
                 {branchId, day}))
        orderMembers[row.text(QStringLiteral("work_order_id"))].append(
            {row.text(QStringLiteral("user_id")), row.integer(QStringLiteral("is_leader")) == 1});
    QHash<QString, QList<QPair<QString, QString>>> supportMembers;
    // A support crew and its member must both be active. The sort by the crew's creation and then
    // by the member's assignment fixes the order in which the lines are added.
    for (const Row &row : c.query(
             QStringLiteral("SELECT s.work_order_id, s.name, sm.user_id "
                            "FROM work_order_support_crews s "
                            "JOIN work_order_support_members sm ON sm.support_crew_id = s.id "
                            "AND sm.is_active = 1 JOIN work_orders w ON w.id = s.work_order_id "
                            "WHERE s.is_active = 1 AND %1 ORDER BY s.created_at, s.rowid, "
                            "sm.assigned_at, sm.rowid")
                 .arg(orderCondition),
             {branchId, day}))
        supportMembers[row.text(QStringLiteral("work_order_id"))].append(
            {row.text(QStringLiteral("name")), row.text(QStringLiteral("user_id"))});

    // Their crews with present members, and the crews' live vehicles, read
    // once for all orders (what getCrewById and getCrewVehicle give one by one).
    const QString heldCrews =
        QStringLiteral("IN (SELECT w.crew_id FROM work_orders w WHERE %1)").arg(orderCondition);
    QHash<QString, CrewSummary> crewsById;
    for (const CrewSummary &crew :
         crew_support::readCrews(c, QStringLiteral("c.id ") + heldCrews,
                                 QStringLiteral("m.crew_id ") + heldCrews, {branchId, day}))
        crewsById.insert(crew.id, crew);
    QHash<QString, Row> vehiclesByCrew;
    // A crew without a vehicle, or with a deleted one, gets no entry, and its lines are then
    // written with neither vehicle nor driver.
    for (const Row &row :
         c.query(QStringLiteral("SELECT c.id AS crew_id, c.vehicle_item_id, c.driver_user_id "
                                "FROM crews c JOIN warehouse_catalog_items i ON "
                                "i.id = c.vehicle_item_id AND i.deleted_at IS NULL "
                                "WHERE c.id ") +
                     heldCrews,
                 {branchId, day}))
        vehiclesByCrew.insert(row.text(QStringLiteral("crew_id")), row);

    CrewStore crews = m_db.crews();
    // OR IGNORE lets the run go on when the table refuses a line as a duplicate of one it holds,
    // as may happen when a person is reached through more than one source. The line added first
    // stays, so the order of the inserts below decides.
    Statement insert(c, QStringLiteral("INSERT OR IGNORE INTO daily_program_entries (id, "
                                       "program_id, work_order_id, user_id, crew_type, crew_name, "
                                       "vehicle_item_id, vehicle_driver_user_id, created_at) "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // Adds a line through the one prepared statement. The reset must come before the new values,
    // since SQLite refuses to bind to a statement that has been stepped and not reset.
    const auto addLine = [&](const QString &orderId, const QString &userId, const QString &type,
                             const QString &crewName, const QVariant &vehicle,
                             const QVariant &driver) {
        insert.reset();
        insert.bindAll({LocalDatabase::newId(), programId, orderId, userId, type, crewName,
                        vehicle, driver, now});
        insert.execute();
    };

    // For each order: choose its people, bring its members into line with the crew if they differ,
    // choose the vehicle, then write PRIMARY lines before SUPPORT ones.
    for (const Row &order : orders) {
        const QString orderId = order.text(QStringLiteral("id"));
        const QString crewId = order.text(QStringLiteral("crew_id"));
        const QList<QPair<QString, bool>> members = orderMembers.value(orderId);
        std::optional<CrewSummary> crew;
        std::optional<Row> crewVehicle;
        if (const auto found = crewsById.constFind(crewId); found != crewsById.constEnd())
            crew = *found;
        if (const auto found = vehiclesByCrew.constFind(crewId); found != vehiclesByCrew.constEnd())
            crewVehicle = *found;
        QString crewName = kMainCrew;
        QStringList people;
        // The crew supplies the people only when it is active and has members. Otherwise the
        // order's own active members are used under the name kMainCrew, so an order does not lose
        // its people because its crew was retired or emptied.
        if (crew && crew->status == QLatin1String("ACTIVE") && !crew->members.isEmpty()) {
            crewName = crew->name;
            // Maps from person to "is leader", so the comparison ignores the order of the lists
            // but notices a change of leader. A crew of A (leader) and B against an order with A
            // (leader) and C differs, so the crew is written to the order; the lines take A and B
            // in any case.
            QHash<QString, bool> crewFlags;
            for (const CrewMember &member : crew->members) {
                people.append(member.userId);
                crewFlags.insert(member.userId, member.roleKind == QLatin1String("LEADER"));
            }
            QHash<QString, bool> orderFlags;
            for (const auto &[userId, leader] : members)
                orderFlags.insert(userId, leader);
            // The order is written only when something differs, so preparing the same day again
            // does not rewrite orders that already match.
            if (crewFlags != orderFlags)
                crews.writeCrewMembersToWorkOrder(orderId, *crew);
        } else {
            for (const auto &member : members)
                people.append(member.first);
        }
        QVariant vehicle;
        QVariant driver;
        // An order with a crew takes the crew's vehicle and driver as they are today, even if that
        // means none. An order without a crew keeps the vehicle of its earlier lines, with no
        // driver; on a day prepared for the first time that lookup finds nothing and the vehicle
        // is null.
        if (!crewId.isEmpty()) {
            if (crewVehicle) {
                vehicle = crewVehicle->value(QStringLiteral("vehicle_item_id"));
                driver = crewVehicle->value(QStringLiteral("driver_user_id"));
            }
        } else {
            vehicle = previousVehicle.value(orderId);
        }
        for (const QString &userId : people)
            addLine(orderId, userId, QStringLiteral("PRIMARY"), crewName, vehicle, driver);
        // Support people do not ride under the crew's vehicle: their lines take what the order's
        // earlier lines held, and no driver.
        for (const auto &[supportName, userId] : supportMembers.value(orderId))
            addLine(orderId, userId, QStringLiteral("SUPPORT"), supportName,
                    previousVehicle.value(orderId), QVariant());
    }

    // People of active activity groups get lines too. Here the order's dates apply even if it has
    // a crew, the order's status is not looked at, and members already removed from the group are
    // skipped.
    for (const Row &row : c.query(
             QStringLiteral(
                 "SELECT g.activity_type, g.name, g.work_order_id, m.user_id "
                 "FROM personnel_activity_groups g "
                 "JOIN personnel_activity_members m ON m.group_id = g.id AND m.removed_at IS NULL "
                 "JOIN work_orders w ON w.id = g.work_order_id "
                 "WHERE g.branch_id = ?1 AND g.status = 'ACTIVE' AND w.deleted_at IS NULL "
                 "AND (w.start_date IS NULL OR w.start_date = '' OR w.start_date <= ?2) "
                 "AND (w.end_date IS NULL OR w.end_date = '' OR w.end_date >= ?2) "
                 "ORDER BY g.created_at, g.rowid, m.assigned_at, m.rowid"),
             {branchId, day})) {
        const QString type = row.text(QStringLiteral("activity_type"));
        // Name under which the activity appears in the day. Client support adds the group's own
        // name to tell several such groups apart; in the remaining types underscores become
        // blanks, so A_B reads "A B". The crew_type column keeps the type unchanged.
        QString crewName;
        if (type == QLatin1String("APOYO_CLIENTE"))
            crewName = QStringLiteral("APOYO A CLIENTE · ") +
                       row.text(QStringLiteral("name")).toUpper();
        else if (type == QLatin1String("RECORREDOR") || type == QLatin1String("INSPECTOR"))
            crewName = type;
        else
            crewName = QString(type).replace(QLatin1Char('_'), QLatin1Char(' '));
        addLine(row.text(QStringLiteral("work_order_id")), row.text(QStringLiteral("user_id")),
                type, crewName, QVariant(), QVariant());
    }

    // This must come after all normal lines are in and before the mode is stored. If an active
    // group takes everyone who had a normal line, the mode has to come out as EXTRAORDINARY;
    // computed earlier it would be MIXED.
    applyExtraordinaryPrecedence(programId);
    // A person with a line cannot be absent as well. Absences of people who still have no line
    // survive the new preparation.
    c.execute(QStringLiteral("DELETE FROM daily_program_absences WHERE program_id = ?1 AND "
                             "user_id IN (SELECT user_id FROM daily_program_entries "
                             "WHERE program_id = ?1)"),
              {programId});
    storeProgramMode(programId, now);
    // The audit entry is written before the commit, so it belongs to the same transaction as the
    // change it records.
    m_db.audit(QStringLiteral("PREPARE"),
               QStringLiteral("Preparó la programación normal del ") + day +
                   QStringLiteral(" a partir de las OT asignadas sin alterar los grupos "
                                  "extraordinarios activos."),
               programId, kProgramEntity);
    tx.commit();
    return programId;
}

// --- Copy and clearing ---------------------------------------------------------------------

std::optional<Row> ProgrammingStore::getPreviousProgramForCopy(const QString &branchId,
                                                               const QString &day)
{
    // Offers the programme of the preceding working day as a source, or nothing when the text is
    // not a valid ISO date.
    const QDate date = QDate::fromString(day.trimmed(), Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    // Day 1 is Monday, which looks back two days to Saturday and skips Sunday. The other days look
    // back one: Tuesday to Monday, Sunday to Saturday.
    const QDate reference = date.addDays(date.dayOfWeek() == 1 ? -2 : -1);
    const QString referenceDay = reference.toString(Qt::ISODate);
    // Counts only the lines copyDailyProgram would carry over. A day with nothing but
    // extraordinary work counts 0 and is not offered; neither is a cleared one, since clearing
    // deletes its lines, so no status test is needed.
    Row row = m_db.db().queryOne(
        QStringLiteral("SELECT p.*, (SELECT COUNT(*) FROM daily_program_entries e "
                       "WHERE e.program_id = p.id AND e.crew_type <> 'EXTRAORDINARY') "
                       "AS entry_count FROM daily_programs p "
                       "WHERE p.branch_id = ? AND p.program_date = ?"),
        {branchId, referenceDay});
    if (row.isEmpty() || row.integer(QStringLiteral("entry_count")) <= 0)
        return std::nullopt;
    // Not a column of the table: it is added to the row so the caller learns which day was looked
    // up.
    row.set(QStringLiteral("reference_date"), referenceDay);
    return row;
}

// Fills the target day with the normal lines of another programme of the same branch. The target's
// extraordinary groups stay and keep their people; those of the source are not carried over.
QString ProgrammingStore::copyDailyProgram(const QString &branchId, const QString &sourceProgramId,
                                           const QString &targetDay)
{
    Connection &c = m_db.db();
    // The branch is part of the search, so a programme of another branch is reported as no longer
    // available.
    const Row source = c.queryOne(
        QStringLiteral("SELECT id FROM daily_programs WHERE id = ? AND branch_id = ?"),
        {sourceProgramId, branchId});
    if (source.isEmpty())
        throw RuleError(kSourceGone);
    requireManager(branchId);

    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // The source's lines are read before anything is deleted: the source may be
    // the target day itself.
    const QList<Row> lines = c.query(
        QStringLiteral("SELECT work_order_id, user_id, crew_type, crew_name, vehicle_item_id, "
                       "vehicle_driver_user_id FROM daily_program_entries WHERE program_id = ? "
                       "AND crew_type <> 'EXTRAORDINARY' ORDER BY created_at, rowid"),
        {sourceProgramId});
    // Also finds a cleared target, which the reset below brings back as a draft.
    QString targetId = findProgramId(branchId, targetDay);
    if (!targetId.isEmpty()) {
        c.execute(QStringLiteral("DELETE FROM daily_program_entries WHERE program_id = ? "
                                 "AND crew_type <> 'EXTRAORDINARY'"),
                  {targetId});
        // All absences of the target go, whereas prepareDailyProgram removes only those of people
        // who received a line. The absences described the old contents and the source's are not
        // copied, so they have to be registered again.
        c.execute(QStringLiteral("DELETE FROM daily_program_absences WHERE program_id = ?"),
                  {targetId});
        resetProgram(targetId, now, sourceProgramId);
    } else {
        targetId = LocalDatabase::newId();
        insertProgram(targetId, branchId, targetDay, now, QStringLiteral("NORMAL"),
                      sourceProgramId);
    }
    Statement insert(c, QStringLiteral("INSERT OR IGNORE INTO daily_program_entries (id, "
                                       "program_id, work_order_id, user_id, crew_type, crew_name, "
                                       "vehicle_item_id, vehicle_driver_user_id, created_at) "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // The lines are written in the source's order under new ids and with the current moment.
    // Values pass through as QVariants, so a null vehicle or driver stays null and does not turn
    // into an empty text.
    for (const Row &line : lines) {
        insert.reset();
        insert.bindAll({LocalDatabase::newId(), targetId, line.value(QStringLiteral("work_order_id")),
                        line.value(QStringLiteral("user_id")),
                        line.value(QStringLiteral("crew_type")),
                        line.value(QStringLiteral("crew_name")),
                        line.value(QStringLiteral("vehicle_item_id")),
                        line.value(QStringLiteral("vehicle_driver_user_id")), now});
        insert.execute();
    }
    // The copied lines know nothing of the groups active on the target day, so people and vehicles
    // those groups hold are taken out of them before the mode is computed.
    applyExtraordinaryPrecedence(targetId);
    storeProgramMode(targetId, now);
    m_db.audit(QStringLiteral("COPY"),
               QStringLiteral("COPIÓ LA PROGRAMACIÓN OPERATIVA ANTERIOR PARA EL ") + targetDay +
                   QStringLiteral(". LAS ACTIVIDADES EXTRAORDINARIAS NO SE ARRASTRAN AL NUEVO DÍA."),
               targetId, kProgramEntity);
    tx.commit();
    return targetId;
}

// Empties a draft but keeps its row with status CLEARED. An unknown id has no effect and raises no
// error.
void ProgrammingStore::clearDailyProgramDraft(const QString &programId)
{
    Connection &c = m_db.db();
    const Row program = c.queryOne(
        QStringLiteral("SELECT branch_id, program_date, status FROM daily_programs WHERE id = ?"),
        {programId});
    if (program.isEmpty())
        return;
    requireManager(program.text(QStringLiteral("branch_id")));
    // Anything submitted, published or already cleared is refused.
    if (program.text(QStringLiteral("status")).toUpper() != QLatin1String("DRAFT"))
        throw RuleError(kOnlyDraftClears);
    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // Lines go before the groups they refer to. The table names are constants of this list, which
    // is why they can be placed in the SQL text.
    for (const char *table :
         {"daily_program_entries", "daily_program_absences", "extraordinary_program_groups"})
        c.execute(QStringLiteral("DELETE FROM %1 WHERE program_id = ?").arg(QLatin1String(table)),
                  {programId});
    // With the row kept, the next preparation or copy for the day finds it through findProgramId
    // and resets it to DRAFT under the same id.
    c.execute(QStringLiteral("UPDATE daily_programs SET status = 'CLEARED', program_mode = "
                             "'NORMAL', copied_from_program_id = NULL, submitted_at = NULL, "
                             "approved_by = NULL, approved_by_name = NULL, approved_at = NULL, "
                             "updated_at = ? WHERE id = ? AND status = 'DRAFT'"),
              {now, programId});
    m_db.audit(QStringLiteral("CLEAR_DRAFT"),
               QStringLiteral("LIMPIÓ EL BORRADOR DE PROGRAMACIÓN DEL ") +
                   program.text(QStringLiteral("program_date")) +
                   QStringLiteral(" SIN MODIFICAR OT, CUADRILLAS NI RECURSOS PERMANENTES."),
               programId, kProgramEntity);
    tx.commit();
}

// --- Extraordinary groups --------------------------------------------------------------------

QString ProgrammingStore::createExtraordinaryProgramGroup(const QString &branchId,
                                                          const QString &day,
                                                          const ExtraordinaryProgramDraft &draft)
{
    // Creates a temporary group for one order and moves its people, and its vehicle if any, out of
    // the rest of the day's programme. All rules are tested before the first write, so a refusal
    // leaves the day as it was.
    requireManager(branchId);
    Connection &c = m_db.db();
    QStringList members;
    for (const QString &id : draft.memberUserIds) {
        if (!id.trimmed().isEmpty())
            members.append(id.trimmed());
    }
    // Repeats must go, because the number of active people found is compared with the size of this
    // list: A, A, B would find 2 people against 3 ids and be refused. Sorting makes the stored
    // list independent of the order of selection.
    members.removeDuplicates();
    std::sort(members.begin(), members.end());
    const QString leader = draft.leaderUserId.trimmed();
    const QString driver = draft.driverUserId.trimmed();
    const QString vehicle = draft.vehicleItemId.trimmed();

    if (members.isEmpty())
        throw RuleError(kNoMembers);
    // This also refuses a missing leader, since blank ids were never added to the members. The
    // driver is optional and is tested only when given.
    if (!members.contains(leader))
        throw RuleError(kLeaderNotMember);
    if (!driver.isEmpty() && !members.contains(driver))
        throw RuleError(kDriverNotMember);
    // Wider than the states prepareDailyProgram accepts: any order of the branch that is not
    // deleted and not in one of these three final states will do.
    const Row order = c.queryOne(
        QStringLiteral("SELECT id FROM work_orders WHERE id = ? AND branch_id = ? AND "
                       "deleted_at IS NULL AND status NOT IN ('CLOSED', 'FIELD_FINISHED', "
                       "'FINALIZED')"),
        {draft.workOrderId, branchId});
    if (order.isEmpty())
        throw RuleError(kOrderUnavailable);
    QVariantList memberArgs;
    for (const QString &id : members)
        memberArgs.append(id);
    // IN counts each person once, so fewer rows than ids means that someone is inactive, deleted,
    // not a worker or in another branch. With 4 members of whom one is inactive it finds 3, and
    // the group is refused as a whole.
    const qint64 activePeople =
        c.scalar(QStringLiteral("SELECT COUNT(*) FROM users WHERE branch_id = ? AND role = "
                                "'WORKER' AND is_active = 1 AND deleted_at IS NULL AND id IN (%1)")
                     .arg(placeholders(members.size())),
                 QVariantList{branchId} + memberArgs)
            .toLongLong();
    if (activePeople != members.size())
        throw RuleError(kPeopleInactive);
    // Only active groups of the same branch and day hold a person; normal lines do not block, as
    // they are replaced below. The first conflict by user id is enough for the message.
    const Row busy = c.queryOne(
        QStringLiteral("SELECT u.full_name, g.name FROM daily_program_entries e "
                       "JOIN daily_programs p ON p.id = e.program_id "
                       "JOIN extraordinary_program_groups g ON g.id = e.extraordinary_group_id "
                       "JOIN users u ON u.id = e.user_id "
                       "WHERE p.branch_id = ? AND p.program_date = ? AND e.crew_type = "
                       "'EXTRAORDINARY' AND g.status = 'ACTIVE' AND e.user_id IN (%1) "
                       "ORDER BY e.user_id LIMIT 1")
            .arg(placeholders(members.size())),
        QVariantList{branchId, day} + memberArgs);
    if (!busy.isEmpty())
        throw RuleError(busy.text(QStringLiteral("full_name")) +
                        QStringLiteral(" YA ESTÁ EN LA PROGRAMACIÓN EXTRAORDINARIA ") +
                        busy.text(QStringLiteral("name")) +
                        QStringLiteral(". FINALÍZALA ANTES DE TRASLADAR A ESA PERSONA A OTRO "
                                       "GRUPO TEMPORAL."));
    // The vehicle must be a live one of this branch, not under repair, and not held by another
    // active group of the day. A crew that holds it is no obstacle: its lines give it up below.
    if (!vehicle.isEmpty()) {
        const Row item = c.queryOne(
            QStringLiteral("SELECT status FROM warehouse_catalog_items WHERE id = ? AND "
                           "branch_id = ? AND type = 'VEHICLE' AND deleted_at IS NULL"),
            {vehicle, branchId});
        if (item.isEmpty())
            throw RuleError(kVehicleUnavailable);
        if (item.text(QStringLiteral("status")) == QLatin1String("REPAIR"))
            throw RuleError(kVehicleInRepair);
        const Row holder = c.queryOne(
            QStringLiteral("SELECT g.name FROM extraordinary_program_groups g "
                           "JOIN daily_programs p ON p.id = g.program_id WHERE p.branch_id = ? "
                           "AND p.program_date = ? AND g.status = 'ACTIVE' AND "
                           "g.vehicle_item_id = ? LIMIT 1"),
            {branchId, day, vehicle});
        if (!holder.isEmpty())
            throw RuleError(QStringLiteral("ESE VEHÍCULO YA ESTÁ TOMADO TEMPORALMENTE POR ") +
                            holder.text(QStringLiteral("name")) +
                            QStringLiteral(". FINALIZA ESA ACTIVIDAD ANTES DE REASIGNARLO."));
    }

    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    QString programId = findProgramId(branchId, day);
    if (!programId.isEmpty()) {
        // nullopt keeps the record of a copy source, because the normal lines that came from it
        // stay in the programme. The programme itself goes back to DRAFT, so one already published
        // needs approval again.
        resetProgram(programId, now, std::nullopt);
    } else {
        programId = LocalDatabase::newId();
        insertProgram(programId, branchId, day, now, QStringLiteral("EXTRAORDINARY"), QString());
    }
    // Removes every line the members have in this programme, whatever its type, and their
    // absences, before their new lines go in.
    Statement dropLines(c, QStringLiteral("DELETE FROM daily_program_entries WHERE "
                                          "program_id = ? AND user_id = ?"));
    Statement dropAbsence(c, QStringLiteral("DELETE FROM daily_program_absences WHERE "
                                            "program_id = ? AND user_id = ?"));
    for (const QString &userId : members) {
        dropLines.reset();
        dropLines.bindAll({programId, userId});
        dropLines.execute();
        dropAbsence.reset();
        dropAbsence.bindAll({programId, userId});
        dropAbsence.execute();
    }
    // This must run before the group's own lines are inserted: it empties the vehicle on every
    // line of the programme that holds it, with no test of the crew type, and would strip the
    // group's lines as well.
    if (!vehicle.isEmpty())
        c.execute(QStringLiteral("UPDATE daily_program_entries SET vehicle_item_id = NULL, "
                                 "vehicle_driver_user_id = NULL WHERE program_id = ? AND "
                                 "vehicle_item_id = ?"),
                  {programId, vehicle});
    const QString groupId = LocalDatabase::newId();
    // The same name goes into the group and, as crew_name, into each of its lines.
    const QString name = draft.name.trimmed().isEmpty()
                             ? QStringLiteral("PROGRAMACIÓN EXTRAORDINARIA")
                             : LocalDatabase::upper(draft.name);
    // finishExtraordinaryProgramGroup reads this list back to know whom to return to their crews.
    const QString membersJson = QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(members)).toJson(QJsonDocument::Compact));
    c.execute(QStringLiteral("INSERT INTO extraordinary_program_groups (id, program_id, "
                             "work_order_id, name, reason, start_time, end_time, vehicle_item_id, "
                             "leader_user_id, driver_user_id, member_user_ids_json, notes, "
                             "status, created_at, created_by, updated_at) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'ACTIVE', ?, ?, ?)"),
              {groupId, programId, draft.workOrderId, name, LocalDatabase::upper(draft.reason),
               textOrNull(LocalDatabase::nullIfBlank(draft.startTime)),
               textOrNull(LocalDatabase::nullIfBlank(draft.endTime)),
               vehicle.isEmpty() ? QVariant() : QVariant(vehicle), leader,
               driver.isEmpty() ? QVariant() : QVariant(driver), membersJson,
               textOrNull(LocalDatabase::nullIfBlank(draft.notes)), now, m_db.actorId(), now});
    // A plain INSERT, unlike the OR IGNORE of the normal lines: a refused line is an error here,
    // not a member who silently goes missing from the group.
    Statement insert(c, QStringLiteral("INSERT INTO daily_program_entries (id, program_id, "
                                       "work_order_id, user_id, crew_type, crew_name, "
                                       "vehicle_item_id, vehicle_driver_user_id, "
                                       "extraordinary_group_id, created_at) "
                                       "VALUES (?, ?, ?, ?, 'EXTRAORDINARY', ?, ?, ?, ?, ?)"));
    for (const QString &userId : members) {
        insert.reset();
        insert.bindAll({LocalDatabase::newId(), programId, draft.workOrderId, userId, name,
                        vehicle.isEmpty() ? QVariant() : QVariant(vehicle),
                        driver.isEmpty() ? QVariant() : QVariant(driver), groupId, now});
        insert.execute();
    }
    // The result is MIXED when other people still have normal lines in the day, and EXTRAORDINARY
    // when the group's lines are all there is.
    storeProgramMode(programId, now);
    m_db.audit(QStringLiteral("EXTRAORDINARY_PROGRAM"),
               QStringLiteral("CREÓ ") + name + QStringLiteral(" PARA ") + day +
                   QStringLiteral(". LOS RECURSOS SON TEMPORALES Y NO CAMBIAN LA CUADRILLA "
                                  "ORIGINAL."),
               programId, kProgramEntity);
    tx.commit();
    return groupId;
}

// Ends a group, deletes its lines and, on a working day, gives its people and vehicle back to the
// crews they belong to now. The programme keeps its status.
void ProgrammingStore::finishExtraordinaryProgramGroup(const QString &groupId)
{
    Connection &c = m_db.db();
    const Row group = c.queryOne(
        QStringLiteral("SELECT g.id, g.program_id, g.status, g.vehicle_item_id, "
                       "g.member_user_ids_json, p.branch_id, p.program_date "
                       "FROM extraordinary_program_groups g "
                       "JOIN daily_programs p ON p.id = g.program_id WHERE g.id = ?"),
        {groupId});
    if (group.isEmpty())
        throw RuleError(kGroupGone);
    const QString branchId = group.text(QStringLiteral("branch_id"));
    requireManager(branchId);
    // Finishing twice changes nothing the second time, so lines edited since then are not added
    // again.
    if (group.text(QStringLiteral("status")) == QLatin1String("FINISHED"))
        return;
    const QString programId = group.text(QStringLiteral("program_id"));
    const QString day = group.text(QStringLiteral("program_date"));

    // The stored list comes first. Text that is not a valid JSON array, or that holds no usable
    // id, leaves the list empty and leads to the fallback below.
    QStringList members;
    const QString json = group.text(QStringLiteral("member_user_ids_json"));
    if (!json.trimmed().isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && document.isArray()) {
            for (const QJsonValue &value : document.array()) {
                if (value.isString() && !value.toString().trimmed().isEmpty())
                    members.append(value.toString());
            }
        }
    }
    // The fallback takes the people from the group's lines, so it has to run before those lines
    // are deleted.
    if (members.isEmpty())
        members = m_db.stringColumn(
            QStringLiteral("SELECT DISTINCT user_id FROM daily_program_entries "
                           "WHERE extraordinary_group_id = ? ORDER BY user_id"),
            {groupId}, QStringLiteral("user_id"));

    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE extraordinary_program_groups SET status = 'FINISHED', "
                             "completed_at = ?, updated_at = ? WHERE id = ?"),
              {now, now, groupId});
    c.execute(QStringLiteral("DELETE FROM daily_program_entries WHERE extraordinary_group_id = ?"),
              {groupId});
    // On a day the branch does not work, nobody is put back: the group's lines just disappear, and
    // the programme may end up with no lines.
    const Row schedule = m_db.workSchedule().getWorkScheduleForDate(branchId, day);
    if (schedule.integer(QStringLiteral("is_working")) == 1) {
        CrewStore crews = m_db.crews();
        // OR IGNORE because a person may already have the same line in the programme; the existing
        // one is kept.
        Statement insert(c, QStringLiteral("INSERT OR IGNORE INTO daily_program_entries (id, "
                                           "program_id, work_order_id, user_id, crew_type, "
                                           "crew_name, vehicle_item_id, vehicle_driver_user_id, "
                                           "created_at) VALUES (?, ?, ?, ?, 'PRIMARY', ?, ?, ?, ?)"));
        for (const QString &userId : members) {
            // The crew is the one the person belongs to now: an open membership in an active crew,
            // the oldest row if there are several. A person without one gets no line and has to be
            // programmed or registered as absent.
            const Row crew = c.queryOne(
                QStringLiteral("SELECT c.id, c.name FROM crew_memberships m "
                               "JOIN crews c ON c.id = m.crew_id WHERE m.user_id = ? AND "
                               "m.effective_until IS NULL AND c.status = 'ACTIVE' "
                               "ORDER BY m.rowid LIMIT 1"),
                {userId});
            if (crew.isEmpty())
                continue;
            const QString crewId = crew.text(QStringLiteral("id"));
            const std::optional<Row> crewVehicle = crews.getCrewVehicle(crewId);
            const QVariant vehicle = crewVehicle
                                         ? crewVehicle->value(QStringLiteral("vehicle_item_id"))
                                         : QVariant();
            const QVariant driver = crewVehicle
                                        ? crewVehicle->value(QStringLiteral("driver_user_id"))
                                        : QVariant();
            // The orders are chosen by crew and state, without looking at their dates, as
            // prepareDailyProgram does for orders with a crew.
            const QStringList orders = m_db.stringColumn(
                QStringLiteral("SELECT id FROM work_orders WHERE branch_id = ? AND crew_id = ? "
                               "AND deleted_at IS NULL AND status IN %1 "
                               "ORDER BY created_at, rowid")
                    .arg(kLiveOrderStates),
                {branchId, crewId}, QStringLiteral("id"));
            // Each member gets a line on every live order of the crew: a person whose crew has
            // three such orders receives three lines.
            for (const QString &orderId : orders) {
                insert.reset();
                insert.bindAll({LocalDatabase::newId(), programId, orderId, userId,
                                crew.text(QStringLiteral("name")), vehicle, driver, now});
                insert.execute();
            }
        }
        // The vehicle returns to the crew that holds it at present. The update covers all PRIMARY
        // lines of that crew's orders in the programme, not only the new ones, because crew mates
        // who stayed behind had theirs emptied when the group took the vehicle.
        const QString vehicleId = group.text(QStringLiteral("vehicle_item_id"));
        if (!vehicleId.isEmpty()) {
            if (const std::optional<Row> holder = crews.getActiveVehicleAssignment(vehicleId))
                c.execute(QStringLiteral("UPDATE daily_program_entries SET vehicle_item_id = ?, "
                                         "vehicle_driver_user_id = ? WHERE program_id = ? AND "
                                         "crew_type = 'PRIMARY' AND work_order_id IN "
                                         "(SELECT id FROM work_orders WHERE crew_id = ?)"),
                          {vehicleId, holder->value(QStringLiteral("driver_user_id")), programId,
                           holder->value(QStringLiteral("crew_id"))});
        }
    }
    // Differs from storeProgramMode in one case: a programme with no lines left but with a group,
    // even a finished one, stays EXTRAORDINARY. With NORMAL, getMissingProgramWorkers would list
    // the branch's workers as missing after the last group of a purely extraordinary day ends. If
    // people did return to their crews, the lines decide as usual.
    c.execute(QStringLiteral(
                  "UPDATE daily_programs SET program_mode = CASE "
                  "WHEN EXISTS (SELECT 1 FROM daily_program_entries WHERE program_id = ?1 "
                  "  AND crew_type = 'EXTRAORDINARY') THEN "
                  "  CASE WHEN EXISTS (SELECT 1 FROM daily_program_entries WHERE program_id = ?1 "
                  "  AND crew_type <> 'EXTRAORDINARY') THEN 'MIXED' ELSE 'EXTRAORDINARY' END "
                  "WHEN NOT EXISTS (SELECT 1 FROM daily_program_entries WHERE program_id = ?1) "
                  "  AND EXISTS (SELECT 1 FROM extraordinary_program_groups WHERE "
                  "  program_id = ?1) THEN 'EXTRAORDINARY' "
                  "ELSE 'NORMAL' END, updated_at = ?2 WHERE id = ?1"),
              {programId, now});
    // Recorded against the group, whereas the other audit entries of this store name the
    // programme.
    m_db.audit(QStringLiteral("FINISH"),
               QStringLiteral("FINALIZÓ LA ACTIVIDAD EXTRAORDINARIA. EL PERSONAL Y LOS RECURSOS "
                              "VOLVIERON A SU ASIGNACIÓN NORMAL CUANDO CORRESPONDÍA, SIN "
                              "MODIFICAR LAS CUADRILLAS PERMANENTES."),
               groupId, QStringLiteral("EXTRAORDINARY_PROGRAM_GROUP"));
    tx.commit();
}

// --- Absences, submission, approval, crew removal ---------------------------------------------

QList<WorkerDetails> ProgrammingStore::getMissingProgramWorkers(const QString &programId)
{
    // Active workers of the programme's branch who have neither a line nor an absence: of 10
    // workers, with 7 programmed and 1 absent, 2 are missing. People whose job role does not need
    // programming are left out, but those without a role are included. A purely extraordinary
    // programme expects nobody else and gives an empty list, as does an unknown id.
    const QList<Row> rows = m_db.db().query(
        kWorkerSelect +
            QStringLiteral(
                "JOIN daily_programs p ON p.id = ?1 AND p.branch_id = u.branch_id "
                "WHERE p.program_mode <> 'EXTRAORDINARY' AND u.role = 'WORKER' "
                "AND u.is_active = 1 AND u.deleted_at IS NULL "
                "AND (u.job_role_id IS NULL OR jr.needs_programming = 1) "
                // The programme's people are gathered once (the entries are
                // indexed by order, not by person).
                "AND u.id NOT IN (SELECT e.user_id FROM daily_program_entries e "
                "  WHERE e.program_id = ?1) "
                "AND NOT EXISTS (SELECT 1 FROM daily_program_absences x "
                "  WHERE x.program_id = ?1 AND x.user_id = u.id) "
                "ORDER BY u.full_name COLLATE NOCASE, u.id"),
        {programId});
    return store_support::recordsFromRows<WorkerDetails>(rows);
}

// Records why a person has no line, which takes him off the missing list that holds back
// submission and approval.
void ProgrammingStore::registerProgramAbsence(const QString &programId, const QString &userId,
                                              const QString &reason, const QString &notes)
{
    const Row program = requireProgram(programId);
    requireManager(program.text(QStringLiteral("branch_id")));
    Connection &c = m_db.db();
    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // One absence per person and programme. Registering again replaces reason, notes, time and
    // author in the existing row, which keeps its first id; the new id is used only when a row is
    // inserted.
    c.execute(QStringLiteral("INSERT INTO daily_program_absences (id, program_id, user_id, "
                             "reason, notes, created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, ?) "
                             "ON CONFLICT(program_id, user_id) DO UPDATE SET "
                             "reason = excluded.reason, notes = excluded.notes, "
                             "created_at = excluded.created_at, created_by = excluded.created_by"),
              {LocalDatabase::newId(), programId, userId, LocalDatabase::upper(reason),
               textOrNull(LocalDatabase::nullIfBlank(notes)), now, m_db.actorId()});
    c.execute(QStringLiteral("UPDATE daily_programs SET updated_at = ? WHERE id = ?"),
              {now, programId});
    tx.commit();
}

// Sends the programme for approval once everybody is accounted for. Submitting a pending programme
// again is allowed and renews submitted_at.
void ProgrammingStore::submitDailyProgram(const QString &programId)
{
    const Row program = requireProgram(programId);
    requireManager(program.text(QStringLiteral("branch_id")));
    if (program.text(QStringLiteral("status")).toUpper() == QLatin1String("PUBLISHED"))
        throw RuleError(kAlreadyPublished);
    // The number found goes into the message, so the user learns how many people still need a line
    // or an absence.
    const qsizetype missing = getMissingProgramWorkers(programId).size();
    if (missing > 0)
        throw RuleError(QStringLiteral("Falta definir la programación o novedad de ") +
                        QString::number(missing) + QStringLiteral(" trabajador(es)."));
    Connection &c = m_db.db();
    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // The status is tested again in the write: a peer's publication merged in
    // between is not undone.
    const int changed = c.execute(
        QStringLiteral("UPDATE daily_programs SET status = 'PENDING_APPROVAL', submitted_at = ?, "
                       "updated_at = ? WHERE id = ? AND status IN ('DRAFT', 'PENDING_APPROVAL')"),
        {now, now, programId});
    // No row changed means the programme is no longer a draft or pending. The throw leaves before
    // the commit, so nothing of this attempt is kept.
    if (changed == 0)
        throw RuleError(kAlreadyPublished);
    tx.commit();
}

// Publishes the programme, notifies its people and brings the chat threads of its orders up to
// date, all in one transaction. The status is not tested beyond the cleared case, so a draft can
// be published without having been submitted.
void ProgrammingStore::approveDailyProgram(const QString &programId)
{
    const Row program = requireProgram(programId);
    const QString branchId = program.text(QStringLiteral("branch_id"));
    const std::optional<AppUser> &actor = m_db.currentUser();
    // Managing the programme is not enough here: only a super administrator, or a section
    // administrator who manages this branch, may publish. The test also ensures that actor has a
    // value where it is read below.
    const bool approver =
        actor && (actor->isSuperAdmin() ||
                  (actor->isSectionAdmin() && branch_rights::managesBranch(m_db, branchId)));
    if (!approver)
        throw RuleError(kApproverOnly);
    // Tested again and not taken over from the submission, since lines, absences or the workforce
    // may have changed in the meantime.
    if (!getMissingProgramWorkers(programId).isEmpty())
        throw RuleError(kCannotPublishMissing);

    Connection &c = m_db.db();
    const QString now = LocalDatabase::now();
    const QString day = program.text(QStringLiteral("program_date"));
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE daily_programs SET status = 'PUBLISHED', approved_by = ?, "
                             "approved_by_name = ?, approved_at = ?, updated_at = ? WHERE id = ?"),
              {actor->id, actor->fullName, now, now, programId});
    // DISTINCT gives one notice per person and order, even if the person has both a PRIMARY and a
    // SUPPORT line there; someone on two orders gets two notices. The sort puts each order's rows
    // together, which the loop below relies on.
    const QList<Row> notices = c.query(
        QStringLiteral("SELECT DISTINCT e.user_id, e.work_order_id, "
                       "COALESCE(w.official_number, w.internal_code) AS label "
                       "FROM daily_program_entries e JOIN work_orders w ON w.id = e.work_order_id "
                       "WHERE e.program_id = ? ORDER BY e.work_order_id, e.user_id"),
        {programId});
    WorkOrderStore orders = m_db.workOrders();
    QStringList orderIds;
    for (const Row &notice : notices) {
        const QString orderId = notice.text(QStringLiteral("work_order_id"));
        orders.notifyUser(notice.text(QStringLiteral("user_id")),
                          QStringLiteral("PROGRAM_PUBLISHED"),
                          QStringLiteral("PROGRAMACIÓN APROBADA"),
                          QStringLiteral("Tienes programación para ") + day +
                              QStringLiteral(" en la OT ") + notice.text(QStringLiteral("label")) +
                              QStringLiteral("."),
                          orderId, QStringLiteral("WORK_ORDER"));
        // Comparing with the last id is enough because the rows come sorted by order: O1, O1, O2
        // gives O1, O2. Without that sort an order could be listed twice.
        if (orderIds.isEmpty() || orderIds.last() != orderId)
            orderIds.append(orderId);
    }
    ChatStore chat = m_db.chat();
    // Done once per order after the notices, not once per person.
    for (const QString &orderId : orderIds)
        chat.syncWorkOrderThreadMembers(orderId);
    m_db.audit(QStringLiteral("APPROVE"), QStringLiteral("Aprobó y publicó la programación diaria."),
               programId, kProgramEntity);
    tx.commit();
}

// Takes one crew's lines on the given orders out of the day and returns how many were deleted. The
// crew and the orders themselves stay as they are.
int ProgrammingStore::removeCrewGroupFromDailyProgram(const QString &actorName,
                                                      const QString &crewName,
                                                      const QString &crewType,
                                                      const QString &programId,
                                                      const QStringList &workOrderIds)
{
    // Blanks and case are ignored in the type. Extraordinary groups are refused, as they end
    // through finishExtraordinaryProgramGroup, and so are the lines of activity groups.
    const QString type = crewType.trimmed().toUpper();
    if (type != QLatin1String("PRIMARY") && type != QLatin1String("SUPPORT"))
        throw RuleError(kOnlyNormalCrews);
    // Ids are trimmed, and blank or repeated ones dropped. If none is left the call is refused, so
    // the IN lists below are never empty.
    QStringList orderIds;
    for (const QString &id : workOrderIds) {
        const QString trimmed = id.trimmed();
        if (!trimmed.isEmpty() && !orderIds.contains(trimmed))
            orderIds.append(trimmed);
    }
    if (orderIds.isEmpty())
        throw RuleError(kNoOrdersToRemove);
    const Row program = requireProgram(programId);
    requireManager(program.text(QStringLiteral("branch_id")));
    // A programme waiting for approval must not change under the approver. Drafts and published
    // programmes may be edited.
    if (program.text(QStringLiteral("status")).toUpper() == QLatin1String("PENDING_APPROVAL"))
        throw RuleError(kPendingApproval);

    Connection &c = m_db.db();
    QVariantList orderArgs;
    for (const QString &id : orderIds)
        orderArgs.append(id);
    // One order in progress or paused refuses the whole request, not just that order. All such
    // orders are gathered first so the message can name them together.
    QStringList running;
    for (const Row &row :
         c.query(QStringLiteral("SELECT official_number, internal_code FROM work_orders "
                                "WHERE id IN (%1) AND deleted_at IS NULL AND status IN "
                                "('IN_PROGRESS', 'PAUSED') ORDER BY created_at, rowid")
                     .arg(placeholders(orderIds.size())),
                 orderArgs))
        running.append(shortOrderLabel(row));
    if (!running.isEmpty())
        throw RuleError(
            QStringLiteral("NO SE PUEDE DESPROGRAMAR LA CUADRILLA PORQUE HAY OT EN EJECUCIÓN O "
                           "PAUSA: ") +
            running.join(QStringLiteral(", ")) + QStringLiteral("."));

    // The count and the delete share this condition and its arguments, so both mean the same
    // lines. The arguments must follow its order: programme, type, crew name, then the order ids.
    // The crew name is compared exactly as given, without trimming.
    const QString lineCondition =
        QStringLiteral("program_id = ? AND crew_type = ? AND crew_name = ? AND work_order_id IN "
                       "(%1)")
            .arg(placeholders(orderIds.size()));
    const QVariantList lineArgs = QVariantList{programId, type, crewName} + orderArgs;
    const qint64 lines =
        c.scalar(QStringLiteral("SELECT COUNT(*) FROM daily_program_entries WHERE ") +
                     lineCondition,
                 lineArgs)
            .toLongLong();
    // With nothing to remove, the programme's timestamp stays as it was and no audit entry is
    // written.
    if (lines == 0)
        return 0;
    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // Counts lines, not people: four people on three orders make 12.
    const int removed =
        c.execute(QStringLiteral("DELETE FROM daily_program_entries WHERE ") + lineCondition,
                  lineArgs);
    // Removing the last normal lines can turn a MIXED programme into an EXTRAORDINARY one, so the
    // mode is worked out after the delete.
    storeProgramMode(programId, now);
    // actorName serves only this text; the right to do it was tested against the signed-in user.
    m_db.audit(QStringLiteral("UNPROGRAM_CREW"),
               actorName + QStringLiteral(" DESPROGRAMÓ LA CUADRILLA ") + crewName +
                   QStringLiteral(" DEL ") + program.text(QStringLiteral("program_date")) +
                   QStringLiteral(". SE RETIRARON ") + QString::number(removed) +
                   QStringLiteral(" ASIGNACIONES DIARIAS SIN MODIFICAR LA CUADRILLA NI LAS OT "
                                  "PERMANENTES."),
               programId, kProgramEntity);
    tx.commit();
    return removed;
}
