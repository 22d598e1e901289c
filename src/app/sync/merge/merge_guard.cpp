#include "sync/merge/merge_guard.h"

#include "base/errors.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "data/sqlite.h"

#include <sqlite3.h>

namespace {

// What the triggers ask: 0 outside a merge, 1 inside a merge of the master's
// copy, 2 inside a merge of a client's. Kept per thread: a connection never
// leaves the thread that opened it, and its triggers run on that thread. No
// row is written for it, so a merge that changes nothing commits nothing.
thread_local int t_mergeGuard = 0;

void mergeGuardState(sqlite3_context *context, int, sqlite3_value **)
{
    sqlite3_result_int(context, t_mergeGuard);
}

const char *const kGuardTriggers[] = {
    "CREATE TEMP TRIGGER IF NOT EXISTS merge_guard_audit_update BEFORE UPDATE ON main.audit_logs "
    "WHEN vekaro_merge_guard() > 0 AND ("
    "NEW.id IS NOT OLD.id OR NEW.actor_user_id IS NOT OLD.actor_user_id "
    "OR NEW.actor_name IS NOT OLD.actor_name OR NEW.action IS NOT OLD.action "
    "OR NEW.entity_type IS NOT OLD.entity_type OR NEW.entity_id IS NOT OLD.entity_id "
    "OR NEW.description IS NOT OLD.description OR NEW.previous_value IS NOT OLD.previous_value "
    "OR NEW.new_value IS NOT OLD.new_value OR NEW.created_at IS NOT OLD.created_at) "
    "BEGIN SELECT RAISE(ABORT, 'REGISTRO DE AUDITORÍA INALTERABLE'); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS merge_guard_audit_delete BEFORE DELETE ON main.audit_logs "
    "WHEN vekaro_merge_guard() > 0 "
    "BEGIN SELECT RAISE(ABORT, 'REGISTRO DE AUDITORÍA INALTERABLE'); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS merge_guard_users_insert BEFORE INSERT ON main.users "
    "WHEN vekaro_merge_guard() = 2 "
    "AND (NEW.role = 'SUPER_ADMIN' OR NEW.id = 'local-super-admin') "
    "BEGIN SELECT RAISE(ABORT, 'CUENTA PROTEGIDA'); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS merge_guard_users_update BEFORE UPDATE ON main.users "
    "WHEN vekaro_merge_guard() = 2 "
    "AND (OLD.id = 'local-super-admin' OR OLD.role = 'SUPER_ADMIN' OR NEW.role = 'SUPER_ADMIN' "
    "OR NEW.id = 'local-super-admin') "
    "BEGIN SELECT RAISE(ABORT, 'CUENTA PROTEGIDA'); END",
    // Made last: its presence tells that the function and every trigger are there.
    "CREATE TEMP TRIGGER IF NOT EXISTS merge_guard_users_delete BEFORE DELETE ON main.users "
    "WHEN vekaro_merge_guard() = 2 "
    "AND (OLD.id = 'local-super-admin' OR OLD.role = 'SUPER_ADMIN') "
    "BEGIN SELECT RAISE(ABORT, 'CUENTA PROTEGIDA'); END",
};

const QString kSuperAdminId = QStringLiteral("local-super-admin");

} // namespace

bool isMergeGuardTrigger(std::string_view name)
{
    return name.starts_with("merge_guard_");
}

MergeGuard::MergeGuard(Connection &sql, bool fromMaster)
    : m_previous(t_mergeGuard)
{
    // Made once per connection; a store without the tables (a test's bare
    // copy) has nothing to guard.
    if (!sql.scalar(QStringLiteral("SELECT 1 FROM sqlite_temp_master WHERE type = 'trigger' "
                                   "AND name = 'merge_guard_users_delete'"))
             .isValid() &&
        sql.tableExists(QStringLiteral("users")) && sql.tableExists(QStringLiteral("audit_logs"))) {
        if (sqlite3_create_function_v2(sql.handle(), "vekaro_merge_guard", 0, SQLITE_UTF8,
                                       nullptr, &mergeGuardState, nullptr, nullptr,
                                       nullptr) != SQLITE_OK)
            throw SqlError(sqlite3_extended_errcode(sql.handle()),
                           QString::fromUtf8(sqlite3_errmsg(sql.handle())));
        for (const char *statement : kGuardTriggers)
            sql.exec(QString::fromUtf8(statement));
    }
    t_mergeGuard = fromMaster ? 1 : 2;
}

MergeGuard::~MergeGuard()
{
    t_mergeGuard = m_previous;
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
    if (login.trimmed().isEmpty() || salt.isEmpty() || digest.isEmpty())
        return;
    InstallationConfig::adoptSuperAdmin(login, salt, digest);
}
