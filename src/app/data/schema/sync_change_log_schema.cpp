#include "data/local_database.h"
#include "data/schema/schema_chain.h"
#include "services/sync/change_log.h"

namespace schema {

// The log of changed synced rows and its triggers, once every synced table
// and column exists.
void createSyncChangeLogSchema(LocalDatabase &db)
{
    changelog::createSchema(db.db());
}

} // namespace schema
