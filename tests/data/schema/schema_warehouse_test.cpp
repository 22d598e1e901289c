/*
 * Checks the warehouse tables as the start-up chain leaves them: the columns of a new file, the
 * rules that the database itself enforces, and the repairs that a start makes to stored rows. The
 * repair tests follow one path: write rows straight through SQL, call reopen so that the start-up
 * steps run over them, then read the rows back against expected values. Running the steps again,
 * by another reopen or a direct call, must leave everything as it was. After a reopen the tests
 * ask sql() for the connection again instead of using the reference they took before it.
 */
#include "support/test_store.h"

#include "data/schema/schema_chain.h"
#include "schema_rows.h"

#include <QSet>

using namespace schema_rows;

namespace {

class WarehouseSchemaTest : public StoreTest
{
protected:
    // Company, branches and users go in that order, as each names the one before. Requests are
    // written with u1 as requester, which leaves u2 free to be named by a receipt alone. The three
    // branches give the code repair separate number ranges to work on.
    void SetUp() override
    {
        StoreTest::SetUp();
        Connection &c = sql();
        insertCompany(c, QStringLiteral("c1"));
        insertBranch(c, QStringLiteral("b1"), QStringLiteral("c1"));
        insertBranch(c, QStringLiteral("b2"), QStringLiteral("c1"));
        insertBranch(c, QStringLiteral("b3"), QStringLiteral("c1"));
        insertUser(c, QStringLiteral("u1"), QStringLiteral("b1"), QStringLiteral("c1"));
        insertUser(c, QStringLiteral("u2"), QStringLiteral("b1"), QStringLiteral("c1"));
    }

    // Relies on the fixture's b1 and u1. Status, sync_status and edit_revision are left to their
    // column defaults, and work_order_id stays NULL, so no work order is needed.
    void insertRequest(const QString &id)
    {
        sql().execute(
            QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, requested_by, "
                           "created_at, created_by, updated_at, updated_by) VALUES (?, 'b1', "
                           "'u1', '2026-01-01T00:00:00.000Z', 'u1', "
                           "'2026-01-01T00:00:00.000Z', 'u1')"),
            {id});
    }

    // The request has to be inserted first, because the line names it. catalog_item_id stays NULL,
    // so the line needs no catalog item and does not hold one either.
    void insertLine(const QString &id, const QString &requestId)
    {
        sql().execute(
            QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, item_type, "
                           "item_name, quantity) VALUES (?, ?, 'EQUIPMENT_TYPE', 'GRUA', 2)"),
            {id, requestId});
    }
};

// Pairs a table with the lines that describeColumns must return for it.
struct TableColumns
{
    QString table;
    QStringList columns;
};

// Each entry is one line in the format of describeColumns, so position, type, NOT NULL, default
// and key mark all count in the comparison. Text defaults keep their SQL quotes ('UND') and
// numbers have none (0). The id shows no NOT NULL because SQLite does not infer it from a TEXT
// primary key. A column added by ALTER TABLE is stored last, so its line belongs at the end of the
// list.
const QStringList kCatalogItems = {
    QStringLiteral("id TEXT PK"),
    QStringLiteral("branch_id TEXT NOT NULL"),
    QStringLiteral("type TEXT NOT NULL"),
    QStringLiteral("name TEXT NOT NULL"),
    QStringLiteral("code TEXT"),
    QStringLiteral("quantity REAL NOT NULL DEFAULT 0"),
    QStringLiteral("unit TEXT NOT NULL DEFAULT 'UND'"),
    QStringLiteral("status TEXT NOT NULL DEFAULT 'AVAILABLE'"),
    QStringLiteral("notes TEXT"),
    QStringLiteral("created_at TEXT NOT NULL"),
    QStringLiteral("created_by TEXT NOT NULL"),
    QStringLiteral("updated_at TEXT NOT NULL"),
    QStringLiteral("updated_by TEXT NOT NULL"),
    QStringLiteral("sync_status TEXT NOT NULL DEFAULT 'PENDING'"),
    QStringLiteral("deleted_at TEXT"),
    QStringLiteral("description TEXT"),
    QStringLiteral("technical_sheet_path TEXT"),
    QStringLiteral("safety_sheet_path TEXT"),
    QStringLiteral("brand TEXT"),
    QStringLiteral("serial_number TEXT"),
    QStringLiteral("supplier TEXT"),
    QStringLiteral("power_type TEXT"),
    QStringLiteral("assigned_to TEXT"),
    QStringLiteral("photo_paths_json TEXT NOT NULL DEFAULT '[]'"),
    QStringLiteral("group_name TEXT"),
    QStringLiteral("entry_observations TEXT"),
    QStringLiteral("vehicle_service_type TEXT"),
    QStringLiteral("vehicle_make TEXT"),
    QStringLiteral("vehicle_model TEXT"),
    QStringLiteral("soat_expiry_date TEXT"),
    QStringLiteral("technical_inspection_expiry_date TEXT"),
    QStringLiteral("vehicle_type_name TEXT"),
    QStringLiteral("equipment_checklist_json TEXT NOT NULL DEFAULT '[]'"),
    QStringLiteral("safety_stock REAL NOT NULL DEFAULT 0"),
};

