// The rows of the programme workbook collected over a seeded store: grouping,
// order, the group texts and the cells of each kind of work order.

#include "programme_task_fixture.h"

#include "services/programming_excel_export.h"

namespace {

// Provides one crew with a leader, a helper and a vehicle, plus two people outside it. The
// collector takes orders and entries as objects but looks up tasks, crews and vehicles in the
// store, so the helpers keep both sides in agreement.
class ProgrammeExportRowsTest : public ProgrammeTaskTest
{
protected:
    void SetUp() override
    {
        ProgrammeTaskTest::SetUp();
        leader = person(QStringLiteral("Zoe Leal"), leaderRole);
        helper = person(QStringLiteral("Ana Paz"), workerRole);
        walker = person(QStringLiteral("Rita Ríos"), workerRole);
        inspector = person(QStringLiteral("Iván Ortiz"), workerRole);
        crew = insertCrew(insertType(QStringLiteral("Línea"), {}),
                          {{leader, QStringLiteral("LEADER")}, {helper, QStringLiteral("WORKER")}});
        // Given in lower case; the workbook shows it as ABC123.
        vehicle = insertVehicle(QStringLiteral("abc123"));
        sql().execute(QStringLiteral("UPDATE crews SET vehicle_item_id = ? WHERE id = ?"),
                      {vehicle, crew});
    }

    // Inserts the order and returns an object with the same id, code, number and crew. The object
    // must carry the id of the stored row, or the tasks linked to the order would not be found.
    WorkOrder order(const QString &code, const QString &number, const QString &crewId = QString())
    {
        WorkOrder o;
        o.id = insertWorkOrder(code, QStringLiteral("ASSIGNED"), crewId, number);
        o.internalCode = code;
        o.officialNumber = number.isEmpty() ? QString() : number;
        // The leading blank must be gone in the title cell.
        o.title = QStringLiteral(" PODA ") + code;
        // The two dates come in different forms on purpose; both must appear as 14/03/2025.
        o.startDate = QStringLiteral("2025-03-14");
        o.endDate = QStringLiteral("14/03/2025");
        o.crewId = crewId;
        o.progressPercent = 45;
        return o;
    }

    // One person programmed on one order. An order with several people has several of these, and
    // the collector gathers them into one row.
    static ProgramEntry entry(const WorkOrder &o, const QString &type, const QString &user,
                              const QString &name, bool isLeader = false,
                              const QString &vehicleCode = QString())
    {
        ProgramEntry e;
        e.workOrderId = o.id;
        e.crewType = type;
        e.userId = user;
        e.workerName = name;
        e.isLeader = isLeader;
        e.vehicleCode = vehicleCode;
        return e;
    }

    // Links a task the order needs; a retired link stays in the table marked as deleted.
    void require(const QString &orderId, const QString &taskId, bool retired = false)
    {
        link(QStringLiteral("work_order_required_tasks"), QStringLiteral("work_order_id"), orderId,
             taskId, retired);
    }
    // Links a task the person is approved for, shown in another column than the tasks the order
    // needs.
    void enable(const QString &userId, const QString &taskId)
    {
        link(QStringLiteral("worker_covered_tasks"), QStringLiteral("user_id"), userId, taskId);
    }

    // Adds the group key to the visible cells, so one comparison covers the whole row and the
    // group it belongs to.
    static QStringList cellsOf(const ProgrammingExportRow &row)
    {
        QStringList cells = row.cells();
        cells.append(row.groupKey);
        return cells;
    }

