/*
 * Builds test data by writing rows straight through SQL, lets the store under test act on them,
 * and reads the outcome back as plain strings that compare easily. A test usually goes from people
 * and orders to a crew on those orders, then to a store operation through programs(), and last to
 * the readers. The readers and their expected values share one text form and one sort order, so
 * both sides must change together. The crew type made in SetUp is used by crewOf, so a derived
 * fixture has to run this SetUp before it builds crews.
 */
#pragma once

// A branch with crews, work orders and people for the programme store tests,
// written straight into the store where a test needs a state no single
// operation builds, and readers of a programme's lines.

#include "data/crews/crew_fixture.h"
#include "data/programming/programming_store.h"

#include <algorithm>

class ProgrammingTest : public CrewTest
{
protected:
    // A Tuesday (a working day of the default week) well after today, so that
    // crew writes, which rewrite programmes from today on, reach it.
    static inline const QString kDay = QStringLiteral("2031-03-11");

    void SetUp() override
    {
        CrewTest::SetUp();
        crewType = insertType(QStringLiteral("Liniera"), {});
    }

    ProgrammingStore programs() { return store().programming(); }

    // A live order; the optional dates bound the days it may be programmed.
    QString order(const QString &code, const QString &status = QStringLiteral("ASSIGNED"),
                  const QString &crewId = QString(), const QString &number = QString(),
                  const QVariant &start = QVariant(), const QVariant &end = QVariant())
    {
        const QString id = insertWorkOrder(code, status, crewId, number);
        // The counter gives each order its own creation time: the first gets second 01, the second
        // 02, padded to two digits so that the texts sort in the order of the calls. This makes
        // any ordering by created_at repeatable, which the real clock could not promise for rows
        // written within the same instant.
        sql().execute(QStringLiteral("UPDATE work_orders SET start_date = ?, end_date = ?, "
                                     "created_at = ? WHERE id = ?"),
                      {start, end, QStringLiteral("2030-01-01T00:00:%1.000Z").arg(++m_orderClock, 2, 10, QLatin1Char('0')), id});
        return id;
    }

