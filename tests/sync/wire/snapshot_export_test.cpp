/*
 * Checks that the store's synced tables turn into a JSON snapshot without losing a row, a column
 * or a value's type, and that file paths leave the store as velq-file markers. The tests share one
 * fixture, which seeds rows straight through SQL, exports with a fresh SnapshotExport and compares
 * the JSON with what SQLite holds. A second group reads and writes the file references behind
 * those markers, one kind and id at a time. The last fixture seeds awkward values in bulk and
 * holds the streaming encoder to the very text that dumping the exported JSON gives. Seeding comes
 * before exporting in each test, because the exporter reads the store at the time of the call.
 */
#include "support/test_store.h"

#include "data/node_settings_store.h"
#include "sync/files/file_archive.h"
#include "sync/wire/snapshot_export.h"
#include "sync/wire/sync_tables.h"

#include <QRegularExpression>

#include <map>

using json = nlohmann::ordered_json;

namespace {

// File columns: NULL in the generic rows, so only the marker tests touch them.
const QSet<QString> kFileColumns = {
    QStringLiteral("announcements.attachment_path"),
    QStringLiteral("worker_documents.file_path"),
    QStringLiteral("work_orders.pdf_path"),
    QStringLiteral("work_order_evidence.file_path"),
    QStringLiteral("work_order_evidence.original_file_path"),
    QStringLiteral("warehouse_catalog_items.technical_sheet_path"),
    QStringLiteral("warehouse_catalog_items.safety_sheet_path"),
    QStringLiteral("warehouse_catalog_items.photo_paths_json"),
    QStringLiteral("warehouse_stock_entries.invoice_photo_path"),
    QStringLiteral("warehouse_requests.delivery_evidence_path"),
    QStringLiteral("hse_records.attachment_path"),
    QStringLiteral("chat_messages.attachment_path"),
};

struct Column
{
    QString name;
    QString type;
    bool notNull;
    bool hasDefault;
};

// Store and SQL access come from StoreTest; this class adds row seeding driven by the live schema,
// so a new column in a synced table is picked up without editing the helpers.
class SnapshotExportTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // Rows are seeded without their parents.
        sql().exec(QStringLiteral("PRAGMA foreign_keys = OFF;"));
    }

    // Builds a new exporter for each call, so whatever one call leaves for the next has to live in
    // the store itself.
    SnapshotExport exporter() { return SnapshotExport(store()); }
    // Number for the next filler text. It grows across inserts within a test, giving "x1", "x2"
    // and so on, so that filled text columns differ from row to row and don't clash where they
    // must be unique.
    int m_filler = 0;

    QList<Column> columnsOf(const QString &table)
    {
        QList<Column> columns;
        // The type is put in upper case so that callers can compare it with "INTEGER" and "REAL"
        // however the schema spells it. A NULL dflt_value means that the column declares no
        // default.
        for (const Row &row : sql().query(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
            columns.append({row.text(QStringLiteral("name")),
                            row.text(QStringLiteral("type")).toUpper(),
                            row.integer(QStringLiteral("notnull")) != 0,
                            !row.isNull(QStringLiteral("dflt_value"))});
        return columns;
    }

    // Empties the synced tables so that counts and row positions start from zero. The deletes can
    // run in list order because foreign keys are off. Settings survive, as app_settings isn't one
    // of the synced tables.
    void clearSyncedTables()
    {
        for (const QString &table : syncTableNames())
            sql().exec(QStringLiteral("DELETE FROM %1;").arg(table));
    }

    // Inserts one row: the given values, the other NOT NULL columns filled by type.
    void insert(const QString &table, const QList<QPair<QString, QVariant>> &values)
    {
        // Names and arguments grow in step, so the argument at a position belongs to the column at
        // that position. A column passed with a null value counts as given and is stored as NULL,
        // not filled.
        QStringList names;
        QVariantList args;
        for (const auto &[name, value] : values) {
            names.append(name);
            args.append(value);
        }
        for (const Column &column : columnsOf(table)) {
            // Skipped columns are left out of the INSERT altogether, so SQLite gives them their
            // default or NULL. What remains is a required column that would make the insert fail
            // if nobody supplied it.
            if (names.contains(column.name) || !column.notNull || column.hasDefault)
                continue;
            names.append(column.name);
            // Integers get 1 and reals 1.5; any other declared type gets a numbered text.
            args.append(column.type == QLatin1String("INTEGER") ? QVariant(qint64(1))
                        : column.type == QLatin1String("REAL")
                            ? QVariant(1.5)
                            : QVariant(QStringLiteral("x%1").arg(++m_filler)));
        }
        QStringList marks;
        for (int i = 0; i < names.size(); ++i)
            marks.append(QStringLiteral("?"));
        // Values are bound, so quotes and raw bytes in them need no escaping and keep their type.
        // The three-text form of arg() replaces its places in one pass, so a percent sign in one
        // text can't be taken for another place.
        sql().execute(
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
            args);
    }

    // One row whose every column holds a value of its declared type: integers
    // 1, reals 2.0, texts "00123" (a text that looks like a number). File
    // columns stay NULL.
    void insertTypedRow(const QString &table, const QString &text)
    {
        // The text goes into each column that is neither INTEGER nor REAL, keys included, so a
        // caller that adds two rows to a table passes two different texts.
        QList<QPair<QString, QVariant>> values;
        for (const Column &column : columnsOf(table)) {
            // A skipped file column is left to insert(), which lets it take its default if it has
            // one: photo_paths_json becomes '[]', not NULL.
            if (kFileColumns.contains(table + QLatin1Char('.') + column.name))
                continue;
            if (column.type == QLatin1String("INTEGER"))
                values.append({column.name, qint64(1)});
            else if (column.type == QLatin1String("REAL"))
                values.append({column.name, 2.0});
            else
                values.append({column.name, text});
        }
        insert(table, values);
    }

    // The JSON type here keeps keys in the order they were added, so comparing this list checks
    // the order of the keys as well as their names.
    static QStringList keysOf(const json &object)
    {
        QStringList keys;
        for (const auto &[key, value] : object.items()) {
            Q_UNUSED(value);
            keys.append(QString::fromStdString(key));
        }
        return keys;
    }

    // Runs a whole export for one row, then looks the row up by id. A row without an id yields a
    // null JSON, which never equals the wanted text.
    json exportedRow(const QString &table, const QString &id)
    {
        const json snapshot = exporter().exportSyncSnapshot();
        for (const json &row : snapshot["tables"][table.toStdString()]) {
            if (row.value("id", json()) == json(id.toStdString()))
                return row;
        }
        // ASSERT macros can't be used in a function that returns a value, so the failure is
        // recorded and the caller goes on with a null JSON.
        ADD_FAILURE() << "no row " << id.toStdString() << " in " << table.toStdString();
        return json();
    }
};

TEST_F(SnapshotExportTest, EmptyStoreExportsEveryTableInOrder)
{
    clearSyncedTables();
    // Written as text and expected back as the JSON integer 5, so the export has to convert the
    // setting.
    store().writeSetting(QStringLiteral("data_generation"), QStringLiteral("5"));
    const json snapshot = exporter().exportSyncSnapshot();

    // Key order is part of the format checked here: swapping two header fields fails this test
    // even if their values are right.
    EXPECT_EQ(keysOf(snapshot),
              QStringList({QStringLiteral("protocol"), QStringLiteral("schemaVersion"),
                           QStringLiteral("dataGeneration"), QStringLiteral("generatedAt"),
                           QStringLiteral("sourceDeviceId"), QStringLiteral("sourceDeviceName"),
                           QStringLiteral("recordCount"), QStringLiteral("tables")}));
    EXPECT_EQ(snapshot["protocol"], "velq-lan-v1");
    EXPECT_TRUE(snapshot["schemaVersion"].is_number_integer());
    // The schema version is pinned, so raising it means changing this number too.
    EXPECT_EQ(snapshot["schemaVersion"], 34);
    EXPECT_TRUE(snapshot["dataGeneration"].is_number_integer());
    EXPECT_EQ(snapshot["dataGeneration"], 5);
    // A UTC time with a trailing Z and either three or six decimals of a second: both
    // "10:00:00.123Z" and "10:00:00.123456Z" pass.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}(\\d{3})?Z$"))
            .match(QString::fromStdString(snapshot["generatedAt"].get<std::string>()))
            .hasMatch());
    EXPECT_EQ(QString::fromStdString(snapshot["sourceDeviceId"].get<std::string>()),
              store().nodeSettings().deviceId());
    EXPECT_EQ(QString::fromStdString(snapshot["sourceDeviceName"].get<std::string>()),
              NodeSettingsStore::machineDeviceName());
    EXPECT_TRUE(snapshot["recordCount"].is_number_integer());
    EXPECT_EQ(snapshot["recordCount"], 0);

    const json &tables = snapshot["tables"];
    // Tables without rows must still appear, as empty arrays and in the fixed order, so a reader
    // can tell an empty table from an absent one.
    EXPECT_EQ(keysOf(tables), syncTableNames());
    ASSERT_EQ(tables.size(), 64u);
    for (const auto &[name, rows] : tables.items()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(rows.is_array());
        EXPECT_TRUE(rows.empty());
    }
    EXPECT_EQ(SnapshotExport::snapshotRecordCount(snapshot), 0);
}

