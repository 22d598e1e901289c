/*
 * Builds a crew type from one query row plus its separately read slots, and adds up the people
 * those slots ask for.
 */
#include "models/crew_type.h"

#include "base/row.h"
#include "models/record_support.h"

CrewType CrewType::fromRow(const Row &row, QList<CrewTypeSlot> typeSlots)
{
    CrewType type;
    type.id = requiredText(row, QStringLiteral("id"));
    type.branchId = requiredText(row, QStringLiteral("branch_id"));
    type.name = requiredText(row, QStringLiteral("name")).toUpper();
    // Compared with 1 rather than tested for non-zero, so a stored 2 reads as false.
    type.includesHse = numberAsInt(row, QStringLiteral("includes_hse"), 0) == 1;
    type.isActive = numberAsInt(row, QStringLiteral("is_active"), 0) == 1;
    type.typeSlots = std::move(typeSlots);
    return type;
}

qint64 CrewType::expectedPeople() const
{
    // Slots of 1 and 4 people give 5; a type without slots gives 0.
    qint64 total = 0;
    for (const CrewTypeSlot &slot : typeSlots)
        total += slot.quantity;
    return total;
}
