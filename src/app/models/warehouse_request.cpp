/*
 * Builds a request header from a database row and labels its status in Spanish. fromRow stops at
 * the first column whose check raises an error, so a caller gets either a complete record or none.
 * The status is kept as stored, and statusLabel and isClosed compare it case-sensitively with the
 * upper-case codes.
 */
#include "models/warehouse_request.h"

#include "base/row.h"
#include "models/record_support.h"

WarehouseRequest WarehouseRequest::fromRow(const Row &row)
{
    WarehouseRequest request;
    request.id = requiredText(row, QStringLiteral("id"));
    request.branchId = requiredText(row, QStringLiteral("branch_id"));
    request.workOrderLabel = nullableUpperText(row, QStringLiteral("work_order_label"));
    request.requestedBy = requiredText(row, QStringLiteral("requested_by"));
    // Upper-casing comes after the required check, so a missing name is refused before there is
    // any text to convert.
    request.requestedByName = requiredText(row, QStringLiteral("requested_by_name")).toUpper();
    request.status = requiredText(row, QStringLiteral("status"));
    request.notes = nullableText(row, QStringLiteral("notes"));
    request.itemCount = wholeNumberOr(row, QStringLiteral("item_count"), 0);
    request.createdAt = requiredText(row, QStringLiteral("created_at"));
    request.updatedAt = nullableText(row, QStringLiteral("updated_at"));
    // Unlike the other optional texts, this one ends up empty rather than null, so a null test on
    // updatedAt does not tell whether the request was ever updated.
    if (request.updatedAt.isNull())
        request.updatedAt = QStringLiteral("");
    request.activityName = nullableText(row, QStringLiteral("activity_name"));
    request.requestDate = nullableText(row, QStringLiteral("request_date"));
    request.requestTime = nullableText(row, QStringLiteral("request_time"));
    request.dispatchedByName = nullableText(row, QStringLiteral("dispatched_by_name"));
    request.dispatcherSignatureJson =
        nullableText(row, QStringLiteral("dispatcher_signature_json"));
    request.deliveryEvidencePath = nullableText(row, QStringLiteral("delivery_evidence_path"));
    request.requesterSignatureJson = nullableText(row, QStringLiteral("requester_signature_json"));
    // Columns the record does not keep are still checked for their type.
    for (const char *column : {"work_order_id", "submitted_at", "dispatched_at", "dispatched_by",
                               "closed_at", "closed_by"})
        nullableText(row, QString::fromLatin1(column));
    // The number is discarded; the call is made for the type check, as with the text columns
    // above.
    numberAsReal(row, QStringLiteral("edit_revision"), 0);
    return request;
}

QString WarehouseRequest::statusLabel() const
{
    if (status == QLatin1String("DRAFT"))
        return QStringLiteral("BORRADOR");
    if (status == QLatin1String("IN_REVIEW"))
        return QStringLiteral("EN REVISIÓN");
    if (status == QLatin1String("PARTIAL"))
        return QStringLiteral("DESPACHO PARCIAL");
    if (status == QLatin1String("COMPLETED"))
        return QStringLiteral("ENTREGADO");
    if (status == QLatin1String("CLOSED"))
        return QStringLiteral("CERRADO");
    if (status == QLatin1String("CANCELLED"))
        return QStringLiteral("CANCELADO");
    if (status == QLatin1String("RETURN_DELETE_PENDING"))
        return QStringLiteral("DEVOLUCIÓN TOTAL PENDIENTE");
    // Every status not matched above, including one added later, is shown as requested, so a new
    // status needs its own branch to be told apart.
    return QStringLiteral("SOLICITADO");
}
