/*
 * Stores and reads the verdict on warehouse requests: a review row with the current status and
 * latest comment, and a separate row for each comment given. setAdminReview checks the input, the
 * request and the rights before it writes, then puts the review, the comment, the audit entry and
 * the sync queue row under one transaction. The readers find reviews by request, by branch or by a
 * list of ids, and share one column list so that every row fits the same record.
 */
#include "data/warehouse/admin_review_store.h"

#include "data/local_database.h"
#include "data/organization/branch_rights.h"
#include "data/sqlite.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

AdminReviewStore LocalDatabase::adminReviews()
{
    return AdminReviewStore(*this);
}

namespace {

const QString kInvalidStatus = QStringLiteral("Estado de revisión no válido.");
const QString kReasonRequired = QStringLiteral("Para devolver un registro debes indicar el motivo.");
const QString kRequestMissing = QStringLiteral("EL PEDIDO NO EXISTE.");
const QString kNotAllowed = QStringLiteral("NO TIENES PERMISO PARA ESTA OPERACIÓN DE ALMACÉN.");

const QString kModule = QStringLiteral("ALMACEN");
const QString kEntityType = QStringLiteral("WAREHOUSE_REQUEST");

// The aliases are part of the contract: each query that uses this list must name admin_reviews r
// and users u, and join u on reviewed_by.
const QString kReviewColumns = QStringLiteral(
    "r.id, r.branch_id, r.module_code, r.entity_type, r.entity_id, r.status, r.latest_comment, "
    "r.reviewed_by, r.reviewed_at, r.created_at, r.updated_at, u.full_name AS reviewed_by_name");

struct Decision
{
    QString action;
    QString description;
};

Decision decisionOf(const QString &status)
{
    if (status == QLatin1String("APPROVED"))
        return {QStringLiteral("APPROVE"), QStringLiteral("Aprobó un registro de ALMACEN.")};
    if (status == QLatin1String("RETURNED"))
        return {QStringLiteral("RETURN"),
                QStringLiteral("Devolvió un registro de ALMACEN para corrección.")};
    // Of the statuses setAdminReview lets through, only PENDING gets here, so it is recorded as a
    // comment and not as a decision.
    return {QStringLiteral("COMMENT"), QStringLiteral("Comentó un registro de ALMACEN.")};
}

// Review rows keyed by the request they judge.
QHash<QString, AdminReview> reviewsByRequest(const QList<Row> &rows)
{
    // Requests without a review have no key here, so a caller must treat an absent key as not
    // reviewed. If two rows named the same request, the later one would replace the earlier.
    QHash<QString, AdminReview> reviews;
    reviews.reserve(rows.size());
    for (const Row &row : rows)
        reviews.insert(row.text(QStringLiteral("entity_id")), AdminReview::fromRow(row));
    return reviews;
}

} // namespace

std::optional<AdminReview> AdminReviewStore::getAdminReview(const QString &requestId)
{
    // The LEFT JOIN keeps a review whose reviewer has no users row; its reviewed_by_name is then
    // NULL.
    const Row row = m_db.db().queryOne(
        QStringLiteral("SELECT %1 FROM admin_reviews r LEFT JOIN users u ON u.id = r.reviewed_by "
                       "WHERE r.entity_type = ? AND r.entity_id = ? LIMIT 1")
            .arg(kReviewColumns),
        {kEntityType, requestId});
    if (row.isEmpty())
        return std::nullopt;
    return AdminReview::fromRow(row);
}

QHash<QString, AdminReview> AdminReviewStore::getAdminReviewsForBranch(const QString &branchId)
{
    // The branch is taken from the request and not from r.branch_id, because a review may be filed
    // under another branch than its request's. Deleted requests are left out here, though the
    // lookups by id still find their reviews.
    return reviewsByRequest(m_db.db().query(
        QStringLiteral("SELECT %1 FROM warehouse_requests w "
                       "JOIN admin_reviews r ON r.entity_type = ? AND r.entity_id = w.id "
                       "LEFT JOIN users u ON u.id = r.reviewed_by "
                       "WHERE w.branch_id = ? AND w.deleted_at IS NULL")
            .arg(kReviewColumns),
        {kEntityType, branchId}));
}

QHash<QString, AdminReview> AdminReviewStore::getAdminReviewsFor(const QStringList &requestIds)
{
    if (requestIds.isEmpty())
        return {};
    // The ids travel as one JSON array in a single parameter, such as ["a","b"], which json_each
    // unpacks into rows. The SQL text stays the same for any number of ids, and the list can't run
    // into SQLite's limit on bound parameters.
    const QString ids = QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(requestIds)).toJson(QJsonDocument::Compact));
    return reviewsByRequest(m_db.db().query(
        QStringLiteral("SELECT %1 FROM admin_reviews r LEFT JOIN users u ON u.id = r.reviewed_by "
                       "WHERE r.entity_type = ? AND r.entity_id IN (SELECT value FROM json_each(?))")
            .arg(kReviewColumns),
        {kEntityType, ids}));
}

