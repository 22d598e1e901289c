#include "data/kept_statements.h"
#include "data/local_database.h"
#include "data/warehouse/warehouse_support.h"
#include "sync/merge/merge_rules.h"

#include <QHash>

#include <algorithm>

namespace syncmerge {

namespace {
const QString kNoticeDispatchedElsewhere = QStringLiteral(
    "EL PEDIDO YA HABÍA SIDO DESPACHADO EN OTRO DISPOSITIVO. SE CONSERVÓ EL DESPACHO Y NO SE "
    "APLICÓ TU EDICIÓN.");
const QString kNoticeOfflineDispatch = QStringLiteral(
    "SE RECIBIÓ UN DESPACHO REGISTRADO SIN CONEXIÓN. SE CONSERVÓ EL PEDIDO DESPACHADO Y SE "
    "DESCARTÓ LA EDICIÓN POSTERIOR.");

QVariant member(const Json &object, const char *name)
{
    const auto it = object.find(name);
    return it == object.end() ? QVariant() : jsonToValue(*it);
}

// The items whose stock entries here and in the sender's copy differ, with
// what the settling after the merge needs of them. A snapshot without the
// entries table says nothing of the sender's entries and leaves the stock alone.
void prepareStockMerge(Connection &sql, const Json &tables, const HeldSnapshotRows *held,
                       WarehouseMergeScope &scope)
{
    const auto entries = tables.find("warehouse_stock_entries");
    if (entries == tables.end() || !entries->is_array() ||
        !sql.tableExists(QStringLiteral("warehouse_stock_entries")))
        return;
    QHash<QString, QSet<QString>> sender;
    auto note = [&](const Json &entry) {
        if (!entry.is_object())
            return;
        const QString id = toText(member(entry, "id"));
        const QString item = toText(member(entry, "catalog_item_id"));
        if (!id.isNull() && !item.isNull())
            sender[item].insert(id);
    };
    for (const Json &entry : *entries)
        note(entry);
    if (held) {
        for (const auto &[position, text] : *held)
            note(Json::parse(text.begin(), text.end(), nullptr, false));
    }

    QHash<QString, QHash<QString, double>> local;
    Statement all(sql, QStringLiteral(
                           "SELECT id, catalog_item_id, quantity FROM warehouse_stock_entries"));
    while (all.step())
        local[toText(all.column(1))].insert(toText(all.column(0)), toNumber(all.column(2)));
    // Only the items the sender's copy carries are judged: a copy of changes
    // carries an item with all its entries or not at all (a whole snapshot
    // carries every item).
    QSet<QString> carried(sender.keyBegin(), sender.keyEnd());
    if (const auto rows = tables.find("warehouse_catalog_items");
        rows != tables.end() && rows->is_array()) {
        for (const Json &item : *rows) {
            if (item.is_object())
                carried.insert(toText(member(item, "id")));
        }
    }
    for (auto it = local.begin(); it != local.end();)
        it = carried.contains(it.key()) ? std::next(it) : local.erase(it);

    QSet<QString> items;
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        const QSet<QString> &theirs = sender.value(it.key());
        for (auto entry = it->cbegin(); entry != it->cend(); ++entry) {
            if (!theirs.contains(entry.key())) {
                items.insert(it.key());
                break;
            }
        }
    }
    for (auto it = sender.cbegin(); it != sender.cend(); ++it) {
        const QHash<QString, double> mine = local.value(it.key());
        for (const QString &id : *it) {
            if (!mine.contains(id)) {
                items.insert(it.key());
                break;
            }
        }
    }
    Statement row(sql, QStringLiteral(
                           "SELECT quantity, updated_at FROM warehouse_catalog_items WHERE id = ?"));
    for (const QString &item : std::as_const(items)) {
        row.reset();
        row.bind(1, item);
        if (!row.step())
            continue; // new here: the incoming row counts every entry it brings
        WarehouseMergeScope::StockBefore before;
        before.quantity = row.column(0);
        before.updatedAt = row.column(1);
        before.entries = local.value(item);
        before.senderEntries = sender.value(item);
        scope.stock.insert(item, before);
    }
}

// The movements of the request lines on both sides, read before any row is
// written: whichever copy of a line wins, the dispatches and returns of the
// other are added to it afterwards.
void prepareMovementMerge(Connection &sql, const Json &tables, WarehouseMergeScope &scope)
{
    const auto items = tables.find("warehouse_request_items");
    if (items == tables.end() || !items->is_array() ||
        !sql.tableExists(QStringLiteral("warehouse_request_items")) ||
        !sql.columnNames(QStringLiteral("warehouse_request_items"))
             .contains(warehouse_movements::kColumn))
        return;
    const std::string column = warehouse_movements::kColumn.toStdString();
    for (const Json &line : *items) {
        if (!line.is_object() || !line.contains(column))
            continue;
        const QString id = toText(member(line, "id"));
        if (id.isNull())
            continue;
        QList<warehouse_movements::Movement> movements = warehouse_movements::movementsOf(
            member(line, column.c_str()), member(line, "dispatched_quantity"),
            member(line, "returned_quantity"));
        if (movements.isEmpty())
            continue;
        auto it = scope.incomingMovements.find(id);
        if (it == scope.incomingMovements.end())
            scope.incomingMovements.insert(id, std::move(movements));
        else
            *it = warehouse_movements::united(*it, movements);
    }
    if (scope.incomingMovements.isEmpty())
        return;
    Statement local(sql, QStringLiteral("SELECT id, %1, dispatched_quantity, returned_quantity "
                                        "FROM warehouse_request_items WHERE "
                                        "%1 IS NOT NULL OR dispatched_quantity > 0 OR "
                                        "returned_quantity > 0")
                             .arg(warehouse_movements::kColumn));
    while (local.step()) {
        QList<warehouse_movements::Movement> movements =
            warehouse_movements::movementsOf(local.column(1), local.column(2), local.column(3));
        if (!movements.isEmpty())
            scope.localMovements.insert(toText(local.column(0)), std::move(movements));
    }
}

// Each line the sender carries with movements gets those of both copies, and
// totals that are their sums.
void settleWarehouseMovements(Connection &sql, const WarehouseMergeScope &scope)
{
    if (scope.incomingMovements.isEmpty())
        return;
    Statement read(sql, QStringLiteral("SELECT %1, dispatched_quantity, returned_quantity "
                                       "FROM warehouse_request_items WHERE id = ?")
                            .arg(warehouse_movements::kColumn));
    Statement write(sql, QStringLiteral("UPDATE warehouse_request_items SET %1 = ?, "
                                        "dispatched_quantity = ?, returned_quantity = ? "
                                        "WHERE id = ?")
                             .arg(warehouse_movements::kColumn));
    for (auto it = scope.incomingMovements.cbegin(); it != scope.incomingMovements.cend(); ++it) {
        read.reset();
        read.bind(1, it.key());
        if (!read.step())
            continue;
        const QVariant storedText = read.column(0);
        const QVariant storedDispatched = read.column(1);
        const QVariant storedReturned = read.column(2);
        const QList<warehouse_movements::Movement> all = warehouse_movements::united(
            warehouse_movements::united(*it, scope.localMovements.value(it.key())),
            warehouse_movements::movementsOf(storedText, storedDispatched, storedReturned));
        const QVariant text = warehouse_movements::textOf(all);
        const warehouse_movements::Totals totals = warehouse_movements::totalsOf(all);
        if (toText(text) == toText(storedText) && !storedDispatched.isNull() &&
            !storedReturned.isNull() && toNumber(storedDispatched) == totals.dispatched &&
            toNumber(storedReturned) == totals.returned)
            continue;
        write.reset();
        write.bindAll({text, totals.dispatched, totals.returned, it.key()});
        write.execute();
    }
}
} // namespace

