#pragma once

// The rows the warehouse benchmarks seed their store with: a branch opened by
// the super administrator through the organization store, catalog items,
// requests and their lines, each through one prepared insert.

#include "bench_support.h"
#include "data/local_database.h"
#include "data/organization/organization_store.h"

#include <QString>
#include <QVariant>

namespace bench_support {

// A store opened in `folder` with the super administrator signed in, holding
// the company "Acme" and its branch "Norte".
struct AdminBranch
{
    LocalDatabase &db;
    QString companyId;
    QString branchId;
};

inline AdminBranch openAdminBranch(const QString &folder)
{
    LocalDatabase &db = LocalDatabase::openForTesting(folder);
    AppUser admin;
    admin.id = QStringLiteral("local-super-admin");
    admin.fullName = QStringLiteral("SUPER ADMINISTRADOR");
    admin.role = QStringLiteral("SUPER_ADMIN");
    db.setCurrentUser(admin);
    const QString company = db.organization().createCompany(
        CompanyInput{QStringLiteral("Acme"), QStringLiteral("900"), QStringLiteral("sura"),
                     QStringLiteral("calle 1"), QStringLiteral("300"), QStringLiteral("a@b.co")});
    const QString branch = db.organization().createBranch(
        BranchInput{company, QStringLiteral("Norte"), QStringLiteral("cali")});
    return {db, company, branch};
}

// The company "c" (C) and its branch "b" (B), stamped "x", as the page
// benchmarks start.
inline void insertPlainBranch(Connection &c)
{
    insertCompany(c, QStringLiteral("c"), QStringLiteral("C"), QStringLiteral("x"));
    insertBranch(c, QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("B"),
                 QStringLiteral("x"));
}

// A WORKER of the company and branch: add(id, full name, user name, time).
inline void insertBenchUser(Connection &c, const QString &id, const QString &companyId,
                            const QString &branchId, const QString &fullName,
                            const QString &username, const QString &at)
{
    c.execute(QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, "
                             "role, created_at, created_by, updated_at, updated_by) VALUES "
                             "(?, ?, ?, ?, ?, 'WORKER', ?, 'x', ?, 'x')"),
              {id, companyId, branchId, fullName, username, at, at});
}

// Catalog items: add(id, branch, kind, name, code, quantity, time, group).
class CatalogItemInsert
{
public:
    explicit CatalogItemInsert(Connection &c)
        : m_insert(c, QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, "
                                     "name, code, quantity, unit, group_name, created_at, "
                                     "created_by, updated_at, updated_by) VALUES (?, ?, ?, ?, ?, "
                                     "?, 'UND', ?, ?, 'x', ?, 'x')"))
    {}
    void add(const QString &id, const QString &branchId, const QString &kind, const QString &name,
             const QString &code, double quantity, const QString &at,
             const QVariant &group = QVariant())
    {
        m_insert({id, branchId, kind, name, code, quantity, group, at, at});
    }

private:
    Insert m_insert;
};

// Warehouse requests and their lines, each through its own prepared insert.
class RequestRows
{
public:
    explicit RequestRows(Connection &c)
        : m_requests(c, QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, "
                                       "work_order_id, requested_by, status, notes, "
                                       "delivery_evidence_path, created_at, created_by, "
                                       "updated_at, updated_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                                       "'x', ?, 'x')"))
        , m_lines(c, QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, "
                                    "item_type, item_name, quantity, catalog_item_id, "
                                    "dispatched_quantity, returned_quantity, unit, updated_at) "
                                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'UND', ?)"))
    {}
    // A request; work order, notes and delivery evidence path are NULL when not given.
    void addRequest(const QString &id, const QString &branchId, const QString &requestedBy,
                    const QString &status, const QString &at,
                    const QVariant &workOrderId = QVariant(), const QVariant &notes = QVariant(),
                    const QVariant &deliveryEvidence = QVariant())
    {
        m_requests({id, branchId, workOrderId, requestedBy, status, notes, deliveryEvidence, at, at});
    }
    // A line of a request: kind, name, quantity, catalog item, dispatched, returned.
    void addLine(const QString &id, const QString &requestId, const QString &kind,
                 const QString &name, double quantity, const QString &itemId, double dispatched,
                 double returned, const QString &at)
    {
        m_lines({id, requestId, kind, name, quantity, itemId, dispatched, returned, at});
    }

private:
    Insert m_requests;
    Insert m_lines;
};

} // namespace bench_support
