#pragma once

#include <QString>

class Row;

// One person in a work order's crews. Null QStrings stand for "none".
struct WorkOrderMember
{
    QString userId;
    QString fullName; // upper case
    QString identityNumber;
    QString jobRoleName; // upper case
    bool isLeader = false;
    QString crewName;

    // Reads user_id, full_name, identity_number, job_role_name and is_leader
    // (1 is a leader; NULL is not); the crew name comes from the caller.
    static WorkOrderMember fromRow(const Row &row, const QString &crewName);
};
