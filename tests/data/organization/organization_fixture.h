/*
 * Test set-up for the organisation stores. SetUp seeds areas and permission entries on top of the
 * base fixture, and the make helpers then build a chain in which each step needs the ids of the
 * one before: company, branch, category, job role, worker. They write through the real stores, so
 * they act as the signed-in user; makeCompany and makeBranch sign in the super administrator and
 * leave him signed in. The readers query the tables directly, and the failure helpers turn an
 * expected exception into its message so that a test can compare it.
 */
#pragma once

// A store with the organisation a test needs: signed-in users of each role,
// companies, branches, job structure and workers, plus readers of the audit
// trail and the change queue.

#include "data/organization/job_structure_store.h"
#include "data/organization/organization_store.h"
#include "data/workforce/worker_store.h"
#include "support/test_store.h"

#include <functional>
#include <ostream>
#include <stdexcept>

// Readable failure output for texts and lists of texts.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

class OrganizationTest : public StoreTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs before the seeding, which already goes through sql().
        StoreTest::SetUp();
        // The three areas and a few catalog entries, as the start-up seeds
        // write them; ignored when the seeds already put them in place.
        for (const auto &[code, name] : {std::pair{"HSE", "HSE"}, std::pair{"ALMACEN", "Almacén"},
                                         std::pair{"MANTENIMIENTO", "Mantenimiento"}}) {
            sql().execute(QStringLiteral("INSERT OR IGNORE INTO areas (code, name, is_active) "
                                         "VALUES (?, ?, 1)"),
                          {QString::fromUtf8(code), QString::fromUtf8(name)});
        }
        for (const auto &[module, moduleName, action, actionName] :
             {std::tuple{"OT", "Órdenes de trabajo", "VIEW", "Ver"},
              std::tuple{"OT", "Órdenes de trabajo", "CREATE", "Crear"},
              std::tuple{"CUADRILLAS", "Cuadrillas", "VIEW", "Ver"}}) {
            // The id joins area, module and action with dots, so the first entry becomes
            // MANTENIMIENTO.OT.VIEW.
            const QString id = QStringLiteral("MANTENIMIENTO.%1.%2")
                                   .arg(QString::fromUtf8(module), QString::fromUtf8(action));
            sql().execute(QStringLiteral("INSERT OR IGNORE INTO permission_catalog (id, area_code, "
                                         "module_code, module_name, action_code, action_name) "
                                         "VALUES (?, 'MANTENIMIENTO', ?, ?, ?, ?)"),
                          {id, QString::fromUtf8(module), QString::fromUtf8(moduleName),
                           QString::fromUtf8(action), QString::fromUtf8(actionName)});
        }
    }

    OrganizationStore organization() { return store().organization(); }
    WorkerStore workers() { return store().workers(); }
    JobStructureStore jobs() { return store().jobStructure(); }

    void signInSuperAdmin()
    {
        // Replaces the current user of the store; no users row is written here.
        AppUser user;
        user.id = QStringLiteral("local-super-admin");
        user.fullName = QStringLiteral("SUPER ADMINISTRADOR");
        user.role = QStringLiteral("SUPER_ADMIN");
        store().setCurrentUser(user);
    }

    void signInAs(const QString &role)
    {
        // The id and name derive from the role: "WORKER" gives the id "user-worker" and the name
        // "USUARIO WORKER". Branch and access level keep their defaults.
        AppUser user;
        user.id = QStringLiteral("user-") + role.toLower();
        user.fullName = QStringLiteral("USUARIO ") + role;
        user.role = role;
        store().setCurrentUser(user);
    }

    // Signs in a user as the pages would see him, without a users row of its own
    // unless the id names one.
    void signInAs(const QString &id, const QString &role, const QString &branchId,
                  const QString &accessLevel = QString())
    {
        AppUser user;
        user.id = id;
        user.fullName = QStringLiteral("USUARIO ") + id.toUpper();
        user.role = role;
        user.branchId = branchId;
        user.accessLevel = accessLevel;
        store().setCurrentUser(user);
    }

    // Changes the signed-in user as a side effect. A test that needs another role must sign in
    // after its last call to this helper or to makeBranch.
    QString makeCompany(const QString &name = QStringLiteral("Acme"),
                        const QString &arl = QStringLiteral("sura"))
    {
        signInSuperAdmin();
        return organization().createCompany(
            CompanyInput{name, QStringLiteral("900"), arl, QStringLiteral("calle 1"),
                         QStringLiteral("300"), QStringLiteral("a@b.co")});
    }

    QString makeBranch(const QString &companyId, const QString &name = QStringLiteral("Norte"))
    {
        signInSuperAdmin();
        return organization().createBranch(BranchInput{companyId, name, QStringLiteral("cali")});
    }

    // Unlike makeCompany and makeBranch, this and the two helpers below sign nobody in; they run
    // as whoever is current.
    QString makeCategory(const QString &branchId, const QString &name = QStringLiteral("Operativo"))
    {
        return jobs().createJobCategory(branchId, name);
    }

    // The category has to come from the same branch that is passed here. Every role gets the same
    // colour and access level, so tests can check those values without passing them.
    QString makeRole(const QString &branchId, const QString &categoryId, const QString &name,
                     const QString &parentId = QString(),
                     const QString &area = QStringLiteral("MANTENIMIENTO"))
    {
        JobRoleInput input;
        input.categoryId = categoryId;
        input.areaCode = area;
        input.name = name;
        input.parentRoleId = parentId;
        input.colorHex = QStringLiteral("#112233");
        input.helmetFillHex = QStringLiteral("#FFFFFF");
        input.accessLevel = QStringLiteral("LEVEL_2AA");
        return jobs().createJobRole(branchId, input);
    }

    // Name, identity number and job role are filled in and the other fields keep their defaults.
    // Tests pass a different identity for each worker.
    QString makeWorker(const QString &branchId, const QString &roleId, const QString &identity,
                       const QString &name = QStringLiteral("Ana Pérez"))
    {
        WorkerInput input;
        input.fullName = name;
        input.identityNumber = identity;
        input.jobRoleId = roleId;
        return workers().createWorker(branchId, input);
    }

    // Audit rows of one entity, oldest first.
    QList<Row> auditFor(const QString &entityId)
    {
        // Ordering by rowid follows the order of insertion, so rows written within the same
        // instant still come out in sequence.
        return sql().query(
            QStringLiteral("SELECT action, entity_type, description, previous_value, "
                           "new_value FROM audit_logs WHERE entity_id = ? "
                           "ORDER BY rowid"),
            {entityId});
    }

    // Change-queue rows of one entity as "TYPE OPERATION", oldest first.
    QStringList queueFor(const QString &entityId)
    {
        // One entry reads like "COMPANY CREATE", which lets a test compare the whole history of an
        // entity as a plain list.
        QStringList rows;
        for (const Row &row :
             sql().query(QStringLiteral("SELECT entity_type, operation FROM sync_queue "
                                        "WHERE entity_id = ? ORDER BY rowid"),
                         {entityId}))
            rows.append(row.text(QStringLiteral("entity_type")) + QLatin1Char(' ') +
                        row.text(QStringLiteral("operation")));
        return rows;
    }

    // The table name is put into the statement as text because a placeholder can bind only values.
    // Pass fixed table names.
    qint64 count(const QString &table)
    {
        return sql().scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toLongLong();
    }

    // The whole store as text, to show that a refused operation changed nothing.
    QString snapshot()
    {
        // The audit trail and the change queue are in the list too, so a refused write that still
        // left a trace there shows up as a difference.
        return tablesSnapshot(
            {QStringLiteral("companies"), QStringLiteral("branches"), QStringLiteral("users"),
             QStringLiteral("branch_admins"), QStringLiteral("employment_links"),
             QStringLiteral("job_categories"), QStringLiteral("job_roles"),
             QStringLiteral("role_permissions"), QStringLiteral("permission_catalog"),
             QStringLiteral("worker_documents"), QStringLiteral("worker_observations"),
             QStringLiteral("audit_logs"), QStringLiteral("sync_queue")});
    }
};

// The message of a rule failure or an argument error, or "" when none was raised.
template <typename Exception> QString failureOf(const std::function<void()> &action)
{
    // Only the named exception type is caught. Another type leaves this function and fails the
    // test, so callers check the kind of failure as well as its text.
    try {
        action();
    } catch (const Exception &error) {
        // The messages carry accented Spanish letters, hence the decoding as UTF-8.
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// For rules that depend on stored data or on the signed-in user, such as an unknown id or a
// missing role.
inline QString ruleFailure(const std::function<void()> &action)
{
    return failureOf<RuleError>(action);
}

// For input refused on its own, such as a blank required field or an empty list of branches.
inline QString argumentFailure(const std::function<void()> &action)
{
    return failureOf<std::invalid_argument>(action);
}