// Pins the size, the ends and one middle position of the table list, so that a table added,
// dropped or moved by accident shows up here.
TEST_F(SnapshotExportTest, TableListIsFixed)
{
    EXPECT_EQ(kSyncTables.size(), 64u);
    EXPECT_EQ(syncTableNames().first(), QStringLiteral("areas"));
    EXPECT_EQ(syncTableNames().last(), QStringLiteral("audit_logs"));
    // The index counts from zero, so work_orders is the 21st table. An insertion or removal before
    // it shifts this number.
    EXPECT_EQ(syncTableIndex(QStringLiteral("work_orders")), 20);
    // Turning the list into a set drops duplicates, so 64 here means that no name occurs twice.
    EXPECT_EQ(QSet<QString>(syncTableNames().begin(), syncTableNames().end()).size(), 64);
    // These tables stay on the device. "AREAS" is in the list because the lookup is
    // case-sensitive, although SQLite itself would accept that spelling for areas.
    for (const QString &local :
         {QStringLiteral("app_settings"), QStringLiteral("sync_queue"),
          QStringLiteral("sync_history"), QStringLiteral("chat_local_receipts"),
          QStringLiteral("operation_local_receipts"), QStringLiteral("AREAS")})
        EXPECT_FALSE(isSyncTable(local)) << local.toStdString();
    for (const QString &table : syncTableNames())
        EXPECT_TRUE(sql().tableExists(table)) << table.toStdString();
}

TEST_F(SnapshotExportTest, EveryRowOfEveryTableIsExportedInColumnOrder)
{
    clearSyncedTables();
    for (const QString &table : syncTableNames()) {
        // Two rows per table, so that an export stopping at the first row of a table would be
        // noticed.
        insertTypedRow(table, QStringLiteral("00123"));
        insertTypedRow(table, QStringLiteral("00124"));
    }
    const json snapshot = exporter().exportSyncSnapshot();
    // 64 tables with two rows each make 128.
    EXPECT_EQ(snapshot["recordCount"], 128);
    for (const QString &table : syncTableNames()) {
        SCOPED_TRACE(table.toStdString());
        const json &rows = snapshot["tables"][table.toStdString()];
        // ASSERT rather than EXPECT, because rows[0] is read below and must exist.
        ASSERT_EQ(rows.size(), 2u);
        QStringList names;
        for (const Column &column : columnsOf(table))
            names.append(column.name);
        EXPECT_EQ(keysOf(rows[0]), names);
    }
}

TEST_F(SnapshotExportTest, ValuesKeepTheirTypesThroughJsonText)
{
    clearSyncedTables();
    // These rows go in first, so in each table the typed row has index 0 and the special row added
    // below has index 1. The checks at the end rely on those positions.
    for (const QString &table : syncTableNames())
        insertTypedRow(table, QStringLiteral("00123"));
    // A second row with only the required columns: the rest NULL or defaults.
    insert(QStringLiteral("work_orders"), {{QStringLiteral("id"), QStringLiteral("w-null")}});
    // SQLite keeps a blob wherever one is bound.
    insert(QStringLiteral("audit_logs"),
           {{QStringLiteral("id"), QStringLiteral("a-blob")},
            {QStringLiteral("new_value"), QByteArray("\x00\xff\x10", 3)}});
    // Big integers and awkward reals and texts.
    insert(QStringLiteral("warehouse_stock_entries"),
           {{QStringLiteral("id"), QStringLiteral("s-odd")},
            {QStringLiteral("quantity"), 0.1},
            {QStringLiteral("notes"), QStringLiteral("1e5")}});
    // 9007199254740993 is 2^53 + 1, the first positive integer a double can't hold. Passing
    // through a double would turn it into 9007199254740992, so it shows whether integers stay
    // integers all the way.
    insert(QStringLiteral("work_order_progress_updates"),
           {{QStringLiteral("id"), QStringLiteral("p-big")},
            {QStringLiteral("progress_percent"), qint64(9007199254740993LL)},
            {QStringLiteral("scope_text"), QStringLiteral("línea \"1\"\n\t\\ ñ")}});

    const json snapshot = exporter().exportSyncSnapshot();
    const std::string text = snapshot.dump();
    const json parsed = json::parse(text);
    // JSON equality treats 1 and 1.0 as the same number, so this alone doesn't prove that types
    // survived; the cell by cell check below does.
    EXPECT_EQ(parsed, snapshot);

    // Every cell, read back from the text, is the value SQLite holds, of the same type.
    int cells = 0;
    for (const QString &table : syncTableNames()) {
        // Rows are paired with the exported ones by position, so this holds as long as the export
        // yields them in the same order as a plain SELECT.
        const QList<Row> stored = sql().query(QStringLiteral("SELECT * FROM %1").arg(table));
        const json &rows = parsed["tables"][table.toStdString()];
        ASSERT_EQ(int(rows.size()), stored.size()) << table.toStdString();
        for (int r = 0; r < stored.size(); ++r) {
            const Row &row = stored.at(r);
            for (int c = 0; c < row.size(); ++c) {
                const QString column = row.columns().at(c);
                // File columns change on purpose during export, from path to marker, so a
                // comparison with the stored value would fail.
                if (kFileColumns.contains(table + QLatin1Char('.') + column))
                    continue;
                SCOPED_TRACE((table + QLatin1Char('.') + column).toStdString());
                const QVariant expected = row.values().at(c);
                // Goes the way a receiver would: JSON cell to SQL value. An array of byte values
                // comes back as a blob and a JSON null as an invalid QVariant.
                const QVariant actual = syncJsonToValue(rows[size_t(r)][column.toStdString()]);
                EXPECT_EQ(actual.isValid(), expected.isValid());
                if (expected.isValid()) {
                    // The type is compared on its own because QVariant calls an integer and a real
                    // equal when their values match, so the next check would accept 2 for 2.0.
                    EXPECT_EQ(actual.typeId(), expected.typeId());
                    EXPECT_EQ(actual, expected);
                }
                ++cells;
            }
        }
    }
    // Guards against loops that pass by running over nothing: more than 320 cells, above five per
    // table on average, must really have been compared.
    EXPECT_GT(cells, 64 * 5);

    // The JSON types themselves.
    const json &evidence = parsed["tables"]["work_order_evidence"][0];
    // A real with a whole value has to keep its decimal point in the text. Written as 2, it would
    // be parsed as an integer and this check would fail.
    EXPECT_TRUE(evidence["latitude"].is_number_float());
    EXPECT_EQ(evidence["latitude"].get<double>(), 2.0);
    EXPECT_TRUE(evidence["quarter_turns"].is_number_integer());
    EXPECT_TRUE(evidence["notes"].is_string());
    EXPECT_EQ(evidence["notes"], "00123");
    EXPECT_NE(text.find("\"latitude\":2.0"), std::string::npos);
    const json &stock = parsed["tables"]["warehouse_stock_entries"];
    // Index 1 is the row "s-odd", added after the typed row. Its note "1e5" must stay text
    // although it reads as a number.
    EXPECT_EQ(stock[1]["quantity"].get<double>(), 0.1);
    EXPECT_EQ(stock[1]["notes"], "1e5");
    const json &progress = parsed["tables"]["work_order_progress_updates"][1];
    EXPECT_EQ(progress["progress_percent"].get<std::int64_t>(), 9007199254740993LL);
    EXPECT_EQ(progress["scope_text"], "línea \"1\"\n\t\\ ñ");
    // The three bytes 00 ff 10 travel as the list 0, 255, 16, since JSON has no type for raw
    // bytes. The leading zero byte shows that the blob isn't cut at a terminator.
    const json &blob = parsed["tables"]["audit_logs"][1]["new_value"];
    EXPECT_EQ(blob, json::parse("[0,255,16]"));
    EXPECT_EQ(syncJsonToValue(blob), QVariant(QByteArray("\x00\xff\x10", 3)));
    // The row "w-null", where an unset column must arrive as a JSON null and not go missing. An
    // unset file column stays null too and gets no marker.
    const json &sparse = parsed["tables"]["work_orders"][1];
    EXPECT_TRUE(sparse["deleted_at"].is_null());
    EXPECT_TRUE(sparse["pdf_path"].is_null());
}

