/*
 * Keeps vehicle checklists, their association with vehicles, HSE's review of them and general HSE
 * records in the local SQLite database. A checklist is opened by a driver of the work order for a
 * vehicle the day's published programme gives him, stays editable by him, is closed with a final
 * odometer and a signature, and can be signed by HSE only once closed. Each write checks rights
 * before its transaction starts and refuses with RuleError for a broken rule or
 * std::invalid_argument for bad input. Rights rest on the person signed in, read again from the
 * database. The branch reads share one filter and ordering, and the typed review list repeats that
 * ordering in memory.
 */
#include "data/hse/hse_store.h"

#include "base/bounded_json.h"
#include "base/errors.h"
#include "data/auth_store.h"
#include "data/crews/crew_store.h"
#include "data/file_limits.h"
#include "data/local_database.h"
#include "data/workorders/work_order_store.h"
#include "models/access_level.h"
#include "models/app_user.h"
#include "models/vehicle_preoperational_template.h"
#include "models/work_order.h"

#include <QDate>
#include <QFileInfo>
#include <QSet>

#include <sqlite3.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <stdexcept>

HseStore LocalDatabase::hse()
{
    return HseStore(*this);
}

namespace {

using Json = nlohmann::ordered_json;

// Also thrown by the HSE review writes when nobody is signed in, so a lost session reads the same
// as a record that is gone.
const QString kUnavailable = QStringLiteral("EL PREOPERACIONAL YA NO ESTÁ DISPONIBLE.");
// Covers every reason getAssignedVehicles leaves the vehicle out: the person does not drive on
// this order, the day's programme is not published, or the line names another driver.
const QString kNotAssigned = QStringLiteral("EL VEHÍCULO NO ESTÁ ASIGNADO A TU JORNADA EN ESTA OT.");
const QString kBadInitial = QStringLiteral("KILOMETRAJE INICIAL NO VÁLIDO.");
const QString kIncomplete = QStringLiteral("COMPLETA TODOS LOS PUNTOS DEL PREOPERACIONAL.");
const QString kBadFindings = QStringLiteral("REVISA LOS HALLAZGOS DEL PREOPERACIONAL.");
const QString kDescribeIssue =
    QStringLiteral("REGISTRA EL HALLAZGO O DESCRÍBELO EN OBSERVACIONES.");
// The edit refusal depends on the record's state: this text while it is OPEN, kEditNotAllowed
// otherwise. The two delete messages are chosen the same way.
const QString kEditOpenOwnerOnly =
    QStringLiteral("MIENTRAS ESTÁ ABIERTO SOLO QUIEN CREÓ EL PREOPERACIONAL PUEDE MODIFICARLO.");
const QString kEditNotAllowed = QStringLiteral("NO TIENES PERMISO PARA MODIFICAR ESTE PREOPERACIONAL.");
const QString kFinalAtClosing =
    QStringLiteral("EL KM FINAL SE REGISTRA AL CERRAR EL PREOPERACIONAL.");
const QString kFinalBelowInitial =
    QStringLiteral("EL KILOMETRAJE FINAL NO PUEDE SER MENOR QUE EL INICIAL.");
const QString kCloseOwnerOnly = QStringLiteral("SOLO QUIEN CREÓ EL PREOPERACIONAL PUEDE CERRARLO.");
const QString kNoInitial = QStringLiteral("EL PREOPERACIONAL NO TIENE KM INICIAL.");
const QString kCloseFinalBelow = QStringLiteral("EL KM FINAL NO PUEDE SER MENOR QUE EL KM INICIAL.");
const QString kSignatureRequired = QStringLiteral("LA FIRMA ES OBLIGATORIA PARA CERRAR.");
const QString kDeleteOpenOwnerOnly =
    QStringLiteral("MIENTRAS ESTÁ ABIERTO SOLO QUIEN LO CREÓ PUEDE ELIMINARLO.");
const QString kDeleteNotAllowed = QStringLiteral("NO TIENES PERMISO PARA ELIMINAR ESTE PREOPERACIONAL.");

const QString kAssetMissing = QStringLiteral("EL EQUIPO O VEHÍCULO YA NO EXISTE EN ALMACÉN.");
const QString kNoBranchAccess =
    QStringLiteral("NO TIENES ACCESO A LOS PREOPERACIONALES DE ESTA SECCIONAL.");
const QString kManagersOnly = QStringLiteral("SOLO HSE O ADMINISTRACIÓN PUEDEN ASOCIAR PREOPERACIONALES.");
const QString kVehiclesOnly =
    QStringLiteral("EL PREOPERACIONAL DE VEHÍCULO SOLO PUEDE ASOCIARSE A VEHÍCULOS.");
const QString kOnlyVehicleFormat =
    QStringLiteral("POR AHORA SOLO ESTÁ DISPONIBLE EL PREOPERACIONAL DE VEHÍCULO.");

const QString kSignReviewOnly = QStringLiteral("SOLO HSE O ADMINISTRACIÓN PUEDEN FIRMAR LA REVISIÓN.");
const QString kMustBeClosed =
    QStringLiteral("EL PREOPERACIONAL DEBE ESTAR CERRADO ANTES DE LA FIRMA HSE.");
const QString kHseSignatureRequired = QStringLiteral("LA FIRMA HSE ES OBLIGATORIA.");
const QString kObserveReviewOnly =
    QStringLiteral("SOLO HSE O ADMINISTRACIÓN PUEDEN REGISTRAR OBSERVACIONES DE REVISIÓN.");
const QString kWriteObservation = QStringLiteral("ESCRIBE LA OBSERVACIÓN.");
const QString kBadRecipient = QStringLiteral("DESTINATARIO NO VÁLIDO.");

const QString kRecordsNotAllowed =
    QStringLiteral("SOLO HSE O ADMINISTRACIÓN PUEDEN CREAR REGISTROS HSE EN ESTA SECCIONAL.");
const QString kTitleRequired = QStringLiteral("ESCRIBE UN TÍTULO.");
// The 20 MB in the text is kDefaultMaxBytes, the limit filelimits::maxFileBytes gives for a kind
// it does not list. Changing that limit means changing this message too.
const QString kAttachmentTooLarge =
    QStringLiteral("EL ARCHIVO ADJUNTO SUPERA EL TAMAÑO MÁXIMO PERMITIDO (20 MB).");
const QString kAttachmentMissing = QStringLiteral("EL ARCHIVO ADJUNTO YA NO EXISTE.");
const QString kAssignmentMissing =
    QStringLiteral("NO TIENES UNA ACTIVIDAD PENDIENTE EN ESTE REGISTRO HSE.");
const QString kAssigneeInvalid = QStringLiteral("UNA DE LAS PERSONAS ASIGNADAS YA NO EXISTE.");

// Stored as template_code in each new checklist and as preoperational_type in each association. It
// is also the one format associateAssetPreoperational accepts, so rows already written depend on
// this exact text.
const QString kFormat = QStringLiteral("VEHICLE_WEEKLY_V1");
// Counted before escaping, so the pattern itself can be longer: 120 "%" typed become 240
// characters plus the two outer wildcards, 242 in all.
constexpr int kSearchLimit = 120;

// The record with its joined names, as every reader of this store sees it.
const QString kRecordSelect = QStringLiteral(
    "SELECT p.*, u.full_name AS driver_name, w.branch_id AS branch_id, w.official_number, "
    "w.internal_code, w.title AS work_order_title, w.location AS work_order_location, "
    "v.code AS vehicle_code, v.name AS vehicle_name, v.vehicle_make, v.vehicle_model, "
    "v.soat_expiry_date, v.technical_inspection_expiry_date "
    "FROM vehicle_preoperationals p "
    "JOIN work_orders w ON w.id = p.work_order_id "
    "JOIN users u ON u.id = p.driver_id "
    "LEFT JOIN warehouse_catalog_items v ON v.id = p.vehicle_id ");

// "%" + the upper-cased trimmed query + "%", with LIKE's wildcards taken
// literally (escape character "\"). Long input is cut: nobody types more.
QString containsPattern(const QString &query)
{
    // The backslash is doubled before the other two replacements; done later, it would double the
    // backslashes they insert and turn the wildcards live again. Typing "50%_a" gives "%50\%\_A%".
    QString q = query.trimmed().toUpper().left(kSearchLimit);
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    q.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    q.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + q + QLatin1Char('%');
}

// Joins one LIKE test per expression with OR, inside parentheses so the whole can follow an AND. A
// NULL column counts as empty text instead of making its test NULL. ":pattern" is a marker in the
// text that callers replace with a numbered parameter.
QString likeAny(const QStringList &expressions)
{
    QStringList parts;
    for (const QString &e : expressions)
        parts.append(QStringLiteral("upper(COALESCE(%1, '')) LIKE :pattern ESCAPE '\\'").arg(e));
    return QLatin1Char('(') + parts.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

// A blank status counts as closed, so this is not the opposite of isOpen: blank gives closed and
// not open, while a status other than OPEN or CLOSED gives neither.
bool isClosed(const Row &row)
{
    const QString status = row.text(QStringLiteral("status")).trimmed();
    return status.isEmpty() || status == QLatin1String("CLOSED");
}

// Requires the literal OPEN, so a record with a blank status cannot go through
// closeVehiclePreoperational.
bool isOpen(const Row &row)
{
    return row.text(QStringLiteral("status")).trimmed() == QLatin1String("OPEN");
}

// dump() without an indent writes the compact one-line form, which is how the JSON columns filled
// here are stored.
QString jsonText(const Json &value)
{
    return QString::fromStdString(value.dump());
}

// Answers are written exactly as given, with no trimming or upper-casing. That works because
// validateContent has already accepted only the exact upper-case codes.
Json checksJson(const PreoperationalChecks &checks)
{
    Json object = Json::object();
    for (auto it = checks.cbegin(); it != checks.cend(); ++it)
        object[it.key().toStdString()] = it.value().toStdString();
    return object;
}

// The item is trimmed because validateContent looks it up trimmed; storing it untrimmed would
// leave a key that no longer matches the template. An empty list is stored as "[]", not NULL.
Json findingsJson(const QList<PreoperationalFinding> &findings)
{
    Json list = Json::array();
    for (const PreoperationalFinding &f : findings) {
        // The JSON library turns a braced list of pairs that each start with a string into an
        // object, so every finding becomes one object with four members.
        list.push_back({{"item", f.item.trimmed().toStdString()},
                        {"observation", LocalDatabase::upper(f.observation).toStdString()},
                        {"action", LocalDatabase::upper(f.action).toStdString()},
                        {"responsible", LocalDatabase::upper(f.responsible).toStdString()}});
    }
    return list;
}

// Notes with nothing left after upper() are stored as NULL, so an empty note and no note look the
// same in the table.
QVariant notesValue(const QString &notes)
{
    const QString text = LocalDatabase::upper(notes);
    return text.isEmpty() ? QVariant() : QVariant(text);
}

// " BOGOTÁ " is stored as "BOGOTÁ" and "   " as NULL.
QVariant blankAsNull(const QString &text)
{
    return text.trimmed().isEmpty() ? QVariant() : QVariant(text.trimmed());
}

// The final odometer as the audit writes it: at least one fractional digit.
QString odometerText(double value)
{
    // Seventeen significant digits are enough to identify any double. 15230 prints as "15230" and
    // becomes "15230.0"; 15230.5 already has its point and stays; a text in exponent form is left
    // alone.
    QString text = QString::number(value, 'g', 17);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

// NULL, text that does not parse and JSON that is not an array all read as an empty list, so the
// caller can append without testing the type.
Json decodeList(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return Json::array();
    // Held in a named variable because the parser receives only a pointer and a length into these
    // bytes.
    const QByteArray utf8 = value.toString().toUtf8();
    Json parsed = parseBoundedJsonOrDiscarded({utf8.constData(), size_t(utf8.size())});
    return parsed.is_array() ? parsed : Json::array();
}

} // namespace

// --- Shared checks ---------------------------------------------------------

std::optional<AppUser> HseStore::activeActor()
{
    m_db.db();
    const std::optional<AppUser> &current = m_db.currentUser();
    if (!current)
        return std::nullopt;
    // The signed-in user is read again by id, so a change of role, branch or active state since
    // sign-in counts at the next check.
    std::optional<AppUser> fresh = m_db.auth().getActiveUserById(current->id);
    // A super administrator without an active row keeps the signed-in identity. Anyone else
    // without one becomes nullopt, which the rights checks treat as a refusal.
    if (!fresh && current->isSuperAdmin())
        return current;
    return fresh;
}

// Super administrators review every branch. Others must belong to this one and be its section
// administrator, LEVEL_1B or LEVEL_1BB. A true result also proves that actor holds a value, which
// the review writes rely on when they dereference it.
bool HseStore::reviewsBranch(const std::optional<AppUser> &actor, const QString &branchId)
{
    if (!actor)
        return false;
    if (actor->isSuperAdmin())
        return true;
    if (actor->branchId != branchId)
        return false;
    return actor->isSectionAdmin() || actor->accessLevel == QLatin1String("LEVEL_1B") ||
           actor->accessLevel == QLatin1String("LEVEL_1BB");
}

// Narrower than reviewsBranch: LEVEL_1BB may review and sign checklists but may not change
// associations. The branch is tested first, so somebody from another branch gets the access
// message whatever his role.
void HseStore::requirePreoperationalManager(const QString &branchId)
{
    const std::optional<AppUser> actor = activeActor();
    if (!actor || (!actor->isSuperAdmin() && actor->branchId != branchId))
        throw RuleError(kNoBranchAccess);
    if (!(actor->isSectionAdmin() || actor->isSuperAdmin() ||
          actor->accessLevel == QLatin1String("LEVEL_1B")))
        throw RuleError(kManagersOnly);
}

// For writes that need the record to exist: turns "not found or deleted" into the unavailable
// message and hands back a copy of the row as it was before the write.
Row HseStore::requireRecord(const QString &id)
{
    const std::optional<Row> row = getVehiclePreoperationalById(id);
    if (!row)
        throw RuleError(kUnavailable);
    return *row;
}

// A yes/no item is an issue only when answered NO, a graded item when answered R or M. SI, B and
// NA never count. The result decides between REQUIRES_REVIEW and NO_FINDINGS when a record is
// saved or updated.
bool HseStore::hasIssues(const PreoperationalChecks &checks)
{
    const VehiclePreoperationalItemIndex &items = vehiclePreoperationalItemsByKey();
    for (auto it = checks.cbegin(); it != checks.cend(); ++it) {
        // A key missing from the template gives a null item and is then judged by the graded rule.
        const VehiclePreoperationalItem *item = items.find(it.key());
        const QString answer = it.value().trimmed().toUpper();
        if (item && item->yesNo) {
            if (answer == QLatin1String("NO"))
                return true;
        } else if (answer == QLatin1String("R") || answer == QLatin1String("M")) {
            return true;
        }
    }
    return false;
}

// Shared by opening and editing, so both keep the same rule: every template item answered with a
// code of its kind, findings tied to known items, and some explanation whenever there is an issue.
void HseStore::validateContent(const PreoperationalChecks &checks,
                               const QList<PreoperationalFinding> &findings, const QString &notes)
{
    const VehiclePreoperationalItemIndex &items = vehiclePreoperationalItemsByKey();
    // Equal sizes together with the loop below, which finds every template key, leave no room for
    // an unknown key among the answers.
    if (checks.size() != items.size())
        throw std::invalid_argument(kIncomplete.toStdString());
    for (const VehiclePreoperationalItem &item : items.items()) {
        const auto it = checks.constFind(item.key);
        if (it == checks.cend())
            throw std::invalid_argument(kIncomplete.toStdString());
        static const QSet<QString> yesNo{QStringLiteral("SI"), QStringLiteral("NO"),
                                         QStringLiteral("NA")};
        static const QSet<QString> grades{QStringLiteral("B"), QStringLiteral("R"),
                                          QStringLiteral("M"), QStringLiteral("NA")};
        // The comparison is exact: "si" or " SI" is refused, and so is "B" for a yes/no item. This
        // is what lets checksJson store answers untouched.
        if (!(item.yesNo ? yesNo : grades).contains(it.value()))
            throw std::invalid_argument(kIncomplete.toStdString());
    }
    for (const PreoperationalFinding &f : findings) {
        // Only the item and the observation are compulsory; action and responsible may be blank.
        if (!items.contains(f.item.trimmed()) || f.observation.trimmed().isEmpty())
            throw std::invalid_argument(kBadFindings.toStdString());
    }
    // One finding or a non-blank note is enough, and the finding is not matched with the item that
    // failed. Without an issue, both may be empty.
    if (hasIssues(checks) && findings.isEmpty() && notes.trimmed().isEmpty())
        throw std::invalid_argument(kDescribeIssue.toStdString());
}

// --- Records: reads --------------------------------------------------------------

bool HseStore::isWorkOrderDriver(const QString &workOrderId)
{
    // Three conditions must hold: an active user, an order of his own branch, and a place in that
    // order's crew. After them one proof of being a driver is enough: a licence category, a job
    // title or the permission.
    Connection &c = m_db.db();
    const std::optional<AppUser> user = m_db.auth().getActiveUserById(m_db.actorId());
    if (!user)
        return false;
    const Row order = c.queryOne(
        QStringLiteral("SELECT branch_id FROM work_orders WHERE id = ? AND deleted_at IS NULL"),
        {workOrderId});
    // A missing or deleted order comes back as an empty row, which is refused here before its
    // branch is compared.
    if (order.isEmpty() || order.text(QStringLiteral("branch_id")) != user->branchId)
        return false;
    if (!m_db.workOrders().getWorkOrderUserCrewInfo(workOrderId, user->id))
        return false;
    // Any licence category will do. The proofs are tried one after another, so the title query and
    // the permission lookup run only for people without a licence on file.
    if (!m_db.crews().getWorkerQualifications(user->id).licenseCategories.isEmpty())
        return true;
    // The job role's name wins, and the manually typed title is used only when there is no role
    // name.
    const Row title = c.queryOne(
        QStringLiteral("SELECT upper(COALESCE(jr.name, u.manual_job_title, '')) AS title "
                       "FROM users u LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
                       "WHERE u.id = ?"),
        {user->id});
    const QString jobTitle = title.text(QStringLiteral("title")).toUpper();
    // A substring is enough, so "CONDUCTOR DE GRÚA" qualifies as well as "CONDUCTOR".
    if (jobTitle.contains(QLatin1String("CONDUCTOR")) || jobTitle.contains(QLatin1String("CHOFER")))
        return true;
    return m_db.auth().getEffectivePermissionIds(user->id).contains(
        QStringLiteral("MANTENIMIENTO.VEHICULO.PREOP"));
}

// A programme line gives its vehicle to the person when it names no driver or names him; a line
// naming a colleague does not. DISTINCT keeps a vehicle once even if several lines of the day
// carry it. Somebody who fails isWorkOrderDriver gets an empty list, not an error.
QList<Row> HseStore::getAssignedVehicles(const QString &workOrderId, const QString &dayDate)
{
    if (!isWorkOrderDriver(workOrderId))
        return {};
    // A plain read of the published programme lines of the day.
    return m_db.db().query(
        QStringLiteral(
            "SELECT DISTINCT v.* FROM daily_program_entries e "
            "JOIN daily_programs p ON p.id = e.program_id "
            "JOIN warehouse_catalog_items v ON v.id = e.vehicle_item_id "
            "WHERE e.work_order_id = ? AND e.user_id = ? AND p.program_date = ? "
            "AND p.status = 'PUBLISHED' AND e.vehicle_item_id IS NOT NULL "
            "AND (e.vehicle_driver_user_id IS NULL OR e.vehicle_driver_user_id = e.user_id) "
            "AND v.type = 'VEHICLE' AND v.deleted_at IS NULL"),
        {workOrderId, m_db.actorId(), dayDate});
}

// Lists the order's records from every driver, newest day first. It makes no rights check and
// brings only the driver's name, without the order and vehicle columns of kRecordSelect.
QList<Row> HseStore::getVehiclePreoperationals(const QString &workOrderId)
{
    return m_db.db().query(
        QStringLiteral("SELECT p.*, u.full_name AS driver_name FROM vehicle_preoperationals p "
                       "JOIN users u ON u.id = p.driver_id "
                       "WHERE p.work_order_id = ? AND p.deleted_at IS NULL "
                       "ORDER BY p.day_date DESC, p.created_at DESC"),
        {workOrderId});
}

std::optional<Row> HseStore::getVehiclePreoperationalById(const QString &id)
{
    // The order and driver are inner joins, so a record lacking either row is not found. The
    // vehicle is a left join: a record outlives its vehicle's row, with the vehicle columns NULL.
    const Row row = m_db.db().queryOne(
        kRecordSelect + QStringLiteral("WHERE p.id = ? AND p.deleted_at IS NULL"), {id});
    if (row.isEmpty())
        return std::nullopt;
    return row;
}

// An association that was removed keeps its row with is_active = 0 and counts here as none.
bool HseStore::hasAssetPreoperational(const QString &assetId)
{
    return !m_db.db()
                .queryOne(QStringLiteral("SELECT 1 AS found FROM asset_preoperational_assignments "
                                         "WHERE asset_id = ? AND preoperational_type = ? "
                                         "AND is_active = 1"),
                          {assetId, kFormat})
                .isEmpty();
}

// Only the driver who created the record may edit it; no administrator role is considered. The
// status plays no part, so a closed record stays editable by him, and update and delete both use
// this check.
bool HseStore::canEditVehiclePreoperational(const QString &id)
{
    const std::optional<Row> record = getVehiclePreoperationalById(id);
    if (!record || !m_db.currentUser())
        return false;
    const std::optional<AppUser> actor = activeActor();
    return actor && record->text(QStringLiteral("driver_id")) == actor->id;
}

// Adds one condition to the edit right: the status must still be OPEN, so a second closing is
// refused.
bool HseStore::canCloseVehiclePreoperational(const QString &id)
{
    if (!canEditVehiclePreoperational(id))
        return false;
    const std::optional<Row> record = getVehiclePreoperationalById(id);
    return record && isOpen(*record);
}

// --- Records: writes -------------------------------------------------------------

QString HseStore::saveVehiclePreoperational(const QString &workOrderId, const QString &vehicleId,
                                            const QString &dayDate, double odometerInitial,
                                            const PreoperationalChecks &checks,
                                            const QList<PreoperationalFinding> &findings,
                                            const QString &notes)
{
    Connection &c = m_db.db();
    std::optional<Row> vehicle;
    // Looking the vehicle up in the person's list for that day also enforces the driver check,
    // because the list is empty for anyone who fails it.
    for (const Row &row : getAssignedVehicles(workOrderId, dayDate)) {
        if (row.text(QStringLiteral("id")) == vehicleId)
            vehicle = row;
    }
    if (!vehicle)
        throw RuleError(kNotAssigned);
    // The finite test is needed on its own: a NaN is not less than zero and would pass the second
    // test alone.
    if (!std::isfinite(odometerInitial) || odometerInitial < 0)
        throw std::invalid_argument(kBadInitial.toStdString());
    validateContent(checks, findings, notes);

    const Row order = c.queryOne(
        QStringLiteral("SELECT location, official_number, internal_code FROM work_orders "
                       "WHERE id = ? AND deleted_at IS NULL"),
        {workOrderId});
    // Location and order number are copied into the record, so it keeps what the order said when
    // the checklist was opened even if the order changes later. Both stay NULL when the order
    // yields no row.
    QVariant location;
    QVariant number;
    if (!order.isEmpty()) {
        location = blankAsNull(order.text(QStringLiteral("location")));
        number = blankAsNull(WorkOrder::displayNumberOf(order.text(QStringLiteral("official_number")),
                                                        order.text(QStringLiteral("internal_code"))));
    }
    const QString code = vehicle->text(QStringLiteral("code")).trimmed();
    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    // The flag is true only when the connection has no transaction open yet, so this method can
    // also run inside a caller's transaction. The other writes here follow the same pattern.
    Transaction tx(c, !c.inTransaction());
    // odometer, odometer_final and signature_json start as NULL and the status as OPEN;
    // closeVehiclePreoperational fills them. The label falls back to "SIN PLACA" when the vehicle
    // has no code, so the record can be named without its vehicle row.
    c.execute(QStringLiteral(
                  "INSERT INTO vehicle_preoperationals (id, work_order_id, vehicle_id, driver_id, "
                  "day_date, vehicle_label, checks_json, odometer, notes, result, created_at, "
                  "updated_at, template_code, location_snapshot, work_order_number_snapshot, "
                  "odometer_initial, odometer_final, signature_json, findings_json, status) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, ?, ?, ?, ?, ?, NULL, NULL, ?, "
                  "'OPEN')"),
              {id, workOrderId, vehicleId, m_db.actorId(), dayDate,
               code.isEmpty() ? QStringLiteral("SIN PLACA") : code, jsonText(checksJson(checks)),
               notesValue(notes),
               hasIssues(checks) ? QStringLiteral("REQUIRES_REVIEW") : QStringLiteral("NO_FINDINGS"),
               now, now, kFormat, location, number, odometerInitial,
               jsonText(findingsJson(findings))});
    // The audit entry and the queue entry are written before the commit, so they share the
    // transaction of the row they describe.
    m_db.audit(QStringLiteral("CREATE"),
               QStringLiteral("ABRIÓ EL PREOPERACIONAL DEL VEHÍCULO ASIGNADO A LA OT."), id,
               kEntityType);
    m_db.queue(kEntityType, id, QStringLiteral("CREATE"));
    tx.commit();
    return id;
}

// Serves both open and closed records of the same driver. An open one must not carry a final
// odometer yet; a closed one must keep a final value consistent with the initial one, even when
// only the initial one is being corrected.
void HseStore::updateVehiclePreoperational(const QString &id, double odometerInitial,
                                           std::optional<double> odometerFinal,
                                           const PreoperationalChecks &checks,
                                           const QList<PreoperationalFinding> &findings,
                                           const QString &notes)
{
    Connection &c = m_db.db();
    const Row record = requireRecord(id);
    const bool open = isOpen(record);
    if (!canEditVehiclePreoperational(id))
        throw RuleError(open ? kEditOpenOwnerOnly : kEditNotAllowed);
    if (!std::isfinite(odometerInitial) || odometerInitial < 0)
        throw std::invalid_argument(kBadInitial.toStdString());
    // The final odometer belongs to the closing, which demands a signature with it; accepting it
    // here would leave an open record holding a final value.
    if (open && odometerFinal)
        throw RuleError(kFinalAtClosing);
    // A closed record edited without a final odometer keeps the stored one.
    std::optional<double> finalValue = odometerFinal;
    // The stored final is looked for in odometer_final first and then in odometer. With
    // odometer_final NULL and odometer 1200, the value kept is 1200. If both are NULL, the record
    // stays without a final.
    if (!open && !finalValue) {
        const QVariant stored = record.value(QStringLiteral("odometer_final"));
        const QVariant legacy = record.value(QStringLiteral("odometer"));
        if (stored.isValid() && !stored.isNull())
            finalValue = stored.toDouble();
        else if (legacy.isValid() && !legacy.isNull())
            finalValue = legacy.toDouble();
    }
    // Compared with the new initial value, not the stored one: a record closed at 1200 whose
    // initial is now given as 1250 is refused, even though the caller passed no final.
    if (finalValue && (!std::isfinite(*finalValue) || *finalValue < odometerInitial))
        throw std::invalid_argument(kFinalBelowInitial.toStdString());
    validateContent(checks, findings, notes);

    // Invalid, and so NULL, for an open record. The statement writes this one cell to both
    // odometer_final and odometer, so the two columns cannot drift apart.
    const QVariant finalCell = finalValue ? QVariant(*finalValue) : QVariant();
    Transaction tx(c, !c.inTransaction());
    // The result is worked out again from the new answers, so correcting the last issue turns
    // REQUIRES_REVIEW into NO_FINDINGS. The status, the driver's signature and the HSE columns are
    // left as they are.
    c.execute(QStringLiteral("UPDATE vehicle_preoperationals SET checks_json = ?, "
                             "odometer_initial = ?, odometer_final = ?, odometer = ?, notes = ?, "
                             "result = ?, findings_json = ?, updated_at = ? "
                             "WHERE id = ? AND deleted_at IS NULL"),
              {jsonText(checksJson(checks)), odometerInitial, finalCell, finalCell,
               notesValue(notes),
               hasIssues(checks) ? QStringLiteral("REQUIRES_REVIEW") : QStringLiteral("NO_FINDINGS"),
               jsonText(findingsJson(findings)), LocalDatabase::now(), id});
    m_db.audit(QStringLiteral("UPDATE"), QStringLiteral("ACTUALIZÓ EL PREOPERACIONAL DEL VEHÍCULO."),
               id, kEntityType);
    m_db.queue(kEntityType, id, QStringLiteral("UPDATE"));
    tx.commit();
}

// Moves a record from OPEN to CLOSED. The order of checks decides the message shown: existence,
// ownership and state, an initial reading to compare with, the final reading, then the signature.
void HseStore::closeVehiclePreoperational(const QString &id, double odometerFinal,
                                          const nlohmann::ordered_json &signature,
                                          const QString &notes)
{
    Connection &c = m_db.db();
    const Row record = requireRecord(id);
    // Refuses another person and also a record that is no longer open, both with the same message.
    if (!canCloseVehiclePreoperational(id))
        throw RuleError(kCloseOwnerOnly);
    // Without an initial reading there is nothing to compare with, and a NULL converted to a
    // number would be 0 and let any positive final pass.
    const QVariant initial = record.value(QStringLiteral("odometer_initial"));
    if (!initial.isValid() || initial.isNull())
        throw RuleError(kNoInitial);
    // An equal reading is accepted, as for a vehicle that did not move: with an initial of 1200, a
    // final of 1200 passes and 1199.9 does not.
    if (!std::isfinite(odometerFinal) || odometerFinal < initial.toDouble())
        throw std::invalid_argument(kCloseFinalBelow.toStdString());
    // Only the outer shape is checked, a non-empty array. What the strokes contain is stored as
    // received.
    if (!signature.is_array() || signature.empty())
        throw std::invalid_argument(kSignatureRequired.toStdString());

    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // The final goes into both odometer columns, as in the update. The notes passed here replace
    // those written at opening, and blank ones leave NULL, so a caller who wants to keep the old
    // notes must pass them again.
    c.execute(QStringLiteral("UPDATE vehicle_preoperationals SET odometer_final = ?, "
                             "odometer = ?, notes = ?, signature_json = ?, status = 'CLOSED', "
                             "closed_at = ?, closed_by = ?, updated_at = ? "
                             "WHERE id = ? AND deleted_at IS NULL"),
              {odometerFinal, odometerFinal, notesValue(notes), jsonText(signature), now,
               m_db.actorId(), now, id});
    m_db.audit(QStringLiteral("CLOSE"),
               QStringLiteral("CERRÓ EL PREOPERACIONAL DEL VEHÍCULO CON KM FINAL ") +
                   odometerText(odometerFinal) + QLatin1Char('.'),
               id, kEntityType);
    // Queued as UPDATE although the audit says CLOSE: for the queue, closing is a change to an
    // existing row.
    m_db.queue(kEntityType, id, QStringLiteral("UPDATE"));
    tx.commit();
}

void HseStore::deleteVehiclePreoperational(const QString &id)
{
    Connection &c = m_db.db();
    const std::optional<Row> record = getVehiclePreoperationalById(id);
    // A missing or already deleted record is a silent success, so repeating a deletion does no
    // harm and writes no second audit entry.
    if (!record)
        return;
    if (!canEditVehiclePreoperational(id))
        throw RuleError(isOpen(*record) ? kDeleteOpenOwnerOnly : kDeleteNotAllowed);
    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // The row stays and only gains deleted_at and deleted_by; the reads of this store leave it out
    // through their deleted_at filter. That is why the queue entry below is an UPDATE.
    c.execute(QStringLiteral("UPDATE vehicle_preoperationals SET deleted_at = ?, deleted_by = ?, "
                             "updated_at = ? WHERE id = ? AND deleted_at IS NULL"),
              {now, m_db.actorId(), now, id});
    m_db.audit(QStringLiteral("DELETE"), QStringLiteral("ELIMINÓ EL PREOPERACIONAL DEL VEHÍCULO."),
               id, kEntityType);
    m_db.queue(kEntityType, id, QStringLiteral("UPDATE"));
    tx.commit();
}

// --- Association --------------------------------------------------------------

QList<Row> HseStore::getPreoperationalAssets(const QString &branchId, const QString &query)
{
    // Lists the branch's vehicles and equipment whether or not they have a checklist: the active
    // association is a left join, so preop_active is 1 or NULL. The active crew using the item
    // supplies the crew and responsible names.
    QString sql = QStringLiteral(
        "SELECT i.*, a.id AS preop_assignment_id, a.preoperational_type, "
        "CASE WHEN a.id IS NULL THEN NULL ELSE 1 END AS preop_active, "
        "cr.name AS assigned_crew_name, d.full_name AS responsible_name "
        "FROM warehouse_catalog_items i "
        "LEFT JOIN asset_preoperational_assignments a ON a.asset_id = i.id AND a.is_active = 1 "
        "LEFT JOIN crews cr ON cr.vehicle_item_id = i.id AND cr.status = 'ACTIVE' "
        "LEFT JOIN users d ON d.id = cr.driver_user_id "
        "WHERE i.branch_id = :branch AND i.deleted_at IS NULL "
        "AND i.type IN ('VEHICLE', 'EQUIPMENT') ");
    const QString q = query.trimmed();
    if (!q.isEmpty()) {
        sql += QStringLiteral(" AND ") +
               likeAny({QStringLiteral("i.code"), QStringLiteral("i.name"),
                        QStringLiteral("i.vehicle_make"), QStringLiteral("i.vehicle_model"),
                        QStringLiteral("i.serial_number"), QStringLiteral("d.full_name")});
    }
    // Grouping by item gives one row even when several active crews hold the same vehicle.
    // Vehicles come before equipment, then the code decides, or the name for an item without one,
    // ignoring case.
    sql += QStringLiteral(" GROUP BY i.id ORDER BY CASE i.type WHEN 'VEHICLE' THEN 0 ELSE 1 END, "
                          "COALESCE(i.code, i.name) COLLATE NOCASE");
    // Numbered parameters let one argument serve every place it appears: the pattern occurs six
    // times in the search and is bound once as ?2.
    sql.replace(QStringLiteral(":branch"), QStringLiteral("?1"));
    sql.replace(QStringLiteral(":pattern"), QStringLiteral("?2"));
    QVariantList args{branchId};
    // Added only together with the search condition. Without it the statement has no ?2, and the
    // number of arguments must match.
    if (!q.isEmpty())
        args.append(containsPattern(q));
    return m_db.db().query(sql, args);
}

void HseStore::associateAssetPreoperational(const QString &assetId, const QString &format)
{
    Connection &c = m_db.db();
    // The item is read before the rights check because the branch to check against comes from it.
    const Row item = c.queryOne(QStringLiteral("SELECT id, branch_id, type, name, code FROM "
                                               "warehouse_catalog_items WHERE id = ? AND "
                                               "deleted_at IS NULL"),
                                {assetId});
    if (item.isEmpty())
        throw RuleError(kAssetMissing);
    requirePreoperationalManager(item.text(QStringLiteral("branch_id")));
    if (item.text(QStringLiteral("type")) != QLatin1String("VEHICLE"))
        throw RuleError(kVehiclesOnly);
    if (format != kFormat)
        throw RuleError(kOnlyVehicleFormat);

    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    Transaction tx(c, !c.inTransaction());
    // Looks for an association whether active or not. Reactivating the old row keeps one row per
    // asset and format through any number of removals, along with its id and creation data.
    const Row existing = c.queryOne(QStringLiteral("SELECT id FROM asset_preoperational_assignments "
                                                   "WHERE asset_id = ? AND preoperational_type = ?"),
                                    {assetId, kFormat});
    if (!existing.isEmpty()) {
        c.execute(QStringLiteral("UPDATE asset_preoperational_assignments SET is_active = 1, "
                                 "updated_at = ?, updated_by = ? WHERE id = ?"),
                  {now, actor, existing.value(QStringLiteral("id"))});
    } else {
        c.execute(QStringLiteral("INSERT INTO asset_preoperational_assignments (id, branch_id, "
                                 "asset_id, asset_type, preoperational_type, is_active, "
                                 "created_at, created_by, updated_at, updated_by) "
                                 "VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?, ?)"),
                  {LocalDatabase::newId(), item.value(QStringLiteral("branch_id")), assetId,
                   item.value(QStringLiteral("type")), kFormat, now, actor, now, actor});
    }
    const QString code = item.text(QStringLiteral("code"));
    // The item is named by its code, and by its name when the code is null.
    m_db.audit(QStringLiteral("ASSOCIATE_PREOPERATIONAL"),
               QStringLiteral("ASOCIÓ ") + kFormatName + QStringLiteral(" A ") +
                   (code.isNull() ? item.text(QStringLiteral("name")) : code) + QLatin1Char('.'),
               assetId, QStringLiteral("WAREHOUSE_ITEM"));
    tx.commit();
}

void HseStore::removeAssetPreoperational(const QString &assetId)
{
    Connection &c = m_db.db();
    const Row item = c.queryOne(QStringLiteral("SELECT branch_id FROM warehouse_catalog_items "
                                               "WHERE id = ? AND deleted_at IS NULL"),
                                {assetId});
    // An item that is gone leaves nothing to remove, so the call returns before any rights check.
    if (item.isEmpty())
        return;
    requirePreoperationalManager(item.text(QStringLiteral("branch_id")));
    Transaction tx(c, !c.inTransaction());
    // The row is switched off, not deleted, so that a later association finds it and switches it
    // on again. An asset that never had one simply matches no row.
    c.execute(QStringLiteral("UPDATE asset_preoperational_assignments SET is_active = 0, "
                             "updated_at = ?, updated_by = ? "
                             "WHERE asset_id = ? AND preoperational_type = ?"),
              {LocalDatabase::now(), m_db.actorId(), assetId, kFormat});
    m_db.audit(QStringLiteral("REMOVE_PREOPERATIONAL"),
               QStringLiteral("RETIRÓ LA ASOCIACIÓN DEL PREOPERACIONAL DEL ACTIVO."), assetId,
               QStringLiteral("WAREHOUSE_ITEM"));
    tx.commit();
}

// --- HSE review -----------------------------------------------------------------

namespace {

// The records of a branch's work orders, optionally searched, newest day first:
// the part of the review reads after their column list.
QString branchRecordsWhere(const QString &query, QVariantList &args, bool ordered = true)
{
    // The caller must pass args already holding the branch, because the fixed numbers ?1 and ?2
    // refer to positions in that list. The text also relies on the aliases p, w, u and v, which
    // both column lists define.
    QString sql = QStringLiteral("WHERE w.branch_id = ?1 AND p.deleted_at IS NULL ");
    if (!query.trimmed().isEmpty()) {
        sql += QStringLiteral(" AND ") +
               likeAny({QStringLiteral("COALESCE(v.code, p.vehicle_label)"), QStringLiteral("v.name"),
                        QStringLiteral("u.full_name"),
                        QStringLiteral("COALESCE(w.official_number, w.internal_code)"),
                        QStringLiteral("w.title")});
        // All five search expressions use the same ?2, so the pattern is appended once.
        sql.replace(QStringLiteral(":pattern"), QStringLiteral("?2"));
        args.append(containsPattern(query));
    }
    // The id settles records of the same day and time, so every read of the
    // list (and the review items sorted in memory) gives one order.
    if (ordered)
        sql += QStringLiteral(" ORDER BY p.day_date DESC, p.created_at DESC, p.id DESC");
    return sql;
}

// What a review card shows, without the stored JSON texts: whether HSE signed
// and how many observations the list holds (0 when it does not read as a list).
// work_order_number is the order's label as the record keeps it ("OT 4500",
// "INT-7 · OT PENDIENTE"), made from the order for a record without one.
const QString kReviewRowSelect = QStringLiteral(
    "SELECT p.id, p.vehicle_id, p.day_date, p.status, p.result, p.template_code, "
    "COALESCE(v.code, p.vehicle_label) AS vehicle_code, v.name AS vehicle_name, "
    "COALESCE(NULLIF(TRIM(p.work_order_number_snapshot), ''), "
    "CASE WHEN TRIM(COALESCE(w.official_number, '')) <> '' THEN 'OT ' || w.official_number "
    "ELSE w.internal_code || ' · OT PENDIENTE' END) AS work_order_number, "
    "u.full_name AS driver_name, "
    "(TRIM(COALESCE(p.hse_signature_json, '')) <> '') AS hse_signed, "
    "CASE WHEN p.hse_notes_json IS NULL OR p.hse_notes_json = '[]' THEN 0 "
    "WHEN json_valid(p.hse_notes_json) AND json_type(p.hse_notes_json) = 'array' "
    "THEN json_array_length(p.hse_notes_json) ELSE 0 END AS hse_note_count "
    "FROM vehicle_preoperationals p "
    "JOIN work_orders w ON w.id = p.work_order_id "
    "JOIN users u ON u.id = p.driver_id "
    "LEFT JOIN warehouse_catalog_items v ON v.id = p.vehicle_id ");

} // namespace

// Returns whole records, including the stored JSON texts. getVehiclePreoperationalReviewRows has
// the same filter and order with only the columns a card needs.
QList<Row> HseStore::getVehiclePreoperationalsForBranch(const QString &branchId,
                                                        const QString &query)
{
    QVariantList args{branchId};
    const QString where = branchRecordsWhere(query, args);
    return m_db.db().query(kRecordSelect + where, args);
}

QList<Row> HseStore::getVehiclePreoperationalReviewRows(const QString &branchId,
                                                        const QString &query)
{
    QVariantList args{branchId};
    const QString where = branchRecordsWhere(query, args);
    return m_db.db().query(kReviewRowSelect + where, args);
}

namespace {

// A text column read straight from the statement. Values met before in the
// column are handed out again, sharing one string: a list repeats its days,
// drivers and vehicles thousands of times.
class SharedTextColumn
{
public:
    // One object serves one column of one statement run. It should not be copied: the copied
    // m_last would still point into the map of the original.
    explicit SharedTextColumn(int index)
        : m_index(index)
    {}

    // Tries the cheapest match first: the value of the previous row, then the map, and only then
    // decodes the bytes into a new QString.
    QString read(sqlite3_stmt *statement)
    {
        // The text is requested before its length, because sqlite3_column_bytes then reports the
        // size of that same UTF-8 form.
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement, m_index));
        // NULL becomes a null QString, distinct from an empty one. The sort below and toRow depend
        // on that difference.
        if (!bytes)
            return QString();
        // Only a view of memory that SQLite owns until the next step, so a value that is to be
        // kept must be copied, as the emplace below does.
        const std::string_view view(bytes, size_t(sqlite3_column_bytes(statement, m_index)));
        if (m_last != m_seen.end() && view == m_last->first)
            return m_last->second; // the same as the row before
        // The map accepts a string_view as the key, so a lookup allocates nothing. Finding a value
        // leaves the map unchanged and its iterators valid.
        if (const auto found = m_seen.find(view); found != m_seen.end()) {
            m_last = found;
            return found->second;
        }
        // Once the map holds 4096 distinct values, new ones are still returned correctly but not
        // remembered, which bounds the memory. An insertion may rehash and invalidate iterators,
        // so m_last is replaced by the one the insertion returns.
        const QString text = QString::fromUtf8(view.data(), qsizetype(view.size()));
        if (m_seen.size() < kMaxShared)
            m_last = m_seen.emplace(std::string(view), text).first;
        return text;
    }

private:
    static constexpr size_t kMaxShared = 4096;
    struct Hash
    {
        using is_transparent = void;
        // A std::string key and a string_view with the same bytes must hash alike for the lookup
        // to work; both arrive here as a string_view.
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Seen = std::unordered_map<std::string, QString, Hash, std::equal_to<>>;
    int m_index;
    // Declared before m_last, whose initial value is this map's end(); members are initialised in
    // order of declaration.
    Seen m_seen;
    Seen::const_iterator m_last = m_seen.end();
};

} // namespace

// Same records and order as getVehiclePreoperationalReviewRows, but as typed items. It steps the
// statement itself, shares repeated texts and sorts in memory, so a long list does not build a
// generic Row for each record.
QList<VehiclePreoperationalReviewItem> HseStore::getVehiclePreoperationalReviewItems(
    const QString &branchId, const QString &query)
{
    QVariantList args{branchId};
    // Asks for the filter without ORDER BY, since the sort below does that work.
    const QString where = branchRecordsWhere(query, args, false);
    Connection &c = m_db.db();
    if (!c.isOpen())
        throw RuleError(QStringLiteral("La base local no ha sido inicializada."));
    // The review columns, then created_at for the order.
    const QByteArray sql = (QString(kReviewRowSelect).replace(
                                QStringLiteral(" AS hse_note_count "),
                                QStringLiteral(" AS hse_note_count, p.created_at ")) +
                            where)
                               .toUtf8();
    sqlite3_stmt *prepared = nullptr;
    const int rc = sqlite3_prepare_v2(c.handle(), sql.constData(), int(sql.size()), &prepared, nullptr);
    // The statement gets its owner before the result code is looked at, so it is finalized on
    // every way out, including the errors raised below.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement(prepared, &sqlite3_finalize);
    if (rc != SQLITE_OK)
        c.raise(rc);
    sqlite3_stmt *raw = statement.get();
    // SQLite numbers parameters from 1: args[0], the branch, goes to ?1 and args[1], the pattern,
    // to ?2 when there is a search.
    for (int i = 0; i < int(args.size()); ++i) {
        const QString text = args.at(i).toString(); // the branch and the search pattern
        const QByteArray bound = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy. The byte array dies at the end of each
        // pass, well before the first step reads it. A null text is bound as NULL, which no branch
        // equals.
        const int bind = text.isNull() ? sqlite3_bind_null(raw, i + 1)
                                       : sqlite3_bind_text(raw, i + 1, bound.constData(),
                                                           int(bound.size()), SQLITE_TRANSIENT);
        if (bind != SQLITE_OK)
            c.raise(bind);
    }
    // Columns in the order of kReviewRowSelect.
    SharedTextColumn vehicleId(1), dayDate(2), status(3), result(4), templateCode(5),
        vehicleCode(6), vehicleName(7), workOrderNumber(8), driverName(9);
    // items and created grow together, one entry per row, so an index means the same record in
    // both. The creation time is kept apart because it is needed only for sorting.
    std::vector<VehiclePreoperationalReviewItem> items;
    std::vector<QString> created;
    for (;;) {
        const int stepped = sqlite3_step(raw);
        if (stepped == SQLITE_DONE)
            break;
        // Anything other than a row or the end is an error, so a read that breaks off raises
        // instead of returning a partial list.
        if (stepped != SQLITE_ROW)
            c.raise(stepped);
        VehiclePreoperationalReviewItem &item = items.emplace_back();
        // Column 12 is the p.created_at inserted after hse_note_count when the statement was
        // built; kReviewRowSelect by itself ends at column 11. Adding a column there shifts these
        // fixed numbers.
        const auto *createdAt = reinterpret_cast<const char *>(sqlite3_column_text(raw, 12));
        created.push_back(createdAt ? QString::fromUtf8(createdAt, sqlite3_column_bytes(raw, 12))
                                    : QString());
        // Ids differ on every row, so sharing them would fill a map without ever finding a match.
        const auto *id = reinterpret_cast<const char *>(sqlite3_column_text(raw, 0));
        item.id = id ? QString::fromUtf8(id, sqlite3_column_bytes(raw, 0)) : QString();
        item.vehicleId = vehicleId.read(raw);
        item.dayDate = dayDate.read(raw);
        item.status = status.read(raw);
        item.result = result.read(raw);
        item.templateCode = templateCode.read(raw);
        item.vehicleCode = vehicleCode.read(raw);
        item.vehicleName = vehicleName.read(raw);
        item.workOrderNumber = workOrderNumber.read(raw);
        item.driverName = driverName.read(raw);
        item.hseSigned = sqlite3_column_int64(raw, 10) != 0;
        item.hseNoteCount = int(sqlite3_column_int64(raw, 11));
    }

    // Newest day first, then newest creation, then id, as the other reads of
    // the list order it. The compared values are ISO texts and ids: their
    // UTF-16 order is SQLite's byte order.
    auto descending = [](const QString &a, const QString &b) {
        // Strings handed out by the same SharedTextColumn point to the same data, so rows of the
        // same day are recognised without comparing characters.
        if (a.constData() == b.constData() && a.size() == b.size())
            return 0; // the same shared string
        if (a.isNull() != b.isNull())
            return a.isNull() ? 1 : -1; // NULL last, as SQLite orders it descending
        // The sign is reversed to sort downwards: for "2024-05-02" against "2024-05-01" compare is
        // positive, the result negative, and the later day goes first.
        return -QString::compare(a, b, Qt::CaseSensitive);
    };
    // Indices are sorted, not items, which keeps items and created aligned while the comparison
    // reads both.
    std::vector<int> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    // The creation time is consulted only for equal days and the id only for equal times, the same
    // three keys as the ORDER BY in branchRecordsWhere.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        int c = descending(items[size_t(a)].dayDate, items[size_t(b)].dayDate);
        if (c == 0)
            c = descending(created[size_t(a)], created[size_t(b)]);
        if (c == 0)
            c = descending(items[size_t(a)].id, items[size_t(b)].id);
        return c < 0;
    });
    QList<VehiclePreoperationalReviewItem> sorted;
    sorted.reserve(qsizetype(items.size()));
    // order holds each index exactly once, so no item is read after it has been moved from.
    for (const int index : order)
        sorted.append(std::move(items[size_t(index)]));
    return sorted;
}

