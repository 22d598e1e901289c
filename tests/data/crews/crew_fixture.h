/*
 * Sets up two branches with their job roles and gives crew tests short ways to write the rows they
 * start from. Helpers that create a parent row hand back its id, and tests feed it onward: person
 * into insertCrew, a crew into insertWorkOrder, a programme and an order into insertLine. The
 * insert helpers run plain SQL and do not go through CrewStore, so none of the store's rules,
 * notices or audit entries apply to them. Where a helper takes a branch, an empty one means the
 * home branch made in SetUp.
 */
#pragma once

// A branch with job roles and workers for the crew store tests, plus direct
// inserts of crews, work orders, vehicles and programmes where a test needs a
// state that no single operation builds.

#include "data/crews/crew_store.h"
#include "data/organization/organization_fixture.h"

#include <QDate>

class CrewTest : public OrganizationTest
{
protected:
    // Ids are built from the top down, because a role needs its branch and category and a category
    // needs its branch. A derived fixture must call this before it uses a role or branch id.
    void SetUp() override
    {
        OrganizationTest::SetUp();
        company = makeCompany();
        branch = makeBranch(company);
        otherBranch = makeBranch(company, QStringLiteral("Sur"));
        category = makeCategory(branch);
        leaderRole = makeRole(branch, category, QStringLiteral("Jefe de cuadrilla"));
        workerRole = makeRole(branch, category, QStringLiteral("Liniero"));
        helperRole = makeRole(branch, category, QStringLiteral("Ayudante"));
        hseRole = makeRole(branch, category, QStringLiteral("Técnico HSE"), QString(),
                           QStringLiteral("HSE"));
        // Raises leaderRole alone to LEVEL_2A. Tests depend on that gap: someone with workerRole
        // or helperRole is refused as a new leader, while someone with leaderRole passes the level
        // check.
        sql().execute(QStringLiteral("UPDATE job_roles SET access_level = 'LEVEL_2A' WHERE id = ?"),
                      {leaderRole});
        // Carries the same title as workerRole but is a separate row under the other branch's own
        // category, so the two are told apart by id and not by name.
        otherBranchRole =
            makeRole(otherBranch, makeCategory(otherBranch), QStringLiteral("Liniero"));
        signInSuperAdmin();
    }

    CrewStore crews() { return store().crews(); }

    static QString today() { return QDate::currentDate().toString(Qt::ISODate); }
    // Counts from the local calendar day; negative values reach back, so dayOffset(-1) is
    // yesterday.
    static QString dayOffset(int days)
    {
        return QDate::currentDate().addDays(days).toString(Qt::ISODate);
    }

    // A worker of the branch with a job role; of another branch with that
    // branch's own job role.
    QString person(const QString &name, const QString &role, const QString &branchId = QString())
    {
        // Lives as long as the test process and goes up before use, so the first worker gets 1001,
        // the next 1002, and no two calls share a number even across tests.
        static int identity = 1000;
        // For a foreign branch the role argument is ignored and otherBranchRole is used. That role
        // belongs to otherBranch, so otherBranch is the one foreign id that gives a consistent
        // worker.
        const bool home = branchId.isEmpty() || branchId == branch;
        return makeWorker(home ? branch : branchId, home ? role : otherBranchRole,
                          QString::number(++identity), name);
    }

