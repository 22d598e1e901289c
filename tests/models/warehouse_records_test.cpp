#include "model_rows.h"

#include "base/errors.h"
#include "models/admin_review.h"
#include "models/admin_review_comment.h"
#include "models/covered_task_catalog_item.h"
#include "models/warehouse_catalog_item.h"
#include "models/warehouse_request.h"
#include "models/warehouse_request_item.h"

#include <gtest/gtest.h>

namespace {

Row requestRow()
{
    return makeRow({{QStringLiteral("id"), QStringLiteral("req-1")},
                    {QStringLiteral("branch_id"), QStringLiteral("br-1")},
                    {QStringLiteral("work_order_id"), QStringLiteral("wo-1")},
                    {QStringLiteral("work_order_label"), QStringLiteral("ot 4500123")},
                    {QStringLiteral("requested_by"), QStringLiteral("u-1")},
                    {QStringLiteral("requested_by_name"), QStringLiteral("josé peña")},
                    {QStringLiteral("status"), QStringLiteral("REQUESTED")},
                    {QStringLiteral("notes"), QVariant()},
                    {QStringLiteral("created_at"), QStringLiteral("2025-03-07T10:00:00.000Z")},
                    {QStringLiteral("submitted_at"), QVariant()},
                    {QStringLiteral("edit_revision"), integer(0)}});
}

TEST(WarehouseRequestRecord, ReadsRowWithDefaults)
{
    const WarehouseRequest request = WarehouseRequest::fromRow(requestRow());
    EXPECT_EQ(request.workOrderLabel, QStringLiteral("OT 4500123"));
    EXPECT_EQ(request.requestedByName, QStringLiteral("JOSÉ PEÑA"));
    EXPECT_EQ(request.itemCount, 0);
    EXPECT_EQ(request.updatedAt, QStringLiteral(""));
    EXPECT_FALSE(request.updatedAt.isNull());
    EXPECT_TRUE(request.notes.isNull());
    EXPECT_EQ(WarehouseRequest::fromRow(
                  withColumn(requestRow(), QStringLiteral("item_count"), integer(4)))
                  .itemCount,
              4);
}

TEST(WarehouseRequestRecord, StatusLabelAndClosed)
{
    const struct
    {
        QString status;
        QString label;
        bool closed;
    } cases[] = {
        {QStringLiteral("DRAFT"), QStringLiteral("BORRADOR"), false},
        {QStringLiteral("REQUESTED"), QStringLiteral("SOLICITADO"), false},
        {QStringLiteral("IN_REVIEW"), QStringLiteral("EN REVISIÓN"), false},
        {QStringLiteral("PARTIAL"), QStringLiteral("DESPACHO PARCIAL"), false},
        {QStringLiteral("COMPLETED"), QStringLiteral("ENTREGADO"), false},
        {QStringLiteral("CLOSED"), QStringLiteral("CERRADO"), true},
        {QStringLiteral("CANCELLED"), QStringLiteral("CANCELADO"), false},
        {QStringLiteral("RETURN_DELETE_PENDING"), QStringLiteral("DEVOLUCIÓN TOTAL PENDIENTE"),
         false},
        {QStringLiteral("SOMETHING_ELSE"), QStringLiteral("SOLICITADO"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        const WarehouseRequest request =
            WarehouseRequest::fromRow(withColumn(requestRow(), QStringLiteral("status"), c.status));
        EXPECT_EQ(request.statusLabel(), c.label);
        EXPECT_EQ(request.isClosed(), c.closed);
    }
}

TEST(WarehouseRequestRecord, WrongTypesBuildNothing)
{
    const struct
    {
        const char *column;
        QVariant value;
    } cases[] = {
        {"id", QVariant()},
        {"requested_by_name", QVariant()},
        {"created_at", integer(5)},
        {"notes", integer(5)},
        {"item_count", 2.0}, // whole numbers must be stored as integers
        {"item_count", QStringLiteral("2")},
        {"closed_at", integer(1)}, // checked although not kept
        {"edit_revision", QStringLiteral("1")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_THROW(WarehouseRequest::fromRow(
                         withColumn(requestRow(), QString::fromLatin1(c.column), c.value)),
                     TypeError);
    }
}

TEST(WarehouseRequestItemRecord, UnitDefaultsAndKeepsItsCase)
{
    const Row row = makeRow({{QStringLiteral("id"), QStringLiteral("it-1")},
                             {QStringLiteral("item_type"), QStringLiteral("SUPPLY")},
                             {QStringLiteral("item_name"), QStringLiteral("cinta aislante")},
                             {QStringLiteral("quantity"), integer(3)},
                             {QStringLiteral("dispatched_quantity"), 1.5},
                             {QStringLiteral("unit"), QVariant()}});
    const WarehouseRequestItem item = WarehouseRequestItem::fromRow(row);
    EXPECT_EQ(item.itemName, QStringLiteral("CINTA AISLANTE"));
    EXPECT_DOUBLE_EQ(item.quantity, 3.0);
    EXPECT_DOUBLE_EQ(item.dispatchedQuantity, 1.5);
    EXPECT_DOUBLE_EQ(item.returnedQuantity, 0.0);
    EXPECT_EQ(item.unit, QStringLiteral("UND"));
    EXPECT_EQ(WarehouseRequestItem::fromRow(
                  withColumn(row, QStringLiteral("unit"), QStringLiteral("rollo")))
                  .unit,
              QStringLiteral("rollo"));
    EXPECT_THROW(
        WarehouseRequestItem::fromRow(withColumn(row, QStringLiteral("quantity"), QVariant())),
        TypeError);
}

Row catalogRow(const QString &type, const QVariant &code)
{
    return makeRow({{QStringLiteral("id"), QStringLiteral("cat-1")},
                    {QStringLiteral("branch_id"), QStringLiteral("br-1")},
                    {QStringLiteral("type"), type},
                    {QStringLiteral("name"), QStringLiteral("taladro percutor")},
                    {QStringLiteral("code"), code},
                    {QStringLiteral("quantity"), QVariant()},
                    {QStringLiteral("unit"), QStringLiteral("und")},
                    {QStringLiteral("status"), QVariant()}});
}

TEST(WarehouseCatalogItemRecord, ReadsRowWithDefaults)
{
    const WarehouseCatalogItem item =
        WarehouseCatalogItem::fromRow(catalogRow(QStringLiteral("TOOL"), QStringLiteral("t-01")));
    EXPECT_EQ(item.name, QStringLiteral("TALADRO PERCUTOR"));
    EXPECT_EQ(item.code, QStringLiteral("T-01"));
    EXPECT_EQ(item.unit, QStringLiteral("UND"));
    EXPECT_EQ(item.status, QStringLiteral("AVAILABLE"));
    EXPECT_EQ(item.statusLabel(), QStringLiteral("DISPONIBLE"));
    EXPECT_DOUBLE_EQ(item.quantity, 0.0);
    EXPECT_THROW(WarehouseCatalogItem::fromRow(withoutColumn(
                     catalogRow(QStringLiteral("TOOL"), QVariant()), QStringLiteral("branch_id"))),
                 TypeError);
}

TEST(WarehouseCatalogItemRecord, StatusLabels)
{
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("AVAILABLE"), QStringLiteral("DISPONIBLE")},
        {QStringLiteral("unavailable"), QStringLiteral("NO DISPONIBLE")},
        {QStringLiteral("REPAIR"), QStringLiteral("EN REPARACIÓN")},
        {QStringLiteral("OUT_OF_SERVICE"), QStringLiteral("FUERA DE SERVICIO")},
        {QStringLiteral("RETURNED"), QStringLiteral("DEVUELTO")},
        {QStringLiteral("ON_LOAN_TO_CLIENT"), QStringLiteral("ON LOAN TO CLIENT")},
    };
    for (const auto &[status, label] : cases) {
        SCOPED_TRACE(status.toStdString());
        EXPECT_EQ(
            WarehouseCatalogItem::fromRow(withColumn(catalogRow(QStringLiteral("TOOL"), QVariant()),
                                                     QStringLiteral("status"), status))
                .statusLabel(),
            label);
    }
}

TEST(WarehouseCatalogItemRecord, DisplayName)
{
    const struct
    {
        QString type;
        QVariant code;
        QString expected;
    } cases[] = {
        {QStringLiteral("VEHICLE"), QVariant(), QStringLiteral("SIN PLACA")},
        {QStringLiteral("VEHICLE"), QStringLiteral("   "), QStringLiteral("SIN PLACA")},
        {QStringLiteral("VEHICLE"), QStringLiteral(" abc123 "), QStringLiteral("ABC123")},
        {QStringLiteral("TOOL"), QStringLiteral("t-01"), QStringLiteral("TALADRO PERCUTOR · T-01")},
        {QStringLiteral("TOOL"), QStringLiteral(" t-01 "),
         QStringLiteral("TALADRO PERCUTOR ·  T-01 ")},
        {QStringLiteral("TOOL"), QStringLiteral("  "), QStringLiteral("TALADRO PERCUTOR")},
        {QStringLiteral("SUPPLY"), QVariant(), QStringLiteral("TALADRO PERCUTOR")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(WarehouseCatalogItem::fromRow(catalogRow(c.type, c.code)).displayName(),
                  c.expected);
    }
}

TEST(CoveredTaskCatalogItemRecord, UpperCasesCodesAndTrimsTexts)
{
    const Row row = makeRow({{QStringLiteral("id"), QStringLiteral("task-1")},
                             {QStringLiteral("branch_id"), QStringLiteral("br-1")},
                             {QStringLiteral("code"), QStringLiteral(" 12a ")},
                             {QStringLiteral("name"), QStringLiteral("poda de árboles")},
                             {QStringLiteral("description"), QStringLiteral("  con motosierra \n")},
                             {QStringLiteral("procedures"), QVariant()}});
    const CoveredTaskCatalogItem item = CoveredTaskCatalogItem::fromRow(row);
    EXPECT_EQ(item.code, QStringLiteral(" 12A "));
    EXPECT_EQ(item.name, QStringLiteral("PODA DE ÁRBOLES"));
    EXPECT_EQ(item.description, QStringLiteral("con motosierra"));
    EXPECT_EQ(item.procedures, QStringLiteral(""));
    EXPECT_EQ(item.knowledge, QStringLiteral(""));
    EXPECT_THROW(
        CoveredTaskCatalogItem::fromRow(withColumn(row, QStringLiteral("name"), integer(1))),
        TypeError);
    EXPECT_THROW(CoveredTaskCatalogItem::fromRow(withoutColumn(row, QStringLiteral("branch_id"))),
                 TypeError);
}

Row reviewRow()
{
    return makeRow({{QStringLiteral("id"), QStringLiteral("rv-1")},
                    {QStringLiteral("branch_id"), QStringLiteral("br-1")},
                    {QStringLiteral("module_code"), QStringLiteral("WAREHOUSE")},
                    {QStringLiteral("entity_type"), QStringLiteral("WAREHOUSE_REQUEST")},
                    {QStringLiteral("entity_id"), QStringLiteral("req-1")},
                    {QStringLiteral("reviewed_by_name"), QVariant()},
                    {QStringLiteral("latest_comment"), QStringLiteral("Falta firma")}});
}

TEST(AdminReviewRecord, StatusDefaultsToPending)
{
    const AdminReview review = AdminReview::fromRow(reviewRow());
    EXPECT_EQ(review.status, QStringLiteral("PENDING"));
    EXPECT_EQ(review.latestComment, QStringLiteral("Falta firma"));
    EXPECT_EQ(AdminReview::fromRow(
                  withColumn(reviewRow(), QStringLiteral("status"), QStringLiteral("APPROVED")))
                  .status,
              QStringLiteral("APPROVED"));
    for (const char *column : {"id", "branch_id", "module_code", "entity_type", "entity_id"}) {
        SCOPED_TRACE(column);
        EXPECT_THROW(AdminReview::fromRow(withoutColumn(reviewRow(), QString::fromLatin1(column))),
                     TypeError);
    }
    EXPECT_THROW(
        AdminReview::fromRow(withColumn(reviewRow(), QStringLiteral("reviewed_at"), integer(1))),
        TypeError);
}

TEST(AdminReviewCommentRecord, ReadsRow)
{
    const Row row =
        makeRow({{QStringLiteral("author_name"), QStringLiteral("íñigo")},
                 {QStringLiteral("comment"), QStringLiteral("Revisar cantidades")},
                 {QStringLiteral("created_at"), QStringLiteral("2025-03-07T10:00:00.000Z")}});
    const AdminReviewComment comment = AdminReviewComment::fromRow(row);
    EXPECT_EQ(comment.authorName, QStringLiteral("ÍÑIGO"));
    EXPECT_EQ(comment.comment, QStringLiteral("Revisar cantidades"));
    EXPECT_THROW(AdminReviewComment::fromRow(withoutColumn(row, QStringLiteral("comment"))),
                 TypeError);
}

} // namespace