// Gives the item the column names and order of kReviewRowSelect, so code written for those rows
// can take it. A change to that column list has to be repeated here.
Row VehiclePreoperationalReviewItem::toRow() const
{
    // A null string goes back to a NULL cell, while an empty one stays an empty text.
    auto text = [](const QString &value) { return value.isNull() ? QVariant() : QVariant(value); };
    return Row({QStringLiteral("id"), QStringLiteral("vehicle_id"), QStringLiteral("day_date"),
                QStringLiteral("status"), QStringLiteral("result"), QStringLiteral("template_code"),
                QStringLiteral("vehicle_code"), QStringLiteral("vehicle_name"),
                QStringLiteral("work_order_number"), QStringLiteral("driver_name"),
                QStringLiteral("hse_signed"), QStringLiteral("hse_note_count")},
               {text(id), text(vehicleId), text(dayDate), text(status), text(result),
                text(templateCode), text(vehicleCode), text(vehicleName), text(workOrderNumber),
                text(driverName), qint64(hseSigned ? 1 : 0), qint64(hseNoteCount)});
}

// The branch tested is that of the record's work order, not the driver's. A missing record or
// session answers false instead of raising.
bool HseStore::canHseReviewVehiclePreoperational(const QString &id)
{
    if (!m_db.currentUser())
        return false;
    const std::optional<Row> record = getVehiclePreoperationalById(id);
    if (!record)
        return false;
    return reviewsBranch(activeActor(), record->text(QStringLiteral("branch_id")));
}

