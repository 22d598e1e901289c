/*
 * Keeps the personnel records of a branch: workers, their documents and the observations made
 * about their data. Writing methods check rights and input before they open a transaction, then
 * change the rows and record the change inside it, so the data and its trail are committed
 * together. Both ways of entering a worker fill a NewWorkerRow and end in insertWorker, which
 * writes the user and the first employment link. Rows are not removed: retiring a worker or
 * withdrawing a document only changes flags, and the lists filter on them.
 */
#include "data/workforce/worker_store.h"

#include "data/local_database.h"
#include "data/organization/branch_rights.h"
#include "data/passwords.h"
#include "data/store_support.h"

#include <stdexcept>

WorkerStore LocalDatabase::workers()
{
    return WorkerStore(*this);
}

namespace {

// Missing or unusable input is raised as std::invalid_argument, while a clash with what is stored
// is raised as RuleError; keep that split when adding a message.
const QString kIdentityRequired = QStringLiteral("La cédula es obligatoria.");
const QString kIdentityTaken = QStringLiteral("Ya existe un usuario con esa cédula.");
const QString kIdentityTakenByOther = QStringLiteral("Ya existe otro usuario con esa cédula.");
const QString kBranchOrRoleInvalid = QStringLiteral("La seccional o el cargo no son válidos.");
const QString kRoleMissing = QStringLiteral("El cargo seleccionado no existe.");
const QString kWorkerMissing = QStringLiteral("El trabajador no existe.");
const QString kQuickRequired = QStringLiteral("NOMBRE Y CÉDULA SON OBLIGATORIOS.");
const QString kQuickIdentityTaken = QStringLiteral("YA EXISTE UN USUARIO CON ESA CÉDULA.");
const QString kQuickBranchMissing = QStringLiteral("LA SUCURSAL NO EXISTE.");
const QString kOnlyPdf = QStringLiteral("Solo se permiten archivos PDF.");
const QString kDocumentMissing = QStringLiteral("El documento no existe.");
const QString kWriteObservation = QStringLiteral("Escribe la observación.");
const QString kNoActiveBranch = QStringLiteral("El trabajador no tiene una sucursal activa.");
const QString kNotAllowed =
    QStringLiteral("NO TIENES PERMISO PARA GESTIONAR EL PERSONAL DE ESTA SUCURSAL.");

using store_support::identityTaken;
using store_support::today;

// The personnel of a branch is managed by those who manage the branch; only
// the super administrator acts on users other than workers.
void requireManagerOfUser(LocalDatabase &db, const QString &userId)
{
    // With nobody signed in the actor is empty, so the call goes on to the checks below instead of
    // returning here.
    const std::optional<AppUser> &actor = db.currentUser();
    if (actor && actor->isSuperAdmin())
        return;
    const Row user = db.db().queryOne(
        QStringLiteral("SELECT branch_id, role FROM users WHERE id = ?"), {userId});
    // A user that doesn't exist and one that isn't a worker get the same refusal. Callers that
    // want a clearer message for a missing user must look for the row before calling this.
    if (user.isEmpty() || user.text(QStringLiteral("role")) != QLatin1String("WORKER"))
        throw RuleError(kNotAllowed);
    // The branch comes from the stored row and not from the caller, so the right is judged by
    // where the worker belongs now.
    branch_rights::requireBranchManager(db, user.text(QStringLiteral("branch_id")), kNotAllowed);
}

// The column values of a new worker, already read from the entry form the
// way that form reads them (each form upper-cases and defaults on its own).
struct NewWorkerRow
{
    // A null string here ends up as an empty column, which is why the forms pass their optional
    // text through nullIfBlank or upperOrNull first.
    QString id, companyId, branchId, fullName, identity;
    QString email, phone, address, birthDate, sex, bloodType, hireDate, contractType, eps, arl;
    QString emergencyName, emergencyPhone;
    // A variant, so that a worker with only a free job title can leave it unset; the users row and
    // the employment link both take this value.
    QVariant jobRoleId;
    QString manualJobTitle;
    QVariant areaCode;
    // Used for the employment link only. It can hold a day even when hireDate is null, because the
    // full form leaves a blank hire date blank.
    QString startDate;
};

// The personal data both entry forms read the same way; the sex, the ARL and
// the job are read by each form on its own.
template <typename Input> NewWorkerRow personalData(const Input &input)
{
    // A template because the two forms have separate input types; it needs only that both name
    // these fields alike. The ids, name, identity, sex, hire date, ARL, job and start date are
    // still unset on return, and the caller must fill those that apply before insertWorker.
    NewWorkerRow w;
    w.email = LocalDatabase::nullIfBlank(input.email);
    w.phone = LocalDatabase::nullIfBlank(input.phone);
    w.address = LocalDatabase::upperOrNull(input.address);
    w.birthDate = LocalDatabase::nullIfBlank(input.birthDate);
    w.bloodType = LocalDatabase::upperOrNull(input.bloodType);
    w.contractType = LocalDatabase::upperOrNull(input.contractType);
    w.eps = LocalDatabase::upperOrNull(input.eps);
    w.emergencyName = LocalDatabase::upperOrNull(input.emergencyName);
    w.emergencyPhone = LocalDatabase::nullIfBlank(input.emergencyPhone);
    return w;
}

// Writes the worker's users row, with the identity number as user name and
// initial password, and his first active employment link.
void insertWorker(Connection &c, const NewWorkerRow &w, const QString &now, const QString &actor)
{
    // The salt is stored beside the hash because checking the password later needs both.
    const QString salt = passwords::newSalt();
    // The values are bound by position. Three columns are literals in the SQL (role,
    // must_change_password and employment_status), so the 30 columns take 27 bound values; adding
    // a column means changing the column list, the placeholders and the list below in the same
    // place. must_change_password starts at 1 because the first password is just the identity
    // number.
    c.execute(
        QStringLiteral(
            "INSERT INTO users (id, company_id, branch_id, role, full_name, username, "
            "identity_number, password_hash, password_salt, must_change_password, email, phone, "
            "address, birth_date, sex, blood_type, hire_date, contract_type, eps, arl, "
            "emergency_name, emergency_phone, job_role_id, manual_job_title, area_code, "
            "employment_status, created_at, created_by, updated_at, updated_by) "
            "VALUES (?, ?, ?, 'WORKER', ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, 'ACTIVE', ?, ?, ?, ?)"),
        {w.id,
         w.companyId,
         w.branchId,
         w.fullName,
         w.identity,
         w.identity,
         passwords::hash(salt, w.identity, passwords::Cost::Initial),
         salt,
         w.email,
         w.phone,
         w.address,
         w.birthDate,
         w.sex,
         w.bloodType,
         w.hireDate,
         w.contractType,
         w.eps,
         w.arl,
         w.emergencyName,
         w.emergencyPhone,
         w.jobRoleId,
         w.manualJobTitle,
         w.areaCode,
         now,
         actor,
         now,
         actor});
    // Goes in after the users row it refers to. No transaction is opened in this function, so the
    // caller must hold one, or a failure here could leave a worker without an employment link.
    c.execute(QStringLiteral("INSERT INTO employment_links (id, user_id, company_id, branch_id, "
                             "job_role_id, start_date, status, created_at, created_by) "
                             "VALUES (?, ?, ?, ?, ?, ?, 'ACTIVE', ?, ?)"),
              {LocalDatabase::newId(), w.id, w.companyId, w.branchId, w.jobRoleId, w.startDate, now,
               actor});
}

} // namespace

