#pragma once

#include <QString>

// A crew member in the form in which it is to be written.
struct CrewMemberDraft
{
    QString userId;
    QString roleKind;      // "LEADER", "WORKER", "HSE" or "SUPPORT"
    QString slotJobRoleId; // null unless given
};
