// Sync snapshot export over a realistic data set (about 100,000 rows across the
// main tables), next to a plain SQLite read of the same rows: rows/s, and
// bytes/s of the JSON text (export) or of the column values (plain read).

#include "bench_support.h"
#include "data/local_database.h"
#include "sync/wire/snapshot_export.h"
#include "sync/wire/sync_tables.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

struct TableLoad
{
    // Must be a table of the store's schema: its columns are read by this name, and the name also
    // goes into the ids made for its rows.
    const char *table;
    int rows;
    const char *folder; // archive folder of its file columns
};

// 100,000 rows in the tables that grow with use.
constexpr TableLoad kLoad[] = {
    {"users", 3000, "workers"},
    {"work_orders", 12000, "work_orders"},
    {"work_order_members", 24000, ""},
    {"work_order_evidence", 12000, "work_order_evidence"},
    {"daily_program_entries", 12000, ""},
    {"chat_messages", 10000, "chat_attachments"},
    {"warehouse_catalog_items", 2000, "warehouse_photos"},
    {"warehouse_request_items", 5000, ""},
    {"audit_logs", 20000, ""},
};

// Turns a row number into a valid time. For n = 45 the month is 1 + 9, the day 1 + 17, the hour 21
// and the minute 45: 2026-10-18T21:45:00.000Z. Days stop at 28, so every month has them. Times do
// not rise with n, and they repeat every 840 rows.
QString stamp(int n)
{
    return QStringLiteral("2026-%1-%2T%3:%4:00.000Z")
        .arg(1 + n % 12, 2, 10, QLatin1Char('0'))
        .arg(1 + n % 28, 2, 10, QLatin1Char('0'))
        .arg(n % 24, 2, 10, QLatin1Char('0'))
        .arg(n % 60, 2, 10, QLatin1Char('0'));
}

// Text of 36 characters, as long as a UUID, and the same for the same arguments within a run. Row
// 1234 of column 0 ends in "-0000-4234-00000000000001234" after eight hex digits taken from the
// table name. The full row number at the end keeps the ids of one table distinct.
QString uuidLike(const char *table, int column, int n)
{
    return QStringLiteral("%1-%2-4%3-%4")
        .arg(qHash(QByteArray(table)) % 100000000u, 8, 16, QLatin1Char('0'))
        .arg(column, 4, 10, QLatin1Char('0'))
        .arg(n % 1000, 3, 10, QLatin1Char('0'))
        .arg(n, 17, 10, QLatin1Char('0'));
}

// Picks a value by the column's name first and by its declared type last, so the order of the
// tests matters: photo_paths_json has to come before the general "_json" case, and an INTEGER
// column whose name ends in "_at" still gets a time text.
QVariant valueFor(const TableLoad &load, const QString &name, const QString &type, int column,
                  int n)
{
    // Text only, no such file is created. The file name starts with the id of the row, as made for
    // column 0.
    const QString archivePath =
        QStringLiteral("C:\\Users\\tecnico\\Documents\\Vekaro\\files\\%1\\%2__foto_%3.jpg")
            .arg(QLatin1String(load.folder), uuidLike(load.table, 0, n))
            .arg(n);
    if (name == QLatin1String("id"))
        return uuidLike(load.table, 0, n);
    // The path goes inside a JSON string, where a single backslash would start an escape, so each
    // one is doubled. Both entries of the array are the same path.
    if (name == QLatin1String("photo_paths_json"))
        return QStringLiteral("[\"%1\",\"%1\"]")
            .arg(QString(archivePath).replace(QLatin1Char('\\'), QStringLiteral("\\\\")));
    if (name.endsWith(QLatin1String("_path")))
        return archivePath;
    if (name.endsWith(QLatin1String("_json")))
        return QStringLiteral("[[0.12,0.5],[0.13,0.52],[0.2,0.61]]");
    // Built from this table's name and the column's position, so these references do not lead to
    // the rows generated for other tables.
    if (name.endsWith(QLatin1String("_id")) || name.endsWith(QLatin1String("_by")))
        return uuidLike(load.table, column, n);
    // Shifted by the column's position so that the times of one row differ: row 0, column 3 gets
    // 2026-04-04T03:03:00.000Z.
    if (name.endsWith(QLatin1String("_at")))
        return stamp(n + column);
    if (name.endsWith(QLatin1String("date")))
        return stamp(n).left(10);
    // Flags alternate between 0 and 1; other integers run from 0 to 99 and start over.
    if (type == QLatin1String("INTEGER"))
        return qint64(name.startsWith(QLatin1String("is_")) ? n % 2 : n % 100);
    // From 0 to 498.75 in steps of 1.25.
    if (type == QLatin1String("REAL"))
        return 1.25 * (n % 400);
    // Also takes any declared type other than INTEGER and REAL.
    return QStringLiteral("DESCRIPCIÓN %1 DE PRUEBA PARA LA COLUMNA %2").arg(n).arg(name.toUpper());
}