// --- Workers ----------------------------------------------------------------------

QList<WorkerDetails> WorkerStore::getWorkers(const QString &branchId, bool includeRetired)
{
    // Role and area are left joins, so a worker with only a free title is still listed, without
    // the role's colours. The title shown is the role's name if there is one, else the free title;
    // the area is the worker's own code, else that of the role. The %1 takes one of two fixed
    // fragments, while the branch id is bound. Inactive workers, when asked for, come after the
    // active ones.
    const QList<Row> rows = m_db.db().query(
        QStringLiteral(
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
            "LEFT JOIN areas a ON a.code = COALESCE(u.area_code, jr.area_code) "
            "WHERE u.role = 'WORKER' AND u.branch_id = ? AND u.deleted_at IS NULL %1 "
            "ORDER BY u.is_active DESC, u.full_name COLLATE NOCASE")
            .arg(includeRetired ? QString() : QStringLiteral("AND u.is_active = 1")),
        {branchId});
    return store_support::recordsFromRows<WorkerDetails>(rows);
}

QString WorkerStore::createWorker(const QString &branchId, const WorkerInput &input)
{
    Connection &c = m_db.db();
    // Comes before the identity check, so a caller without rights is not told whether a number is
    // already registered.
    branch_rights::requireBranchManager(m_db, branchId, kNotAllowed);
    const QString identity = input.identityNumber.trimmed();
    if (identity.isEmpty())
        throw std::invalid_argument(kIdentityRequired.toStdString());
    // The empty last argument means there is no user to leave out of the search, unlike in
    // updateWorker, which passes the worker being edited.
    if (identityTaken(c, identity, QString()))
        throw RuleError(kIdentityTaken);
    const Row branch =
        c.queryOne(QStringLiteral("SELECT company_id FROM branches WHERE id = ?"), {branchId});
    // The role is looked up together with the branch, so a role that belongs to another branch
    // comes back empty and is refused just like one that doesn't exist.
    const Row role =
        c.queryOne(QStringLiteral("SELECT area_code FROM job_roles WHERE id = ? AND branch_id = ?"),
                   {input.jobRoleId, branchId});
    if (branch.isEmpty() || role.isEmpty())
        throw RuleError(kBranchOrRoleInvalid);

    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    const QString fullName = LocalDatabase::upper(input.fullName);
    const QString hireDate = LocalDatabase::nullIfBlank(input.hireDate);
    // The flag is true only when the connection has no transaction open yet, which lets this
    // method be called from within a larger one. The other writing methods do the same.
    Transaction tx(c, !c.inTransaction());
    NewWorkerRow worker = personalData(input);
    worker.id = id;
    worker.companyId = branch.text(QStringLiteral("company_id"));
    worker.branchId = branchId;
    worker.fullName = fullName;
    worker.identity = identity;
    worker.sex = LocalDatabase::nullIfBlank(input.sex); // stored as the form gives it
    worker.hireDate = hireDate;
    worker.arl = LocalDatabase::upperOrNull(input.arl);
    worker.jobRoleId = input.jobRoleId;
    // The area is copied from the role at this moment; it is not chosen in the form.
    worker.areaCode = role.value(QStringLiteral("area_code"));
    // With a blank hire date the users row keeps it empty, but the employment link still needs a
    // first day and takes today's, derived from the same timestamp as the other columns.
    worker.startDate = hireDate.isNull() ? today(now) : hireDate;
    insertWorker(c, worker, now, actor);
    // The audit entry and the queued change come before the commit, so neither is left out when
    // the worker is saved.
    m_db.audit(QStringLiteral("CREATE"),
               QStringLiteral("Creó al trabajador ") + fullName +
                   QStringLiteral(" con usuario inicial igual a su cédula."),
               id, QStringLiteral("WORKER"));
    m_db.queue(QStringLiteral("USER"), id, QStringLiteral("CREATE"));
    tx.commit();
    return id;
}

