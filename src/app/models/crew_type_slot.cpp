/*
 * Builds one slot of a crew type from a query row.
 */
#include "models/crew_type_slot.h"

#include "base/row.h"
#include "models/record_support.h"

CrewTypeSlot CrewTypeSlot::fromRow(const Row &row)
{
    CrewTypeSlot slot;
    slot.id = requiredText(row, QStringLiteral("id"));
    slot.kind = requiredText(row, QStringLiteral("kind"));
    slot.quantity = requiredNumberAsInt(row, QStringLiteral("quantity"));
    // A slot open to any job role has no id here, so null must pass without an error.
    slot.jobRoleId = nullableText(row, QStringLiteral("job_role_id"));
    slot.jobRoleName = nullableUpperText(row, QStringLiteral("job_role_name"));
    return slot;
}
