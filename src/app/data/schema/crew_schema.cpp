/*
 * Takes the database through four schema steps, builds 29, 32, 33 and 35, which have to run in
 * that order because later ones alter or reference tables made by earlier ones. Build 29 does the
 * most: it adds columns, creates the crew and follow-up tables, repairs memberships so that a
 * unique index can be built, and then rewrites access levels, crew names and order statuses. Build
 * 32 extends those crews, build 33 adds activity groups, and build 35 links routes to those
 * groups. Apart from the access levels, which a stored setting guards, the data updates select
 * only rows that still need changing, so repeating them is harmless to rows already converted.
 */
#include "data/local_database.h"
#include "data/schema/schema_chain.h"

#include <QStringList>

#include <initializer_list>

namespace schema {

namespace {

// True when every fragment occurs in the text, one after the other without
// overlapping: the text matches the LIKE pattern '%first%second%...'.
bool containsInOrder(const QString &text, std::initializer_list<const char *> fragments)
{
    // First position not yet used by an earlier fragment. For "COORDINADOR LOG" the first fragment
    // is found at 0 and moves this to 11, so "LOG" is found at 12 and the result is true. For "LOG
    // COORDINADOR" the second search starts at 15, the end of the text, and fails.
    qsizetype from = 0;
    for (const char *fragment : fragments) {
        // Some fragments contain É or Í, which are two bytes each in UTF-8. Reading them as
        // Latin-1 would give two wrong characters and the fragment would not match.
        const QString needle = QString::fromUtf8(fragment);
        const qsizetype at = text.indexOf(needle, from);
        if (at < 0)
            return false;
        // Continuing after the whole match, not one character later, is what keeps fragments from
        // overlapping.
        from = at + needle.size();
    }
    // An empty fragment list also ends here and counts as a match.
    return true;
}

// The access level a job role gets from its name when levels are first
// introduced; the first matching rule wins.
QString accessLevelForJobRoleName(const QString &name)
{
    // Makes the rules independent of letter case. Accents survive toUpper, which is why some rules
    // below list both an accented and a plain spelling.
    const QString text = name.toUpper();
    // The specific coordinator rules have to stand before the plain COORDINADOR rule, which would
    // otherwise claim every one of them.
    if (containsInOrder(text, {"COORDINADOR", "ALMAC"}) ||
        containsInOrder(text, {"COORDINADOR", "LOG"}))
        return QStringLiteral("LEVEL_1A");
    // The stem has no ending, so "ALMACENISTA" and its plural both match. A name that has
    // COORDINADOR before it was already taken by the rule above, since "ALMAC" is contained in
    // this stem.
    if (containsInOrder(text, {"ALMACENIST"}))
        return QStringLiteral("LEVEL_1AA");
    // Word order counts: "COORDINADOR HSE" gets LEVEL_1B, whereas "HSE COORDINADOR" fails here and
    // falls through to LEVEL_1.
    if (containsInOrder(text, {"COORDINADOR", "HSE"}))
        return QStringLiteral("LEVEL_1B");
    // Both words are needed. A "TECNICO" without HSE after it passes on to the later rules and, if
    // none matches, ends at LEVEL_2AA.
    if (containsInOrder(text, {"TECNIC", "HSE"}) || containsInOrder(text, {"TÉCNIC", "HSE"}))
        return QStringLiteral("LEVEL_1BB");
    // Catches the coordinators that none of the specific rules above accepted.
    if (containsInOrder(text, {"COORDINADOR"}))
        return QStringLiteral("LEVEL_1");
    if (containsInOrder(text, {"JEFE", "CUADRILLA"}) || containsInOrder(text, {"LIDER"}) ||
        containsInOrder(text, {"LÍDER"}))
        return QStringLiteral("LEVEL_2A");
    // Same value as the default of the access_level column in createBuild29Schema, so an
    // unrecognised name and a role inserted without a level end up equal.
    return QStringLiteral("LEVEL_2AA");
}

// Each definition is a column name followed by its SQL type and constraints. Missing tables are
// not created here, so the table has to exist before the call.
void ensureColumns(LocalDatabase &db, const QString &table, const QStringList &definitions)
{
    for (const QString &definition : definitions)
        db.ensureColumn(table, definition);
}

// Runs before the index statements of createBuild29Schema, which name these tables. Types come
// before slots and crews, and crews before memberships and scheduled changes, following the
// references.
void createCrewTables(Connection &c)
{
    // The unique pair ignores deleted_at, so a type marked as deleted still holds its name within
    // the branch.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS crew_types (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL REFERENCES branches(id),
        name TEXT NOT NULL,
        includes_hse INTEGER NOT NULL DEFAULT 0,
        is_active INTEGER NOT NULL DEFAULT 1,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        deleted_at TEXT,
        UNIQUE(branch_id, name)
    );)"));
    // One row can stand for several equal places through quantity. job_role_id is nullable, so a
    // slot may be described by its kind alone.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS crew_type_slots (
        id TEXT PRIMARY KEY,
        crew_type_id TEXT NOT NULL REFERENCES crew_types(id),
        kind TEXT NOT NULL,
        job_role_id TEXT REFERENCES job_roles(id),
        quantity INTEGER NOT NULL DEFAULT 1,
        created_at TEXT NOT NULL
    );)"));
    // Names are deliberately free of a unique constraint in this table: renameCrewsAfterLeaders
    // copies the leaders' full names, and two leaders may share one.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS crews (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL REFERENCES branches(id),
        crew_type_id TEXT NOT NULL REFERENCES crew_types(id),
        name TEXT NOT NULL,
        status TEXT NOT NULL DEFAULT 'ACTIVE',
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        archived_at TEXT
    );)"));
    // A membership is open while effective_until is NULL. Closed rows stay as history, so moving
    // someone means ending one row and inserting another, in that order, because of the unique
    // index built in createBuild29Schema.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS crew_memberships (
        id TEXT PRIMARY KEY,
        crew_id TEXT NOT NULL REFERENCES crews(id),
        user_id TEXT NOT NULL REFERENCES users(id),
        role_kind TEXT NOT NULL,
        slot_job_role_id TEXT REFERENCES job_roles(id),
        effective_from TEXT NOT NULL,
        effective_until TEXT,
        changed_by TEXT NOT NULL,
        change_reason TEXT,
        created_at TEXT NOT NULL
    );)"));
    // Only crew_id is a checked reference; the two user ids are plain text, so the database
    // accepts values that match no user.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS scheduled_crew_changes (
        id TEXT PRIMARY KEY,
        crew_id TEXT NOT NULL REFERENCES crews(id),
        action TEXT NOT NULL,
        current_user_id TEXT,
        proposed_user_id TEXT,
        role_kind TEXT,
        effective_date TEXT NOT NULL,
        reason TEXT,
        status TEXT NOT NULL DEFAULT 'PENDING',
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        applied_at TEXT
    );)"));
}

