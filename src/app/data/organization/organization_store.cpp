/*
 * Reads and writes companies, their branches and the section administrators who run those
 * branches. Writes start with requireSuperAdmin(), check their input, and then change the tables
 * and log the change inside a transaction whose commit is the last step. Rows are retired through
 * deleted_at, is_active or status instead of being removed, so the reads filter on these columns.
 * An administrator is spread over three tables that the writes keep in step: users holds the
 * person and his own branch, branch_admins his assignments, and employment_links his periods of
 * work. The two administrator updates run alone or inside the transaction of saveSectionAdmin().
 */
#include "data/organization/organization_store.h"

#include "data/local_database.h"
#include "data/passwords.h"
#include "data/store_support.h"

#include <stdexcept>

// Builds the store around this database and returns it by value; the session's user, the
// connection and the audit log are all reached through that database.
OrganizationStore LocalDatabase::organization()
{
    return OrganizationStore(*this);
}

namespace {

// Messages of the exceptions thrown below. Blank input or an empty choice is reported as
// std::invalid_argument, a missing right or a broken rule as RuleError; the messages for missing
// rows are handed to requireRow().
const QString kSuperAdminOnly = QStringLiteral("Esta acción es exclusiva del SUPER ADMINISTRADOR.");
const QString kCompanyFieldsRequired =
    QStringLiteral("Nombre, NIT, ARL, dirección, teléfono y correo son obligatorios.");
const QString kCompanyMissing = QStringLiteral("La empresa no existe.");
const QString kBranchMissing = QStringLiteral("La seccional no existe.");
const QString kChooseBranch = QStringLiteral("Selecciona al menos una sucursal.");
const QString kBranchesOfCompany =
    QStringLiteral("Todas las sucursales deben pertenecer a la empresa seleccionada.");
const QString kBranchesOfAdminCompany =
    QStringLiteral("Las sucursales seleccionadas deben pertenecer a la empresa del Administrador.");
const QString kIdentityRequired = QStringLiteral("La cédula es obligatoria.");
const QString kIdentityTaken = QStringLiteral("Ya existe un usuario con esa cédula.");
const QString kIdentityTakenByOther = QStringLiteral("Ya existe otro usuario con esa cédula.");
const QString kAdminMissing = QStringLiteral("El Administrador no existe.");

// The columns of a users row that AppUser reads; password data stays out.
const QString kUserColumns = QStringLiteral(
    "u.id, u.full_name, u.username, u.identity_number, u.role, u.company_id, u.branch_id, "
    "u.email, u.phone, u.address, u.birth_date, u.sex, u.blood_type, u.hire_date, "
    "u.contract_type, u.eps, u.arl, u.emergency_name, u.emergency_phone, u.job_role_id, "
    "u.manual_job_title, u.area_code, u.must_change_password, u.is_active");

using store_support::identityTaken;
using store_support::today;

// Repeated ids removed, first occurrence and order kept.
QStringList distinctIds(const QStringList &ids)
{
    // allLiveBranchesOfCompany() compares a row count with the number of ids, so a repeated id has
    // to go before it is called. For example B, A, B becomes B, A, and B stays first, which makes
    // it the administrator's own branch. The search is linear for each id, which suits the short
    // lists chosen by hand.
    QStringList result;
    for (const QString &id : ids) {
        if (!result.contains(id))
            result.append(id);
    }
    return result;
}

// Builds the marks of an SQL IN list, one for each value: a count of 3 gives "?, ?, ?" and 0 gives
// an empty text. Only the marks enter the statement; the values are bound separately through
// toArgs().
QString placeholders(qsizetype count)
{
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(QStringLiteral(", "));
}

// Keeps the order of the list, so that the values line up with the marks from placeholders() when
// a query binds them by position.
QVariantList toArgs(const QStringList &values)
{
    QVariantList args;
    for (const QString &value : values)
        args.append(value);
    return args;
}

// True when every id names a live, active branch of the company.
bool allLiveBranchesOfCompany(Connection &c, const QStringList &branchIds, const QString &companyId)
{
    // The ids must be distinct and at least one, which both callers ensure through distinctIds()
    // and their check for an empty list. A branch that is deleted or inactive is left out of the
    // result just like an unknown one.
    const QList<Row> rows =
        c.query(QStringLiteral("SELECT id, company_id FROM branches WHERE id IN (%1) "
                               "AND deleted_at IS NULL AND is_active = 1")
                    .arg(placeholders(branchIds.size())),
                toArgs(branchIds));
    // IN returns a row once however often its id is listed, so fewer rows than ids means that some
    // id has no live, active branch. With three ids and two rows the answer is false before any
    // company is compared.
    if (rows.size() < branchIds.size())
        return false;
    for (const Row &row : rows) {
        // The null test comes first because Qt treats a null and an empty QString as equal;
        // without it, a missing company could match a branch whose company text is empty.
        if (companyId.isNull() || row.text(QStringLiteral("company_id")) != companyId)
            return false;
    }
    return true;
}

// Text made only of white space counts as blank, so "  " is refused like "". The first blank value
// ends the search, and the caller learns that one is missing but not which.
bool anyBlank(std::initializer_list<QString> values)
{
    for (const QString &value : values) {
        if (value.trimmed().isEmpty())
            return true;
    }
    return false;
}

} // namespace

