/*
 * Gives the sync tests short ways to write rows, read them back and turn a store into the JSON
 * snapshot that a merge takes. The helpers without a store argument work on the process-wide
 * store, so a test with several nodes has to open the right one first. A usual path is to seed the
 * organisation, add or change rows, pass snapshotOf to a merge, and then compare with rowById or
 * contentsOf. The row helpers write straight to the tables, past the store classes and whatever
 * those add.
 */
#include "sync_fixture.h"

#include "sync/wire/sync_tables.h"

using namespace syncmerge;

namespace syncfixture {

void put(const QString &table, const QVariantMap &values)
{
    Connection &sql = LocalDatabase::instance().db();
    QStringList columns;
    QVariantList args;
    // Goes through the table's columns rather than the given values, so required columns the test
    // left out are noticed and filled.
    for (const ColumnInfo &column : tableColumns(sql, table)) {
        if (values.contains(column.name)) {
            // A given value wins even when it is null, so a test can write a null on purpose.
            columns.append(column.name);
            args.append(values.value(column.name));
        } else if (column.notNull && !column.hasDefault && column.primaryKey == 0) {
            columns.append(column.name);
            const QString type =
                sql.scalar(QStringLiteral("SELECT type FROM pragma_table_info(?) WHERE name = ?"),
                           {table, column.name})
                    .toString()
                    .toUpper();
            // The name is checked before the type, so a required created_at gets kT0 and a
            // required day_date gets 2026-01-01, whatever type they are declared with. Other
            // columns get 0 if numeric and X if not.
            if (column.name.endsWith(QLatin1String("_at")) ||
                column.name.endsWith(QLatin1String("_date")))
                args.append(column.name.endsWith(QLatin1String("_date"))
                                ? QStringLiteral("2026-01-01")
                                : kT0);
            else if (type.contains(QLatin1String("INT")) || type.contains(QLatin1String("REAL")))
                args.append(qint64(0));
            else
                args.append(QStringLiteral("X"));
        }
    }
    // The loop above passes over names the table doesn't have. Throwing here, before the insert,
    // keeps a misspelled column from going unnoticed.
    for (auto it = values.begin(); it != values.end(); ++it)
        if (!columns.contains(it.key()))
            throw std::invalid_argument(("unknown column " + table + "." + it.key()).toStdString());
    sql.execute(
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(table, columns.join(QStringLiteral(", ")), placeholders(int(columns.size()))),
        args);
}

// Writes exactly the given columns, so updated_at moves only if the test passes it. For {"status":
// "ASSIGNED"} the text is "UPDATE work_orders SET status = ? WHERE id = ?". At least one value is
// needed, and an id that matches no row changes nothing without a word.
void change(const QString &table, const QString &id, const QVariantMap &values)
{
    QStringList sets;
    QVariantList args;
    for (auto it = values.begin(); it != values.end(); ++it) {
        sets.append(it.key() + QStringLiteral(" = ?"));
        args.append(it.value());
    }
    // The id goes last because its placeholder comes after those of the SET list.
    args.append(id);
    LocalDatabase::instance().db().execute(
        QStringLiteral("UPDATE %1 SET %2 WHERE id = ?").arg(table, sets.join(QStringLiteral(", "))),
        args);
}

// The key names the column that is searched for the id, for tables whose rows are found by another
// one. The map is sorted by column name, not in table order.
QVariantMap rowById(const QString &table, const QString &id, const QString &key)
{
    const Row row = LocalDatabase::instance().db().queryOne(
        QStringLiteral("SELECT * FROM %1 WHERE %2 = ?").arg(table, key), {id});
    QVariantMap map;
    for (int i = 0; i < row.size(); ++i)
        map.insert(row.columns().at(i), row.values().at(i));
    return map;
}

qint64 count(const QString &table, const QString &where, const QVariantList &args)
{
    // The condition is given without the word WHERE. An empty one counts the whole table.
    return LocalDatabase::instance()
        .db()
        .scalar(QStringLiteral("SELECT COUNT(*) FROM %1%2")
                    .arg(table, where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where),
                args)
        .toLongLong();
}

Json snapshotOf(LocalDatabase &db, bool portableFiles)
{
    Json tables = Json::object();
    Connection &sql = db.db();
    for (const QString &table : syncTableNames()) {
        // Every sync table gets an entry, and one the store doesn't have becomes an empty list.
        Json rows = Json::array();
        if (sql.tableExists(table)) {
            Statement select(sql, QStringLiteral("SELECT * FROM %1").arg(table));
            while (select.step()) {
                Row row = select.row();
                // File columns are swapped for markers, so the snapshot doesn't carry the value
                // stored for the file on this node. Empty columns and those holding a JSON list
                // stay as they are.
                if (portableFiles) {
                    for (const FileColumn &fc : fileColumns(table)) {
                        if (fc.jsonList || row.isNull(fc.column))
                            continue;
                        // The marker names the row that owns the file. When the first id column is
                        // null, the fallback column is used if the table has one.
                        QVariant id = row.value(fc.idColumn);
                        if (isNullValue(id) && !fc.fallbackIdColumn.isEmpty())
                            id = row.value(fc.fallbackIdColumn);
                        row.set(fc.column, fileMarker(fc.kind, toText(id), row.value(fc.column)));
                    }
                }
                Json object = Json::object();
                for (int i = 0; i < row.size(); ++i)
                    object[row.columns().at(i).toStdString()] = syncValueToJson(row.values().at(i));
                rows.push_back(std::move(object));
            }
        }
        tables[table.toStdString()] = std::move(rows);
    }
    Json snapshot = Json::object();
    snapshot["protocol"] = "velq-lan-v1";
    // A setting that is absent, not a number, zero or negative counts as generation 1.
    snapshot["dataGeneration"] =
        db.readSetting(QStringLiteral("data_generation")).toLongLong() > 0
            ? db.readSetting(QStringLiteral("data_generation")).toLongLong()
            : 1;
    snapshot["tables"] = std::move(tables);
    return snapshot;
}

// Holds only the given tables, without the protocol or the data generation that snapshotOf adds.
// If a table is named twice, the later rows replace the earlier ones.
Json snapshotWith(std::initializer_list<std::pair<const char *, Json>> tables)
{
    Json object = Json::object();
    for (const auto &[name, rows] : tables)
        object[name] = rows;
    Json snapshot = Json::object();
    snapshot["tables"] = object;
    return snapshot;
}

// Uses the same value conversion as snapshotOf, so a row written by hand has the form of one read
// from a store.
Json rowJson(const QVariantMap &values)
{
    Json object = Json::object();
    for (auto it = values.begin(); it != values.end(); ++it)
        object[it.key().toStdString()] = syncValueToJson(it.value());
    return object;
}

// Turns a store into text that can be compared whole with another store's. Columns that may
// rightly differ between nodes can be left out by name. A table the store lacks has no entry here,
// unlike in snapshotOf.
QMap<QString, QStringList> contentsOf(LocalDatabase &db, const QStringList &ignoredColumns)
{
    QMap<QString, QStringList> contents;
    Connection &sql = db.db();
    for (const QString &table : syncTableNames()) {
        if (!sql.tableExists(table))
            continue;
        QStringList lines;
        Statement select(sql, QStringLiteral("SELECT * FROM %1").arg(table));
        while (select.step()) {
            const Row row = select.row();
            QStringList cells;
            for (int i = 0; i < row.size(); ++i) {
                if (ignoredColumns.contains(row.columns().at(i)))
                    continue;
                // Values are written as JSON so that unlike ones stay apart: null is not the text
                // "null", and the number 1 is not the text "1".
                cells.append(row.columns().at(i) + QLatin1Char('=') +
                             QString::fromStdString(syncValueToJson(row.values().at(i)).dump()));
            }
            lines.append(cells.join(QLatin1Char('|')));
        }
        // The query sets no order, so the lines are sorted and two stores with the same rows match
        // however they were inserted.
        lines.sort();
        contents.insert(table, lines);
    }
    return contents;
}

void seedOrganization()
{
    // The company comes first, then the branch and the users, because each names the ones before
    // it. The ids are fixed, so this is meant to run once per store.
    put(QStringLiteral("companies"), {{"id", "C1"},
                                      {"name", "EMPRESA UNO"},
                                      {"created_at", kT0},
                                      {"created_by", "local-super-admin"},
                                      {"updated_at", kT0},
                                      {"updated_by", "local-super-admin"}});
    put(QStringLiteral("branches"), {{"id", "B1"},
                                     {"company_id", "C1"},
                                     {"name", "SECCIONAL UNO"},
                                     {"created_at", kT0},
                                     {"created_by", "local-super-admin"},
                                     {"updated_at", kT0},
                                     {"updated_by", "local-super-admin"}});
    for (int i = 1; i <= 4; ++i) {
        // U3, for example, becomes PERSONA 3 with 1003 as both username and identity number.
        const QString id = QStringLiteral("U%1").arg(i);
        put(QStringLiteral("users"), {{"id", id},
                                      {"company_id", "C1"},
                                      {"branch_id", "B1"},
                                      {"full_name", QStringLiteral("PERSONA %1").arg(i)},
                                      {"username", QStringLiteral("100%1").arg(i)},
                                      {"identity_number", QStringLiteral("100%1").arg(i)},
                                      {"role", "WORKER"},
                                      {"created_at", kT0},
                                      {"created_by", "local-super-admin"},
                                      {"updated_at", kT0},
                                      {"updated_by", "local-super-admin"}});
    }
}

LocalDatabase &openAsSuperAdmin(const QString &folder)
{
    LocalDatabase &db = LocalDatabase::openForTesting(folder);
    // The user is built here and not read from the store, so this works without looking up such a
    // row. It stays the current user until a test sets another.
    AppUser admin;
    admin.id = QStringLiteral("local-super-admin");
    admin.fullName = QStringLiteral("SUPER ADMINISTRADOR");
    admin.role = QStringLiteral("SUPER_ADMIN");
    db.setCurrentUser(admin);
    return db;
}

} // namespace syncfixture
