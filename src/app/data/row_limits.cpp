#include "data/row_limits.h"

#include <QHash>

#include <cmath>

namespace row_limits {

const QString &quantityTooLarge()
{
    static const QString text = QStringLiteral("LA CANTIDAD NO PUEDE SUPERAR 1.000.000.000.");
    return text;
}

bool quantityAllowed(double quantity)
{
    return std::isfinite(quantity) && quantity >= 0 && quantity <= kMaxQuantity;
}

bool stockChangeAllowed(double change)
{
    return std::isfinite(change) && std::fabs(change) <= kMaxQuantity;
}

NumberRule numberRule(const QString &table, const QString &column)
{
    // table -> column -> rule, the warehouse stores' checks.
    static const QHash<QString, QHash<QString, NumberRule>> rules = {
        {QStringLiteral("warehouse_catalog_items"),
         {{QStringLiteral("quantity"), NumberRule::Stock},
          {QStringLiteral("safety_stock"), NumberRule::Signed}}},
        {QStringLiteral("warehouse_stock_entries"),
         {{QStringLiteral("quantity"), NumberRule::StockChange}}},
        {QStringLiteral("warehouse_request_items"),
         {{QStringLiteral("quantity"), NumberRule::NonNegative},
          {QStringLiteral("dispatched_quantity"), NumberRule::NonNegative},
          {QStringLiteral("returned_quantity"), NumberRule::NonNegative}}},
    };
    const auto table_ = rules.constFind(table);
    if (table_ == rules.cend())
        return NumberRule::Any;
    return table_->value(column, NumberRule::Any);
}

} // namespace row_limits