void WorkerStore::updateWorker(const QString &userId, const WorkerInput &input)
{
    Connection &c = m_db.db();
    // Must come before the rights check, which would answer a missing worker with the permission
    // message.
    store_support::requireRow(c, QStringLiteral("SELECT id FROM users WHERE id = ?"), {userId},
                              kWorkerMissing);
    requireManagerOfUser(m_db, userId);
    const QString identity = input.identityNumber.trimmed();
    // Passing the worker's own id keeps his unchanged number from counting as taken.
    if (identityTaken(c, identity, userId))
        throw RuleError(kIdentityTakenByOther);
    const Row role = c.queryOne(QStringLiteral("SELECT area_code FROM job_roles WHERE id = ?"),
                                {input.jobRoleId});
    if (role.isEmpty())
        throw RuleError(kRoleMissing);

    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    const QString fullName = LocalDatabase::upper(input.fullName);
    Transaction tx(c, !c.inTransaction());
    // The user name follows the identity number, but the password columns are left alone, so
    // correcting the number doesn't change the password. The free title is cleared because the
    // worker now has a real role. The version goes up and sync_status returns to PENDING, which
    // marks the row as changed since it was last synchronised.
    c.execute(QStringLiteral(
                  "UPDATE users SET full_name = ?, username = ?, identity_number = ?, email = ?, "
                  "phone = ?, address = ?, birth_date = ?, sex = ?, blood_type = ?, "
                  "hire_date = ?, contract_type = ?, eps = ?, arl = ?, emergency_name = ?, "
                  "emergency_phone = ?, job_role_id = ?, manual_job_title = NULL, "
                  "area_code = ?, updated_at = ?, updated_by = ?, version = version + 1, "
                  "sync_status = 'PENDING' WHERE id = ?"),
              {fullName,
               identity,
               identity,
               LocalDatabase::nullIfBlank(input.email),
               LocalDatabase::nullIfBlank(input.phone),
               LocalDatabase::upperOrNull(input.address),
               LocalDatabase::nullIfBlank(input.birthDate),
               LocalDatabase::nullIfBlank(input.sex),
               LocalDatabase::upperOrNull(input.bloodType),
               LocalDatabase::nullIfBlank(input.hireDate),
               LocalDatabase::upperOrNull(input.contractType),
               LocalDatabase::upperOrNull(input.eps),
               LocalDatabase::upperOrNull(input.arl),
               LocalDatabase::upperOrNull(input.emergencyName),
               LocalDatabase::nullIfBlank(input.emergencyPhone),
               input.jobRoleId,
               role.value(QStringLiteral("area_code")),
               now,
               actor,
               userId});
    // Only the active link follows the new role; links already ended keep the role they had.
    c.execute(QStringLiteral("UPDATE employment_links SET job_role_id = ? "
                             "WHERE user_id = ? AND status = 'ACTIVE'"),
              {input.jobRoleId, userId});
    m_db.audit(QStringLiteral("UPDATE"),
               QStringLiteral("Modificó la ficha de ") + fullName + QStringLiteral("."), userId,
               QStringLiteral("WORKER"));
    m_db.queue(QStringLiteral("USER"), userId, QStringLiteral("UPDATE"));
    tx.commit();
}