WarehouseMergeScope prepareWarehouseMerge(LocalDatabase &db, const Json &tables, bool canonical,
                                          const HeldSnapshotRows *heldStockEntries)
{
    WarehouseMergeScope scope;
    prepareStockMerge(db.db(), tables, heldStockEntries, scope);
    prepareMovementMerge(db.db(), tables, scope);
    const auto requests = tables.find("warehouse_requests");
    const auto items = tables.find("warehouse_request_items");
    if (requests == tables.end() || !requests->is_array() || items == tables.end() ||
        !items->is_array())
        return scope;
    Connection &sql = db.db();
    if (!sql.tableExists(QStringLiteral("warehouse_requests")) ||
        !sql.tableExists(QStringLiteral("warehouse_request_items")))
        return scope;

    QHash<QString, QList<const Json *>> incomingLines;
    for (const Json &line : *items) {
        if (!line.is_object())
            continue;
        const QString requestId = toText(member(line, "request_id"));
        incomingLines[requestId.isNull() ? QString() : requestId].append(&line);
    }

    Statement localRequest(
        sql, QStringLiteral("SELECT status, edit_revision FROM warehouse_requests WHERE id = ?"));
    Statement localLines(
        sql, QStringLiteral(
                 "SELECT id, dispatched_quantity, returned_quantity FROM warehouse_request_items "
                 "WHERE request_id = ?"));
    // Lines that an equipment receipt names stay: the receipt's reference would
    // fail and take the whole merge down with it. The incoming copy of such a
    // line is written over it like any other.
    const bool receipts = sql.tableExists(QStringLiteral("warehouse_equipment_receipts"));
    Statement dropLines(
        sql, receipts ? QStringLiteral("DELETE FROM warehouse_request_items WHERE request_id = ? "
                                       "AND NOT EXISTS (SELECT 1 FROM warehouse_equipment_receipts q "
                                       "WHERE q.request_item_id = warehouse_request_items.id)")
                      : QStringLiteral("DELETE FROM warehouse_request_items WHERE request_id = ?"));

    for (const Json &request : *requests) {
        if (!request.is_object())
            continue;
        const QString id = toText(member(request, "id"));
        if (id.isNull())
            continue;
        scope.incomingRequestIds.insert(id);
        localRequest.reset();
        localRequest.bind(1, id);
        if (!localRequest.step())
            continue;
        const Row local = localRequest.row();
        const bool localClosed = local.text(QStringLiteral("status")) == QLatin1String("CLOSED");
        const bool incomingClosed = toText(member(request, "status")) == QLatin1String("CLOSED");
        const qint64 l = toInteger(local.value(QStringLiteral("edit_revision")));
        const qint64 t = toInteger(member(request, "edit_revision"));

        const QList<const Json *> lines = incomingLines.value(id);
        bool incomingDispatched = false;
        for (const Json *line : lines)
            incomingDispatched |= toNumber(member(*line, "dispatched_quantity")) > 0;

        bool localDispatched = false;
        bool localAhead = false;
        localLines.reset();
        localLines.bind(1, id);
        while (localLines.step()) {
            const Row line = localLines.row();
            const double dispatched = toNumber(line.value(QStringLiteral("dispatched_quantity")));
            const double returned = toNumber(line.value(QStringLiteral("returned_quantity")));
            localDispatched |= dispatched > 0;
            const QString lineId = toText(line.value(QStringLiteral("id")));
            double otherDispatched = 0;
            double otherReturned = 0;
            for (const Json *incoming : lines) {
                if (toText(member(*incoming, "id")) == lineId) {
                    otherDispatched = toNumber(member(*incoming, "dispatched_quantity"));
                    otherReturned = toNumber(member(*incoming, "returned_quantity"));
                    break;
                }
            }
            localAhead |= dispatched > otherDispatched || returned > otherReturned;
        }
        const bool w = incomingDispatched && !localDispatched && t < l;

        auto deleteLocalLines = [&] {
            dropLines.reset();
            dropLines.bind(1, id);
            dropLines.execute();
        };
        auto notice = [&](const QString &text) {
            db.writeSetting(QStringLiteral("warehouse_edit_notice:") + id, text);
        };

        if (localClosed && !incomingClosed) {
            scope.keepLocalIds.insert(id);
            continue;
        }
        if (incomingClosed && !localClosed)
            scope.takeIncomingIds.insert(id);
        if (canonical) {
            // A dispatch made here that the master's copy does not carry yet is
            // kept whatever the revisions say: the next upload takes it to the
            // master, whose merge keeps it in turn.
            if (!incomingDispatched && (t < l || localDispatched)) {
                scope.keepLocalIds.insert(id);
            } else if (t == l && localAhead) {
                scope.keepLocalIds.insert(id);
            } else if (w) {
                notice(kNoticeDispatchedElsewhere);
                deleteLocalLines();
            } else {
                deleteLocalLines();
            }
        } else {
            if (w) {
                notice(kNoticeOfflineDispatch);
                deleteLocalLines();
                scope.takeIncomingIds.insert(id);
            } else if (localDispatched && t != l) {
                scope.keepLocalIds.insert(id);
            } else if (t < l) {
                scope.keepLocalIds.insert(id);
            } else if (t > l) {
                scope.takeIncomingIds.insert(id);
            }
        }
    }
    return scope;
}

