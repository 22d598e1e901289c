/*
 * Signs users in, changes and resets their passwords, and works out which permissions they hold.
 * Sign-in and lookup by id share one query, which turns away people out of service; a successful
 * sign-in becomes the database object's current user, and the password methods check the right to
 * act against that user. A password write stores a new salt, raises the row's version and adds a
 * change-queue entry in one transaction. The built-in administrator is checked against the
 * installation's configuration, not the stored row. Permissions build up from access level to job
 * role to individual overrides, which have the last word.
 */
#include "data/auth_store.h"

#include "data/installation_config.h"
#include "data/kept_statements.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "data/passwords.h"
#include "data/schema/schema_chain.h"

#include <stdexcept>

namespace {

// Sign-in and password changes single the built-in account out by this id, not by its role, so
// another user with the SUPER_ADMIN role still has a password in his row.
const QString kSuperAdminId = QStringLiteral("local-super-admin");
const QString kUserInactive = QStringLiteral("EL USUARIO YA NO ESTÁ ACTIVO.");
const QString kPasswordTooShort = QStringLiteral("La contraseña debe tener al menos 6 caracteres.");
const QString kNoIdentityNumber = QStringLiteral("El trabajador no tiene cédula registrada.");
const QString kOwnPasswordOnly = QStringLiteral("SOLO PUEDES CAMBIAR TU PROPIA CONTRASEÑA.");
const QString kResetNotAllowed =
    QStringLiteral("NO TIENES PERMISO PARA RESTABLECER LA CONTRASEÑA DE ESTE USUARIO.");
const QString kSuperAdminPasswordInConfig =
    QStringLiteral("LA CONTRASEÑA DEL SUPER ADMINISTRADOR SE DEFINE EN LA CONFIGURACIÓN DEL "
                   "SERVIDOR MAESTRO.");

// Every column of the user plus the joined names the AppUser record reads, and
// the state of the user's company and branch.
const QString kUserQuery =
    QStringLiteral("SELECT u.*, c.name AS company_name, b.name AS branch_name, "
                   "COALESCE(jr.name, u.manual_job_title) AS job_role_name, "
                   "jr.color_hex AS role_color_hex, jr.access_level AS access_level, "
                   "COALESCE(ua.name, ja.name) AS area_name, "
                   "c.id AS org_company_id, c.is_active AS org_company_active, "
                   "c.deleted_at AS org_company_deleted_at, "
                   "b.id AS org_branch_id, b.is_active AS org_branch_active, "
                   "b.deleted_at AS org_branch_deleted_at "
                   "FROM users u "
                   "LEFT JOIN companies c ON c.id = u.company_id "
                   "LEFT JOIN branches b ON b.id = u.branch_id "
                   "LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
                   "LEFT JOIN areas ua ON ua.code = u.area_code "
                   "LEFT JOIN areas ja ON ja.code = jr.area_code ");

// A retired or deleted company or branch takes its people out of service; the
// super administrator belongs to none.
bool organisationInService(const Row &row)
{
    if (row.text(QStringLiteral("role")) == QLatin1String("SUPER_ADMIN"))
        return true;
    // A null joined id means the LEFT JOIN found no company, and that alone does not put the user
    // out of service. When there is one, a NULL is_active falls back to 0 and counts as retired.
    if (!row.isNull(QStringLiteral("org_company_id")) &&
        (row.integer(QStringLiteral("org_company_active"), 0) != 1 ||
         !row.isNull(QStringLiteral("org_company_deleted_at"))))
        return false;
    // The branch follows the same rule as the company, and either one is enough to refuse the
    // user.
    if (!row.isNull(QStringLiteral("org_branch_id")) &&
        (row.integer(QStringLiteral("org_branch_active"), 0) != 1 ||
         !row.isNull(QStringLiteral("org_branch_deleted_at"))))
        return false;
    return true;
}

// A missing employment_status reads as empty text and passes; a missing is_active falls back to 0
// and does not.
bool userInService(const Row &row)
{
    return row.integer(QStringLiteral("is_active"), 0) == 1 &&
           row.text(QStringLiteral("employment_status")) != QLatin1String("RETIRED") &&
           organisationInService(row);
}

// Counts code points, not UTF-16 units: an emoji outside the basic plane counts as 1 here, where
// size() would give 2.
int characterCount(const QString &text)
{
    return int(text.toUcs4().size());
}

} // namespace

