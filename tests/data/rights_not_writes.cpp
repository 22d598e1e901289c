// The public methods of the stores that are not writes of the signed-in
// user, each with the reason; the rights table fails for a method that is
// neither here nor among its rows.

#include "rights_world.h"

namespace {

// Names, store by store, the public store methods that need no row in the rights table, each with
// one of six fixed reasons. A local helper turns a store, a group of method names and their shared
// reason into one entry per method. The coverage test joins store and method into one key: an
// entry here excuses that method from having a row, may not also be a row, and has to match a
// public method that is neither const nor static. Adding, renaming or removing such a method
// therefore means changing this list or the rows.
const char *kRead = "reads only";
// These methods do write, but the right is checked by the write that calls them. One that a user
// could start directly would need a row instead.
const char *kStep = "a step of other writes, run inside their checked transaction";
// The prefix of a name does not decide this: validateCrewVehicle and validateAndTransferFromCrews
// are filed as steps further down.
const char *kCheck = "the rights or rule check itself";
// Used for AuthStore alone. Signing in comes before there is a signed-in user, so a set of allowed
// actors would have no meaning for it.
const char *kOwnSession = "the signed-in person's own session or sign-in";
// Holds only as long as the method leaves branch data alone; one that began to change a branch's
// rows would need a row in the table.
const char *kDevice = "this installation's settings and sync bookkeeping, no branch row";
// The write is set off by a first read, so whoever happens to read first causes it, whatever
// rights they hold.
const char *kStartUp = "start-up defaults of a branch, written when first read";

} // namespace