bool canMergeWarehouseLine(Connection &sql, Row &line, bool canonical,
                           const WarehouseMergeScope &scope)
{
    if (canonical) {
        // The master's copy wins. A request row the answer leaves out is
        // either held here as the master holds it, or changed here while the
        // master answered and kept for the next exchange; a line of a newer
        // revision than that kept request belongs to an edit of the master's
        // copy, and taking it alone would join two copies that went apart
        // into one neither node made. It comes again with its request.
        const QString request = toText(line.value(QStringLiteral("request_id")));
        if (scope.incomingRequestIds.contains(request))
            return true;
        const Row held = queryOneKept(
            sql, QStringLiteral("SELECT edit_revision FROM warehouse_requests WHERE id = ?"),
            {request});
        return held.isEmpty() || toInteger(line.value(QStringLiteral("edit_revision"))) <=
                                     toInteger(held.value(QStringLiteral("edit_revision")));
    }
    // The request's revision and the local copy of the line in one read.
    const Row found = sql.queryOne(
        QStringLiteral("SELECT r.edit_revision AS request_revision, l.id AS local_id, "
                       "l.edit_revision, l.quantity, l.item_type, l.item_name, l.unit, "
                       "l.catalog_item_id, l.deleted_at, l.dispatched_quantity, "
                       "l.returned_quantity, l.%1 FROM warehouse_requests r "
                       "LEFT JOIN warehouse_request_items l ON l.id = ? WHERE r.id = ?")
            .arg(warehouse_movements::kColumn),
        {line.value(QStringLiteral("id")), line.value(QStringLiteral("request_id"))});
    if (found.isEmpty())
        return false;
    // An edit stamps only the lines it writes, so a line may carry an older
    // revision than its request and still be current. A line is stale only
    // when it comes from a revision this node does not have yet, or is older
    // than the local copy of the same line.
    const qint64 revision = toInteger(line.value(QStringLiteral("edit_revision")));
    if (revision > toInteger(found.value(QStringLiteral("request_revision"))))
        return false;
    if (found.isNull(QStringLiteral("local_id")))
        return true;
    const Row &local = found;
    if (revision < toInteger(local.value(QStringLiteral("edit_revision"))))
        return false;
    const double localDispatched = toNumber(local.value(QStringLiteral("dispatched_quantity")));
    if (!(localDispatched > 0))
        return true;
    for (const char *column :
         {"quantity", "item_type", "item_name", "unit", "catalog_item_id", "deleted_at"}) {
        const QString name = QString::fromLatin1(column);
        if (local.contains(name))
            line.set(name, local.value(name));
    }
    const double localReturned = toNumber(local.value(QStringLiteral("returned_quantity")));
    // The line keeps the movements of both copies whichever one is written: a
    // copy edited later elsewhere, without the dispatches made here, must not
    // wipe them (the settling after the merge would then count them again as
    // totals carried over).
    if (line.contains(warehouse_movements::kColumn))
        line.set(warehouse_movements::kColumn,
                 warehouse_movements::textOf(warehouse_movements::united(
                     warehouse_movements::movementsOf(
                         local.value(warehouse_movements::kColumn),
                         local.value(QStringLiteral("dispatched_quantity")),
                         local.value(QStringLiteral("returned_quantity"))),
                     warehouse_movements::movementsOf(
                         line.value(warehouse_movements::kColumn),
                         line.value(QStringLiteral("dispatched_quantity")),
                         line.value(QStringLiteral("returned_quantity"))))));
    const double inDispatched = toNumber(line.value(QStringLiteral("dispatched_quantity")));
    const double inReturned = toNumber(line.value(QStringLiteral("returned_quantity")));
    line.set(QStringLiteral("dispatched_quantity"), std::max(localDispatched, inDispatched));
    line.set(QStringLiteral("returned_quantity"), std::max(localReturned, inReturned));
    return true;
}