bool HseStore::canHseReviewBranch(const QString &branchId)
{
    return reviewsBranch(activeActor(), branchId);
}

// Puts HSE's signature on a closed checklist. A new call writes over the earlier signature, signer
// and time, since nothing here tests whether one exists.
void HseStore::signVehiclePreoperationalAsHse(const QString &id,
                                              const nlohmann::ordered_json &strokes)
{
    Connection &c = m_db.db();
    if (!m_db.currentUser())
        throw RuleError(kUnavailable);
    const Row record = requireRecord(id);
    const std::optional<AppUser> actor = activeActor();
    // Also refuses a missing actor, so actor can be dereferenced from here on.
    if (!reviewsBranch(actor, record.text(QStringLiteral("branch_id"))))
        throw RuleError(kSignReviewOnly);
    // Uses isClosed, so a record with a blank status can be signed; only one that is open or in
    // another state is turned away.
    if (!isClosed(record))
        throw RuleError(kMustBeClosed);
    if (!strokes.is_array() || strokes.empty())
        throw std::invalid_argument(kHseSignatureRequired.toStdString());

    // The role shown beside the signature is the first non-blank one of the job role, the manual
    // title and the label of the access level.
    QString role = actor->jobRoleName.trimmed();
    if (role.isEmpty())
        role = actor->manualJobTitle.trimmed();
    if (role.isEmpty())
        role = AccessLevel::label(actor->accessLevel).trimmed();
    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // Name and role are stored as text next to the id, so the signature keeps saying who signed
    // and in what capacity after that person's data changes.
    c.execute(QStringLiteral("UPDATE vehicle_preoperationals SET hse_signature_json = ?, "
                             "hse_signed_at = ?, hse_signed_by = ?, hse_signed_name = ?, "
                             "hse_signed_role = ?, updated_at = ? "
                             "WHERE id = ? AND deleted_at IS NULL"),
              {jsonText(strokes), now, actor->id, actor->fullName, role, now, id});
    m_db.audit(QStringLiteral("HSE_SIGN"), QStringLiteral("HSE FIRMÓ EL PREOPERACIONAL DEL VEHÍCULO."),
               id, kEntityType);
    m_db.queue(kEntityType, id, QStringLiteral("UPDATE"));
    tx.commit();
}

