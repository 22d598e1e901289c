/*
 * Builds programme entries from either a Row or a statement's current row. Both entry points call
 * one template, and the argument's type selects the matching overloads of the column readers, so
 * the two sources follow the same rules.
 */
#include "models/program_entry.h"

#include "base/row.h"
#include "models/record_support.h"
#include "models/work_order.h"

namespace {

// One reading for a Row and for a statement's current row.
template <typename Source> ProgramEntry readEntry(Source &row)
{
    ProgramEntry entry;
    // These two loops keep no value; they only make a row with a missing or wrongly typed column
    // raise TypeError.
    for (const char *column : {"program_id", "program_date", "status"})
        requiredText(row, QString::fromLatin1(column));
    for (const char *column : {"start_date", "end_date", "vehicle_item_id"})
        nullableText(row, QString::fromLatin1(column));
    entry.workOrderId = requiredText(row, QStringLiteral("work_order_id"));
    // The internal code is read even when an official number exists, so a row without it raises in
    // both cases.
    entry.workOrderLabel =
        WorkOrder::displayNumberOf(nullableText(row, QStringLiteral("official_number")),
                                   requiredText(row, QStringLiteral("internal_code")));
    entry.title = requiredText(row, QStringLiteral("title")).toUpper();
    entry.location = nullableUpperText(row, QStringLiteral("location"));
    entry.startTime = nullableText(row, QStringLiteral("start_time"));
    entry.endTime = nullableText(row, QStringLiteral("end_time"));
    entry.crewName = requiredText(row, QStringLiteral("crew_name")).toUpper();
    entry.crewType = requiredText(row, QStringLiteral("crew_type"));
    entry.userId = requiredText(row, QStringLiteral("user_id"));
    entry.workerName = requiredText(row, QStringLiteral("worker_name")).toUpper();
    entry.jobRoleName = nullableUpperText(row, QStringLiteral("job_role_name"));
    entry.extraordinaryGroupId = nullableText(row, QStringLiteral("extraordinary_group_id"));
    const QString vehicle = nullableText(row, QStringLiteral("vehicle_code"));
    // A blank code leaves vehicleCode null, so callers have a single "none" to test.
    if (!vehicle.isNull() && !vehicle.trimmed().isEmpty())
        entry.vehicleCode = vehicle.trimmed().toUpper();
    // NULL counts as not leader, while a text value raises.
    entry.isLeader = numberAsInt(row, QStringLiteral("is_leader"), 0) == 1;
    return entry;
}

} // namespace

ProgramEntry ProgramEntry::fromRow(const Row &row)
{
    return readEntry(row);
}

ProgramEntry ProgramEntry::fromStatement(StatementRow &row)
{
    return readEntry(row);
}
