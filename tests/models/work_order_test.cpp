#include "model_rows.h"

#include "base/errors.h"
#include "models/work_order.h"
#include "models/work_order_member.h"

#include <gtest/gtest.h>

namespace {

Row orderRow()
{
    return makeRow({{QStringLiteral("id"), QStringLiteral("wo-1")},
                    {QStringLiteral("branch_id"), QStringLiteral("br-1")},
                    {QStringLiteral("internal_code"), QStringLiteral("INT-0042")},
                    {QStringLiteral("official_number"), QVariant()},
                    {QStringLiteral("type"), QStringLiteral("PREVENTIVE")},
                    {QStringLiteral("title"), QStringLiteral("revisión eléctrica")},
                    {QStringLiteral("description"), QStringLiteral("Cambio de breaker")},
                    {QStringLiteral("location"), QStringLiteral("subestación norte")},
                    {QStringLiteral("status"), QStringLiteral("PENDING_ASSIGNMENT")},
                    {QStringLiteral("pdf_path"), QVariant()},
                    {QStringLiteral("leader_user_id"), QStringLiteral("u-1")},
                    {QStringLiteral("leader_name"), QStringLiteral("josé núñez")},
                    {QStringLiteral("start_date"), QVariant()},
                    {QStringLiteral("end_date"), QVariant()},
                    {QStringLiteral("start_time"), QVariant()},
                    {QStringLiteral("end_time"), QVariant()},
                    {QStringLiteral("member_count"), QVariant()},
                    {QStringLiteral("created_at"), QStringLiteral("2025-03-07T10:00:00.000Z")},
                    {QStringLiteral("crew_id"), QVariant()},
                    {QStringLiteral("progress_percent"), 99.9},
                    {QStringLiteral("started_at"), QVariant()}});
}

WorkOrder order(const Row &row = orderRow())
{
    return WorkOrder::fromRow(row);
}

TEST(WorkOrderRecord, ReadsRowWithUpperCaseNamesAndDefaults)
{
    const WorkOrder o = order();
    EXPECT_EQ(o.id, QStringLiteral("wo-1"));
    EXPECT_EQ(o.title, QStringLiteral("REVISIÓN ELÉCTRICA"));
    EXPECT_EQ(o.location, QStringLiteral("SUBESTACIÓN NORTE"));
    EXPECT_EQ(o.leaderName, QStringLiteral("JOSÉ NÚÑEZ"));
    EXPECT_EQ(o.description, QStringLiteral("Cambio de breaker"));
    EXPECT_TRUE(o.officialNumber.isNull());
    EXPECT_EQ(o.memberCount, 0);
    EXPECT_EQ(o.progressPercent, 99);
}

TEST(WorkOrderRecord, MissingOrNonTextRequiredColumnBuildsNothing)
{
    for (const char *column :
         {"id", "branch_id", "internal_code", "type", "title", "status", "created_at"}) {
        SCOPED_TRACE(column);
        EXPECT_THROW(order(withoutColumn(orderRow(), QString::fromLatin1(column))), TypeError);
        EXPECT_THROW(order(withColumn(orderRow(), QString::fromLatin1(column), QVariant())),
                     TypeError);
        EXPECT_THROW(order(withColumn(orderRow(), QString::fromLatin1(column), integer(7))),
                     TypeError);
    }
}

TEST(WorkOrderRecord, DisplayNumber)
{
    const struct
    {
        QVariant official;
        QString expected;
    } cases[] = {
        {QVariant(), QStringLiteral("INT-0042 · OT PENDIENTE")},
        {QStringLiteral("   "), QStringLiteral("INT-0042 · OT PENDIENTE")},
        {QStringLiteral(""), QStringLiteral("INT-0042 · OT PENDIENTE")},
        {QStringLiteral("4500123"), QStringLiteral("OT 4500123")},
        {QStringLiteral(" 4500123 "), QStringLiteral("OT  4500123 ")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(order(withColumn(orderRow(), QStringLiteral("official_number"), c.official))
                      .displayNumber(),
                  c.expected);
    }
}

TEST(WorkOrderRecord, StatusAndTypeLabels)
{
    const QList<std::pair<QString, QString>> statuses = {
        {QStringLiteral("PROGRAMMED"), QStringLiteral("PROGRAMADA")},
        {QStringLiteral("ASSIGNED"), QStringLiteral("ASIGNADA")},
        {QStringLiteral("STANDBY"), QStringLiteral("EN ESPERA")},
        {QStringLiteral("IN_PROGRESS"), QStringLiteral("EN EJECUCIÓN")},
        {QStringLiteral("PAUSED"), QStringLiteral("EN PAUSA")},
        {QStringLiteral("FIELD_FINISHED"), QStringLiteral("TERMINADA EN CAMPO")},
        {QStringLiteral("FINALIZED"), QStringLiteral("TERMINADA EN CAMPO")},
        {QStringLiteral("PENDING_DOCUMENT_CLOSURE"),
         QStringLiteral("PENDIENTE DE CIERRE DOCUMENTAL")},
        {QStringLiteral("CLOSED"), QStringLiteral("CERRADA")},
        {QStringLiteral("PENDING_ASSIGNMENT"), QStringLiteral("PENDIENTE DE PROGRAMACIÓN")},
        {QStringLiteral(""), QStringLiteral("PENDIENTE DE PROGRAMACIÓN")},
        {QStringLiteral("in_progress"), QStringLiteral("PENDIENTE DE PROGRAMACIÓN")},
        {QStringLiteral("WHATEVER"), QStringLiteral("PENDIENTE DE PROGRAMACIÓN")},
    };
    for (const auto &[status, label] : statuses) {
        SCOPED_TRACE(status.toStdString());
        EXPECT_EQ(order(withColumn(orderRow(), QStringLiteral("status"), status)).statusLabel(),
                  label);
    }
    const QList<std::pair<QString, QString>> types = {
        {QStringLiteral("PREVENTIVE"), QStringLiteral("MANTENIMIENTO PREVENTIVO")},
        {QStringLiteral("CORRECTIVE"), QStringLiteral("MANTENIMIENTO CORRECTIVO")},
        {QStringLiteral("SUPPORT"), QStringLiteral("APOYO")},
        {QStringLiteral("inspección"), QStringLiteral("INSPECCIÓN")},
    };
    for (const auto &[type, label] : types) {
        SCOPED_TRACE(type.toStdString());
        EXPECT_EQ(order(withColumn(orderRow(), QStringLiteral("type"), type)).typeLabel(), label);
    }
}

TEST(WorkOrderRecord, ScheduleLabel)
{
    const struct
    {
        QVariant startDate, endDate, startTime, endTime;
        QString expected;
    } cases[] = {
        {QVariant(), QVariant(), QVariant(), QVariant(), QStringLiteral("SIN FECHA → SIN FECHA")},
        {QStringLiteral("2025-03-07"), QVariant(), QVariant(), QVariant(),
         QStringLiteral("2025-03-07 → SIN FECHA")},
        {QVariant(), QVariant(), QVariant(), QStringLiteral("17:00"),
         QStringLiteral("SIN FECHA → SIN FECHA · --:--–17:00")},
        {QStringLiteral("2025-03-07"), QStringLiteral("2025-03-09"), QStringLiteral("07:00"),
         QStringLiteral("17:00"), QStringLiteral("2025-03-07 → 2025-03-09 · 07:00–17:00")},
        {QStringLiteral("2025-03-07"), QStringLiteral("2025-03-07"), QStringLiteral("07:00"),
         QVariant(), QStringLiteral("2025-03-07 → 2025-03-07 · 07:00–--:--")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        Row row = orderRow();
        row.set(QStringLiteral("start_date"), c.startDate);
        row.set(QStringLiteral("end_date"), c.endDate);
        row.set(QStringLiteral("start_time"), c.startTime);
        row.set(QStringLiteral("end_time"), c.endTime);
        EXPECT_EQ(order(row).scheduleLabel(), c.expected);
    }
}

TEST(WorkOrderRecord, CanDeleteAndMatchesState)
{
    const struct
    {
        QString status;
        bool canDelete;
        QString filter; // null: no filter
        bool matches;
    } cases[] = {
        {QStringLiteral("IN_PROGRESS"), false, QString(), true},
        {QStringLiteral("PAUSED"), false, QStringLiteral("PAUSED"), true},
        {QStringLiteral("CLOSED"), true, QStringLiteral("PAUSED"), false},
        {QStringLiteral("FINALIZED"), true, QStringLiteral("FIELD_FINISHED"), true},
        {QStringLiteral("FIELD_FINISHED"), true, QStringLiteral("FINALIZED"), false},
        {QStringLiteral("FIELD_FINISHED"), true, QStringLiteral("FIELD_FINISHED"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        const WorkOrder o = order(withColumn(orderRow(), QStringLiteral("status"), c.status));
        EXPECT_EQ(o.canDelete(), c.canDelete);
        EXPECT_EQ(o.matchesState(c.filter), c.matches);
    }
}

TEST(WorkOrderRecord, NormalizeSearchText)
{
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("  Revisión   Eléctrica "), QStringLiteral("REVISION ELECTRICA")},
        {QStringLiteral("ñandú / 4x4"), QStringLiteral("NANDU 4X4")},
        {QStringLiteral("àäâ èëê ìïî òöô ùüû"), QStringLiteral("AAA EEE III OOO UUU")},
        {QStringLiteral("garçon"), QStringLiteral("GAR ON")},
        {QStringLiteral("...--!!"), QStringLiteral("")},
        {QStringLiteral("OT-4500,123"), QStringLiteral("OT 4500 123")},
    };
    for (const auto &[input, expected] : cases) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(WorkOrder::normalizeSearchText(input), expected);
    }
}

TEST(WorkOrderRecord, MatchesSearchAcrossFieldsWithoutCaseOrAccents)
{
    Row row = orderRow();
    row.set(QStringLiteral("official_number"), QStringLiteral("4500123"));
    const WorkOrder o = order(row);
    const struct
    {
        QString query;
        bool matches;
    } cases[] = {
        {QStringLiteral("electrica subestacion"), true},
        {QStringLiteral("subestacion electrica"), true},
        {QStringLiteral("ELÉCTRICA"), true},
        {QStringLiteral("preventivo"), true},
        {QStringLiteral("ot 4500"), true},
        {QStringLiteral("int 0042"), true},
        {QStringLiteral("breaker"), true},
        {QStringLiteral("...!!"), true},
        {QStringLiteral(""), true},
        {QStringLiteral("correctivo"), false},
        {QStringLiteral("electrica sur"), false},
        {QStringLiteral("pendiente"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(o.matchesSearch(c.query), c.matches);
    }
    // Before the number is known the display number reads "OT PENDIENTE".
    EXPECT_TRUE(order().matchesSearch(QStringLiteral("pendiente")));
}

TEST(WorkOrderMemberRecord, ReadsMemberRow)
{
    const Row row = makeRow({{QStringLiteral("user_id"), QStringLiteral("u-2")},
                             {QStringLiteral("full_name"), QStringLiteral("maría peña")},
                             {QStringLiteral("identity_number"), QStringLiteral("1020")},
                             {QStringLiteral("job_role_name"), QStringLiteral("técnico")},
                             {QStringLiteral("is_leader"), integer(1)}});
    const WorkOrderMember member =
        WorkOrderMember::fromRow(row, QStringLiteral("CUADRILLA PRINCIPAL"));
    EXPECT_EQ(member.fullName, QStringLiteral("MARÍA PEÑA"));
    EXPECT_EQ(member.jobRoleName, QStringLiteral("TÉCNICO"));
    EXPECT_TRUE(member.isLeader);
    EXPECT_EQ(member.crewName, QStringLiteral("CUADRILLA PRINCIPAL"));
    EXPECT_FALSE(WorkOrderMember::fromRow(withColumn(row, QStringLiteral("is_leader"), QVariant()),
                                          QStringLiteral("X"))
                     .isLeader);
    EXPECT_THROW(WorkOrderMember::fromRow(withoutColumn(row, QStringLiteral("user_id")),
                                          QStringLiteral("X")),
                 TypeError);
}

} // namespace
