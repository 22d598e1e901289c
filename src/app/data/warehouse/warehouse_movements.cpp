/*
 * Reads a line's movement text into a list, joins such lists, sums them and writes them back as
 * text. A change to a line runs in that order: movementsOf takes the stored text or, without a
 * usable one, the line's plain totals; newMovement supplies the entry to append; totalsOf and
 * textOf then give the figures and the text to store. Reading also passes through united, which
 * drops repeated ids and sorts. The functions share no state but the constant kinds and ids.
 */
#include "data/warehouse/warehouse_movements.h"

#include "data/local_database.h"
#include "data/warehouse/warehouse_support.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace warehouse_movements {

namespace {
const QString kDispatch = QStringLiteral("DISPATCH");
const QString kReturn = QStringLiteral("RETURN");
// The fixed ids of the totals a line held before it kept movements.
const QString kCarriedDispatch = QStringLiteral("carried-dispatch");
const QString kCarriedReturn = QStringLiteral("carried-return");

// Missing, NULL, non-numeric and infinite values become 0, so a damaged total yields no movement
// instead of a NaN that would spread through the sums.
double number(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    bool ok = false;
    const double n = value.toDouble(&ok);
    return ok && std::isfinite(n) ? n : 0;
}
} // namespace

QList<Movement> movementsOf(const QVariant &text, const QVariant &dispatched,
                            const QVariant &returned)
{
    QList<Movement> list;
    const QString stored = text.isNull() ? QString() : text.toString().trimmed();
    if (!stored.isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(stored.toUtf8());
        // An array is taken as it stands even when all its entries are dropped; the totals serve
        // only when the text is blank or not a JSON array.
        if (doc.isArray()) {
            for (const QJsonValue &value : doc.array()) {
                const QJsonObject object = value.toObject();
                const QString id = object.value(QStringLiteral("id")).toString();
                const QString kind = object.value(QStringLiteral("kind")).toString();
                const double quantity = object.value(QStringLiteral("quantity")).toDouble();
                // A missing quantity reads as 0 and is dropped here too.
                if (id.isEmpty() || (kind != kDispatch && kind != kReturn) ||
                    !std::isfinite(quantity) || !(quantity > 0))
                    continue;
                list.append({id, kind == kReturn, quantity});
            }
            return united({}, list);
        }
    }
    const double out = warehouse_support::roundQuantity(number(dispatched));
    const double back = warehouse_support::roundQuantity(number(returned));
    if (out > 0)
        list.append({kCarriedDispatch, false, out});
    if (back > 0)
        list.append({kCarriedReturn, true, back});
    return list;
}

QList<Movement> united(const QList<Movement> &a, const QList<Movement> &b)
{
    QHash<QString, Movement> byId;
    for (const QList<Movement> *side : {&a, &b}) {
        for (const Movement &movement : *side) {
            auto it = byId.find(movement.id);
            if (it == byId.end())
                byId.insert(movement.id, movement);
            else if (movement.quantity > it->quantity)
                *it = movement;
        }
    }
    // A hash has no fixed order, so the sort makes the result the same on each run.
    QList<Movement> list = byId.values();
    std::sort(list.begin(), list.end(),
              [](const Movement &x, const Movement &y) { return x.id < y.id; });
    return list;
}

Totals totalsOf(const QList<Movement> &movements)
{
    Totals totals;
    for (const Movement &movement : movements)
        (movement.returned ? totals.returned : totals.dispatched) += movement.quantity;
    totals.dispatched = warehouse_support::roundQuantity(totals.dispatched);
    // Devices apart can each return the same goods: 5 dispatched with returns of 3 and 4 gives 5
    // returned, not 7.
    totals.returned =
        warehouse_support::roundQuantity(std::min(totals.returned, totals.dispatched));
    return totals;
}

QVariant textOf(QList<Movement> movements)
{
    if (movements.isEmpty())
        return QVariant();
    std::sort(movements.begin(), movements.end(),
              [](const Movement &x, const Movement &y) { return x.id < y.id; });
    QJsonArray array;
    for (const Movement &movement : movements) {
        QJsonObject object;
        object.insert(QStringLiteral("id"), movement.id);
        object.insert(QStringLiteral("kind"), movement.returned ? kReturn : kDispatch);
        object.insert(QStringLiteral("quantity"),
                      warehouse_support::roundQuantity(movement.quantity));
        array.append(object);
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

Movement newMovement(bool returned, double quantity)
{
    return {LocalDatabase::newId(), returned, warehouse_support::roundQuantity(quantity)};
}

} // namespace warehouse_movements
