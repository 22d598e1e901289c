#pragma once

// Small helpers for the schema tests: a readable form of a table's stored
// columns and indexes, and the few parent rows that foreign keys need.

#include "data/local_database.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace schema_rows {

// One line per column in stored order: "name TYPE[ NOT NULL][ DEFAULT x][ PK]".
inline QStringList describeColumns(Connection &c, const QString &table)
{
    QStringList lines;
    for (const Row &row : c.query(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
        QString line = row.text(QStringLiteral("name")) + QLatin1Char(' ') +
                       row.text(QStringLiteral("type")).toUpper();
        if (row.integer(QStringLiteral("notnull")) != 0)
            line += QStringLiteral(" NOT NULL");
        if (!row.isNull(QStringLiteral("dflt_value")))
            line +=
                QStringLiteral(" DEFAULT ") + row.value(QStringLiteral("dflt_value")).toString();
        if (row.integer(QStringLiteral("pk")) != 0)
            line += QStringLiteral(" PK");
        lines.append(line);
    }
    return lines;
}

// The indexed columns of an index, in order; empty when the index is missing.
inline QStringList indexColumns(Connection &c, const QString &index)
{
    QStringList columns;
    for (const Row &row : c.query(QStringLiteral("PRAGMA index_info(%1)").arg(index)))
        columns.append(row.text(QStringLiteral("name")));
    return columns;
}

inline QString indexTable(Connection &c, const QString &index)
{
    return c
        .scalar(
            QStringLiteral("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?"),
            {index})
        .toString();
}

// The stored definitions (tables and their indexes, with their SQL) of the given
// tables, for "nothing changed" checks.
inline QStringList schemaSnapshot(Connection &c, const QStringList &tables)
{
    QStringList lines;
    for (const Row &row : c.query(QStringLiteral(
             "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"))) {
        if (!tables.contains(row.text(QStringLiteral("tbl_name"))))
            continue;
        lines.append(row.text(QStringLiteral("type")) + QLatin1Char(' ') +
                     row.text(QStringLiteral("name")) + QLatin1Char(' ') +
                     row.text(QStringLiteral("sql")));
    }
    return lines;
}

// Closes the store and puts in its place a database file written by an earlier
// release: the given statements run on a new, empty file. Reopen the store
// afterwards to run the start-up chain over it.
inline void writeOldFile(const QString &dataDir, const QStringList &statements)
{
    LocalDatabase::resetForTesting();
    const QString path = QDir(dataDir).filePath(QStringLiteral("vekaro.db"));
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    Connection raw;
    raw.open(path);
    for (const QString &statement : statements)
        raw.exec(statement);
    raw.close();
}

// The stored rows of a table as text lines, ordered by id, for "nothing changed" checks.
inline QStringList tableRows(Connection &c, const QString &table)
{
    QStringList lines;
    for (const Row &row : c.query(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(table))) {
        QStringList values;
        for (const QVariant &value : row.values())
            values.append(value.isValid() ? value.toString() : QStringLiteral("<NULL>"));
        lines.append(values.join(QLatin1Char('|')));
    }
    return lines;
}

inline QString insertCompany(Connection &c, const QString &id)
{
    const QString now = LocalDatabase::now();
    c.execute(QStringLiteral("INSERT INTO companies (id, name, created_at, created_by, updated_at, "
                             "updated_by) VALUES (?, ?, ?, 'test', ?, 'test')"),
              {id, QStringLiteral("EMPRESA ") + id, now, now});
    return id;
}

inline QString insertBranch(Connection &c, const QString &id, const QString &companyId)
{
    const QString now = LocalDatabase::now();
    c.execute(QStringLiteral("INSERT INTO branches (id, company_id, name, created_at, created_by, "
                             "updated_at, updated_by) VALUES (?, ?, ?, ?, 'test', ?, 'test')"),
              {id, companyId, QStringLiteral("SEDE ") + id, now, now});
    return id;
}

inline QString insertUser(Connection &c, const QString &id, const QString &branchId,
                          const QString &companyId)
{
    const QString now = LocalDatabase::now();
    c.execute(
        QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, role, "
                       "created_at, created_by, updated_at, updated_by) "
                       "VALUES (?, ?, ?, ?, ?, 'WORKER', ?, 'test', ?, 'test')"),
        {id, companyId, branchId, QStringLiteral("PERSONA ") + id, QStringLiteral("u_") + id, now,
         now});
    return id;
}

inline QString insertWorkOrder(Connection &c, const QString &id, const QString &branchId)
{
    const QString now = LocalDatabase::now();
    c.execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, type, title, "
                             "created_at, created_by, updated_at, updated_by) "
                             "VALUES (?, ?, ?, 'MANTENIMIENTO', 'ORDEN', ?, 'test', ?, 'test')"),
              {id, branchId, QStringLiteral("INT-") + id, now, now});
    return id;
}

inline QString insertCatalogItem(Connection &c, const QString &id, const QString &branchId,
                                 const QString &type, const QVariant &code,
                                 const QString &createdAt, const QVariant &groupName = QVariant(),
                                 const QVariant &deletedAt = QVariant())
{
    c.execute(
        QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, code, "
                       "created_at, created_by, updated_at, updated_by, group_name, deleted_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, 'test', ?, 'test', ?, ?)"),
        {id, branchId, type, QStringLiteral("ARTÍCULO ") + id, code, createdAt, createdAt,
         groupName, deletedAt});
    return id;
}

} // namespace schema_rows
