// The day reads behind the programming page's cards and panels, over a seeded
// store: tasks per order and per person in catalog order, crew names and the
// crews' live vehicles, each list in one read.

#include "programme_task_fixture.h"

#include "data/programming/programme_day_reads.h"

namespace {

// Adds only a helper for comparing lists; the tasks, links and people come from the fixture it
// derives from.
class ProgrammeDayReadsTest : public ProgrammeTaskTest
{
protected:
    // Reduces the tasks to their codes in the order received, so one comparison checks both
    // content and order.
    static QStringList codes(const QList<CoveredTaskCatalogItem> &tasks)
    {
        QStringList list;
        for (const CoveredTaskCatalogItem &task : tasks)
            list.append(task.code);
        return list;
    }
};

TEST_F(ProgrammeDayReadsTest, TasksOfEachOwnerInCatalogOrder)
{
    // Codes order by their leading number, then as text without case.
    const QString t10 = task(QStringLiteral("10"), QStringLiteral("Izaje"));
    // As plain text "10" would come before "2"; the leading number puts 2 first. Codes without a
    // number come before both.
    const QString t2 = task(QStringLiteral("2"), QStringLiteral("Alturas"));
    // Stored in lower case and read back as "B".
    const QString tB = task(QStringLiteral("b"), QStringLiteral("Poda"));
    const QString tA = task(QStringLiteral("A"), QStringLiteral("Riego"));
    // Deleted from the catalog while its link to Ana stays live: such a task must not be listed.
    const QString gone = task(QStringLiteral("1"), QStringLiteral("Retirada"), true);
    const QString ana = person(QStringLiteral("Ana Paz"), workerRole);
    const QString beto = person(QStringLiteral("Beto Gil"), workerRole);
    const QString idle = person(QStringLiteral("Ciro Sol"), workerRole);
    const QString covered = QStringLiteral("worker_covered_tasks");
    // The links are made in the order 10, b, 2, A, 1, so the expected order cannot come from
    // insertion.
    for (const QString &t : {t10, tB, t2, tA, gone})
        link(covered, QStringLiteral("user_id"), ana, t);
    link(covered, QStringLiteral("user_id"), beto, t10);
    // A retired and a live link to the same task must give the task once.
    link(covered, QStringLiteral("user_id"), beto, t2, true); // retired, then made again
    link(covered, QStringLiteral("user_id"), beto, t2);
    link(covered, QStringLiteral("user_id"), idle, tA, true);

    // Ana is asked for twice, which must not double her tasks.
    const auto byUser = programme_reads::coveredTasksByUser(store(), {ana, beto, idle, ana});
    EXPECT_EQ(codes(byUser.value(ana)),
              (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("2"),
                           QStringLiteral("10")}));
    EXPECT_EQ(codes(byUser.value(beto)), (QStringList{QStringLiteral("2"), QStringLiteral("10")}));
    // A person without live links has no entry at all, not an empty list, so callers have to look
    // up with a default.
    EXPECT_FALSE(byUser.contains(idle)) << "only retired links";
    EXPECT_EQ(byUser.value(ana).first().name, QStringLiteral("RIEGO"));
    EXPECT_TRUE(programme_reads::coveredTasksByUser(store(), {}).isEmpty());

    const QString order = insertWorkOrder(QStringLiteral("OT-1"), QStringLiteral("ASSIGNED"));
    link(QStringLiteral("work_order_required_tasks"), QStringLiteral("work_order_id"), order, t10);
    link(QStringLiteral("work_order_required_tasks"), QStringLiteral("work_order_id"), order, t2);
    EXPECT_EQ(codes(programme_reads::requiredTasksByOrder(store(), {order}).value(order)),
              (QStringList{QStringLiteral("2"), QStringLiteral("10")}));
}

TEST_F(ProgrammeDayReadsTest, CrewNamesAndTheirLiveVehicles)
{
    const QString leader = person(QStringLiteral("Zoe Leal"), leaderRole);
    const QString type = insertType(QStringLiteral("Línea"), {});
    // A crew shows its leader's name; the two crews below have no members and so no leader.
    const QString withVehicle = insertCrew(type, {{leader, QStringLiteral("LEADER")}});
    const QString without = insertCrew(type, {});
    const QString retiredVehicle = insertCrew(type, {});
    const QString vehicle = insertVehicle(QStringLiteral("ABC123"));
    const QString gone = insertVehicle(QStringLiteral("OLD999"));
    // The item is deleted while a crew still points at it, which must read as a crew without a
    // vehicle.
    sql().execute(QStringLiteral("UPDATE warehouse_catalog_items SET deleted_at = '2024-01-01' "
                                 "WHERE id = ?"),
                  {gone});
    sql().execute(QStringLiteral("UPDATE crews SET vehicle_item_id = ?, driver_user_id = ? "
                                 "WHERE id = ?"),
                  {vehicle, leader, withVehicle});
    sql().execute(QStringLiteral("UPDATE crews SET vehicle_item_id = ? WHERE id = ?"),
                  {gone, retiredVehicle});

    // Three existing crews and one unknown id, which is skipped without a failure.
    const QStringList ids{withVehicle, without, retiredVehicle, QStringLiteral("missing")};
    const QHash<QString, QString> names = programme_reads::crewNamesById(store(), ids);
    EXPECT_EQ(names.size(), 3);
    EXPECT_EQ(names.value(withVehicle), QStringLiteral("ZOE LEAL"));
    EXPECT_EQ(names.value(without), QStringLiteral("SIN JEFE"));
    EXPECT_FALSE(names.contains(QStringLiteral("missing")));

    // The same columns as one crew's vehicle read.
    const QHash<QString, Row> vehicles = programme_reads::crewVehiclesByCrew(store(), ids);
    // Only the crew with a live vehicle has an entry. The check is an ASSERT because the loop
    // below reads that entry.
    ASSERT_EQ(vehicles.keys(), QStringList{withVehicle});
    const std::optional<Row> one = store().crews().getCrewVehicle(withVehicle);
    ASSERT_TRUE(one.has_value());
    // Compares the read for many crews with the read for one, column by column, so that a change
    // to either shows up here.
    for (const char *column : {"vehicle_item_id", "driver_user_id", "code", "name", "driver_name"})
        EXPECT_EQ(vehicles.value(withVehicle).text(QString::fromLatin1(column)),
                  one->text(QString::fromLatin1(column)))
            << column;
}

} // namespace