AuthStore LocalDatabase::auth()
{
    return AuthStore(*this);
}

AuthStore::AuthStore(LocalDatabase &db)
    : m_db(db)
{}

// The salt comes second here but first in passwords::hash; both are QStrings, so the compiler
// would not notice a swap. This form uses the cost for passwords a person has chosen, not the one
// for temporary passwords.
QString AuthStore::hashPassword(const QString &password, const QString &salt)
{
    return passwords::hash(salt, password, passwords::Cost::Chosen);
}

QString AuthStore::newSalt()
{
    return passwords::newSalt();
}

// The clause is joined to the SQL as it stands, so it must be fixed text with its values bound
// through args. Unknown user, user out of service and wrong password all give nullopt, and the
// caller cannot tell them apart.
std::optional<AppUser> AuthStore::findUser(const QString &whereClause, const QVariantList &args,
                                           bool checkPassword, const QString &password)
{
    // Kept prepared: the master looks a user up on every chat exchange.
    const Row row = queryOneKept(m_db.db(), kUserQuery + whereClause, args);
    // People out of service are refused before any password is hashed, and also when no password
    // is asked for.
    if (row.isEmpty() || !userInService(row))
        return std::nullopt;
    if (checkPassword) {
        const QString id = row.text(QStringLiteral("id"));
        if (id == kSuperAdminId) {
            // The built-in account proves itself against this installation's
            // own credentials, never against a row a peer may have sent.
            if (row.text(QStringLiteral("role")) != QLatin1String("SUPER_ADMIN") ||
                !configuredSuperAdminMatches(password))
                return std::nullopt;
        } else {
            const QVariant salt = row.value(QStringLiteral("password_salt"));
            const QVariant hash = row.value(QStringLiteral("password_hash"));
            // Row gives NULL as an invalid QVariant, so an account that lacks a salt or a digest
            // cannot sign in with any password, not even an empty one.
            if (!salt.isValid() || !hash.isValid())
                return std::nullopt;
            if (!passwords::matches(salt.toString(), password, hash.toString()))
                return std::nullopt;
            // The flag tells which cost the digest should have: resetWorkerPassword sets it to 1
            // and hashes at Initial, changePassword sets it to 0 and hashes at Chosen. Judging
            // both by Chosen would measure temporary passwords against the wrong cost.
            const passwords::Cost cost = row.integer(QStringLiteral("must_change_password"), 0) == 1
                                             ? passwords::Cost::Initial
                                             : passwords::Cost::Chosen;
            // The plain password is at hand and known to be right at this point, which is what a
            // new digest needs; the old digest cannot be converted by itself.
            if (passwords::needsUpgrade(hash.toString(), cost))
                upgradeStoredPassword(id, password, cost);
        }
    }
    return AppUser::fromRow(row);
}

// The answer depends on the match alone. The rewrite that may follow uses a new salt, keeps the
// configured login and cannot turn a correct password into a refusal.
bool AuthStore::configuredSuperAdminMatches(const QString &password)
{
    const InstallationConfig config = InstallationConfig::current();
    if (!passwords::matches(config.superAdminSalt, password, config.superAdminDigest))
        return false;
    // The one-pass digest of earlier releases is written again in the slow
    // form where the credentials are decided: on the master or on an
    // installation that is linked to none. A linked one takes the master's.
    if (passwords::needsUpgrade(config.superAdminDigest, passwords::Cost::Chosen) &&
        !linkedToMaster()) {
        try {
            const QString salt = passwords::newSalt();
            const QString digest = passwords::hash(salt, password, passwords::Cost::Chosen);
            InstallationConfig::adoptSuperAdmin(config.superAdminLogin, salt, digest);
            // The account takes them as a start would.
            schema::seedSuperAdmin(m_db);
        } catch (const std::exception &) {
            // The sign-in stands; the digest is rewritten at a later one.
        }
    }
    return true;
}

// A server node counts as unlinked even if a host is configured, and so does any other
// installation whose host is empty. This decides whether the administrator's digest may be
// rewritten here.
bool AuthStore::linkedToMaster()
{
    return !m_db.nodeSettings().isServerNode() &&
           !m_db.nodeSettings().configuredServerHost().isEmpty();
}

