#include "data/local_database.h"
#include "data/schema/schema_chain.h"

namespace schema {

// Daily reports with their revisions and signatures, vehicle pre-operationals
// and the local receipts of operation notices; edit revisions and units of
// warehouse request lines. Deleting a work order deletes its reports (with
// their revisions and signatures) and its pre-operationals through the
// cascades below.
void createWorkOrderOperationsSchema(LocalDatabase &db)
{
    Connection &c = db.db();
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS daily_work_reports (
        id TEXT PRIMARY KEY,
        work_order_id TEXT NOT NULL REFERENCES work_orders(id) ON DELETE CASCADE,
        day_date TEXT NOT NULL,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        UNIQUE(work_order_id, day_date)
    );)"));
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS daily_report_revisions (
        id TEXT PRIMARY KEY,
        report_id TEXT NOT NULL REFERENCES daily_work_reports(id) ON DELETE CASCADE,
        revision INTEGER NOT NULL,
        previous_revision_id TEXT,
        content_json TEXT NOT NULL,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        released_at TEXT
    );)"));
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS daily_report_signatures (
        id TEXT PRIMARY KEY,
        report_id TEXT NOT NULL REFERENCES daily_work_reports(id) ON DELETE CASCADE,
        revision_id TEXT NOT NULL REFERENCES daily_report_revisions(id) ON DELETE CASCADE,
        worker_id TEXT NOT NULL,
        row_hash TEXT NOT NULL,
        signature_json TEXT NOT NULL,
        signed_at TEXT NOT NULL,
        collected_by TEXT NOT NULL,
        source TEXT NOT NULL
    );)"));
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS vehicle_preoperationals (
        id TEXT PRIMARY KEY,
        work_order_id TEXT NOT NULL REFERENCES work_orders(id) ON DELETE CASCADE,
        vehicle_id TEXT NOT NULL,
        driver_id TEXT NOT NULL,
        day_date TEXT NOT NULL,
        vehicle_label TEXT NOT NULL,
        checks_json TEXT NOT NULL,
        odometer REAL,
        notes TEXT,
        result TEXT NOT NULL,
        created_at TEXT NOT NULL
    );)"));
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS operation_local_receipts (
        user_id TEXT NOT NULL,
        notification_id TEXT NOT NULL,
        notified_at TEXT,
        PRIMARY KEY (user_id, notification_id)
    );)"));

    c.exec(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS idx_report_revisions "
        "ON daily_report_revisions(report_id, revision DESC, created_at DESC, id DESC);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_report_signatures "
                          "ON daily_report_signatures(report_id, worker_id);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_vehicle_preops "
                          "ON vehicle_preoperationals(work_order_id, day_date);"));

    // Who each revision lists, one row a person (the first line of his when he
    // is listed twice) with the day and work order of its report, kept by the
    // triggers below whoever writes the revisions or reports (a page, a merge,
    // a replace), so that a person's pending signatures are read in day order
    // from one index instead of by decoding every report. Stays on the node:
    // it only repeats what the revisions hold. A line whose report is not
    // stored yet has an empty day until the report arrives.
    const bool linesExisted = c.tableExists(QStringLiteral("daily_report_lines"));
    Transaction lines(c);
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS daily_report_lines (
        user_id TEXT NOT NULL,
        day_date TEXT NOT NULL,
        revision_id TEXT NOT NULL,
        report_id TEXT NOT NULL,
        work_order_id TEXT NOT NULL,
        token TEXT NOT NULL,
        order_label TEXT NOT NULL,
        released_at TEXT,
        PRIMARY KEY (user_id, day_date, revision_id)
    ) WITHOUT ROWID;)"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_daily_report_lines_revision "
                          "ON daily_report_lines(revision_id);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_daily_report_lines_report "
                          "ON daily_report_lines(report_id);"));
    // A person's signatures, as the feed looks each of his lines up.
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_report_signatures_worker "
                          "ON daily_report_signatures(worker_id, id);"));
    // The lines of one revision (`revision` names its row: NEW or v). A
    // content that is not JSON, or without a list of people, gives none.
    const auto linesOf = [](const QString &revision) {
        return QStringLiteral(
                   "INSERT OR IGNORE INTO daily_report_lines (user_id, day_date, revision_id, "
                   "report_id, work_order_id, token, order_label, released_at) "
                   "SELECT json_extract(p.value, '$.user_id'), COALESCE(r.day_date, ''), %1.id, "
                   "%1.report_id, COALESCE(r.work_order_id, ''), "
                   "COALESCE(json_extract(p.value, '$.token'), ''), "
                   "COALESCE(json_extract(%1.content_json, '$.order_label'), ''), %1.released_at "
                   "FROM json_each(CASE WHEN json_valid(%1.content_json) THEN %1.content_json "
                   "ELSE '{}' END, '$.people') p "
                   "LEFT JOIN daily_work_reports r ON r.id = %1.report_id "
                   "WHERE typeof(p.key) = 'integer' AND p.type = 'object' "
                   "AND json_type(p.value, '$.user_id') = 'text'")
            .arg(revision);
    };
    // An INSERT OR REPLACE removes the old row without its delete trigger:
    // the insert clears the revision's lines first.
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS daily_report_lines_insert AFTER INSERT "
                          "ON daily_report_revisions BEGIN "
                          "DELETE FROM daily_report_lines WHERE revision_id = NEW.id; %1; END;")
               .arg(linesOf(QStringLiteral("NEW"))));
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS daily_report_lines_update AFTER UPDATE "
                          "ON daily_report_revisions BEGIN "
                          "DELETE FROM daily_report_lines WHERE revision_id = OLD.id; %1; END;")
               .arg(linesOf(QStringLiteral("NEW"))));
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS daily_report_lines_delete AFTER DELETE "
                          "ON daily_report_revisions BEGIN "
                          "DELETE FROM daily_report_lines WHERE revision_id = OLD.id; END;"));
    c.exec(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS daily_report_lines_report_insert AFTER INSERT "
        "ON daily_work_reports BEGIN "
        "UPDATE daily_report_lines SET day_date = NEW.day_date, work_order_id = NEW.work_order_id "
        "WHERE report_id = NEW.id; END;"));
    c.exec(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS daily_report_lines_report_update AFTER UPDATE "
        "ON daily_work_reports BEGIN "
        "UPDATE daily_report_lines SET report_id = NEW.id, day_date = NEW.day_date, "
        "work_order_id = NEW.work_order_id WHERE report_id = OLD.id; END;"));
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS daily_report_lines_report_delete "
                          "AFTER DELETE ON daily_work_reports BEGIN "
                          "DELETE FROM daily_report_lines WHERE report_id = OLD.id; END;"));
    if (!linesExisted) {
        c.exec(linesOf(QStringLiteral("v")).replace(
            QStringLiteral("FROM json_each"),
            QStringLiteral("FROM daily_report_revisions v, json_each")));
    }
    lines.commit();

    db.ensureColumn(QStringLiteral("warehouse_requests"),
                    QStringLiteral("edit_revision INTEGER NOT NULL DEFAULT 0"));
    db.ensureColumn(QStringLiteral("warehouse_request_items"),
                    QStringLiteral("edit_revision INTEGER NOT NULL DEFAULT 0"));
    db.ensureColumn(QStringLiteral("warehouse_request_items"),
                    QStringLiteral("unit TEXT NOT NULL DEFAULT 'UND'"));
    db.ensureColumn(QStringLiteral("warehouse_request_items"), QStringLiteral("deleted_at TEXT"));

    // Once: every request line takes the unit of its catalog item.
    if (db.readSetting(QStringLiteral("warehouse_units_v28")) != QLatin1String("1")) {
        Transaction tx(c);
        c.execute(QStringLiteral(R"(UPDATE warehouse_request_items
            SET unit = COALESCE((SELECT i.unit FROM warehouse_catalog_items i
                                 WHERE i.id = warehouse_request_items.catalog_item_id), 'UND'))"));
        db.writeSetting(QStringLiteral("warehouse_units_v28"), QStringLiteral("1"));
        tx.commit();
    }
}

// The weighted scope of a work order.
void createBuild67Schema(LocalDatabase &db)
{
    Connection &c = db.db();
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS work_order_scope_items (
        id TEXT PRIMARY KEY,
        work_order_id TEXT NOT NULL REFERENCES work_orders(id) ON DELETE CASCADE,
        description TEXT NOT NULL,
        weight_percent INTEGER NOT NULL CHECK (weight_percent >= 1 AND weight_percent <= 100),
        completion_percent INTEGER NOT NULL DEFAULT 0
            CHECK (completion_percent >= 0 AND completion_percent <= 100),
        sort_order INTEGER NOT NULL DEFAULT 0,
        is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0,1)),
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL
    );)"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_work_order_scope_items_order "
                          "ON work_order_scope_items(work_order_id, is_active, sort_order);"));
    // Order lists count each order's active members; this index answers the
    // count without reading the member rows.
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_work_order_members_order_active "
                          "ON work_order_members(work_order_id, is_active);"));
}

} // namespace schema
