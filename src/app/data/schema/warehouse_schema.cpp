#include "data/local_database.h"
#include "data/schema/schema_chain.h"
#include "data/warehouse/warehouse_movements.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace schema {

namespace {

// Code prefix of a catalog kind: tools "H", equipment "E", supplies "M"; other
// kinds (vehicles among them) use no internal code.
QString internalCodePrefix(const QString &kind)
{
    const QString k = kind.trimmed().toUpper();
    if (k == QLatin1String("TOOL"))
        return QStringLiteral("H");
    if (k == QLatin1String("EQUIPMENT"))
        return QStringLiteral("E");
    if (k == QLatin1String("SUPPLY"))
        return QStringLiteral("M");
    return QString();
}

QString formatInternalCode(const QString &prefix, qint64 number)
{
    return QStringLiteral("%1-%2").arg(prefix).arg(number, 4, 10, QLatin1Char('0'));
}

struct CodeFix
{
    QString id;
    QString code;
    QString stamp;
};

// The time one microsecond after a stored one ("yyyy-MM-ddTHH:mm:ss[.f]Z"),
// written as the store's clock writes times (six digits, never ending in
// 000); now when the text is no such time.
QString justAfter(const QString &stored)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2})(?:\\.(\\d{1,6}))?Z$"));
    const QRegularExpressionMatch match = form.match(stored.trimmed());
    if (!match.hasMatch())
        return LocalDatabase::now();
    QDateTime seconds = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!seconds.isValid())
        return LocalDatabase::now();
    seconds.setTimeSpec(Qt::UTC);
    qint64 micros = match.captured(2).leftJustified(6, QLatin1Char('0')).toLongLong() + 1;
    if (micros % 1000 == 0)
        ++micros;
    if (micros >= 1000000) {
        seconds = seconds.addSecs(1);
        micros -= 1000000;
    }
    return seconds.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('.') +
           QStringLiteral("%1").arg(micros, 6, 10, QLatin1Char('0')) + QLatin1Char('Z');
}

// Gives every live tool, equipment and supply item a well-formed internal code
// that is unique within its branch and kind. Items are walked oldest first: the
// first holder of a well-formed code keeps it (as stored); items without a
// code, with a malformed one or with a code an earlier item already holds get
// the next free number. Runs at every start and changes nothing once the codes
// are sound. Neither audited nor queued; the rows go out with the next sync.
void normalizeWarehouseInternalCodes(LocalDatabase &db)
{
    Connection &c = db.db();
    const QList<Row> rows = c.query(
        QStringLiteral("SELECT id, branch_id, type, code, updated_at FROM warehouse_catalog_items "
                       "WHERE deleted_at IS NULL AND type IN ('TOOL', 'EQUIPMENT', 'SUPPLY') "
                       "ORDER BY branch_id, type, created_at, id"));

    QList<CodeFix> fixes;
    QString currentBranch;
    QString currentType;
    bool started = false;
    QString prefix;
    QRegularExpression wellFormed;
    QSet<QString> used;
    qint64 counter = 1;

    for (const Row &row : rows) {
        const QString branch = row.text(QStringLiteral("branch_id"));
        const QString type = row.text(QStringLiteral("type"));
        if (!started || branch != currentBranch || type != currentType) {
            started = true;
            currentBranch = branch;
            currentType = type;
            prefix = internalCodePrefix(type);
            wellFormed.setPattern(
                QStringLiteral("^%1-([0-9]{4,})$").arg(QRegularExpression::escape(prefix)));
            used.clear();
            counter = 1;
        }
        const QString code = row.text(QStringLiteral("code")).trimmed().toUpper();
        const QRegularExpressionMatch match = wellFormed.match(code);
        if (match.hasMatch() && !used.contains(code)) {
            used.insert(code);
            bool ok = false;
            qint64 number = match.captured(1).toLongLong(&ok);
            if (!ok)
                number = 0;
            if (number >= counter)
                counter = number + 1;
            continue;
        }
        QString next = formatInternalCode(prefix, counter++);
        while (used.contains(next))
            next = formatInternalCode(prefix, counter++);
        used.insert(next);
        // The repaired row is newer than the copy it repaired, and no newer:
        // a copy held here while other nodes edited the item (its name, its
        // quantity) must not win over those edits because the program started.
        // An older copy that wins elsewhere comes back without the code and is
        // repaired at the next start.
        fixes.append({row.text(QStringLiteral("id")), next,
                      justAfter(row.text(QStringLiteral("updated_at")))});
    }
    if (fixes.isEmpty())
        return;

    const QString actor = db.actorId();
    Transaction tx(c);
    Statement update(c,
                     QStringLiteral("UPDATE warehouse_catalog_items SET code = ?, updated_at = ?, "
                                    "updated_by = ?, sync_status = 'PENDING' WHERE id = ?"));
    for (const CodeFix &fix : fixes) {
        update.reset();
        update.bindAll({fix.code, fix.stamp, actor, fix.id});
        update.execute();
    }
    tx.commit();
}

