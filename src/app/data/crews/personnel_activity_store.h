#pragma once

#include "models/work_order.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class LocalDatabase;
class Row;

// Temporary personnel functions of a branch: route walkers ("RECORREDOR"),
// inspectors ("INSPECTOR") and client support ("APOYO_CLIENTE") groups, their
// people and the work order they work under. Joining a group takes the person
// out of his crew, with the confirmation of the crew he leaves. Writes are
// reserved to those who manage the group's branch.
class PersonnelActivityStore
{
public:
    explicit PersonnelActivityStore(LocalDatabase &db)
        : m_db(db)
    {}

    // confirmedSources: user id → the crew the person was confirmed to leave.
    QString createPersonnelActivityGroup(const QString &branchId, const QString &activityType,
                                         const QStringList &userIds,
                                         const QHash<QString, QString> &confirmedSources,
                                         const QString &name,
                                         const QString &workOrderId = QString());
    void addPersonnelActivityMember(const QString &groupId, const QString &userId,
                                    const QString &confirmedSourceCrewId = QString());
    void removePersonnelActivityMember(const QString &groupId, const QString &userId);
    // Ends an ACTIVE group (others are left alone) with its memberships and
    // route assignments, and lets its work order go.
    void archivePersonnelActivityGroup(const QString &groupId);
    void assignPersonnelActivityWorkOrder(const QString &groupId, const QString &workOrderId);
    void clearPersonnelActivityWorkOrder(const QString &groupId);

    // ACTIVE groups of the type, most recently updated first, with their
    // order's numbers and title and their member_count.
    QList<Row> getPersonnelActivityGroups(const QString &branchId, const QString &activityType);
    // membership_id, user_id, full_name, job_role_name, assigned_at; by name.
    QList<Row> getPersonnelActivityMembers(const QString &groupId);
    // Branch workers with their current group and crew availability.
    QList<Row> searchPersonnelActivityCandidates(const QString &branchId,
                                                 const QString &query = QString());
    // Orders a group may take: no crew, leader, people or support crew, and
    // no other ACTIVE group holding them.
    QList<WorkOrder> getPersonnelActivityAvailableWorkOrders(const QString &branchId,
                                                             const QString &currentGroupId =
                                                                 QString());
    // The user's group with its order in the first published programme from
    // today on; none without one.
    std::optional<Row> getCurrentPersonnelFunctionForUser(const QString &userId);

    static QString personnelActivityLabel(const QString &activityType);
    // The worker's menu entry and page heading for the function.
    static QString personnelActivitySectionLabel(const QString &activityType);

    // --- Building blocks (no rights check; join the caller's transaction) ----
    static void validatePersonnelActivityType(const QString &activityType);
    void validateActivityMembers(const QString &branchId, const QString &activityType,
                                 const QStringList &userIds);
    void validateAndTransferFromCrews(const QStringList &userIds,
                                      const QHash<QString, QString> &confirmedSources);
    void validateActivityWorkOrder(const QString &branchId, const QString &workOrderId,
                                   const QString &currentGroupId = QString());
    void releasePersonnelActivityWorkOrder(const QString &workOrderId, const QString &groupId);

private:
    LocalDatabase &m_db;
};
