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

    // Who the latest revision of each report lists, one row a person (the
    // first line of his when he is listed twice) with the day and work order
    // of its report, the branch of that order while it is not deleted, and
    // whether he has signed it, kept by the triggers below whoever writes the
    // revisions, reports, signatures or orders (a page, a merge, a replace),
    // so that a person's pending signatures are one read of his rows in day
    // order. Stays on the node: it only repeats what other tables hold. A line
    // whose report or order is not stored yet has an empty day or branch
    // until it arrives. Stores with an earlier layout of these lines have them
    // made again.
    const bool linesCurrent = c.columnNames(QStringLiteral("daily_report_lines"))
                                  .contains(QStringLiteral("order_branch_id"));
    Transaction lines(c);
    for (const char *old : {"daily_report_lines_insert", "daily_report_lines_update",
                            "daily_report_lines_delete"})
        c.exec(QStringLiteral("DROP TRIGGER IF EXISTS %1;").arg(QLatin1String(old)));
    if (!linesCurrent)
        c.exec(QStringLiteral("DROP TABLE IF EXISTS daily_report_lines;"));
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS daily_report_lines (
        user_id TEXT NOT NULL,
        day_date TEXT NOT NULL,
        revision_id TEXT NOT NULL,
        report_id TEXT NOT NULL,
        work_order_id TEXT NOT NULL,
        token TEXT NOT NULL,
        order_label TEXT NOT NULL,
        released_at TEXT,
        order_branch_id TEXT NOT NULL DEFAULT '',
        signed INTEGER NOT NULL DEFAULT 0,
        PRIMARY KEY (user_id, day_date, revision_id)
    ) WITHOUT ROWID;)"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_daily_report_lines_revision "
                          "ON daily_report_lines(revision_id);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_daily_report_lines_report "
                          "ON daily_report_lines(report_id);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_daily_report_lines_token "
                          "ON daily_report_lines(token);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_daily_report_lines_order "
                          "ON daily_report_lines(work_order_id);"));
    // A person's signatures, as the lines are marked.
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_report_signatures_worker "
                          "ON daily_report_signatures(worker_id, id);"));
    // The lines of the latest revision of the reports `latestOf` picks (an
    // expression over the revision v). A content that is not JSON, or
    // without a list of people, gives none.
    const auto linesOf = [](const QString &latestOf) {
        return QStringLiteral(
                   "INSERT OR IGNORE INTO daily_report_lines (user_id, day_date, revision_id, "
                   "report_id, work_order_id, token, order_label, released_at, "
                   "order_branch_id, signed) "
                   "SELECT json_extract(p.value, '$.user_id'), COALESCE(r.day_date, ''), v.id, "
                   "v.report_id, COALESCE(r.work_order_id, ''), "
                   "COALESCE(json_extract(p.value, '$.token'), ''), "
                   "COALESCE(json_extract(v.content_json, '$.order_label'), ''), v.released_at, "
                   "COALESCE((SELECT w.branch_id FROM work_orders w WHERE w.id = r.work_order_id "
                   " AND w.deleted_at IS NULL), ''), "
                   "COALESCE(json_extract(p.value, '$.token'), '') <> '' AND EXISTS (SELECT 1 "
                   " FROM daily_report_signatures s WHERE s.id = json_extract(p.value, '$.token') "
                   " AND s.worker_id = json_extract(p.value, '$.user_id')) "
                   "FROM daily_report_revisions v, json_each(CASE WHEN json_valid(v.content_json) "
                   "THEN v.content_json ELSE '{}' END, '$.people') p "
                   "LEFT JOIN daily_work_reports r ON r.id = v.report_id "
                   "WHERE v.id = (SELECT x.id FROM daily_report_revisions x WHERE x.report_id = %1 "
                   " ORDER BY x.revision DESC, x.created_at DESC, x.id DESC LIMIT 1) "
                   "AND typeof(p.key) = 'integer' AND p.type = 'object' "
                   "AND json_type(p.value, '$.user_id') = 'text'")
            .arg(latestOf);
    };
    const auto redraw = [&](const QString &report, const QString &revision) {
        return QStringLiteral("DELETE FROM daily_report_lines WHERE report_id = %1 "
                              "OR revision_id = %2; %3;")
            .arg(report, revision, linesOf(report));
    };
    // Any write of a revision draws its report's lines again from the latest
    // one. An INSERT OR REPLACE removes the old row without its delete
    // trigger: the insert clears the revision's lines as well.
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS daily_report_latest_lines_insert "
                          "AFTER INSERT ON daily_report_revisions BEGIN %1 END;")
               .arg(redraw(QStringLiteral("NEW.report_id"), QStringLiteral("NEW.id"))));
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS daily_report_latest_lines_update "
                          "AFTER UPDATE ON daily_report_revisions BEGIN %1 %2 END;")
               .arg(redraw(QStringLiteral("OLD.report_id"), QStringLiteral("OLD.id")),
                    redraw(QStringLiteral("NEW.report_id"), QStringLiteral("NEW.id"))));
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS daily_report_latest_lines_delete "
                          "AFTER DELETE ON daily_report_revisions BEGIN %1 END;")
               .arg(redraw(QStringLiteral("OLD.report_id"), QStringLiteral("OLD.id"))));
    const QString branchOfReport = QStringLiteral(
        "order_branch_id = COALESCE((SELECT w.branch_id FROM work_orders w "
        "WHERE w.id = NEW.work_order_id AND w.deleted_at IS NULL), '')");
    c.exec(QStringLiteral(
               "CREATE TRIGGER IF NOT EXISTS daily_report_lines_report_insert AFTER INSERT "
               "ON daily_work_reports BEGIN "
               "UPDATE daily_report_lines SET day_date = NEW.day_date, "
               "work_order_id = NEW.work_order_id, %1 WHERE report_id = NEW.id; END;")
               .arg(branchOfReport));
    c.exec(QStringLiteral(
               "CREATE TRIGGER IF NOT EXISTS daily_report_lines_report_update AFTER UPDATE "
               "ON daily_work_reports BEGIN "
               "UPDATE daily_report_lines SET report_id = NEW.id, day_date = NEW.day_date, "
               "work_order_id = NEW.work_order_id, %1 WHERE report_id = OLD.id; END;")
               .arg(branchOfReport));
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS daily_report_lines_report_delete "
                          "AFTER DELETE ON daily_work_reports BEGIN "
                          "DELETE FROM daily_report_lines WHERE report_id = OLD.id; END;"));
    // A signature written, moved or removed marks again the lines of its token.
    const QString markSigned = QStringLiteral(
        "UPDATE daily_report_lines SET signed = (token <> '' AND EXISTS (SELECT 1 FROM "
        "daily_report_signatures s WHERE s.id = daily_report_lines.token "
        "AND s.worker_id = daily_report_lines.user_id)) WHERE token IN (%1, %2);");
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS daily_report_lines_signature_insert "
                          "AFTER INSERT ON daily_report_signatures BEGIN %1 END;")
               .arg(markSigned.arg(QStringLiteral("NEW.id"), QStringLiteral("NEW.id"))));
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS daily_report_lines_signature_update "
                          "AFTER UPDATE ON daily_report_signatures BEGIN %1 END;")
               .arg(markSigned.arg(QStringLiteral("OLD.id"), QStringLiteral("NEW.id"))));
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS daily_report_lines_signature_delete "
                          "AFTER DELETE ON daily_report_signatures BEGIN %1 END;")
               .arg(markSigned.arg(QStringLiteral("OLD.id"), QStringLiteral("OLD.id"))));
    // An order written, moved, deleted or brought back gives its lines its
    // branch, or none.
    const QString branchOfOrder = QStringLiteral(
        "UPDATE daily_report_lines SET order_branch_id = CASE WHEN NEW.deleted_at IS NULL "
        "THEN COALESCE(NEW.branch_id, '') ELSE '' END WHERE work_order_id = NEW.id;");
    const QString noBranch = QStringLiteral(
        "UPDATE daily_report_lines SET order_branch_id = '' WHERE work_order_id = OLD.id;");
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS daily_report_lines_order_insert "
                          "AFTER INSERT ON work_orders BEGIN %1 END;")
               .arg(branchOfOrder));
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS daily_report_lines_order_update "
                          "AFTER UPDATE ON work_orders WHEN OLD.id IS NOT NEW.id "
                          "OR OLD.branch_id IS NOT NEW.branch_id "
                          "OR OLD.deleted_at IS NOT NEW.deleted_at BEGIN %1 %2 END;")
               .arg(noBranch, branchOfOrder));
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS daily_report_lines_order_delete "
                          "AFTER DELETE ON work_orders BEGIN %1 END;")
               .arg(noBranch));
    if (!linesCurrent)
        c.exec(linesOf(QStringLiteral("v.report_id")) + QLatin1Char(';'));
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
