// Worker qualifications and crew vehicles of the crew store.

#include "base/clock.h"
#include "data/crews/crew_store.h"
#include "data/crews/crew_store_support.h"
#include "data/local_database.h"
#include "data/organization/branch_rights.h"
#include "data/workforce/worker_store.h"

#include <QDateTime>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

const QString kWorkerMissing = QStringLiteral("El trabajador no existe.");
const QString kWorkerNotAllowed =
    QStringLiteral("NO TIENES PERMISO PARA GESTIONAR EL PERSONAL DE ESTA SUCURSAL.");
const QString kInvalidLicense = QStringLiteral("CATEGORÍA DE LICENCIA NO VÁLIDA.");
const QString kCrewNotActive = QStringLiteral("LA CUADRILLA NO ESTÁ ACTIVA.");
const QString kCrewGone = QStringLiteral("LA CUADRILLA YA NO EXISTE.");
const QString kDriverInvalid =
    QStringLiteral("SELECCIONA UN CONDUCTOR DE ESTA CUADRILLA CON LICENCIA REGISTRADA.");
const QString kVehicleUnavailable = QStringLiteral("EL VEHÍCULO NO ESTÁ DISPONIBLE EN ESTA SECCIONAL.");

// The licence codes the store accepts. Saving refuses any other code, while reading from documents
// silently drops it.
const QStringList &acceptedLicenses()
{
    static const QStringList codes = {
        QStringLiteral("A1"), QStringLiteral("A2"), QStringLiteral("B1"), QStringLiteral("B2"),
        QStringLiteral("B3"), QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("C3")};
    return codes;
}

// Keeps the first occurrence of each value and the original order: B1, C2, B1 gives B1, C2.
QStringList distinct(const QStringList &values)
{
    QStringList result;
    for (const QString &value : values) {
        if (!result.contains(value))
            result.append(value);
    }
    return result;
}

// Writes the values as JSON array text without duplicates. An empty list becomes "[]" and not
// NULL, and that difference matters: getWorkerQualifications reads NULL as never recorded and
// turns to the documents, so a list saved as empty stays empty.
QString encodeList(const QStringList &values)
{
    nlohmann::json array = nlohmann::json::array();
    for (const QString &value : distinct(values))
        array.push_back(value.toStdString());
    return QString::fromStdString(array.dump());
}

// Tells listFromDocuments which clean-up applies: licences are filtered by accepted code, confined
// space roles have one name adjusted, and height roles are taken as written.
enum class QualificationList { Licenses, Heights, Confined };

// A list that was never recorded, read from the newest active document of its
// type: "CATEGORÍAS B1, C2" gives B1 and C2.
QStringList listFromDocuments(const QList<WorkerDocument> &documents, const QString &type,
                              QualificationList list)
{
    // The first document of the type decides, so the list must arrive newest first. Even if its
    // text yields no values, older documents are not consulted.
    for (const WorkerDocument &document : documents) {
        if (document.documentType != type)
            continue;
        QString source = document.notes;
        // For licences the document number replaces the notes whenever it is not null, even when
        // it is an empty string.
        if (list == QualificationList::Licenses && !document.documentNumber.isNull())
            source = document.documentNumber;
        // The pattern holds capitals only and is anchored at the start, so the text is upper-cased
        // before the prefix is removed: "Categorías b1, c2" becomes "B1, C2".
        static const QRegularExpression prefix(QStringLiteral("^CATEGOR[IÍ]AS?\\s+"));
        const QString text = source.toUpper().remove(prefix);
        QStringList values;
        for (const QString &part : text.split(QLatin1Char(','))) {
            QString value = part.trimmed();
            if (value.isEmpty())
                continue;
            if (list == QualificationList::Licenses && !acceptedLicenses().contains(value))
                continue;
            // Brings the short form to the longer name, so distinct() below merges the two if a
            // document lists both.
            if (list == QualificationList::Confined && value == QLatin1String("ENTRANTE"))
                value = QStringLiteral("TRABAJADOR ENTRANTE");
            values.append(value);
        }
        return distinct(values);
    }
    return {};
}

// Expiry dates that are not ISO dates or times count as not expired.
bool expiredBeforeToday(const QString &expiry)
{
    if (expiry.trimmed().isEmpty())
        return false;
    // A plain date is read as local midnight at its start. A licence expiring on the 10th
    // therefore equals today's midnight on the 10th and still counts as valid; from the 11th it is
    // earlier and counts as expired.
    QDateTime when = QDateTime::fromString(expiry.trimmed(), Qt::ISODateWithMs);
    if (!when.isValid())
        return false;
    // Times given with an offset are brought to local time first, because today's midnight is
    // local.
    return when.toLocalTime() < QDateTime(app_clock::today(), QTime(0, 0));
}

} // namespace