// One equipment type per branch and distinct group name of its live equipment
// items. A name the branch already has, deleted or not, stays as it is; when
// every name is known nothing is written.
void seedEquipmentTypes(LocalDatabase &db)
{
    Connection &c = db.db();
    const QList<Row> pairs = c.query(
        QStringLiteral("SELECT DISTINCT i.branch_id, UPPER(TRIM(i.group_name)) AS name "
                       "FROM warehouse_catalog_items i "
                       "WHERE i.type = 'EQUIPMENT' AND i.deleted_at IS NULL AND "
                       "TRIM(COALESCE(i.group_name, '')) <> '' AND NOT EXISTS ("
                       "SELECT 1 FROM warehouse_equipment_types t "
                       "WHERE t.branch_id = i.branch_id AND t.name = UPPER(TRIM(i.group_name)))"));
    if (pairs.isEmpty())
        return;
    const QString stamp = LocalDatabase::now();
    const QString actor = db.actorId();
    Transaction tx(c);
    Statement insert(
        c, QStringLiteral("INSERT OR IGNORE INTO warehouse_equipment_types "
                          "(id, branch_id, name, created_at, created_by, updated_at, updated_by) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?)"));
    for (const Row &pair : pairs) {
        insert.reset();
        insert.bindAll({LocalDatabase::newId(), pair.value(QStringLiteral("branch_id")),
                        pair.value(QStringLiteral("name")), stamp, actor, stamp, actor});
        insert.execute();
    }
    tx.commit();
}

} // namespace

// Vehicle type of catalog items.
void createBuild58Schema(LocalDatabase &db)
{
    db.ensureColumn(QStringLiteral("warehouse_catalog_items"),
                    QStringLiteral("vehicle_type_name TEXT"));
}

// Equipment checklists and the receipt observation of request lines.
void createBuild60Schema(LocalDatabase &db)
{
    db.ensureColumn(QStringLiteral("warehouse_catalog_items"),
                    QStringLiteral("equipment_checklist_json TEXT NOT NULL DEFAULT '[]'"));
    db.ensureColumn(QStringLiteral("warehouse_request_items"),
                    QStringLiteral("receipt_observation TEXT"));
    db.ensureColumn(QStringLiteral("warehouse_request_items"),
                    QStringLiteral("receipt_observation_at TEXT"));
    db.ensureColumn(QStringLiteral("warehouse_request_items"),
                    QStringLiteral("receipt_observation_by TEXT"));
}

// Safety stock, then the repair of internal codes.
void createBuild61Schema(LocalDatabase &db)
{
    db.ensureColumn(QStringLiteral("warehouse_catalog_items"),
                    QStringLiteral("safety_stock REAL NOT NULL DEFAULT 0"));
    normalizeWarehouseInternalCodes(db);
}

// Remission columns of warehouse requests.
void createBuild69Schema(LocalDatabase &db)
{
    static const char *const columns[] = {
        "activity_name",
        "request_date",
        "request_time",
        "submitted_at",
        "dispatched_at",
        "dispatched_by",
        "dispatched_by_name",
        "dispatcher_signature_json",
        "delivery_evidence_path",
        "closed_at",
        "closed_by",
        "requester_signature_json",
    };
    for (const char *column : columns)
        db.ensureColumn(QStringLiteral("warehouse_requests"),
                        QString::fromLatin1(column) + QStringLiteral(" TEXT"));
}