// Stores the same password again under a new salt, so it may be called only after the password has
// matched. It leaves must_change_password and updated_by alone and writes no audit entry, since
// the person has changed nothing; the version and the queue entry still mark the row as changed
// for the sync.
void AuthStore::upgradeStoredPassword(const QString &userId, const QString &password,
                                      passwords::Cost cost)
{
    const QString salt = newSalt();
    try {
        Transaction tx(m_db.db());
        m_db.db().execute(
            QStringLiteral("UPDATE users SET password_hash = ?, password_salt = ?, updated_at = ?, "
                           "version = version + 1, sync_status = 'PENDING' WHERE id = ?"),
            {passwords::hash(salt, password, cost), salt, LocalDatabase::now(), userId});
        m_db.queue(QStringLiteral("USER"), userId, QStringLiteral("UPDATE"));
        tx.commit();
    } catch (const std::exception &) {
        // A busy store leaves the old digest, which still signs in.
    }
}

// The name is trimmed and the password is taken as typed. When two names differ only in A-Z case,
// the row with the lower rowid is the one tried; if it fails, the other is not looked at.
std::optional<AppUser> AuthStore::authenticate(const QString &username, const QString &password)
{
    // SQLite's lower() folds only A-Z, so "Ñ" and "ñ" stay different names.
    std::optional<AppUser> user =
        findUser(QStringLiteral("WHERE u.deleted_at IS NULL AND lower(u.username) = lower(?) "
                                "ORDER BY u.rowid LIMIT 1"),
                 {username.trimmed()}, true, password);
    // A failed attempt leaves the current user as it was.
    if (user)
        m_db.setCurrentUser(user);
    return user;
}

// Asks for no password, so a caller that sets the current user through it must already know who
// the person is. The row is read anew each time, so someone retired since signing in gives nullopt
// here.
std::optional<AppUser> AuthStore::getActiveUserById(const QString &userId, bool setCurrentUser)
{
    std::optional<AppUser> user =
        findUser(QStringLiteral("WHERE u.id = ? AND u.deleted_at IS NULL"), {userId}, false, {});
    if (user && setCurrentUser)
        m_db.setCurrentUser(user);
    return user;
}

void AuthStore::logout()
{
    m_db.db();
    // The session ends before the chat setting is touched, so a failure there does not leave the
    // user signed in.
    m_db.setCurrentUser(std::nullopt);
    // No user of this device receives chat in the background any more.
    m_db.nodeSettings().setBackgroundChatUser();
}

// The checks run from length to active account, built-in account and ownership, and a refusal at
// any of them leaves the stored password and the current user unchanged.
void AuthStore::changePassword(const QString &newPassword, const QString &userId)
{
    m_db.db();
    // Spaces at the ends do not count towards the six: "abc" with two spaces on each side counts
    // as 3 and is refused. The digest below still takes the password as typed, as sign-in does.
    if (characterCount(newPassword.trimmed()) < 6)
        throw std::invalid_argument(kPasswordTooShort.toStdString());
    // This lookup must leave the current user as it was, because the ownership check below
    // compares the two.
    const std::optional<AppUser> user = getActiveUserById(userId);
    if (!user)
        throw RuleError(kUserInactive);
    // The built-in account signs in with the installation's credentials; a
    // password stored only in its row would never sign in.
    if (user->id == kSuperAdminId)
        throw RuleError(kSuperAdminPasswordInConfig);
    // Only the person who proved this account (by signing in or from the
    // remembered device) may set its password.
    const std::optional<AppUser> &current = m_db.currentUser();
    if (!current || current->id != user->id)
        throw RuleError(kOwnPasswordOnly);
    // The session takes the row just read, which may be newer than the record it has held since
    // sign-in.
    m_db.setCurrentUser(user);

    const QString salt = newSalt();
    {
        // The new digest, the audit entry and the queue entry are committed together, so a changed
        // password is not left unrecorded or unsent. The inner scope closes the transaction before
        // the account is read again.
        Transaction tx(m_db.db());
        m_db.db().execute(
            QStringLiteral("UPDATE users SET password_hash = ?, password_salt = ?, "
                           "must_change_password = 0, updated_at = ?, updated_by = ?, "
                           "version = version + 1, sync_status = 'PENDING' WHERE id = ?"),
            {hashPassword(newPassword, salt), salt, LocalDatabase::now(), user->id, user->id});
        m_db.audit(QStringLiteral("PASSWORD_CHANGE"),
                   QStringLiteral("Cambió su contraseña de acceso."), user->id,
                   QStringLiteral("USER"));
        m_db.queue(QStringLiteral("USER"), user->id, QStringLiteral("UPDATE"));
        tx.commit();
    }

    // Reading the account again gives the session the cleared must_change_password and the raised
    // version; without it the session would keep the record from before the change.
    const std::optional<AppUser> refreshed = getActiveUserById(user->id, true);
    if (!refreshed)
        throw RuleError(kUserInactive);
}

