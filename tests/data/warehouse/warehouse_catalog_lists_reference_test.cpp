// The catalog lists (inventory, supply, tool and equipment rows) against a
// plain reference computed here line by line from the stored rows, on a branch
// whose lines cover the awkward cases: units out in the field, returned,
// received through a receipt, never dispatched, over-returned, lines and
// requests marked deleted, another branch's requests, observations by known and
// unknown writers, requesters missing from the users table.

#include "warehouse_fixture.h"

#include <QHash>
#include <QMap>

#include <algorithm>
#include <optional>

namespace {

constexpr double kOut = 0.0000001;

// One request line as the reference reads it, with its request.
struct LineFacts
{
    QString item;
    QString branch;
    bool lineLive = true;
    bool requestLive = true;
    double out = 0;
    QString requester;
    QString movedAt;
    QString observation;
    QString observationAt;
    QString observationBy;
    QString observedAt;
};

class WarehouseCatalogListsReferenceTest : public WarehouseTest
{
protected:
    void SetUp() override
    {
        WarehouseTest::SetUp();
        addUser(QStringLiteral("ana"), QStringLiteral("WORKER"), branchId, {},
                QStringLiteral("ANA RÍOS"));
        addUser(QStringLiteral("beto"), QStringLiteral("WORKER"), branchId, {},
                QStringLiteral("BETO PAZ"));
        addUser(QStringLiteral("caro"), QStringLiteral("WORKER"), otherBranchId, {},
                QStringLiteral("CARO LUNA"));
        seed();
    }

    QString request(const QString &branch, const QString &requester, const QString &at,
                    bool deleted = false)
    {
        const QString id = addRequest(branch, requester, QStringLiteral("PARTIAL"), QString(),
                                      deleted);
        sql().execute(QStringLiteral("UPDATE warehouse_requests SET created_at = ?, "
                                     "updated_at = ? WHERE id = ?"),
                      {at, at, id});
        return id;
    }

    // A line of the request for the item, moved at `at` (blank: the request's times count).
    QString line(const QString &requestId, const QString &item, double dispatched,
                 double returned, const QString &at, bool deleted = false)
    {
        const QString id = addLine(requestId, item, 1, dispatched, returned, deleted,
                                   QStringLiteral("EQUIPMENT"));
        sql().execute(QStringLiteral("UPDATE warehouse_request_items SET updated_at = ? WHERE id = ?"),
                      {at.isNull() ? QVariant() : QVariant(at), id});
        return id;
    }

    void observe(const QString &lineId, const QString &text, const QString &by, const QVariant &at)
    {
        sql().execute(QStringLiteral("UPDATE warehouse_request_items SET receipt_observation = ?, "
                                     "receipt_observation_by = ?, receipt_observation_at = ? "
                                     "WHERE id = ?"),
                      {text, by, at, lineId});
    }

