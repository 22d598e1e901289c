/*
 * Arms a set of SQLite temp triggers for as long as a MergeGuard object lives, so that writes on
 * its connection that would alter audit history or touch the super admin's account are aborted.
 * The triggers stay on the connection and read their switches from a one-row temp table, which the
 * constructor sets and the destructor clears. A separate function hands the super admin's stored
 * login, salt and hash to the installation config.
 */
#include "services/sync/merge_guard.h"

#include "data/installation_config.h"
#include "data/local_database.h"
#include "data/sqlite.h"

namespace {

// Order matters: the table and its single row come first because the triggers read them. The audit
// triggers need only active = 1; the users triggers need active * from_client = 1, so both flags.
// IS NOT treats NULL as a value, so a change to or from NULL is caught, while an audit update that
// leaves the listed columns equal passes.
const char *const kGuardStatements[] = {
    "CREATE TEMP TABLE IF NOT EXISTS merge_guard (active INTEGER NOT NULL, "
    "from_client INTEGER NOT NULL)",
    "INSERT INTO temp.merge_guard (active, from_client) SELECT 0, 0 "
    "WHERE NOT EXISTS (SELECT 1 FROM temp.merge_guard)",
    "CREATE TEMP TRIGGER IF NOT EXISTS merge_guard_audit_update BEFORE UPDATE ON main.audit_logs "
    "WHEN (SELECT active FROM temp.merge_guard) = 1 AND ("
    "NEW.id IS NOT OLD.id OR NEW.actor_user_id IS NOT OLD.actor_user_id "
    "OR NEW.actor_name IS NOT OLD.actor_name OR NEW.action IS NOT OLD.action "
    "OR NEW.entity_type IS NOT OLD.entity_type OR NEW.entity_id IS NOT OLD.entity_id "
    "OR NEW.description IS NOT OLD.description OR NEW.previous_value IS NOT OLD.previous_value "
    "OR NEW.new_value IS NOT OLD.new_value OR NEW.created_at IS NOT OLD.created_at) "
    "BEGIN SELECT RAISE(ABORT, 'REGISTRO DE AUDITORÍA INALTERABLE'); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS merge_guard_audit_delete BEFORE DELETE ON main.audit_logs "
    "WHEN (SELECT active FROM temp.merge_guard) = 1 "
    "BEGIN SELECT RAISE(ABORT, 'REGISTRO DE AUDITORÍA INALTERABLE'); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS merge_guard_users_insert BEFORE INSERT ON main.users "
    "WHEN (SELECT active * from_client FROM temp.merge_guard) = 1 "
    "AND (NEW.role = 'SUPER_ADMIN' OR NEW.id = 'local-super-admin') "
    "BEGIN SELECT RAISE(ABORT, 'CUENTA PROTEGIDA'); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS merge_guard_users_update BEFORE UPDATE ON main.users "
    "WHEN (SELECT active * from_client FROM temp.merge_guard) = 1 "
    "AND (OLD.id = 'local-super-admin' OR OLD.role = 'SUPER_ADMIN' OR NEW.role = 'SUPER_ADMIN' "
    "OR NEW.id = 'local-super-admin') "
    "BEGIN SELECT RAISE(ABORT, 'CUENTA PROTEGIDA'); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS merge_guard_users_delete BEFORE DELETE ON main.users "
    "WHEN (SELECT active * from_client FROM temp.merge_guard) = 1 "
    "AND (OLD.id = 'local-super-admin' OR OLD.role = 'SUPER_ADMIN') "
    "BEGIN SELECT RAISE(ABORT, 'CUENTA PROTEGIDA'); END",
};

// The trigger texts above spell out this same id, so the two must change together.
const QString kSuperAdminId = QStringLiteral("local-super-admin");

} // namespace

MergeGuard::MergeGuard(Connection &sql, bool fromMaster)
    : m_sql(sql)
{
    // Made once per connection; a store without the tables (a test's bare
    // copy) has nothing to guard.
    if (!sql.scalar(QStringLiteral("SELECT 1 FROM sqlite_temp_master WHERE type = 'trigger' "
                                   "AND name = 'merge_guard_users_delete'"))
             .isValid()) {
        if (!sql.tableExists(QStringLiteral("users")) ||
            !sql.tableExists(QStringLiteral("audit_logs")))
            return;
        for (const char *statement : kGuardStatements)
            sql.exec(QString::fromUtf8(statement));
    }
    // Runs for each guard, since the triggers outlive the one that made them. With fromMaster true
    // the product is 1 * 0 = 0: the users triggers stay idle while the audit ones still act.
    sql.execute(QStringLiteral("UPDATE temp.merge_guard SET active = 1, from_client = ?"),
                {qint64(fromMaster ? 0 : 1)});
}

MergeGuard::~MergeGuard()
{
    // An exception leaving a destructor would end the process, so a failed disarm is swallowed
    // here.
    try {
        if (m_sql.isOpen())
            m_sql.exec(QStringLiteral("UPDATE temp.merge_guard SET active = 0, from_client = 0 "
                                      "WHERE active <> 0"));
    } catch (...) {
        // Nothing to guard without the table.
    }
}

void adoptMasterSuperAdmin(LocalDatabase &db)
{
    const Row row = db.db().queryOne(
        QStringLiteral("SELECT username, password_salt, password_hash FROM users "
                       "WHERE id = ? AND role = 'SUPER_ADMIN' AND is_active = 1"),
        {kSuperAdminId});
    if (row.isEmpty())
        return;
    const QString login = row.text(QStringLiteral("username"));
    const QString salt = row.text(QStringLiteral("password_salt"));
    const QString digest = row.text(QStringLiteral("password_hash"));
    // The three values are handed over together or not at all. Trimming serves only this test; the
    // login is passed on as stored.
    if (login.trimmed().isEmpty() || salt.isEmpty() || digest.isEmpty())
        return;
    InstallationConfig::adoptSuperAdmin(login, salt, digest);
}