// These tables reference users, branches, work_orders and warehouse_catalog_items, none of which
// is created here; they must come from earlier steps.
void createWorkOrderFollowUpTables(Connection &c)
{
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS system_notifications (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        type TEXT NOT NULL,
        title TEXT NOT NULL,
        body TEXT NOT NULL,
        entity_type TEXT,
        entity_id TEXT,
        created_at TEXT NOT NULL,
        read_at TEXT,
        sync_status TEXT NOT NULL DEFAULT 'PENDING'
    );)"));
    // Several updates for the same order and day are allowed. Readers can tell them apart by
    // created_at, the last column of idx_progress_order.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS work_order_progress_updates (
        id TEXT PRIMARY KEY,
        work_order_id TEXT NOT NULL REFERENCES work_orders(id),
        day_date TEXT NOT NULL,
        progress_percent INTEGER NOT NULL,
        scope_text TEXT NOT NULL,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        created_by_name TEXT NOT NULL
    );)"));
    // A revoked delegation keeps its unique key. Granting the same permission again for the same
    // order and person has to reuse the row, for example by clearing revoked_at.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS crew_delegations (
        id TEXT PRIMARY KEY,
        work_order_id TEXT NOT NULL REFERENCES work_orders(id),
        delegated_user_id TEXT NOT NULL REFERENCES users(id),
        permission_code TEXT NOT NULL,
        effective_from TEXT NOT NULL,
        effective_until TEXT,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        revoked_at TEXT,
        UNIQUE(work_order_id, delegated_user_id, permission_code)
    );)"));
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS warehouse_stock_entries (
        id TEXT PRIMARY KEY,
        catalog_item_id TEXT NOT NULL REFERENCES warehouse_catalog_items(id),
        quantity REAL NOT NULL,
        invoice_photo_path TEXT,
        notes TEXT,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL
    );)"));
    // The default '{}' is a valid empty JSON object, so a record inserted without content can
    // still be parsed.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS hse_records (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL REFERENCES branches(id),
        work_order_id TEXT REFERENCES work_orders(id),
        record_type TEXT NOT NULL,
        title TEXT NOT NULL,
        content_json TEXT NOT NULL DEFAULT '{}',
        attachment_path TEXT,
        status TEXT NOT NULL DEFAULT 'DRAFT',
        scheduled_at TEXT,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        deleted_at TEXT
    );)"));
    // One row per person and record; score, response and completion stay NULL until they are
    // filled in on that row.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS hse_record_assignments (
        id TEXT PRIMARY KEY,
        record_id TEXT NOT NULL REFERENCES hse_records(id),
        user_id TEXT NOT NULL REFERENCES users(id),
        status TEXT NOT NULL DEFAULT 'PENDING',
        score REAL,
        response_json TEXT,
        assigned_at TEXT NOT NULL,
        completed_at TEXT,
        UNIQUE(record_id, user_id)
    );)"));
}

