/*
 * Builds one crew member from a database row, taking the crew name from the caller's argument
 * because it is not read from the row.
 */
#include "models/work_order_member.h"

#include "base/row.h"
#include "models/record_support.h"

WorkOrderMember WorkOrderMember::fromRow(const Row &row, const QString &crewName)
{
    WorkOrderMember member;
    member.userId = requiredText(row, QStringLiteral("user_id"));
    member.fullName = requiredText(row, QStringLiteral("full_name")).toUpper();
    member.identityNumber = nullableText(row, QStringLiteral("identity_number"));
    member.jobRoleName = nullableUpperText(row, QStringLiteral("job_role_name"));
    // Only a value of exactly 1 marks a leader; 0, 2 or the default for NULL do not.
    member.isLeader = numberAsInt(row, QStringLiteral("is_leader"), 0) == 1;
    member.crewName = crewName;
    return member;
}
