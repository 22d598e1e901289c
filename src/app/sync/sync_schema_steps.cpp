#include "data/local_database.h"
#include "data/schema/schema_chain.h"
#include "sync/files/file_checks.h"
#include "sync/master/linked_devices.h"
#include "sync/merge/change_log.h"
#include "sync/merge/device_growth.h"
#include "sync/merge/refused_rows.h"

namespace schema {

// The log of changed synced rows and its triggers, once every synced table
// and column exists.
void createSyncChangeLogSchema(LocalDatabase &db)
{
    changelog::createSchema(db.db());
}

// The files of this node the master is known to hold.
void createSyncFileChecksSchema(LocalDatabase &db)
{
    filechecks::createSchema(db.db());
}

// The master's rows this node refuses, which the copy check counts as the
// master holds them.
void createSyncRefusedRowsSchema(LocalDatabase &db)
{
    refusedrows::createSchema(db.db());
}

// What each device added to the master's store per day.
void createSyncDeviceGrowthSchema(LocalDatabase &db)
{
    devicegrowth::createSchema(db.db());
}

// The devices linked to this node (as a master) by a key of their own; never
// synced.
void createSyncLinkedDevicesSchema(LocalDatabase &db)
{
    linkeddevices::createSchema(db.db());
}

} // namespace schema