// --- Qualifications -------------------------------------------------------------

WorkerQualifications CrewStore::getWorkerQualifications(const QString &userId)
{
    // Each of the three lists is resolved on its own: a recorded column wins, and a NULL column
    // falls back to the worker's documents. One worker can thus have saved licences and height
    // roles read from a document. An unknown user gets empty lists, not an error.
    const Row user = m_db.db().queryOne(
        QStringLiteral("SELECT license_categories_json, height_roles_json, confined_roles_json "
                       "FROM users WHERE id = ?"),
        {userId});
    WorkerQualifications result;
    if (user.isEmpty())
        return result;
    // The documents are fetched at most once, and not at all when the three columns are recorded.
    const bool needDocuments = user.isNull(QStringLiteral("license_categories_json")) ||
                               user.isNull(QStringLiteral("height_roles_json")) ||
                               user.isNull(QStringLiteral("confined_roles_json"));
    const QList<WorkerDocument> documents =
        needDocuments ? m_db.workers().getWorkerDocuments(userId) : QList<WorkerDocument>();
    const auto read = [&](const char *column, const char *type, QualificationList list) {
        const QString name = QString::fromLatin1(column);
        if (!user.isNull(name))
            return WorkerQualifications::decode(user.value(name));
        return listFromDocuments(documents, QString::fromLatin1(type), list);
    };
    result.licenseCategories =
        read("license_categories_json", "CONDUCTOR", QualificationList::Licenses);
    result.heightRoles = read("height_roles_json", "ALTURAS", QualificationList::Heights);
    result.confinedRoles =
        read("confined_roles_json", "ESPACIO_CONFINADO", QualificationList::Confined);
    return result;
}

// Replaces all three lists at once, so the caller must pass the ones it does not mean to change as
// well. Once the lists are stored, the crews this person drives for are checked again in the same
// transaction, since losing a licence can cost a crew its vehicle.
void CrewStore::saveWorkerQualifications(const QString &userId,
                                         const WorkerQualifications &qualifications)
{
    // A bad code raises std::invalid_argument, unlike the RuleError used for the other refusals
    // here, so callers must expect both.
    for (const QString &code : qualifications.licenseCategories) {
        if (!acceptedLicenses().contains(code))
            throw std::invalid_argument(kInvalidLicense.toStdString());
    }
    Connection &c = m_db.db();
    const Row user = c.queryOne(QStringLiteral("SELECT branch_id, role FROM users WHERE id = ?"),
                                {userId});
    if (user.isEmpty())
        throw RuleError(kWorkerMissing);
    const std::optional<AppUser> &actor = m_db.currentUser();
    // A super admin may edit any account. Others, including the case of no signed-in user, are
    // limited to accounts with the WORKER role and must also pass the branch check.
    if (!actor || !actor->isSuperAdmin()) {
        if (user.text(QStringLiteral("role")) != QLatin1String("WORKER"))
            throw RuleError(kWorkerNotAllowed);
        branch_rights::requireBranchManager(m_db, user.text(QStringLiteral("branch_id")),
                                            kWorkerNotAllowed);
    }

    const QString now = LocalDatabase::now();
    // The flag is true only when no transaction is open yet, so the method can also run inside a
    // caller's transaction.
    Transaction tx(c, !c.inTransaction());
    // The version goes up by one, a NULL counting as 0, and the row is marked PENDING along with
    // the change itself.
    c.execute(QStringLiteral("UPDATE users SET license_categories_json = ?, height_roles_json = ?, "
                             "confined_roles_json = ?, updated_at = ?, updated_by = ?, "
                             "version = COALESCE(version, 0) + 1, sync_status = 'PENDING' "
                             "WHERE id = ?"),
              {encodeList(qualifications.licenseCategories),
               encodeList(qualifications.heightRoles), encodeList(qualifications.confinedRoles),
               now, m_db.actorId(), userId});
    // Must follow the update, because validateCrewVehicle reads the lists just stored. If a
    // driver's licences were saved as "[]", getCrewDrivers no longer lists that person and the
    // crew's vehicle is cleared.
    const QStringList crews = m_db.stringColumn(
        QStringLiteral("SELECT id FROM crews WHERE driver_user_id = ? ORDER BY id"), {userId},
        QStringLiteral("id"));
    for (const QString &crewId : crews)
        validateCrewVehicle(crewId);
    m_db.audit(QStringLiteral("UPDATE"),
               QStringLiteral("Actualizó categorías de conducción y roles de alturas / espacios "
                              "confinados."),
               userId, QStringLiteral("USER"));
    m_db.queue(QStringLiteral("USER"), userId, QStringLiteral("UPDATE"));
    tx.commit();
}