QString WorkerStore::createQuickWorker(const QString &branchId, const QuickWorkerInput &input)
{
    Connection &c = m_db.db();
    branch_rights::requireBranchManager(m_db, branchId, kNotAllowed);
    const QString identity = input.identityNumber.trimmed();
    const QString fullName = LocalDatabase::upper(input.fullName);
    // The name is tested after upper() has processed it, the identity after trimming.
    if (identity.isEmpty() || fullName.isEmpty())
        throw std::invalid_argument(kQuickRequired.toStdString());
    if (identityTaken(c, identity, QString()))
        throw RuleError(kQuickIdentityTaken);
    const Row branch =
        c.queryOne(QStringLiteral("SELECT company_id FROM branches WHERE id = ?"), {branchId});
    if (branch.isEmpty())
        throw RuleError(kQuickBranchMissing);
    const QString companyId = branch.text(QStringLiteral("company_id"));
    // Read here because this form has no say in the ARL; a blank one in the company is kept as
    // null.
    const QString companyArl = LocalDatabase::upperOrNull(
        c.scalar(QStringLiteral("SELECT arl FROM companies WHERE id = ?"), {companyId}).toString());

    // A title that names an active role of the branch gives that role and its
    // area; any other title is kept as a free title in maintenance.
    const QString title = LocalDatabase::upper(input.jobTitle);
    // There are three outcomes. A blank title leaves role and free title unset, with the area
    // MANTENIMIENTO. "soldador", where the branch has an active role "Soldador", gives that role's
    // id and area. The same word with no such role is kept as the free title "SOLDADOR", again in
    // MANTENIMIENTO.
    QVariant jobRoleId;
    QVariant areaCode = QStringLiteral("MANTENIMIENTO");
    QString manualTitle;
    if (!title.isEmpty()) {
        // Names are compared without regard to case, so two roles could match; the order by rowid
        // makes the choice the same each time.
        const Row role = c.queryOne(
            QStringLiteral("SELECT id, area_code FROM job_roles WHERE branch_id = ? "
                           "AND is_active = 1 AND lower(name) = lower(?) ORDER BY rowid LIMIT 1"),
            {branchId, title});
        if (!role.isEmpty()) {
            jobRoleId = role.value(QStringLiteral("id"));
            // Replaces the default area with the role's.
            areaCode = role.value(QStringLiteral("area_code"));
        } else {
            manualTitle = title;
        }
    }

    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    // Unlike in createWorker, a blank date becomes today for the users row as well, so hire date
    // and link start always agree here.
    const QString hireDate =
        LocalDatabase::nullIfBlank(input.hireDate).isNull() ? today(now) : input.hireDate.trimmed();
    Transaction tx(c, !c.inTransaction());
    NewWorkerRow worker = personalData(input);
    worker.id = id;
    worker.companyId = companyId;
    worker.branchId = branchId;
    worker.fullName = fullName;
    worker.identity = identity;
    worker.sex = LocalDatabase::upperOrNull(input.sex);
    worker.hireDate = hireDate;
    worker.arl = companyArl; // the quick entry takes the company's ARL
    worker.jobRoleId = jobRoleId;
    worker.manualJobTitle = manualTitle;
    worker.areaCode = areaCode;
    worker.startDate = hireDate;
    // At this point at most one of jobRoleId and manualJobTitle is set, which the title lookup
    // above guarantees.
    insertWorker(c, worker, now, actor);
    m_db.audit(QStringLiteral("CREATE"),
               QStringLiteral("INGRESO RÁPIDO DE ") + fullName +
                   QStringLiteral(". USUARIO Y CONTRASEÑA INICIAL: CÉDULA."),
               id, QStringLiteral("WORKER"));
    m_db.queue(QStringLiteral("USER"), id, QStringLiteral("CREATE"));
    tx.commit();
    return id;
}

