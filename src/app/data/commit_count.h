#pragma once

#include "data/sqlite.h"

class LocalDatabase;

// committedWriteCount, moved on as well by the commits other processes made to
// the store's file (PRAGMA data_version of its connection): what a page polling
// the store compares to skip a read when nothing was written anywhere. Never
// throws: with the store closed it is committedWriteCount().
quint64 committedWriteCount(LocalDatabase &store);