// --- Drivers ---------------------------------------------------------------------

bool CrewStore::driverLicenseExpired(const QString &userId)
{
    // Only the first CONDUCTOR document counts. Having none means not expired, since licence
    // categories can be recorded on the user without a document.
    for (const WorkerDocument &document : m_db.workers().getWorkerDocuments(userId)) {
        if (document.documentType == QLatin1String("CONDUCTOR"))
            return expiredBeforeToday(document.expiryDate);
    }
    return false;
}

// Lists the crew members who may drive: active, not deleted, not retired, with at least one
// licence category and no expired licence document. assignCrewVehicle and validateCrewVehicle both
// rely on it, so a change to these conditions affects new assignments and existing ones alike. An
// unknown crew gives an empty list.
QList<Row> CrewStore::getCrewDrivers(const QString &crewId)
{
    QList<Row> drivers;
    const std::optional<CrewSummary> crew = getCrewById(crewId);
    if (!crew)
        return drivers;
    Connection &c = m_db.db();
    for (const CrewMember &member : crew->members) {
        // Without COALESCE a NULL employment status would make the comparison NULL, and the person
        // would be left out.
        const bool active =
            c.queryOne(QStringLiteral("SELECT 1 AS ok FROM users WHERE id = ? AND deleted_at IS "
                                      "NULL AND is_active = 1 AND COALESCE(employment_status, '') "
                                      "<> 'RETIRED'"),
                       {member.userId})
                .size() > 0;
        if (!active)
            continue;
        const QStringList licenses = getWorkerQualifications(member.userId).licenseCategories;
        if (licenses.isEmpty() || driverLicenseExpired(member.userId))
            continue;
        drivers.append(Row({QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("licenses")},
                           {member.userId, member.fullName, licenses.join(QStringLiteral(", "))}));
    }
    return drivers;
}

// --- Vehicles --------------------------------------------------------------------

std::optional<Row> CrewStore::getCrewVehicle(const QString &crewId)
{
    // The inner join on the item means no result for a crew without a vehicle or with a deleted
    // one. The left join still returns the vehicle when it has no driver.
    const Row row = m_db.db().queryOne(
        QStringLiteral("SELECT c.vehicle_item_id, c.driver_user_id, i.code, i.name, "
                       "u.full_name AS driver_name FROM crews c "
                       "JOIN warehouse_catalog_items i ON i.id = c.vehicle_item_id "
                       "AND i.deleted_at IS NULL "
                       "LEFT JOIN users u ON u.id = c.driver_user_id WHERE c.id = ?"),
        {crewId});
    if (row.isEmpty())
        return std::nullopt;
    return row;
}

std::optional<Row> CrewStore::getActiveVehicleAssignment(const QString &vehicleItemId)
{
    // Only an ACTIVE crew counts as holding the vehicle; one still noted on a crew with another
    // status is ignored.
    const Row row = m_db.db().queryOne(
        QStringLiteral("SELECT c.id AS crew_id, c.name AS crew_name, c.driver_user_id, "
                       "u.full_name AS driver_name FROM crews c "
                       "LEFT JOIN users u ON u.id = c.driver_user_id "
                       "WHERE c.status = 'ACTIVE' AND c.vehicle_item_id = ? LIMIT 1"),
        {vehicleItemId});
    if (row.isEmpty())
        return std::nullopt;
    return row;
}

