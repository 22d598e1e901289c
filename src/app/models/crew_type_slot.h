#pragma once

#include <QString>

class Row;

// One slot of a crew type: how many people of which kind and job role.
struct CrewTypeSlot
{
    QString id;
    QString kind; // "LEADER", "WORKER" or "HSE"
    qint64 quantity = 0;
    QString jobRoleId;   // null: any job role
    QString jobRoleName; // upper case; null when none

    // Reads id, kind, quantity (a number, truncated), job_role_id and
    // job_role_name; raises TypeError when one has the wrong type or a required
    // one is missing.
    static CrewTypeSlot fromRow(const Row &row);
};
