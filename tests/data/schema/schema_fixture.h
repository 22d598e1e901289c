/*
 * Supports schema tests in two ways: checks that compare tables and indexes with expected values,
 * and inserts that put small rows straight into the tables. The checks ask SQLite for its own
 * account of the schema, so they see what the database holds rather than what a step meant to
 * create. The inserts build on one another: a branch comes first, then the job roles, users, work
 * orders and crews that name it. A fatal check ends the helper it stands in, not the test that
 * called it, so a test goes on after a failed helper.
 */
#pragma once

#include "support/test_store.h"

#include <QStringList>

#include <vector>

// What PRAGMA table_info reports for one column. A null defaultValue means
// the column has no default.
struct ExpectedColumn
{
    const char *name;
    const char *type;
    // SQLite reports this flag as declared, so a plain "id TEXT PRIMARY KEY" column is expected
    // with false here although it is the key.
    bool notNull = false;
    // The default is compared as SQL text, so a string default includes its own quotes: 'ACTIVE'
    // is written here with the single quotes.
    const char *defaultValue = nullptr;
    // Zero means outside the primary key; otherwise it is the place in the key counted from 1, so
    // a two-column key gives 1 and 2.
    int primaryKey = 0;
};

// One index as PRAGMA index_list / index_info report it.
struct ExpectedIndex
{
    const char *name;
    const char *table;
    // Write the names without blanks, as in "a,b": expectIndexes joins the stored names with a
    // bare comma and compares whole strings.
    const char *columns; // comma separated, in index order
    bool unique;
    bool partial;
};

// A store opened on a temporary folder plus small inserts of the rows the
// schema steps work on, written straight into the tables.
class SchemaTest : public StoreTest
{
protected:
    // A fixed time keeps the inserted rows the same from run to run.
    static QString stamp() { return QStringLiteral("2026-01-01T00:00:00.000Z"); }

    // Compares the table's columns, in stored order, with the expected ones.
    // With prefixOnly the table may hold further columns that later steps add.
    void expectColumns(const QString &table, const std::vector<ExpectedColumn> &expected,
                       bool prefixOnly = false)
    {
        SCOPED_TRACE(table.toStdString());
        const QList<Row> info = sql().query(QStringLiteral("PRAGMA table_info(%1)").arg(table));
        // The size check has to be fatal because the loop below reads info by position. With
        // prefixOnly, 12 stored columns satisfy 10 expected ones; without it the counts must
        // match, and a failure prints the stored names.
        if (prefixOnly)
            ASSERT_GE(info.size(), int(expected.size()));
        else
            ASSERT_EQ(info.size(), int(expected.size()))
                << columnList(table).join(u',').toStdString();
        for (size_t i = 0; i < expected.size(); ++i)
            expectColumn(info.at(int(i)), expected.at(i));
    }

    // The named columns follow one another in this order, each as expected.
    void expectColumnRun(const QString &table, const std::vector<ExpectedColumn> &expected)
    {
        SCOPED_TRACE(table.toStdString());
        const QList<Row> info = sql().query(QStringLiteral("PRAGMA table_info(%1)").arg(table));
        const QStringList names = columnList(table);
        // The first expected name fixes where the run starts, so the expected list must not be
        // empty. The position found in names is then used in info, which relies on both listing
        // the columns in the same order.
        const qsizetype first = names.indexOf(QString::fromUtf8(expected.front().name));
        ASSERT_GE(first, 0) << expected.front().name;
        // The run must end within the table: a run of 2 columns starting at position 3 needs at
        // least 5 stored columns.
        ASSERT_LE(first + qsizetype(expected.size()), names.size());
        for (size_t i = 0; i < expected.size(); ++i)
            expectColumn(info.at(int(first + qsizetype(i))), expected.at(i));
    }