// Checks the crew, the driver and the vehicle, releases the vehicle from another active crew if
// there is one, then writes the new pair and passes it on to the programmes. Every refusal comes
// before the first write.
void CrewStore::assignCrewVehicle(const QString &crewId, const QString &vehicleItemId,
                                  const QString &driverUserId, bool confirmReassignment)
{
    Connection &c = m_db.db();
    const Row crew = c.queryOne(
        QStringLiteral("SELECT branch_id, name, status FROM crews WHERE id = ?"), {crewId});
    // A missing crew has no branch to check, so it passes here and is refused below with the same
    // message as an inactive one.
    if (!crew.isEmpty())
        branch_rights::requireBranchManager(m_db, crew.text(QStringLiteral("branch_id")),
                                            crew_support::kNotAllowed());
    Transaction tx(c, !c.inTransaction());
    if (crew.isEmpty() || crew.text(QStringLiteral("status")) != QLatin1String("ACTIVE"))
        throw RuleError(kCrewNotActive);
    // The driver must be in getCrewDrivers, the same test validateCrewVehicle applies later; a
    // looser one here would let the next validation clear the assignment.
    bool driverFound = false;
    for (const Row &driver : getCrewDrivers(crewId))
        driverFound = driverFound || driver.text(QStringLiteral("id")) == driverUserId;
    if (!driverFound)
        throw RuleError(kDriverInvalid);
    // The vehicle must belong to the crew's own branch as well as be available.
    const Row vehicle = c.queryOne(
        QStringLiteral("SELECT code, name FROM warehouse_catalog_items WHERE id = ? AND "
                       "branch_id = ? AND type = 'VEHICLE' AND status = 'AVAILABLE' AND "
                       "deleted_at IS NULL"),
        {vehicleItemId, crew.text(QStringLiteral("branch_id"))});
    if (vehicle.isEmpty())
        throw RuleError(kVehicleUnavailable);

    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    const QString crewName = crew.text(QStringLiteral("name"));
    // The crew itself is excluded, so giving it the same vehicle again with another driver needs
    // no confirmation.
    const Row holder = c.queryOne(
        QStringLiteral("SELECT id, name FROM crews WHERE status = 'ACTIVE' AND "
                       "vehicle_item_id = ? AND id <> ? LIMIT 1"),
        {vehicleItemId, crewId});
    if (!holder.isEmpty()) {
        const QString holderId = holder.text(QStringLiteral("id"));
        const QString holderName = holder.text(QStringLiteral("name"));
        if (!confirmReassignment)
            throw RuleError(QStringLiteral("VEHÍCULO ASIGNADO A ") + holderName +
                            QStringLiteral(". CONFIRMA LA REASIGNACIÓN PARA CONTINUAR."));
        // The previous crew loses vehicle and driver before the new one gets them, so the two
        // never hold the vehicle together. getActiveVehicleAssignment returns a single row and
        // counts on there being one holder.
        c.execute(QStringLiteral("UPDATE crews SET vehicle_item_id = NULL, driver_user_id = NULL, "
                                 "updated_at = ?, updated_by = ? WHERE id = ?"),
                  {now, actor, holderId});
        // The other crew's programmes from today on are emptied too; otherwise they would still
        // show the vehicle that has gone to this crew.
        refreshCrewProgramVehicles(holderId, true);
        m_db.audit(QStringLiteral("REASSIGN_VEHICLE_OUT"),
                   QStringLiteral("El vehículo fue reasignado desde ") + holderName +
                       QStringLiteral(" hacia ") + crewName + QLatin1Char('.'),
                   holderId, QStringLiteral("CREW"));
        m_db.queue(QStringLiteral("CREW"), holderId, QStringLiteral("UPDATE"));
    }
    c.execute(QStringLiteral("UPDATE crews SET vehicle_item_id = ?, driver_user_id = ?, "
                             "updated_at = ?, updated_by = ? WHERE id = ?"),
              {vehicleItemId, driverUserId, now, actor, crewId});
    // Has to come after the update, because it reads the vehicle and driver back from the crew
    // row.
    refreshCrewProgramVehicles(crewId);
    // The name stands in only when the code is NULL; an empty code is used as it is.
    const QString code = vehicle.isNull(QStringLiteral("code")) ? vehicle.text(QStringLiteral("name"))
                                                                : vehicle.text(QStringLiteral("code"));
    // The driver by name: the audit page shows the description as it stands.
    const QString driverName =
        c.scalar(QStringLiteral("SELECT full_name FROM users WHERE id = ?"), {driverUserId})
            .toString();
    m_db.audit(QStringLiteral("ASSIGN_VEHICLE"),
               QStringLiteral("Asignó ") + code + QStringLiteral(" al conductor ") +
                   LocalDatabase::upper(driverName) + QLatin1Char('.'),
               crewId, QStringLiteral("CREW"));
    m_db.queue(QStringLiteral("CREW"), crewId, QStringLiteral("UPDATE"));
    tx.commit();
}

