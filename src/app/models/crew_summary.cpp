/*
 * Builds a crew record from one query row plus members the caller has already read, and picks the
 * leader out of those members.
 */
#include "models/crew_summary.h"

#include "base/row.h"
#include "models/record_support.h"

// The crew's own columns are required; the three active work order columns may be null, which is
// how a crew with no work in hand reads.
CrewSummary CrewSummary::fromRow(const Row &row, QList<CrewMember> members)
{
    CrewSummary crew;
    crew.id = requiredText(row, QStringLiteral("id"));
    crew.branchId = requiredText(row, QStringLiteral("branch_id"));
    crew.name = requiredText(row, QStringLiteral("name")).toUpper();
    crew.crewTypeId = requiredText(row, QStringLiteral("crew_type_id"));
    crew.crewTypeName = requiredText(row, QStringLiteral("crew_type_name")).toUpper();
    crew.status = requiredText(row, QStringLiteral("status"));
    crew.members = std::move(members);
    crew.activeWorkOrderId = nullableText(row, QStringLiteral("active_work_order_id"));
    crew.activeWorkOrderLabel = nullableText(row, QStringLiteral("active_work_order_label"));
    crew.activeWorkOrderStatus = nullableText(row, QStringLiteral("active_work_order_status"));
    return crew;
}

// The comparison is exact and the list's order decides: with two leaders the first one is
// returned, and an empty list gives no value.
std::optional<CrewMember> CrewSummary::leader() const
{
    for (const CrewMember &member : members) {
        if (member.roleKind == QLatin1String("LEADER"))
            return member;
    }
    return std::nullopt;
}