    // Looks up each index by table and name, then compares its flags and its columns. Indexes that
    // are not in the expected list go unnoticed.
    void expectIndexes(const std::vector<ExpectedIndex> &expected)
    {
        for (const ExpectedIndex &index : expected) {
            SCOPED_TRACE(index.name);
            const Row listed =
                sql().queryOne(QStringLiteral("SELECT * FROM pragma_index_list(?) WHERE name = ?"),
                               {QString::fromUtf8(index.table), QString::fromUtf8(index.name)});
            // An empty row means the table has no index of that name. This check is fatal, so the
            // remaining expected indexes are not looked at.
            ASSERT_FALSE(listed.isEmpty());
            EXPECT_EQ(listed.integer(QStringLiteral("unique")), index.unique ? 1 : 0);
            EXPECT_EQ(listed.integer(QStringLiteral("partial")), index.partial ? 1 : 0);
            // Sorting by seqno gives the columns in key order, which is part of what is compared:
            // "a,b" and "b,a" are different indexes.
            const QStringList columns = store().stringColumn(
                QStringLiteral("SELECT name FROM pragma_index_info(?) ORDER BY seqno"),
                {QString::fromUtf8(index.name)}, QStringLiteral("name"));
            EXPECT_EQ(columns.join(u','), QString::fromUtf8(index.columns));
        }
    }

    QStringList columnList(const QString &table) { return sql().columnNames(table); }

    // Compares one table_info row field by field with non-fatal checks, so one run shows every
    // difference in the column.
    static void expectColumn(const Row &info, const ExpectedColumn &column)
    {
        SCOPED_TRACE(column.name);
        EXPECT_EQ(info.text(QStringLiteral("name")), QString::fromUtf8(column.name));
        EXPECT_EQ(info.text(QStringLiteral("type")), QString::fromUtf8(column.type));
        EXPECT_EQ(info.integer(QStringLiteral("notnull")), column.notNull ? 1 : 0);
        // A column without a default has SQL NULL in dflt_value, which is tested as such and not
        // as text.
        if (column.defaultValue)
            EXPECT_EQ(info.text(QStringLiteral("dflt_value")),
                      QString::fromUtf8(column.defaultValue));
        else
            EXPECT_TRUE(info.isNull(QStringLiteral("dflt_value")));
        EXPECT_EQ(info.integer(QStringLiteral("pk")), column.primaryKey);
    }

    // The schema of the given tables and their indexes, as SQLite stores it.
    QStringList schemaOf(const QStringList &tables)
    {
        // Tables keep the caller's order, and within a table the type sorts indexes before the
        // table itself. Two results are therefore comparable only when the same list was passed.
        QStringList out;
        for (const QString &table : tables) {
            for (const Row &row :
                 sql().query(QStringLiteral("SELECT type, name, sql FROM sqlite_master "
                                            "WHERE tbl_name = ? ORDER BY type, name"),
                             {table}))
                out << row.text(QStringLiteral("name")) + QLatin1Char('|') +
                           row.text(QStringLiteral("sql"));
        }
        return out;
    }

    // Runs the statement and reports whether SQLite accepted it.
    bool accepts(const QString &statement, const QVariantList &args = {})
    {
        // Only SqlError becomes false; other exceptions pass through. The result does not tell why
        // a statement was refused, and an accepted statement keeps its effect on the data.
        try {
            sql().execute(statement, args);
            return true;
        } catch (const SqlError &) {
            return false;
        }
    }

    // Deleting a key that is not stored matches no row and is not an error.
    void forgetSetting(const QString &key)
    {
        sql().execute(QStringLiteral("DELETE FROM app_settings WHERE key = ?"), {key});
    }

    // --- Rows ---

    void addBranch(const QString &branchId, const QString &companyId = QStringLiteral("company-1"))
    {
        // OR IGNORE lets several branches share one company: the second call for the same company
        // leaves the first row as it is.
        sql().execute(
            QStringLiteral("INSERT OR IGNORE INTO companies (id, name, created_at, created_by, "
                           "updated_at, updated_by) VALUES (?, 'EMPRESA', ?, 'test', ?, 'test')"),
            {companyId, stamp(), stamp()});
        sql().execute(
            QStringLiteral("INSERT INTO branches (id, company_id, name, created_at, created_by, "
                           "updated_at, updated_by) VALUES (?, ?, ?, ?, 'test', ?, 'test')"),
            {branchId, companyId, QStringLiteral("SECCIONAL ") + branchId, stamp(), stamp()});
    }