// --- Companies and branches -----------------------------------------------------

QList<Company> OrganizationStore::getCompanies()
{
    // Inactive companies are listed too, as only deleted_at filters here. NOCASE folds the ASCII
    // letters alone, so accented letters sort by their code.
    const QList<Row> rows = m_db.db().query(QStringLiteral(
        "SELECT id, name, nit, address, phone, email, logo_path, arl, is_active, created_at "
        "FROM companies WHERE deleted_at IS NULL ORDER BY name COLLATE NOCASE"));
    return store_support::recordsFromRows<Company>(rows);
}

// An unknown id and a deleted company both give nullopt, so a caller cannot tell them apart. An
// inactive company is still returned, with its state in is_active.
std::optional<Company> OrganizationStore::getCompanyById(const QString &companyId)
{
    const Row row = m_db.db().queryOne(
        QStringLiteral("SELECT id, name, nit, address, phone, email, logo_path, arl, is_active, "
                       "created_at FROM companies WHERE id = ? AND deleted_at IS NULL"),
        {companyId});
    if (row.isEmpty())
        return std::nullopt;
    return Company::fromRow(row);
}

QList<Branch> OrganizationStore::getBranches(const QString &companyId)
{
    // admin_count is worked out for each branch by a subquery over its active assignments, so a
    // branch without administrators still appears, with 0. Inactive branches are listed, but the
    // branches of a deleted company are not, even when they carry no deletion mark of their own.
    const QList<Row> rows = m_db.db().query(
        QStringLiteral(
            "SELECT b.id, b.company_id, c.name AS company_name, b.name, b.city, b.address, "
            "b.phone, b.email, b.is_active, "
            "(SELECT COUNT(*) FROM branch_admins ba WHERE ba.branch_id = b.id "
            "AND ba.is_active = 1) AS admin_count "
            "FROM branches b JOIN companies c ON c.id = b.company_id "
            "WHERE b.company_id = ? AND b.deleted_at IS NULL AND c.deleted_at IS NULL "
            "ORDER BY c.name COLLATE NOCASE, b.name COLLATE NOCASE"),
        {companyId});
    return store_support::recordsFromRows<Branch>(rows);
}

// GROUP BY yields no row for a company without branches, so such a company has no entry in the
// hash and the reader must take a missing key as 0. Inactive branches count; deleted ones do not.
QHash<QString, int> OrganizationStore::getBranchCountsByCompany()
{
    QHash<QString, int> counts;
    const QList<Row> rows = m_db.db().query(
        QStringLiteral("SELECT company_id, COUNT(*) AS n FROM branches "
                       "WHERE deleted_at IS NULL GROUP BY company_id"));
    for (const Row &row : rows)
        counts.insert(row.text(QStringLiteral("company_id")), int(row.integer(QStringLiteral("n"), 0)));
    return counts;
}

// Counts the users rows and not the branch assignments, so an administrator of three branches adds
// 1 to his company. Inactive administrators are included, and a company with none has no entry.
QHash<QString, int> OrganizationStore::getSectionAdminCountsByCompany()
{
    QHash<QString, int> counts;
    const QList<Row> rows = m_db.db().query(
        QStringLiteral("SELECT company_id, COUNT(*) AS n FROM users "
                       "WHERE role = 'SECTION_ADMIN' AND deleted_at IS NULL "
                       "AND company_id IS NOT NULL GROUP BY company_id"));
    for (const Row &row : rows)
        counts.insert(row.text(QStringLiteral("company_id")), int(row.integer(QStringLiteral("n"), 0)));
    return counts;
}

