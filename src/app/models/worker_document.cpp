/*
 * Builds a WorkerDocument from a Row, taking the id, owner and type through requiredText and the
 * optional texts straight from the row.
 */
#include "models/worker_document.h"

#include "base/row.h"
#include "models/record_support.h"

WorkerDocument WorkerDocument::fromRow(const Row &row)
{
    WorkerDocument document;
    document.id = requiredText(row, QStringLiteral("id"));
    document.userId = requiredText(row, QStringLiteral("user_id"));
    document.documentType = requiredText(row, QStringLiteral("document_type"));
    document.documentNumber = row.text(QStringLiteral("document_number"));
    document.issuer = row.text(QStringLiteral("issuer"));
    document.issueDate = row.text(QStringLiteral("issue_date"));
    document.expiryDate = row.text(QStringLiteral("expiry_date"));
    document.filePath = row.text(QStringLiteral("file_path"));
    document.notes = row.text(QStringLiteral("notes"));
    // A null column leaves the optional empty, so a caller can tell an unknown state from a
    // withdrawn document, which holds 0.
    if (!row.isNull(QStringLiteral("is_active")))
        document.isActive = intOr(row, QStringLiteral("is_active"), 0);
    return document;
}