    // The branch must have been added before. The area and the category are created on first use
    // and reused later, so several roles can be added to one branch.
    void addJobRole(const QString &id, const QString &branchId, const QString &name)
    {
        sql().execute(
            QStringLiteral("INSERT OR IGNORE INTO areas (code, name) VALUES ('TEST', 'PRUEBA')"));
        // The category id is derived from the branch, so "b1" gives "category-b1", and the role
        // insert below builds the same id again.
        sql().execute(
            QStringLiteral("INSERT OR IGNORE INTO job_categories (id, branch_id, name, created_at, "
                           "created_by, updated_at, updated_by) "
                           "VALUES (?, ?, 'CATEGORÍA', ?, 'test', ?, 'test')"),
            {QStringLiteral("category-") + branchId, branchId, stamp(), stamp()});
        sql().execute(
            QStringLiteral("INSERT INTO job_roles (id, branch_id, category_id, area_code, name, "
                           "created_at, created_by, updated_at, updated_by) "
                           "VALUES (?, ?, ?, 'TEST', ?, ?, 'test', ?, 'test')"),
            {id, branchId, QStringLiteral("category-") + branchId, name, stamp(), stamp()});
    }

    // The id also serves as the username, so distinct ids give distinct usernames.
    void addUser(const QString &id, const QString &branchId, const QString &fullName,
                 const QString &jobRoleId = QString())
    {
        // branchId is bound twice, first to look up the company and then as the branch itself. For
        // an unknown branch the lookup yields NULL.
        sql().execute(
            QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, "
                           "role, created_at, created_by, updated_at, updated_by, job_role_id) "
                           "VALUES (?, (SELECT company_id FROM branches WHERE id = ?), ?, ?, ?, "
                           "'WORKER', ?, 'test', ?, 'test', ?)"),
            {id, branchId, branchId, fullName, id, stamp(), stamp(), jobRoleId});
    }

    void addWorkOrder(const QString &id, const QString &branchId,
                      const QString &status = QStringLiteral("PENDING_ASSIGNMENT"))
    {
        // The internal code follows from the id, so "w1" becomes "OTP-w1" and two orders do not
        // share a code.
        sql().execute(
            QStringLiteral(
                "INSERT INTO work_orders (id, branch_id, internal_code, type, title, "
                "status, created_at, created_by, updated_at, updated_by) "
                "VALUES (?, ?, ?, 'PREVENTIVE', 'MANTENIMIENTO', ?, ?, 'test', ?, 'test')"),
            {id, branchId, QStringLiteral("OTP-") + id, status, stamp(), stamp()});
    }

    void addCrewType(const QString &id, const QString &branchId)
    {
        sql().execute(
            QStringLiteral("INSERT INTO crew_types (id, branch_id, name, created_at, created_by, "
                           "updated_at, updated_by) VALUES (?, ?, ?, ?, 'test', ?, 'test')"),
            {id, branchId, QStringLiteral("TIPO ") + id, stamp(), stamp()});
    }

    void addCrew(const QString &id, const QString &branchId, const QString &typeId,
                 const QString &name, const QString &status = QStringLiteral("ACTIVE"))
    {
        sql().execute(
            QStringLiteral("INSERT INTO crews (id, branch_id, crew_type_id, name, status, "
                           "created_at, created_by, updated_at, updated_by) "
                           "VALUES (?, ?, ?, ?, ?, ?, 'test', ?, 'test')"),
            {id, branchId, typeId, name, status, stamp(), stamp()});
    }

    void addMembership(const QString &id, const QString &crewId, const QString &userId,
                       const QString &roleKind, const QString &createdAt,
                       const QString &effectiveUntil = QString(), const QString &reason = QString(),
                       const QString &effectiveFrom = QString())
    {
        // Without effectiveFrom the membership starts at createdAt. The test is for a null string,
        // so an empty one that is passed on purpose is stored as given.
        sql().execute(QStringLiteral(
                          "INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, "
                          "effective_from, effective_until, changed_by, change_reason, created_at) "
                          "VALUES (?, ?, ?, ?, ?, ?, 'test', ?, ?)"),
                      {id, crewId, userId, roleKind,
                       effectiveFrom.isNull() ? createdAt : effectiveFrom, effectiveUntil, reason,
                       createdAt});
    }
};