// A person keeps only the newest of several open memberships: the older ones
// end at their own creation time. Runs before the unique index that forbids
// them, so files written by earlier releases still open.
void closeDuplicateOpenMemberships(Connection &c)
{
    // The comparison on created_at and then id is a strict order, so exactly one open row per
    // person has nothing newer and survives. With open rows a (time 1), b (time 2) and c (time 2),
    // a loses to both others, b loses to c by id, and c stays. An empty creation time is replaced
    // by the current time, and a reason already written is kept.
    c.execute(QStringLiteral(R"(UPDATE crew_memberships
        SET effective_until = CASE WHEN created_at IS NULL OR created_at = ''
                                   THEN datetime('now') ELSE created_at END,
            change_reason = CASE WHEN change_reason IS NULL OR TRIM(change_reason) = ''
                                 THEN 'NORMALIZACIÓN BUILD 29' ELSE change_reason END
        WHERE effective_until IS NULL
          AND EXISTS (SELECT 1 FROM crew_memberships AS newer
                      WHERE newer.user_id = crew_memberships.user_id
                        AND newer.effective_until IS NULL
                        AND (newer.created_at > crew_memberships.created_at
                             OR (newer.created_at = crew_memberships.created_at
                                 AND newer.id > crew_memberships.id))))"));
}

// Once: every job role's access level from its name. Levels edited later are
// left alone because the flag stays set.
void deriveAccessLevelsOnce(LocalDatabase &db)
{
    // A missing or different value counts as not done. Clearing this setting would make the next
    // start overwrite levels that were edited by hand.
    if (db.readSetting(QStringLiteral("access_levels_build29")) == QLatin1String("1"))
        return;
    Connection &c = db.db();
    // Groups the level updates with the flag, so that a stop halfway does not leave the flag set
    // over roles that were not converted.
    Transaction tx(c);
    // The roles are read into a list first, so no query is still stepping through job_roles while
    // the loop updates it.
    const QList<Row> roles = c.query(QStringLiteral("SELECT id, name FROM job_roles"));
    Statement update(c, QStringLiteral("UPDATE job_roles SET access_level = ? WHERE id = ?"));
    for (const Row &role : roles) {
        // The statement is prepared once and reused, so it has to be reset before new values are
        // bound. The values follow the order of the question marks: level, then id.
        update.reset();
        update.bindAll({accessLevelForJobRoleName(role.text(QStringLiteral("name"))),
                        role.value(QStringLiteral("id"))});
        update.execute();
    }
    // Written before the commit on purpose: after it, an interruption between the two would cause
    // a second conversion.
    db.writeSetting(QStringLiteral("access_levels_build29"), QStringLiteral("1"));
    tx.commit();
}

// Every active crew is named after its present leader (the open LEADER
// membership with the latest start). Only names that differ are written.
void renameCrewsAfterLeaders(LocalDatabase &db)
{
    Connection &c = db.db();
    // The subquery gives NULL when a crew has no open LEADER row or its user is missing. Creation
    // time and id break ties between equal start dates, so the choice of leader is the same on
    // every run.
    const QList<Row> crews = c.query(QStringLiteral(R"(SELECT c.id, c.name,
            (SELECT u.full_name FROM crew_memberships m JOIN users u ON u.id = m.user_id
             WHERE m.crew_id = c.id AND m.role_kind = 'LEADER' AND m.effective_until IS NULL
             ORDER BY m.effective_from DESC, m.created_at DESC, m.id DESC LIMIT 1) AS leader_name
        FROM crews c WHERE c.status = 'ACTIVE')"));
    // Collecting the changes first means that a run with nothing to rename opens no transaction
    // and writes nothing.
    QList<QPair<QString, QString>> renames; // crew id, new name
    for (const Row &crew : crews) {
        // A crew without a present leader keeps the name it has.
        if (crew.isNull(QStringLiteral("leader_name")))
            continue;
        // The comparison uses the converted name, the same form that is stored, so a crew renamed
        // once is not written again at the next run. A name typed by hand for a crew with a leader
        // is replaced here.
        const QString name = LocalDatabase::upper(crew.text(QStringLiteral("leader_name")));
        if (name != crew.text(QStringLiteral("name")))
            renames.append({crew.text(QStringLiteral("id")), name});
    }
    if (renames.isEmpty())
        return;
    Transaction tx(c);
    Statement update(c, QStringLiteral("UPDATE crews SET name = ? WHERE id = ?"));
    for (const auto &[id, name] : std::as_const(renames)) {
        update.reset();
        update.bindAll({name, id});
        update.execute();
    }
    tx.commit();
}

} // namespace

// The order is essential: columns and tables first, then the indexes over them, then the updates
// that read them. The unique membership index sits between the repair that makes it possible and
// the renaming that relies on single memberships.
void createBuild29Schema(LocalDatabase &db)
{
    Connection &c = db.db();

    // Existing roles first receive the default, which SQLite requires for an added NOT NULL
    // column; deriveAccessLevelsOnce then replaces it according to the name.
    db.ensureColumn(QStringLiteral("job_roles"),
                    QStringLiteral("access_level TEXT NOT NULL DEFAULT 'LEVEL_2AA'"));
    // crew_id has no REFERENCES clause, so the database does not check that an order's crew
    // exists.
    ensureColumns(db, QStringLiteral("work_orders"),
                  {QStringLiteral("crew_id TEXT"),
                   QStringLiteral("progress_percent INTEGER NOT NULL DEFAULT 0"),
                   QStringLiteral("started_at TEXT"), QStringLiteral("started_by TEXT"),
                   QStringLiteral("progress_updated_at TEXT"),
                   QStringLiteral("progress_updated_by TEXT")});
    // The table comes from createV8Schema, which therefore has to run earlier.
    db.ensureColumn(QStringLiteral("work_order_support_crews"),
                    QStringLiteral("source_crew_id TEXT"));
    ensureColumns(db, QStringLiteral("warehouse_catalog_items"),
                  {QStringLiteral("description TEXT"), QStringLiteral("technical_sheet_path TEXT"),
                   QStringLiteral("safety_sheet_path TEXT"), QStringLiteral("brand TEXT"),
                   QStringLiteral("serial_number TEXT"), QStringLiteral("supplier TEXT"),
                   QStringLiteral("power_type TEXT"), QStringLiteral("assigned_to TEXT"),
                   QStringLiteral("photo_paths_json TEXT NOT NULL DEFAULT '[]'"),
                   QStringLiteral("group_name TEXT"), QStringLiteral("entry_observations TEXT")});

    createCrewTables(c);
    createWorkOrderFollowUpTables(c);

    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_crew_type_branch "
                          "ON crew_types(branch_id, is_active);"));
    c.exec(
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_crew_branch ON crews(branch_id, status);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_crew_member_active "
                          "ON crew_memberships(user_id, effective_until);"));

    // Without this repair, a person with two open memberships would make the next statement fail.
    closeDuplicateOpenMemberships(c);
    // Partial index: it covers open rows only, so a person may have any number of closed
    // memberships but one open one across all crews.
    c.exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS idx_crew_member_single_active "
                          "ON crew_memberships(user_id) WHERE effective_until IS NULL;"));

    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_system_notification_user "
                          "ON system_notifications(user_id, read_at, created_at);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_progress_order "
                          "ON work_order_progress_updates(work_order_id, day_date, created_at);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_hse_branch_type "
                          "ON hse_records(branch_id, record_type, deleted_at);"));

    deriveAccessLevelsOnce(db);
    // Runs after the duplicates are closed, so a leader who has moved on no longer gives a name to
    // the former crew.
    renameCrewsAfterLeaders(db);
    // Not guarded by a setting: any order found with the old status is converted each time this
    // step runs.
    c.execute(QStringLiteral("UPDATE work_orders SET status = 'PENDING_ASSIGNMENT' "
                             "WHERE status = 'PROGRAMMED'"));
}