QList<AdminReviewComment> AdminReviewStore::getAdminReviewComments(const QString &requestId)
{
    // Newest first; rowid settles the order of comments that carry the same time.
    const QList<Row> rows = m_db.db().query(
        QStringLiteral("SELECT c.author_name, c.comment, c.created_at FROM admin_reviews r "
                       "JOIN admin_review_comments c ON c.review_id = r.id "
                       "WHERE r.entity_type = ? AND r.entity_id = ? "
                       "ORDER BY c.created_at DESC, c.rowid DESC"),
        {kEntityType, requestId});
    QList<AdminReviewComment> comments;
    comments.reserve(rows.size());
    for (const Row &row : rows)
        comments.append(AdminReviewComment::fromRow(row));
    return comments;
}

void AdminReviewStore::setAdminReview(const QString &branchId, const QString &requestId,
                                      const QString &status, const QString &comment)
{
    // Bad input raises std::invalid_argument before the store is touched, while a missing request
    // raises RuleError further down, so callers have two kinds of exception to handle.
    if (status != QLatin1String("PENDING") && status != QLatin1String("APPROVED")
        && status != QLatin1String("RETURNED"))
        throw std::invalid_argument(kInvalidStatus.toStdString());
    // Trimming comes before the check, so a reason made only of spaces counts as none and can't
    // return a request.
    const QString text = comment.trimmed();
    if (status == QLatin1String("RETURNED") && text.isEmpty())
        throw std::invalid_argument(kReasonRequired.toStdString());

    Connection &c = m_db.db();
    // Deleted requests keep their reviews, so the rights follow the request's
    // branch whatever its state.
    const Row request = c.queryOne(
        QStringLiteral("SELECT branch_id FROM warehouse_requests WHERE id = ?"), {requestId});
    if (request.isEmpty())
        throw RuleError(kRequestMissing);
    const QString requestBranch = request.text(QStringLiteral("branch_id"));
    // The rights are checked against the stored branch of the request, not the branchId argument,
    // so what the caller passes doesn't decide who may review.
    branch_rights::requireBranchManager(m_db, requestBranch, kNotAllowed);

    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    // A verdict without text clears latest_comment. After RETURNED with "falta firma" and then
    // APPROVED with no comment, latest_comment is NULL, while "falta firma" stays in
    // admin_review_comments.
    const QVariant latest = text.isEmpty() ? QVariant() : QVariant(text);
    const QString existing = c.scalar(QStringLiteral("SELECT id FROM admin_reviews "
                                                     "WHERE entity_type = ? AND entity_id = ?"),
                                      {kEntityType, requestId})
                                 .toString();
    const QString reviewId = existing.isEmpty() ? LocalDatabase::newId() : existing;

    // Inside a caller's transaction this one is inactive: its commit does nothing and the writes
    // stand or fall with the caller's. Otherwise an exception in any step below rolls all of them
    // back.
    Transaction tx(c, !c.inTransaction());
    if (!existing.isEmpty()) {
        // An update leaves branch_id and created_at as they were first written.
        c.execute(QStringLiteral("UPDATE admin_reviews SET status = ?, latest_comment = ?, "
                                 "reviewed_by = ?, reviewed_at = ?, updated_at = ? WHERE id = ?"),
                  {status, latest, actor, now, now, reviewId});
    } else {
        // The review keeps the branch it was first written for; a caller
        // without one (the super administrator) files it under the request's.
        const QString reviewBranch = branchId.trimmed().isEmpty() ? requestBranch : branchId;
        c.execute(QStringLiteral("INSERT INTO admin_reviews (id, branch_id, module_code, "
                                 "entity_type, entity_id, status, latest_comment, reviewed_by, "
                                 "reviewed_at, created_at, updated_at) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  {reviewId, reviewBranch, kModule, kEntityType, requestId, status, latest, actor,
                   now, now, now});
    }
    // The comment row refers to the review by id, so it is written after the review exists.
    if (!text.isEmpty()) {
        c.execute(QStringLiteral("INSERT INTO admin_review_comments (id, review_id, author_user_id, "
                                 "author_name, comment, created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                  {LocalDatabase::newId(), reviewId, actor, m_db.actorName(), text, now});
    }
    const Decision decision = decisionOf(status);
    // The audit entry names the request, while the queue row names the review by its own id. Both
    // are written before the commit, so neither can remain without the change it reports.
    m_db.audit(decision.action, decision.description, requestId, kEntityType);
    m_db.queue(QStringLiteral("ADMIN_REVIEW"), reviewId, QStringLiteral("UPDATE"));
    tx.commit();
}