    void seed()
    {
        const QString t1 = QStringLiteral("2026-03-01T08:00:00.000Z");
        const QString t2 = QStringLiteral("2026-03-02T08:00:00.000Z");
        const QString t3 = QStringLiteral("2026-03-03T08:00:00.000Z");
        const QString t4 = QStringLiteral("2026-03-04T08:00:00.000Z");
        const QString t5 = QStringLiteral("2026-03-05T08:00:00.000Z");
        const QString mine1 = request(branchId, QStringLiteral("ana"), t1);
        const QString mine2 = request(branchId, QStringLiteral("beto"), t2);
        const QString gone = request(branchId, QStringLiteral("beto"), t5, true);
        const QString theirs = request(otherBranchId, QStringLiteral("caro"), t4);
        // A requester the users table does not know (a file written without
        // the key checks).
        sql().exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
        const QString stranger = request(branchId, QStringLiteral("nadie"), t5);
        sql().exec(QStringLiteral("PRAGMA foreign_keys = ON"));

        auto unit = [&](const QString &name, const QString &code) {
            return addItem(branchId, QStringLiteral("EQUIPMENT"), name, code, 1);
        };
        // Out with Ana, then a later line with Beto: Beto is responsible.
        const QString pump = unit(QStringLiteral("BOMBA"), QStringLiteral("E-0001"));
        line(mine1, pump, 1, 0, t1);
        line(mine2, pump, 1, 0, t3);
        // Out, then all of it back: nothing in the field, nobody responsible.
        const QString drill = unit(QStringLiteral("TALADRO PERCUTOR"), QStringLiteral("E-0002"));
        line(mine1, drill, 2, 2, t2);
        // Out on a deleted line and on a deleted request: neither counts.
        const QString saw = unit(QStringLiteral("SIERRA"), QString());
        line(mine1, saw, 1, 0, t3, true);
        line(gone, saw, 1, 0, t5);
        // Out with the other branch (its person shows, its quantity does not)
        // and an older line of this branch.
        const QString crane = unit(QStringLiteral("GRÚA"), QStringLiteral("E-0004"));
        line(theirs, crane, 1, 0, t4);
        line(mine1, crane, 1, 0, t1);
        // Handed out through a receipt (received) and through a cancelled one.
        const QString welder = unit(QStringLiteral("SOLDADOR"), QStringLiteral("E-0005"));
        const QString receiptLine = line(mine2, welder, 0, 0, t2);
        addReceipt(mine2, receiptLine, welder, QStringLiteral("beto"), QStringLiteral("RECEIVED"),
                   t3);
        sql().execute(QStringLiteral("UPDATE warehouse_equipment_receipts SET result_message = "
                                     "'RECIBIDO SIN NOVEDAD' WHERE equipment_id = ?"),
                      {welder});
        const QString mixer = unit(QStringLiteral("MEZCLADORA"), QStringLiteral("E-0006"));
        addReceipt(mine2, receiptLine, mixer, QStringLiteral("ana"), QStringLiteral("CANCELLED"),
                   t3);
        // Observed lines: a later one by an unknown writer without its own
        // time, an older one by Ana; a returned line's observation never shows.
        const QString lamp = unit(QStringLiteral("LÁMPARA"), QStringLiteral("E-0007"));
        observe(line(mine1, lamp, 1, 0, t1), QStringLiteral("SIN BOMBILLO"), QStringLiteral("ana"),
                t2);
        observe(line(mine2, lamp, 1, 0, t4), QStringLiteral("  RAYADA  "), QStringLiteral("x"),
                QVariant());
        observe(line(mine2, lamp, 1, 1, t5), QStringLiteral("DEVUELTA"), QStringLiteral("ana"), t5);
        // Requested only; over-returned; out with an unknown requester after Ana;
        // a line without its own time (the request's times count).
        const QString idle = unit(QStringLiteral("ANDAMIO"), QStringLiteral("E-0008"));
        line(mine1, idle, 0, 0, t1);
        const QString odd = unit(QStringLiteral("COMPRESOR"), QStringLiteral("E-0009"));
        line(mine1, odd, 1, 3, t1);
        const QString hoist = unit(QStringLiteral("DIFERENCIAL"), QStringLiteral("E-0010"));
        line(mine1, hoist, 1, 0, t1);
        line(stranger, hoist, 1, 0, t5);
        const QString jack = unit(QStringLiteral("GATO"), QStringLiteral("E-0011"));
        line(mine2, jack, 1, 0, QString());
        line(mine1, jack, 1, 0, QStringLiteral("  "));
        // A unit nobody asked for, a deleted unit and one of the other branch.
        unit(QStringLiteral("BARRENO"), QString());
        setItem(unit(QStringLiteral("BORRADO"), QStringLiteral("E-0012")), QStringLiteral("deleted_at"),
                t1);
        addItem(otherBranchId, QStringLiteral("EQUIPMENT"), QStringLiteral("AJENO"), QString(), 1);

        // Supplies and tools with the same shapes of lines.
        const QString cable =
            addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("CABLE"), QString(), 50);
        line(mine1, cable, 10, 2.5, t1);
        line(mine2, cable, 4, 0, t2, true);
        line(gone, cable, 7, 0, t5);
        line(theirs, cable, 9, 0, t4);
        const QString hammer =
            addItem(branchId, QStringLiteral("TOOL"), QStringLiteral("MARTILLO"), QString(), 6);
        line(mine1, hammer, 3, 3, t1);
        line(mine2, hammer, 2, 0, t2);
        addItem(branchId, QStringLiteral("TOOL"), QStringLiteral("alicate"), QString(), 2);
    }