// Appends a note to the record's list and notifies the people it is meant for. Unlike the
// signature, it does not ask for a closed record, so an observation can be made while the
// checklist is still open.
void HseStore::addVehiclePreoperationalHseObservation(const QString &id, const QString &message,
                                                      const QString &recipient)
{
    Connection &c = m_db.db();
    if (!m_db.currentUser())
        throw RuleError(kUnavailable);
    const Row record = requireRecord(id);
    const std::optional<AppUser> actor = activeActor();
    const QString branchId = record.text(QStringLiteral("branch_id"));
    if (!reviewsBranch(actor, branchId))
        throw RuleError(kObserveReviewOnly);
    const QString text = message.trimmed();
    if (text.isEmpty())
        throw std::invalid_argument(kWriteObservation.toStdString());
    // Spaces and case are forgiven, so " leader " is taken as LEADER; anything but the two known
    // recipients is refused.
    const QString to = recipient.trimmed().toUpper();
    if (to != QLatin1String("LEADER") && to != QLatin1String("WAREHOUSE"))
        throw std::invalid_argument(kBadRecipient.toStdString());

    const QString now = LocalDatabase::now();
    // The column holds the whole list as one JSON text, so adding a note means reading it,
    // appending and writing everything back. The order of the list is the order of writing.
    Json notes = decodeList(record.value(QStringLiteral("hse_notes_json")));
    Json note = Json::object();
    note["id"] = LocalDatabase::newId().toStdString();
    note["author_id"] = actor->id.toStdString();
    note["author_name"] = actor->fullName.toStdString();
    note["recipient"] = to.toStdString();
    note["message"] = text.toStdString();
    note["created_at"] = now.toStdString();
    notes.push_back(std::move(note));

    // The vehicle's current code comes first, then the label the record took at opening, which
    // still names it when the vehicle's row is gone, and last a generic word.
    QString code = record.text(QStringLiteral("vehicle_code"));
    if (code.isNull())
        code = record.text(QStringLiteral("vehicle_label"));
    if (code.isNull())
        code = QStringLiteral("VEHÍCULO");
    const QString title = QStringLiteral("OBSERVACIÓN HSE · ") + code;

    QStringList recipients;
    // LEADER reaches the driver of the record. He gets no notice when he wrote the observation
    // himself, but the note is stored all the same.
    if (to == QLatin1String("LEADER")) {
        const QString driver = record.text(QStringLiteral("driver_id"));
        if (!driver.isEmpty() && driver != actor->id)
            recipients.append(driver);
    } else {
        // WAREHOUSE reaches the active people of the branch whose job role has level LEVEL_1A or
        // LEVEL_1AA, except the author. Somebody with only a manual title has no role to join and
        // is not included.
        const QList<Row> rows = c.query(
            QStringLiteral("SELECT DISTINCT u.id FROM users u JOIN job_roles jr "
                           "ON jr.id = u.job_role_id WHERE u.branch_id = ? AND u.is_active = 1 "
                           "AND u.deleted_at IS NULL AND jr.access_level IN ('LEVEL_1A', "
                           "'LEVEL_1AA') AND u.id <> ? ORDER BY u.id"),
            {branchId, actor->id});
        for (const Row &row : rows)
            recipients.append(row.text(QStringLiteral("id")));
    }

    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE vehicle_preoperationals SET hse_notes_json = ?, "
                             "updated_at = ? WHERE id = ? AND deleted_at IS NULL"),
              {jsonText(notes), now, id});
    WorkOrderStore orders = m_db.workOrders();
    // The notice carries the record's id and entity type along with the full observation. With no
    // recipients the loop does nothing and the note still counts.
    for (const QString &userId : recipients)
        orders.notifyUser(userId, QStringLiteral("HSE_PREOP_OBSERVATION"), title, text, id,
                          kEntityType);
    m_db.audit(QStringLiteral("HSE_OBSERVATION"),
               QStringLiteral("HSE REGISTRÓ UNA OBSERVACIÓN PARA ") +
                   (to == QLatin1String("LEADER") ? QStringLiteral("EL LÍDER")
                                                  : QStringLiteral("ALMACÉN")) +
                   QLatin1Char('.'),
               id, kEntityType);
    m_db.queue(kEntityType, id, QStringLiteral("UPDATE"));
    tx.commit();
}