// Full round trip: export, go through text, empty the tables, insert from the JSON, export again.
// Both exports must give the same text.
TEST_F(SnapshotExportTest, ExportedRowsLoadBackIntoAnEqualStore)
{
    clearSyncedTables();
    for (const QString &table : syncTableNames())
        insertTypedRow(table, QStringLiteral("00123"));
    insert(QStringLiteral("audit_logs"),
           {{QStringLiteral("id"), QStringLiteral("a-blob")},
            {QStringLiteral("new_value"), QByteArray("\x01\x02", 2)}});
    // Parsing the dumped text, rather than keeping the JSON object, makes the reload depend on
    // what the text alone carries.
    const json first = json::parse(exporter().exportSyncSnapshot().dump());

    clearSyncedTables();
    for (const auto &[table, rows] : first["tables"].items()) {
        for (const json &row : rows) {
            QList<QPair<QString, QVariant>> values;
            // An exported row names each column of its table, nulls included, so insert() finds
            // nothing to fill and no default or filler can hide a lost value.
            for (const auto &[column, value] : row.items())
                values.append({QString::fromStdString(column), syncJsonToValue(value)});
            insert(QString::fromStdString(table), values);
        }
    }
    json second = exporter().exportSyncSnapshot();
    json expected = first;
    // The export time differs between the two runs, so it is taken out of both before comparing.
    expected.erase("generatedAt");
    second.erase("generatedAt");
    // Comparing texts is stricter than comparing JSON values: it also catches a changed key order,
    // or 2.0 turned into 2.
    EXPECT_EQ(second.dump(), expected.dump());
    // Asks SQLite for the storage class, because a blob reloaded as the text "[1,2]" would export
    // differently but still look plausible in the row.
    EXPECT_EQ(sql().scalar(
                  QStringLiteral("SELECT typeof(new_value) FROM audit_logs WHERE id = 'a-blob'")),
              QVariant(QStringLiteral("blob")));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT typeof(latitude) FROM work_order_evidence")),
              QVariant(QStringLiteral("real")));
}

TEST_F(SnapshotExportTest, SoftDeletedRowsTravelToo)
{
    // The tables aren't cleared here; the row is found by its id, so other rows don't matter.
    insert(QStringLiteral("work_orders"),
           {{QStringLiteral("id"), QStringLiteral("w-del")},
            {QStringLiteral("deleted_at"), QStringLiteral("2026-03-01T10:00:00.000Z")}});
    const json row = exportedRow(QStringLiteral("work_orders"), QStringLiteral("w-del"));
    EXPECT_EQ(row["deleted_at"], "2026-03-01T10:00:00.000Z");
}