// The worker's identity number becomes a temporary password, and the flag set with it marks that
// it must be changed. Any failed check leaves the old password in force.
void AuthStore::resetWorkerPassword(const QString &userId)
{
    const Row target = m_db.db().queryOne(
        QStringLiteral("SELECT id, identity_number, full_name, role, branch_id FROM users "
                       "WHERE id = ?"),
        {userId});
    // An unknown id returns quietly, before rights are checked, so the caller learns nothing from
    // the lack of an error.
    if (target.isEmpty())
        return;

    // The pages that offer the reset decide who sees it; the store enforces
    // the same rule so that no other caller can take over an account.
    const std::optional<AppUser> &actor = m_db.currentUser();
    bool allowed = false;
    // A super administrator may reset anyone found. A section administrator or LEVEL_1 user may
    // reset just accounts with the WORKER role, and then the branch must agree too.
    if (actor && actor->isSuperAdmin()) {
        allowed = true;
    } else if (actor &&
               (actor->isSectionAdmin() || actor->accessLevel == QLatin1String("LEVEL_1")) &&
               target.text(QStringLiteral("role")) == QLatin1String("WORKER")) {
        const QString branchId = target.text(QStringLiteral("branch_id"));
        // Two empty branch ids would compare equal, so a worker without a branch is left to the
        // super administrator.
        if (!branchId.isEmpty()) {
            // The actor's own branch settles it without a query; for another branch an active
            // branch_admins row is needed. An actor of branch A with such a row for B may reset
            // workers of both.
            allowed = branchId == actor->branchId ||
                      m_db.db()
                              .scalar(QStringLiteral("SELECT COUNT(*) FROM branch_admins "
                                                     "WHERE branch_id = ? AND user_id = ? "
                                                     "AND is_active = 1"),
                                      {branchId, actor->id})
                              .toLongLong() > 0;
        }
    }
    if (!allowed)
        throw RuleError(kResetNotAllowed);

    // text() returns an empty string for NULL and also for a value that is not stored as text, so
    // either one ends in the error below.
    const QString identity = target.text(QStringLiteral("identity_number"));
    if (identity.isEmpty())
        throw RuleError(kNoIdentityNumber);

    const QString salt = newSalt();
    Transaction tx(m_db.db());
    // The Initial cost and must_change_password = 1 belong together: findUser reads the flag to
    // know which cost to expect. updated_by takes the person acting, not the worker.
    m_db.db().execute(
        QStringLiteral("UPDATE users SET password_hash = ?, password_salt = ?, "
                       "must_change_password = 1, updated_at = ?, updated_by = ?, "
                       "version = version + 1, sync_status = 'PENDING' WHERE id = ?"),
        {passwords::hash(salt, identity, passwords::Cost::Initial), salt, LocalDatabase::now(),
         m_db.actorId(), userId});
    m_db.audit(QStringLiteral("PASSWORD_RESET"),
               QStringLiteral("Restableció la contraseña de %1 a la cédula temporal.")
                   .arg(target.text(QStringLiteral("full_name"))),
               userId, QStringLiteral("USER"));
    m_db.queue(QStringLiteral("USER"), userId, QStringLiteral("UPDATE"));
    tx.commit();
}

// Confirms the administrator's password without signing him in: the current user stays as it is
// and no digest is rewritten. The row serves just to show that the account exists, has its role
// and is active.
bool AuthStore::verifySuperAdminPassword(const QString &password)
{
    const Row row = m_db.db().queryOne(
        QStringLiteral("SELECT is_active FROM users WHERE id = ? AND role = 'SUPER_ADMIN'"),
        {kSuperAdminId});
    if (row.isEmpty() || row.integer(QStringLiteral("is_active"), 0) != 1)
        return false;
    // Always the installation's own credentials: a row can come from a peer.
    const InstallationConfig config = InstallationConfig::current();
    return passwords::matches(config.superAdminSalt, password, config.superAdminDigest);
}

// --- Effective permissions ---