QList<Row> HseStore::getVehiclePreoperationalsForVehicleWeek(const QString &vehicleId,
                                                             const QString &monday)
{
    // A text that is not a valid ISO date gives an empty week. The weekday is not checked: any
    // valid date starts its own seven days.
    const QDate start = QDate::fromString(monday, Qt::ISODate);
    if (!start.isValid())
        return {};
    // BETWEEN includes both ends, so adding 6 days covers the week: from 2024-05-06 it reads to
    // 2024-05-12. Rows run from the oldest day to the newest, the reverse of the other lists.
    return m_db.db().query(
        QStringLiteral(
            "SELECT p.*, u.full_name AS driver_name, "
            "COALESCE(jr.name, u.manual_job_title) AS driver_job_title, w.official_number, "
            "w.internal_code, w.title AS work_order_title, w.location AS work_order_location, "
            "v.code AS vehicle_code, v.name AS vehicle_name, v.vehicle_make, v.vehicle_model, "
            "v.soat_expiry_date, v.technical_inspection_expiry_date "
            "FROM vehicle_preoperationals p "
            "JOIN work_orders w ON w.id = p.work_order_id "
            "JOIN users u ON u.id = p.driver_id "
            "LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
            "LEFT JOIN warehouse_catalog_items v ON v.id = p.vehicle_id "
            "WHERE p.vehicle_id = ? AND p.day_date BETWEEN ? AND ? AND p.deleted_at IS NULL "
            "ORDER BY p.day_date, p.created_at"),
        {vehicleId, start.toString(Qt::ISODate), start.addDays(6).toString(Qt::ISODate)});
}

