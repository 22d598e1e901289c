#pragma once

#include "data/local_database.h"

#include <QStringList>

#include <functional>

// Readers of the stored schema and whole-database dumps shared by the schema tests.
namespace schematest {

// One line per column in stored order: "name TYPE[ NN][ =default][ PKn]".
QStringList columnLayout(Connection &c, const QString &table);
// One line per foreign key: "column>table(column)".
QStringList foreignKeys(Connection &c, const QString &table);
// One line per UNIQUE constraint of the table definition: "(a,b)".
QStringList uniqueKeys(Connection &c, const QString &table);
// "table(a,b DESC)" of a named index; empty when it does not exist.
QString indexShape(Connection &c, const QString &index);
// Names of the tables that exist, sorted.
QStringList tableNames(Connection &c);

// The schema (sqlite_master) and every row of every table as text, row by row
// in key order. `ignoreColumns` names, for one row, the columns whose values
// are left out (shown as "*").
using RowFilter = std::function<QStringList(const QString &table, const Row &row)>;
QStringList dump(Connection &c, const RowFilter &ignoreColumns = {});

// Minimal rows to hang records of other tables on.
struct Org
{
    QString companyId;
    QString branchId;
    QString userId;
    QString workOrderId;
};
Org insertOrganization(Connection &c, const QString &suffix = QStringLiteral("1"));

} // namespace schematest
