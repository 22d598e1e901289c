#pragma once

#include <QString>

// What a crew leader asks for: one member of the order's crew replaced by
// another worker, with a reason (trimmed, upper case).
struct CrewChangeDraft
{
    QString currentUserId;
    QString replacementUserId;
    QString reason;
};