std::optional<bool> keepWarehouseLineQuantities(Connection &sql, const Row &line)
{
    // Two copies of a request that went apart (an edit on one node, dispatches
    // on another) keep one copy of the request, but goods handed out or taken
    // back under the other are real all the same: its lines carry them over,
    // and a line that carries goods stays live even where an edit removed it.
    const double dispatched = toNumber(line.value(QStringLiteral("dispatched_quantity")));
    const double returned = toNumber(line.value(QStringLiteral("returned_quantity")));
    if (!(dispatched > 0) && !(returned > 0))
        return false;
    const Row local = sql.queryOne(
        QStringLiteral("SELECT dispatched_quantity, returned_quantity, deleted_at, %1 FROM "
                       "warehouse_request_items WHERE id = ?")
            .arg(warehouse_movements::kColumn),
        {line.value(QStringLiteral("id"))});
    if (local.isEmpty())
        return std::nullopt;
    const double localDispatched = toNumber(local.value(QStringLiteral("dispatched_quantity")));
    const double localReturned = toNumber(local.value(QStringLiteral("returned_quantity")));
    if (!(dispatched > localDispatched) && !(returned > localReturned) &&
        local.isNull(QStringLiteral("deleted_at")))
        return false;
    // A sender that keeps movements gives its own: the line takes those of
    // both copies and totals that are their sums, so that the settling after
    // the merge finds nothing it could count twice. A sender without them
    // gives totals alone, and the higher of each stays.
    QVariant movements = local.value(warehouse_movements::kColumn);
    warehouse_movements::Totals totals{std::max(dispatched, localDispatched),
                                       std::max(returned, localReturned)};
    if (line.contains(warehouse_movements::kColumn)) {
        const QList<warehouse_movements::Movement> all = warehouse_movements::united(
            warehouse_movements::movementsOf(movements, local.value(QStringLiteral("dispatched_quantity")),
                                             local.value(QStringLiteral("returned_quantity"))),
            warehouse_movements::movementsOf(line.value(warehouse_movements::kColumn),
                                             line.value(QStringLiteral("dispatched_quantity")),
                                             line.value(QStringLiteral("returned_quantity"))));
        movements = warehouse_movements::textOf(all);
        totals = warehouse_movements::totalsOf(all);
    }
    sql.execute(QStringLiteral("UPDATE warehouse_request_items SET dispatched_quantity = ?, "
                               "returned_quantity = ?, %1 = ?, deleted_at = NULL WHERE id = ?")
                    .arg(warehouse_movements::kColumn),
                {totals.dispatched, totals.returned, movements, line.value(QStringLiteral("id"))});
    return true;
}