// work_order_id, the dispatch columns and the closing columns accept NULL, so a request can be
// stored before any of those values are known.
const QStringList kRequests = {
    QStringLiteral("id TEXT PK"),
    QStringLiteral("branch_id TEXT NOT NULL"),
    QStringLiteral("work_order_id TEXT"),
    QStringLiteral("requested_by TEXT NOT NULL"),
    QStringLiteral("status TEXT NOT NULL DEFAULT 'REQUESTED'"),
    QStringLiteral("notes TEXT"),
    QStringLiteral("created_at TEXT NOT NULL"),
    QStringLiteral("created_by TEXT NOT NULL"),
    QStringLiteral("updated_at TEXT NOT NULL"),
    QStringLiteral("updated_by TEXT NOT NULL"),
    QStringLiteral("sync_status TEXT NOT NULL DEFAULT 'PENDING'"),
    QStringLiteral("deleted_at TEXT"),
    QStringLiteral("edit_revision INTEGER NOT NULL DEFAULT 0"),
    QStringLiteral("activity_name TEXT"),
    QStringLiteral("request_date TEXT"),
    QStringLiteral("request_time TEXT"),
    QStringLiteral("submitted_at TEXT"),
    QStringLiteral("dispatched_at TEXT"),
    QStringLiteral("dispatched_by TEXT"),
    QStringLiteral("dispatched_by_name TEXT"),
    QStringLiteral("dispatcher_signature_json TEXT"),
    QStringLiteral("delivery_evidence_path TEXT"),
    QStringLiteral("closed_at TEXT"),
    QStringLiteral("closed_by TEXT"),
    QStringLiteral("requester_signature_json TEXT"),
};

// quantity has no default, so every insert must give it, while the dispatched and returned
// quantities start at 0. Unlike the other four tables, this one has no sync_status column.
const QStringList kRequestItems = {
    QStringLiteral("id TEXT PK"),
    QStringLiteral("request_id TEXT NOT NULL"),
    QStringLiteral("item_type TEXT NOT NULL"),
    QStringLiteral("item_name TEXT NOT NULL"),
    QStringLiteral("quantity REAL NOT NULL"),
    QStringLiteral("notes TEXT"),
    QStringLiteral("catalog_item_id TEXT"),
    QStringLiteral("dispatched_quantity REAL NOT NULL DEFAULT 0"),
    QStringLiteral("returned_quantity REAL NOT NULL DEFAULT 0"),
    QStringLiteral("updated_at TEXT"),
    QStringLiteral("edit_revision INTEGER NOT NULL DEFAULT 0"),
    QStringLiteral("unit TEXT NOT NULL DEFAULT 'UND'"),
    QStringLiteral("deleted_at TEXT"),
    QStringLiteral("receipt_observation TEXT"),
    QStringLiteral("receipt_observation_at TEXT"),
    QStringLiteral("receipt_observation_by TEXT"),
    QStringLiteral("quantity_movements_json TEXT"),
};

// These lines cannot show that a name is unique within its branch;
// EquipmentTypeNameIsUniquePerBranchEvenWhenDeleted checks that by inserting rows.
const QStringList kEquipmentTypes = {
    QStringLiteral("id TEXT PK"),
    QStringLiteral("branch_id TEXT NOT NULL"),
    QStringLiteral("name TEXT NOT NULL"),
    QStringLiteral("created_at TEXT NOT NULL"),
    QStringLiteral("created_by TEXT NOT NULL"),
    QStringLiteral("updated_at TEXT NOT NULL"),
    QStringLiteral("updated_by TEXT NOT NULL"),
    QStringLiteral("sync_status TEXT NOT NULL DEFAULT 'PENDING'"),
    QStringLiteral("deleted_at TEXT"),
};