void populate(Connection &c)
{
    c.exec(QStringLiteral("PRAGMA foreign_keys = OFF;"));
    Transaction tx(c);
    for (const TableLoad &load : kLoad) {
        QStringList names;
        QStringList types;
        // Columns are read from the schema itself, so a new column is filled without a change
        // here. Types are put in upper case because valueFor() compares them that way.
        for (const Row &row :
             c.query(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(load.table)))) {
            names.append(row.text(QStringLiteral("name")));
            types.append(row.text(QStringLiteral("type")).toUpper());
        }
        QStringList marks;
        for (int i = 0; i < names.size(); ++i)
            marks.append(QStringLiteral("?"));
        Statement insert(c, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(QLatin1String(load.table), names.join(QLatin1Char(',')),
                                     marks.join(QLatin1Char(','))));
        // The statement is prepared once per table. Parameters count from 1 and follow the order
        // of `names`, the same order as in the column list of the INSERT.
        for (int n = 0; n < load.rows; ++n) {
            for (int i = 0; i < names.size(); ++i)
                insert.bind(i + 1, valueFor(load, names.at(i), types.at(i), i, n));
            insert.execute();
            insert.reset();
        }
    }
    // The commit comes first, since switching the keys back on would also be ignored inside the
    // transaction. SQLite does not check the rows already there when they are switched on.
    tx.commit();
    c.exec(QStringLiteral("PRAGMA foreign_keys = ON;"));
}

// The filled database with the size of its export. The constructor runs one export outside any
// timing, to learn the row count and the length of the JSON text that the benchmarks turn into
// rates.
class Store
{
public:
    Store()
    {
        LocalDatabase::openForTesting(m_dir.path());
        populate(LocalDatabase::instance().db());
        const nlohmann::ordered_json snapshot =
            SnapshotExport(LocalDatabase::instance()).exportSyncSnapshot();
        m_rows = snapshot["recordCount"].get<qint64>();
        m_jsonBytes = qint64(snapshot.dump().size());
    }
    qint64 rows() const { return m_rows; }
    qint64 jsonBytes() const { return m_jsonBytes; }

private:
    QTemporaryDir m_dir;
    qint64 m_rows = 0;
    qint64 m_jsonBytes = 0;
};

// Filled on the first call and then shared, however often the library calls a benchmark. Each
// benchmark calls it before LocalDatabase::instance(), because this is what opens and fills the
// database.
Store &store()
{
    static Store instance;
    return instance;
}

void BM_ExportSnapshot(benchmark::State &state)
{
    Store &s = store();
    SnapshotExport exporter(LocalDatabase::instance());
    for (auto _ : state) {
        nlohmann::ordered_json snapshot = exporter.exportSyncSnapshot();
        benchmark::DoNotOptimize(snapshot);
    }
    // The totals are one snapshot's figures times the iterations, which holds because no benchmark
    // here changes the rows.
    state.SetItemsProcessed(state.iterations() * s.rows());
    state.SetBytesProcessed(state.iterations() * s.jsonBytes());
    state.counters["rows"] = double(s.rows());
    state.counters["json_MB"] = double(s.jsonBytes()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ExportSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

// Export and encode to the JSON text that goes on the wire, as the exchange
// does it: written straight from the statements.
void BM_ExportSnapshotAndEncode(benchmark::State &state)
{
    Store &s = store();
    SnapshotExport exporter(LocalDatabase::instance());
    for (auto _ : state) {
        // A new string in each iteration, so growing its buffer is part of the measured time.
        std::string text;
        exporter.encodeSyncSnapshot(text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * s.rows());
    state.SetBytesProcessed(state.iterations() * s.jsonBytes());
}
BENCHMARK(BM_ExportSnapshotAndEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same text through JSON objects: the export as objects, then dump().
void BM_ExportSnapshotObjectsAndDump(benchmark::State &state)
{
    Store &s = store();
    SnapshotExport exporter(LocalDatabase::instance());
    for (auto _ : state) {
        const std::string text = exporter.exportSyncSnapshot().dump();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * s.rows());
    state.SetBytesProcessed(state.iterations() * s.jsonBytes());
}
BENCHMARK(BM_ExportSnapshotObjectsAndDump)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows read with the SQLite C API alone, touching every value.
void BM_RawSqliteRead(benchmark::State &state)
{
    Store &s = store();
    sqlite3 *db = LocalDatabase::instance().db().handle();
    qint64 rows = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        // Set back in every iteration, so that after the loop both hold one pass, which is then
        // multiplied by the iterations.
        rows = 0;
        bytes = 0;
        // One read transaction around all the tables: a single consistent view, and no lock taken
        // and released per SELECT.
        sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
        for (std::string_view table : kSyncTables) {
            const std::string sql = "SELECT * FROM \"" + std::string(table) + "\"";
            sqlite3_stmt *statement = nullptr;
            sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
            const int columns = sqlite3_column_count(statement);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                ++rows;
                for (int i = 0; i < columns; ++i) {
                    // Integers and floats count 8 bytes each, whatever they take on disk. NULL
                    // falls to the default case and adds nothing.
                    switch (sqlite3_column_type(statement, i)) {
                    case SQLITE_INTEGER:
                        benchmark::DoNotOptimize(sqlite3_column_int64(statement, i));
                        bytes += 8;
                        break;
                    case SQLITE_FLOAT:
                        benchmark::DoNotOptimize(sqlite3_column_double(statement, i));
                        bytes += 8;
                        break;
                    case SQLITE_TEXT:
                        benchmark::DoNotOptimize(sqlite3_column_text(statement, i));
                        // Asked after sqlite3_column_text(), so it is the length of the UTF-8
                        // text, without the closing zero.
                        bytes += sqlite3_column_bytes(statement, i);
                        break;
                    case SQLITE_BLOB:
                        benchmark::DoNotOptimize(sqlite3_column_blob(statement, i));
                        bytes += sqlite3_column_bytes(statement, i);
                        break;
                    default:
                        break;
                    }
                }
            }
            sqlite3_finalize(statement);
        }
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * rows);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["rows"] = double(s.rows());
    state.counters["value_MB"] = double(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_RawSqliteRead)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::CloseStore);
}