QString OrganizationStore::getCompanyArlForBranch(const QString &branchId)
{
    const QVariant arl = m_db.db().scalar(
        QStringLiteral("SELECT c.arl FROM branches b JOIN companies c ON c.id = b.company_id "
                       "WHERE b.id = ? AND b.deleted_at IS NULL AND c.deleted_at IS NULL"),
        {branchId});
    // The value is no string when no live branch and company match or when the company's arl is
    // NULL; both cases give a null QString instead of a converted value.
    return arl.typeId() == QMetaType::QString ? arl.toString() : QString();
}

QList<AppUser> OrganizationStore::getCompanyPeople(const QString &companyId,
                                                   const QString &excludedUserId)
{
    // The left joins keep people who lack a branch, a job role or an area. A person's own
    // area_code wins over that of his job role, and the name of the job role wins over the
    // manually typed title. kUserColumns expects the users table under the alias u, here as in
    // getSectionAdmins().
    const QList<Row> rows = m_db.db().query(
        QStringLiteral("SELECT %1, c.name AS company_name, b.name AS branch_name, "
                       "COALESCE(jr.name, u.manual_job_title) AS job_role_name, "
                       "jr.color_hex AS role_color_hex, a.name AS area_name "
                       "FROM users u "
                       "LEFT JOIN companies c ON c.id = u.company_id "
                       "LEFT JOIN branches b ON b.id = u.branch_id "
                       "LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
                       "LEFT JOIN areas a ON a.code = COALESCE(u.area_code, jr.area_code) "
                       "WHERE u.company_id = ? AND u.is_active = 1 AND u.deleted_at IS NULL "
                       "AND u.id IS NOT ? ORDER BY u.full_name COLLATE NOCASE")
            .arg(kUserColumns),
        {companyId, excludedUserId});
    return store_support::recordsFromRows<AppUser>(rows);
}

// Throws unless a SUPER_ADMIN is logged in; having no user at all is refused in the same way. The
// writes call it before anything else, so a refused caller causes no query and learns nothing
// about the data, such as whether an id exists. The read methods do not call it.
void OrganizationStore::requireSuperAdmin()
{
    const std::optional<AppUser> &user = m_db.currentUser();
    if (!user || user->role != QLatin1String("SUPER_ADMIN"))
        throw RuleError(kSuperAdminOnly);
}

QString OrganizationStore::createCompany(const CompanyInput &input)
{
    requireSuperAdmin();
    // The check runs before the transaction is opened and looks at trimmed text, so a field
    // holding only spaces stops the insert. The logo is not among the required fields.
    if (anyBlank({input.name, input.nit, input.arl, input.address, input.phone, input.email}))
        throw std::invalid_argument(kCompanyFieldsRequired.toStdString());
    Connection &c = m_db.db();
    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    const QString name = LocalDatabase::upper(input.name);
    Transaction tx(c);
    // logo_path starts as NULL even if the input carries one; updateCompany() is what stores it.
    // Columns not named here, such as is_active, version and sync_status, take the defaults of the
    // table. One value of now fills both times, so a new row has equal created_at and updated_at.
    c.execute(QStringLiteral("INSERT INTO companies (id, name, nit, address, phone, email, "
                             "logo_path, arl, created_at, created_by, updated_at, updated_by) "
                             "VALUES (?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, ?, ?)"),
              {id, name, LocalDatabase::upperOrNull(input.nit),
               LocalDatabase::upperOrNull(input.address), LocalDatabase::nullIfBlank(input.phone),
               LocalDatabase::nullIfBlank(input.email), LocalDatabase::upperOrNull(input.arl), now,
               actor, now, actor});
    // The last two arguments are the old and the new name; a new company has no old one, hence the
    // null QString. The call stands before commit() so that the record belongs to the same
    // transaction as the row.
    store_support::recordChange(m_db, QStringLiteral("CREATE"),
                                QStringLiteral("Creó la empresa ") + name + QStringLiteral("."), id,
                                QStringLiteral("COMPANY"), QString(), name);
    tx.commit();
    return id;
}