namespace {

// A fixed list that is not compared with the catalog, so an id written here is granted even if the
// catalog has no such entry. Renaming a catalog id means changing it here as well.
const QStringList kLevel2AIds = {
    QStringLiteral("MANTENIMIENTO.PROGRAMACION.VIEW"),
    QStringLiteral("MANTENIMIENTO.OT.VIEW"),
    QStringLiteral("MANTENIMIENTO.CUADRILLAS.VIEW"),
    QStringLiteral("MANTENIMIENTO.CUADRILLAS.REQUEST"),
    QStringLiteral("MANTENIMIENTO.ENTREGABLES.CREATE"),
    QStringLiteral("MANTENIMIENTO.ENTREGABLES.VIEW"),
    QStringLiteral("MANTENIMIENTO.ENTREGABLES.EDIT"),
    QStringLiteral("MANTENIMIENTO.ENTREGABLES.DELETE"),
    QStringLiteral("MANTENIMIENTO.EVIDENCIAS.CREATE"),
    QStringLiteral("MANTENIMIENTO.EVIDENCIAS.VIEW"),
    QStringLiteral("MANTENIMIENTO.EVIDENCIAS.EDIT"),
    QStringLiteral("MANTENIMIENTO.EVIDENCIAS.DELETE"),
    QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.CREATE_ORDER"),
    QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.EDIT_ORDER"),
    QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.DELETE_ORDER"),
    QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.REQUEST"),
    QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.VIEW_INVENTORY"),
    QStringLiteral("MANTENIMIENTO.VEHICULO.PREOP"),
};

// This list also serves users with an empty or unknown access level, so an id added here reaches
// all of them.
const QStringList kLevel2AAIds = {
    QStringLiteral("MANTENIMIENTO.PROGRAMACION.VIEW"),
    QStringLiteral("MANTENIMIENTO.OT.VIEW"),
    QStringLiteral("MANTENIMIENTO.CUADRILLAS.VIEW"),
    QStringLiteral("MANTENIMIENTO.ENTREGABLES.VIEW"),
    QStringLiteral("MANTENIMIENTO.EVIDENCIAS.VIEW"),
};

const QString kProgrammingView = QStringLiteral("MANTENIMIENTO.PROGRAMACION.VIEW");

QSet<QString> toSet(const QStringList &ids)
{
    return QSet<QString>(ids.cbegin(), ids.cend());
}

// Catalog ids with the given prefix or ending in ".VIEW".
QSet<QString> areaAndViewIds(const QSet<QString> &catalog, const QString &prefix)
{
    QSet<QString> ids;
    for (const QString &id : catalog) {
        // With the prefix "ALMACEN.", an id that starts so is kept whatever its action, while
        // another area's id needs the exact ending ".VIEW".
        // MANTENIMIENTO.SOLICITUD_ALMACEN.VIEW_INVENTORY meets neither test and is left out.
        if (id.startsWith(prefix) || id.endsWith(QLatin1String(".VIEW")))
            ids.insert(id);
    }
    // Added even when the catalog does not list it, so these levels can always view the
    // programming.
    ids.insert(kProgrammingView);
    return ids;
}

} // namespace

QSet<QString> AuthStore::allCatalogIds()
{
    return toSet(m_db.stringColumn(QStringLiteral("SELECT id FROM permission_catalog"), {},
                                   QStringLiteral("id")));
}

// Gives the base set of a level, before job role and individual grants. Names must match exactly,
// letter case included; anything else falls through to the last return.
QSet<QString> AuthStore::getAccessLevelPermissionIds(const QString &accessLevel)
{
    m_db.db();
    if (accessLevel == QLatin1String("LEVEL_1")) {
        QSet<QString> ids;
        for (const QString &id : allCatalogIds()) {
            // Matching inside the id covers any area before it and any ending after it:
            // MANTENIMIENTO.PROGRAMACION.APPROVE is left out, MANTENIMIENTO.PROGRAMACION.EDIT
            // stays. A job role or an individual grant can still add the approval later.
            if (!id.contains(QLatin1String("PROGRAMACION.APPROVE")))
                ids.insert(id);
        }
        return ids;
    }
    if (accessLevel == QLatin1String("LEVEL_1A") || accessLevel == QLatin1String("LEVEL_1AA"))
        return areaAndViewIds(allCatalogIds(), QStringLiteral("ALMACEN."));
    if (accessLevel == QLatin1String("LEVEL_1B"))
        return areaAndViewIds(allCatalogIds(), QStringLiteral("HSE."));
    if (accessLevel == QLatin1String("LEVEL_1BB")) {
        // The HSE set already holds the catalog's view ids, so just the actions that change
        // evidence are added.
        QSet<QString> ids = areaAndViewIds(allCatalogIds(), QStringLiteral("HSE."));
        ids.insert(QStringLiteral("MANTENIMIENTO.EVIDENCIAS.CREATE"));
        ids.insert(QStringLiteral("MANTENIMIENTO.EVIDENCIAS.EDIT"));
        ids.insert(QStringLiteral("MANTENIMIENTO.EVIDENCIAS.DELETE"));
        return ids;
    }
    if (accessLevel == QLatin1String("LEVEL_2A"))
        return toSet(kLevel2AIds);
    // Reached by LEVEL_2AA and also by an empty or unknown level, which therefore gets the
    // view-only list and not an empty set.
    return toSet(kLevel2AAIds);
}