// The request and its line are two separate columns, and a receipt may name a line of a different
// request. ReceiptBlocksDeletionOfWhatItNames depends on this.
const QStringList kEquipmentReceipts = {
    QStringLiteral("id TEXT PK"),
    QStringLiteral("request_id TEXT NOT NULL"),
    QStringLiteral("request_item_id TEXT NOT NULL"),
    QStringLiteral("equipment_id TEXT NOT NULL"),
    QStringLiteral("receiver_id TEXT NOT NULL"),
    QStringLiteral("status TEXT NOT NULL DEFAULT 'PENDING'"),
    QStringLiteral("responses_json TEXT"),
    QStringLiteral("checklist_json TEXT"),
    QStringLiteral("comments_json TEXT"),
    QStringLiteral("result_message TEXT"),
    QStringLiteral("assigned_at TEXT NOT NULL"),
    QStringLiteral("assigned_by TEXT NOT NULL"),
    QStringLiteral("completed_at TEXT"),
    QStringLiteral("completed_by TEXT"),
    QStringLiteral("updated_at TEXT NOT NULL"),
    QStringLiteral("sync_status TEXT NOT NULL DEFAULT 'PENDING'"),
    QStringLiteral("deleted_at TEXT"),
};

// The tables that the snapshot comparisons cover. Their indexes come along, because sqlite_master
// gives an index the tbl_name of its table. A table not named here is left out of those
// comparisons.
const QStringList kWarehouseTables = {
    QStringLiteral("warehouse_catalog_items"),      QStringLiteral("warehouse_requests"),
    QStringLiteral("warehouse_request_items"),      QStringLiteral("warehouse_equipment_types"),
    QStringLiteral("warehouse_equipment_receipts"),
};

TEST_F(WarehouseSchemaTest, NewFileHasColumnsInStoredOrder)
{
    const QList<TableColumns> cases = {
        {QStringLiteral("warehouse_catalog_items"), kCatalogItems},
        {QStringLiteral("warehouse_requests"), kRequests},
        {QStringLiteral("warehouse_request_items"), kRequestItems},
        {QStringLiteral("warehouse_equipment_types"), kEquipmentTypes},
        {QStringLiteral("warehouse_equipment_receipts"), kEquipmentReceipts},
    };
    for (const TableColumns &c : cases) {
        // Adds the table name to a failure message. As EXPECT_EQ does not stop the test, one run
        // reports every table that differs.
        SCOPED_TRACE(c.table.toStdString());
        EXPECT_EQ(describeColumns(sql(), c.table), c.columns);
    }
    // A missing index gives an empty list, so this also proves that the index exists. The order
    // matters: with the id first, the index serves a search by id alone or by id and status, but
    // not a direct search by status alone.
    EXPECT_EQ(indexColumns(sql(), QStringLiteral("idx_equipment_receipts_request")),
              (QStringList{QStringLiteral("request_id"), QStringLiteral("status")}));
    EXPECT_EQ(indexColumns(sql(), QStringLiteral("idx_equipment_receipts_equipment")),
              (QStringList{QStringLiteral("equipment_id"), QStringLiteral("status")}));
}

TEST_F(WarehouseSchemaTest, EquipmentTypeNameIsUniquePerBranchEvenWhenDeleted)
{
    Connection &c = sql();
    const QString insert = QStringLiteral(
        "INSERT INTO warehouse_equipment_types (id, branch_id, name, created_at, created_by, "
        "updated_at, updated_by, deleted_at) VALUES (?, ?, ?, '2026-01-01T00:00:00.000Z', 'test', "
        "'2026-01-01T00:00:00.000Z', 'test', ?)");
    c.execute(insert,
              {QStringLiteral("t1"), QStringLiteral("b1"), QStringLiteral("GRUA"), QVariant()});
    // This type is stored as already deleted, so the later attempt to reuse COMPRESOR in b1 shows
    // that a deleted row still holds its name.
    c.execute(insert, {QStringLiteral("t2"), QStringLiteral("b1"), QStringLiteral("COMPRESOR"),
                       QStringLiteral("2026-01-02T00:00:00.000Z")});

    struct Attempt
    {
        QString branch;
        QString name;
        bool stored;
    };
    const QList<Attempt> attempts = {
        {QStringLiteral("b1"), QStringLiteral("GRUA"), false},
        {QStringLiteral("b1"), QStringLiteral("COMPRESOR"), false},
        {QStringLiteral("b2"), QStringLiteral("GRUA"), true},
        // The branch is not a foreign key: a type may arrive before its branch.
        {QStringLiteral("not-yet-here"), QStringLiteral("GRUA"), true},
    };
    int n = 0;
    for (const Attempt &a : attempts) {
        SCOPED_TRACE((a.branch + QLatin1Char('/') + a.name).toStdString());
        // Each attempt gets a new id (x1, x2 and so on). SQLite reports a repeated primary key as
        // a UNIQUE failure too, so a reused id would make a refusal look as if the name had caused
        // it.
        const QVariantList args = {QStringLiteral("x%1").arg(++n), a.branch, a.name, QVariant()};
        if (a.stored) {
            EXPECT_NO_THROW(c.execute(insert, args));
        } else {
            // The insert has to throw, and the message has to name a UNIQUE constraint. Without
            // the second check, a missing NOT NULL value or a broken foreign key would pass for a
            // repeated name.
            try {
                c.execute(insert, args);
                ADD_FAILURE() << "a repeated name was stored";
            } catch (const SqlError &error) {
                EXPECT_TRUE(error.message().contains(QStringLiteral("UNIQUE"))) << error.what();
            }
        }
    }
}

