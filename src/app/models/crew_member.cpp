/*
 * Builds a crew member from a row. The membership, user, name and role kind are required; the
 * slot's job role and its name stay null when absent.
 */
#include "models/crew_member.h"

#include "base/row.h"
#include "models/record_support.h"

CrewMember CrewMember::fromRow(const Row &row)
{
    CrewMember member;
    member.id = requiredText(row, QStringLiteral("id"));
    member.userId = requiredText(row, QStringLiteral("user_id"));
    member.fullName = requiredText(row, QStringLiteral("full_name")).toUpper();
    member.roleKind = requiredText(row, QStringLiteral("role_kind"));
    member.slotJobRoleId = nullableText(row, QStringLiteral("slot_job_role_id"));
    member.jobRoleName = nullableUpperText(row, QStringLiteral("job_role_name"));
    return member;
}