// Each case stores one value in one file column and states the exact cell expected in the export.
// The photo list of catalog items has its own test, as it holds several files in one column.
TEST_F(SnapshotExportTest, FileColumnsBecomeMarkers)
{
    struct Case
    {
        QString table;
        QString column;
        // The order matters: the first pair is read back below to find the exported row.
        QList<QPair<QString, QVariant>> row; // the id first
        json expected;
    };
    // A Windows path, so the file name starts after the last backslash whatever system runs the
    // test. "OT 5 (rev).pdf" becomes "OT%205%20(rev).pdf": spaces are encoded, parentheses are
    // not.
    const QString local =
        QStringLiteral("C:\\Users\\ana\\Documents\\Vekaro\\files\\work_orders\\OT 5 (rev).pdf");
    // Names the id "other" on purpose. A stored marker must go out trimmed but otherwise as it is,
    // not rebuilt around the id of the row that holds it.
    const QString marker = QStringLiteral("velq-file://work_order/other/x.pdf");
    // A blank path exports as an empty text and NULL as null, so the two stay distinct. In a
    // marker the id is encoded too: "w 5/ñ" becomes "w%205%2F%C3%B1", which keeps its slash from
    // splitting the marker. Evidence uses asset_id when there is one and the row id otherwise,
    // while an original without original_asset_id leaves its id part empty, hence the double
    // slash.
    const QList<Case> cases = {
        {QStringLiteral("work_orders"),
         QStringLiteral("pdf_path"),
         {{QStringLiteral("id"), QStringLiteral("w1")}, {QStringLiteral("pdf_path"), local}},
         "velq-file://work_order/w1/OT%205%20(rev).pdf"},
        {QStringLiteral("work_orders"),
         QStringLiteral("pdf_path"),
         {{QStringLiteral("id"), QStringLiteral("w2")},
          {QStringLiteral("pdf_path"), QStringLiteral("  ") + marker}},
         marker.toStdString()},
        {QStringLiteral("work_orders"),
         QStringLiteral("pdf_path"),
         {{QStringLiteral("id"), QStringLiteral("w3")},
          {QStringLiteral("pdf_path"), QStringLiteral("   ")}},
         ""},
        {QStringLiteral("work_orders"),
         QStringLiteral("pdf_path"),
         {{QStringLiteral("id"), QStringLiteral("w4")}, {QStringLiteral("pdf_path"), QVariant()}},
         nullptr},
        {QStringLiteral("work_orders"),
         QStringLiteral("pdf_path"),
         {{QStringLiteral("id"), QStringLiteral("w 5/ñ")},
          {QStringLiteral("pdf_path"), QStringLiteral("/home/u/a#b?.pdf")}},
         "velq-file://work_order/w%205%2F%C3%B1/a%23b%3F.pdf"},
        {QStringLiteral("work_order_evidence"),
         QStringLiteral("file_path"),
         {{QStringLiteral("id"), QStringLiteral("e1")},
          {QStringLiteral("file_path"), QStringLiteral("/f/e1.png")}},
         "velq-file://work_order_evidence/e1/e1.png"},
        {QStringLiteral("work_order_evidence"),
         QStringLiteral("file_path"),
         {{QStringLiteral("id"), QStringLiteral("e2")},
          {QStringLiteral("asset_id"), QStringLiteral("asset-2")},
          {QStringLiteral("file_path"), QStringLiteral("/f/e2.png")}},
         "velq-file://work_order_evidence/asset-2/e2.png"},
        {QStringLiteral("work_order_evidence"),
         QStringLiteral("original_file_path"),
         {{QStringLiteral("id"), QStringLiteral("e3")},
          {QStringLiteral("original_file_path"), QStringLiteral("/f/o.png")}},
         "velq-file://work_order_evidence_original//o.png"},
        {QStringLiteral("work_order_evidence"),
         QStringLiteral("original_file_path"),
         {{QStringLiteral("id"), QStringLiteral("e4")},
          {QStringLiteral("original_asset_id"), QStringLiteral("o-4")},
          {QStringLiteral("original_file_path"), QStringLiteral("/f/o.png")}},
         "velq-file://work_order_evidence_original/o-4/o.png"},
        {QStringLiteral("announcements"),
         QStringLiteral("attachment_path"),
         {{QStringLiteral("id"), QStringLiteral("n1")},
          {QStringLiteral("attachment_path"), QStringLiteral("/f/a.pdf")}},
         "velq-file://announcement/n1/a.pdf"},
        {QStringLiteral("worker_documents"),
         QStringLiteral("file_path"),
         {{QStringLiteral("id"), QStringLiteral("d1")},
          {QStringLiteral("file_path"), QStringLiteral("/f/d.pdf")}},
         "velq-file://worker_document/d1/d.pdf"},
        {QStringLiteral("warehouse_catalog_items"),
         QStringLiteral("technical_sheet_path"),
         {{QStringLiteral("id"), QStringLiteral("i1")},
          {QStringLiteral("technical_sheet_path"), QStringLiteral("/f/t.pdf")}},
         "velq-file://warehouse_technical/i1/t.pdf"},
        {QStringLiteral("warehouse_catalog_items"),
         QStringLiteral("safety_sheet_path"),
         {{QStringLiteral("id"), QStringLiteral("i2")},
          {QStringLiteral("safety_sheet_path"), QStringLiteral("/f/s.pdf")}},
         "velq-file://warehouse_safety/i2/s.pdf"},
        {QStringLiteral("warehouse_stock_entries"),
         QStringLiteral("invoice_photo_path"),
         {{QStringLiteral("id"), QStringLiteral("s1")},
          {QStringLiteral("invoice_photo_path"), QStringLiteral("/f/f.jpg")}},
         "velq-file://warehouse_invoice/s1/f.jpg"},
        {QStringLiteral("warehouse_requests"),
         QStringLiteral("delivery_evidence_path"),
         {{QStringLiteral("id"), QStringLiteral("r1")},
          {QStringLiteral("delivery_evidence_path"), QStringLiteral("/f/r.jpg")}},
         "velq-file://warehouse_delivery_evidence/r1/r.jpg"},
        {QStringLiteral("hse_records"),
         QStringLiteral("attachment_path"),
         {{QStringLiteral("id"), QStringLiteral("h1")},
          {QStringLiteral("attachment_path"), QStringLiteral("/f/h.pdf")}},
         "velq-file://hse_attachment/h1/h.pdf"},
        {QStringLiteral("chat_messages"),
         QStringLiteral("attachment_path"),
         {{QStringLiteral("id"), QStringLiteral("m1")},
          {QStringLiteral("attachment_path"), QStringLiteral("/f/m.ogg")}},
         "velq-file://chat_attachment/m1/m.ogg"},
    };
    // The cases share one store and one export, so ids have to differ within a table.
    for (const Case &c : cases)
        insert(c.table, c.row);
    const json snapshot = exporter().exportSyncSnapshot();
    for (const Case &c : cases) {
        const QString id = c.row.first().second.toString();
        SCOPED_TRACE((c.table + QLatin1Char(' ') + id).toStdString());
        // Without this flag, a row missing from the export would pass unnoticed, since the
        // comparison inside the loop would never run.
        bool found = false;
        for (const json &row : snapshot["tables"][c.table.toStdString()]) {
            if (row["id"] != json(id.toStdString()))
                continue;
            found = true;
            EXPECT_EQ(row[c.column.toStdString()], c.expected);
        }
        EXPECT_TRUE(found);
    }
    // Markers made by the export parse back to the file's kind, id and name.
    const auto parsed =
        parseSyncFileMarker(QStringLiteral("velq-file://work_order/w%205%2F%C3%B1/a%23b%3F.pdf"));
    // Stops the test here if the marker doesn't parse, because the lines below dereference the
    // result.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->id, QStringLiteral("w 5/ñ"));
    EXPECT_EQ(parsed->fileName, QStringLiteral("a#b?.pdf"));
}

TEST_F(SnapshotExportTest, CatalogPhotoListsBecomeMarkerLists)
{
    // The column is NOT NULL DEFAULT '[]' in the store; unreadable texts export as "[]".
    const QList<QPair<QVariant, std::string>> cases = {
        {QStringLiteral(""), "[]"},
        {QStringLiteral("not json"), "[]"},
        {QStringLiteral("{\"a\":1}"), "[]"},
        {QStringLiteral("[]"), "[]"},
        {QStringLiteral("[\"/f/a.jpg\",\"  \",\"C:\\\\f\\\\b c.jpg\",null]"),
         "[\"velq-file://warehouse_photo/p%3A0/a.jpg\",\"\","
         "\"velq-file://warehouse_photo/p%3A2/b%20c.jpg\",\"\"]"},
        {QStringLiteral("[\"velq-file://warehouse_photo/q%3A0/x.jpg\",5]"),
         "[\"velq-file://warehouse_photo/q%3A0/x.jpg\",\"velq-file://warehouse_photo/p%3A1/5\"]"},
    };
    // An element's id is the item id, a colon and its position, encoded as "p%3A0". Blank and null
    // elements become empty texts instead of being dropped, so the third photo keeps position 2.
    // In the last case the marker passes unchanged, and the number 5 is taken as the path "5" at
    // position 1.
    for (const auto &[stored, expected] : cases) {
        SCOPED_TRACE(stored.toString().toStdString());
        // The cases reuse the id "p", so the row of the previous case has to go first.
        sql().exec(QStringLiteral("DELETE FROM warehouse_catalog_items;"));
        insert(QStringLiteral("warehouse_catalog_items"),
               {{QStringLiteral("id"), QStringLiteral("p")},
                {QStringLiteral("photo_paths_json"), stored}});
        const json row =
            exportedRow(QStringLiteral("warehouse_catalog_items"), QStringLiteral("p"));
        // The cell stays a text that contains JSON, as in the store; it doesn't become a nested
        // array.
        ASSERT_TRUE(row["photo_paths_json"].is_string());
        EXPECT_EQ(row["photo_paths_json"].get<std::string>(), expected);
    }
}