void WorkerStore::retireWorker(const QString &userId, const QString &reason)
{
    Connection &c = m_db.db();
    // The name is read for the audit text, and the same query shows whether the user exists.
    const Row stored =
        c.queryOne(QStringLiteral("SELECT full_name FROM users WHERE id = ?"), {userId});
    // An unknown id is ignored without an error, whereas updateWorker raises one.
    if (stored.isEmpty())
        return;
    requireManagerOfUser(m_db, userId);
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    const QString trimmedReason = LocalDatabase::nullIfBlank(reason);
    Transaction tx(c, !c.inTransaction());
    // The flag and the status change together: getWorkers filters on is_active, while
    // employment_status carries the state by name.
    c.execute(QStringLiteral("UPDATE users SET is_active = 0, employment_status = 'RETIRED', "
                             "updated_at = ?, updated_by = ?, version = version + 1, "
                             "sync_status = 'PENDING' WHERE id = ?"),
              {now, actor, userId});
    // Limited to the active link, so links that ended earlier keep their own end date and reason.
    // Retiring someone who is already retired therefore finds no link to change here.
    c.execute(QStringLiteral("UPDATE employment_links SET status = 'RETIRED', end_date = ?, "
                             "reason = ? WHERE user_id = ? AND status = 'ACTIVE'"),
              {today(now), trimmedReason, userId});
    // The reason goes into the audit entry as well as the link, and is null in both when blank.
    m_db.audit(QStringLiteral("RETIRE"),
               QStringLiteral("Retiró a ") + stored.text(QStringLiteral("full_name")) +
                   QStringLiteral(" de la seccional."),
               userId, QStringLiteral("WORKER"), QString(), trimmedReason);
    m_db.queue(QStringLiteral("USER"), userId, QStringLiteral("UPDATE"));
    tx.commit();
}