// A receipt keeps its request, line, unit and receiver from being deleted
// until the receipt itself is gone.
TEST_F(WarehouseSchemaTest, ReceiptBlocksDeletionOfWhatItNames)
{
    Connection &c = sql();
    insertCatalogItem(c, QStringLiteral("e1"), QStringLiteral("b1"), QStringLiteral("EQUIPMENT"),
                      QStringLiteral("E-0001"), QStringLiteral("2026-01-01T00:00:00.000Z"));
    insertRequest(QStringLiteral("r1"));
    insertRequest(QStringLiteral("r2"));
    insertLine(QStringLiteral("l2"), QStringLiteral("r2"));
    // The receipt names r1 but the line of r2, so that each parent is held by
    // the receipt alone.
    c.execute(
        QStringLiteral("INSERT INTO warehouse_equipment_receipts (id, request_id, "
                       "request_item_id, equipment_id, receiver_id, assigned_at, assigned_by, "
                       "updated_at) VALUES ('rc1', 'r1', 'l2', 'e1', 'u2', "
                       "'2026-01-01T00:00:00.000Z', 'u1', '2026-01-01T00:00:00.000Z')"));

    struct Parent
    {
        QString table;
        QString id;
    };
    // The four rows that the receipt names. r2 is not among them: the receipt does not name it,
    // and its own line l2 does.
    const QList<Parent> parents = {
        {QStringLiteral("warehouse_request_items"), QStringLiteral("l2")},
        {QStringLiteral("warehouse_requests"), QStringLiteral("r1")},
        {QStringLiteral("warehouse_catalog_items"), QStringLiteral("e1")},
        {QStringLiteral("users"), QStringLiteral("u2")},
    };
    for (const Parent &p : parents) {
        SCOPED_TRACE(p.table.toStdString());
        // Needs foreign key enforcement to be on for this connection, as SQLite otherwise lets the
        // delete through. A refused statement changes nothing, so the same four rows are still
        // there for the second pass.
        try {
            c.execute(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(p.table), {p.id});
            ADD_FAILURE() << "a row named by a receipt was deleted";
        } catch (const SqlError &error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("FOREIGN KEY"))) << error.what();
        }
    }

    // The row is really removed. Setting its deleted_at would not be enough, because a foreign key
    // looks at the stored row whatever that column says.
    c.execute(QStringLiteral("DELETE FROM warehouse_equipment_receipts WHERE id = 'rc1'"));
    for (const Parent &p : parents) {
        SCOPED_TRACE(p.table.toStdString());
        // The same deletes now succeed, which shows that the receipt alone was holding these rows.
        // The result of 1 also rules out a statement that matched no row.
        EXPECT_EQ(c.execute(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(p.table), {p.id}), 1);
    }
}

