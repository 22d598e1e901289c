#pragma once

#include "models/work_order.h"
#include "models/work_order_member.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

class Connection;
class LocalDatabase;

// The column values one write sets on a work_orders row, in order. Column names
// are constants of the calling code, never outside input.
using WorkOrderColumns = QList<QPair<QString, QVariant>>;

// A user's place in a work order: crew_type ("PRIMARY", "SUPPORT",
// "EXTRAORDINARY", "RECORREDOR", "INSPECTOR" or "APOYO_CLIENTE"), crew_name,
// is_leader (1 or 0) and is_active.
struct WorkOrderPlace
{
    QString crewType;
    QString crewName;
    int isLeader = 0;
    int isActive = 1;

    bool leads() const { return isLeader == 1; }
    // Leader of the primary crew or of an active extraordinary group: the one
    // who starts the order, defines its scope and reports its progress.
    bool isFieldLeader() const
    {
        return isLeader == 1 && (crewType == QLatin1String("PRIMARY") ||
                                 crewType == QLatin1String("EXTRAORDINARY"));
    }
    QVariantMap toMap() const;
};

// Work orders ("OT") of a branch: their records and lifecycle, the people on
// them and their start, the weighted scope and progress, and the system
// notifications every field operation sends. Uses only the LocalDatabase it
// was built over, so the sync's worker threads may run it on their own
// connection.
class WorkOrderStore
{
public:
    explicit WorkOrderStore(LocalDatabase &db)
        : m_db(db)
    {}

    // --- The one write of a work_orders row ---
    // Sets the given columns on the row and stamps the change so every node
    // adopts it: updated_at = now, updated_by = the actor, version + 1 and
    // sync_status "PENDING". `extraWhere` (SQL text of the caller, with `?`
    // placeholders bound from `whereArgs`) narrows the rows touched, e.g.
    // "status = 'IN_PROGRESS'". Joins the caller's transaction; returns the
    // number of rows changed (0 for an unknown id). `now` empty takes the clock.
    int writeWorkOrderRow(const QString &workOrderId, const WorkOrderColumns &columns,
                          const QString &now = QString(), const QString &extraWhere = QString(),
                          const QVariantList &whereArgs = {});
    // The same write on every row `where` selects (SQL text of the caller with
    // `?` placeholders bound from `whereArgs`), as one statement.
    int writeWorkOrderRows(const QString &where, const QVariantList &whereArgs,
                           const WorkOrderColumns &columns, const QString &now = QString());

    // --- System notifications ---
    // The one insert of a system notification: title and body trimmed and upper
    // case, born "SYNCED" on the master node and "PENDING" elsewhere. Joins the
    // caller's open transaction; no audit and no queue row of its own.
    void notifyUser(const QString &userId, const QString &type, const QString &title,
                    const QString &body, const QString &entityId = QString(),
                    const QString &entityType = QString());
    // The user's unread notifications, newest first (every column).
    QList<QVariantMap> getSystemNotifications(const QString &userId);
    // Keeps the first read time; unknown ids change nothing. Only the signed-in
    // user marks his own notifications.
    void markSystemNotificationRead(const QString &notificationId);

    // --- Records and lifecycle ---
    QString createWorkOrder(const QString &branchId, const QString &officialNumber,
                            const QString &type, const QString &title, const QString &description,
                            const QString &location, const QString &pdfPath,
                            const QString &startDate, const QString &endDate,
                            const QString &startTime, const QString &endTime);
    void updateWorkOrder(const QString &id, const QString &officialNumber, const QString &type,
                         const QString &title, const QString &description,
                         const QString &location, const QString &status, const QString &pdfPath,
                         const QString &startDate, const QString &endDate,
                         const QString &startTime, const QString &endTime,
                         const QString &crewId);
    // No effect for an unknown id.
    void deleteWorkOrder(const QString &id);
    void replaceWorkOrderFromPdfImport(const QString &id, const QString &officialNumber,
                                       const QString &type, const QString &title,
                                       const QString &location, const QString &pdfPath,
                                       const QString &startDate, const QString &endDate,
                                       const QString &startTime, const QString &endTime);