    QString leader, helper, walker, inspector, crew, vehicle;
};

// Two orders of the same crew give two rows with the same key and the same group texts.
TEST_F(ProgrammeExportRowsTest, ACrewOnTwoOrdersFormsOneGroup)
{
    // The blanks around 702 must be trimmed before sorting and display. The other order has no
    // official number.
    const WorkOrder first = order(QStringLiteral("INT-2"), QStringLiteral(" 702 "), crew);
    const WorkOrder second = order(QStringLiteral("INT-1"), QString(), crew);
    const QString t1 = task(QStringLiteral("0002")), t2 = task(QStringLiteral("0010")),
                  gone = task(QStringLiteral("0003"));
    require(first.id, t1);
    require(second.id, t2);
    require(second.id, gone, true); // a retired requirement is not listed
    // Approved in the reverse of code order, so the sorted text below cannot come from the order
    // of the links.
    enable(helper, t2);
    enable(helper, t1);
    enable(leader, t2);

    // The leader is on the first order twice, once as leader.
    const QList<ProgramEntry> entries = {
        entry(first, QStringLiteral("PRIMARY"), leader, QStringLiteral("ZOE LEAL")),
        entry(first, QStringLiteral("PRIMARY"), helper, QStringLiteral("ANA PAZ")),
        entry(first, QStringLiteral("PRIMARY"), leader, QStringLiteral("ZOE LEAL"), true),
        entry(second, QStringLiteral("PRIMARY"), helper, QStringLiteral("ANA PAZ")),
        entry(second, QStringLiteral("PRIMARY"), leader, QStringLiteral("ZOE LEAL"), true),
    };
    const QList<ProgrammingExportRow> rows =
        collectProgrammingExportRows(store(), entries, {first, second});
    ASSERT_EQ(rows.size(), 2);
    // The key is built from the leader's user id, which is what brings the two orders together.
    const QString key = QStringLiteral("JEFE:") + leader;
    // The leader comes first and once; the plain entry for the same person does not add a bullet.
    const QString personnel = QStringLiteral("LÍDER: ZOE LEAL\n• ANA PAZ");
    // The required tasks are joined over the group: 0002 comes from the first order and 0010 from
    // the second, and both rows show the two.
    const QString required = QStringLiteral("0002 · 0010");
    const QString approved = QStringLiteral("ZOE LEAL: 0010\nANA PAZ: 0002 · 0010");
    // Sorted by number in code units: the trimmed "702" before "INT-1", the
    // internal code standing in for the missing official number.
    EXPECT_EQ(cellsOf(rows[1]),
              (QStringList{"INT-1", "PODA INT-1", "14/03/2025", "14/03/2025", "SIN UBICACIÓN",
                           personnel, "45%", required, approved, "ABC123", key}));
    EXPECT_EQ(rows[0].ot, QStringLiteral("702"));
    EXPECT_EQ(rows[0].personnel, personnel);
    EXPECT_EQ(rows[0].vehicle, QStringLiteral("ABC123"));
}

// The kind of work decides the order of the rows before the number does: 900 is a patrol and comes
// first, 500 an inspection, and 100 a crew order that comes last.
TEST_F(ProgrammeExportRowsTest, PatrolsThenInspectionsThenCrewsWithTheirOwnCells)
{
    const WorkOrder crewOrder = order(QStringLiteral("INT-1"), QStringLiteral("100"));
    const WorkOrder patrol = order(QStringLiteral("INT-2"), QStringLiteral("900"));
    const WorkOrder inspection = order(QStringLiteral("INT-3"), QStringLiteral("500"));
    // Has an entry but is not in the list of orders handed to the collector.
    WorkOrder elsewhere = order(QStringLiteral("INT-4"), QStringLiteral("400"));
    const QList<ProgramEntry> entries = {
        entry(crewOrder, QStringLiteral("SUPPORT"), helper, QStringLiteral("ANA PAZ"), false,
              QStringLiteral("CAMIONETA · XYZ9")),
        entry(inspection, QStringLiteral("INSPECTOR"), inspector, QStringLiteral("IVÁN ORTIZ")),
        entry(patrol, QStringLiteral("RECORREDOR"), walker, QStringLiteral("RITA RÍOS"), true),
        entry(elsewhere, QStringLiteral("PRIMARY"), leader, QStringLiteral("ZOE LEAL")),
    };
    const QList<ProgrammingExportRow> rows =
        collectProgrammingExportRows(store(), entries, {crewOrder, inspection, patrol});

    // Expected cells of one row, as UTF-8 text. There is no field for the end date, which the loop
    // derives from the start.
    struct Expected
    {
        const char *ot, *start, *progress, *personnel, *vehicle, *key;
    };
    // An inspection shows N.A. for dates and progress although its order has them, and like the
    // patrol it has no vehicle. Rita is marked as leader, yet patrols list everyone as a plain
    // bullet. The crew order's vehicle text comes from its entry, since no crew is set.
    const QList<Expected> expected = {
        {"900", "14/03/2025", "45%", "RECORREDORES:\n• RITA RÍOS", "N.A.", "FUNCION:RECORREDOR"},
        {"500", "N.A.", "N.A.", "INSPECTORES:\n• IVÁN ORTIZ", "N.A.", "FUNCION:INSPECTOR"},
        {"100", "14/03/2025", "45%", "• ANA PAZ", "CAMIONETA · XYZ9", ""},
    };
    ASSERT_EQ(rows.size(), expected.size()); // the order not in the list is left out
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].ot);
        EXPECT_EQ(rows[i].ot, QString::fromUtf8(expected[i].ot));
        EXPECT_EQ(rows[i].startDate, QString::fromUtf8(expected[i].start));
        // Start and end are N.A. together or both the same day, so the end follows from the
        // expected start.
        EXPECT_EQ(rows[i].endDate, QString::fromUtf8(expected[i].start) == u"N.A."
                                       ? QStringLiteral("N.A.")
                                       : QStringLiteral("14/03/2025"));
        EXPECT_EQ(rows[i].progress, QString::fromUtf8(expected[i].progress));
        EXPECT_EQ(rows[i].personnel, QString::fromUtf8(expected[i].personnel));
        EXPECT_EQ(rows[i].vehicle, QString::fromUtf8(expected[i].vehicle));
        // No task is linked to any order or person in this test, so each row shows the fixed texts
        // for none.
        EXPECT_EQ(rows[i].requiredTasks, QStringLiteral("SIN T.C. REGISTRADAS"));
        EXPECT_EQ(rows[i].approvedTasks, QStringLiteral("SIN T.C. APROBADAS REGISTRADAS"));
        // The empty key marks the crew row, whose key contains a generated order id and is checked
        // after the loop.
        if (*expected[i].key)
            EXPECT_EQ(rows[i].groupKey, QString::fromUtf8(expected[i].key));
    }
    // An order without crew or leader is a group of its own.
    EXPECT_EQ(rows[2].groupKey, QStringLiteral("OT:") + crewOrder.id);

    // The same entries with the other order listed give that order's single row: the list of
    // orders decides what is shown.
    EXPECT_TRUE(collectProgrammingExportRows(store(), entries, {elsewhere}).size() == 1);
    // An order nobody is programmed on gives no row.
    EXPECT_TRUE(collectProgrammingExportRows(store(), {}, {crewOrder}).isEmpty());
}