// --- HSE records --------------------------------------------------------------------

QList<Row> HseStore::getHseRecords(const QString &branchId, const QString &recordType, int limit)
{
    // The assignment counts are subqueries, so a record with nobody assigned still appears, with 0
    // in both.
    QString sql = QStringLiteral(
        "SELECT r.*, (SELECT COUNT(*) FROM hse_record_assignments a WHERE a.record_id = r.id) "
        "AS assigned_count, (SELECT COUNT(*) FROM hse_record_assignments a "
        "WHERE a.record_id = r.id AND a.status = 'COMPLETED') AS completed_count "
        "FROM hse_records r WHERE r.branch_id = ? AND r.deleted_at IS NULL");
    QVariantList args{branchId};
    // An empty type means all types. The placeholders are positional, so each condition must
    // append its argument in the same order as its text.
    if (!recordType.isEmpty()) {
        sql += QStringLiteral(" AND r.record_type = ?");
        args.append(recordType);
    }
    // A record without a scheduled date takes its place by creation time.
    sql += QStringLiteral(" ORDER BY COALESCE(r.scheduled_at, r.created_at) DESC");
    // A negative limit means no limit, while 0 is a real limit and returns nothing.
    if (limit >= 0) {
        sql += QStringLiteral(" LIMIT ?");
        args.append(limit);
    }
    return m_db.db().query(sql, args);
}

