/*
 * Brings a store up to date by passing one database handle through a fixed sequence of calls. No
 * version number is compared here, so each step must find out from the database itself whether it
 * has work to do. Exceptions are not caught: when a step throws, the steps after it do not run.
 */
#include "data/schema/schema_chain.h"

#include "data/local_database.h"

namespace schema {

// The one ordered list of start-up steps. Order matters: later steps add
// columns to and fix data in tables of earlier ones, and the seeds run after
// every table exists.
void runChain(LocalDatabase &db)
{
    createBaseSchema(db);
    migrateLegacySchema(db);
    createV2Schema(db);
    createV3Schema(db);
    createV4Schema(db);
    createV5Schema(db);
    createV6Schema(db);
    createV8Schema(db);
    createV10Schema(db);
    createV11Schema(db);
    createV16Schema(db);
    createV27Schema(db);
    createWorkOrderOperationsSchema(db);
    createBuild29Schema(db);
    createV31Schema(db);
    createBuild32Schema(db);
    createBuild33Schema(db);
    createBuild35Schema(db);
    createBuild36Schema(db);
    createBuild37Schema(db);
    createBuild38Schema(db);
    // The chain holds no transaction of its own at this point, hence false; the returned row count
    // is not used.
    normalizeCoveredTaskCatalogCodes(db, false);
    createBuild40Schema(db);
    createBuild58Schema(db);
    createBuild60Schema(db);
    createBuild61Schema(db);
    createBuild62Schema(db);
    createBuild67Schema(db);
    createBuild69Schema(db);
    createBuild74Schema(db);
    createBuild77Schema(db);
    createBuild79Schema(db);
    createWarehouseListIndexesSchema(db);
    createWarehouseMovementsSchema(db);
    createBuild80Schema(db);
    createChatThreadKeysSchema(db);
    createChatThreadActivitySchema(db);
    createChatUnreadCountsSchema(db);
    createPendingSyncIndexesSchema(db);
    // Prepare, seed and finish must keep this order: the first deletes the old built-in
    // maintenance permissions, the seed writes the current ones, and the last sets the flag that
    // stops further deletion.
    preparePermissionCatalogV7(db);
    seedAreas(db);
    seedPermissionCatalog(db);
    finishPermissionCatalogV7(db);
    seedSuperAdmin(db);
    migrateLegacyAdmins(db);
    createSyncChangeLogSchema(db);
    createSyncFileChecksSchema(db);
    createSyncRefusedRowsSchema(db);
    createSyncDeviceGrowthSchema(db);
    createSyncLinkedDevicesSchema(db);
}

} // namespace schema