void settleWarehouseStock(Connection &sql, const WarehouseMergeScope &scope)
{
    settleWarehouseMovements(sql, scope);
    if (scope.stock.isEmpty())
        return;
    Statement row(sql, QStringLiteral(
                           "SELECT quantity, updated_at FROM warehouse_catalog_items WHERE id = ?"));
    Statement entries(sql, QStringLiteral("SELECT id, quantity FROM warehouse_stock_entries "
                                          "WHERE catalog_item_id = ?"));
    Statement add(sql, QStringLiteral("UPDATE warehouse_catalog_items SET quantity = %1 WHERE id = ?")
                           .arg(warehouse_support::roundedSql(QStringLiteral("quantity + ?"))));
    for (auto it = scope.stock.cbegin(); it != scope.stock.cend(); ++it) {
        const WarehouseMergeScope::StockBefore &before = *it;
        row.reset();
        row.bind(1, it.key());
        if (!row.step())
            continue;
        const bool replaced = toText(row.column(0)) != toText(before.quantity) ||
                              toText(row.column(1)) != toText(before.updatedAt);
        double unseen = 0;
        if (replaced) {
            // The sender's row won: it lacks what was received or moved here only.
            for (auto entry = before.entries.cbegin(); entry != before.entries.cend(); ++entry)
                if (!before.senderEntries.contains(entry.key()))
                    unseen += entry.value();
        } else {
            // The local row stayed: it lacks the entries that came in (those the
            // merge wrote; a refused one moved nothing).
            entries.reset();
            entries.bind(1, it.key());
            while (entries.step())
                if (!before.entries.contains(toText(entries.column(0))))
                    unseen += toNumber(entries.column(1));
        }
        if (warehouse_support::roundQuantity(unseen) == 0)
            continue;
        add.reset();
        add.bindAll({unseen, it.key()});
        add.execute();
    }
}