void OrganizationStore::updateCompany(const QString &companyId, const CompanyInput &input)
{
    requireSuperAdmin();
    if (anyBlank({input.name, input.nit, input.arl, input.address, input.phone, input.email}))
        throw std::invalid_argument(kCompanyFieldsRequired.toStdString());
    Connection &c = m_db.db();
    // The old name has to be read before the UPDATE, because the change record below shows it
    // beside the new one. An unknown id ends here with kCompanyMissing.
    const Row stored = store_support::requireRow(
        c, QStringLiteral("SELECT name FROM companies WHERE id = ?"), {companyId}, kCompanyMissing);
    const QString name = LocalDatabase::upper(input.name);
    Transaction tx(c);
    // Writes the whole record and not just what changed, so the input must also carry the current
    // logo path and active state. The version step and the PENDING mark flag the row as changed
    // since the last synchronisation.
    c.execute(QStringLiteral("UPDATE companies SET name = ?, nit = ?, address = ?, phone = ?, "
                             "email = ?, logo_path = ?, arl = ?, is_active = ?, updated_at = ?, "
                             "updated_by = ?, version = version + 1, sync_status = 'PENDING' "
                             "WHERE id = ?"),
              {name, LocalDatabase::upperOrNull(input.nit),
               LocalDatabase::upperOrNull(input.address), LocalDatabase::nullIfBlank(input.phone),
               LocalDatabase::nullIfBlank(input.email), LocalDatabase::nullIfBlank(input.logoPath),
               LocalDatabase::upperOrNull(input.arl), input.isActive ? 1 : 0, LocalDatabase::now(),
               m_db.actorId(), companyId});
    store_support::recordChange(m_db, QStringLiteral("UPDATE"),
                                QStringLiteral("Modificó la empresa ") + name + QStringLiteral("."),
                                companyId, QStringLiteral("COMPANY"),
                                stored.text(QStringLiteral("name")), name);
    tx.commit();
}

QString OrganizationStore::createBranch(const BranchInput &input)
{
    requireSuperAdmin();
    Connection &c = m_db.db();
    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    const QString name = LocalDatabase::upper(input.name);
    Transaction tx(c);
    // The company id is stored as given and the active state is left to the table's default;
    // input.isActive counts only in updateBranch().
    c.execute(QStringLiteral("INSERT INTO branches (id, company_id, name, city, address, phone, "
                             "email, created_at, created_by, updated_at, updated_by) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {id, input.companyId, name, LocalDatabase::upperOrNull(input.city),
               LocalDatabase::upperOrNull(input.address), LocalDatabase::nullIfBlank(input.phone),
               LocalDatabase::nullIfBlank(input.email), now, actor, now, actor});
    store_support::recordChange(m_db, QStringLiteral("CREATE"),
                                QStringLiteral("Creó la seccional ") + name + QStringLiteral("."),
                                id, QStringLiteral("BRANCH"), QString(), name);
    tx.commit();
    return id;
}

void OrganizationStore::updateBranch(const QString &branchId, const BranchInput &input)
{
    requireSuperAdmin();
    Connection &c = m_db.db();
    // Reads the name that the change record needs as its old value, and stops an unknown id before
    // a transaction is opened.
    const Row stored = store_support::requireRow(
        c, QStringLiteral("SELECT name FROM branches WHERE id = ?"), {branchId}, kBranchMissing);
    const QString name = LocalDatabase::upper(input.name);
    Transaction tx(c);
    // As with companies, every editable column is overwritten. The company is one of them, so an
    // input with another companyId moves the branch there.
    c.execute(QStringLiteral("UPDATE branches SET company_id = ?, name = ?, city = ?, address = ?, "
                             "phone = ?, email = ?, is_active = ?, updated_at = ?, updated_by = ?, "
                             "version = version + 1, sync_status = 'PENDING' WHERE id = ?"),
              {input.companyId, name, LocalDatabase::upperOrNull(input.city),
               LocalDatabase::upperOrNull(input.address), LocalDatabase::nullIfBlank(input.phone),
               LocalDatabase::nullIfBlank(input.email), input.isActive ? 1 : 0,
               LocalDatabase::now(), m_db.actorId(), branchId});
    store_support::recordChange(
        m_db, QStringLiteral("UPDATE"),
        QStringLiteral("Modificó la seccional ") + name + QStringLiteral("."), branchId,
        QStringLiteral("BRANCH"), stored.text(QStringLiteral("name")), name);
    tx.commit();
}