// A row with allowed = 0 is skipped, not subtracted: a job role can add to the level's set but
// cannot take from it. Taking away is left to individual overrides.
QSet<QString> AuthStore::getRolePermissionIds(const QString &jobRoleId)
{
    return toSet(m_db.stringColumn(QStringLiteral("SELECT permission_id FROM role_permissions "
                                                  "WHERE job_role_id = ? AND allowed = 1"),
                                   {jobRoleId}, QStringLiteral("permission_id")));
}

QSet<QString> AuthStore::getEffectivePermissionIds(const QString &userId)
{
    // Deleted or inactive users and job roles count as they stand: callers
    // decide who may act; this only answers what the grants say.
    const Row user = m_db.db().queryOne(
        QStringLiteral("SELECT u.role, u.job_role_id, jr.access_level FROM users u "
                       "LEFT JOIN job_roles jr ON jr.id = u.job_role_id WHERE u.id = ?"),
        {userId});
    // An unknown user holds nothing, unlike a known user without a level, who gets the view-only
    // list.
    if (user.isEmpty())
        return {};
    const QString role = user.text(QStringLiteral("role"));
    // Both administrator roles return here, so individual overrides, denials included, do not
    // affect them.
    if (role == QLatin1String("SUPER_ADMIN") || role == QLatin1String("SECTION_ADMIN"))
        return allCatalogIds();

    // A user without a job role has a NULL access_level from the LEFT JOIN, which reads as empty
    // text and leads to the view-only list.
    QSet<QString> ids = getAccessLevelPermissionIds(user.text(QStringLiteral("access_level")));
    const QString jobRoleId = user.text(QStringLiteral("job_role_id"));
    if (!jobRoleId.isEmpty())
        ids.unite(getRolePermissionIds(jobRoleId));

    const QList<Row> overrides = m_db.db().query(
        QStringLiteral(
            "SELECT permission_id, allowed FROM individual_permissions WHERE user_id = ?"),
        {userId});
    // Overrides must come after the level and role sets, or a denial could be undone by a later
    // grant. If the role grants an id and the override has allowed = 0, the id is gone; a NULL
    // allowed also removes it.
    for (const Row &row : overrides) {
        const QString id = row.text(QStringLiteral("permission_id"));
        if (row.integer(QStringLiteral("allowed"), 0) == 1)
            ids.insert(id);
        else
            ids.remove(id);
    }
    return ids;
}

// Goes by role and level alone, so individual permissions do not change the answer. It reads the
// session's record, so a change in the users table counts once that record is loaded again.
bool AuthStore::canChangeOperationalState()
{
    m_db.db();
    const std::optional<AppUser> &user = m_db.currentUser();
    if (!user)
        return false;
    return user->isSuperAdmin() || user->isSectionAdmin() ||
           user->accessLevel == QLatin1String("LEVEL_1");
}

