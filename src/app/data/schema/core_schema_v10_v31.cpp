// Release steps V10, V11, V16, V27 and V31 of the start-up chain: the warehouse
// catalog, catalog requests, crew-change requests, deliverables, evidence
// photos and chat receipts, the columns later releases added to earlier
// tables, and the data fixes that fill those columns.

#include "data/local_database.h"
#include "data/schema/schema_chain.h"

namespace schema {

namespace {

// Keys under which runOnce stores "1" in the settings. Renaming one makes its fix run again on
// files that already had it.
const QString kWarehouseQuantitiesFlag = QStringLiteral("warehouse_quantities_v16");
const QString kChatReceiptsFlag = QStringLiteral("chat_receipts_v16");

// Each entry is a whole column declaration: name, type and constraints. An entry with NOT NULL
// also carries a DEFAULT, because SQLite refuses to add a NOT NULL column without a non-null
// default to an existing table.
void ensureColumns(LocalDatabase &db, const QString &table,
                   std::initializer_list<const char *> columns)
{
    for (const char *column : columns)
        db.ensureColumn(table, QString::fromLatin1(column));
}

// Runs a data fix once: the fix and its flag are written together, so a fix
// that fails leaves the flag unset and runs again at the next start.
template <typename Fix> void runOnce(LocalDatabase &db, const QString &flag, Fix fix)
{
    // Only the exact value "1" counts as done; a missing flag or another value lets the fix run.
    if (db.readSetting(flag) == QLatin1String("1"))
        return;
    Transaction tx(db.db());
    fix(db.db());
    // The flag has to be written before the commit. Set afterwards, a stop between the two would
    // leave the fix applied but unmarked, and the next start would apply it again.
    db.writeSetting(flag, QStringLiteral("1"));
    tx.commit();
}

} // namespace

// Adds updated_at to daily_programs and fills it from the latest stage that left a time. The step
// needs no run-once flag, since its update picks only rows whose updated_at is still null or
// empty.
void createV10Schema(LocalDatabase &db)
{
    db.ensureColumn(QStringLiteral("daily_programs"), QStringLiteral("updated_at TEXT"));
    // COALESCE takes the first non-null value from left to right, and NULLIF turns an empty
    // updated_at into null so that it is passed over. A program submitted but not approved gets
    // submitted_at; one with neither time gets created_at.
    db.db().exec(QStringLiteral(
        "UPDATE daily_programs "
        "SET updated_at = COALESCE(NULLIF(updated_at, ''), approved_at, submitted_at, created_at) "
        "WHERE updated_at IS NULL OR updated_at = '';"));
}

// Adds the columns of this release to earlier tables, then creates the catalog, request,
// deliverable and evidence tables. Tables that are only extended here, such as job_roles and
// warehouse_request_items from V2 and V3, must exist before it runs.
void createV11Schema(LocalDatabase &db)
{
    db.ensureColumn(QStringLiteral("users"), QStringLiteral("manual_job_title TEXT"));
    db.ensureColumn(QStringLiteral("job_roles"),
                    QStringLiteral("color_hex TEXT NOT NULL DEFAULT '#4F86BA'"));
    db.ensureColumn(QStringLiteral("daily_program_entries"),
                    QStringLiteral("vehicle_item_id TEXT"));
    // Messages already stored take the default and count as sent. V31 relies on this when it fills
    // received_at from delivery_status.
    db.ensureColumn(QStringLiteral("chat_messages"),
                    QStringLiteral("delivery_status TEXT NOT NULL DEFAULT 'SENT'"));
    // Nullable, so items stored before the catalog existed stay valid with their name alone.
    db.ensureColumn(QStringLiteral("warehouse_request_items"),
                    QStringLiteral("catalog_item_id TEXT"));

    Connection &c = db.db();
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS warehouse_catalog_items (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL REFERENCES branches(id),
        type TEXT NOT NULL,
        name TEXT NOT NULL,
        code TEXT,
        quantity REAL NOT NULL DEFAULT 0,
        unit TEXT NOT NULL DEFAULT 'UND',
        status TEXT NOT NULL DEFAULT 'AVAILABLE',
        notes TEXT,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        sync_status TEXT NOT NULL DEFAULT 'PENDING',
        deleted_at TEXT
    );)"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_warehouse_catalog_branch "
                          "ON warehouse_catalog_items(branch_id, type, name);"));
    // The wanted item is kept by name, with no reference to a catalog row. Unlike
    // warehouse_requests, a request here must belong to a work order.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS warehouse_catalog_requests (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL REFERENCES branches(id),
        work_order_id TEXT NOT NULL REFERENCES work_orders(id),
        requested_by TEXT NOT NULL REFERENCES users(id),
        item_name TEXT NOT NULL,
        notes TEXT,
        status TEXT NOT NULL DEFAULT 'PENDING',
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL
    );)"));
    // Both the current and the proposed user may be null, so the table accepts a request that
    // names only one of them. The response columns stay null until someone answers.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS crew_change_requests (
        id TEXT PRIMARY KEY,
        work_order_id TEXT NOT NULL REFERENCES work_orders(id),
        requested_by TEXT NOT NULL REFERENCES users(id),
        current_user_id TEXT REFERENCES users(id),
        proposed_user_id TEXT REFERENCES users(id),
        reason TEXT,
        status TEXT NOT NULL DEFAULT 'PENDING',
        response TEXT,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        responded_at TEXT,
        responded_by TEXT
    );)"));
    // Files of an earlier release have the table without updated_at.
    db.ensureColumn(QStringLiteral("crew_change_requests"), QStringLiteral("updated_at TEXT"));
    // Runs after the column is ensured, because it names it. An answered request takes
    // responded_at and an open one created_at; rows that already have a time are left alone.
    c.exec(QStringLiteral(
        "UPDATE crew_change_requests "
        "SET updated_at = COALESCE(NULLIF(updated_at, ''), responded_at, created_at) "
        "WHERE updated_at IS NULL OR updated_at = '';"));

    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS work_order_deliverables (
        id TEXT PRIMARY KEY,
        work_order_id TEXT NOT NULL REFERENCES work_orders(id),
        day_date TEXT NOT NULL,
        type TEXT NOT NULL,
        title TEXT NOT NULL,
        notes TEXT,
        status TEXT NOT NULL DEFAULT 'DRAFT',
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL REFERENCES users(id),
        updated_at TEXT NOT NULL
    );)"));
    // Holds only the basic photo record; V27 adds the asset, location and edit columns, so this
    // table must exist before that step.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS work_order_evidence (
        id TEXT PRIMARY KEY,
        work_order_id TEXT NOT NULL REFERENCES work_orders(id),
        day_date TEXT NOT NULL,
        phase TEXT NOT NULL,
        file_path TEXT NOT NULL,
        notes TEXT,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL REFERENCES users(id)
    );)"));
}

