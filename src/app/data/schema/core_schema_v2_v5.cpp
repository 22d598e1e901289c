// Release steps V2 to V5 of the start-up chain: organisation, permission and
// employment tables, the first work-order and warehouse tables, the settings
// table, the sync history and the node's identity and link settings.

#include "data/local_database.h"
#include "data/schema/schema_chain.h"

#include <QRandomGenerator>

namespace schema {

namespace {

// A link code: six decimal digits, 100000 plus a secure random number below 900000.
QString newLinkCode()
{
    // bounded(900000) yields 0 to 899999, so the code runs from 100000 to 999999. A draw of 42
    // gives "100042": the offset keeps the length at six digits without padding.
    return QString::number(100000 + QRandomGenerator::system()->bounded(900000));
}

// Inserts each setting unless its key already has a row; all rows share one time.
void seedSettings(Connection &c, const QList<QPair<QString, QString>> &settings)
{
    const QString at = LocalDatabase::now();
    // OR IGNORE protects values changed since the first start: the steps run again at later
    // starts, and a plain insert would fail on the existing key while a replace would reset the
    // setting.
    Statement insert(c,
                     QStringLiteral("INSERT OR IGNORE INTO app_settings (key, value, updated_at) "
                                    "VALUES (?, ?, ?)"));
    for (const auto &[key, value] : settings) {
        insert.bindAll({key, value, at});
        insert.execute();
        // SQLite accepts new bindings only on a statement that has been reset after it ran, so
        // this must come before the next pass.
        insert.reset();
    }
}

} // namespace

// Creates the organisation, role, permission and employment tables, then their indexes. The
// companies, branches, users, audit_logs and sync_queue tables are used but not created here, so
// they must exist already.
void createV2Schema(LocalDatabase &db)
{
    Connection &c = db.db();
    // One row per branch and user, whatever its state. Appointing a former admin again has to
    // reactivate the old row, since a second insert would break the UNIQUE rule.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS branch_admins (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL REFERENCES branches(id),
        user_id TEXT NOT NULL REFERENCES users(id),
        is_active INTEGER NOT NULL DEFAULT 1,
        assigned_at TEXT NOT NULL,
        assigned_by TEXT NOT NULL,
        removed_at TEXT,
        UNIQUE(branch_id, user_id)
    );)"));
    // Keyed by its code rather than a generated id; job_roles refers to that code directly.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS areas (
        code TEXT PRIMARY KEY,
        name TEXT NOT NULL,
        is_active INTEGER NOT NULL DEFAULT 1
    );)"));
    // The UNIQUE rule also counts rows with deleted_at set, so a deleted category keeps its name
    // taken within its branch. The same holds for job_roles below.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS job_categories (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL REFERENCES branches(id),
        name TEXT NOT NULL,
        is_active INTEGER NOT NULL DEFAULT 1,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        deleted_at TEXT,
        UNIQUE(branch_id, name)
    );)"));
    // A role needs a category and an area, so rows must be written to those two tables first when
    // foreign keys are enforced. The color_hex column is not part of this table; V11 adds it.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS job_roles (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL REFERENCES branches(id),
        category_id TEXT NOT NULL REFERENCES job_categories(id),
        area_code TEXT NOT NULL REFERENCES areas(code),
        name TEXT NOT NULL,
        description TEXT,
        helmet_background_hex TEXT,
        helmet_fill_hex TEXT NOT NULL DEFAULT '#FFFFFF',
        is_active INTEGER NOT NULL DEFAULT 1,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        deleted_at TEXT,
        UNIQUE(branch_id, name)
    );)"));
    // The area, module and action codes together identify a permission. Here area_code has no
    // reference to areas, so the database does not check that the area exists.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS permission_catalog (
        id TEXT PRIMARY KEY,
        area_code TEXT NOT NULL,
        module_code TEXT NOT NULL,
        module_name TEXT NOT NULL,
        action_code TEXT NOT NULL,
        action_name TEXT NOT NULL,
        UNIQUE(area_code, module_code, action_code)
    );)"));
    // A role row written without a value for allowed denies the permission, while the per-user
    // table below defaults to granting it. Code that inserts into either should set the column
    // explicitly if it means the opposite.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS role_permissions (
        job_role_id TEXT NOT NULL REFERENCES job_roles(id),
        permission_id TEXT NOT NULL REFERENCES permission_catalog(id),
        allowed INTEGER NOT NULL DEFAULT 0,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        PRIMARY KEY (job_role_id, permission_id)
    );)"));
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS individual_permissions (
        user_id TEXT NOT NULL REFERENCES users(id),
        permission_id TEXT NOT NULL REFERENCES permission_catalog(id),
        allowed INTEGER NOT NULL DEFAULT 1,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        PRIMARY KEY (user_id, permission_id)
    );)"));
    // No UNIQUE rule covers the user, so one person can have several links over time, told apart
    // by status and dates. The role and the end date may be absent.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS employment_links (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        company_id TEXT NOT NULL REFERENCES companies(id),
        branch_id TEXT NOT NULL REFERENCES branches(id),
        job_role_id TEXT REFERENCES job_roles(id),
        start_date TEXT NOT NULL,
        end_date TEXT,
        status TEXT NOT NULL DEFAULT 'ACTIVE',
        reason TEXT,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL
    );)"));
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS worker_documents (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        document_type TEXT NOT NULL,
        document_number TEXT,
        issuer TEXT,
        issue_date TEXT,
        expiry_date TEXT,
        file_path TEXT,
        notes TEXT,
        is_active INTEGER NOT NULL DEFAULT 1,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL
    );)"));

    // Comes last because SQLite cannot index a table that does not exist yet. The two-column
    // indexes also serve queries on their first column alone, such as all links of one user.
    c.exec(QStringLiteral(R"(
        CREATE INDEX IF NOT EXISTS idx_branches_company ON branches(company_id);
        CREATE INDEX IF NOT EXISTS idx_users_branch ON users(branch_id);
        CREATE INDEX IF NOT EXISTS idx_branch_admins_branch ON branch_admins(branch_id, is_active);
        CREATE INDEX IF NOT EXISTS idx_job_roles_branch ON job_roles(branch_id);
        CREATE INDEX IF NOT EXISTS idx_employment_user ON employment_links(user_id, status);
        CREATE INDEX IF NOT EXISTS idx_audit_created ON audit_logs(created_at DESC);
        CREATE INDEX IF NOT EXISTS idx_sync_status ON sync_queue(status);
    )"));
}