// Counts across all record types and without a limit, so it can exceed the length of a filtered
// getHseRecords list.
int HseStore::countHseRecords(const QString &branchId)
{
    return int(m_db.db()
                   .scalar(QStringLiteral("SELECT COUNT(*) FROM hse_records "
                                          "WHERE branch_id = ? AND deleted_at IS NULL"),
                           {branchId})
                   .toLongLong());
}

// Looks only at the assignment, so it still answers for a record that has been deleted;
// getHseAssignmentsOfUser leaves those out.
std::optional<Row> HseStore::getHseAssignment(const QString &recordId, const QString &userId)
{
    const Row row = m_db.db().queryOne(
        QStringLiteral("SELECT * FROM hse_record_assignments WHERE record_id = ? AND user_id = ?"),
        {recordId, userId});
    if (row.isEmpty())
        return std::nullopt;
    return row;
}

// Fetches a person's assignments of a branch in one query and keys them by record id, so a list of
// records can look each one up without a query per row.
QHash<QString, Row> HseStore::getHseAssignmentsOfUser(const QString &branchId,
                                                      const QString &userId)
{
    QHash<QString, Row> byRecord;
    const QList<Row> rows = m_db.db().query(
        QStringLiteral("SELECT a.* FROM hse_record_assignments a JOIN hse_records r "
                       "ON r.id = a.record_id WHERE r.branch_id = ? AND a.user_id = ? "
                       "AND r.deleted_at IS NULL"),
        {branchId, userId});
    for (const Row &row : rows)
        byRecord.insert(row.text(QStringLiteral("record_id")), row);
    return byRecord;
}