// --- Documents ----------------------------------------------------------------------

QList<WorkerDocument> WorkerStore::getWorkerDocuments(const QString &userId)
{
    // Withdrawn documents are left out. Within each type the latest added comes first.
    const QList<Row> rows = m_db.db().query(
        QStringLiteral("SELECT id, user_id, document_type, document_number, issuer, issue_date, "
                       "expiry_date, file_path, notes, is_active FROM worker_documents "
                       "WHERE user_id = ? AND is_active = 1 "
                       "ORDER BY document_type, created_at DESC"),
        {userId});
    return store_support::recordsFromRows<WorkerDocument>(rows);
}

QString WorkerStore::addWorkerDocument(const QString &userId, const QString &documentType,
                                       const QString &filePath, const QString &documentNumber,
                                       const QString &notes)
{
    Connection &c = m_db.db();
    requireManagerOfUser(m_db, userId);
    // The test is on the ending of the path, without regard to case: "CERT.PDF" passes and
    // "cert.pdf.zip" does not. The path itself is stored as it was given.
    if (!filePath.toLower().endsWith(QLatin1String(".pdf")))
        throw std::invalid_argument(kOnlyPdf.toStdString());
    const QString id = LocalDatabase::newId();
    Transaction tx(c, !c.inTransaction());
    // Issuer and both dates are written as NULL because this method takes no values for them.
    c.execute(QStringLiteral("INSERT INTO worker_documents (id, user_id, document_type, "
                             "document_number, issuer, issue_date, expiry_date, file_path, notes, "
                             "is_active, created_at, created_by) "
                             "VALUES (?, ?, ?, ?, NULL, NULL, NULL, ?, ?, 1, ?, ?)"),
              {id, userId, documentType, LocalDatabase::nullIfBlank(documentNumber), filePath,
               LocalDatabase::nullIfBlank(notes), LocalDatabase::now(), m_db.actorId()});
    m_db.audit(QStringLiteral("UPLOAD"),
               QStringLiteral("Agregó un documento ") + documentType +
                   QStringLiteral(" al trabajador."),
               id, QStringLiteral("WORKER_DOCUMENT"));
    m_db.queue(QStringLiteral("WORKER_DOCUMENT"), id, QStringLiteral("CREATE"));
    tx.commit();
    return id;
}

void WorkerStore::deleteWorkerDocument(const QString &documentId)
{
    Connection &c = m_db.db();
    // The caller gives only the document, so its owner is read from the stored row, and the right
    // to withdraw it is judged on that owner.
    const Row document = store_support::requireRow(
        c, QStringLiteral("SELECT user_id FROM worker_documents WHERE id = ?"), {documentId},
        kDocumentMissing);
    requireManagerOfUser(m_db, document.text(QStringLiteral("user_id")));
    Transaction tx(c, !c.inTransaction());
    // The row and its file path stay; clearing the flag is what takes the document out of
    // getWorkerDocuments.
    c.execute(QStringLiteral("UPDATE worker_documents SET is_active = 0 WHERE id = ?"),
              {documentId});
    store_support::recordChange(m_db, QStringLiteral("DELETE"),
                                QStringLiteral("Retiró un documento de la ficha del trabajador."),
                                documentId, QStringLiteral("WORKER_DOCUMENT"));
    tx.commit();
}

// --- Observations -------------------------------------------------------------------

