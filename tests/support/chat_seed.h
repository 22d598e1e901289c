/*
 * Each helper runs its inserts at once on the connection it is given and opens no transaction of
 * its own. Rows refer to each other by id, so a test builds from the outside in: company, branch,
 * job role, user, work order, then programme. Most helpers return the row's id, which can be
 * passed straight to the next call. Audit columns are filled with the fixed author 'test'.
 */
#pragma once

// The rows chat tests need: a company with two branches, users with or
// without a job role, branch administrators, work orders and published or
// draft programmes, written straight into the open store.

#include "data/local_database.h"

#include <QString>

namespace chat_seed {

// Takes the time from the store's own clock function, so seeded rows carry timestamps in the form
// that function gives.
inline QString stamp()
{
    return LocalDatabase::now();
}

inline QString company(Connection &c, const QString &id)
{
    // Read once and bound twice, so created_at and updated_at of a new row are equal.
    const QString now = stamp();
    // The name is derived from the id: "c1" gives "EMPRESA C1". Tests can therefore predict it
    // without passing one.
    c.execute(QStringLiteral("INSERT INTO companies (id, name, created_at, created_by, updated_at, "
                             "updated_by) VALUES (?, ?, ?, 'test', ?, 'test')"),
              {id, QStringLiteral("EMPRESA ") + id.toUpper(), now, now});
    return id;
}

inline QString branch(Connection &c, const QString &id, const QString &companyId)
{
    const QString now = stamp();
    c.execute(QStringLiteral("INSERT INTO branches (id, company_id, name, created_at, created_by, "
                             "updated_at, updated_by) VALUES (?, ?, ?, ?, 'test', ?, 'test')"),
              {id, companyId, QStringLiteral("SEDE ") + id.toUpper(), now, now});
    return id;
}

// A job role of the branch with the given name (its category and the area
// MANTENIMIENTO are made when missing).
inline QString jobRole(Connection &c, const QString &id, const QString &branchId,
                       const QString &name)
{
    const QString now = stamp();
    // OR IGNORE makes this repeatable: the area is shared by all branches, and a second job role
    // must not fail on the row the first one made.
    c.execute(QStringLiteral("INSERT OR IGNORE INTO areas (code, name, is_active) "
                             "VALUES ('MANTENIMIENTO', 'Mantenimiento', 1)"));
    // The category id is built from the branch, so "b1" gives "cat-b1". Roles of one branch share
    // that category and other branches get their own.
    const QString category = QStringLiteral("cat-") + branchId;
    c.execute(QStringLiteral("INSERT OR IGNORE INTO job_categories (id, branch_id, name, is_active, "
                             "created_at, created_by, updated_at, updated_by) "
                             "VALUES (?, ?, 'OPERATIVO', 1, ?, 'test', ?, 'test')"),
              {category, branchId, now, now});
    c.execute(QStringLiteral("INSERT INTO job_roles (id, branch_id, category_id, area_code, name, "
                             "created_at, created_by, updated_at, updated_by) "
                             "VALUES (?, ?, ?, 'MANTENIMIENTO', ?, ?, 'test', ?, 'test')"),
              {id, branchId, category, name, now, now});
    return id;
}

inline QString user(Connection &c, const QString &id, const QString &companyId,
                    const QString &branchId, const QString &fullName,
                    const QString &jobRoleId = QString(), bool active = true,
                    const QString &role = QStringLiteral("WORKER"))
{
    const QString now = stamp();
    // Empty company, branch or job role ids are passed as an invalid QVariant, so that "none" does
    // not reach the store as an empty text that looks like an id. The username is "u_" plus the id
    // and so differs whenever the ids do.
    c.execute(QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, role, "
                             "job_role_id, is_active, created_at, created_by, updated_at, updated_by) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'test', ?, 'test')"),
              {id, companyId.isEmpty() ? QVariant() : QVariant(companyId),
               branchId.isEmpty() ? QVariant() : QVariant(branchId), fullName,
               QStringLiteral("u_") + id, role, jobRoleId.isEmpty() ? QVariant() : QVariant(jobRoleId),
               active ? 1 : 0, now, now});
    return id;
}

inline void branchAdmin(Connection &c, const QString &branchId, const QString &userId,
                        bool active = true)
{
    // Adds only the assignment; the role in the users row stays as it was seeded. With active
    // false the row is still written, with is_active 0, which lets a test tell a withdrawn
    // administrator from one never assigned.
    c.execute(QStringLiteral("INSERT INTO branch_admins (id, branch_id, user_id, is_active, "
                             "assigned_at, assigned_by) VALUES (?, ?, ?, ?, ?, 'test')"),
              {LocalDatabase::newId(), branchId, userId, active ? 1 : 0, stamp()});
}

inline QString workOrder(Connection &c, const QString &id, const QString &branchId,
                         const QString &internalCode, const QVariant &officialNumber,
                         const QString &title)
{
    const QString now = stamp();
    // The official number is a QVariant so that a caller can pass an empty one for an order that
    // has none yet; the internal code is always text.
    c.execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, official_number, "
                             "type, title, created_at, created_by, updated_at, updated_by) "
                             "VALUES (?, ?, ?, ?, 'MANTENIMIENTO', ?, ?, 'test', ?, 'test')"),
              {id, branchId, internalCode, officialNumber, title, now, now});
    return id;
}

// A programme of the branch for the date, with the given status, putting the
// users on the work order.
inline QString programme(Connection &c, const QString &branchId, const QString &date,
                         const QString &status, const QString &workOrderId,
                         const QStringList &userIds)
{
    // The id is made here, so the return value is the caller's handle on the programme. Each call
    // adds a new programme, even for the same branch and date.
    const QString id = LocalDatabase::newId();
    const QString now = stamp();
    // Date and status are stored exactly as passed, with no check here. The programme goes in
    // before its entries because they carry its id.
    c.execute(QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, status, "
                             "created_by, created_by_name, created_at) "
                             "VALUES (?, ?, ?, ?, 'test', 'TEST', ?)"),
              {id, branchId, date, status, now});
    // One entry per listed user, all on the same work order. An empty list leaves a programme
    // without entries, and a user listed twice is inserted twice.
    for (const QString &userId : userIds)
        c.execute(QStringLiteral("INSERT INTO daily_program_entries (id, program_id, work_order_id, "
                                 "user_id, created_at) VALUES (?, ?, ?, ?, ?)"),
                  {LocalDatabase::newId(), id, workOrderId, userId, now});
    return id;
}

} // namespace chat_seed
