/*
 * Turns a row into one review comment; the values are matched to the fields by position, so both
 * orders must agree.
 */
#include "models/admin_review_comment.h"

#include "base/row.h"
#include "models/record_support.h"

AdminReviewComment AdminReviewComment::fromRow(const Row &row)
{
    return AdminReviewComment{requiredText(row, QStringLiteral("author_name")).toUpper(),
                              requiredText(row, QStringLiteral("comment")),
                              requiredText(row, QStringLiteral("created_at"))};
}
