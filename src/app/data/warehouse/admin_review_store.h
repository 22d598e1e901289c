#pragma once

#include "models/admin_review.h"
#include "models/admin_review_comment.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class LocalDatabase;

// Administrators' reviews of warehouse requests: one review per request
// (status and latest comment) and its append-only comment history. A review
// never changes the request it is about. Uses only the store it was built over.
class AdminReviewStore
{
public:
    explicit AdminReviewStore(LocalDatabase &db)
        : m_db(db)
    {}

    // The request's review; none before its first decision.
    std::optional<AdminReview> getAdminReview(const QString &requestId);
    // The reviews of the branch's live requests by request id, in one query.
    QHash<QString, AdminReview> getAdminReviewsForBranch(const QString &branchId);
    // The reviews of these requests by request id, in one query.
    QHash<QString, AdminReview> getAdminReviewsFor(const QStringList &requestIds);
    // The request's comments, newest first; empty when it has no review.
    QList<AdminReviewComment> getAdminReviewComments(const QString &requestId);

    // Records a decision ("PENDING", "APPROVED" or "RETURNED") with an optional
    // comment. Reserved to the super administrator and to the administrators of
    // the request's branch. The review row, its comment, the audit row and the
    // queue row are written together or not at all.
    void setAdminReview(const QString &branchId, const QString &requestId, const QString &status,
                        const QString &comment);

private:
    LocalDatabase &m_db;
};