// The reasons are there for people: the coverage test reads the store and the operation of an
// entry and does not look at why it is excused.
QList<NotAWrite> RightsWorld::notWrites()
{
    QList<NotAWrite> list;
    // The list is captured by reference, so each call appends to the same one. A store may be
    // passed several times with different reasons, as CrewStore is below.
    auto add = [&list](const char *store, std::initializer_list<const char *> operations,
                       const char *why) {
        // One entry is made per name, all with the same store and reason: the AdminReviewStore
        // call below adds four and the DeliverableStore call adds one.
        for (const char *operation : operations)
            list.append({QString::fromLatin1(store), QString::fromLatin1(operation),
                         QString::fromLatin1(why)});
    };
    // The readers in this block are methods not declared const. The scan of the headers skips
    // const ones, so a reader that becomes const has to leave this list, or the test reports it as
    // naming no method.
    add("AdminReviewStore", {"getAdminReview", "getAdminReviewsForBranch", "getAdminReviewsFor", "getAdminReviewComments"}, kRead);
    add("AnnouncementStore", {"getAnnouncementsForUser", "getAnnouncementsForBranch", "getAnnouncementReaders", "mayPublish"}, kRead);
    // Questions such as canChangeOperationalState are filed as reads, while the names that start
    // with require or assert go under the reason for checks.
    add("AuthStore", {"getActiveUserById", "getEffectivePermissionIds", "getRolePermissionIds", "getAccessLevelPermissionIds", "canChangeOperationalState", "getPermissionsForArea"}, kRead);
    add("ChatStore", {"getChatThreadsForUser", "getChatThreadListHead", "getChatMessages", "unreadChatCount", "unreadChatCountForThread", "unreadChatCountsByThread", "getNewIncomingChatNotifications", "getChatAttachmentForDownload"}, kRead);
    add("CoveredTaskStore", {"getCoveredTaskCatalog", "getWorkerCoveredTaskIds", "getWorkerCoveredTasks", "getWorkOrderRequiredTaskIds", "getWorkOrderRequiredTasks", "taskIdsForCatalogCodes", "getTaskCoverageForWorkOrder", "getMissingTaskCoverageCountForProgram"}, kRead);
    // Only the readers of crews are here; the steps and checks of the same store follow further
    // down with their own reasons.
    add("CrewStore", {"getCrewById", "getWorkerQualifications", "getCrewDrivers", "driverLicenseExpired", "getCrewVehicle", "getActiveVehicleAssignment", "getCrewTypes", "getCrews", "searchCrewCandidates", "workerCrewAvailability", "crewNameFromLeader", "getUnassignedWorkOrders"}, kRead);
    add("DailyReportStore", {"getReportParticipants", "canPrepareDailyReport", "canViewDailyReport", "getDailyReports", "getLatestDailyReport", "getDailyReportRevisions", "getDailySignature"}, kRead);
    add("DeliverableStore", {"getWorkOrderDeliverables"}, kRead);
    add("EvidenceStore", {"getWorkOrderEvidence", "canEditWorkOrderEvidence"}, kRead);
    add("HseStore", {"isWorkOrderDriver", "getAssignedVehicles", "getVehiclePreoperationals", "getVehiclePreoperationalById", "hasAssetPreoperational", "canEditVehiclePreoperational", "canCloseVehiclePreoperational", "getPreoperationalAssets", "getVehiclePreoperationalsForBranch", "getVehiclePreoperationalReviewRows", "getVehiclePreoperationalReviewItems", "canHseReviewVehiclePreoperational", "canHseReviewBranch", "getVehiclePreoperationalsForVehicleWeek", "getHseRecords", "countHseRecords", "getHseAssignment", "getHseAssignmentsOfUser"}, kRead);
    add("InspectionRouteStore", {"getInspectionRoutes", "getInspectionRoutesForGroup", "getInspectionRouteWorkOrders"}, kRead);
    add("JobStructureStore", {"getAreas", "getJobCategories", "getJobRoles"}, kRead);
    // These read the settings of this installation; the methods that change them close the list
    // under kDevice.
    add("NodeSettingsStore", {"lastServerSeenAt", "pendingWork", "nodeMode", "isServerNode", "offlineReady", "pairingCode", "configuredServerHost", "configuredServerPairingCode", "serverPort", "deviceId", "deviceName", "dataGeneration", "lastSyncAt", "serverAutoStart", "backgroundChatUserId", "pendingSyncCount", "getSyncHistory", "lastExchangeRefusedRows", "clientDeviceKey", "serverCredential"}, kRead);
    add("OperationFeedStore", {"getOperationNotifications", "getNewOperationNotifications"}, kRead);
    add("OrganizationStore", {"getCompanies", "getCompanyById", "getBranches", "getBranchCountsByCompany", "getSectionAdminCountsByCompany", "getCompanyArlForBranch", "getCompanyPeople", "getSectionAdmins", "getAdminBranchIds"}, kRead);
    add("PersonnelActivityStore", {"getPersonnelActivityGroups", "getPersonnelActivityMembers", "searchPersonnelActivityCandidates", "getPersonnelActivityAvailableWorkOrders", "getCurrentPersonnelFunctionForUser"}, kRead);
    add("ProgrammingStore", {"getDailyProgram", "getDailyProgramById", "getProgramEntries", "getProgramAbsences", "getExtraordinaryProgramGroups", "canManagePrograms", "getPreviousProgramForCopy", "getExtraordinaryProgramGroup", "getMissingProgramWorkers"}, kRead);
    // The writes of this store, such as addWarehouseStock, have their rows in warehouseCases().
    // Naming one of them here too would fail as both a row and not a write.
    add("WarehouseCatalogStore", {"canManageWarehouseCatalog", "warehouseCatalogRights", "getWarehouseCatalogItems", "getDetailedWarehouseItems", "getWarehouseInventoryRows", "getWarehouseInventoryRowsFor", "getSupplyWarehouseRows", "getToolWarehouseRows", "getEquipmentWarehouseRows", "getVehicleWarehouseRows", "getToolFieldAssignments", "getEquipmentChecklist"}, kRead);
    // The preparations of the warehouse rows do not use these two; what they need to know of a
    // type they read by SQL.
    add("WarehouseEquipmentStore", {"getEquipmentTypes", "getEquipmentReceiptsForRequest"}, kRead);
    add("WarehouseRequestStore", {"getWarehouseRequests", "getNewestWarehouseRequests", "getWarehouseRequestsForWorkOrder", "countWarehouseRequestsByStatus", "getWarehouseRequestItems", "getWarehouseRequestItemsForWorkOrder", "getWarehouseRequestItemsFor", "getWarehouseCatalogRequests", "getActiveAssetPreoperationalAssignment", "warehouseEditNotice", "canCreateWarehouseRequestForOrder", "canManageWarehouseRemission", "canEditWarehouseOrder", "canRequestClosedMaterialRemissionDeletion", "getAvailableEquipmentForType"}, kRead);
    // getWorkOrderScopeItems also serves the rows themselves: the preparation for reporting
    // progress reads the id of the saved item through it.
    add("WorkOrderStore", {"getSystemNotifications", "getWorkOrderById", "getWorkOrders", "getExecutingWorkOrders", "getUserWorkOrders", "getWorkOrderMembers", "getSupportCrews", "getSupportCrewMembers", "getWorkOrderUserCrewInfo", "getUserWorkOrderPlaces", "getExtraordinaryWorkOrderMembersForDate", "isUserProgrammedForWorkOrderOnDate", "getProgrammedWorkOrderIdsForDate", "getCrewChangeRequests", "getWorkOrderScopeItems", "getWorkOrderProgress"}, kRead);
    add("WorkScheduleStore", {"getBranchWorkSchedule", "getWorkScheduleForDate", "isOutsideNormalWorkSchedule"}, kRead);
    add("WorkerStore", {"getWorkers", "getWorkerDocuments", "getWorkerObservations"}, kRead);

    // The four are public, so the scan finds them and asks for a reason, even though the right to
    // change the order is settled by the write around them.
    add("WorkOrderStore", {"writeWorkOrderRow", "writeWorkOrderRows", "notifyUser",
                           "holdLentCrewOrders"}, kStep);
    // Names are compared whole, so the singular and plural forms, such as
    // writeCrewMembersToWorkOrder and writeCrewMembersToWorkOrders, each need an entry of their
    // own.
    add("CrewStore", {"touchCrew", "clearCrewVehicleInTransaction", "validateCrewVehicle",
                      "refreshCrewProgramVehicles", "refreshCrewNameFromLeader",
                      "reconcileCrewType", "transferIncomingMembers",
                      "writeCrewMembersToWorkOrder", "writeCrewMembersToWorkOrders",
                      "syncProgramMembersForWorkOrder", "syncProgramMembersForWorkOrders",
                      "syncPermanentCrewToOrders", "archiveActiveWorkOrderMembers"}, kStep);
    // Runs due changes in the name of whoever scheduled them (see
    // DueCrewChangeIsStampedWithWhoScheduledIt).
    add("CrewStore", {"applyScheduledCrewChanges"}, kStep);
    // Kept in a call of their own because one call carries one reason, and these are checks while
    // the crew methods above are steps.
    add("CrewStore", {"assertWorkerFree", "assertCrewTypeComposition", "assertNoneOpenInClosedCrew"}, kCheck);
    add("ChatStore", {"ensureWorkOrderThread", "ensureWorkOrderThreads",
                      "syncWorkOrderThreadMembers"}, kStep);
    add("InspectionRouteStore", {"syncRecorredorReferenceWorkOrder"}, kStep);
    add("InspectionRouteStore", {"validateRecorredorGroup"}, kCheck);
    // The first of these is filed as a step and not as a check because, going by its name, it
    // transfers people as well as validating them.
    add("PersonnelActivityStore", {"validateAndTransferFromCrews",
                                   "releasePersonnelActivityWorkOrder"}, kStep);
    add("PersonnelActivityStore", {"validateActivityMembers", "validateActivityWorkOrder"}, kCheck);
    add("WarehouseCatalogStore", {"requireWarehouseCatalog"}, kCheck);
    // Generating a code is filed as a read. Should it ever store or reserve the code, this reason
    // would no longer fit.
    add("WarehouseCatalogStore", {"generateWarehouseInternalCode"}, kRead);
    // The only step of this store; its other entries are the two readers above, and its writes
    // have rows in the warehouse table.
    add("WarehouseEquipmentStore", {"recalculateEquipmentTypeRequest"}, kStep);
    add("OrganizationStore", {"requireSuperAdmin"}, kCheck);
    add("AuthStore", {"authenticate", "logout", "verifySuperAdminPassword"}, kOwnSession);
    // Both methods fill in or tidy the task catalog and not the tasks of one order, which
    // saveWorkOrderRequiredTasks changes and which has a row.
    add("CoveredTaskStore", {"ensureDefaultCoveredTaskCatalog", "normalizeCoveredTaskCatalogCodes"},
        kStartUp);
    add("WorkScheduleStore", {"ensureDefaultWorkSchedule"}, kStartUp);
    // Several of these are the writing side of readers listed above: setNodeMode goes with
    // nodeMode, setServerAutoStart with serverAutoStart and regeneratePairingCode with
    // pairingCode.
    add("NodeSettingsStore", {"setNodeMode", "configureClientServer", "regeneratePairingCode",
                              "setServerAutoStart", "markDeviceLinkedForOffline",
                              "markSyncCompleted", "confirmLocalSync", "setBackgroundChatUser",
                              "addSyncHistory", "completeSyncHistory", "setClientDeviceKey"}, kDevice);
    return list;
}
