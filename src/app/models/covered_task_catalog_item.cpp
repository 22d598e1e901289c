/*
 * Builds catalog entries from rows, replacing null optional texts so that callers need no null
 * tests.
 */
#include "models/covered_task_catalog_item.h"

#include "base/row.h"
#include "models/record_support.h"

namespace {

// Spaces around the text are kept: " ab " becomes " AB ".
QString upperOrEmpty(const Row &row, const QString &column)
{
    const QString text = nullableUpperText(row, column);
    return text.isNull() ? QStringLiteral("") : text;
}

// Letter case is kept, and a text of spaces alone comes out empty, just like a missing one.
QString trimmedOrEmpty(const Row &row, const QString &column)
{
    const QString text = nullableText(row, column);
    return text.isNull() ? QStringLiteral("") : text.trimmed();
}

} // namespace

CoveredTaskCatalogItem CoveredTaskCatalogItem::fromRow(const Row &row)
{
    CoveredTaskCatalogItem item;
    item.id = requiredText(row, QStringLiteral("id"));
    // Checked for presence and type but not kept.
    requiredText(row, QStringLiteral("branch_id"));
    item.code = upperOrEmpty(row, QStringLiteral("code"));
    item.name = upperOrEmpty(row, QStringLiteral("name"));
    item.description = trimmedOrEmpty(row, QStringLiteral("description"));
    item.procedures = trimmedOrEmpty(row, QStringLiteral("procedures"));
    item.knowledge = trimmedOrEmpty(row, QStringLiteral("knowledge"));
    return item;
}