// Seeds live, deleted, blank and unreadable references, then compares the whole list by position.
// The order of insertion differs from the expected order, so the list can't simply follow the
// inserts.
TEST_F(SnapshotExportTest, FileReferencesInTheirOrder)
{
    clearSyncedTables();
    const QString gone = QStringLiteral("2026-01-01T00:00:00.000Z");
    // Expected back as "/f/m1.jpg", without the spaces around it.
    insert(QStringLiteral("chat_messages"),
           {{QStringLiteral("id"), QStringLiteral("m1")},
            {QStringLiteral("attachment_path"), QStringLiteral(" /f/m1.jpg ")}});
    // A message deleted for everyone no longer contributes its file, so m2 is absent from the
    // expected list.
    insert(QStringLiteral("chat_messages"),
           {{QStringLiteral("id"), QStringLiteral("m2")},
            {QStringLiteral("attachment_path"), QStringLiteral("/f/m2.jpg")},
            {QStringLiteral("deleted_for_all_at"), gone}});
    // A path that is already a marker is still listed, with the marker as its path.
    insert(QStringLiteral("work_orders"),
           {{QStringLiteral("id"), QStringLiteral("w1")},
            {QStringLiteral("pdf_path"), QStringLiteral("velq-file://work_order/w1/a.pdf")}});
    insert(QStringLiteral("work_orders"), {{QStringLiteral("id"), QStringLiteral("w2")},
                                           {QStringLiteral("pdf_path"), QStringLiteral("   ")}});
    // Unlike a deleted chat message or photo, a deleted work order keeps its file in the list.
    insert(QStringLiteral("work_orders"),
           {{QStringLiteral("id"), QStringLiteral("w3")},
            {QStringLiteral("pdf_path"), QStringLiteral("/f/w3.pdf")},
            {QStringLiteral("deleted_at"), gone}});
    // Without asset ids, the photo is listed under the row id but its original isn't listed at
    // all, as originals go by original_asset_id alone.
    insert(QStringLiteral("work_order_evidence"),
           {{QStringLiteral("id"), QStringLiteral("e1")},
            {QStringLiteral("file_path"), QStringLiteral("/f/e1.png")},
            {QStringLiteral("original_file_path"), QStringLiteral("/f/o1.png")}});
    insert(QStringLiteral("work_order_evidence"),
           {{QStringLiteral("id"), QStringLiteral("e2")},
            {QStringLiteral("asset_id"), QStringLiteral("a2")},
            {QStringLiteral("original_asset_id"), QStringLiteral("o2")},
            {QStringLiteral("file_path"), QStringLiteral("/f/e2.png")},
            {QStringLiteral("original_file_path"), QStringLiteral("/f/o2.png")}});
    // Deleted evidence is left out of the list.
    insert(QStringLiteral("work_order_evidence"),
           {{QStringLiteral("id"), QStringLiteral("e3")},
            {QStringLiteral("file_path"), QStringLiteral("/f/e3.png")},
            {QStringLiteral("deleted_at"), gone}});
    // An unreadable photo list yields no photos and doesn't stop the others from being listed.
    insert(QStringLiteral("warehouse_catalog_items"),
           {{QStringLiteral("id"), QStringLiteral("i1")},
            {QStringLiteral("photo_paths_json"), QStringLiteral("broken")}});
    // The blank and null elements give no reference but still count as positions, so the last
    // photo is "i2:3" and not "i2:1".
    insert(QStringLiteral("warehouse_catalog_items"),
           {{QStringLiteral("id"), QStringLiteral("i2")},
            {QStringLiteral("technical_sheet_path"), QStringLiteral("/f/t.pdf")},
            {QStringLiteral("photo_paths_json"),
             QStringLiteral("[\"/f/p0.jpg\", \" \", null, \"/f/p3.jpg\"]")}});
    insert(QStringLiteral("announcements"),
           {{QStringLiteral("id"), QStringLiteral("n1")},
            {QStringLiteral("attachment_path"), QStringLiteral("/f/n.pdf")},
            {QStringLiteral("deleted_at"), gone}});

    auto ref = [](const char *kind, const char *id, const char *path) {
        return SyncFileReference{QString::fromLatin1(kind), QString::fromLatin1(id),
                                 QString::fromLatin1(path)};
    };
    // The order goes by kind: announcement, work order, evidence, originals, technical sheet,
    // chat, and the catalog photos last. Chat comes near the end although its rows were inserted
    // first.
    const QList<SyncFileReference> expected = {
        ref("announcement", "n1", "/f/n.pdf"), // all rows, deleted ones included
        ref("work_order", "w1", "velq-file://work_order/w1/a.pdf"),
        ref("work_order", "w3", "/f/w3.pdf"),
        ref("work_order_evidence", "e1", "/f/e1.png"),
        ref("work_order_evidence", "a2", "/f/e2.png"),
        ref("work_order_evidence_original", "o2", "/f/o2.png"),
        ref("warehouse_technical", "i2", "/f/t.pdf"),
        ref("chat_attachment", "m1", "/f/m1.jpg"),
        ref("warehouse_photo", "i2:0", "/f/p0.jpg"),
        ref("warehouse_photo", "i2:3", "/f/p3.jpg"),
    };
    const QList<SyncFileReference> actual = exporter().getSyncFileReferences();
    // Stops on a different size, because the loop indexes both lists with the same number.
    ASSERT_EQ(actual.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual.at(i).kind, expected.at(i).kind);
        EXPECT_EQ(actual.at(i).id, expected.at(i).id);
        EXPECT_EQ(actual.at(i).path, expected.at(i).path);
    }
}

