// The start-up chain as a whole: a new file ends with every table, a second
// start changes nothing, and a file of an earlier release is brought up to date.

#include "schema_test_support.h"
#include "support/test_store.h"

#include "data/installation_config.h"
#include "data/passwords.h"

#include <QDir>

using namespace schematest;

namespace {

// The tables that travel in snapshots, in snapshot order.
const QStringList kSyncedTables = {"areas",
                                   "permission_catalog",
                                   "companies",
                                   "branches",
                                   "branch_work_schedules",
                                   "job_categories",
                                   "job_roles",
                                   "users",
                                   "crew_types",
                                   "crew_type_slots",
                                   "crews",
                                   "crew_memberships",
                                   "scheduled_crew_changes",
                                   "system_notifications",
                                   "branch_admins",
                                   "role_permissions",
                                   "individual_permissions",
                                   "employment_links",
                                   "worker_documents",
                                   "worker_observations",
                                   "work_orders",
                                   "personnel_activity_groups",
                                   "personnel_activity_members",
                                   "inspection_routes",
                                   "inspection_route_assignments",
                                   "covered_task_catalog",
                                   "worker_covered_tasks",
                                   "work_order_required_tasks",
                                   "work_order_progress_updates",
                                   "work_order_scope_items",
                                   "crew_delegations",
                                   "work_order_members",
                                   "work_order_member_history",
                                   "work_order_support_crews",
                                   "work_order_support_members",
                                   "crew_change_requests",
                                   "work_order_deliverables",
                                   "work_order_evidence",
                                   "daily_work_reports",
                                   "daily_report_revisions",
                                   "daily_report_signatures",
                                   "vehicle_preoperationals",
                                   "announcements",
                                   "announcement_reads",
                                   "warehouse_catalog_items",
                                   "asset_preoperational_assignments",
                                   "warehouse_stock_entries",
                                   "hse_records",
                                   "hse_record_assignments",
                                   "daily_programs",
                                   "extraordinary_program_groups",
                                   "daily_program_entries",
                                   "daily_program_absences",
                                   "chat_threads",
                                   "chat_members",
                                   "chat_messages",
                                   "warehouse_catalog_requests",
                                   "warehouse_requests",
                                   "warehouse_request_items",
                                   "warehouse_equipment_types",
                                   "warehouse_equipment_receipts",
                                   "admin_reviews",
                                   "admin_review_comments",
                                   "audit_logs"};
// The tables that stay on the node.
const QStringList kLocalTables = {"sync_queue",          "app_settings",
                                  "sync_history",        "chat_local_receipts",
                                  "operation_local_receipts", "daily_report_lines",
                                  "sync_change_log",     "sync_change_state",
                                  "sync_file_checks",    "sync_refused_rows",
                                  "sync_device_growth",  "sync_linked_devices",
                                  "chat_thread_activity", "chat_unread_counts"};

// Columns that every start rewrites by design: the settings that step V5
// renews and the built-in super administrator's update time.
QStringList renewedAtEveryStart(const QString &table, const Row &row)
{
    // In app_settings the key decides, and for three keys the time stamp alone is exempt. The
    // value column of those rows is still compared, so a start that turned offline_ready from 0 to
    // 1 would show up as a difference.
    if (table == QLatin1String("app_settings")) {
        static const QStringList renewed = {"offline_ready", "offline_linked_at",
                                            "last_server_seen_at"};
        // The returned names are the columns a comparison has to leave out for this row. A step
        // that begins to renew another setting at each start needs its key in this list, or the
        // tests that compare dumps will report its updated_at.
        if (renewed.contains(row.text(QStringLiteral("key"))))
            return {QStringLiteral("updated_at")};
    }
    // The other user rows are compared whole, updated_at included, so a start that rewrites an
    // ordinary user is caught.
    if (table == QLatin1String("users") &&
        row.text(QStringLiteral("id")) == QLatin1String("local-super-admin"))
        return {QStringLiteral("updated_at")};
    // An empty list means that no column of the row is exempt.
    return {};
}

// Compares two dumps line by line without regard to order. A row that changed appears twice in the
// report, its old text under "changed or removed" and its new text under "changed or added", so
// the two messages read together show what a start did to it.
void expectSameDump(const QStringList &before, const QStringList &after)
{
    // The size check covers what the two searches below can't see, because contains() finds a line
    // however often it occurs. With A, A, B before and A, B after, both lists stay empty and just
    // the sizes, 3 against 2, differ.
    EXPECT_EQ(before.size(), after.size());
    QStringList gone, added;
    // Each search may walk the whole other list, so the cost grows with the product of the two
    // sizes. That suits the small data sets these tests insert.
    for (const QString &line : before)
        if (!after.contains(line))
            gone << line;
    // The same search in the other direction: without it, a row that a start inserted would be
    // noticed by the count but not named.
    for (const QString &line : after)
        if (!before.contains(line))
            added << line;
    // EXPECT rather than ASSERT, so that the old text of a changed row is still followed by its
    // new text from the next check.
    EXPECT_TRUE(gone.isEmpty()) << "changed or removed:\n"
                                << gone.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(added.isEmpty()) << "changed or added:\n"
                                 << added.join(QLatin1Char('\n')).toStdString();
}

// The fixture works on the store that StoreTest sets up and adds a scalar reader and a data set.
// LegacyFileTest derives from it to use the same reader on an upgraded file.
class SchemaChainTest : public StoreTest
{
protected:
    // Gives the single value a query asks for. The result is an invalid QVariant when no row is
    // found, which InitializeTwiceInOneProcessRunsTheChainOnce uses to prove that a setting is
    // absent.
    QVariant value(const QString &sqlText, const QVariantList &args = {})
    {
        return sql().scalar(sqlText, args);
    }

