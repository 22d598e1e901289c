// Every destination of every shell, on a store filled with long realistic
// texts, laid out at four window sizes and walked widget by widget.

#include "geometry_fixture.h"

#include <QDate>

namespace {

class GeometryTest : public GeometryFixture
{};

TEST_F(GeometryTest, TheSeededStoreHoldsLongTextsAndFullLists)
{
    for (const QString &who : kShellUsers)
        EXPECT_FALSE(shellUser(who).id.isEmpty()) << who.toStdString();
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const auto count = [this](const QString &query, const QVariantList &args = {}) {
        return sql().scalar(query, args).toInt();
    };
    EXPECT_GE(count(QStringLiteral("SELECT COUNT(DISTINCT e.work_order_id || e.crew_name) FROM "
                                   "daily_program_entries e JOIN daily_programs p ON p.id = e.program_id "
                                   "WHERE p.program_date = ? AND p.status = 'PUBLISHED'"),
                    {today}),
              9);
    for (const char *table : {"users", "work_orders", "warehouse_requests", "warehouse_catalog_items",
                              "hse_records", "audit_logs", "chat_messages", "work_order_evidence"})
        EXPECT_GE(count(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QString::fromLatin1(table))), 30) << table;
    EXPECT_GE(count(QStringLiteral("SELECT COUNT(*) FROM users WHERE length(full_name) BETWEEN 80 AND 100")), 5);
    EXPECT_GE(count(QStringLiteral("SELECT COUNT(*) FROM work_orders WHERE length(title) BETWEEN 80 AND 100")), 9);
    EXPECT_GE(count(QStringLiteral("SELECT COUNT(*) FROM chat_messages WHERE length(body) = 600")), 10);
    EXPECT_GE(count(QStringLiteral("SELECT COUNT(*) FROM crews WHERE vehicle_item_id IS NOT NULL")), 9);
    EXPECT_GE(count(QStringLiteral("SELECT COUNT(*) FROM announcements WHERE length(body) = 600")), 7);
    EXPECT_EQ(seeded.longMessage.size(), 600);
    for (const char *table :
         {"work_order_scope_items", "work_order_deliverables", "personnel_activity_groups",
          "inspection_routes", "inspection_route_assignments", "warehouse_equipment_types",
          "warehouse_equipment_receipts", "daily_program_absences", "extraordinary_program_groups",
          "daily_report_revisions"})
        EXPECT_GE(count(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QString::fromLatin1(table))), 1) << table;
    // Words no line can break: e-mails and file names.
    EXPECT_GE(count(QStringLiteral("SELECT COUNT(*) FROM users WHERE length(email) >= 60")), 5);
    EXPECT_GE(count(QStringLiteral("SELECT COUNT(*) FROM work_order_evidence WHERE length(file_path) >= 70")), 30);
}

// Each shell's destinations, every one of them, read whole at every size.
TEST_F(GeometryTest, SuperAdministratorPages)
{
    expectWhole(QStringLiteral("SUPER_ADMIN"), {});
}

TEST_F(GeometryTest, SectionAdministratorPages)
{
    expectWhole(QStringLiteral("SECTION_ADMIN"), {});
}

TEST_F(GeometryTest, CoordinatorPages)
{
    expectWhole(QStringLiteral("LEVEL_1"), {});
}

TEST_F(GeometryTest, LogisticsCoordinatorPages)
{
    expectWhole(QStringLiteral("LEVEL_1A"), {});
}

TEST_F(GeometryTest, StorekeeperPages)
{
    expectWhole(QStringLiteral("LEVEL_1AA"), {});
}

TEST_F(GeometryTest, HseCoordinatorPages)
{
    expectWhole(QStringLiteral("LEVEL_1B"), {});
}

TEST_F(GeometryTest, HseTechnicianPages)
{
    expectWhole(QStringLiteral("LEVEL_1BB"), {});
}

TEST_F(GeometryTest, CrewLeaderPages)
{
    expectWhole(QStringLiteral("LEVEL_2A"), {});
}

// The pages of list tables (catalog, inventory, requests) at the widths
// laptops have: headers whole, actions in reach, no sideways bar above 700 px,
// columns sized by what they hold.
TEST_F(GeometryTest, TablePagesAtLaptopWidths)
{
    QStringList found = walkShell(QStringLiteral("LEVEL_1A"),
                                  {QStringLiteral("MATERIALES"), QStringLiteral("EQUIPOS"),
                                   QStringLiteral("HERRAMIENTAS"), QStringLiteral("VEHÍCULOS"),
                                   QStringLiteral("INVENTARIO"), QStringLiteral("PEDIDOS DE OT")},
                                  kTableSizes);
    found += walkShell(QStringLiteral("SECTION_ADMIN"), {QStringLiteral("ALMACÉN")}, kTableSizes);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

// Each shell's rail and PROGRAMACIÓN at the laptops' heights: every
// destination in sight, the programme's tables folded to the width.
TEST_F(GeometryTest, RailsAndProgrammeAtLaptopHeights)
{
    QStringList found;
    for (const QString &who : kShellUsers)
        found += walkShell(who, {QStringLiteral("PROGRAMACIÓN")}, kLaptopSizes);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

TEST_F(GeometryTest, FieldWorkerPages)
{
    expectWhole(QStringLiteral("LEVEL_2AA"), {});
}

} // namespace