// Internal codes: each live tool, equipment and supply item ends with a
// well-formed code unique in its branch and kind; the earliest holder keeps it.
TEST_F(WarehouseSchemaTest, StartRepairsInternalCodesOnce)
{
    Connection &c = sql();
    // One catalog item before and after the start. The item counts as changed when code and
    // expected differ, and the checks on its other columns follow from that.
    struct Item
    {
        QString id;
        QString branch;
        QString type;
        QVariant code;
        QVariant deletedAt;
        QVariant expected; // the stored code after the start
    };
    // An invalid QVariant is bound as NULL. As an expected value it means that the item must still
    // have no code after the start.
    const QVariant none;
    // The expected codes take one more than the highest number met so far in creation order,
    // within a branch and kind. For the tools of b1: a keeps 3, b gets 4, c repeats 3 and gets 5,
    // d gets 6, e keeps 7, and f, whose H-12 has too few digits, gets 8. The gaps at 1 and 2 are
    // not filled.
    const QString deleted = QStringLiteral("2026-02-01T00:00:00.000Z");
    // Listed in creation order.
    const QList<Item> items = {
        {QStringLiteral("a"), QStringLiteral("b1"), QStringLiteral("TOOL"),
         QStringLiteral("H-0003"), none, QStringLiteral("H-0003")},
        {QStringLiteral("b"), QStringLiteral("b1"), QStringLiteral("TOOL"), none, none,
         QStringLiteral("H-0004")},
        {QStringLiteral("c"), QStringLiteral("b1"), QStringLiteral("TOOL"),
         QStringLiteral("H-0003"), none, QStringLiteral("H-0005")},
        {QStringLiteral("d"), QStringLiteral("b1"), QStringLiteral("TOOL"), QStringLiteral("X-1"),
         none, QStringLiteral("H-0006")},
        // Well formed once trimmed and upper-cased: kept exactly as stored.
        {QStringLiteral("e"), QStringLiteral("b1"), QStringLiteral("TOOL"),
         QStringLiteral(" h-0007 "), none, QStringLiteral(" h-0007 ")},
        {QStringLiteral("f"), QStringLiteral("b1"), QStringLiteral("TOOL"), QStringLiteral("H-12"),
         none, QStringLiteral("H-0008")},
        // Deleted items are left alone and hold no number.
        {QStringLiteral("g"), QStringLiteral("b1"), QStringLiteral("TOOL"),
         QStringLiteral("H-0100"), deleted, QStringLiteral("H-0100")},
        {QStringLiteral("h"), QStringLiteral("b1"), QStringLiteral("TOOL"), none, deleted, none},
        // Another kind numbers apart, with its own prefix.
        {QStringLiteral("i"), QStringLiteral("b1"), QStringLiteral("SUPPLY"),
         QStringLiteral("H-0004"), none, QStringLiteral("M-0001")},
        {QStringLiteral("j"), QStringLiteral("b1"), QStringLiteral("EQUIPMENT"), QStringLiteral(""),
         none, QStringLiteral("E-0001")},
        // Vehicles keep their plate, or nothing.
        {QStringLiteral("k"), QStringLiteral("b1"), QStringLiteral("VEHICLE"), none, none, none},
        {QStringLiteral("l"), QStringLiteral("b1"), QStringLiteral("VEHICLE"),
         QStringLiteral("ABC123"), none, QStringLiteral("ABC123")},
        // Another branch numbers apart; past 9999 the number grows a digit.
        {QStringLiteral("m"), QStringLiteral("b2"), QStringLiteral("TOOL"),
         QStringLiteral("H-9999"), none, QStringLiteral("H-9999")},
        {QStringLiteral("n"), QStringLiteral("b2"), QStringLiteral("TOOL"),
         QStringLiteral("H-0003"), none, QStringLiteral("H-0003")},
        {QStringLiteral("o"), QStringLiteral("b2"), QStringLiteral("TOOL"), none, none,
         QStringLiteral("H-10000")},
        // A number too large to read counts as 0.
        {QStringLiteral("p"), QStringLiteral("b3"), QStringLiteral("EQUIPMENT"),
         QStringLiteral("E-99999999999999999999999"), none,
         QStringLiteral("E-99999999999999999999999")},
        {QStringLiteral("q"), QStringLiteral("b3"), QStringLiteral("EQUIPMENT"), none, none,
         QStringLiteral("E-0001")},
    };
    int minute = 0;
    for (const Item &item : items) {
        // Each item is created one minute after the one before, from 00:01 for a to 00:17 for q.
        // This makes a the earliest holder of H-0003 and c the one that loses it. The minute is
        // padded to two digits so that the times also sort correctly as text.
        insertCatalogItem(
            c, item.id, item.branch, item.type, item.code,
            QStringLiteral("2026-01-01T00:%1:00.000Z").arg(++minute, 2, 10, QLatin1Char('0')),
            QVariant(), item.deletedAt);
    }
    // New rows are PENDING by default, which would hide the effect of the repair. Starting from
    // SYNCED, a row that reads PENDING afterwards must have been changed by the start.
    c.execute(QStringLiteral("UPDATE warehouse_catalog_items SET sync_status = 'SYNCED'"));

    reopen();
    for (const Item &item : items) {
        SCOPED_TRACE(item.id.toStdString());
        const Row row = sql().queryOne(
            QStringLiteral("SELECT code, created_at, updated_at, updated_by, sync_status "
                           "FROM warehouse_catalog_items WHERE id = ?"),
            {item.id});
        // NULL is checked apart from the text, because an invalid expected value turns into an
        // empty string in the next comparison and could not be told from a stored empty code.
        EXPECT_EQ(row.isNull(QStringLiteral("code")), !item.expected.isValid());
        EXPECT_EQ(row.text(QStringLiteral("code")), item.expected.toString());
        // A row whose code was right must keep its sync_status, author and time as well, so the
        // start may not rewrite it. A repaired row goes back to PENDING under the author
        // local-super-admin.
        const bool changed = item.code != item.expected;
        EXPECT_EQ(row.text(QStringLiteral("sync_status")),
                  changed ? QStringLiteral("PENDING") : QStringLiteral("SYNCED"));
        EXPECT_EQ(row.text(QStringLiteral("updated_by")),
                  changed ? QStringLiteral("local-super-admin") : QStringLiteral("test"));
        // insertCatalogItem writes one time into both columns, so they differ only if the start
        // stamped the row.
        EXPECT_EQ(row.text(QStringLiteral("updated_at")) != row.text(QStringLiteral("created_at")),
                  changed);
    }
    // The repair leaves no entry in the audit log for any entity type that begins with WAREHOUSE.
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs WHERE entity_type LIKE "
                                         "'WAREHOUSE%'"))
                  .toLongLong(),
              0);

    // Whole rows are compared, not just codes, so a second start that arrived at the same codes
    // but stamped new times would fail here.
    const QStringList rowsAfterFirst = tableRows(sql(), QStringLiteral("warehouse_catalog_items"));
    reopen();
    EXPECT_EQ(tableRows(sql(), QStringLiteral("warehouse_catalog_items")), rowsAfterFirst);
}