    // Every line of every request, as the reference walks them.
    QList<LineFacts> lines()
    {
        QList<LineFacts> facts;
        for (const Row &row : sql().query(QStringLiteral(
                 "SELECT l.*, r.branch_id AS request_branch, r.deleted_at AS request_deleted, "
                 "r.requested_by, r.updated_at AS request_updated, r.created_at AS request_created "
                 "FROM warehouse_request_items l JOIN warehouse_requests r ON r.id = l.request_id "
                 "ORDER BY l.rowid"))) {
            LineFacts f;
            f.item = row.text(QStringLiteral("catalog_item_id"));
            f.branch = row.text(QStringLiteral("request_branch"));
            f.lineLive = row.isNull(QStringLiteral("deleted_at"));
            f.requestLive = row.isNull(QStringLiteral("request_deleted"));
            f.out = row.value(QStringLiteral("dispatched_quantity")).toDouble() -
                    row.value(QStringLiteral("returned_quantity")).toDouble();
            f.requester = row.text(QStringLiteral("requested_by"));
            const QString lineAt = row.text(QStringLiteral("updated_at")).trimmed();
            const QString requestAt = row.text(QStringLiteral("request_updated")).trimmed();
            f.movedAt = !lineAt.isEmpty()       ? row.text(QStringLiteral("updated_at"))
                        : !requestAt.isEmpty() ? row.text(QStringLiteral("request_updated"))
                                               : row.text(QStringLiteral("request_created"));
            f.observation = row.text(QStringLiteral("receipt_observation"));
            f.observationAt = row.text(QStringLiteral("receipt_observation_at"));
            f.observationBy = row.text(QStringLiteral("receipt_observation_by"));
            for (const char *column : {"receipt_observation_at", "updated_at", "request_updated",
                                       "request_created"})
                if (!row.isNull(QString::fromLatin1(column))) {
                    f.observedAt = row.text(QString::fromLatin1(column));
                    break;
                }
            facts.append(f);
        }
        return facts;
    }

    QHash<QString, QString> userNames()
    {
        QHash<QString, QString> names;
        for (const Row &row : sql().query(QStringLiteral("SELECT id, full_name FROM users")))
            names.insert(row.text(QStringLiteral("id")), row.text(QStringLiteral("full_name")));
        return names;
    }

    // The branch's live items of a kind, by name or by code (or name) as the list orders them.
    QList<Row> items(const QString &type)
    {
        return sql().query(QStringLiteral("SELECT * FROM warehouse_catalog_items WHERE branch_id = ? "
                                          "AND type = ? AND deleted_at IS NULL"),
                           {branchId, type});
    }

    double committed(const QString &item, bool liveLinesOnly)
    {
        double sum = 0;
        for (const LineFacts &f : lines())
            if (f.item == item && f.requestLive && f.branch == branchId &&
                (f.lineLive || !liveLinesOnly))
                sum += f.out;
        return sum;
    }
};

// Compares the figures of the store's rows with the reference's, row by row in order.
void expectSameRows(const QList<Row> &actual, const QList<Row> &expected,
                    const QStringList &columns)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (int i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(expected[i].text(QStringLiteral("name")).toStdString());
        EXPECT_EQ(actual[i].text(QStringLiteral("id")), expected[i].text(QStringLiteral("id")));
        for (const QString &column : columns) {
            SCOPED_TRACE(column.toStdString());
            const QVariant a = actual[i].value(column);
            const QVariant e = expected[i].value(column);
            if (e.typeId() == QMetaType::Double)
                EXPECT_NEAR(a.toDouble(), e.toDouble(), 1e-9);
            else
                EXPECT_EQ(a.toString(), e.toString());
        }
    }
}