void OrganizationStore::deleteBranch(const QString &branchId)
{
    requireSuperAdmin();
    Connection &c = m_db.db();
    const Row stored =
        c.queryOne(QStringLiteral("SELECT name FROM branches WHERE id = ? AND deleted_at IS NULL"),
                   {branchId});
    // An unknown or already deleted branch is a quiet no-op. A second call therefore does not move
    // the deletion time or the version and writes no second record.
    if (stored.isEmpty())
        return;
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    Transaction tx(c);
    // The version moves on with every retired row, so a peer's copy edited
    // before the deletion loses the merge and cannot bring the row back.
    c.execute(QStringLiteral("UPDATE branches SET is_active = 0, deleted_at = ?, updated_at = ?, "
                             "updated_by = ?, version = version + 1, sync_status = 'PENDING' "
                             "WHERE id = ?"),
              {now, now, actor, branchId});
    // Only users whose own branch is this one are switched off, whatever their role, and their
    // rows are not marked as deleted. An administrator who merely has it among his other
    // assignments stays active and loses just that assignment in the next statement.
    c.execute(QStringLiteral("UPDATE users SET is_active = 0, updated_at = ?, updated_by = ?, "
                             "version = version + 1, sync_status = 'PENDING' WHERE branch_id = ?"),
              {now, actor, branchId});
    // COALESCE keeps the removal time of an assignment that ended earlier; only those without one
    // get the time of this deletion.
    c.execute(QStringLiteral("UPDATE branch_admins SET is_active = 0, "
                             "removed_at = COALESCE(removed_at, ?) WHERE branch_id = ?"),
              {now, branchId});
    store_support::recordChange(m_db, QStringLiteral("DELETE"),
                                QStringLiteral("Eliminó la seccional ") +
                                    stored.text(QStringLiteral("name")) +
                                    QStringLiteral(" conservando su historial."),
                                branchId, QStringLiteral("BRANCH"));
    tx.commit();
}

// --- Section administrators -------------------------------------------------------

QList<AppUser> OrganizationStore::getSectionAdmins(const QString &companyId)
{
    // branch_name gathers the names of several branches in one text. SQLite allows no separator of
    // its own choice together with DISTINCT, so the default comma is widened afterwards:
    // "NORTE,SUR" becomes "NORTE, SUR". Without any matching branch the value is NULL. Active
    // administrators come before inactive ones.
    const QList<Row> rows = m_db.db().query(
        QStringLiteral(
            "SELECT %1, c.name AS company_name, "
            "(SELECT REPLACE(GROUP_CONCAT(DISTINCT b.name), ',', ', ') FROM branch_admins ba "
            "JOIN branches b ON b.id = ba.branch_id AND b.deleted_at IS NULL "
            "WHERE ba.user_id = u.id) AS branch_name, "
            "COALESCE(jr.name, u.manual_job_title) AS job_role_name, "
            "jr.color_hex AS role_color_hex, a.name AS area_name "
            "FROM users u JOIN companies c ON c.id = u.company_id AND c.deleted_at IS NULL "
            "LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
            "LEFT JOIN areas a ON a.code = COALESCE(u.area_code, jr.area_code) "
            "WHERE u.role = 'SECTION_ADMIN' AND u.deleted_at IS NULL AND u.company_id = ? "
            "ORDER BY u.is_active DESC, c.name COLLATE NOCASE, u.full_name COLLATE NOCASE")
            .arg(kUserColumns),
        {companyId});
    return store_support::recordsFromRows<AppUser>(rows);
}

QStringList OrganizationStore::getAdminBranchIds(const QString &userId, bool includeInactive)
{
    // His own branch first, then the others in the order they were chosen.
    return m_db.stringColumn(
        QStringLiteral("SELECT a.branch_id FROM branch_admins a "
                       "LEFT JOIN users u ON u.id = a.user_id WHERE a.user_id = ? %1 "
                       "ORDER BY (a.branch_id IS u.branch_id) DESC, a.assigned_at, a.branch_id")
            .arg(includeInactive ? QString() : QStringLiteral("AND a.is_active = 1")),
        {userId}, QStringLiteral("branch_id"));
}