    std::optional<WorkOrder> getWorkOrderById(const QString &id);
    // The branch's live orders, newest first.
    QList<WorkOrder> getWorkOrders(const QString &branchId);
    // The branch's "ASSIGNED" and "IN_PROGRESS" orders, last changed first.
    QList<WorkOrder> getExecutingWorkOrders(const QString &branchId);
    // The orders the user takes part in and may see, newest first.
    QList<WorkOrder> getUserWorkOrders(const QString &userId);

    // --- People and start ---
    QList<WorkOrderMember> getWorkOrderMembers(const QString &workOrderId);
    // Active support crews: id, name, leader_user_id, leader_name, member_count.
    QList<QVariantMap> getSupportCrews(const QString &workOrderId);
    QList<WorkOrderMember> getSupportCrewMembers(const QString &supportCrewId);
    QString addSupportCrew(const QString &workOrderId, const QString &name,
                           const QString &leaderUserId, const QStringList &memberIds);
    void removeSupportCrew(const QString &supportCrewId);
    // The user's place in the order (first matching source wins), or none.
    std::optional<WorkOrderPlace> getWorkOrderUserCrewInfo(const QString &workOrderId,
                                                           const QString &userId);
    // The user's place in every order where he has one, by order id: the
    // same answer as getWorkOrderUserCrewInfo for each, in one query.
    QHash<QString, WorkOrderPlace> getUserWorkOrderPlaces(const QString &userId);
    QList<WorkOrderMember> getExtraordinaryWorkOrderMembersForDate(const QString &workOrderId,
                                                                   const QString &date);
    bool isUserProgrammedForWorkOrderOnDate(const QString &workOrderId, const QString &userId,
                                            const QString &date);
    // The orders the user has a line for in the published programme of the day.
    QSet<QString> getProgrammedWorkOrderIdsForDate(const QString &userId, const QString &date);
    // Starts the order for the signed-in user, its field leader.
    void startWorkOrder(const QString &workOrderId);
    // Lending a crew as support crew of `helpedWorkOrderId` puts its other
    // orders in execution on hold: every other live "IN_PROGRESS" order whose
    // primary crew is the crew, or that holds an active support crew copied
    // from it, becomes "STANDBY" (through the row write, so the hold travels),
    // and the crew's leader gets one "WORK_ORDER_STANDBY" notice per order.
    // Joins the caller's transaction; returns the ids of the orders held.
    QStringList holdLentCrewOrders(const QString &crewId, const QString &helpedWorkOrderId);
    // Every crew-change request of the order with requester_name, current_name
    // and proposed_name, newest first.
    QList<QVariantMap> getCrewChangeRequests(const QString &workOrderId);

    // --- Weighted scope and progress ---
    QList<QVariantMap> getWorkOrderScopeItems(const QString &workOrderId,
                                              bool includeInactive = false);
    // Items: maps with "id" (optional), "description" and "weight_percent".
    void saveWorkOrderScope(const QList<QVariantMap> &items, const QString &workOrderId);
    int reportWorkOrderScopeProgress(const QMap<QString, int> &completionByItemId,
                                     const QString &workOrderId);
    // Progress entries, newest day first, then newest first.
    QList<QVariantMap> getWorkOrderProgress(const QString &workOrderId);

    // The text of one contribution: whole when it is one, else one decimal.
    static QString contributionText(double contribution);
    // Half away from zero, limited to 0..100.
    static int roundProgress(double sum);

    // The lowest free internal code "OTP-<year>-<6 digits>" of the year.
    static QString nextInternalCode(Connection &c, const QString &year);

private:
    int recalculateProgress(const QString &workOrderId, const QString &now,
                            const QString &userId);
    // The permission on the order's branch, else RuleError (see work_order_rights).
    void requireRight(const QString &permission, const QString &branchId, const QString &message);

    LocalDatabase &m_db;
};
