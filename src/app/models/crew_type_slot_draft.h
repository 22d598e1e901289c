#pragma once

#include <QString>

// A crew-type slot in the form in which it is to be written.
struct CrewTypeSlotDraft
{
    QString kind;
    qint64 quantity = 0;
    QString jobRoleId; // null: any job role
};
