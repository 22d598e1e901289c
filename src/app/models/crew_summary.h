#pragma once

#include "models/crew_member.h"

#include <QList>
#include <QString>

#include <optional>

class Row;

// One crew with its current members and the work order it is busy with.
struct CrewSummary
{
    QString id;
    QString branchId;
    QString name; // upper case
    QString crewTypeId;
    QString crewTypeName; // upper case
    QString status;
    QList<CrewMember> members;
    QString activeWorkOrderId;     // null when none
    QString activeWorkOrderLabel;  // null when none
    QString activeWorkOrderStatus; // null when none

    // Reads id, branch_id, name, crew_type_id, crew_type_name, status and the
    // active_work_order_* columns; the members come from their own query.
    static CrewSummary fromRow(const Row &row, QList<CrewMember> members);

    // The first member whose role kind is "LEADER", if any.
    std::optional<CrewMember> leader() const;
};
