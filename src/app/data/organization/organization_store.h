#pragma once

#include "models/app_user.h"
#include "models/branch.h"
#include "models/company.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class LocalDatabase;

// A company's data as the company form enters it. Texts may carry blanks.
struct CompanyInput
{
    QString name;
    QString nit;
    QString arl;
    QString address;
    QString phone;
    QString email;
    QString logoPath;     // update only
    bool isActive = true; // update only
};

// A branch's data as the branch form enters it.
struct BranchInput
{
    QString companyId;
    QString name;
    QString city;
    QString address;
    QString phone;
    QString email;
    bool isActive = true; // update only
};

// A new section administrator and the branches he will run.
struct NewSectionAdmin
{
    QStringList branchIds;
    QString companyId;
    QString fullName;
    QString identityNumber;
    QString email;
    QString phone;
};

// The data of an existing section administrator.
struct SectionAdminChanges
{
    QString userId;
    QString fullName;
    QString identityNumber;
    QString email;
    QString phone;
    bool isActive = true;
};

// Companies, branches and section administrators. Every write is reserved to
// the super administrator and runs in one transaction with its audit and
// change-queue rows.
class OrganizationStore
{
public:
    explicit OrganizationStore(LocalDatabase &db)
        : m_db(db)
    {}

    // --- Companies and branches ---
    QList<Company> getCompanies();
    std::optional<Company> getCompanyById(const QString &companyId);
    QList<Branch> getBranches(const QString &companyId);
    // Non-deleted branches (active or not) per company id, in one query.
    QHash<QString, int> getBranchCountsByCompany();
    // Non-deleted section administrators (active or not) per company id.
    QHash<QString, int> getSectionAdminCountsByCompany();
    // The ARL of the branch's company; null when the branch or company is
    // deleted or missing, or the company has none.
    QString getCompanyArlForBranch(const QString &branchId);
    // Active, non-deleted users of the company except one, by full name.
    QList<AppUser> getCompanyPeople(const QString &companyId, const QString &excludedUserId);

    // Raises RuleError unless the signed-in user is the super administrator.
    void requireSuperAdmin();

    QString createCompany(const CompanyInput &input);
    void updateCompany(const QString &companyId, const CompanyInput &input);
    QString createBranch(const BranchInput &input);
    void updateBranch(const QString &branchId, const BranchInput &input);
    // Retires the branch, switches off its users and closes its administrator
    // links, keeping every row. No effect for an id without a live branch.
    void deleteBranch(const QString &branchId);

    // --- Section administrators ---
    QList<AppUser> getSectionAdmins(const QString &companyId);
    QStringList getAdminBranchIds(const QString &userId, bool includeInactive = false);
    QString createSectionAdminForBranches(const NewSectionAdmin &input);
    void updateSectionAdmin(const SectionAdminChanges &input);
    void updateSectionAdminBranches(const QStringList &branchIds, const QString &userId);
    // The administrator's data and, when he stays active, his branches, in one
    // transaction: a refused branch choice leaves both as they were.
    void saveSectionAdmin(const SectionAdminChanges &input, const QStringList &branchIds);
    void deleteSectionAdmin(const QString &userId);

private:
    LocalDatabase &m_db;
};