// Reads and writes the path of each kind that maps to a single column found by row id. Evidence
// and catalog photos follow other id rules and have their own tests.
TEST_F(SnapshotExportTest, StoredReferencesReadAndWritten)
{
    const QString stamp = QStringLiteral("2026-02-02T00:00:00.000Z");
    const QList<std::tuple<QString, QString, QString>> rows = {
        {QStringLiteral("announcements"), QStringLiteral("n1"), QStringLiteral("announcement")},
        {QStringLiteral("worker_documents"), QStringLiteral("d1"),
         QStringLiteral("worker_document")},
        {QStringLiteral("work_orders"), QStringLiteral("w1"), QStringLiteral("work_order")},
        {QStringLiteral("warehouse_catalog_items"), QStringLiteral("i1"),
         QStringLiteral("warehouse_technical")},
        {QStringLiteral("warehouse_catalog_items"), QStringLiteral("i1"),
         QStringLiteral("warehouse_safety")},
        {QStringLiteral("warehouse_stock_entries"), QStringLiteral("s1"),
         QStringLiteral("warehouse_invoice")},
        {QStringLiteral("warehouse_requests"), QStringLiteral("r1"),
         QStringLiteral("warehouse_delivery_evidence")},
        {QStringLiteral("hse_records"), QStringLiteral("h1"), QStringLiteral("hse_attachment")},
        {QStringLiteral("chat_messages"), QStringLiteral("m1"), QStringLiteral("chat_attachment")},
    };
    for (const auto &[table, id, kind] : rows) {
        // The item i1 appears twice, once for each of its sheets, so the row is inserted just the
        // first time; the second would repeat the id.
        if (sql()
                .scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE id = ?").arg(table), {id})
                .toLongLong() == 0)
            insert(table, {{QStringLiteral("id"), id}});
    }
    // Sets known values that a write through the ordinary editing path might change, to compare
    // once the references have been written.
    sql().exec(QStringLiteral("UPDATE work_orders SET updated_at = '2026-02-02T00:00:00.000Z', "
                              "sync_status = 'PENDING', version = 3;"));
    for (const auto &[table, id, kind] : rows) {
        SCOPED_TRACE(kind.toStdString());
        // A row that exists without a path reads the same as a row that doesn't exist: no value.
        EXPECT_EQ(exporter().getSyncFilePath(kind, id), std::nullopt);
        const QString path = QStringLiteral("/archive/") + kind + QStringLiteral(".bin");
        exporter().setSyncFilePath(kind, id, path);
        EXPECT_EQ(exporter().getSyncFilePath(kind, id), std::optional<QString>(path));
        // Writing a blank path amounts to clearing the reference.
        exporter().setSyncFilePath(kind, id, QStringLiteral("   "));
        EXPECT_EQ(exporter().getSyncFilePath(kind, id), std::nullopt);
        // The padding is gone when the path is read back. The write does the trimming, since
        // getSyncFilePath returns a padded value as stored, as the evidence test shows.
        exporter().setSyncFilePath(kind, id, QStringLiteral(" ") + path + QStringLiteral(" "));
        EXPECT_EQ(exporter().getSyncFilePath(kind, id), std::optional<QString>(path));
        EXPECT_EQ(exporter().getSyncFilePath(kind, QStringLiteral("absent")), std::nullopt);
    }
    // Writing a reference touches nothing else of the row.
    const Row order =
        sql().queryOne(QStringLiteral("SELECT updated_at, sync_status, version FROM work_orders"));
    EXPECT_EQ(order.text(QStringLiteral("updated_at")), stamp);
    EXPECT_EQ(order.text(QStringLiteral("sync_status")), QStringLiteral("PENDING"));
    EXPECT_EQ(order.integer(QStringLiteral("version")), 3);
    // Recording where a file lies on this device must not itself become a change to send, so
    // nothing may enter the queue.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue")).toLongLong(), 0);

    // An unknown kind is handled differently by the two calls: reading answers with no value,
    // writing throws.
    EXPECT_EQ(exporter().getSyncFilePath(QStringLiteral("unknown"), QStringLiteral("n1")),
              std::nullopt);
    try {
        exporter().setSyncFilePath(QStringLiteral("unknown"), QStringLiteral("n1"),
                                   QStringLiteral("/x"));
        // Reached only if the call above didn't throw. FAIL() records the failure and returns, so
        // it isn't caught by the handler below.
        FAIL();
    } catch (const std::invalid_argument &error) {
        // The message is compared word for word, with the rejected kind at its end.
        EXPECT_STREQ(error.what(), "Tipo de archivo no soportado: unknown");
    }
}

TEST_F(SnapshotExportTest, EvidenceReferencesFollowTheAssetIds)
{
    const QString gone = QStringLiteral("2026-01-01T00:00:00.000Z");
    // Without an asset id, the row is found by its own id. The spaces come back too: reading
    // doesn't trim.
    insert(QStringLiteral("work_order_evidence"),
           {{QStringLiteral("id"), QStringLiteral("e1")},
            {QStringLiteral("file_path"), QStringLiteral(" /f/1.png ")}});
    insert(QStringLiteral("work_order_evidence"),
           {{QStringLiteral("id"), QStringLiteral("e2")},
            {QStringLiteral("asset_id"), QStringLiteral("shared")},
            {QStringLiteral("original_asset_id"), QStringLiteral("orig")}});
    // Shares the asset id with e2 but is deleted, so that a write by asset id has both a row to
    // change and one to leave alone.
    insert(QStringLiteral("work_order_evidence"),
           {{QStringLiteral("id"), QStringLiteral("e3")},
            {QStringLiteral("asset_id"), QStringLiteral("shared")},
            {QStringLiteral("deleted_at"), gone}});
    const QString kind = QStringLiteral("work_order_evidence");
    EXPECT_EQ(exporter().getSyncFilePath(kind, QStringLiteral("e1")),
              std::optional<QString>(QStringLiteral(" /f/1.png ")));
    exporter().setSyncFilePath(kind, QStringLiteral("shared"), QStringLiteral("/f/s.png"));
    EXPECT_EQ(exporter().getSyncFilePath(kind, QStringLiteral("shared")),
              std::optional<QString>(QStringLiteral("/f/s.png")));
    EXPECT_NE(
        sql().scalar(QStringLiteral("SELECT file_path FROM work_order_evidence WHERE id = 'e3'")),
        QVariant(QStringLiteral("/f/s.png"))); // a deleted photo keeps its path
    // Once a row has an asset id, its own id no longer finds it, even though its path was set just
    // above.
    EXPECT_EQ(exporter().getSyncFilePath(kind, QStringLiteral("e2")),
              std::nullopt); // e2 goes by its asset id

    const QString original = QStringLiteral("work_order_evidence_original");
    exporter().setSyncFilePath(original, QStringLiteral("orig"), QStringLiteral("/f/o.png"));
    EXPECT_EQ(exporter().getSyncFilePath(original, QStringLiteral("orig")),
              std::optional<QString>(QStringLiteral("/f/o.png")));
    // Originals have no fallback to the row id, unlike the photos themselves.
    EXPECT_EQ(exporter().getSyncFilePath(original, QStringLiteral("e2")), std::nullopt);
}

