// Folding the per-order task coverage rows of a day into one row per task.

#include "services/program_task_coverage_merge.h"

#include <gtest/gtest.h>

namespace {

// Builds one input row. An invalid QVariant leaves its key out of the map, so a test can tell a
// missing field from an empty one.
QVariantMap row(const QVariant &taskId, const QVariant &code, const QVariant &covered,
                const QVariant &workers, const QVariant &workOrder,
                const QVariant &name = QStringLiteral("TAREA"))
{
    QVariantMap map;
    const std::pair<const char *, QVariant> values[] = {{"task_id", taskId},
                                                        {"code", code},
                                                        {"name", name},
                                                        {"covered", covered},
                                                        {"workers", workers},
                                                        {"work_order", workOrder}};
    for (const auto &[key, value] : values) {
        if (value.isValid())
            map.insert(QString::fromLatin1(key), value);
    }
    return map;
}

// Flattens a merged row to id|code|covered|workers|orders, so one string comparison covers five
// fields and the order inside both lists. The name is left out and checked separately.
QString describe(const QVariantMap &r)
{
    return QStringList{r.value(QStringLiteral("task_id")).toString(),
                       r.value(QStringLiteral("code")).toString(),
                       r.value(QStringLiteral("covered")).toBool() ? QStringLiteral("SI")
                                                                   : QStringLiteral("NO"),
                       r.value(QStringLiteral("workers")).toStringList().join(QLatin1Char(',')),
                       r.value(QStringLiteral("work_orders")).toStringList().join(QLatin1Char(','))}
        .join(QLatin1Char('|'));
}

QStringList describeAll(const QList<QVariantMap> &rows)
{
    QStringList out;
    for (const QVariantMap &r : rows)
        out.append(describe(r));
    return out;
}

TEST(ProgramTaskCoverageMerge, SameTaskOnTwoOrdersIsCoveredOnceAnyOrderCoversIt)
{
    // Rows one, three and four fold together because ids are compared trimmed. Their workers are
    // trimmed, blanks dropped, repeats joined and the rest sorted: PEDRO arrives first, yet ANA
    // leads. The second OT-1 adds nothing, and the later uncovered row doesn't undo the covered
    // one.
    const QList<QVariantMap> merged = mergeProgramTaskCoverageRows(
        {row(QStringLiteral("t1"), QStringLiteral("0001"), false,
             QStringList{QStringLiteral(" PEDRO "), QStringLiteral("")}, QStringLiteral("OT-1")),
         row(QStringLiteral("t2"), QStringLiteral("0002"), false, QStringList{},
             QStringLiteral("OT-1")),
         row(QStringLiteral(" t1 "), QStringLiteral("0001"), true,
             QStringList{QStringLiteral("ANA"), QStringLiteral("PEDRO"), QStringLiteral("Zoe")},
             QStringLiteral(" OT-2 "), QStringLiteral("OTRO NOMBRE")),
         row(QStringLiteral("t1"), QStringLiteral("0001"), false, QVariant(),
             QStringLiteral("OT-1"))});
    EXPECT_EQ(describeAll(merged),
              (QStringList{QStringLiteral("t1|0001|SI|ANA,PEDRO,Zoe|OT-1,OT-2"),
                           QStringLiteral("t2|0002|NO||OT-1")}));
    EXPECT_EQ(merged[0].value(QStringLiteral("name")).toString(), QStringLiteral("TAREA"))
        << "the first row's name stays";
}

TEST(ProgramTaskCoverageMerge, CodeKeysAndDroppedRows)
{
    // A blank task id falls back to the code, compared trimmed and without regard to case, so "
    // ab-1 " and "AB-1" are one task. Rows with neither id nor code are dropped, even when
    // covered.
    const QList<QVariantMap> merged = mergeProgramTaskCoverageRows(
        {row(QStringLiteral("  "), QStringLiteral(" ab-1 "), false, QVariant(), QVariant()),
         row(QVariant(), QStringLiteral("AB-1"), true, QVariant(), QStringLiteral("OT-3")),
         row(QVariant(), QVariant(), true, QVariant(), QStringLiteral("OT-4")),
         row(QStringLiteral(""), QStringLiteral("   "), true, QVariant(), QStringLiteral("OT-5"))});
    ASSERT_EQ(merged.size(), 1);
    // Trimming serves the comparison alone: the merged row keeps the first row's id and code with
    // their spaces.
    EXPECT_EQ(describe(merged[0]), QStringLiteral("  | ab-1 |SI||OT-3"));
}

TEST(ProgramTaskCoverageMerge, OnlyARealTrueCovers)
{
    // The text "true", 1 and 1.0 would each become true through toBool(), so the merge has to look
    // at the value's type. The invalid QVariant stands for a row without the field.
    for (const QVariant &covered :
         {QVariant(QStringLiteral("true")), QVariant(1), QVariant(1.0), QVariant()}) {
        const QList<QVariantMap> merged = mergeProgramTaskCoverageRows(
            {row(QStringLiteral("t"), QVariant(), covered, QVariant(), QVariant())});
        ASSERT_EQ(merged.size(), 1);
        EXPECT_FALSE(merged[0].value(QStringLiteral("covered")).toBool()) << covered.toString().toStdString();
    }
    // No input rows give an empty list, not a blank row.
    EXPECT_TRUE(mergeProgramTaskCoverageRows({}).isEmpty());
}

} // namespace