void recomputeWarehouseRequestStatus(Connection &sql)
{
    if (!sql.tableExists(QStringLiteral("warehouse_requests")) ||
        !sql.tableExists(QStringLiteral("warehouse_request_items")))
        return;
    const bool lineDeletion = sql.columnNames(QStringLiteral("warehouse_request_items"))
                                  .contains(QStringLiteral("deleted_at"));
    const QString live = lineDeletion ? QStringLiteral(" AND i.deleted_at IS NULL") : QString();
    const QString status =
        QStringLiteral("CASE WHEN "
                       "(SELECT COALESCE(SUM(i.quantity), 0) FROM warehouse_request_items i "
                       " WHERE i.request_id = warehouse_requests.id%1) <= "
                       "(SELECT COALESCE(SUM(i.dispatched_quantity), 0) FROM "
                       "warehouse_request_items i "
                       " WHERE i.request_id = warehouse_requests.id%1) + 0.0000001 "
                       "THEN 'COMPLETED' ELSE 'PARTIAL' END")
            .arg(live);
    // A request waiting for its total return keeps that state: the recount
    // would otherwise hide the pending confirmation after every exchange.
    // Runs after every merge: only the requests whose state changes are
    // written, so a merge that touched none leaves the table as it was.
    executeKept(sql, QStringLiteral("UPDATE warehouse_requests SET status = %1 "
                                    "WHERE COALESCE(status, '') NOT IN ('CANCELLED', 'CLOSED', "
                                    "'RETURN_DELETE_PENDING') "
                                    "AND EXISTS (SELECT 1 FROM warehouse_request_items i "
                                    " WHERE i.request_id = warehouse_requests.id "
                                    "AND i.dispatched_quantity > 0) "
                                    "AND status IS NOT %1")
                         .arg(status));
}

} // namespace syncmerge