// A photo is addressed by item id and position, as in "i1:0", and lives inside the JSON text of
// photo_paths_json, so a write has to change one element and keep the others.
TEST_F(SnapshotExportTest, CatalogPhotoReferences)
{
    insert(QStringLiteral("warehouse_catalog_items"),
           {{QStringLiteral("id"), QStringLiteral("i1")},
            {QStringLiteral("photo_paths_json"), QStringLiteral("[\"/f/a.jpg\"]")}});
    // No list is given, so the column takes its default '[]'.
    insert(QStringLiteral("warehouse_catalog_items"),
           {{QStringLiteral("id"), QStringLiteral("i2")}});
    insert(QStringLiteral("warehouse_catalog_items"),
           {{QStringLiteral("id"), QStringLiteral("i:3")},
            {QStringLiteral("photo_paths_json"), QStringLiteral("broken")}});
    const QString kind = QStringLiteral("warehouse_photo");
    // Reads the stored text directly, without the exporter, so the checks see exactly what a write
    // left behind.
    auto photos = [this](const QString &id) {
        return sql().scalar(
            QStringLiteral("SELECT photo_paths_json FROM warehouse_catalog_items WHERE id = ?"),
            {id});
    };

    EXPECT_EQ(exporter().getSyncFilePath(kind, QStringLiteral("i1:0")),
              std::optional<QString>(QStringLiteral("/f/a.jpg")));
    // Position 3 lies past the end of a list of one, so positions 1 and 2 are padded with null to
    // let the new path keep its number.
    exporter().setSyncFilePath(kind, QStringLiteral("i1:3"), QStringLiteral("/f/d.jpg"));
    EXPECT_EQ(photos(QStringLiteral("i1")),
              QVariant(QStringLiteral("[\"/f/a.jpg\",null,null,\"/f/d.jpg\"]")));
    EXPECT_EQ(exporter().getSyncFilePath(kind, QStringLiteral("i1:3")),
              std::optional<QString>(QStringLiteral("/f/d.jpg")));
    EXPECT_EQ(exporter().getSyncFilePath(kind, QStringLiteral("i1:1")),
              std::nullopt); // a null element

    // In order: no colon, no item id, no position, a position that isn't a number, a negative one,
    // one past the end, an empty list, an absent item and an unreadable list. Reading answers each
    // with no value.
    const QStringList noAnswer = {
        QStringLiteral("i1"),   QStringLiteral(":0"),       QStringLiteral("i1:"),
        QStringLiteral("i1:x"), QStringLiteral("i1:-1"),    QStringLiteral("i1:9"),
        QStringLiteral("i2:0"), QStringLiteral("nobody:0"), QStringLiteral("i:3:0")};
    for (const QString &id : noAnswer)
        EXPECT_EQ(exporter().getSyncFilePath(kind, id), std::nullopt) << id.toStdString();

    // Ids that cannot be written leave the rows as they were, without raising.
    const QVariant before = photos(QStringLiteral("i1"));
    // The huge position matters because writing pads with nulls: accepting it would mean building
    // a list of two billion elements. It is ignored like a malformed id.
    for (const QString &id :
         {QStringLiteral("i1"), QStringLiteral(":0"), QStringLiteral("i1:-1"),
          QStringLiteral("i1:x"), QStringLiteral("i1:2000000000"), QStringLiteral("nobody:0")})
        EXPECT_NO_THROW(exporter().setSyncFilePath(kind, id, QStringLiteral("/f/z.jpg")))
            << id.toStdString();
    EXPECT_EQ(photos(QStringLiteral("i1")), before);
    // The list was empty, so position 0 is padded and the path lands at 1.
    exporter().setSyncFilePath(kind, QStringLiteral("i2:1"), QStringLiteral("/f/z.jpg"));
    EXPECT_EQ(photos(QStringLiteral("i2")), QVariant(QStringLiteral("[null,\"/f/z.jpg\"]")));
    exporter().setSyncFilePath(kind, QStringLiteral("i:3:0"), QStringLiteral("/f/z.jpg"));
    // An unreadable list isn't replaced by a new one; the write leaves the text untouched.
    EXPECT_EQ(photos(QStringLiteral("i:3")), QVariant(QStringLiteral("broken")));
}

TEST_F(SnapshotExportTest, RecordCountOfAnySnapshot)
{
    // A numeric recordCount wins, even when the tables disagree: 12.0 gives 12 although one row is
    // present. If it is missing or a text, the rows of the tables that are arrays are added up, 2
    // + 3 = 5 with "c" skipped. Input that isn't an object, or whose tables aren't one, counts as
    // 0 instead of raising.
    const QList<QPair<std::string, qint64>> cases = {
        {R"({"recordCount": 12.0, "tables": {"a": [1]}})", 12},
        {R"({"recordCount": 7, "tables": {}})", 7},
        {R"({"tables": {"a": [1, 2], "b": [1, 2, 3], "c": "x"}})", 5},
        {R"({"recordCount": "5", "tables": {"a": [1]}})", 1},
        {R"({"recordCount": "5"})", 0},
        {R"({"tables": []})", 0},
        {R"([1, 2, 3])", 0},
        {R"("text")", 0},
    };
    for (const auto &[text, count] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(SnapshotExport::snapshotRecordCount(json::parse(text)), count);
    }
}

TEST_F(SnapshotExportTest, ExportRunsInsideTheCallersTransactionOrItsOwn)
{
    insert(QStringLiteral("work_orders"), {{QStringLiteral("id"), QStringLiteral("w1")}});
    {
        // SQLite can't begin a transaction inside another, so the export has to notice this one
        // and work within it. It then sees w2, which isn't committed yet.
        Transaction tx(sql());
        insert(QStringLiteral("work_orders"), {{QStringLiteral("id"), QStringLiteral("w2")}});
        const json snapshot = exporter().exportSyncSnapshot();
        EXPECT_EQ(snapshot["tables"]["work_orders"].size(), 2u);
        // The export must leave the caller's transaction open; had it committed, the rollback
        // below could no longer remove w2.
        EXPECT_TRUE(sql().inTransaction());
        tx.rollback();
    }
    // Only w1 is left after the rollback. This time the export has no transaction to join, and
    // none may be open once it returns.
    EXPECT_EQ(exporter().exportSyncSnapshot()["tables"]["work_orders"].size(), 1u);
    EXPECT_FALSE(sql().inTransaction());

    // A table that cannot be read fails the whole export and leaves no transaction open.
    sql().exec(QStringLiteral("DROP TABLE admin_review_comments;"));
    EXPECT_THROW(exporter().exportSyncSnapshot(), SqlError);
    EXPECT_FALSE(sql().inTransaction());
}

} // namespace

