#pragma once

#include "models/functional_area.h"
#include "models/job_category.h"
#include "models/job_role.h"
#include "models/permission_item.h"

#include <QList>
#include <QString>
#include <QStringList>

class LocalDatabase;

// A job role as the role editor enters it.
struct JobRoleInput
{
    QString categoryId;
    QString areaCode;
    QString name;
    QString parentRoleId; // blank: a top-level role
    QString description;  // blank: none
    QString colorHex;
    QString helmetBackgroundHex; // blank: the background follows the contour
    QString helmetFillHex;
    QString accessLevel;
    bool needsProgramming = true;
    QStringList permissionIds; // the role's grants, in order; repeats count once
    bool isActive = true;      // update only
};

// A branch's job structure: areas (read only), job categories, job roles with
// their grants, and the branch's custom permissions. Writes are reserved to
// those who manage the branch (see branch_rights.h).
class JobStructureStore
{
public:
    explicit JobStructureStore(LocalDatabase &db)
        : m_db(db)
    {}

    QList<FunctionalArea> getAreas();

    QList<JobCategory> getJobCategories(const QString &branchId);
    QString createJobCategory(const QString &branchId, const QString &name);
    void updateJobCategory(const QString &categoryId, const QString &name);
    // No effect for an id without a live category.
    void deleteJobCategory(const QString &categoryId);

    // Non-deleted roles by area, category, top-level before child roles,
    // parent name, own name.
    QList<JobRole> getJobRoles(const QString &branchId);
    // Both refuse with "EL CARGO SUPERIOR NO ES VÁLIDO." a parent that is not a
    // live role of the same branch, or is the role itself or a descendant of it.
    QString createJobRole(const QString &branchId, const JobRoleInput &input);
    void updateJobRole(const QString &roleId, const JobRoleInput &input);

    PermissionItem createCustomPermission(const QString &areaCode, const QString &branchId,
                                          const QString &moduleName, const QString &actionName);

private:
    void saveRolePermissions(const QString &roleId, const QStringList &permissionIds,
                             const QString &timestamp);

    LocalDatabase &m_db;
};