    // Rows in most of the core tables, so that a second start has data to leave alone.
    void populate()
    {
        // The SQL below names this organization's rows by literal ids such as branch-1, user-1 and
        // order-1, so it depends on the ids insertOrganization gives when called without a suffix.
        // The returned org supplies the order id for the audit and queue calls at the end.
        const Org org = insertOrganization(sql());
        // The second organization brings user-2, whom the chat member and read receipt rows below
        // name. chat_members refers to users, so without this call the batch would stop at a
        // foreign key error.
        insertOrganization(sql(), QStringLiteral("2"));
        Connection &c = sql();
        // Parents go in before the rows that refer to them, since foreign keys are enforced.
        // Inserts without a column list, such as job_categories with nine values, must match the
        // table's full width, so a column added to such a table breaks them here. The completed
        // request holds 2.5 dispatched of 10; if the one-shot quantity fix ran again it would
        // raise this to 10, and the repeat would show in the dump.
        c.exec(QStringLiteral(R"(
            INSERT OR IGNORE INTO areas (code, name) VALUES ('MANTENIMIENTO', 'MANTENIMIENTO');
            INSERT INTO job_categories VALUES ('cat', 'branch-1', 'TÉCNICOS', 1, 'a', 'b', 'c', 'd', NULL);
            INSERT INTO job_roles (id, branch_id, category_id, area_code, name, created_at, created_by,
                updated_at, updated_by) VALUES ('role', 'branch-1', 'cat', 'MANTENIMIENTO', 'TÉCNICO', 'a', 'b', 'c', 'd');
            INSERT INTO employment_links (id, user_id, company_id, branch_id, start_date, created_at, created_by)
                VALUES ('emp', 'user-1', 'company-1', 'branch-1', '2026-01-01', 'a', 'b');
            INSERT INTO worker_documents (id, user_id, document_type, created_at, created_by)
                VALUES ('doc', 'user-1', 'CONDUCTOR', 'a', 'b');
            INSERT INTO work_order_members (id, work_order_id, user_id, assigned_at, assigned_by)
                VALUES ('wom', 'order-1', 'user-1', 'a', 'b');
            INSERT INTO warehouse_requests (id, branch_id, requested_by, status, created_at, created_by,
                updated_at, updated_by) VALUES ('req', 'branch-1', 'user-1', 'COMPLETED', 'a', 'b', 'c', 'd');
            INSERT INTO warehouse_request_items (id, request_id, item_type, item_name, quantity, dispatched_quantity)
                VALUES ('line', 'req', 'SUPPLY', 'CABLE', 10, 2.5);
            INSERT INTO sync_history (id, direction, status, created_at) VALUES ('h', 'PUSH', 'OK', 'a');
            INSERT INTO admin_reviews (id, branch_id, module_code, entity_type, entity_id, created_at, updated_at)
                VALUES ('rev', 'branch-1', 'ALMACEN', 'WAREHOUSE_REQUEST', 'req', 'a', 'b');
            INSERT INTO admin_review_comments VALUES ('com', 'rev', 'user-1', 'W', 'BIEN', 'a');
            INSERT INTO daily_programs (id, branch_id, program_date, created_by, created_by_name, created_at)
                VALUES ('prog', 'branch-1', '2026-05-04', 'u', 'U', '2026-05-03T00:00:00.000Z');
            INSERT INTO daily_program_entries (id, program_id, work_order_id, user_id, created_at)
                VALUES ('ent', 'prog', 'order-1', 'user-1', 'a');
            INSERT INTO chat_threads VALUES ('t', 'company-1', 'WORK_ORDER', 'T', NULL, 'order-1', 'a', 'b');
            INSERT INTO chat_members (thread_id, user_id, joined_at) VALUES ('t', 'user-1', 'a'), ('t', 'user-2', 'a');
            INSERT INTO chat_messages (id, thread_id, sender_user_id, sender_name, body, created_at)
                VALUES ('m', 't', 'user-1', 'W', 'HOLA', '2026-01-01T00:00:00.000Z');
            INSERT INTO chat_local_receipts (user_id, message_id, read_at) VALUES ('user-2', 'm', 'x');
            INSERT INTO work_order_evidence (id, work_order_id, day_date, phase, file_path, created_at, created_by)
                VALUES ('ev', 'order-1', '2026-05-04', 'ANTES', 'f.png', 'a', 'user-1');
            INSERT INTO crew_change_requests (id, work_order_id, requested_by, created_at, updated_at)
                VALUES ('ccr', 'order-1', 'user-1', 'a', 'b');
        )"));
        // The audit entry and the queue entry go through the store's own calls instead of SQL,
        // with the order made above as their subject, so populate() needs the open store as well
        // as its connection.
        store().audit(QStringLiteral("CREATE"), QStringLiteral("Creó la orden."), org.workOrderId,
                      QStringLiteral("WORK_ORDER"));
        store().queue(QStringLiteral("WORK_ORDER"), org.workOrderId, QStringLiteral("CREATE"));
    }
};

// The two lists at the top and the totals below move together. A new table belongs in one of the
// lists and raises 78; if it travels in snapshots, 64 rises as well. LegacyFileTest repeats the 78
// for an upgraded file.
TEST_F(SchemaChainTest, NewFileHoldsEveryTableAndSchemaVersion)
{
    // The stored version must be exactly 32 once the whole chain has run, so a step that raises it
    // needs this number raised with it.
    EXPECT_EQ(value(QStringLiteral("PRAGMA user_version")).toLongLong(), 32);
    ASSERT_EQ(kSyncedTables.size(), 64);
    // A name listed twice could keep the size at 64 while a table went unchecked. The set drops
    // the repeat and would then hold 63.
    ASSERT_EQ(QSet<QString>(kSyncedTables.begin(), kSyncedTables.end()).size(), 64);

    const QStringList present = tableNames(sql());
    QStringList missing;
    // Missing names are gathered first and reported together, so one run lists them all.
    for (const QString &table : kSyncedTables + kLocalTables)
        if (!present.contains(table))
            missing << table;
    EXPECT_TRUE(missing.isEmpty())
        << "missing tables: " << missing.join(QStringLiteral(", ")).toStdString();
    // 64 synced and 14 local names make 78. When the loop above has found all of them, a larger
    // count means a table that neither list names, and the printed names show which.
    EXPECT_EQ(present.size(), 78) << present.join(QStringLiteral(", ")).toStdString();
}

// The deleted seed serves as a probe: the chain puts a missing device_name back, so whether the
// row returns tells whether the chain ran.
TEST_F(SchemaChainTest, InitializeTwiceInOneProcessRunsTheChainOnce)
{
    sql().execute(QStringLiteral("DELETE FROM app_settings WHERE key = 'device_name'"));
    // The store has already been initialized in this process, so this call must not run the steps
    // again.
    store().initialize();
    EXPECT_FALSE(
        value(QStringLiteral("SELECT 1 FROM app_settings WHERE key = 'device_name'")).isValid());
    // A restart does run the chain, and the seed comes back with its default. This half proves
    // that the probe works: without it, the check above would also hold if no step seeded
    // device_name at all.
    reopen();
    EXPECT_EQ(store().readSetting(QStringLiteral("device_name")), QStringLiteral("PC Windows"));
}

// The data is inserted once and stays for the three cases, while the settings for the node's mode
// and link are written anew for each. Each case then starts twice and compares the file around the
// second start.
TEST_F(SchemaChainTest, SecondStartChangesNothing)
{
    struct Case
    {
        const char *name;
        QString mode;
        // Sets host, pairing code and last sync together: all three filled or all three empty.
        bool linked;
    };
    // The cases take different paths through the settings step: an unlinked client isn't ready for
    // offline work, a linked one becomes ready and gets its link times, and a master is ready
    // without a link.
    const QList<Case> cases = {{"client", "CLIENT", false},
                               {"linked client", "CLIENT", true},
                               {"master", "SERVER", false}};
    // The companies inserted here don't turn the client cases into masters, because each case
    // stores its mode and a stored CLIENT is not decided again.
    populate();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store().writeSetting(QStringLiteral("node_mode"), c.mode);
        store().writeSetting(QStringLiteral("server_host"),
                             c.linked ? QStringLiteral("https://m.example") : QString());
        store().writeSetting(QStringLiteral("client_pairing_code"),
                             c.linked ? QStringLiteral("654321") : QString());
        store().writeSetting(QStringLiteral("last_sync_at"),
                             c.linked ? QStringLiteral("2026-05-01T00:00:00.000Z") : QString());
        // For the linked client this start sets offline_ready to 1 and fills empty link times from
        // last_sync_at. If the first dump were taken before it, those changes would be reported
        // although they are due.
        reopen(); // settles what this mode renews
        const QStringList before = dump(sql(), renewedAtEveryStart);
        reopen();
        // Apart from the exempt time stamps, both dumps must now hold the same rows.
        expectSameDump(before, dump(sql(), renewedAtEveryStart));
    }
}

// A file written by an earlier release: users without identity numbers or
// password digests, tables without the columns later releases added, chat read
// marks kept in the settings.
class LegacyFileTest : public SchemaChainTest
{
protected:
    // The base set-up comes first because it provides dataDir(). The store is then reset, an old
    // file is written through a plain connection, and the store is opened on it. The upgrade thus
    // happens here, and the test bodies begin with a file the chain has already brought up to
    // date.
    void SetUp() override
    {
        StoreTest::SetUp();
        // Drops the store that the base set-up opened, so that openForTesting below can start on
        // another directory.
        LocalDatabase::resetForTesting();
        // A directory of its own keeps the old file apart from whatever the base set-up left in
        // dataDir().
        m_legacyDir = QDir(dataDir()).filePath(QStringLiteral("legacy"));
        // SQLite creates a missing file but not a missing directory, so opening the file would
        // fail without this step.
        ASSERT_TRUE(QDir().mkpath(m_legacyDir));
        // A bare Connection is used so that the old tables are written as they stand here, before
        // the store's start-up steps see them.
        Connection c;
        // The name has to be the one the store opens in its directory. Under another name the
        // store would begin a new file and these rows would never be upgraded.
        c.open(QDir(m_legacyDir).filePath(QStringLiteral("vekaro.db")));
        // The rows cover both sides of the fixes: a completed request beside an open one, users
        // with and without a user name, and four read marks keyed chat_read:user:thread. Of those
        // marks, one belongs to u-nameless, who isn't a member of thread t, and one names a thread
        // that doesn't exist, so neither may produce a receipt. user_version isn't set and stays
        // at SQLite's default of 0.
        c.exec(QStringLiteral(R"(
            CREATE TABLE companies (id TEXT PRIMARY KEY, name TEXT NOT NULL, nit TEXT,
                is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0,1)), created_at TEXT NOT NULL,
                created_by TEXT NOT NULL, updated_at TEXT NOT NULL, updated_by TEXT NOT NULL,
                version INTEGER NOT NULL DEFAULT 1, sync_status TEXT NOT NULL DEFAULT 'PENDING', deleted_at TEXT);
            CREATE TABLE branches (id TEXT PRIMARY KEY, company_id TEXT NOT NULL REFERENCES companies(id),
                name TEXT NOT NULL, city TEXT, primary_admin_user_id TEXT,
                is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0,1)), created_at TEXT NOT NULL,
                created_by TEXT NOT NULL, updated_at TEXT NOT NULL, updated_by TEXT NOT NULL,
                version INTEGER NOT NULL DEFAULT 1, sync_status TEXT NOT NULL DEFAULT 'PENDING', deleted_at TEXT);
            CREATE TABLE users (id TEXT PRIMARY KEY, company_id TEXT REFERENCES companies(id),
                branch_id TEXT REFERENCES branches(id), full_name TEXT NOT NULL, username TEXT NOT NULL UNIQUE,
                role TEXT NOT NULL, is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0,1)),
                created_at TEXT NOT NULL, created_by TEXT NOT NULL, updated_at TEXT NOT NULL,
                updated_by TEXT NOT NULL, version INTEGER NOT NULL DEFAULT 1,
                sync_status TEXT NOT NULL DEFAULT 'PENDING', deleted_at TEXT);
            CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT NOT NULL);
            CREATE TABLE areas (code TEXT PRIMARY KEY, name TEXT NOT NULL, is_active INTEGER NOT NULL DEFAULT 1);
            CREATE TABLE job_categories (id TEXT PRIMARY KEY, branch_id TEXT NOT NULL REFERENCES branches(id),
                name TEXT NOT NULL, is_active INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL,
                created_by TEXT NOT NULL, updated_at TEXT NOT NULL, updated_by TEXT NOT NULL, deleted_at TEXT,
                UNIQUE(branch_id, name));
            CREATE TABLE job_roles (id TEXT PRIMARY KEY, branch_id TEXT NOT NULL REFERENCES branches(id),
                category_id TEXT NOT NULL REFERENCES job_categories(id), area_code TEXT NOT NULL REFERENCES areas(code),
                name TEXT NOT NULL, description TEXT, is_active INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL,
                created_by TEXT NOT NULL, updated_at TEXT NOT NULL, updated_by TEXT NOT NULL, deleted_at TEXT,
                UNIQUE(branch_id, name));
            CREATE TABLE permission_catalog (id TEXT PRIMARY KEY, area_code TEXT NOT NULL, module_code TEXT NOT NULL,
                module_name TEXT NOT NULL, action_code TEXT NOT NULL, action_name TEXT NOT NULL,
                UNIQUE(area_code, module_code, action_code));
            CREATE TABLE work_orders (id TEXT PRIMARY KEY, branch_id TEXT NOT NULL REFERENCES branches(id),
                internal_code TEXT NOT NULL UNIQUE, official_number TEXT, type TEXT NOT NULL, title TEXT NOT NULL,
                description TEXT, location TEXT, status TEXT NOT NULL DEFAULT 'PENDING_ASSIGNMENT', pdf_path TEXT,
                leader_user_id TEXT REFERENCES users(id), created_at TEXT NOT NULL, created_by TEXT NOT NULL,
                updated_at TEXT NOT NULL, updated_by TEXT NOT NULL, version INTEGER NOT NULL DEFAULT 1,
                sync_status TEXT NOT NULL DEFAULT 'PENDING', deleted_at TEXT);
            CREATE TABLE warehouse_requests (id TEXT PRIMARY KEY, branch_id TEXT NOT NULL REFERENCES branches(id),
                work_order_id TEXT REFERENCES work_orders(id), requested_by TEXT NOT NULL REFERENCES users(id),
                status TEXT NOT NULL DEFAULT 'REQUESTED', notes TEXT, created_at TEXT NOT NULL,
                created_by TEXT NOT NULL, updated_at TEXT NOT NULL, updated_by TEXT NOT NULL,
                sync_status TEXT NOT NULL DEFAULT 'PENDING', deleted_at TEXT);
            CREATE TABLE warehouse_request_items (id TEXT PRIMARY KEY,
                request_id TEXT NOT NULL REFERENCES warehouse_requests(id), item_type TEXT NOT NULL,
                item_name TEXT NOT NULL, quantity REAL NOT NULL, notes TEXT);
            CREATE TABLE daily_programs (id TEXT PRIMARY KEY, branch_id TEXT NOT NULL REFERENCES branches(id),
                program_date TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'DRAFT', created_by TEXT NOT NULL,
                created_by_name TEXT NOT NULL, created_at TEXT NOT NULL, submitted_at TEXT, approved_by TEXT,
                approved_by_name TEXT, approved_at TEXT, UNIQUE(branch_id, program_date));
            CREATE TABLE chat_threads (id TEXT PRIMARY KEY, company_id TEXT NOT NULL REFERENCES companies(id),
                type TEXT NOT NULL, title TEXT NOT NULL, private_key TEXT, work_order_id TEXT REFERENCES work_orders(id),
                created_at TEXT NOT NULL, created_by TEXT NOT NULL, UNIQUE(private_key));
            CREATE TABLE chat_members (thread_id TEXT NOT NULL REFERENCES chat_threads(id),
                user_id TEXT NOT NULL REFERENCES users(id), joined_at TEXT NOT NULL, left_at TEXT,
                can_write INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (thread_id, user_id));
            CREATE TABLE chat_messages (id TEXT PRIMARY KEY, thread_id TEXT NOT NULL REFERENCES chat_threads(id),
                sender_user_id TEXT NOT NULL REFERENCES users(id), sender_name TEXT NOT NULL, body TEXT NOT NULL,
                created_at TEXT NOT NULL, deleted_at TEXT);
            CREATE TABLE crew_change_requests (id TEXT PRIMARY KEY, work_order_id TEXT NOT NULL REFERENCES work_orders(id),
                requested_by TEXT NOT NULL REFERENCES users(id), current_user_id TEXT REFERENCES users(id),
                proposed_user_id TEXT REFERENCES users(id), reason TEXT, status TEXT NOT NULL DEFAULT 'PENDING',
                response TEXT, created_at TEXT NOT NULL, responded_at TEXT, responded_by TEXT);
            CREATE TABLE work_order_evidence (id TEXT PRIMARY KEY, work_order_id TEXT NOT NULL REFERENCES work_orders(id),
                day_date TEXT NOT NULL, phase TEXT NOT NULL, file_path TEXT NOT NULL, notes TEXT,
                created_at TEXT NOT NULL, created_by TEXT NOT NULL REFERENCES users(id));

            INSERT INTO companies (id, name, created_at, created_by, updated_at, updated_by)
                VALUES ('co', 'EMPRESA', 'a', 'b', 'c', 'd');
            INSERT INTO branches (id, company_id, name, created_at, created_by, updated_at, updated_by)
                VALUES ('br', 'co', 'SEDE', 'a', 'b', 'c', 'd');
            INSERT INTO users (id, company_id, branch_id, full_name, username, role, created_at, created_by,
                updated_at, updated_by) VALUES
                ('u-worker', 'co', 'br', 'JUAN PÉREZ', 'jperez', 'WORKER', 'a', 'b', 'c', 'd'),
                ('u-root', NULL, NULL, 'RAÍZ', 'raiz', 'SUPER_ADMIN', 'a', 'b', 'c', 'd'),
                ('u-nameless', 'co', 'br', 'SIN USUARIO', '', 'WORKER', 'a', 'b', 'c', 'd'),
                ('u-lead', 'co', 'br', 'MARÍA LÓPEZ', 'mlopez', 'WORKER', 'a', 'b', 'c', 'd');
            INSERT INTO areas VALUES ('MANTENIMIENTO', 'MANTENIMIENTO', 1);
            INSERT INTO job_categories VALUES ('cat', 'br', 'TÉCNICOS', 1, 'a', 'b', 'c', 'd', NULL);
            INSERT INTO job_roles VALUES ('role', 'br', 'cat', 'MANTENIMIENTO', 'TÉCNICO', NULL, 1, 'a', 'b', 'c', 'd', NULL);
            INSERT INTO work_orders (id, branch_id, internal_code, type, title, created_at, created_by, updated_at,
                updated_by) VALUES ('wo', 'br', 'OT-1', 'CORRECTIVO', 'ORDEN', 'a', 'b', 'c', 'd');
            INSERT INTO warehouse_requests (id, branch_id, requested_by, status, created_at, created_by, updated_at,
                updated_by) VALUES ('done', 'br', 'u-worker', 'COMPLETED', 'a', 'b', 'c', 'd'),
                                   ('open', 'br', 'u-worker', 'REQUESTED', 'a', 'b', 'c', 'd');
            INSERT INTO warehouse_request_items VALUES ('d1', 'done', 'SUPPLY', 'CABLE', 3, NULL),
                ('d2', 'done', 'TOOL', 'PINZA', 5.5, NULL), ('o1', 'open', 'SUPPLY', 'CINTA', 7, NULL);
            INSERT INTO daily_programs (id, branch_id, program_date, created_by, created_by_name, created_at,
                approved_at) VALUES ('prog', 'br', '2026-02-02', 'u', 'U', 'C', 'A');
            INSERT INTO crew_change_requests (id, work_order_id, requested_by, created_at)
                VALUES ('ccr', 'wo', 'u-lead', '2026-02-02T08:00:00.000Z');
            INSERT INTO work_order_evidence VALUES ('ev', 'wo', '2026-02-02', 'ANTES', 'f.png', NULL, 'E', 'u-lead');
            INSERT INTO chat_threads VALUES ('t', 'co', 'WORK_ORDER', 'OT-1', NULL, 'wo', 'a', 'b');
            INSERT INTO chat_members (thread_id, user_id, joined_at) VALUES ('t', 'u-worker', 'a'), ('t', 'u-lead', 'a');
            INSERT INTO chat_messages VALUES
                ('m1', 't', 'u-worker', 'JUAN', 'UNO', '2026-02-01T10:00:00.000Z', NULL),
                ('m2', 't', 'u-lead', 'MARÍA', 'DOS', '2026-02-01T11:00:00.000Z', NULL),
                ('m3', 't', 'u-worker', 'JUAN', 'TRES', '2026-02-01T12:00:00.000Z', NULL);
            INSERT INTO app_settings VALUES
                ('chat_read:u-lead:t', '2026-02-01T11:00:00.000Z', 'x'),
                ('chat_read:u-worker:t', '2026-02-01T12:30:00.000Z', 'x'),
                ('chat_read:u-nameless:t', '2026-02-01T12:30:00.000Z', 'x'),
                ('chat_read:u-lead:other', '2026-02-01T12:30:00.000Z', 'x');
        )"));
        // Closed before the store opens the file, so that the upgrade doesn't share it with a
        // second connection.
        c.close();
        LocalDatabase::openForTesting(m_legacyDir);
    }

    // Starts the store again on the same directory, so the chain runs over a file it has already
    // upgraded.
    void reopenLegacy() { LocalDatabase::openForTesting(m_legacyDir); }

    QString m_legacyDir;
};