// Equipment types and the per-unit receipts of requests by type. A receipt
// blocks the deletion of the request, line, unit and receiver it names.
void createBuild79Schema(LocalDatabase &db)
{
    Connection &c = db.db();
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS warehouse_equipment_types (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL,
        name TEXT NOT NULL,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        sync_status TEXT NOT NULL DEFAULT 'PENDING',
        deleted_at TEXT,
        UNIQUE (branch_id, name)
    );)"));
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS warehouse_equipment_receipts (
        id TEXT PRIMARY KEY,
        request_id TEXT NOT NULL REFERENCES warehouse_requests(id),
        request_item_id TEXT NOT NULL REFERENCES warehouse_request_items(id),
        equipment_id TEXT NOT NULL REFERENCES warehouse_catalog_items(id),
        receiver_id TEXT NOT NULL REFERENCES users(id),
        status TEXT NOT NULL DEFAULT 'PENDING',
        responses_json TEXT,
        checklist_json TEXT,
        comments_json TEXT,
        result_message TEXT,
        assigned_at TEXT NOT NULL,
        assigned_by TEXT NOT NULL,
        completed_at TEXT,
        completed_by TEXT,
        updated_at TEXT NOT NULL,
        sync_status TEXT NOT NULL DEFAULT 'PENDING',
        deleted_at TEXT
    );)"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_equipment_receipts_request "
                          "ON warehouse_equipment_receipts(request_id, status);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_equipment_receipts_equipment "
                          "ON warehouse_equipment_receipts(equipment_id, status);"));
    // Local indexes of request lines: the committed and field quantities of the
    // catalog lists sum the lines of an item (read from the index alone), the
    // request lists and the merge look lines up by request.
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_warehouse_request_items_catalog "
                          "ON warehouse_request_items(catalog_item_id, request_id, "
                          "dispatched_quantity, returned_quantity);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_warehouse_request_items_request "
                          "ON warehouse_request_items(request_id);"));
    seedEquipmentTypes(db);
}

// Local indexes of the catalog lists, which add up and rank the lines that have
// something out of the warehouse (dispatched other than returned; the others
// add nothing): those lines of each item with every column the lists test, the
// few lines with a receipt observation, and requests by id with what the sums
// test of them. Reads name "dispatched_quantity <> returned_quantity" to use
// the first one. The branch's live requests by creation serve the lists of
// requests newest first.
void createWarehouseListIndexesSchema(LocalDatabase &db)
{
    Connection &c = db.db();
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_warehouse_request_items_item_out "
                          "ON warehouse_request_items(catalog_item_id, request_id, "
                          "dispatched_quantity, returned_quantity, deleted_at, updated_at) "
                          "WHERE dispatched_quantity <> returned_quantity;"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_warehouse_request_items_observed "
                          "ON warehouse_request_items(catalog_item_id) "
                          "WHERE TRIM(COALESCE(receipt_observation, '')) <> '';"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_warehouse_requests_lookup "
                          "ON warehouse_requests(id, branch_id, deleted_at);"));
    // A branch's live requests newest first, as the request and review lists
    // show them: read in order without a sort, the first screenful alone.
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_warehouse_requests_branch_newest "
                          "ON warehouse_requests(branch_id, created_at) WHERE deleted_at IS NULL;"));
}


// Dispatches and returns of request lines kept one by one. The totals a line
// already holds are carried over as its first movements.
void createWarehouseMovementsSchema(LocalDatabase &db)
{
    db.ensureColumn(QStringLiteral("warehouse_request_items"),
                    warehouse_movements::kColumn + QStringLiteral(" TEXT"));
    Connection &c = db.db();
    const QList<Row> lines = c.query(
        QStringLiteral("SELECT id, dispatched_quantity, returned_quantity FROM "
                       "warehouse_request_items WHERE quantity_movements_json IS NULL AND "
                       "(COALESCE(dispatched_quantity, 0) > 0 OR "
                       "COALESCE(returned_quantity, 0) > 0)"));
    if (lines.isEmpty())
        return;
    Transaction tx(c, !c.inTransaction());
    Statement write(c, QStringLiteral("UPDATE warehouse_request_items SET "
                                      "quantity_movements_json = ? WHERE id = ?"));
    for (const Row &line : lines) {
        write.reset();
        write.bindAll({warehouse_movements::textOf(warehouse_movements::movementsOf(
                           QVariant(), line.value(QStringLiteral("dispatched_quantity")),
                           line.value(QStringLiteral("returned_quantity")))),
                       line.value(QStringLiteral("id"))});
        write.execute();
    }
    tx.commit();
}

} // namespace schema