    // An active member of an order (its leader when leader is true).
    void member(const QString &orderId, const QString &userId, bool leader = false)
    {
        sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, "
                                     "is_leader, is_active, assigned_at, assigned_by) "
                                     "VALUES (?, ?, ?, ?, 1, ?, 'x')"),
                      {LocalDatabase::newId(), orderId, userId, leader ? 1 : 0,
                       LocalDatabase::now()});
        // The leader is recorded twice, as a flag on the membership and as leader_user_id on the
        // order, and both must name the same person. A later call with leader set to true replaces
        // the order's leader but leaves the earlier member's flag as it was.
        if (leader)
            sql().execute(QStringLiteral("UPDATE work_orders SET leader_user_id = ? WHERE id = ?"),
                          {userId, orderId});
    }

    // A crew led by the first person, the others as workers, put on the orders.
    QString crewOf(const QStringList &people, const QStringList &orders = {})
    {
        // Position decides the role: {a, b, c} gives a as LEADER and b and c as WORKER, whatever
        // role each person has as a user.
        QList<std::pair<QString, QString>> members;
        for (int i = 0; i < people.size(); ++i)
            members.append({people[i], i == 0 ? QStringLiteral("LEADER") : QStringLiteral("WORKER")});
        const QString crew = insertCrew(crewType, members);
        for (const QString &orderId : orders) {
            // Each order takes the crew and its leader, and then everyone also becomes a member of
            // that order. With no people, value(0) yields an empty string instead of reading out
            // of range, and no member rows are written.
            sql().execute(QStringLiteral("UPDATE work_orders SET crew_id = ?, leader_user_id = ? "
                                         "WHERE id = ?"),
                          {crew, people.value(0), orderId});
            for (int i = 0; i < people.size(); ++i)
                member(orderId, people[i], i == 0);
        }
        return crew;
    }

    // Changes only the crew's own row. Programme lines carry their own vehicle and driver columns,
    // so this belongs before the programme is prepared if its lines are to show the vehicle.
    void giveVehicle(const QString &crewId, const QString &vehicleId, const QString &driverId)
    {
        sql().execute(QStringLiteral("UPDATE crews SET vehicle_item_id = ?, driver_user_id = ? "
                                     "WHERE id = ?"),
                      {vehicleId, driverId, crewId});
    }

    // The leader is written only on the support crew itself. To count as a member as well, that
    // person must also be listed in people.
    QString supportCrew(const QString &orderId, const QString &name, const QString &leaderId,
                        const QStringList &people)
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO work_order_support_crews (id, work_order_id, "
                                     "name, leader_user_id, is_active, created_at, created_by, "
                                     "updated_at, updated_by) VALUES (?, ?, ?, ?, 1, ?, 'x', ?, "
                                     "'x')"),
                      {id, orderId, name, leaderId, now, now});
        for (const QString &userId : people)
            sql().execute(QStringLiteral("INSERT INTO work_order_support_members (id, "
                                         "support_crew_id, user_id, is_active, assigned_at, "
                                         "assigned_by) VALUES (?, ?, ?, 1, ?, 'x')"),
                          {LocalDatabase::newId(), id, userId, now});
        return id;
    }

    // The type is stored as given, without a check, and the group starts as ACTIVE in the
    // fixture's branch. The group and its members share one timestamp.
    QString activityGroup(const QString &type, const QString &name, const QString &orderId,
                          const QStringList &people)
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO personnel_activity_groups (id, branch_id, "
                                     "activity_type, name, work_order_id, status, created_at, "
                                     "created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, ?, 'ACTIVE', ?, 'x', ?, 'x')"),
                      {id, branch, type, name, orderId, now, now});
        for (const QString &userId : people)
            sql().execute(QStringLiteral("INSERT INTO personnel_activity_members (id, group_id, "
                                         "user_id, assigned_at, assigned_by) "
                                         "VALUES (?, ?, ?, ?, 'x')"),
                          {LocalDatabase::newId(), id, userId, now});
        return id;
    }

    // Finds the programme by branch and day, for tests where a store operation created it without
    // handing back its id.
    QString programOf(const QString &day = kDay)
    {
        return sql()
            .scalar(QStringLiteral("SELECT id FROM daily_programs WHERE branch_id = ? AND "
                                   "program_date = ?"),
                    {branch, day})
            .toString();
    }

    QString column(const QString &programId, const QString &name)
    {
        // A column name cannot be a bound parameter, so it is placed into the SQL text; pass only
        // fixed column names here.
        return text(QStringLiteral("SELECT %1 FROM daily_programs WHERE id = ?").arg(name),
                    {programId});
    }

    // The programme's lines as "TYPE|CREW NAME|person|order|vehicle|driver", sorted.
    QStringList lines(const QString &programId)
    {
        // The query asks for no order, so the result is sorted before it is returned. A missing
        // vehicle or driver becomes a dash, the same default that line() uses, so a line without a
        // vehicle ends in "|-|-".
        QStringList out;
        for (const Row &row : sql().query(
                 QStringLiteral("SELECT crew_type, crew_name, user_id, work_order_id, "
                                "COALESCE(vehicle_item_id, '-') AS v, "
                                "COALESCE(vehicle_driver_user_id, '-') AS d "
                                "FROM daily_program_entries WHERE program_id = ?"),
                 {programId}))
            out.append(QStringList{row.text(QStringLiteral("crew_type")),
                                   row.text(QStringLiteral("crew_name")),
                                   row.text(QStringLiteral("user_id")),
                                   row.text(QStringLiteral("work_order_id")),
                                   row.text(QStringLiteral("v")), row.text(QStringLiteral("d"))}
                           .join(QLatin1Char('|')));
        std::sort(out.begin(), out.end());
        return out;
    }

    // Builds one expected line; its fields must stay in the same order as in lines().
    static QString line(const QString &type, const QString &crewName, const QString &userId,
                        const QString &orderId, const QString &vehicle = QStringLiteral("-"),
                        const QString &driver = QStringLiteral("-"))
    {
        return QStringList{type, crewName, userId, orderId, vehicle, driver}.join(QLatin1Char('|'));
    }

    // Works on its own copy, so the caller's list keeps its order.
    static QStringList sorted(QStringList list)
    {
        std::sort(list.begin(), list.end());
        return list;
    }

    QStringList absentees(const QString &programId)
    {
        return sorted(store().stringColumn(
            QStringLiteral("SELECT user_id FROM daily_program_absences WHERE program_id = ?"),
            {programId}, QStringLiteral("user_id")));
    }

    // Every worker of the branch still missing gets an absence, so that the
    // programme may be submitted and approved.
    void settleMissing(const QString &programId)
    {
        // The list of missing workers is fetched once, before the first absence is registered, so
        // the shrinking set of missing people does not disturb the loop.
        for (const WorkerDetails &worker : programs().getMissingProgramWorkers(programId))
            programs().registerProgramAbsence(programId, worker.id, QStringLiteral("DESCANSO"),
                                              QString());
    }

    // The programme tables, the notices, the orders and the audit as text.
    QString programState()
    {
        QString out;
        // These tables are what the "nothing changed" checks cover. A write to a table outside
        // this list, such as crews or users, would go unnoticed.
        for (const char *table :
             {"daily_programs", "daily_program_entries", "daily_program_absences",
              "extraordinary_program_groups", "system_notifications", "work_orders",
              "work_order_members", "audit_logs", "chat_members"}) {
            // Ordering by rowid keeps two snapshots of the same data equal, whatever plan the
            // database chooses.
            for (const Row &row : sql().query(
                     QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(QLatin1String(table)))) {
                QStringList values;
                // NULL gets its own marker, so that a change between NULL and an empty text shows
                // up as a difference.
                for (const QVariant &value : row.values())
                    values.append(value.isValid() ? value.toString() : QStringLiteral("<null>"));
                out += QLatin1String(table) + QLatin1Char(':') + values.join(QLatin1Char('|')) +
                       QLatin1Char('\n');
            }
        }
        return out;
    }

    // Makes every insert into the table fail, as a broken disk or a peer's
    // bad row would midway through a write.
    void breakInserts(const QString &table)
    {
        // ABORT undoes only the failing statement and leaves an open transaction in place, so
        // undoing earlier writes is left to the code under test. The trigger is temporary and
        // lasts as long as the connection; its name comes from the table, so a second call for the
        // same table would fail.
        sql().exec(QStringLiteral("CREATE TEMP TRIGGER broken_%1 BEFORE INSERT ON main.%1 "
                                  "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END;")
                       .arg(table));
    }
    void breakUpdates(const QString &table)
    {
        // The separate name lets this stand beside breakInserts on the same table. The trigger
        // fires for each row about to change, so an update that matches no row still succeeds.
        sql().exec(QStringLiteral("CREATE TEMP TRIGGER broken_update_%1 BEFORE UPDATE ON main.%1 "
                                  "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END;")
                       .arg(table));
    }

    QString crewType;
    // Number of orders made so far in this test, used as the seconds of their creation times.
    int m_orderClock = 0;
};

// GoogleTest finds this overload by argument type and uses it when an assertion fails, printing
// one quoted item per line so that differing programme lines are easy to spot.
inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << "[\n";
    for (const QString &item : list)
        *out << "  \"" << item.toStdString() << "\"\n";
    *out << "]";
}
