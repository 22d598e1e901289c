/*
 * Drives the warehouse ordering dialogs and the order lines table as live widgets, from lists
 * built in memory. Most dialog tests follow one path: construct the dialog over the shared anchor
 * window, set a choice and a typed quantity, call tryAccept(), then read either the accepted
 * result or the error text. The table is checked through its cell texts and, once shown and
 * resized, its column widths. Dialogs live on the stack of a test or loop pass, so they are gone
 * before the fixture releases the window that parents them.
 */
#include "warehouse_section_fixture.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QHeaderView>
#include <QTableWidget>
#include <QToolButton>

namespace {

WarehouseCatalogItem catalogItem(const QString &id, const QString &type, const QString &name, const QString &code,
                                 const QString &unit = QStringLiteral("UND"))
{
    WarehouseCatalogItem item;
    item.id = id;
    item.type = type;
    item.name = name;
    item.code = code;
    item.unit = unit;
    return item;
}

// The name is the id in upper case, which matches the names in kCatalog: "cinta" gives the name
// "CINTA" and the line id "line-cinta". The type is fixed to SUPPLY, so a line for "pinza" would
// disagree with its TOOL entry in the catalogue.
WarehouseRequestItem requestLine(const QString &itemId, double quantity)
{
    WarehouseRequestItem line;
    line.id = QStringLiteral("line-") + itemId;
    line.catalogItemId = itemId;
    line.itemType = QStringLiteral("SUPPLY");
    line.itemName = itemId.toUpper();
    line.quantity = quantity;
    return line;
}

// Column names and values are paired by position, so both lists must keep the same order and
// length.
Row typeRow(const QString &name, qint64 count)
{
    return Row({QStringLiteral("name"), QStringLiteral("equipment_count")}, {name, count});
}

// Order and content both matter to the tests. The two supplies come first so that mid(0, 2) leaves
// the tool out, "cinta" has no code so that it can be found only by name, and the code of "cable"
// shares no text with its name, so a hit on "m-10" proves the code was searched.
const QList<WarehouseCatalogItem> kCatalog = {
    catalogItem(QStringLiteral("cable"), QStringLiteral("SUPPLY"), QStringLiteral("CABLE"), QStringLiteral("M-10"),
                QStringLiteral("M")),
    catalogItem(QStringLiteral("cinta"), QStringLiteral("SUPPLY"), QStringLiteral("CINTA"), QString()),
    catalogItem(QStringLiteral("pinza"), QStringLiteral("TOOL"), QStringLiteral("PINZA"), QStringLiteral("H-7")),
};

} // namespace

class WarehouseOrderDialogsTest : public WarehouseSectionTest
{
protected:
    // Creates the parent window on the first call and returns the same one afterwards, so a test
    // that never asks for it opens no extra window. The fixture keeps ownership; callers must not
    // delete the pointer.
    QWidget *anchor()
    {
        if (!m_anchor) {
            m_anchor = std::make_unique<QWidget>();
            m_anchor->resize(1000, 760);
            m_anchor->show();
        }
        return m_anchor.get();
    }
    // The base teardown runs while the window still exists, and the window goes last. A stack
    // dialog still alive at that point would be deleted by its parent and then destroyed a second
    // time, so dialogs must stay local to the test body.
    void TearDown() override
    {
        WarehouseSectionTest::TearDown();
        m_anchor.reset();
    }
    std::unique_ptr<QWidget> m_anchor;
};

// --- Order dialog ---------------------------------------------------------------------

TEST_F(WarehouseOrderDialogsTest, EditingShowsTheLinesTickedAndReturnsThemUnchanged)
{
    // The lines come in the reverse of catalogue order, so the checks on selection and draft prove
    // that the order of the request is kept, not that of the catalogue.
    WarehouseOrderDialog dialog(anchor(), kCatalog, {requestLine(QStringLiteral("cinta"), 5),
                                                     requestLine(QStringLiteral("cable"), 2.5)},
                                QStringLiteral("URGENTE"), true);
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("EDITAR PEDIDO"));
    EXPECT_EQ(dialog.acceptButton()->text(), QStringLiteral("GUARDAR CAMBIOS"));
    EXPECT_EQ(dialog.selection(), (QStringList{QStringLiteral("cinta"), QStringLiteral("cable")}));
    EXPECT_EQ(dialog.quantityInput(QStringLiteral("cinta"))->text(), QStringLiteral("5"));
    EXPECT_EQ(dialog.quantityInput(QStringLiteral("cable"))->text(), QStringLiteral("2.5"));
    // An item outside the request still has a quantity field, which starts at 1.
    EXPECT_EQ(dialog.quantityInput(QStringLiteral("pinza"))->text(), QStringLiteral("1"));
    EXPECT_TRUE(dialog.tickBox(QStringLiteral("cinta"))->isChecked());
    dialog.tryAccept();
    // A fatal assertion is needed here, because the next line dereferences the optional.
    ASSERT_TRUE(dialog.draft().has_value());
    const WarehouseOrderDraft draft = *dialog.draft();
    ASSERT_EQ(draft.lines.size(), 2);
    EXPECT_EQ(draft.lines[0].catalogItemId, QStringLiteral("cinta"));
    EXPECT_DOUBLE_EQ(draft.lines[0].quantity, 5.0);
    EXPECT_EQ(draft.lines[1].catalogItemId, QStringLiteral("cable"));
    EXPECT_DOUBLE_EQ(draft.lines[1].quantity, 2.5);
    EXPECT_EQ(draft.notes, QStringLiteral("URGENTE"));
}

