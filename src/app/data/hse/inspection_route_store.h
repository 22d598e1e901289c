#pragma once

#include "models/work_order.h"

#include <QList>
#include <QString>

class LocalDatabase;
class Row;

// Inspection routes of a branch (a stretch of gas pipeline walked with a
// frequency, under a work order) and their assignment to route walkers'
// groups. A walker's group works under the order of its oldest open route.
// Writes are reserved to those who manage the route's branch.
class InspectionRouteStore
{
public:
    explicit InspectionRouteStore(LocalDatabase &db)
        : m_db(db)
    {}

    QString createInspectionRoute(const QString &branchId, const QString &workOrderId,
                                  const QString &gasPipeline, const QString &frequency);
    void updateInspectionRoute(const QString &routeId, const QString &workOrderId,
                               const QString &gasPipeline, const QString &frequency);
    // An archived route is left alone.
    void archiveInspectionRoute(const QString &routeId);
    void assignInspectionRoute(const QString &groupId, const QString &routeId);
    void replaceInspectionRouteAssignment(const QString &assignmentId, const QString &newRouteId);
    // A closed assignment is left alone.
    void removeInspectionRouteAssignment(const QString &assignmentId);

    // ACTIVE routes of live orders, most recently updated first, with their
    // order's data and assigned_count.
    QList<Row> getInspectionRoutes(const QString &branchId);
    // The group's open assignments on ACTIVE routes of live orders, oldest first.
    QList<Row> getInspectionRoutesForGroup(const QString &groupId);
    // Every live order of the branch, newest first.
    QList<WorkOrder> getInspectionRouteWorkOrders(const QString &branchId);

    // "DIARIA", "SEMANAL", "QUINCENAL", "MENSUAL"; other texts unchanged.
    static QString inspectionRouteFrequencyLabel(const QString &frequency);

    // --- Building blocks (join the caller's transaction) ---------------------
    static void validateInspectionRouteFrequency(const QString &frequency);
    void validateRecorredorGroup(const QString &groupId);
    // Sets an ACTIVE walker group's order to its oldest open route's order.
    void syncRecorredorReferenceWorkOrder(const QString &groupId);

private:
    LocalDatabase &m_db;
};
