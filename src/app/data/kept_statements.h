#pragma once

// Statements a connection keeps prepared, for SQL run once per row of a long
// loop (the merge hooks of the sync): preparing the same text for every row
// costs more than running it. Kept per database handle, at most 64 texts each
// (a 65th empties the handle's set first), and finalised when the connection
// closes. Each use binds afresh and leaves the statement reset, so nothing
// stays open for reading between uses, even after a failure.

#include "data/sqlite.h"

// The first row of `sql`, or an empty Row.
Row queryOneKept(Connection &connection, const QString &sql, const QVariantList &args = {});
// Runs `sql` to completion; the number of changed rows.
int executeKept(Connection &connection, const QString &sql, const QVariantList &args = {});

// Finalises the statements kept for a database; Connection::close calls it
// before it closes the handle.
void releaseKeptStatements(sqlite3 *db);