// Quantities as typed: a letter must reach the message, so nothing blocks typing.
TEST_F(WarehouseOrderDialogsTest, QuantitiesAreCheckedOnConfirm)
{
    const QList<std::pair<QString, std::optional<double>>> cases = {
        {QStringLiteral("2,5"), 2.5},     {QStringLiteral(" 3 "), 3.0},   {QStringLiteral("0"), std::nullopt},
        {QStringLiteral("-1"), std::nullopt}, {QStringLiteral(""), std::nullopt}, {QStringLiteral("abc"), std::nullopt},
        {QStringLiteral("inf"), std::nullopt}, {QStringLiteral("nan"), std::nullopt},
    };
    for (const auto &[typed, expected] : cases) {
        SCOPED_TRACE(typed.toStdString());
        // A new dialog for each case keeps a draft or error from one case out of the next.
        WarehouseOrderDialog dialog(anchor(), kCatalog, {}, QString(), false);
        dialog.setTicked(QStringLiteral("cable"), true);
        dialog.quantityInput(QStringLiteral("cable"))->clear();
        type(dialog.quantityInput(QStringLiteral("cable")), typed);
        // The field shows upper case, so "abc" reads "ABC", while " 3 " keeps its spaces: trimming
        // belongs to the confirm step, not to the field.
        EXPECT_EQ(dialog.quantityInput(QStringLiteral("cable"))->text(), typed.toUpper());
        dialog.tryAccept();
        if (expected) {
            ASSERT_TRUE(dialog.draft().has_value());
            EXPECT_DOUBLE_EQ(dialog.draft()->lines.first().quantity, *expected);
            EXPECT_TRUE(dialog.error().isEmpty());
        } else {
            EXPECT_FALSE(dialog.draft().has_value());
            EXPECT_EQ(dialog.error(), WarehouseOrderDialog::kBadQuantity);
        }
    }
}

TEST_F(WarehouseOrderDialogsTest, ASearchKeepsHiddenItemsChosenAndUntickingAllIsRefused)
{
    WarehouseOrderDialog dialog(anchor(), kCatalog, {}, QStringLiteral("   "), false);
    dialog.setTicked(QStringLiteral("cinta"), true);
    dialog.quantityInput(QStringLiteral("cinta"))->setText(QStringLiteral("4"));
    // A typed quantity survives unticking.
    dialog.setTicked(QStringLiteral("cable"), true);
    dialog.quantityInput(QStringLiteral("cable"))->setText(QStringLiteral("9"));
    dialog.setTicked(QStringLiteral("cable"), false);
    dialog.setTicked(QStringLiteral("cable"), true);
    EXPECT_EQ(dialog.quantityInput(QStringLiteral("cable"))->text(), QStringLiteral("9"));
    // Searching by code finds the cable only; the cinta stays chosen.
    dialog.setQuery(QStringLiteral("m-10"));
    EXPECT_EQ(dialog.visibleItems(), QStringList{QStringLiteral("cable")});
    dialog.setQuery(QStringLiteral("ZZZ"));
    // The dialog is never shown, so isVisible() would be false whatever the label's state;
    // isVisibleTo() tells whether it would appear along with the dialog.
    EXPECT_TRUE(dialog.findChild<QLabel *>(QStringLiteral("noMatches"))->isVisibleTo(&dialog));
    // The query still matches nothing here, so both chosen items are hidden when the order is
    // confirmed and must be in the draft all the same.
    dialog.tryAccept();
    ASSERT_TRUE(dialog.draft().has_value());
    EXPECT_EQ(dialog.draft()->lines.size(), 2);
    // "cinta" was ticked first and so leads the draft, although "cable" comes first in the
    // catalogue.
    EXPECT_EQ(dialog.draft()->lines[0].catalogItemId, QStringLiteral("cinta"));
    EXPECT_TRUE(dialog.draft()->notes.isNull()) << "blank notes are none";

    WarehouseOrderDialog none(anchor(), kCatalog, {requestLine(QStringLiteral("cable"), 1)}, QString(), true);
    none.setTicked(QStringLiteral("cable"), false);
    none.tryAccept();
    EXPECT_EQ(none.error(), WarehouseOrderDialog::kNothingChosen);
    EXPECT_FALSE(none.draft().has_value());
}

