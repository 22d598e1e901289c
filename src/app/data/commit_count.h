#pragma once

#include "data/sqlite.h"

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
