/*
 * Builds a request's review state from a row, keeping the status and latest comment and only
 * checking the other columns.
 */
#include "models/admin_review.h"

#include "base/row.h"
#include "models/record_support.h"

AdminReview AdminReview::fromRow(const Row &row)
{
    // The results are dropped; the calls matter for the TypeError they raise.
    for (const char *column : {"id", "branch_id", "module_code", "entity_type", "entity_id"})
        requiredText(row, QString::fromLatin1(column));
    for (const char *column : {"reviewed_by_name", "reviewed_at"})
        nullableText(row, QString::fromLatin1(column));
    AdminReview review;
    const QString status = nullableText(row, QStringLiteral("status"));
    // A null status leaves the PENDING default in place.
    if (!status.isNull())
        review.status = status;
    review.latestComment = nullableText(row, QStringLiteral("latest_comment"));
    return review;
}
