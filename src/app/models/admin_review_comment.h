#pragma once

#include <QString>

class Row;

// One comment of a review.
struct AdminReviewComment
{
    QString authorName; // upper case
    QString comment;
    QString createdAt;

    // Raises TypeError when author_name, comment or created_at is missing or not text.
    static AdminReviewComment fromRow(const Row &row);
};