// Lists the catalog entries of an area in display order, without regard to who holds them. Modules
// come by rank, then by name, and actions by a rank that depends on their module; rank 20 sends
// unlisted codes to the end, where names order them. In MANTENIMIENTO, OT has rank 7 and comes
// before VEHICULO at 20; in other areas all modules have 20 and go by name.
QList<PermissionItem> AuthStore::getPermissionsForArea(const QString &areaCode,
                                                       const QString &branchId)
{
    // An empty branch id is bound as NULL, and branch_id = NULL is never true in SQL, so just the
    // entries common to all branches come back.
    const QList<Row> rows = m_db.db().query(
        QStringLiteral(
            "SELECT id, area_code, module_code, module_name, action_code, action_name "
            "FROM permission_catalog WHERE area_code = ? AND (branch_id IS NULL OR branch_id = ?) "
            "ORDER BY "
            "CASE WHEN area_code = 'MANTENIMIENTO' THEN CASE module_code "
            "  WHEN 'CUADRILLAS' THEN 1 WHEN 'ENTREGABLES' THEN 2 WHEN 'EVIDENCIAS' THEN 3 "
            "  WHEN 'PERSONAL_OT' THEN 4 WHEN 'PROGRAMACION' THEN 5 "
            "  WHEN 'SOLICITUD_ALMACEN' THEN 6 WHEN 'OT' THEN 7 ELSE 20 END "
            "ELSE 20 END, "
            "module_name COLLATE NOCASE, "
            "CASE "
            "  WHEN module_code = 'CUADRILLAS' THEN CASE action_code "
            "    WHEN 'CREATE' THEN 1 WHEN 'VIEW' THEN 2 WHEN 'REASSIGN' THEN 3 "
            "    WHEN 'REQUEST' THEN 4 WHEN 'EDIT' THEN 5 WHEN 'DELETE' THEN 6 ELSE 20 END "
            "  WHEN module_code IN ('ENTREGABLES', 'EVIDENCIAS') THEN CASE action_code "
            "    WHEN 'CREATE' THEN 1 WHEN 'VIEW' THEN 2 WHEN 'EDIT' THEN 3 "
            "    WHEN 'APPROVE_RETURN' THEN 4 WHEN 'REQUEST' THEN 5 WHEN 'DELETE' THEN 6 "
            "    WHEN 'DOWNLOAD' THEN 7 ELSE 20 END "
            "  WHEN module_code = 'PERSONAL_OT' THEN CASE action_code "
            "    WHEN 'CREATE' THEN 1 WHEN 'VIEW' THEN 2 WHEN 'ASSIGN' THEN 3 "
            "    WHEN 'REQUEST' THEN 4 WHEN 'EDIT' THEN 5 WHEN 'DELETE' THEN 6 ELSE 20 END "
            "  WHEN module_code = 'PROGRAMACION' THEN CASE action_code "
            "    WHEN 'CREATE' THEN 1 WHEN 'VIEW' THEN 2 WHEN 'EDIT' THEN 3 "
            "    WHEN 'REASSIGN' THEN 4 WHEN 'DELETE' THEN 5 WHEN 'DOWNLOAD' THEN 6 ELSE 20 END "
            "  WHEN module_code = 'SOLICITUD_ALMACEN' THEN CASE action_code "
            "    WHEN 'CREATE_ORDER' THEN 1 WHEN 'EDIT_ORDER' THEN 2 WHEN 'DELETE_ORDER' THEN 3 "
            "    WHEN 'RECEIVE' THEN 4 WHEN 'APPROVE' THEN 5 WHEN 'VIEW_INVENTORY' THEN 6 "
            "    WHEN 'DISPATCH' THEN 7 WHEN 'REQUEST' THEN 8 WHEN 'DOWNLOAD' THEN 9 ELSE 20 END "
            "  WHEN module_code = 'OT' THEN CASE action_code "
            "    WHEN 'CREATE' THEN 1 WHEN 'VIEW' THEN 2 WHEN 'ASSIGN' THEN 3 "
            "    WHEN 'REASSIGN' THEN 4 WHEN 'EDIT' THEN 5 WHEN 'DELETE' THEN 6 "
            "    WHEN 'DOWNLOAD' THEN 7 ELSE 20 END "
            "  ELSE CASE action_code "
            "    WHEN 'CREATE' THEN 1 WHEN 'VIEW' THEN 2 WHEN 'EDIT' THEN 3 "
            "    WHEN 'APPROVE' THEN 4 WHEN 'DELETE' THEN 5 WHEN 'DOWNLOAD' THEN 6 ELSE 20 END "
            "END, "
            "action_name COLLATE NOCASE"),
        {areaCode, branchId.isEmpty() ? QVariant() : QVariant(branchId)});
    QList<PermissionItem> items;
    items.reserve(rows.size());
    for (const Row &row : rows)
        items.append(PermissionItem::fromRow(row));
    return items;
}