// Adds quantity tracking and per-user message receipts, and converts older data to both with
// one-time fixes. It reads app_settings, so V4 must have run before it.
void createV16Schema(LocalDatabase &db)
{
    // These columns must be in place before the fix below, which writes dispatched_quantity.
    ensureColumns(db, QStringLiteral("warehouse_request_items"),
                  {"dispatched_quantity REAL NOT NULL DEFAULT 0",
                   "returned_quantity REAL NOT NULL DEFAULT 0", "updated_at TEXT"});

    // Requests completed before quantities were tracked count as fully dispatched.
    runOnce(db, kWarehouseQuantitiesFlag, [](Connection &c) {
        // An item of quantity 5 in a completed request gets dispatched_quantity 5 and keeps
        // returned_quantity 0. Repeating this at later starts would overwrite dispatched
        // quantities recorded since, hence the flag.
        c.exec(QStringLiteral(
            "UPDATE warehouse_request_items SET dispatched_quantity = quantity "
            "WHERE request_id IN (SELECT id FROM warehouse_requests WHERE status = 'COMPLETED');"));
    });

    Connection &c = db.db();
    // The composite key allows one receipt per user and message. The insert below depends on it to
    // skip pairs that already have a row.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS chat_local_receipts (
        user_id TEXT NOT NULL,
        message_id TEXT NOT NULL,
        read_at TEXT,
        notified_at TEXT,
        PRIMARY KEY (user_id, message_id)
    );)"));
    ensureColumns(db, QStringLiteral("chat_local_receipts"),
                  {"delivered_at TEXT", "server_confirmed_at TEXT"});

    // Earlier releases kept one read mark per member and thread in the settings
    // ("chat_read:<user>:<thread>" = time of the last read): every message of the
    // thread up to that time, not sent by the member, becomes a read receipt.
    runOnce(db, kChatReceiptsFlag, [](Connection &c) {
        // With a read mark at 10:00, a message created at 09:00 gets a receipt with read_at 10:00,
        // the time of the mark, and one created at 11:00 gets none. The times are compared as
        // text, so both must use the same sortable format. Receipts already present are kept
        // unchanged.
        c.exec(QStringLiteral(
            "INSERT OR IGNORE INTO chat_local_receipts (user_id, message_id, read_at) "
            "SELECT cm.user_id, m.id, s.value "
            "FROM chat_messages m "
            "JOIN chat_members cm ON cm.thread_id = m.thread_id AND cm.user_id <> m.sender_user_id "
            "JOIN app_settings s ON s.key = 'chat_read:' || cm.user_id || ':' || m.thread_id "
            "WHERE m.created_at <= s.value;"));
    });
}