TEST_F(WarehouseCatalogListsReferenceTest, EquipmentRowsMatchTheReference)
{
    const QList<LineFacts> all = lines();
    const QHash<QString, QString> names = userNames();
    QList<Row> expected;
    for (Row row : items(QStringLiteral("EQUIPMENT"))) {
        const QString id = row.text(QStringLiteral("id"));
        double field = 0;
        std::optional<LineFacts> latest;
        std::optional<LineFacts> observed;
        for (const LineFacts &f : all) {
            if (f.item != id || !f.lineLive || !f.requestLive)
                continue;
            if (f.branch == branchId)
                field += f.out;
            if (f.out <= kOut)
                continue;
            if (names.contains(f.requester) && (!latest || f.movedAt > latest->movedAt))
                latest = f;
            if (!f.observation.trimmed().isEmpty() &&
                (!observed || f.observedAt > observed->observedAt))
                observed = f;
        }
        row.set(QStringLiteral("field_quantity"), field);
        row.set(QStringLiteral("responsible_name"),
                latest ? QVariant(names.value(latest->requester)) : QVariant());
        row.set(QStringLiteral("receipt_observation"),
                observed ? QVariant(observed->observation) : QVariant());
        row.set(QStringLiteral("receipt_observation_by_name"),
                observed && names.contains(observed->observationBy)
                    ? QVariant(names.value(observed->observationBy))
                    : QVariant());
        row.set(QStringLiteral("receipt_observation_at"),
                observed ? QVariant(observed->observationAt) : QVariant());
        const Row receipt = sql().queryOne(
            QStringLiteral("SELECT e.result_message, u.full_name FROM warehouse_equipment_receipts e "
                           "JOIN users u ON u.id = e.receiver_id WHERE e.equipment_id = ? AND "
                           "e.deleted_at IS NULL AND e.status IN ('PENDING', 'RECEIVED') "
                           "ORDER BY e.assigned_at DESC LIMIT 1"),
            {id});
        if (!receipt.isEmpty()) {
            row.set(QStringLiteral("field_quantity"), 1.0);
            row.set(QStringLiteral("responsible_name"), receipt.value(QStringLiteral("full_name")));
            row.set(QStringLiteral("receipt_observation"),
                    receipt.value(QStringLiteral("result_message")));
        }
        expected.append(row);
    }
    auto key = [](const Row &row) {
        const QString code = row.text(QStringLiteral("code"));
        return (code.isNull() ? row.text(QStringLiteral("name")) : code).toUpper();
    };
    std::sort(expected.begin(), expected.end(),
              [&](const Row &a, const Row &b) { return key(a) < key(b); });

    const QList<Row> rows = catalog().getEquipmentWarehouseRows(branchId, QString());
    ASSERT_FALSE(rows.isEmpty());
    // The stored columns come through as they are, with the list's own after them.
    QStringList columns = rows.first().columns();
    EXPECT_EQ(columns.mid(columns.size() - 5),
              (QStringList{"field_quantity", "responsible_name", "receipt_observation",
                           "receipt_observation_by_name", "receipt_observation_at"}));
    expectSameRows(rows, expected, columns);

    // A few figures spelt out, so the reference itself is checked.
    auto named = [&rows](const QString &name) {
        for (const Row &row : rows)
            if (row.text(QStringLiteral("name")) == name)
                return row;
        return Row();
    };
    const Row crane = named(QStringLiteral("GRÚA"));
    EXPECT_DOUBLE_EQ(crane.value(QStringLiteral("field_quantity")).toDouble(), 1);
    EXPECT_EQ(crane.text(QStringLiteral("responsible_name")), QStringLiteral("CARO LUNA"));
    EXPECT_EQ(named(QStringLiteral("DIFERENCIAL")).text(QStringLiteral("responsible_name")),
              QStringLiteral("ANA RÍOS"));
    EXPECT_EQ(named(QStringLiteral("LÁMPARA")).text(QStringLiteral("receipt_observation")),
              QStringLiteral("  RAYADA  "));
    EXPECT_TRUE(named(QStringLiteral("LÁMPARA")).isNull(QStringLiteral("receipt_observation_by_name")));
    EXPECT_EQ(named(QStringLiteral("SOLDADOR")).text(QStringLiteral("receipt_observation")),
              QStringLiteral("RECIBIDO SIN NOVEDAD"));

    // The search reaches the responsible person; its text is taken literally.
    QStringList found;
    for (const Row &row : catalog().getEquipmentWarehouseRows(branchId, QStringLiteral(" luna ")))
        found.append(row.text(QStringLiteral("name")));
    EXPECT_EQ(found, QStringList{QStringLiteral("GRÚA")});
    EXPECT_TRUE(catalog().getEquipmentWarehouseRows(branchId, QStringLiteral("E_0%")).isEmpty());
}

