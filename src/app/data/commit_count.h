#pragma once

#include "data/sqlite.h"

#include <span>
#include <string_view>
#include <vector>

class LocalDatabase;

// committedWriteCount, moved on as well by the commits other processes made to
// the store's file (PRAGMA data_version of its connection): what a page polling
// the store compares to skip a read when nothing was written anywhere. Never
// throws: with the store closed it is committedWriteCount().
quint64 committedWriteCount(LocalDatabase &store);

// The commits of committedWriteCount that inserted or updated a row of a table
// (by its name as the schema spells it), counted as each commit ends; deleting
// rows does not count. Rows written and then rolled back are counted with the
// connection's next commit. A value read before a read begins names a state no
// newer than the table that read sees, so it can key what was read from that
// table's inserted and updated rows. (Kept with the other counts, in sqlite.cpp.)
quint64 committedTableWriteCount(const char *table);

// Whether committedTableChangeCount sees every change of a table's rows: it
// needs SQLite's pre-update hook (with it, a DELETE without WHERE goes row by
// row). Without it the counts stay 0 and settledTableChangeCounts fails.
bool tableChangesCounted();

// The commits that inserted, updated or deleted rows of a table (a DELETE
// without WHERE, a row replaced on conflict and WITHOUT ROWID tables included),
// counted as each commit ends (a transaction rolled back as a whole counts
// nothing; a statement undone inside one still counts). A value read before a
// read begins names a state no newer than the table that read sees.
quint64 committedTableChangeCount(const char *table);

// committedTableChangeCount of each table, read at an instant when no commit
// of this process has begun without being counted yet. Read after a read
// transaction's first statement, they count at least every commit that read
// sees: a table whose count equals one read before an earlier read began holds
// in this read what it held in that one. False (nothing read) when the counts
// are not kept or commits stayed under way for a few milliseconds.
bool settledTableChangeCounts(std::span<const std::string_view> tables,
                              std::vector<quint64> &counts);

// From now on, keeps the row ids that the commits counted by
// committedTableChangeCount change in a table with row ids (inserted, updated
// and deleted rows; both ids of a row whose id changes), the last tens of
// thousands of them. Cheap to call again.
void keepChangedRowIds(const char *table);

// The row ids kept for the commits counted after `since` (a
// committedTableChangeCount of the table) up to now, in no particular order
// and maybe repeated. Rows of other stores of the process with the same table
// may be among them. False when not all of them are kept (the ids were not
// kept yet, or no longer are, or the counts are not kept at all). Read once
// the counts are settled (see settledTableChangeCounts) after a read began,
// they hold every row that changed between a read that began after `since`
// was read and that one.
bool changedRowIdsSince(const char *table, quint64 since, std::vector<qint64> &rowIds);