// A node holding an older copy of an item that another node has since
// edited repairs its code at start without making its copy newer than that
// edit: the repaired row is stamped one microsecond after the copy's own time.
TEST_F(WarehouseSchemaTest, StartRepairsACodeWithoutOutdatingEditsMadeElsewhere)
{
    Connection &c = sql();
    // updatedAt is the time of the local copy before the start, and expected is its time after the
    // repair.
    struct Case
    {
        QString id;
        QString updatedAt;
        QString expected;
    };
    // The first case gains three digits: .000 becomes .000001. In the third, .000999 plus one
    // microsecond is .001000, which ends in 000, so the time moves on to .001001. In the last,
    // 04:59.999999 rolls over to 05:00.000000 and moves on to 05:00.000001 for the same reason.
    const QList<Case> cases = {
        {QStringLiteral("a"), QStringLiteral("2026-01-01T00:01:00.000Z"),
         QStringLiteral("2026-01-01T00:01:00.000001Z")},
        {QStringLiteral("b"), QStringLiteral("2026-01-01T00:02:00.123456Z"),
         QStringLiteral("2026-01-01T00:02:00.123457Z")},
        // Never a time whose microseconds end in 000, and into the next second.
        {QStringLiteral("c"), QStringLiteral("2026-01-01T00:03:00.000999Z"),
         QStringLiteral("2026-01-01T00:03:00.001001Z")},
        {QStringLiteral("d"), QStringLiteral("2026-01-01T00:04:59.999999Z"),
         QStringLiteral("2026-01-01T00:05:00.000001Z")},
    };
    for (const Case &item : cases) {
        // The missing code is what makes the start repair the item; with a valid code the row and
        // its time would stay as they are.
        insertCatalogItem(c, item.id, QStringLiteral("b1"), QStringLiteral("SUPPLY"), QVariant(),
                          QStringLiteral("2026-01-01T00:00:00.000Z"));
        // insertCatalogItem sets updated_at to the creation time, so the time under test has to be
        // written afterwards.
        c.execute(QStringLiteral("UPDATE warehouse_catalog_items SET updated_at = ? WHERE id = ?"),
                  {item.updatedAt, item.id});
    }
    // The edit another node made after these copies were taken stays newer.
    const QString editedElsewhere = QStringLiteral("2026-01-01T00:06:00.000001Z");

    reopen();
    for (const Case &item : cases) {
        SCOPED_TRACE(item.id.toStdString());
        const Row row = sql().queryOne(
            QStringLiteral("SELECT code, updated_at, sync_status FROM warehouse_catalog_items "
                           "WHERE id = ?"),
            {item.id});
        // All the items share one creation time, which does not settle who is numbered first, so
        // only the prefix for supplies is checked.
        EXPECT_TRUE(row.text(QStringLiteral("code")).startsWith(QLatin1String("M-")));
        EXPECT_EQ(row.text(QStringLiteral("updated_at")), item.expected);
        // Comparing the texts compares the times, because both have the same fixed-width layout
        // with six decimals.
        EXPECT_LT(row.text(QStringLiteral("updated_at")), editedElsewhere);
        EXPECT_EQ(row.text(QStringLiteral("sync_status")), QStringLiteral("PENDING"));
    }
}