QString OrganizationStore::createSectionAdminForBranches(const NewSectionAdmin &input)
{
    requireSuperAdmin();
    // Duplicates go first because the checks, the loop and the number in the audit text all rely
    // on one entry per branch. Choosing B, A, B gives the own branch B, two assignments, two
    // employment links and "2 sucursal(es)".
    const QStringList branchIds = distinctIds(input.branchIds);
    if (branchIds.isEmpty())
        throw std::invalid_argument(kChooseBranch.toStdString());
    Connection &c = m_db.db();
    if (!allLiveBranchesOfCompany(c, branchIds, input.companyId))
        throw RuleError(kBranchesOfCompany);
    const QString identity = input.identityNumber.trimmed();
    if (identity.isEmpty())
        throw std::invalid_argument(kIdentityRequired.toStdString());
    // The trimmed number is what is compared and later stored. No user is excluded from the
    // search, since the new one has no row yet.
    if (identityTaken(c, identity, QString()))
        throw RuleError(kIdentityTaken);

    const QString id = LocalDatabase::newId();
    const QString salt = passwords::newSalt();
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    const QString fullName = LocalDatabase::upper(input.fullName);
    Transaction tx(c);
    // The identity number serves as user name and as initial password, hashed with a fresh salt,
    // and must_change_password is set to 1. That flag later tells updateSectionAdmin() whether the
    // password still follows the number. The first chosen branch becomes his own.
    c.execute(QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, "
                             "identity_number, role, password_salt, password_hash, "
                             "must_change_password, email, phone, is_active, employment_status, "
                             "created_at, created_by, updated_at, updated_by) "
                             "VALUES (?, ?, ?, ?, ?, ?, 'SECTION_ADMIN', ?, ?, 1, ?, ?, 1, "
                             "'ACTIVE', ?, ?, ?, ?)"),
              {id, input.companyId, branchIds.first(), fullName, identity, identity, salt,
               passwords::hash(salt, identity, passwords::Cost::Initial), LocalDatabase::nullIfBlank(input.email),
               LocalDatabase::nullIfBlank(input.phone), now, actor, now, actor});
    // Each assignment gets a time of its own, later for each branch, so the
    // stored order is the order in which they were chosen.
    for (const QString &branchId : branchIds) {
        c.execute(QStringLiteral("INSERT INTO branch_admins (id, branch_id, user_id, is_active, "
                                 "assigned_at, assigned_by) VALUES (?, ?, ?, 1, ?, ?)"),
                  {LocalDatabase::newId(), branchId, id, LocalDatabase::now(), actor});
        // Every branch gets its own employment link next to the assignment. All links start on the
        // day taken from now, while assigned_at is read anew in each round.
        c.execute(QStringLiteral("INSERT INTO employment_links (id, user_id, company_id, "
                                 "branch_id, start_date, status, created_at, created_by) "
                                 "VALUES (?, ?, ?, ?, ?, 'ACTIVE', ?, ?)"),
                  {LocalDatabase::newId(), id, input.companyId, branchId, today(now), now, actor});
    }
    m_db.audit(QStringLiteral("CREATE"),
               QStringLiteral("Creó a ") + fullName + QStringLiteral(" como Administrador de ") +
                   QString::number(branchIds.size()) + QStringLiteral(" sucursal(es)."),
               id, QStringLiteral("SECTION_ADMIN"));
    // The audit entry speaks of a SECTION_ADMIN but the queue of a USER, because the row to
    // synchronise lives in the users table. The update and delete methods keep the same pair.
    m_db.queue(QStringLiteral("USER"), id, QStringLiteral("CREATE"));
    tx.commit();
    return id;
}

void OrganizationStore::updateSectionAdmin(const SectionAdminChanges &input)
{
    requireSuperAdmin();
    Connection &c = m_db.db();
    const QString identity = input.identityNumber.trimmed();
    // The administrator's own id is passed along, unlike on creation, because his stored row may
    // already hold this very number.
    if (identityTaken(c, identity, input.userId))
        throw RuleError(kIdentityTakenByOther);
    // Must run before the UPDATE below: the old identity number is compared with the new one
    // afterwards, and once it is overwritten the two would always be equal. The role condition
    // keeps this method from editing other kinds of user.
    const Row stored = store_support::requireRow(
        c,
        QStringLiteral("SELECT identity_number, must_change_password FROM users "
                       "WHERE id = ? AND role = 'SECTION_ADMIN' AND deleted_at IS NULL"),
        {input.userId}, kAdminMissing);

    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    const QString fullName = LocalDatabase::upper(input.fullName);
    // The flag is false when a transaction is already open, as it is when saveSectionAdmin()
    // calls. The changes then belong to the outer transaction.
    Transaction tx(c, !c.inTransaction());
    // Address, birth date, contract, health and emergency data are set to NULL at every save, so
    // an administrator's row keeps only name, number, email and phone. is_active and
    // employment_status are derived from the same input and so cannot disagree: true gives 1 and
    // ACTIVE, false gives 0 and RETIRED.
    c.execute(QStringLiteral("UPDATE users SET full_name = ?, username = ?, identity_number = ?, "
                             "email = ?, phone = ?, address = NULL, birth_date = NULL, sex = NULL, "
                             "blood_type = NULL, hire_date = NULL, contract_type = NULL, "
                             "eps = NULL, arl = NULL, emergency_name = NULL, "
                             "emergency_phone = NULL, is_active = ?, employment_status = ?, "
                             "updated_at = ?, updated_by = ?, version = version + 1, "
                             "sync_status = 'PENDING' WHERE id = ?"),
              {fullName, identity, identity, LocalDatabase::nullIfBlank(input.email),
               LocalDatabase::nullIfBlank(input.phone), input.isActive ? 1 : 0,
               input.isActive ? QStringLiteral("ACTIVE") : QStringLiteral("RETIRED"), now, actor,
               input.userId});
    // An administrator who still has the initial password gets the new
    // identity number as password; one who chose his own keeps it.
    if (stored.integer(QStringLiteral("must_change_password"), 0) == 1 &&
        stored.text(QStringLiteral("identity_number")) != identity) {
        // A new salt goes with the new hash, and the two must be written together, since the hash
        // is computed from that salt. The version is not raised again, because the UPDATE above
        // has already done so for this row.
        const QString salt = passwords::newSalt();
        c.execute(QStringLiteral("UPDATE users SET password_salt = ?, password_hash = ?, "
                                 "must_change_password = 1 WHERE id = ?"),
                  {salt, passwords::hash(salt, identity, passwords::Cost::Initial), input.userId});
    }
    // Applies to every assignment the administrator has ever had. Activating him also revives
    // those that were removed earlier, which is why saveSectionAdmin() sets the chosen branches
    // after this and not before.
    c.execute(QStringLiteral("UPDATE branch_admins SET is_active = ?, removed_at = ? "
                             "WHERE user_id = ?"),
              {input.isActive ? 1 : 0, input.isActive ? QVariant() : QVariant(now), input.userId});
    m_db.audit(QStringLiteral("UPDATE"),
               QStringLiteral("Modificó al Administrador ") + fullName + QStringLiteral("."),
               input.userId, QStringLiteral("SECTION_ADMIN"));
    m_db.queue(QStringLiteral("USER"), input.userId, QStringLiteral("UPDATE"));
    tx.commit();
}

