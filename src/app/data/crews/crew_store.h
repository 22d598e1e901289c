#pragma once

#include "models/crew_member.h"
#include "models/crew_member_draft.h"
#include "models/crew_summary.h"
#include "models/crew_type.h"
#include "models/crew_type_slot_draft.h"
#include "models/work_order.h"
#include "models/worker_qualifications.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class LocalDatabase;
class Row;

// One member change of a crew: "ADD" (a proposed person joins), "REMOVE" (a
// member leaves) or "REPLACE" (both). Empty texts stand for "none".
struct CrewMemberChange
{
    QString action;
    QString crewId;
    QString currentUserId;        // the member who leaves
    QString proposedUserId;       // the person who joins
    QString expectedSourceCrewId; // the crew the joining person was confirmed to leave
    QString roleKind;             // the joining person's kind; empty lets the crew decide
    QString reason;               // as typed
};

// The permanent crews of a branch: crew types and their slotDrafts, crews and their
// memberships, member changes (at once or from a later day), the copy of each
// crew onto the work orders it holds, transfers of people between crews,
// worker qualifications and crew vehicles.
//
// Public writes are reserved to those who manage the crew's branch; the
// operations whose names end in "InTransaction" or that the header marks as
// "joins the caller's transaction" are building blocks for other stores and
// the sync and check no rights. Every routine uses only the store it was
// given, so the master can run them over a worker thread's own connection.
class CrewStore
{
public:
    explicit CrewStore(LocalDatabase &db)
        : m_db(db)
    {}

    // The most places one slot of a crew type may hold (the editor shows a row
    // per place), and the refusal of a larger quantity.
    static constexpr qint64 kMaxSlotQuantity = 50;
    static QString slotQuantityTooLargeMessage();

    // --- Reads ---------------------------------------------------------------
    // The crew with its present members (leaders, workers, HSE, others; by name
    // within a kind) and its current work order; none when no crew has the id.
    std::optional<CrewSummary> getCrewById(const QString &crewId);

    // Sets the crew's updated_at/updated_by. Every write that opens, closes or
    // re-kinds a membership calls it, so the membership list travels with the
    // crew row in the next sync. Joins the caller's transaction.
    void touchCrew(const QString &crewId, const QString &now);

    // --- Qualifications (crew_store_vehicles.cpp) ------------------------------
    // The worker's licence categories, heights and confined-space roles; a list
    // never recorded falls back to the worker's active documents.
    WorkerQualifications getWorkerQualifications(const QString &userId);
    // Writes the three lists (distinct values, in order) and re-checks the
    // driver of every crew the worker drives for, in one transaction.
    void saveWorkerQualifications(const QString &userId, const WorkerQualifications &qualifications);

    // --- Crew vehicles (crew_store_vehicles.cpp) ---------------------------------
    // Members of the crew who may drive: active, with a licence category and a
    // licence that has not expired. Rows: id, name, licenses.
    QList<Row> getCrewDrivers(const QString &crewId);
    bool driverLicenseExpired(const QString &userId);
    // vehicle_item_id, driver_user_id, code, name, driver_name; none without a
    // (live) vehicle.
    std::optional<Row> getCrewVehicle(const QString &crewId);
    // crew_id, crew_name, driver_user_id, driver_name of the ACTIVE crew holding
    // the vehicle; none when no active crew holds it.
    std::optional<Row> getActiveVehicleAssignment(const QString &vehicleItemId);
    void assignCrewVehicle(const QString &crewId, const QString &vehicleItemId,
                           const QString &driverUserId, bool confirmReassignment);
    // Takes the vehicle and driver from the crew, with the same rights as
    // assignCrewVehicle; an unknown crew is refused. Joins the caller's
    // transaction.
    void clearCrewVehicle(const QString &crewId);
    // The same without rights check, for the archive of a crew, the driver
    // re-check and the warehouse (a vehicle that goes to maintenance).
    void clearCrewVehicleInTransaction(const QString &crewId);
    // Clears the crew's vehicle when its driver no longer qualifies. Joins the
    // caller's transaction.
    void validateCrewVehicle(const QString &crewId);
    // Rewrites the vehicle of the crew's PRIMARY programme lines from today on.
    // Joins the caller's transaction.
    void refreshCrewProgramVehicles(const QString &crewId, bool clear = false);

    // --- Crew types (crew_store.cpp) -------------------------------------------
    // The branch's active, live types by name; slotDrafts: leaders, workers, then
    // the rest, by job-role name with unrestricted slotDrafts first.
    QList<CrewType> getCrewTypes(const QString &branchId);
    QString createCrewType(const QString &branchId, bool includesHse, const QString &name,
                           const QList<CrewTypeSlotDraft> &slotDrafts);
    void updateCrewType(const QString &crewTypeId, bool includesHse, const QString &name,
                        const QList<CrewTypeSlotDraft> &slotDrafts);