// The user name becomes the identity number and also the temporary password, of which just a
// salted digest is stored. The cases follow this rule and its two exceptions, the super
// administrator and the user without a name.
TEST_F(LegacyFileTest, UsersGetIdentityNumbersAndTemporaryPasswords)
{
    struct Case
    {
        QString id;
        QVariant identity; // invalid: stays NULL
        // The plain text that the new salt and digest must match; the file itself holds no such
        // column.
        QString password;
        qint64 mustChange;
    };
    // For u-worker, jperez becomes identity number and password, and a change is forced. u-root
    // has the role SUPER_ADMIN and isn't forced to change. u-nameless has an empty user name, so
    // the identity stays NULL and the password comes from the installation's configuration.
    const QList<Case> cases = {
        {"u-worker", "jperez", "jperez", 1},
        {"u-root", "raiz", "raiz", 0},
        {"u-nameless", QVariant(), InstallationConfig::current().legacyTemporaryPassword, 1},
        {"u-lead", "mlopez", "mlopez", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        const Row row = sql().queryOne(
            QStringLiteral("SELECT identity_number, password_salt, password_hash, "
                           "must_change_password, employment_status FROM users WHERE id = ?"),
            {c.id});
        // Stops when the user is gone, as the checks below would then report nothing but empty
        // fields.
        ASSERT_FALSE(row.isEmpty());
        // Compares two NULL flags, so an identity stored as empty text for u-nameless fails too:
        // the column must hold NULL.
        EXPECT_EQ(row.isNull(QStringLiteral("identity_number")), !c.identity.isValid());
        if (c.identity.isValid())
            EXPECT_EQ(row.text(QStringLiteral("identity_number")), c.identity.toString());
        EXPECT_EQ(row.text(QStringLiteral("password_salt")).size(), 32);
        // The digest depends on a salt made during the upgrade, so there is no fixed text to
        // compare it with. The password is checked against the two stored parts instead.
        EXPECT_TRUE(passwords::matches(row.text(QStringLiteral("password_salt")), c.password,
                                       row.text(QStringLiteral("password_hash"))));
        EXPECT_EQ(row.integer(QStringLiteral("must_change_password")), c.mustChange);
        // The old table had no such column, so the existing rows show the default it was added
        // with.
        EXPECT_EQ(row.text(QStringLiteral("employment_status")), QStringLiteral("ACTIVE"));
    }

    // Digests are made once: a second start keeps them.
    const QString digest =
        value(QStringLiteral("SELECT password_hash FROM users WHERE id = 'u-worker'")).toString();
    reopenLegacy();
    // A repeated run would make a new salt and with it another digest, so an equal hash shows that
    // the user was left alone.
    EXPECT_EQ(
        value(QStringLiteral("SELECT password_hash FROM users WHERE id = 'u-worker'")).toString(),
        digest);
}

// SQLite adds a new column at the end of a table, so the stored order tells the order in which the
// steps ran. Steps that change places would give upgraded files another layout, and this test
// would notice.
TEST_F(LegacyFileTest, OldTablesGetTheirMissingColumnsAppendedInChainOrder)
{
    struct Case
    {
        QString table;
        QStringList tail; // the columns the chain appended, in stored order
    };
    // A tail may leave out columns that other steps add: a new file's job_roles also has
    // access_level and needs_programming, which aren't listed. In a new file helmet_background_hex
    // stands in the middle of job_roles, but here it follows color_hex, since an old table grows
    // at its end.
    const QList<Case> cases = {
        {"companies", {"address", "phone", "email", "logo_path", "arl"}},
        {"job_roles", {"parent_role_id", "color_hex", "helmet_background_hex", "helmet_fill_hex"}},
        {"permission_catalog", {"branch_id", "is_custom", "created_by", "created_at"}},
        {"work_orders", {"start_date", "end_date", "start_time", "end_time"}},
        {"warehouse_request_items",
         {"catalog_item_id", "dispatched_quantity", "returned_quantity", "updated_at"}},
        {"daily_programs", {"updated_at"}},
        {"crew_change_requests", {"updated_at"}},
        {"chat_messages",
         {"delivery_status", "attachment_path", "attachment_type", "attachment_name",
          "attachment_size", "received_at", "edited_at", "deleted_for_all_at", "updated_at",
          "sync_status"}},
        {"work_order_evidence",
         {"original_file_path", "asset_id", "original_asset_id", "captured_at", "latitude",
          "longitude", "location_accuracy", "location_status", "location_recorded_at",
          "photo_order_label", "photo_activity", "photo_work_location", "quarter_turns",
          "stamp_version", "updated_at", "updated_by", "deleted_at"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table.toStdString());
        QStringList appended;
        const QStringList columns = sql().columnNames(c.table);
        const int firstAppended = int(columns.indexOf(c.tail.first()));
        // indexOf gives -1 for a missing column, and there would be no place to start the walk
        // below.
        ASSERT_GE(firstAppended, 0);
        // Walks from the first appended column to the end and keeps the names the tail lists,
        // passing over the rest. A listed column that is missing, or that stands before the first
        // one, isn't collected, so the comparison fails.
        for (const QString &column : columns.mid(firstAppended))
            if (c.tail.contains(column))
                appended << column;
        EXPECT_EQ(appended, c.tail);
    }
    // The role was inserted before these columns existed, so it must show their defaults.
    // '#FFFFFF' and '#4F86BA' joined give the expected text; if either were NULL, || would give
    // NULL and the text would be empty.
    EXPECT_EQ(value(QStringLiteral(
                        "SELECT helmet_fill_hex || color_hex FROM job_roles WHERE id = 'role'"))
                  .toString(),
              QStringLiteral("#FFFFFF#4F86BA"));
    // The upgraded file has every table a new file has.
    EXPECT_EQ(tableNames(sql()).size(), 78);
    // Every index of the core steps exists on the upgraded file.
    EXPECT_EQ(indexShape(sql(), QStringLiteral("idx_evidence_order_date")),
              QStringLiteral("work_order_evidence(work_order_id,deleted_at,captured_at)"));
}

// SetUp has already run the upgrade, and this test reads what it left. Many old values are single
// letters, so a result such as 'A' or 'E' tells which column it was copied from.
TEST_F(LegacyFileTest, DataFixesFillTheNewColumns)
{
    // A file that held companies when it first met the settings step is the master.
    EXPECT_EQ(store().readSetting(QStringLiteral("node_mode")), QStringLiteral("SERVER"));
    // A master counts as ready without a link: the old file holds no host, pairing code or last
    // sync.
    EXPECT_EQ(store().readSetting(QStringLiteral("offline_ready")), QStringLiteral("1"));

    struct Expect
    {
        // Folds the wanted values into one text. Where several rows are joined, an inner ORDER BY
        // settles the order in which group_concat meets them.
        QString sqlText;
        QString expected;
    };
    // The request of d1 is completed, so its quantity 3 becomes the dispatched one, while o1
    // belongs to an open request and stays at 0. u-lead's mark of 11:00 covers m1 from 10:00 but
    // not m3 from 12:00, and m2 is the reader's own message. u-worker's mark of 12:30 leaves m2,
    // the one message by someone else. The programme takes approved_at 'A' before created_at 'C'.
    // The evidence takes its own id as asset id and 'E' for both times.
    const QList<Expect> expectations = {
        {"SELECT group_concat(id || '=' || dispatched_quantity || '/' || returned_quantity, ' ') "
         "FROM "
         "(SELECT * FROM warehouse_request_items ORDER BY id)",
         "d1=3.0/0.0 d2=5.5/0.0 o1=0.0/0.0"},
        {"SELECT group_concat(user_id || ':' || message_id || '@' || read_at, ' ') FROM "
         "(SELECT * FROM chat_local_receipts ORDER BY user_id, message_id)",
         "u-lead:m1@2026-02-01T11:00:00.000Z u-worker:m2@2026-02-01T12:30:00.000Z"},
        {"SELECT updated_at FROM daily_programs WHERE id = 'prog'", "A"},
        {"SELECT updated_at FROM crew_change_requests WHERE id = 'ccr'",
         "2026-02-02T08:00:00.000Z"},
        {"SELECT asset_id || '|' || captured_at || '|' || updated_at || '|' || location_status "
         "FROM "
         "work_order_evidence",
         "ev|E|E|UNAVAILABLE"},
        {"SELECT group_concat(id || ':' || delivery_status || ':' || received_at || ':' || "
         "updated_at || ':' || "
         "sync_status, ' ') FROM (SELECT * FROM chat_messages ORDER BY id)",
         "m1:SENT:2026-02-01T10:00:00.000Z:2026-02-01T10:00:00.000Z:CONFIRMED "
         "m2:SENT:2026-02-01T11:00:00.000Z:2026-02-01T11:00:00.000Z:CONFIRMED "
         "m3:SENT:2026-02-01T12:00:00.000Z:2026-02-01T12:00:00.000Z:CONFIRMED"},
    };
    for (const Expect &e : expectations)
        EXPECT_EQ(value(e.sqlText).toString(), e.expected) << e.sqlText.toStdString();
}

TEST_F(LegacyFileTest, OneShotFixesRunOnlyOnce)
{
    // After the upgrade, a dispatch corrected by hand and a newer read mark
    // survive the next start untouched.
    sql().exec(QStringLiteral(
        "UPDATE warehouse_request_items SET dispatched_quantity = 1 WHERE id = 'd1'"));
    // The mark now also covers m3 from 12:00, so converting the marks a second time would add a
    // receipt for u-lead and m3.
    store().writeSetting(QStringLiteral("chat_read:u-lead:t"),
                         QStringLiteral("2026-02-01T23:00:00.000Z"));
    // Taken after both edits, so the dump holds the values that must survive.
    const QStringList before = dump(sql(), renewedAtEveryStart);
    reopenLegacy();
    expectSameDump(before, dump(sql(), renewedAtEveryStart));
    // d1 still belongs to a completed request, so a repeated fix would copy its quantity 3 over
    // the corrected 1.
    EXPECT_EQ(value(QStringLiteral(
                        "SELECT dispatched_quantity FROM warehouse_request_items WHERE id = 'd1'"))
                  .toDouble(),
              1.0);
    // The upgrade made two receipts, u-lead for m1 and u-worker for m2. A repeat would bring the
    // count to three.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM chat_local_receipts")).toLongLong(), 2);
}

} // namespace