// Worker qualifications, crew vehicle and driver.
void createBuild32Schema(LocalDatabase &db)
{
    // Needs crews, crew_memberships and scheduled_crew_changes from createBuild29Schema and
    // daily_program_entries from createV8Schema, since it only adds columns and indexes to them.
    Connection &c = db.db();
    ensureColumns(db, QStringLiteral("users"),
                  {QStringLiteral("license_categories_json TEXT"),
                   QStringLiteral("height_roles_json TEXT"),
                   QStringLiteral("confined_roles_json TEXT")});
    ensureColumns(db, QStringLiteral("crews"),
                  {QStringLiteral("vehicle_item_id TEXT"), QStringLiteral("driver_user_id TEXT")});
    db.ensureColumn(QStringLiteral("daily_program_entries"),
                    QStringLiteral("vehicle_driver_user_id TEXT"));
    db.ensureColumn(QStringLiteral("scheduled_crew_changes"),
                    QStringLiteral("expected_source_crew_id TEXT"));
    // A vehicle can belong to one ACTIVE crew at a time. Crews in another status may keep the same
    // vehicle id, but setting such a crew back to ACTIVE fails while another active crew holds
    // that vehicle.
    c.exec(QStringLiteral(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_crew_vehicle_active ON crews(vehicle_item_id) "
        "WHERE status = 'ACTIVE' AND vehicle_item_id IS NOT NULL;"));
    // The reads of a crew's members and of the orders and programme lines it
    // holds go by crew and by order.
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_crew_member_crew "
                          "ON crew_memberships(crew_id, effective_until);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_work_orders_crew "
                          "ON work_orders(crew_id, status);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_program_entry_order "
                          "ON daily_program_entries(work_order_id, program_id);"));

    // An open membership without a slot role takes its member's job role. A
    // user row may name a job role that no longer exists; such a membership is
    // left without one rather than breaking the foreign key at start-up.
    c.execute(QStringLiteral(R"(UPDATE crew_memberships
        SET slot_job_role_id = (SELECT u.job_role_id FROM users u WHERE u.id = crew_memberships.user_id)
        WHERE effective_until IS NULL AND slot_job_role_id IS NULL
          AND EXISTS (SELECT 1 FROM users u JOIN job_roles r ON r.id = u.job_role_id
                      WHERE u.id = crew_memberships.user_id))"));
}