void HseStore::completeHseAssignment(const QString &recordId, const QString &userId)
{
    Connection &c = m_db.db();
    // Only the signed-in person completes his own pending assignment.
    const std::optional<AppUser> &current = m_db.currentUser();
    // The user id passed in must be that of the person signed in; nobody can complete an activity
    // for somebody else, whatever his role.
    if (!current || current->id != userId)
        throw RuleError(kAssignmentMissing);
    const std::optional<Row> assignment = getHseAssignment(recordId, userId);
    // Having no assignment and having completed it already give the same message, so a second
    // completion is refused.
    if (!assignment || assignment->text(QStringLiteral("status")) != QLatin1String("PENDING"))
        throw RuleError(kAssignmentMissing);
    Transaction tx(c, !c.inTransaction());
    // The status is tested again in the statement, so a row that is no longer PENDING is left
    // unchanged. The completion carries an empty answer and no score.
    c.execute(QStringLiteral("UPDATE hse_record_assignments SET status = 'COMPLETED', "
                             "response_json = '{}', score = NULL, completed_at = ? "
                             "WHERE record_id = ? AND user_id = ? AND status = 'PENDING'"),
              {LocalDatabase::now(), recordId, userId});
    m_db.queue(QStringLiteral("HSE_ASSIGNMENT"), recordId, QStringLiteral("UPDATE"));
    tx.commit();
}

// Creates the record, one assignment per person and their notices in one transaction, and returns
// the new id. Title and attachment are checked before it starts, the assignees while it runs.
QString HseStore::createHseRecord(const HseRecordInput &input)
{
    Connection &c = m_db.db();
    const std::optional<AppUser> actor = activeActor();
    // The same rule as reviewsBranch, applied to the branch the record is being created for.
    const bool allowed =
        actor && (actor->isSuperAdmin() ||
                  (actor->branchId == input.branchId &&
                   (actor->isSectionAdmin() || actor->accessLevel == QLatin1String("LEVEL_1B") ||
                    actor->accessLevel == QLatin1String("LEVEL_1BB"))));
    if (!allowed)
        throw RuleError(kRecordsNotAllowed);
    const QString title = LocalDatabase::upper(input.title);
    if (title.isEmpty())
        throw std::invalid_argument(kTitleRequired.toStdString());
    // An attachment is optional. When given, it must be an existing regular file; only its path is
    // stored here, not its contents.
    if (!input.attachmentPath.isEmpty()) {
        const QFileInfo file(input.attachmentPath);
        if (!file.isFile())
            throw RuleError(kAttachmentMissing);
        // This kind is not listed in maxFileBytes, so the default applies: 20 * 1024 * 1024 =
        // 20971520 bytes. A file of exactly that size is accepted.
        if (file.size() > filelimits::maxFileBytes(QStringLiteral("hse_attachment")))
            throw RuleError(kAttachmentTooLarge);
    }
    // Every value is stored as text, whatever its type: a number 5 becomes "5".
    Json content = Json::object();
    for (auto it = input.content.cbegin(); it != input.content.cend(); ++it)
        content[it.key().toStdString()] = it.value().toString().toStdString();

    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    const QString actorId = m_db.actorId();
    // Makes an empty order, attachment or date a NULL cell. For scheduled_at this matters to
    // getHseRecords, whose COALESCE falls back to the creation time only on NULL.
    auto optional = [](const QString &text) { return text.isEmpty() ? QVariant() : QVariant(text); };
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("INSERT INTO hse_records (id, branch_id, work_order_id, record_type, "
                             "title, content_json, attachment_path, scheduled_at, created_at, "
                             "created_by, updated_at, updated_by) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {id, input.branchId, optional(input.workOrderId), input.recordType, title,
               jsonText(content), optional(input.attachmentPath), optional(input.scheduledAt), now,
               actorId, now, actorId});
    // A person listed twice gets one assignment and one notice.
    QSet<QString> seen;
    WorkOrderStore orders = m_db.workOrders();
    for (const QString &userId : input.assigneeIds) {
        if (seen.contains(userId))
            continue;
        seen.insert(userId);
        const Row user = c.queryOne(
            QStringLiteral("SELECT 1 AS ok FROM users WHERE id = ? AND deleted_at IS NULL"),
            {userId});
        // By now the record and perhaps some assignments are already inserted, so the commit has
        // to stay after the loop: one invalid person must stop the whole creation.
        if (user.isEmpty())
            throw RuleError(kAssigneeInvalid);
        // No status is given, so the column's own default applies; completeHseAssignment later
        // looks for PENDING.
        c.execute(QStringLiteral("INSERT INTO hse_record_assignments (id, record_id, user_id, "
                                 "assigned_at) VALUES (?, ?, ?, ?)"),
                  {LocalDatabase::newId(), id, userId, now});
        orders.notifyUser(userId, QStringLiteral("HSE_ASSIGNMENT"),
                          QStringLiteral("NUEVA ACTIVIDAD HSE"),
                          QStringLiteral("Se te asignó ") + title + QLatin1Char('.'), id,
                          QStringLiteral("HSE_RECORD"));
    }
    // One queue entry for the record is made after all its assignments exist, still before the
    // commit.
    m_db.queue(QStringLiteral("HSE_RECORD"), id, QStringLiteral("CREATE"));
    tx.commit();
    return id;
}