// An empty programme has to fail with a message for the user, while a single entry is enough for a
// workbook.
TEST_F(ProgrammeExportRowsTest, NothingProgrammedIsRefusedBeforeAnyDialog)
{
    const WorkOrder o = order(QStringLiteral("INT-1"), QString());
    try {
        prepareDailyProgrammingExcel(store(), QStringLiteral("2025-03-14"), {}, {o}, AppUser{});
        // Records the failure without ending the test, so the successful export below is still
        // checked.
        ADD_FAILURE() << "no failure";
    } catch (const RuleError &error) {
        EXPECT_STREQ(error.what(), "NO HAY OT PROGRAMADAS PARA EXPORTAR EN LA FECHA SELECCIONADA.");
    }
    const ProgrammingWorkbook workbook = prepareDailyProgrammingExcel(
        store(), QStringLiteral("2025-03-14"),
        {entry(o, QStringLiteral("PRIMARY"), leader, QStringLiteral("ZOE LEAL"), true)}, {o},
        AppUser{});
    // The dashes of 2025-03-14 become underscores in the file name.
    EXPECT_EQ(workbook.fileName, QStringLiteral("Programacion_2025_03_14.xlsx"));
    // An xlsx file is a ZIP archive, and those begin with the letters PK.
    EXPECT_TRUE(workbook.bytes.startsWith("PK"));
}

} // namespace