// --- Single-item dialog -----------------------------------------------------------------

TEST_F(WarehouseOrderDialogsTest, TheSingleItemDialogChecksTheChoiceBeforeTheQuantity)
{
    struct Case
    {
        QString chosen;
        QString quantity;
        QString error;
        double result;
    };
    // The first case is wrong twice, with no item and "abc" as quantity. Expecting kNothingChosen
    // there fixes the order of the checks. The result is read only when a choice comes back, so
    // the 0 in failing cases is a filler.
    const QList<Case> cases = {
        {QString(), QStringLiteral("abc"), WarehouseSingleItemDialog::kNothingChosen, 0},
        {QStringLiteral("cable"), QStringLiteral("0,5"), QString(), 0.5},
        {QStringLiteral("cable"), QStringLiteral("0"), WarehouseSingleItemDialog::kBadQuantity, 0},
        {QStringLiteral("cable"), QStringLiteral("-2"), WarehouseSingleItemDialog::kBadQuantity, 0},
        {QStringLiteral("cable"), QStringLiteral("X"), WarehouseSingleItemDialog::kBadQuantity, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.quantity.toStdString());
        WarehouseSingleItemDialog dialog(anchor(), kCatalog.mid(0, 2));
        EXPECT_FALSE(dialog.isDismissible());
        EXPECT_EQ(dialog.quantityInput()->text(), QStringLiteral("1"));
        if (!c.chosen.isEmpty())
            dialog.choose(c.chosen);
        dialog.quantityInput()->clear();
        type(dialog.quantityInput(), c.quantity);
        dialog.tryAccept();
        EXPECT_EQ(dialog.error(), c.error);
        // A choice and an error exclude each other: an empty expected error means that a choice
        // must exist.
        EXPECT_EQ(dialog.choice().has_value(), c.error.isEmpty());
        if (dialog.choice()) {
            EXPECT_EQ(dialog.choice()->catalogItemId, c.chosen);
            EXPECT_DOUBLE_EQ(dialog.choice()->quantity, c.result);
        }
    }
}

TEST_F(WarehouseOrderDialogsTest, TheSingleItemSearchFindsByCodeAndNameAndKeepsTheChoice)
{
    WarehouseSingleItemDialog dialog(anchor(), kCatalog.mid(0, 2));
    dialog.choose(QStringLiteral("cinta"));
    // Part of a code in lower case is enough: "m-1" finds "M-10".
    dialog.setQuery(QStringLiteral("m-1"));
    EXPECT_EQ(dialog.visibleItems(), QStringList{QStringLiteral("cable")});
    dialog.setQuery(QStringLiteral("cin"));
    EXPECT_EQ(dialog.visibleItems(), QStringList{QStringLiteral("cinta")}) << "an item without code is found by name";
    dialog.setQuery(QStringLiteral("nada"));
    EXPECT_TRUE(dialog.visibleItems().isEmpty());
    EXPECT_TRUE(dialog.findChild<QLabel *>(QStringLiteral("noMatches"))->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.chosen(), QStringLiteral("cinta"));
    // The close icon cancels.
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    // The spy has to be in place before the click, since it counts only signals emitted after its
    // construction.
    dialog.findChild<QToolButton *>(QStringLiteral("singleItemClose"))->click();
    EXPECT_EQ(rejected.count(), 1);
    // "cinta" is still chosen at this point, but a choice is handed out only after an accept.
    EXPECT_FALSE(dialog.choice().has_value());
}

// --- Equipment-type dialog --------------------------------------------------------------

TEST_F(WarehouseOrderDialogsTest, TheEquipmentTypeDialogWantsATypeAndAWholeNumber)
{
    struct Case
    {
        // Index into the types list below; -1 leaves the combo box with no selection.
        int type;
        QString quantity;
        bool ok;
    };
    // The last case accepts a type with 0 registered units, so the count is shown but does not
    // limit the request.
    const QList<Case> cases = {
        {-1, QStringLiteral("3"), false}, {1, QStringLiteral("2.5"), false}, {1, QStringLiteral("0"), false},
        {1, QStringLiteral("-1"), false}, {1, QStringLiteral("TRES"), false}, {1, QStringLiteral(" 3 "), true},
        {0, QStringLiteral("1"), true},
    };
    const QList<Row> types = {typeRow(QStringLiteral("PLANTA"), 0), typeRow(QStringLiteral("TALADRO"), 4)};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.quantity.toStdString());
        EquipmentTypeRequestDialog dialog(anchor(), types);
        EXPECT_EQ(dialog.typeBox()->itemText(0), QStringLiteral("PLANTA · 0 REGISTRADOS"));
        dialog.typeBox()->setCurrentIndex(c.type);
        dialog.quantityInput()->clear();
        type(dialog.quantityInput(), c.quantity);
        dialog.tryAccept();
        EXPECT_EQ(dialog.choice().has_value(), c.ok);
        if (c.ok) {
            // Indexing is valid only in this branch, because the case with type -1 expects a
            // refusal.
            EXPECT_EQ(dialog.choice()->first, types[c.type].text(QStringLiteral("name")));
            EXPECT_EQ(dialog.choice()->second, c.quantity.trimmed().toLongLong());
        } else {
            // A missing type and a bad quantity share one message, unlike in the single-item
            // dialog.
            EXPECT_EQ(dialog.error(), EquipmentTypeRequestDialog::kInvalid);
        }
    }
}