QString WorkerStore::addWorkerObservation(const QString &userId, const QString &message)
{
    Connection &c = m_db.db();
    // A worker reports about his own record; his administrators may too.
    const std::optional<AppUser> &actor = m_db.currentUser();
    // With nobody signed in there is no own record to match, so the manager check applies.
    if (!actor || actor->id != userId)
        requireManagerOfUser(m_db, userId);
    const QString text = message.trimmed();
    if (text.isEmpty())
        throw std::invalid_argument(kWriteObservation.toStdString());
    // The branch is taken from the user's row and saved with the observation, so the observation
    // stays with this branch even if the worker's row later names another. A deleted user gives no
    // branch.
    const QVariant branchId =
        c.scalar(QStringLiteral("SELECT branch_id FROM users WHERE id = ? AND deleted_at IS NULL"),
                 {userId});
    // Only a text value counts as a branch; a NULL one is refused here, before anything is
    // written.
    if (branchId.typeId() != QMetaType::QString)
        throw RuleError(kNoActiveBranch);
    const QString id = LocalDatabase::newId();
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("INSERT INTO worker_observations (id, user_id, branch_id, message, "
                             "status, created_at) VALUES (?, ?, ?, ?, 'PENDING', ?)"),
              {id, userId, branchId, text, LocalDatabase::now()});
    // The audit entry is filed under the worker, while the queued change names the observation,
    // since that is the new row.
    m_db.audit(QStringLiteral("OBSERVATION"),
               QStringLiteral("El trabajador reportó una observación sobre su información."),
               userId, QStringLiteral("WORKER"));
    m_db.queue(QStringLiteral("WORKER_OBSERVATION"), id, QStringLiteral("CREATE"));
    tx.commit();
    return id;
}

QList<WorkerObservation> WorkerStore::getWorkerObservations(const QString &branchId,
                                                            bool includeAttended)
{
    // Pending observations come first and the newest lead within each group. With includeAttended
    // the status filter drops out and that order does the grouping.
    const QList<Row> rows = m_db.db().query(
        QStringLiteral("SELECT o.id, o.user_id, u.full_name AS worker_name, o.message, o.status, "
                       "o.response, o.created_at, o.attended_at "
                       "FROM worker_observations o JOIN users u ON u.id = o.user_id "
                       "WHERE o.branch_id = ? %1 "
                       "ORDER BY CASE WHEN o.status = 'PENDING' THEN 0 ELSE 1 END, "
                       "o.created_at DESC")
            .arg(includeAttended ? QString() : QStringLiteral("AND o.status = 'PENDING'")),
        {branchId});
    return store_support::recordsFromRows<WorkerObservation>(rows);
}

void WorkerStore::attendWorkerObservation(const QString &observationId, const QString &response)
{
    Connection &c = m_db.db();
    const Row observation = c.queryOne(
        QStringLiteral("SELECT user_id, branch_id FROM worker_observations WHERE id = ?"),
        {observationId});
    // An unknown id ends the call quietly, before any rights check, as there is no branch to check
    // against.
    if (observation.isEmpty())
        return;
    // The branch is the one saved with the observation, which need not be the worker's present
    // one.
    branch_rights::requireBranchManager(m_db, observation.text(QStringLiteral("branch_id")),
                                        kNotAllowed);
    const QString userId = observation.text(QStringLiteral("user_id"));
    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // A blank response is stored as NULL and still closes the observation. The update doesn't look
    // at the current status, so attending it again replaces the response, the time and the person.
    c.execute(QStringLiteral("UPDATE worker_observations SET status = 'ATTENDED', response = ?, "
                             "attended_at = ?, attended_by = ? WHERE id = ?"),
              {LocalDatabase::nullIfBlank(response), now, m_db.actorId(), observationId});
    m_db.audit(QStringLiteral("ATTEND"), QStringLiteral("Atendió una observación del trabajador."),
               userId, QStringLiteral("WORKER"));
    // Queued under the observation's own id, not the worker's, to match the row that changed.
    m_db.queue(QStringLiteral("WORKER_OBSERVATION"), observationId, QStringLiteral("UPDATE"));
    tx.commit();
}