TEST_F(WarehouseCatalogListsReferenceTest, InventorySupplyAndToolRowsMatchTheReference)
{
    QMap<QString, double> committedById;
    for (const QString &type : {QStringLiteral("EQUIPMENT"), QStringLiteral("SUPPLY"),
                                QStringLiteral("TOOL")})
        for (const Row &row : items(type))
            committedById.insert(row.text(QStringLiteral("id")),
                                 committed(row.text(QStringLiteral("id")), false));
    const QList<Row> inventory = catalog().getWarehouseInventoryRows(branchId);
    ASSERT_EQ(inventory.size(), committedById.size());
    for (const Row &row : inventory) {
        SCOPED_TRACE(row.text(QStringLiteral("name")).toStdString());
        const double expected = committedById.value(row.text(QStringLiteral("id")));
        EXPECT_NEAR(row.value(QStringLiteral("committed_quantity")).toDouble(), expected, 1e-9);
        EXPECT_NEAR(row.value(QStringLiteral("available_quantity")).toDouble(),
                    row.value(QStringLiteral("registered_quantity")).toDouble() - expected, 1e-9);
    }
    // The rows of one item read alone agree with the whole list.
    const QString firstId = inventory.first().text(QStringLiteral("id"));
    const QList<Row> one = catalog().getWarehouseInventoryRowsFor(branchId, {firstId});
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one.first().values(), inventory.first().values());

    for (const QString &type : {QStringLiteral("SUPPLY"), QStringLiteral("TOOL")}) {
        SCOPED_TRACE(type.toStdString());
        QList<Row> expected = items(type);
        std::sort(expected.begin(), expected.end(), [](const Row &a, const Row &b) {
            return a.text(QStringLiteral("name")).toUpper() < b.text(QStringLiteral("name")).toUpper();
        });
        for (Row &row : expected) {
            const double field = committed(row.text(QStringLiteral("id")), true);
            row.set(QStringLiteral("field_quantity"), field);
            row.set(QStringLiteral("available_quantity"),
                    row.value(QStringLiteral("quantity")).toDouble() - field);
        }
        const QList<Row> rows = type == QLatin1String("SUPPLY")
                                    ? catalog().getSupplyWarehouseRows(branchId, QString())
                                    : catalog().getToolWarehouseRows(branchId, QString());
        expectSameRows(rows, expected,
                       {QStringLiteral("quantity"), QStringLiteral("field_quantity"),
                        QStringLiteral("available_quantity")});
    }
    // Spelt out: the cable has 7.5 out (the deleted line, the deleted request
    // and the other branch's request do not count), the hammer 2.
    const Row cable = rowOf(catalog().getSupplyWarehouseRows(branchId, QString()),
                            items(QStringLiteral("SUPPLY")).first().text(QStringLiteral("id")));
    EXPECT_DOUBLE_EQ(cable.value(QStringLiteral("field_quantity")).toDouble(), 7.5);
}

} // namespace