// Temporary personnel functions (route walkers, inspectors, client support).
void createBuild33Schema(LocalDatabase &db)
{
    Connection &c = db.db();
    // With default 1, every role already stored counts as needing programming until it is changed.
    db.ensureColumn(QStringLiteral("job_roles"),
                    QStringLiteral("needs_programming INTEGER NOT NULL DEFAULT 1"));
    // work_order_id is optional, so a group can exist without an order.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS personnel_activity_groups (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL REFERENCES branches(id),
        activity_type TEXT NOT NULL,
        name TEXT NOT NULL,
        work_order_id TEXT REFERENCES work_orders(id),
        status TEXT NOT NULL DEFAULT 'ACTIVE',
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        archived_at TEXT
    );)"));
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS personnel_activity_members (
        id TEXT PRIMARY KEY,
        group_id TEXT NOT NULL REFERENCES personnel_activity_groups(id),
        user_id TEXT NOT NULL REFERENCES users(id),
        assigned_at TEXT NOT NULL,
        assigned_by TEXT NOT NULL,
        removed_at TEXT,
        removed_by TEXT
    );)"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_personnel_activity_groups_branch "
                          "ON personnel_activity_groups(branch_id, activity_type, status);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_personnel_activity_groups_order "
                          "ON personnel_activity_groups(work_order_id, status);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_personnel_activity_members_group "
                          "ON personnel_activity_members(group_id, removed_at);"));
    // A person can be active in only one group, whatever its type or branch. Leaving sets
    // removed_at and frees the person; a return is a new row, so earlier stays are preserved.
    c.exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS idx_personnel_activity_member_active "
                          "ON personnel_activity_members(user_id) WHERE removed_at IS NULL;"));
}