    // --- Crews (crew_store.cpp) --------------------------------------------------
    // Applies due scheduled changes, then lists the branch's ACTIVE crews by name.
    QList<CrewSummary> getCrews(const QString &branchId);
    // confirmedSources: user id → the crew the person was confirmed to leave.
    QString createCrew(const QString &branchId, const QHash<QString, QString> &confirmedSources,
                       const QString &crewTypeId, const QList<CrewMemberDraft> &members);
    void updateCrewComposition(const QHash<QString, QString> &confirmedSources,
                               const QString &crewId, const QString &crewTypeId,
                               const QList<CrewMemberDraft> &members);
    void archiveCrew(const QString &crewId);

    // Branch workers who may join a crew, with their availability
    // (user_id, full_name, available, label, crew_id) beside their job role.
    QList<Row> searchCrewCandidates(const QString &branchId, const QString &crewId = QString());
    // available/label ("LIBRE", "ASIGNADO A <crew>", "NO DISPONIBLE") and crew_id.
    Row workerCrewAvailability(const QString &userId, const QString &exceptCrewId = QString());
    void assertWorkerFree(const QString &userId, const QString &crewId);
    QString crewNameFromLeader(const QList<CrewMemberDraft> &members);
    // Renames the crew after its present leader; joins the caller's transaction.
    QString refreshCrewNameFromLeader(const QString &crewId);

    // --- Composition (crew_store.cpp; rules in services/crew_composition) -------
    // Re-fits the crew to the type its members fill exactly, else normalises
    // the kinds; joins the caller's transaction.
    void reconcileCrewType(const QString &crewId);
    void assertCrewTypeComposition(const CrewType &type, const QList<CrewMemberDraft> &members,
                                   bool partial, const QString &existingCrewId = QString());

    // --- Member changes (crew_store_members.cpp) --------------------------------
    // Applies the change now, or stores it for effectiveDate (today or later),
    // when the branch's crew list is next read on or after that day.
    void changeCrewMember(const CrewMemberChange &change, bool immediate,
                          const QString &effectiveDate = QString());
    // One member change with every consequence, in one transaction; no rights
    // check (scheduled changes and crew-change requests run it).
    void applyCrewChange(const CrewMemberChange &change);
    // Applies the due PENDING scheduled changes in day and creation order;
    // a change that no longer holds becomes CONFLICT and its author is told.
    void applyScheduledCrewChanges();
    void changeCrewLeader(const QString &crewId, const QString &userId);

    // --- Transfers (crew_store_transfers.cpp) ------------------------------------
    // At least two people and exactly one LEADER.
    static void assertMinimumCrew(const QList<CrewMemberDraft> &members);
    // Moves the entries' people out of the other active crews they are in, only
    // from the confirmed source crews, ending those memberships at `now` (the
    // start of the ones the caller writes); joins the caller's transaction.
    void transferIncomingMembers(const QString &targetCrewId,
                                 const QList<CrewMemberDraft> &members,
                                 const QHash<QString, QString> &confirmedSources,
                                 const QString &now);
    // RuleError naming the person and the crew when one of them is still open
    // in a crew that is no longer active (a copy that never closed it).
    void assertNoneOpenInClosedCrew(const QStringList &userIds);

    // --- Work orders (crew_store_orders.cpp) --------------------------------------
    void assignPermanentCrewToWorkOrder(const QString &crewId, const QString &workOrderId);
    void unassignPermanentCrewFromWorkOrder(const QString &crewId, const QString &workOrderId);
    void transferWorkOrderAssignment(const QString &crewId, const QString &workOrderId);
    // Lends the crew to the order as a support crew: the crew's other orders in
    // execution go on hold, and the support crew is created with the crew's
    // name, leader and members and remembers the crew it was copied from.
    // One transaction: nothing goes on hold when the support crew cannot be
    // created. Returns the support crew's id.
    QString addPrebuiltSupportCrew(const QString &crewId, const QString &workOrderId);
    // The branch's live orders without crew waiting for one, newest first.
    QList<WorkOrder> getUnassignedWorkOrders(const QString &branchId);
    // Copies the crew onto the order: member rows, history, crew, leader and
    // the PRIMARY lines of today's and later programmes. Joins the caller's
    // transaction.
    void writeCrewMembersToWorkOrder(const QString &workOrderId, const CrewSummary &crew);
    // The same copy onto several orders, one statement per table.
    void writeCrewMembersToWorkOrders(const QStringList &workOrderIds, const CrewSummary &crew);
    // Rewrites the order's PRIMARY lines from today on with the crew (none:
    // removes them). Joins the caller's transaction.
    void syncProgramMembersForWorkOrder(const QString &workOrderId,
                                        const std::optional<CrewSummary> &crew);
    void syncProgramMembersForWorkOrders(const QStringList &workOrderIds,
                                         const std::optional<CrewSummary> &crew);
    // Copies the crew onto every live, not closed order it holds.
    void syncPermanentCrewToOrders(const QString &crewId);
    // Writes the orders' active members into their member history, under the
    // name of the crew each order holds ("CUADRILLA PRINCIPAL" when none).
    void archiveActiveWorkOrderMembers(const QStringList &workOrderIds, const QString &time);

private:
    // As applyCrewChange; a scheduled change is marked APPLIED in the same transaction.
    void applyCrewChangeRecording(const CrewMemberChange &change, const QString &scheduledChangeId);

    LocalDatabase &m_db;
};