// Creates work orders, their members, and warehouse requests with their items. It needs the
// branches and users tables, and later steps extend warehouse_request_items with catalog and
// quantity columns.
void createV3Schema(LocalDatabase &db)
{
    Connection &c = db.db();
    // internal_code is unique across all branches, not per branch, while official_number is
    // optional and may repeat. A new row starts as PENDING for sync, which places it in the
    // partial index made by createPendingSyncIndexesSchema.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS work_orders (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL REFERENCES branches(id),
        internal_code TEXT NOT NULL UNIQUE,
        official_number TEXT,
        type TEXT NOT NULL,
        title TEXT NOT NULL,
        description TEXT,
        location TEXT,
        status TEXT NOT NULL DEFAULT 'PENDING_ASSIGNMENT',
        pdf_path TEXT,
        leader_user_id TEXT REFERENCES users(id),
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        version INTEGER NOT NULL DEFAULT 1,
        sync_status TEXT NOT NULL DEFAULT 'PENDING',
        deleted_at TEXT
    );)"));
    // The leader is recorded both here, in is_leader, and in work_orders.leader_user_id. Nothing
    // in the schema ties the two together, so code that changes one has to change the other. A
    // member who returns reuses the existing row, because the order and user pair is unique.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS work_order_members (
        id TEXT PRIMARY KEY,
        work_order_id TEXT NOT NULL REFERENCES work_orders(id),
        user_id TEXT NOT NULL REFERENCES users(id),
        is_leader INTEGER NOT NULL DEFAULT 0,
        is_active INTEGER NOT NULL DEFAULT 1,
        assigned_at TEXT NOT NULL,
        assigned_by TEXT NOT NULL,
        removed_at TEXT,
        UNIQUE(work_order_id, user_id)
    );)"));
    // work_order_id may be null, so a request can stand without an order. V16 treats the status
    // COMPLETED as fully dispatched when it fills the older quantities.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS warehouse_requests (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL REFERENCES branches(id),
        work_order_id TEXT REFERENCES work_orders(id),
        requested_by TEXT NOT NULL REFERENCES users(id),
        status TEXT NOT NULL DEFAULT 'REQUESTED',
        notes TEXT,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        sync_status TEXT NOT NULL DEFAULT 'PENDING',
        deleted_at TEXT
    );)"));
    // quantity is REAL, so fractions such as 2.5 are allowed, and it has no default: each insert
    // must give it.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS warehouse_request_items (
        id TEXT PRIMARY KEY,
        request_id TEXT NOT NULL REFERENCES warehouse_requests(id),
        item_type TEXT NOT NULL,
        item_name TEXT NOT NULL,
        quantity REAL NOT NULL,
        notes TEXT
    );)"));

    c.exec(QStringLiteral(R"(
        CREATE INDEX IF NOT EXISTS idx_work_orders_branch ON work_orders(branch_id, status);
        CREATE INDEX IF NOT EXISTS idx_work_order_members_user ON work_order_members(user_id, is_active);
        CREATE INDEX IF NOT EXISTS idx_warehouse_requests_branch ON warehouse_requests(branch_id, status);
    )"));
}

