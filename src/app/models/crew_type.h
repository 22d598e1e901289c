#pragma once

#include "models/crew_type_slot.h"

#include <QList>
#include <QString>

class Row;

// A crew template of one branch and its slots.
struct CrewType
{
    QString id;
    QString branchId;
    QString name; // upper case
    bool includesHse = false;
    bool isActive = false;
    // The slots in query order (not named `slots`: Qt defines that word as a macro).
    QList<CrewTypeSlot> typeSlots;

    // Reads id, branch_id, name, includes_hse and is_active (flags: exactly 1 is
    // true); the slots come from their own query. Raises TypeError when a text
    // column is missing or not text.
    static CrewType fromRow(const Row &row, QList<CrewTypeSlot> typeSlots);

    // The head count the type expects: the sum of its slots' quantities.
    qint64 expectedPeople() const;
};