void OrganizationStore::updateSectionAdminBranches(const QStringList &chosenIds,
                                                   const QString &userId)
{
    requireSuperAdmin();
    const QStringList branchIds = distinctIds(chosenIds);
    if (branchIds.isEmpty())
        throw std::invalid_argument(kChooseBranch.toStdString());
    Connection &c = m_db.db();
    // The company is taken from the stored row and not from the caller, so an administrator can
    // only receive branches of the company he belongs to.
    const Row admin = store_support::requireRow(
        c,
        QStringLiteral("SELECT company_id FROM users WHERE id = ? "
                       "AND role = 'SECTION_ADMIN' AND deleted_at IS NULL"),
        {userId}, kAdminMissing);
    const QString companyId = admin.text(QStringLiteral("company_id"));
    if (!allLiveBranchesOfCompany(c, branchIds, companyId))
        throw RuleError(kBranchesOfAdminCompany);

    const QString now = LocalDatabase::now();
    const QString day = today(now);
    const QString actor = m_db.actorId();
    // Taken before any row changes, so the loop below compares the former active set with the
    // chosen one. Within saveSectionAdmin() it already includes the assignments that
    // updateSectionAdmin() has just revived.
    const QStringList activeIds = getAdminBranchIds(userId);
    Transaction tx(c, !c.inTransaction());
    // Retires what is no longer chosen. With A and B active and B and C chosen, only A is closed
    // here; B is refreshed and C is added by the next loop. The employment link closes with the
    // assignment, and an end date already present is kept.
    for (const QString &branchId : activeIds) {
        if (branchIds.contains(branchId))
            continue;
        c.execute(QStringLiteral("UPDATE branch_admins SET is_active = 0, removed_at = ? "
                                 "WHERE user_id = ? AND branch_id = ?"),
                  {now, userId, branchId});
        c.execute(QStringLiteral("UPDATE employment_links SET status = 'RETIRED', "
                                 "end_date = COALESCE(end_date, ?) "
                                 "WHERE user_id = ? AND branch_id = ? AND status = 'ACTIVE'"),
                  {day, userId, branchId});
    }
    // One time per branch, later for each, so the stored order is the chosen
    // one (a shared time would leave the order to the branch ids).
    for (const QString &branchId : branchIds) {
        const QString assignedAt = LocalDatabase::now();
        // The update comes first and its row count decides: 0 means that the administrator never
        // had this branch, and only then is a row inserted. A removed assignment is thus revived
        // instead of doubled. Branches that stay also get a new assigned_at, or a changed order
        // would not be stored.
        const int relinked = c.execute(
            QStringLiteral("UPDATE branch_admins SET is_active = 1, removed_at = NULL, "
                           "assigned_at = ?, assigned_by = ? WHERE user_id = ? AND branch_id = ?"),
            {assignedAt, actor, userId, branchId});
        if (relinked == 0) {
            c.execute(QStringLiteral("INSERT INTO branch_admins (id, branch_id, user_id, "
                                     "is_active, assigned_at, assigned_by) "
                                     "VALUES (?, ?, ?, 1, ?, ?)"),
                      {LocalDatabase::newId(), branchId, userId, assignedAt, actor});
        }
        // An active link is left alone so that its start date survives. If the former link is
        // retired, a new one starts today and the old one remains as history; for instance,
        // leaving and regaining a branch leaves two links, one of them active.
        const bool employed =
            c.queryOne(QStringLiteral("SELECT 1 AS found FROM employment_links WHERE user_id = ? "
                                      "AND branch_id = ? AND status = 'ACTIVE' LIMIT 1"),
                       {userId, branchId})
                .size() > 0;
        if (!employed) {
            c.execute(QStringLiteral("INSERT INTO employment_links (id, user_id, company_id, "
                                     "branch_id, start_date, status, created_at, created_by) "
                                     "VALUES (?, ?, ?, ?, ?, 'ACTIVE', ?, ?)"),
                      {LocalDatabase::newId(), userId, companyId, branchId, day, now, actor});
        }
    }
    // The first chosen branch becomes his own, the one getAdminBranchIds() returns first. The
    // row's version is raised here even if only assignments changed, so those changes mark the
    // user for synchronisation too.
    c.execute(QStringLiteral("UPDATE users SET branch_id = ?, updated_at = ?, updated_by = ?, "
                             "version = version + 1, sync_status = 'PENDING' WHERE id = ?"),
              {branchIds.first(), now, actor, userId});
    m_db.audit(QStringLiteral("UPDATE"), QStringLiteral("Actualizó las sucursales administradas."),
               userId, QStringLiteral("SECTION_ADMIN"));
    m_db.queue(QStringLiteral("USER"), userId, QStringLiteral("UPDATE"));
    tx.commit();
}