// Creates the settings and sync history tables, seeds the node's settings and fixes whether the
// node is a client or a server. V5 reads the results, so it must run after this step.
void createV4Schema(LocalDatabase &db)
{
    Connection &c = db.db();
    // Has to come before seedSettings and the setting reads below. The primary key on key is what
    // makes the insert skip settings already stored.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS app_settings (
        key TEXT PRIMARY KEY,
        value TEXT NOT NULL,
        updated_at TEXT NOT NULL
    );)"));
    // records_refused is left out here and added below, so new and older files get it by the same
    // path.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS sync_history (
        id TEXT PRIMARY KEY,
        direction TEXT NOT NULL,
        peer TEXT,
        status TEXT NOT NULL,
        records_sent INTEGER NOT NULL DEFAULT 0,
        records_received INTEGER NOT NULL DEFAULT 0,
        message TEXT,
        created_at TEXT NOT NULL
    );)"));
    c.exec(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS idx_sync_history_created ON sync_history(created_at DESC);"));
    // The incoming rows an exchange's merge refused (the table is never synced).
    db.ensureColumn(QStringLiteral("sync_history"),
                    QStringLiteral("records_refused INTEGER NOT NULL DEFAULT 0"));

    // A fresh device id and link code are produced on every call, but they are stored only if
    // their keys have no row yet. The node therefore keeps its first identity and code across
    // restarts.
    seedSettings(c, {
                        {QStringLiteral("device_id"), LocalDatabase::newId()},
                        {QStringLiteral("device_name"), QStringLiteral("PC Windows")},
                        {QStringLiteral("server_port"), QStringLiteral("8765")},
                        {QStringLiteral("pairing_code"), newLinkCode()},
                        {QStringLiteral("server_host"), QStringLiteral("")},
                        {QStringLiteral("client_pairing_code"), QStringLiteral("")},
                        {QStringLiteral("last_sync_at"), QStringLiteral("")},
                    });

    // The node mode is decided once: a file that already held companies when it
    // first met this step was the master of an earlier release.
    if (!db.readSetting(QStringLiteral("node_mode")).isEmpty())
        return;
    // Only companies not marked as deleted count, so a file holding nothing but deleted ones gives
    // 0.
    const qint64 companies =
        c.scalar(QStringLiteral("SELECT COUNT(*) AS total FROM companies WHERE deleted_at IS NULL"))
            .toLongLong();
    // No companies gives CLIENT; one or more gives SERVER. Because the check above returns once a
    // mode is stored, companies that a client receives later do not turn it into a server.
    db.writeSetting(QStringLiteral("node_mode"),
                    companies < 1 ? QStringLiteral("CLIENT") : QStringLiteral("SERVER"));
}