// --- Lines table ------------------------------------------------------------------------

TEST_F(WarehouseOrderDialogsTest, TheLinesTableNamesKindsCodesAndQuantities)
{
    QList<WarehouseRequestItem> lines;
    // Each tuple holds kind, code, ordered quantity and dispatched quantity.
    const QList<std::tuple<QString, QString, double, double>> rows = {
        {QStringLiteral("SUPPLY"), QStringLiteral("M-1"), 3, 2.5},
        {QStringLiteral("CONSUMABLE"), QString(), 0.125, 0},
        {QStringLiteral("TOOL"), QStringLiteral("H-1"), 1, 1},
        {QStringLiteral("EQUIPMENT"), QStringLiteral("E-1"), 1, 0},
        {QStringLiteral("EQUIPMENT_TYPE"), QString(), 2, 0},
    };
    for (const auto &[kind, code, quantity, dispatched] : rows) {
        WarehouseRequestItem line;
        line.itemType = kind;
        line.catalogCode = code;
        line.itemName = QStringLiteral("ITEM ") + kind;
        line.unit = QStringLiteral("UND");
        line.quantity = quantity;
        line.dispatchedQuantity = dispatched;
        lines.append(line);
    }
    WarehouseOrderItemsTable table(lines);
    table.resize(400, 300);
    table.show();
    // Row -1 addresses the header.
    EXPECT_EQ(table.cell(-1, 0), QStringLiteral("TIPO"));
    // SUPPLY and CONSUMABLE share one label, so five kinds give four distinct texts.
    const QStringList kinds{QStringLiteral("CONSUMIBLE"), QStringLiteral("CONSUMIBLE"), QStringLiteral("HERRAMIENTA"),
                            QStringLiteral("EQUIPO"), QStringLiteral("TIPO DE EQUIPO")};
    for (int row = 0; row < kinds.size(); ++row)
        EXPECT_EQ(table.cell(row, 0), kinds[row]);
    // Row 1 was built with an empty code, which is shown as a dash.
    EXPECT_EQ(table.cell(1, 1), QStringLiteral("—"));
    EXPECT_EQ(table.cell(0, 4), QStringLiteral("3"));
    // Quantities read as stored: 2.5 and 0.125, not "2.50" and "0.13".
    EXPECT_EQ(table.cell(0, 5), QStringLiteral("2.5"));
    EXPECT_EQ(table.cell(1, 4), QStringLiteral("0.125"));
    // Each column as wide as what it holds, headers whole, the description
    // taking the rest with no sideways bar; quantities right-aligned.
    table.resize(960, 300);
    // Lets pending resize and layout events run, so the widths read below belong to the 960-pixel
    // table.
    QCoreApplication::processEvents();
    QTableWidget *grid = table.table();
    int total = 0;
    for (int column = 0; column < 6; ++column) {
        total += grid->columnWidth(column);
        EXPECT_GE(grid->columnWidth(column), grid->horizontalHeader()->sectionSizeHint(column)) << column;
        if (column != 2) {
            EXPECT_LT(grid->columnWidth(column), grid->columnWidth(2)) << column;
        }
    }
    // An exact match rules out both a gap at the right edge and a sideways overflow.
    EXPECT_EQ(total, grid->viewport()->width());
    // The mask drops the vertical flags held in the same value, leaving only the horizontal
    // alignment to compare.
    EXPECT_EQ(grid->item(0, 4)->textAlignment() & int(Qt::AlignHorizontal_Mask), int(Qt::AlignRight));
    // Passing a time turns the first column from kind to order time, in the header and in the
    // cells, and the new list replaces the five earlier rows.
    table.setLines(lines.mid(0, 1), QStringLiteral("08:30"));
    EXPECT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.cell(-1, 0), QStringLiteral("HORA PEDIDO"));
    EXPECT_EQ(table.cell(0, 0), QStringLiteral("08:30"));
}