// Equipment types are seeded from the group names of live equipment items.
TEST_F(WarehouseSchemaTest, StartSeedsEquipmentTypesFromGroupNames)
{
    Connection &c = sql();
    const QString at = QStringLiteral("2026-01-01T00:00:00.000Z");
    const QString equipment = QStringLiteral("EQUIPMENT");
    // Trimmed and upper-cased, this group name equals that of e2, so the two items must lead to a
    // single type, b1/GRUA. All the items here carry well-formed codes that are unique in their
    // branch and kind, so the code repair has nothing to change.
    insertCatalogItem(c, QStringLiteral("e1"), QStringLiteral("b1"), equipment,
                      QStringLiteral("E-0001"), at, QStringLiteral(" grua "));
    insertCatalogItem(c, QStringLiteral("e2"), QStringLiteral("b1"), equipment,
                      QStringLiteral("E-0002"), at, QStringLiteral("GRUA"));
    // A group name of spaces only is empty once trimmed and gives no type, just like the missing
    // one of e4.
    insertCatalogItem(c, QStringLiteral("e3"), QStringLiteral("b1"), equipment,
                      QStringLiteral("E-0003"), at, QStringLiteral("   "));
    insertCatalogItem(c, QStringLiteral("e4"), QStringLiteral("b1"), equipment,
                      QStringLiteral("E-0004"), at);
    // The next two items must add nothing either: e5 is deleted, and e6 is a tool although it has
    // a group name.
    insertCatalogItem(c, QStringLiteral("e5"), QStringLiteral("b1"), equipment,
                      QStringLiteral("E-0005"), at, QStringLiteral("TALADRO"),
                      QStringLiteral("2026-01-02T00:00:00.000Z"));
    insertCatalogItem(c, QStringLiteral("e6"), QStringLiteral("b1"), QStringLiteral("TOOL"),
                      QStringLiteral("H-0001"), at, QStringLiteral("MARTILLO"));
    // Upper-cased, this is the name of the deleted type inserted below. The start must neither
    // bring that row back nor add a second one beside it.
    insertCatalogItem(c, QStringLiteral("e7"), QStringLiteral("b1"), equipment,
                      QStringLiteral("E-0006"), at, QStringLiteral("compresor"));
    // The same name in another branch needs a type of its own.
    insertCatalogItem(c, QStringLiteral("e8"), QStringLiteral("b2"), equipment,
                      QStringLiteral("E-0001"), at, QStringLiteral("GRUA"));
    // A type deleted before stays deleted.
    c.execute(
        QStringLiteral("INSERT INTO warehouse_equipment_types (id, branch_id, name, created_at, "
                       "created_by, updated_at, updated_by, deleted_at) VALUES ('old', 'b1', "
                       "'COMPRESOR', ?, 'test', ?, 'test', ?)"),
        {at, at, at});

    reopen();
    const QString typesQuery = QStringLiteral("SELECT id, branch_id, name, created_by, updated_by, "
                                              "deleted_at FROM warehouse_equipment_types "
                                              "ORDER BY branch_id, name");
    QStringList seen;
    for (const Row &row : sql().query(typesQuery)) {
        seen.append(
            row.text(QStringLiteral("branch_id")) + QLatin1Char('/') +
            row.text(QStringLiteral("name")) +
            (row.isNull(QStringLiteral("deleted_at")) ? QString() : QStringLiteral(" (deleted)")));
        // The row called old was there before the start. Any other type was made by it and has to
        // carry local-super-admin as its author.
        if (row.text(QStringLiteral("id")) != QLatin1String("old")) {
            EXPECT_EQ(row.text(QStringLiteral("created_by")), QStringLiteral("local-super-admin"));
            EXPECT_EQ(row.text(QStringLiteral("updated_by")), QStringLiteral("local-super-admin"));
        }
    }
    // Eight items and one existing type end as three rows: e1 and e2 share b1/GRUA, e8 gives
    // b2/GRUA, and the deleted COMPRESOR stays as it was.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("b1/COMPRESOR (deleted)"),
                                 QStringLiteral("b1/GRUA"), QStringLiteral("b2/GRUA")}));

    // The ids are part of these lines, so a second start that deleted the types and seeded them
    // again under new ids would be noticed.
    const QStringList typesAfterFirst =
        tableRows(sql(), QStringLiteral("warehouse_equipment_types"));
    reopen();
    EXPECT_EQ(tableRows(sql(), QStringLiteral("warehouse_equipment_types")), typesAfterFirst);
}