// Extends the evidence table of V11 with asset, location, stamp and deletion data, fills the gaps
// in older rows and only then builds the indexes.
void createV27Schema(LocalDatabase &db)
{
    ensureColumns(db, QStringLiteral("work_order_evidence"),
                  {"original_file_path TEXT", "asset_id TEXT", "original_asset_id TEXT",
                   "captured_at TEXT", "latitude REAL", "longitude REAL", "location_accuracy REAL",
                   "location_status TEXT NOT NULL DEFAULT 'UNAVAILABLE'",
                   "location_recorded_at TEXT", "photo_order_label TEXT", "photo_activity TEXT",
                   "photo_work_location TEXT", "quarter_turns INTEGER NOT NULL DEFAULT 0",
                   "stamp_version INTEGER NOT NULL DEFAULT 0", "updated_at TEXT", "updated_by TEXT",
                   "deleted_at TEXT"});

    Connection &c = db.db();
    // Each COALESCE keeps a value that is present, so a row lacking only captured_at gets
    // created_at there and keeps its asset_id. An older photo uses its own row id as asset id. An
    // empty string counts as filled here, unlike in the V10 update.
    c.exec(QStringLiteral("UPDATE work_order_evidence SET asset_id = COALESCE(asset_id, id), "
                          "captured_at = COALESCE(captured_at, created_at), "
                          "updated_at = COALESCE(updated_at, created_at) "
                          "WHERE asset_id IS NULL OR captured_at IS NULL OR updated_at IS NULL;"));

    // The indexes name columns that the step above adds to files of earlier releases.
    c.exec(QStringLiteral(R"(
        CREATE INDEX IF NOT EXISTS idx_evidence_order_date ON work_order_evidence(work_order_id, deleted_at, captured_at);
        CREATE INDEX IF NOT EXISTS idx_evidence_asset ON work_order_evidence(asset_id);
        CREATE INDEX IF NOT EXISTS idx_evidence_original_asset ON work_order_evidence(original_asset_id);
    )"));
}

// Extends roles, chat messages, receipts and catalog items. It must follow V11 and V16, which
// provide delivery_status, the catalog table and the receipts table it builds on.
void createV31Schema(LocalDatabase &db)
{
    // A file whose job_roles table was created by the present V2 step already has both columns;
    // this call serves tables created before they were part of it.
    ensureColumns(
        db, QStringLiteral("job_roles"),
        {"helmet_background_hex TEXT", "helmet_fill_hex TEXT NOT NULL DEFAULT '#FFFFFF'"});
    // Stored messages take CONFIRMED as their sync state, so adding the column does not turn the
    // whole chat history into rows waiting to be sent.
    ensureColumns(db, QStringLiteral("chat_messages"),
                  {"attachment_path TEXT", "attachment_type TEXT", "attachment_name TEXT",
                   "attachment_size INTEGER", "received_at TEXT", "edited_at TEXT",
                   "deleted_for_all_at TEXT", "updated_at TEXT",
                   "sync_status TEXT NOT NULL DEFAULT 'CONFIRMED'"});
    db.ensureColumn(QStringLiteral("chat_local_receipts"), QStringLiteral("hidden_at TEXT"));

    // A sent message without updated_at takes created_at for both updated_at and received_at,
    // while an unsent one keeps its received_at as it is. The WHERE tests only updated_at and
    // sync_status, so a message with both filled is not touched, even when its received_at is
    // null.
    db.db().exec(QStringLiteral(
        "UPDATE chat_messages SET "
        "updated_at = CASE WHEN updated_at IS NULL OR updated_at = '' THEN created_at "
        "ELSE updated_at END, "
        "received_at = CASE WHEN delivery_status = 'SENT' AND (received_at IS NULL OR received_at "
        "= '') "
        "THEN created_at ELSE received_at END, "
        "sync_status = CASE WHEN sync_status IS NULL OR sync_status = '' THEN 'CONFIRMED' "
        "ELSE sync_status END "
        "WHERE updated_at IS NULL OR updated_at = '' OR sync_status IS NULL OR sync_status = '';"));

    // All nullable, because the catalog also holds items that are not vehicles.
    ensureColumns(db, QStringLiteral("warehouse_catalog_items"),
                  {"vehicle_service_type TEXT", "vehicle_make TEXT", "vehicle_model TEXT",
                   "soat_expiry_date TEXT", "technical_inspection_expiry_date TEXT"});
}

} // namespace schema
