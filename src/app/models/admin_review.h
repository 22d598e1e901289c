#pragma once

#include <QString>

class Row;

// The review state of a warehouse request.
struct AdminReview
{
    QString status = QStringLiteral("PENDING");
    QString latestComment; // null when none

    // Raises TypeError when id, branch_id, module_code, entity_type or
    // entity_id is missing or not text, or a column holds a value of the wrong type.
    static AdminReview fromRow(const Row &row);
};
