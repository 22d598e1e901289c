#pragma once

class LocalDatabase;

// The start-up schema chain: every step, idempotent, run in one fixed order at
// every start. Each step lives in the file of the feature that owns its tables.
namespace schema {

void runChain(LocalDatabase &db);

// The log of changed synced rows (see sync/merge/change_log.h).
void createSyncChangeLogSchema(LocalDatabase &db);
void createSyncFileChecksSchema(LocalDatabase &db);
void createSyncRefusedRowsSchema(LocalDatabase &db);
void createSyncDeviceGrowthSchema(LocalDatabase &db);
// The master's register of the devices linked to it by a key of their own.
void createSyncLinkedDevicesSchema(LocalDatabase &db);

// Store core and organisation
void createBaseSchema(LocalDatabase &db);
void migrateLegacySchema(LocalDatabase &db);
void createV2Schema(LocalDatabase &db);
void createV3Schema(LocalDatabase &db);
void createV4Schema(LocalDatabase &db);
void createV5Schema(LocalDatabase &db);
void createV6Schema(LocalDatabase &db);
void createV8Schema(LocalDatabase &db);
void createV10Schema(LocalDatabase &db);
void createV11Schema(LocalDatabase &db);
void createV16Schema(LocalDatabase &db);
void createV27Schema(LocalDatabase &db);
void createV31Schema(LocalDatabase &db);

// Work orders, daily reports and evidence
void createWorkOrderOperationsSchema(LocalDatabase &db);
void createBuild67Schema(LocalDatabase &db);

// Crews and field personnel
void createBuild29Schema(LocalDatabase &db);
void createBuild32Schema(LocalDatabase &db);
void createBuild33Schema(LocalDatabase &db);
void createBuild35Schema(LocalDatabase &db);

// Workforce and covered-task catalog
void createBuild36Schema(LocalDatabase &db);
void createBuild37Schema(LocalDatabase &db);
void createBuild38Schema(LocalDatabase &db);
// Merges covered tasks whose codes normalise alike; returns how many rows changed.
int normalizeCoveredTaskCatalogCodes(LocalDatabase &db, bool withinTransaction = false);
void createBuild40Schema(LocalDatabase &db);

// Warehouse
void createBuild58Schema(LocalDatabase &db);
void createBuild60Schema(LocalDatabase &db);
void createBuild61Schema(LocalDatabase &db);
void createBuild69Schema(LocalDatabase &db);
void createBuild79Schema(LocalDatabase &db);
void createWarehouseListIndexesSchema(LocalDatabase &db);
void createWarehouseMovementsSchema(LocalDatabase &db);

// Daily programming
void createBuild62Schema(LocalDatabase &db);

// HSE and vehicle pre-operationals
void createBuild74Schema(LocalDatabase &db);
void createBuild77Schema(LocalDatabase &db);
void createBuild80Schema(LocalDatabase &db);
// One chat thread per work order (folds doubled ones once).
void createChatThreadKeysSchema(LocalDatabase &db);
// The time of each chat thread's newest message, kept by triggers.
void createChatThreadActivitySchema(LocalDatabase &db);
// Each user's unread chat messages by thread, kept by triggers.
void createChatUnreadCountsSchema(LocalDatabase &db);

// Rows waiting to travel to the master, found without reading whole tables.
void createPendingSyncIndexesSchema(LocalDatabase &db);

// Seeds
void preparePermissionCatalogV7(LocalDatabase &db);
void seedAreas(LocalDatabase &db);
void seedPermissionCatalog(LocalDatabase &db);
void finishPermissionCatalogV7(LocalDatabase &db);
void seedSuperAdmin(LocalDatabase &db);
void migrateLegacyAdmins(LocalDatabase &db);

} // namespace schema
