#pragma once

// Dispatches and returns of a request line, each kept as a movement of its
// own. Two devices that hand out goods under the same line while apart each
// add their movement; an exchange joins the two lists, so every movement
// counts once whatever order the devices exchange in. The line's
// dispatched_quantity and returned_quantity are the sums of its movements.

#include <QList>
#include <QString>
#include <QVariant>

namespace warehouse_movements {

// The column that holds a line's movements as JSON text:
// [{"id": "...", "kind": "DISPATCH" | "RETURN", "quantity": 3}, ...] by id.
inline const QString kColumn = QStringLiteral("quantity_movements_json");

struct Movement
{
    QString id;
    bool returned = false;
    double quantity = 0;
};

struct Totals
{
    double dispatched = 0;
    double returned = 0;
};

// The movements stored in the column. A line without any (written before
// movements were kept, or by a device that does not keep them) carries its
// totals as two movements with fixed ids, the same on every device, so that a
// line carried over on two devices counts its earlier totals once.
QList<Movement> movementsOf(const QVariant &text, const QVariant &dispatched,
                            const QVariant &returned);

// Both lists joined by id. A movement found on both sides with different
// quantities keeps the larger (only carried-over totals can differ).
QList<Movement> united(const QList<Movement> &a, const QList<Movement> &b);

// The sums of the movements, rounded; what was returned never exceeds what
// was dispatched.
Totals totalsOf(const QList<Movement> &movements);

// The column's text for the movements, ordered by id: the same movements give
// the same text on every device. NULL for none.
QVariant textOf(QList<Movement> movements);

// A new movement with a fresh id.
Movement newMovement(bool returned, double quantity);

} // namespace warehouse_movements