// The catalog lists' indexes reach files made before they existed (dropped
// here, as such a file has none), and a later start changes none of them.
TEST_F(WarehouseSchemaTest, CatalogListIndexesReachOlderFilesOnce)
{
    const QStringList names = {QStringLiteral("idx_warehouse_request_items_item_out"),
                               QStringLiteral("idx_warehouse_request_items_observed"),
                               QStringLiteral("idx_warehouse_requests_lookup"),
                               QStringLiteral("idx_warehouse_requests_branch_newest")};
    // One request and one line are stored first, so that the indexes are built over a file with
    // data; the count at the end shows that the line survived.
    insertRequest(QStringLiteral("r1"));
    insertLine(QStringLiteral("l1"), QStringLiteral("r1"));
    for (const QString &name : names)
        sql().exec(QStringLiteral("DROP INDEX %1").arg(name));
    reopen();
    // The column order is part of the check. catalog_item_id comes first to find the lines of one
    // item, and a query that needs only the columns listed here can be answered from the index
    // without reading the table.
    EXPECT_EQ(indexColumns(sql(), names[0]),
              (QStringList{"catalog_item_id", "request_id", "dispatched_quantity",
                           "returned_quantity", "deleted_at", "updated_at"}));
    EXPECT_EQ(indexColumns(sql(), names[1]), QStringList{"catalog_item_id"});
    EXPECT_EQ(indexColumns(sql(), names[2]), (QStringList{"id", "branch_id", "deleted_at"}));
    EXPECT_EQ(indexColumns(sql(), names[3]), (QStringList{"branch_id", "created_at"}));
    // These three are partial indexes, which hold only the rows that meet their WHERE condition.
    // The column list does not show that, so the stored SQL is read. names[2] is not part of this
    // check.
    for (const QString &name : {names[0], names[1], names[3]})
        EXPECT_TRUE(sql().scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"),
                                 {name})
                        .toString()
                        .contains(QStringLiteral("WHERE")))
            << name.toStdString();
    const QStringList before = schemaSnapshot(sql(), kWarehouseTables);
    // Runs the step directly on a file that already has the indexes, and the reopen then runs the
    // start-up chain once more. The snapshot contains the SQL of each index, so one rebuilt with
    // another definition would show.
    schema::createWarehouseListIndexesSchema(store());
    reopen();
    EXPECT_EQ(schemaSnapshot(sql(), kWarehouseTables), before);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM warehouse_request_items")).toInt(),
              1);
}

TEST_F(WarehouseSchemaTest, SecondStartChangesNoTable)
{
    // The fixture has already opened the store once, so this is the schema after the first start.
    const QStringList before = schemaSnapshot(sql(), kWarehouseTables);
    // Two empty snapshots would be equal and prove nothing, so the test stops here if no table was
    // found.
    ASSERT_FALSE(before.isEmpty());
    reopen();
    EXPECT_EQ(schemaSnapshot(sql(), kWarehouseTables), before);
    // Runs the five steps one by one over the finished schema. Each must cope with tables and
    // columns that exist already, including those that later steps added, and leave the stored SQL
    // unchanged. The functions need one common signature to stand in this list.
    for (auto step :
         {schema::createBuild58Schema, schema::createBuild60Schema, schema::createBuild61Schema,
          schema::createBuild69Schema, schema::createBuild79Schema})
        step(store());
    EXPECT_EQ(schemaSnapshot(sql(), kWarehouseTables), before);
}

} // namespace