    // A crew type written directly: slots as (kind, quantity, job role).
    QString insertType(const QString &name,
                       const QList<std::tuple<QString, int, QString>> &slotList,
                       const QString &branchId = QString(), const QString &typeId = QString())
    {
        // A caller that must know the id beforehand can pass its own; otherwise a new one is made.
        const QString id = typeId.isEmpty() ? LocalDatabase::newId() : typeId;
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO crew_types (id, branch_id, name, created_at, "
                                     "created_by, updated_at, updated_by) VALUES (?, ?, ?, ?, 'x', "
                                     "?, 'x')"),
                      {id, branchId.isEmpty() ? branch : branchId, name.toUpper(), now, now});
        // Slot ids are the type id plus a running number, so a type T with two slots gets T-s1 and
        // T-s2. A slot with an empty role is stored without a job role.
        int n = 0;
        for (const auto &[kind, quantity, role] : slotList)
            sql().execute(QStringLiteral("INSERT INTO crew_type_slots (id, crew_type_id, kind, "
                                         "job_role_id, quantity, created_at) VALUES (?, ?, ?, ?, "
                                         "?, ?)"),
                          {id + QStringLiteral("-s") + QString::number(++n), id, kind,
                           role.isEmpty() ? QVariant() : QVariant(role), quantity, now});
        return id;
    }

    // A crew written directly with open memberships: (user, kind).
    QString insertCrew(const QString &typeId, const QList<std::pair<QString, QString>> &members,
                       const QString &branchId = QString())
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        // The crew's name is its leader's full name in capitals, as the store names crews too.
        // Without a LEADER among the members this text stays, and with several the last one wins.
        QString name = QStringLiteral("SIN JEFE");
        for (const auto &[user, kind] : members) {
            if (kind == QLatin1String("LEADER"))
                name = sql().scalar(QStringLiteral("SELECT full_name FROM users WHERE id = ?"),
                                    {user})
                           .toString()
                           .toUpper();
        }
        // The update stamp is a fixed old moment, so a later write that sets the current time can
        // be told from this one.
        sql().execute(QStringLiteral("INSERT INTO crews (id, branch_id, crew_type_id, name, "
                                     "created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, ?, 'x', '2020-01-01T00:00:00.000Z', "
                                     "'x')"),
                      {id, branchId.isEmpty() ? branch : branchId, typeId, name, now});
        // The slot role is copied from the job role the user holds right now. No end date is
        // written, which is what makes the membership open, and one timestamp is shared by the
        // whole crew.
        for (const auto &[user, kind] : members)
            sql().execute(
                QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, "
                               "slot_job_role_id, effective_from, changed_by, created_at) "
                               "VALUES (?, ?, ?, ?, (SELECT job_role_id FROM users WHERE id = ?), "
                               "?, 'x', ?)"),
                {LocalDatabase::newId(), id, user, kind, user, now, now});
        return id;
    }

    // The order belongs to the home branch. An empty crew or official number is stored as null,
    // and no leader is written, so a leader found on the order later was put there by the code
    // under test.
    QString insertWorkOrder(const QString &code, const QString &status,
                            const QString &crewId = QString(), const QString &number = QString())
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, "
                                     "official_number, type, title, status, crew_id, created_at, "
                                     "created_by, updated_at, updated_by) VALUES (?, ?, ?, ?, "
                                     "'PREVENTIVE', 'TRABAJO', ?, ?, ?, 'x', ?, 'x')"),
                      {id, branch, code, number.isEmpty() ? QVariant() : QVariant(number), status,
                       crewId.isEmpty() ? QVariant() : QVariant(crewId), now, now});
        return id;
    }

    // The plate goes into the code column; the name is the same for every vehicle, so tell
    // vehicles apart by plate or id.
    QString insertVehicle(const QString &plate, const QString &branchId = QString(),
                          const QString &type = QStringLiteral("VEHICLE"),
                          const QString &status = QStringLiteral("AVAILABLE"))
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, "
                                     "name, code, status, created_at, created_by, updated_at, "
                                     "updated_by) VALUES (?, ?, ?, 'CAMIONETA', ?, ?, ?, 'x', ?, "
                                     "'x')"),
                      {id, branchId.isEmpty() ? branch : branchId, type, plate, status, now, now});
        return id;
    }

    // The date is stored as given, so pass it in the form today() and dayOffset() return.
    QString insertProgram(const QString &date, const QString &status = QStringLiteral("PUBLISHED"))
    {
        const QString id = LocalDatabase::newId();
        sql().execute(QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, "
                                     "status, created_by, created_by_name, created_at, updated_at) "
                                     "VALUES (?, ?, ?, ?, 'x', 'X', '2020-01-01T00:00:00.000Z', "
                                     "'2020-01-01T00:00:00.000Z')"),
                      {id, branch, date, status});
        return id;
    }

    // The crew name is plain text on the line, not a link to a crew row, so it need not match a
    // crew that exists.
    void insertLine(const QString &programId, const QString &orderId, const QString &userId,
                    const QString &crewType = QStringLiteral("PRIMARY"),
                    const QString &crewName = QStringLiteral("CUADRILLA PRINCIPAL"))
    {
        sql().execute(QStringLiteral("INSERT INTO daily_program_entries (id, program_id, "
                                     "work_order_id, user_id, crew_type, crew_name, created_at) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                      {LocalDatabase::newId(), programId, orderId, userId, crewType, crewName,
                       LocalDatabase::now()});
    }

    // Number, notes and expiry are variants so that a test can pass an empty QVariant for a
    // missing value, which differs from an empty string.
    void addDocument(const QString &userId, const QString &type, const QVariant &number,
                     const QVariant &notes, const QVariant &expiry = QVariant())
    {
        sql().execute(QStringLiteral("INSERT INTO worker_documents (id, user_id, document_type, "
                                     "document_number, expiry_date, notes, file_path, is_active, "
                                     "created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, '/x.pdf', "
                                     "1, ?, 'x')"),
                      {LocalDatabase::newId(), userId, type, number, expiry, notes,
                       LocalDatabase::now()});
    }

    // Reads a single value as text. An invalid value becomes a visible marker, so a missing value
    // cannot be mistaken for an empty string in a comparison.
    QString text(const QString &sqlText, const QVariantList &args = {})
    {
        const QVariant value = sql().scalar(sqlText, args);
        return value.isValid() ? value.toString() : QStringLiteral("<null>");
    }

    QString company, branch, otherBranch, category;
    QString leaderRole, workerRole, helperRole, hseRole, otherBranchRole;
};
