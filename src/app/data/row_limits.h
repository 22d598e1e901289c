#pragma once

// What the program ever writes in the cells of its tables: the bounds the
// stores check before they write, kept in one place per table so that the
// master's merge of a peer's rows refuses exactly what no store would have
// written (see sync/merge/merge_row_limits.h).

#include <QString>

namespace row_limits {

// The largest quantity a warehouse form accepts: item totals, stock received
// or removed, request lines, dispatches and returns.
inline constexpr double kMaxQuantity = 1000000000.0;
const QString &quantityTooLarge(); // "LA CANTIDAD NO PUEDE SUPERAR 1.000.000.000."

// A stored quantity a store may write: finite, not negative, within kMaxQuantity.
bool quantityAllowed(double quantity);
// A change of stock (an entry): finite and within kMaxQuantity either way.
bool stockChangeAllowed(double change);

// The largest text cell (UTF-8 bytes) any form, import or signature pad
// writes: the longest typed text is far below it, and a signature at its
// limit of points takes about half of it.
inline constexpr qsizetype kMaxTextBytes = 1024 * 1024;

// How a numeric column of a synchronised table is bounded.
enum class NumberRule {
    Any,         // finite
    Signed,      // finite, within kMaxQuantity either way
    NonNegative, // finite, 0 .. kMaxQuantity
    Stock,       // an item's stock: Signed, below zero only as the merge allows
    StockChange, // a stock entry: Signed, taken out only as the merge allows
};
// The rule of a column; Any for a column without one.
NumberRule numberRule(const QString &table, const QString &column);

} // namespace row_limits