// Seeds the offline settings, then works out from the node mode and the link settings whether the
// node may work offline. It only ever raises offline_ready to "1"; no path here sets it back.
void createV5Schema(LocalDatabase &db)
{
    Connection &c = db.db();
    seedSettings(c, {
                        {QStringLiteral("offline_ready"), QStringLiteral("0")},
                        {QStringLiteral("offline_linked_at"), QStringLiteral("")},
                        {QStringLiteral("last_server_seen_at"), QStringLiteral("")},
                        {QStringLiteral("data_generation"), QStringLiteral("1")},
                    });

    // Any mode other than SERVER follows the client path below, with a null one replaced by CLIENT
    // first.
    QString mode = db.readSetting(QStringLiteral("node_mode"));
    if (mode.isNull())
        mode = QStringLiteral("CLIENT");
    // A server is ready without a host, a link code or an earlier sync, so it returns before those
    // checks.
    if (mode == QLatin1String("SERVER")) {
        db.writeSetting(QStringLiteral("offline_ready"), QStringLiteral("1"));
        return;
    }

    // All three are required. A client with a host and a code but no completed sync stops here,
    // and offline_ready keeps its stored value, which is "0" when just seeded.
    const QString host = db.readSetting(QStringLiteral("server_host"));
    const QString code = db.readSetting(QStringLiteral("client_pairing_code"));
    const QString lastSync = db.readSetting(QStringLiteral("last_sync_at"));
    if (host.isEmpty() || code.isEmpty() || lastSync.isEmpty())
        return;
    // A linked client that completed a sync can work offline after every start.
    db.writeSetting(QStringLiteral("offline_ready"), QStringLiteral("1"));
    // Filled only when empty, so the time of the first link is not moved at each start: with 08:00
    // stored and a last sync at 17:00, it stays 08:00.
    if (db.readSetting(QStringLiteral("offline_linked_at")).isEmpty())
        db.writeSetting(QStringLiteral("offline_linked_at"), lastSync);
    // The last sync is a time at which the server was surely reached, so it serves as the first
    // value; a time already recorded is kept.
    if (db.readSetting(QStringLiteral("last_server_seen_at")).isEmpty())
        db.writeSetting(QStringLiteral("last_server_seen_at"), lastSync);
}

// Rows still waiting to travel. Every exchange marks them synced and looks for
// the ones written while it ran; with these the store finds them without
// reading whole tables (the audit log grows by a row per change).
void createPendingSyncIndexesSchema(LocalDatabase &db)
{
    // Must run after V31, since the chat index uses the attachment_path and sync_status columns
    // which that step adds, and after V3 for the work-order and warehouse tables.
    Connection &c = db.db();
    // Partial indexes hold only rows that match their WHERE, so a row leaves the index once it is
    // marked synced and the index stays small. SQLite uses one only for queries whose own
    // condition implies sync_status = 'PENDING'. The chat index is keyed on attachment_path, so
    // pending messages and those with a file can both be counted from it.
    c.exec(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS idx_audit_pending ON audit_logs(sync_status) "
        "WHERE sync_status = 'PENDING';"
        "CREATE INDEX IF NOT EXISTS idx_work_orders_pending ON work_orders(sync_status) "
        "WHERE sync_status = 'PENDING';"
        "CREATE INDEX IF NOT EXISTS idx_warehouse_requests_pending ON "
        "warehouse_requests(sync_status) WHERE sync_status = 'PENDING';"
        "CREATE INDEX IF NOT EXISTS idx_companies_pending ON companies(sync_status) "
        "WHERE sync_status = 'PENDING';"
        "CREATE INDEX IF NOT EXISTS idx_branches_pending ON branches(sync_status) "
        "WHERE sync_status = 'PENDING';"
        "CREATE INDEX IF NOT EXISTS idx_users_pending ON users(sync_status) "
        "WHERE sync_status = 'PENDING';"
        // The pending counts also count chat messages and their files.
        "CREATE INDEX IF NOT EXISTS idx_chat_messages_pending ON chat_messages(attachment_path) "
        "WHERE sync_status = 'PENDING';"));
}

} // namespace schema
