#pragma once

#include <QString>

class Row;

// One current member of a crew.
struct CrewMember
{
    QString id; // the membership; empty for a member not yet saved
    QString userId;
    QString fullName;      // upper case
    QString roleKind;      // "LEADER", "WORKER", "HSE" or "SUPPORT"
    QString slotJobRoleId; // null when none
    QString jobRoleName;   // upper case; null when none

    // Reads id, user_id, full_name, role_kind, slot_job_role_id and
    // job_role_name; raises TypeError when a column has the wrong type or a
    // required one is missing.
    static CrewMember fromRow(const Row &row);
};