// Saves data and branches as one unit. Both inner calls find the transaction open and join it, and
// an exception from either, such as a branch of another company, leaves before commit() is
// reached.
void OrganizationStore::saveSectionAdmin(const SectionAdminChanges &input,
                                         const QStringList &branchIds)
{
    requireSuperAdmin();
    Connection &c = m_db.db();
    Transaction tx(c, !c.inTransaction());
    // This order is needed. An active save revives all former assignments, and the branch update
    // then closes those not chosen: with A removed long ago and only B chosen, A is revived and
    // closed again. The other way round, A would remain active.
    updateSectionAdmin(input);
    // An inactive administrator keeps his list of branches untouched; branchIds is ignored and may
    // be empty. Otherwise the branch update would switch the assignments on again right after they
    // were switched off.
    if (input.isActive)
        updateSectionAdminBranches(branchIds, input.userId);
    tx.commit();
}

void OrganizationStore::deleteSectionAdmin(const QString &userId)
{
    requireSuperAdmin();
    Connection &c = m_db.db();
    const Row stored = c.queryOne(
        QStringLiteral("SELECT full_name FROM users WHERE id = ? AND role = 'SECTION_ADMIN'"),
        {userId});
    // An id that belongs to no section administrator, including that of a user with another role,
    // ends here without an error or an audit entry.
    if (stored.isEmpty())
        return;
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    Transaction tx(c);
    // The row stays with its deletion time, so older records that point to this user still find a
    // name. The raised version and the PENDING mark put the deletion up for synchronisation like
    // an edit.
    c.execute(QStringLiteral("UPDATE users SET is_active = 0, deleted_at = ?, updated_at = ?, "
                             "updated_by = ?, version = version + 1, sync_status = 'PENDING' "
                             "WHERE id = ?"),
              {now, now, actor, userId});
    c.execute(QStringLiteral("UPDATE branch_admins SET is_active = 0, "
                             "removed_at = COALESCE(removed_at, ?) WHERE user_id = ?"),
              {now, userId});
    // Only links still ACTIVE are closed, so periods that ended earlier keep their dates. The end
    // day comes from the same now as the deletion time.
    c.execute(QStringLiteral("UPDATE employment_links SET status = 'RETIRED', "
                             "end_date = COALESCE(end_date, ?) "
                             "WHERE user_id = ? AND status = 'ACTIVE'"),
              {today(now), userId});
    m_db.audit(QStringLiteral("DELETE"),
               QStringLiteral("Eliminó al Administrador ") +
                   stored.text(QStringLiteral("full_name")) +
                   QStringLiteral(" conservando su historial."),
               userId, QStringLiteral("SECTION_ADMIN"));
    m_db.queue(QStringLiteral("USER"), userId, QStringLiteral("DELETE"));
    tx.commit();
}
