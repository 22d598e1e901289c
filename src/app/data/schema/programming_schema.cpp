/*
 * Brings the tables behind daily programming up to date in a single pass over the store. Tables
 * that already exist gain columns, the work week and group tables are created if absent, and the
 * indexes come last because they name columns added earlier in the same pass. No row is rewritten
 * here, so older rows take their values from the column defaults.
 */
#include "data/local_database.h"
#include "data/schema/schema_chain.h"

namespace schema {

// Programme modes and copy source, the branch work week and the extraordinary
// groups of a day. Every statement only adds what is missing.
void createBuild62Schema(LocalDatabase &db)
{
    Connection &c = db.db();
    // SQLite accepts a new NOT NULL column on an existing table only with a non-null default, so
    // programmes already stored read as NORMAL.
    db.ensureColumn(QStringLiteral("daily_programs"),
                    QStringLiteral("program_mode TEXT NOT NULL DEFAULT 'NORMAL'"));
    db.ensureColumn(QStringLiteral("daily_programs"),
                    QStringLiteral("copied_from_program_id TEXT"));
    // Plain text without a foreign key: the database does not check that the group exists. Entries
    // outside a group hold NULL.
    db.ensureColumn(QStringLiteral("daily_program_entries"),
                    QStringLiteral("extraordinary_group_id TEXT"));

    // The key allows one row per branch and weekday. The table itself does not limit the weekday
    // number or compare the times, so writers must.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS branch_work_schedules (
        branch_id TEXT NOT NULL REFERENCES branches(id),
        weekday INTEGER NOT NULL,
        is_working INTEGER NOT NULL DEFAULT 1,
        start_time TEXT,
        end_time TEXT,
        break_start TEXT,
        break_end TEXT,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        PRIMARY KEY (branch_id, weekday)
    );)"));

    // Leader and driver are checked by foreign keys; the members sit in one JSON text, where the
    // database cannot check the ids.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS extraordinary_program_groups (
        id TEXT PRIMARY KEY,
        program_id TEXT NOT NULL REFERENCES daily_programs(id),
        work_order_id TEXT NOT NULL REFERENCES work_orders(id),
        name TEXT NOT NULL,
        reason TEXT NOT NULL,
        start_time TEXT,
        end_time TEXT,
        vehicle_item_id TEXT REFERENCES warehouse_catalog_items(id),
        leader_user_id TEXT REFERENCES users(id),
        driver_user_id TEXT REFERENCES users(id),
        member_user_ids_json TEXT NOT NULL DEFAULT '[]',
        notes TEXT,
        status TEXT NOT NULL DEFAULT 'ACTIVE',
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        completed_at TEXT
    );)"));
    // Groups written before the member list existed get it appended.
    db.ensureColumn(QStringLiteral("extraordinary_program_groups"),
                    QStringLiteral("member_user_ids_json TEXT NOT NULL DEFAULT '[]'"));

    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_extra_program_group_program "
                          "ON extraordinary_program_groups(program_id, status);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_extra_program_group_order "
                          "ON extraordinary_program_groups(work_order_id);"));
    // Needs the column added at the top of this function; on a store without it, creating the
    // index would fail.
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_program_entry_extra_group "
                          "ON daily_program_entries(extraordinary_group_id);"));
}

} // namespace schema