// The entry point that checks branch rights; the clearing itself is done by
// clearCrewVehicleInTransaction.
void CrewStore::clearCrewVehicle(const QString &crewId)
{
    Connection &c = m_db.db();
    const QVariant branch =
        c.scalar(QStringLiteral("SELECT branch_id FROM crews WHERE id = ?"), {crewId});
    if (!branch.isValid())
        throw RuleError(kCrewGone);
    branch_rights::requireBranchManager(m_db, branch.toString(), crew_support::kNotAllowed());
    clearCrewVehicleInTransaction(crewId);
}

// Checks no rights, so callers must have settled them. validateCrewVehicle comes here as a
// consequence of other changes, such as a transfer or an edit of qualifications. It joins an open
// transaction or starts its own, and programmes dated before today keep their vehicle.
void CrewStore::clearCrewVehicleInTransaction(const QString &crewId)
{
    Connection &c = m_db.db();
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE crews SET vehicle_item_id = NULL, driver_user_id = NULL, "
                             "updated_at = ?, updated_by = ? WHERE id = ?"),
              {LocalDatabase::now(), m_db.actorId(), crewId});
    refreshCrewProgramVehicles(crewId, true);
    m_db.audit(QStringLiteral("UNASSIGN_VEHICLE"),
               QStringLiteral("Quitó la asignación de vehículo; conserva la programación "
                              "histórica."),
               crewId, QStringLiteral("CREW"));
    m_db.queue(QStringLiteral("CREW"), crewId, QStringLiteral("UPDATE"));
    tx.commit();
}

// Clears the crew's vehicle and driver when the driver is no longer in getCrewDrivers. Call it
// after storing a change to members or qualifications, as it judges by what the database holds at
// that moment. It looks at the driver only, not at the state of the vehicle.
void CrewStore::validateCrewVehicle(const QString &crewId)
{
    const QVariant driver = m_db.db().scalar(
        QStringLiteral("SELECT driver_user_id FROM crews WHERE id = ?"), {crewId});
    const QString driverId = driver.toString();
    // An unknown crew and a crew without a driver both end here, with nothing changed.
    if (!driver.isValid() || driverId.isEmpty())
        return;
    for (const Row &entry : getCrewDrivers(crewId)) {
        if (entry.text(QStringLiteral("id")) == driverId)
            return;
    }
    clearCrewVehicleInTransaction(crewId);
}

// Copies the crew's vehicle and driver to the PRIMARY programme entries of its orders, for
// programmes dated today or later. With clear set, the crew row is not read and both values stay
// empty, which blanks those entries. It opens no transaction, so callers wrap it together with
// their change to the crew.
void CrewStore::refreshCrewProgramVehicles(const QString &crewId, bool clear)
{
    Connection &c = m_db.db();
    QVariant vehicle;
    QVariant driver;
    if (!clear) {
        const Row crew = c.queryOne(
            QStringLiteral("SELECT vehicle_item_id, driver_user_id FROM crews WHERE id = ?"),
            {crewId});
        vehicle = crew.value(QStringLiteral("vehicle_item_id"));
        driver = crew.value(QStringLiteral("driver_user_id"));
    }
    const QString today = crew_support::localToday();
    // Orders are matched by the crew they have now. The update below repeats these conditions, and
    // the two must be changed together, or the programmes stamped would differ from those whose
    // entries were altered.
    const QList<Row> programs = c.query(
        QStringLiteral("SELECT DISTINCT p.id FROM daily_programs p "
                       "JOIN daily_program_entries e ON e.program_id = p.id "
                       "JOIN work_orders w ON w.id = e.work_order_id "
                       "WHERE w.crew_id = ? AND e.crew_type = 'PRIMARY' AND p.program_date >= ?"),
        {crewId, today});
    if (programs.isEmpty())
        return;
    c.execute(QStringLiteral("UPDATE daily_program_entries SET vehicle_item_id = ?, "
                             "vehicle_driver_user_id = ? WHERE crew_type = 'PRIMARY' "
                             "AND work_order_id IN (SELECT id FROM work_orders WHERE crew_id = ?) "
                             "AND program_id IN (SELECT id FROM daily_programs "
                             "WHERE program_date >= ?)"),
              {vehicle, driver, crewId, today});
    const QString now = LocalDatabase::now();
    // The entry update sets only the vehicle and driver, so the time of the change is recorded on
    // each parent programme, once per programme thanks to DISTINCT.
    for (const Row &program : programs)
        c.execute(QStringLiteral("UPDATE daily_programs SET updated_at = ? WHERE id = ?"),
                  {now, program.text(QStringLiteral("id"))});
}