namespace {

// The text with the export time blanked, so two encodings can be compared.
std::string withoutExportTime(std::string text)
{
    // The search includes the key's quotes and colon. Quotes inside a cell are escaped in JSON
    // text, so a stored value can't match it by chance.
    const std::string key = "\"generatedAt\":\"";
    const size_t start = text.find(key);
    if (start == std::string::npos)
        return text;
    // The time holds no quote, so the next one closes it. The text between is replaced, giving
    // "generatedAt":"T", and a text without the key comes back unchanged.
    const size_t end = text.find('"', start + key.size());
    return text.replace(start + key.size(), end - start - key.size(), "T");
}

// Adds one large seeding step to the export fixture. Its tests compare encodeSyncSnapshot with
// exportSyncSnapshot over the same rows, so the JSON export serves as the reference for the
// streamed text.
class SnapshotEncodingTest : public SnapshotExportTest
{
protected:
    // Every kind of value a cell can hold, in every table, and every file form.
    void seedEveryValueKind()
    {
        clearSyncedTables();
        for (const QString &table : syncTableNames())
            insertTypedRow(table, QStringLiteral("00123"));
        insert(QStringLiteral("work_orders"), {{QStringLiteral("id"), QStringLiteral("w-null")}});
        insert(QStringLiteral("work_orders"),
               {{QStringLiteral("id"), QStringLiteral("w-path")},
                {QStringLiteral("pdf_path"), QStringLiteral("C:\\datos\\files\\work_orders\\o t 1.pdf")}});
        insert(QStringLiteral("work_orders"),
               {{QStringLiteral("id"), QStringLiteral("w-marker")},
                {QStringLiteral("pdf_path"),
                 QStringLiteral("  velq-file://work_order/w-x/orden%20a.pdf ")}});
        insert(QStringLiteral("work_orders"), {{QStringLiteral("id"), QStringLiteral("w-blank")},
                                               {QStringLiteral("pdf_path"), QStringLiteral("   ")}});
        insert(QStringLiteral("work_order_evidence"),
               {{QStringLiteral("id"), QStringLiteral("ev-1")},
                {QStringLiteral("file_path"), QStringLiteral("/a/b/foto ñ.jpg")},
                {QStringLiteral("original_file_path"), QStringLiteral("/a/b/orig.jpg")}});
        // Mixes a path, a blank, a null and a number in one list, so the streaming encoder has to
        // rewrite each form of element; the next row holds a list that can't be parsed.
        insert(QStringLiteral("warehouse_catalog_items"),
               {{QStringLiteral("id"), QStringLiteral("c-1")},
                {QStringLiteral("photo_paths_json"), QStringLiteral("[\"/p/a.jpg\",\" \",null,7]")}});
        insert(QStringLiteral("warehouse_catalog_items"),
               {{QStringLiteral("id"), QStringLiteral("c-2")},
                {QStringLiteral("photo_paths_json"), QStringLiteral("{no es json")}});
        insert(QStringLiteral("audit_logs"),
               {{QStringLiteral("id"), QStringLiteral("a-blob")},
                {QStringLiteral("new_value"), QByteArray("\x00\xff\x10", 3)},
                {QStringLiteral("previous_value"), QByteArray()}});
        // Integers beyond the exact range of a double, negative zero, very large and very small
        // reals, texts that read as numbers or as true, control characters and characters of up to
        // four UTF-8 bytes. Each is a place where a hand-written encoder could differ from dump().
        const QList<QVariant> odd = {
            qint64(9007199254740993LL), qint64(-42), qint64(0), 0.1, -0.0, 1e300, 1e-7,
            123456789.0, 2.5e-320, QStringLiteral("1e5"), QStringLiteral("-0"),
            QStringLiteral("línea \"1\"\n\t\\ ñ / \x01\x1f\x7f \b\f\r"),
            QStringLiteral("emoji 😀 y € y 中"), QString(""), QStringLiteral("true")};
        // Shared by both loops so that ids don't repeat: the 15 values above take a-1 to a-15, and
        // the 8 specials at 18 places each take a-16 to a-159.
        int n = 0;
        for (const QVariant &value : odd)
            insert(QStringLiteral("audit_logs"), {{QStringLiteral("id"), QStringLiteral("a-%1").arg(++n)},
                                                   {QStringLiteral("new_value"), value}});
        // Each byte that must be escaped, and each longer sequence, at every
        // place of a text longer than the eight bytes read at a time.
        for (const QString &special :
             {QStringLiteral("\""), QStringLiteral("\\"), QStringLiteral("\n"), QStringLiteral("\x01"),
              QStringLiteral("\x1f"), QStringLiteral("ñ"), QStringLiteral("€"), QStringLiteral("😀")}) {
            // The text has 17 letters, two blocks of eight and one more, so the 18 places put the
            // special at each offset of a block, across block borders and at the very end.
            for (int at = 0; at <= 17; ++at) {
                // A fresh copy each time, because insert() changes the text and the specials would
                // otherwise pile up.
                QString text = QStringLiteral("abcdefghijklmnopq");
                text.insert(at, special);
                insert(QStringLiteral("audit_logs"),
                       {{QStringLiteral("id"), QStringLiteral("a-%1").arg(++n)},
                        {QStringLiteral("new_value"), text}});
            }
        }
        // Text SQLite holds that is not well-formed UTF-8, and an infinite real.
        insert(QStringLiteral("audit_logs"), {{QStringLiteral("id"), QStringLiteral("a-bad")}});
        insert(QStringLiteral("audit_logs"),
               {{QStringLiteral("id"), QStringLiteral("a-surrogate")}});
        // Set through SQL because a QString can't carry these bytes. The byte ff never occurs in
        // UTF-8, c3 starts a character that is cut off, and eda080 encodes a lone surrogate. 9e999
        // is beyond the range of a double, which SQLite reads as infinity.
        sql().exec(QStringLiteral(
            "UPDATE audit_logs SET new_value = CAST(x'41ff42c3' AS TEXT), previous_value = 9e999 "
            "WHERE id = 'a-bad'; UPDATE audit_logs SET new_value = CAST(x'eda080' AS TEXT), "
            "previous_value = -9e999 WHERE id = 'a-surrogate';"));
        // Puts quotes and a non-ASCII letter in a setting, so text outside the table rows can need
        // escaping too.
        store().writeSetting(QStringLiteral("device_name"), QStringLiteral("TABLET \"CAMPO\" Ñ"));
    }
};

TEST_F(SnapshotEncodingTest, StreamedTextIsByteForByteTheEncodedExport)
{
    seedEveryValueKind();
    const std::string before = exporter().exportSyncSnapshot().dump();
    // Starts with some text to show that the encoder appends to the string it is given and doesn't
    // clear it.
    std::string streamed = "prefix:";
    const qint64 rows = exporter().encodeSyncSnapshot(streamed);
    ASSERT_EQ(streamed.rfind("prefix:", 0), 0u);
    // Seven is the length of "prefix:"; what is left must be the snapshot alone.
    streamed.erase(0, 7);
    EXPECT_EQ(withoutExportTime(streamed), withoutExportTime(before));
    // The returned number is the count of rows written, the same as recordCount in the header.
    EXPECT_EQ(rows, json::parse(before)["recordCount"].get<qint64>());
    EXPECT_NE(streamed.find("\"previous_value\":null"), std::string::npos);

    // With no rows the encoder returns 0 but still writes the header and the empty tables, just as
    // the JSON export does.
    clearSyncedTables();
    std::string empty;
    EXPECT_EQ(exporter().encodeSyncSnapshot(empty), 0);
    EXPECT_EQ(withoutExportTime(empty), withoutExportTime(exporter().exportSyncSnapshot().dump()));
}

TEST_F(SnapshotEncodingTest, EachVisitedRowCarriesItsOwnTextAndCells)
{
    seedEveryValueKind();
    // Rows don't contain the export time, so this separate export can be compared with the visited
    // rows without blanking anything.
    const json expected = exporter().exportSyncSnapshot();
    std::string streamed;
    int visited = 0;
    std::map<std::string, size_t> seen; // rows of each table visited so far, in order
    // The callback runs during encoding, once for each row, and gets the row's text together with
    // its cells.
    exporter().encodeSyncSnapshot(streamed, [&](const EncodedSnapshotRow &row) {
        ++visited;
        const std::string table(kSyncTables[row.tableIndex]);
        const json &rows = expected["tables"][table];
        // Takes the current count and then raises it: the first visit of a table gives 0, the next
        // 1. This ties each visited row to the one at the same place in the reference, so a wrong
        // order fails as well.
        const size_t index = seen[table]++;
        // Inside the lambda, ASSERT leaves only this call; encoding goes on with the next row.
        ASSERT_LT(index, rows.size()) << table;
        const json &want = rows[index];
        EXPECT_EQ(std::string(row.text), want.dump()) << table;
        // Cells and columns are parallel lists, and the loop below uses one index for both.
        ASSERT_EQ(row.cells.size(), row.columns.size());
        for (size_t c = 0; c < row.columns.size(); ++c)
            EXPECT_EQ(std::string(row.cells[c]), want[row.columns[c]].dump())
                << table << "." << row.columns[c];
    });
    // Needed because the checks above run only when the callback is called: rows that were never
    // visited would otherwise go unnoticed.
    EXPECT_EQ(visited, expected["recordCount"].get<int>());
}

} // namespace