// Inspection routes and their assignment to route walkers' groups.
void createBuild35Schema(LocalDatabase &db)
{
    // Has to follow createBuild33Schema, whose personnel_activity_groups table the assignments
    // reference.
    Connection &c = db.db();
    // Unlike an activity group, a route must name its work order.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS inspection_routes (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL REFERENCES branches(id),
        work_order_id TEXT NOT NULL REFERENCES work_orders(id),
        gas_pipeline TEXT NOT NULL,
        frequency TEXT NOT NULL,
        status TEXT NOT NULL DEFAULT 'ACTIVE',
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        archived_at TEXT
    );)"));
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS inspection_route_assignments (
        id TEXT PRIMARY KEY,
        route_id TEXT NOT NULL REFERENCES inspection_routes(id),
        personnel_group_id TEXT NOT NULL REFERENCES personnel_activity_groups(id),
        assigned_at TEXT NOT NULL,
        assigned_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        removed_at TEXT,
        removed_by TEXT
    );)"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_inspection_routes_branch "
                          "ON inspection_routes(branch_id, status, updated_at);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_inspection_routes_order "
                          "ON inspection_routes(work_order_id, status);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_inspection_route_assignments_group "
                          "ON inspection_route_assignments(personnel_group_id, removed_at);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_inspection_route_assignments_route "
                          "ON inspection_route_assignments(route_id, removed_at);"));
    // Uniqueness covers the pair, not the route alone: a route may have several groups and a group
    // several routes, but the same pair can be open only once. Setting removed_at allows it to be
    // assigned again.
    c.exec(QStringLiteral(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_inspection_route_assignment_active "
        "ON inspection_route_assignments(route_id, personnel_group_id) WHERE removed_at IS NULL;"));
}

} // namespace schema
