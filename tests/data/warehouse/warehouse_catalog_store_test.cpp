/*
 * Exercises the catalog's writes, rights rules, warehouse views and number formatting. A test
 * seeds rows through the fixture, signs a user in, calls the catalog and then reads back the item
 * row, its audit rows and its sync queue entries. Refusals are captured as text by ruleFailure and
 * argumentFailure, where an empty string means the call went through. A snapshot taken before a
 * refused write and compared afterwards shows that nothing was left half done. The signed-in user
 * is shared state that decides the rights, so the order of sign-ins and calls matters.
 */
#include "data/row_limits.h"
#include "data/warehouse/warehouse_support.h"
#include "warehouse_fixture.h"

#include <cmath>
#include <functional>
#include <limits>

namespace {

// The refusal text for a missing right, shared by the tests so that a wrong branch, role, kind or
// permission is expected to read the same.
const QString kNotAllowed = QStringLiteral("NO TIENES PERMISO PARA MODIFICAR ESTE INVENTARIO.");

// Adds two workers of the same branch to the base fixture: one who may create and edit inventory,
// and one with no permissions who owns the requests. Neither is signed in here, so a test that
// writes to the catalog must choose its user first.
class WarehouseCatalogStoreTest : public WarehouseTest
{
protected:
    void SetUp() override
    {
        WarehouseTest::SetUp();
        // The ALMACEN.INVENTARIO permissions cover every kind of item, unlike the per-kind ones
        // such as ALMACEN.HERRAMIENTAS used further down.
        keeper = addUser(QStringLiteral("keeper"), QStringLiteral("WORKER"), branchId,
                         {QStringLiteral("ALMACEN.INVENTARIO.CREATE"),
                          QStringLiteral("ALMACEN.INVENTARIO.EDIT")});
        requester = addUser(QStringLiteral("req"), QStringLiteral("WORKER"), branchId);
    }

    // A tool of 10 registered units with 3 out in the field.
    QString toolWithThreeOut()
    {
        const QString tool =
            addItem(branchId, QStringLiteral("TOOL"), QStringLiteral("TALADRO"), QString(), 10);
        const QString request = addRequest(branchId, requester, QStringLiteral("PARTIAL"));
        // The first line leaves 4 - 1 = 3 out and the second came back whole, 2 - 2 = 0. That puts
        // 7 of the 10 in the warehouse, the figure the removal test relies on.
        addLine(request, tool, 5, 4, 1);
        addLine(request, tool, 2, 2, 2);
        return tool;
    }

    QString keeperId() const { return QStringLiteral("keeper"); }
    QString keeper, requester;
};

// Goes through the rights question as a table and then shows that the writes apply the same rule
// themselves, so a caller that skips the question is still refused.
TEST_F(WarehouseCatalogStoreTest, RightsFollowBranchRoleAndModulePermissions)
{
    // This administrator gets no module permission, so the refusals below show that the role alone
    // gives no right to write.
    addUser(QStringLiteral("admin"), QStringLiteral("SECTION_ADMIN"), branchId);
    addUser(QStringLiteral("tools"), QStringLiteral("WORKER"), branchId,
            {QStringLiteral("ALMACEN.HERRAMIENTAS.EDIT")});
    // Holds the same permissions as the keeper but belongs to the other branch, so that a refusal
    // can only come from the branch.
    addUser(QStringLiteral("far"), QStringLiteral("WORKER"), otherBranchId,
            {QStringLiteral("ALMACEN.INVENTARIO.EDIT"), QStringLiteral("ALMACEN.INVENTARIO.CREATE")});
    addUser(QStringLiteral("plain"), QStringLiteral("WORKER"), branchId);

    struct Case
    {
        // An empty name stands for nobody signed in.
        const char *user;
        const char *action;
        // A null type asks whether the user may act on at least one kind.
        QString type;
        bool allowed;
    };
    // The tools user may EDIT a TOOL, but not CREATE one nor edit other kinds, and passes when no
    // type is given. Lower-case "tool" is refused because this question compares the type as
    // given, while the create call trims and upper-cases its own.
    const QList<Case> cases = {
        {"admin", "CREATE", QStringLiteral("TOOL"), false},
        {"admin", "EDIT", QString(), false},
        {"far", "EDIT", QStringLiteral("TOOL"), false},
        {"tools", "EDIT", QStringLiteral("TOOL"), true},
        {"tools", "CREATE", QStringLiteral("TOOL"), false},
        {"tools", "EDIT", QStringLiteral("EQUIPMENT"), false},
        {"tools", "EDIT", QStringLiteral("VEHICLE"), false},
        {"tools", "EDIT", QString(), true},
        {"tools", "EDIT", QStringLiteral("tool"), false},
        {"keeper", "EDIT", QStringLiteral("VEHICLE"), true},
        {"keeper", "CREATE", QStringLiteral("SUPPLY"), true},
        {"plain", "EDIT", QStringLiteral("SUPPLY"), false},
        {"", "EDIT", QStringLiteral("SUPPLY"), false},
        {"local-super-admin", "EDIT", QStringLiteral("SUPPLY"), false},
    };
    for (const Case &c : cases) {
        const QString user = QString::fromUtf8(c.user);
        // The super administrator has a sign-in helper of its own, and clearing the current user
        // is the only way to test the signed-out case.
        if (user.isEmpty())
            store().setCurrentUser(std::nullopt);
        else if (user == QLatin1String("local-super-admin"))
            signInSuperAdmin();
        else
            signIn(user);
        EXPECT_EQ(catalog().canManageWarehouseCatalog(branchId, QString::fromUtf8(c.action), c.type),
                  c.allowed)
            << c.user << ' ' << c.action << ' ' << c.type.toStdString();
    }

    signIn(QStringLiteral("tools"));
    const QString tool = addItem(branchId, QStringLiteral("TOOL"), QStringLiteral("LLAVE"));
    // Moving an item to another kind needs rights on the target kind as well. This user may edit
    // the TOOL as it stands but not turn it into EQUIPMENT.
    EXPECT_EQ(ruleFailure([&] {
                  catalog().updateWarehouseCatalogItem(QString(), tool, QStringLiteral("LLAVE"),
                                                       QString(), QStringLiteral("AVAILABLE"), 1,
                                                       QStringLiteral("EQUIPMENT"),
                                                       QStringLiteral("UND"));
              }),
              kNotAllowed);
    // The same user and item with the kind unchanged goes through: an empty failure text means no
    // refusal.
    EXPECT_EQ(ruleFailure([&] {
                  catalog().updateWarehouseCatalogItem(QString(), tool, QStringLiteral("LLAVE"),
                                                       QString(), QStringLiteral("AVAILABLE"), 2,
                                                       QStringLiteral("TOOL"), QStringLiteral("UND"));
              }),
              QString());
    signIn(QStringLiteral("admin"));
    // Matches the first row of the table, this time through the write itself.
    EXPECT_EQ(ruleFailure([&] {
                  catalog().createWarehouseCatalogItem(branchId, QString(), QStringLiteral("X"),
                                                       QString(), QStringLiteral("AVAILABLE"), 1,
                                                       QStringLiteral("TOOL"), QStringLiteral("UND"));
              }),
              kNotAllowed);
}

// Follows one plain creation into the item row, the audit and the queue, then checks that bad
// input leaves no trace in any of them.
TEST_F(WarehouseCatalogStoreTest, PlainCreateNormalisesAuditsAndQueues)
{
    signIn(keeper);
    // Code, name, type and unit arrive padded and in lower case; they must be stored trimmed and
    // upper-cased. The blank text is the notes argument, which must become null rather than an
    // empty string.
    const QString id = catalog().createWarehouseCatalogItem(
        branchId, QStringLiteral(" h-0001 "), QStringLiteral(" taladro "), QStringLiteral("  "),
        QStringLiteral("AVAILABLE"), 2.5, QStringLiteral(" tool "), QStringLiteral(" und "));
    const Row row = itemRow(id);
    EXPECT_EQ(row.text(QStringLiteral("type")), QStringLiteral("TOOL"));
    EXPECT_EQ(row.text(QStringLiteral("name")), QStringLiteral("TALADRO"));
    EXPECT_EQ(row.text(QStringLiteral("code")), QStringLiteral("H-0001"));
    EXPECT_EQ(row.text(QStringLiteral("unit")), QStringLiteral("UND"));
    EXPECT_TRUE(row.isNull(QStringLiteral("notes")));
    EXPECT_EQ(row.text(QStringLiteral("sync_status")), QStringLiteral("PENDING"));
    // One creation leaves exactly one audit row and one queue entry; a second of either would
    // record or send the same change twice.
    const QList<Row> audit = auditFor(id);
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit[0].text(QStringLiteral("description")),
              QStringLiteral("REGISTRÓ TOOL: TALADRO EN ALMACÉN."));
    EXPECT_EQ(queueFor(id), QStringList{QStringLiteral("WAREHOUSE_CATALOG_ITEM CREATE")});

    // Taken after the good creation, so the comparison at the end covers only the refused calls.
    const QString before = warehouseSnapshot();
    // NaN compares false with every number, so a bare "less than zero" test would let it through;
    // infinity passes such a test too. Both must be refused explicitly along with -1.
    for (const double bad : {-1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(argumentFailure([&] {
                      catalog().createWarehouseCatalogItem(branchId, QString(), QStringLiteral("X"),
                                                           QString(), QStringLiteral("AVAILABLE"),
                                                           bad, QStringLiteral("TOOL"),
                                                           QStringLiteral("UND"));
                  }),
                  QStringLiteral("LA CANTIDAD DEBE SER UN NÚMERO NO NEGATIVO."));
    // A name of spaces counts as missing because it is trimmed before the check. Malformed values
    // like this one are argument failures, while refusals that depend on stored data or rights are
    // rule failures.
    EXPECT_EQ(argumentFailure([&] {
                  catalog().createWarehouseCatalogItem(branchId, QString(), QStringLiteral("  "),
                                                       QString(), QStringLiteral("AVAILABLE"), 1,
                                                       QStringLiteral("TOOL"), QStringLiteral("UND"));
              }),
              QStringLiteral("EL NOMBRE ES OBLIGATORIO."));
    EXPECT_EQ(warehouseSnapshot(), before);
}

// The registered total must cover what is out. With 3 units in the field, 3 is the lowest total
// the keeper may save.
TEST_F(WarehouseCatalogStoreTest, UpdateRefusesGoingBelowWhatIsOutInTheField)
{
    const QString tool = toolWithThreeOut();
    signIn(keeper);
    // Passes no shown quantity, so the number given is the new total itself and not a change to
    // it.
    auto update = [&](double quantity) {
        catalog().updateWarehouseCatalogItem(QString(), tool, QStringLiteral("TALADRO"), QString(),
                                             QStringLiteral("AVAILABLE"), quantity,
                                             QStringLiteral("TOOL"), QStringLiteral("UND"));
    };
    EXPECT_EQ(ruleFailure([&] { update(2.5); }),
              QStringLiteral("LA CANTIDAD TOTAL NO PUEDE SER MENOR QUE LO DESPACHADO SIN DEVOLVER."));
    // Short of 3 by 0.00000005, which falls within the tolerance for rounding noise and is
    // accepted, whereas 2.5 above is a real shortfall.
    EXPECT_EQ(ruleFailure([&] { update(3 - 0.00000005); }), QString());
    EXPECT_EQ(ruleFailure([&] { update(3); }), QString());
    EXPECT_DOUBLE_EQ(itemRow(tool).value(QStringLiteral("quantity")).toDouble(), 3);
    // Only the unit is blank here; the update answers with one text for name, quantity and unit,
    // without saying which of them failed.
    EXPECT_EQ(argumentFailure([&] {
                  catalog().updateWarehouseCatalogItem(QString(), tool, QStringLiteral("T"),
                                                       QString(), QStringLiteral("AVAILABLE"), 4,
                                                       QStringLiteral("TOOL"), QStringLiteral(" "));
              }),
              QStringLiteral("REVISA NOMBRE, CANTIDAD Y UNIDAD."));
    // Every other value is valid, so the refusal can only come from the unknown id.
    EXPECT_EQ(ruleFailure([&] {
                  catalog().updateWarehouseCatalogItem(QString(), QStringLiteral("nope"),
                                                       QStringLiteral("T"), QString(),
                                                       QStringLiteral("AVAILABLE"), 4,
                                                       QStringLiteral("TOOL"), QStringLiteral("U"));
              }),
              QStringLiteral("EL ARTÍCULO NO EXISTE."));
    const QList<Row> audit = auditFor(tool);
    // Stops the test here if there are no rows, because calling last() on an empty list is not
    // allowed.
    ASSERT_FALSE(audit.isEmpty());
    EXPECT_EQ(audit.last().text(QStringLiteral("description")),
              QStringLiteral("ACTUALIZÓ TALADRO EN ALMACÉN."));
}

// The next code is one above the highest well-formed live code of the kind, and moves on if that
// code is already held in the branch.
TEST_F(WarehouseCatalogStoreTest, NextInternalCodeSkipsMalformedDeletedAndTakenCodes)
{
    struct Case
    {
        const char *name;
        QList<std::pair<QString, QString>> items; // kind, code
        QString deletedTool;
        const char *expected;
    };
    // Traced: "h-0007 " counts as 7 despite its case and space, while H-12 is too short to count,
    // which gives H-0008. After H-0007 the next would be H-0008, but a supply holds it, so H-0009
    // is given. H-9999 grows to H-10000, as four digits are a minimum width. A deleted H-0009 is
    // ignored, so H-0002 leads to H-0003.
    const QList<Case> cases = {
        {"empty branch", {}, QString(), "H-0001"},
        {"highest well formed",
         {{"TOOL", "H-0001"}, {"TOOL", "h-0007 "}, {"TOOL", "H-12"}},
         QString(),
         "H-0008"},
        {"held by another kind",
         {{"TOOL", "H-0007"}, {"SUPPLY", "H-0008"}},
         QString(),
         "H-0009"},
        {"five digits", {{"TOOL", "H-9999"}}, QString(), "H-10000"},
        {"deleted neither counts nor blocks", {{"TOOL", "H-0002"}}, QStringLiteral("H-0009"),
         "H-0003"},
    };
    for (const Case &c : cases) {
        // A new branch per case keeps the codes of one case from raising the numbers of the next.
        const QString branch = makeBranch(companyId, QString::fromUtf8(c.name));
        for (const auto &[kind, code] : c.items)
            addItem(branch, kind, QStringLiteral("X"), code);
        // A null code means the case has no deleted tool; otherwise the tool is added live and
        // then marked as deleted.
        if (!c.deletedTool.isNull())
            setItem(addItem(branch, QStringLiteral("TOOL"), QStringLiteral("D"), c.deletedTool),
                    QStringLiteral("deleted_at"), LocalDatabase::now());
        EXPECT_EQ(catalog().generateWarehouseInternalCode(branch, QStringLiteral(" tool ")),
                  QString::fromUtf8(c.expected))
            << c.name;
    }
    // Equipment numbers with its own prefix and starts at 1 in a branch that has none.
    EXPECT_EQ(catalog().generateWarehouseInternalCode(branchId, QStringLiteral("EQUIPMENT")),
              QStringLiteral("E-0001"));
    // Vehicles are refused here; the detailed creation gives them a code of another form.
    EXPECT_EQ(argumentFailure([&] {
                  catalog().generateWarehouseInternalCode(branchId, QStringLiteral("VEHICLE"));
              }),
              QStringLiteral("ESTE TIPO DE INVENTARIO NO USA CÓDIGO INTERNO AUTOMÁTICO."));
}

// Takes one detailed item through creation, update and deletion, checking at each stage what is
// stored, what is queued and what is audited.
TEST_F(WarehouseCatalogStoreTest, DetailedCreateAssignsCodesAndNormalisesDetails)
{
    signIn(keeper);
    // The highest tool code in the branch, so the item created below without a code must get
    // H-0005.
    addItem(branchId, QStringLiteral("TOOL"), QStringLiteral("OLD"), QStringLiteral("H-0004"));
    WarehouseItemInput input;
    input.kind = QStringLiteral("TOOL");
    input.name = QStringLiteral("pulidora");
    input.quantity = 1;
    input.brand = QStringLiteral(" dewalt ");
    input.entryObservations = QStringLiteral(" nueva ");
    // Entries are trimmed and upper-cased and the blank one is dropped, so three become two.
    input.checklist = {QStringLiteral(" disco "), QStringLiteral("  "), QStringLiteral("guarda")};
    // Twelve paths go in and ten are kept, the most a stored item holds.
    for (int i = 0; i < 12; ++i)
        input.photoPaths.append(QStringLiteral("/p/%1.jpg").arg(i));
    input.safetyStock = 2;
    const QString tool = catalog().createDetailedWarehouseItem(branchId, input);
    Row row = itemRow(tool);
    EXPECT_EQ(row.text(QStringLiteral("code")), QStringLiteral("H-0005"));
    EXPECT_EQ(row.text(QStringLiteral("brand")), QStringLiteral("DEWALT"));
    // The entry observations are also written to notes, and both are trimmed but keep their case,
    // unlike the brand.
    EXPECT_EQ(row.text(QStringLiteral("notes")), QStringLiteral("nueva"));
    EXPECT_EQ(row.text(QStringLiteral("entry_observations")), QStringLiteral("nueva"));
    EXPECT_EQ(row.text(QStringLiteral("equipment_checklist_json")),
              QStringLiteral("[\"DISCO\",\"GUARDA\"]"));
    EXPECT_EQ(row.text(QStringLiteral("photo_paths_json")).count(QStringLiteral(".jpg")), 10);
    EXPECT_DOUBLE_EQ(row.value(QStringLiteral("safety_stock")).toDouble(), 2);
    // A detailed creation writes the plain row and then its details, yet is queued as a single
    // create.
    EXPECT_EQ(queueFor(tool), QStringList{QStringLiteral("WAREHOUSE_CATALOG_ITEM CREATE")});

    WarehouseItemInput vehicle;
    vehicle.kind = QStringLiteral("VEHICLE");
    vehicle.name = QStringLiteral("HILUX");
    // No code is given, so the vehicle receives a four-digit number. toInt() returns 0 for text
    // that is not a number, so the lower bound also catches a code with letters.
    const QString code = itemRow(catalog().createDetailedWarehouseItem(branchId, vehicle))
                             .text(QStringLiteral("code"));
    EXPECT_EQ(code.size(), 4);
    EXPECT_GE(code.toInt(), 1000);
    EXPECT_LE(code.toInt(), 9999);

    // An unreadable safety stock writes nothing at all, not even the plain row.
    const QString before = warehouseSnapshot();
    // A copy of input that differs only in its safety stock, so the refusal has a single possible
    // cause.
    WarehouseItemInput broken = input;
    broken.safetyStock = std::nan("");
    EXPECT_EQ(argumentFailure([&] { catalog().createDetailedWarehouseItem(branchId, broken); }),
              QStringLiteral("LA CANTIDAD DEBE SER UN NÚMERO NO NEGATIVO."));
    EXPECT_EQ(warehouseSnapshot(), before);

    // The update keeps stored files when given none.
    setItem(tool, QStringLiteral("technical_sheet_path"), QStringLiteral("/f/ficha.pdf"));
    // Starts from the creation input, whose code was empty, so the code assigned above is filled
    // in by hand.
    WarehouseItemInput edit = input;
    edit.code = QStringLiteral("H-0005");
    // An empty photo list and a blank sheet path both mean "keep what is stored". The safety sheet
    // does carry a path, so it is trimmed and saved.
    edit.photoPaths.clear();
    edit.technicalSheetPath = QStringLiteral("  ");
    edit.safetySheetPath = QStringLiteral(" /f/seg.pdf ");
    catalog().updateDetailedWarehouseItem(tool, edit);
    row = itemRow(tool);
    EXPECT_EQ(row.text(QStringLiteral("technical_sheet_path")), QStringLiteral("/f/ficha.pdf"));
    EXPECT_EQ(row.text(QStringLiteral("safety_sheet_path")), QStringLiteral("/f/seg.pdf"));
    EXPECT_EQ(row.text(QStringLiteral("photo_paths_json")).count(QStringLiteral(".jpg")), 10);
    // The update adds two queue entries, one for the plain fields and one for the details, in that
    // order. The audit has only two rows in all: one for the creation and one for the whole
    // update.
    EXPECT_EQ(queueFor(tool), (QStringList{QStringLiteral("WAREHOUSE_CATALOG_ITEM CREATE"),
                                           QStringLiteral("WAREHOUSE_CATALOG_ITEM UPDATE"),
                                           QStringLiteral("WAREHOUSE_ITEM UPDATE")}));
    EXPECT_EQ(auditFor(tool).size(), 2);

    catalog().deleteDetailedWarehouseItem(tool);
    EXPECT_FALSE(itemRow(tool).isNull(QStringLiteral("deleted_at")));
    // Only the tool seeded as OLD is left in the list once this one is deleted.
    EXPECT_TRUE(catalog().getDetailedWarehouseItems(branchId, QString(), QStringLiteral("TOOL"))
                    .size() == 1);
    EXPECT_EQ(queueFor(tool).last(), QStringLiteral("WAREHOUSE_ITEM DELETE"));
}

// A receipt raises the total, records a stock entry, writes an audit row and queues a single
// update; a refused one does none of this.
TEST_F(WarehouseCatalogStoreTest, StockReceiptAddsInOneWriteAndRefusesBadQuantities)
{
    signIn(keeper);
    const QString sand =
        addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("ARENA"), QString(), 1);
    // The total goes from 1 to 1 + 5 = 6. The photo path is stored trimmed and the blank notes as
    // null.
    catalog().addWarehouseStock(sand, QStringLiteral(" /f/factura.jpg "), QStringLiteral(" "), 5);
    EXPECT_DOUBLE_EQ(itemRow(sand).value(QStringLiteral("quantity")).toDouble(), 6);
    const QList<Row> entries = sql().query(
        QStringLiteral("SELECT * FROM warehouse_stock_entries WHERE catalog_item_id = ?"), {sand});
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].text(QStringLiteral("invoice_photo_path")), QStringLiteral("/f/factura.jpg"));
    EXPECT_TRUE(entries[0].isNull(QStringLiteral("notes")));
    EXPECT_EQ(auditFor(sand).last().text(QStringLiteral("description")),
              QStringLiteral("Ingresó 5 de ARENA."));
    EXPECT_EQ(queueFor(sand), QStringList{QStringLiteral("WAREHOUSE_ITEM UPDATE")});

    const QString before = warehouseSnapshot();
    // Zero is refused here although it is a valid total when creating an item, because a receipt
    // of nothing would only add an empty entry.
    for (const double bad : {0.0, -2.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(argumentFailure([&] { catalog().addWarehouseStock(sand, {}, {}, bad); }),
                  QStringLiteral("La cantidad recibida debe ser mayor que cero."));
    // The quantity is valid, so the call gets as far as looking the item up and fails there.
    EXPECT_EQ(ruleFailure([&] { catalog().addWarehouseStock(QStringLiteral("x"), {}, {}, 1); }),
              QStringLiteral("El material no existe."));
    EXPECT_EQ(warehouseSnapshot(), before);
}

// Only units physically in the warehouse can be removed, that is, the registered total less what
// is still out.
TEST_F(WarehouseCatalogStoreTest, StockRemissionStopsAtWhatIsInTheWarehouse)
{
    const QString tool = toolWithThreeOut();
    const QString half =
        addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("CINTA"), QString(), 2.5);
    const QString idle =
        addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("TUBO"), QString(), 5);
    signIn(keeper);

    const QString before = warehouseSnapshot();
    // 10 registered less 3 out leaves 7, so 7.1 is too many. The message writes a whole limit
    // without decimals, while the next one keeps its half as 2.5.
    EXPECT_EQ(ruleFailure([&] { catalog().removeWarehouseStock(tool, 7.1); }),
              QStringLiteral("SOLO PUEDES ELIMINAR HASTA 7 UNIDAD(ES) QUE ESTÁN EN ALMACÉN."));
    EXPECT_EQ(ruleFailure([&] { catalog().removeWarehouseStock(half, 3); }),
              QStringLiteral("SOLO PUEDES ELIMINAR HASTA 2.5 UNIDAD(ES) QUE ESTÁN EN ALMACÉN."));
    for (const double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(argumentFailure([&] { catalog().removeWarehouseStock(tool, bad); }),
                  QStringLiteral("INDICA UNA CANTIDAD MAYOR QUE CERO."));
    EXPECT_EQ(ruleFailure([&] { catalog().removeWarehouseStock(QStringLiteral("x"), 1); }),
              QStringLiteral("LA HERRAMIENTA NO EXISTE."));
    EXPECT_EQ(warehouseSnapshot(), before);

    // Within the tolerance of all that is left, exactly what is out stays.
    catalog().removeWarehouseStock(tool, 7.00000005);
    EXPECT_EQ(itemRow(tool).value(QStringLiteral("quantity")).toDouble(), 3.0);
    // With nothing out, the same overshoot must end at 0 and not at a tiny negative total.
    catalog().removeWarehouseStock(idle, 5.00000005);
    EXPECT_EQ(itemRow(idle).value(QStringLiteral("quantity")).toDouble(), 0.0);
    // The item can be edited afterwards at its new quantity.
    catalog().updateWarehouseCatalogItem(QString(), tool, QStringLiteral("TALADRO"), QString(),
                                         QStringLiteral("AVAILABLE"), 3, QStringLiteral("TOOL"),
                                         QStringLiteral("UND"));
    // Takes 1 of the 2.5, leaving 1.5, and the audit text writes the quantity as a bare 1.
    catalog().removeWarehouseStock(half, 1);
    EXPECT_DOUBLE_EQ(itemRow(half).value(QStringLiteral("quantity")).toDouble(), 1.5);
    EXPECT_EQ(auditFor(half).last().text(QStringLiteral("description")),
              QStringLiteral("RETIRÓ 1 UNIDAD(ES) DE CINTA DEL INVENTARIO."));

    signIn(requester);
    // Removing 1 of the remaining 1.5 would be allowed by stock, so only the missing permission
    // can refuse it.
    EXPECT_EQ(ruleFailure([&] { catalog().removeWarehouseStock(half, 1); }), kNotAllowed);
}

// In a LIKE pattern % and _ are wildcards. Typed into a search they must match only themselves, or
// "%" would list every item.
TEST_F(WarehouseCatalogStoreTest, SearchesMatchTheirColumnsLiterally)
{
    const QString drill =
        addItem(branchId, QStringLiteral("TOOL"), QStringLiteral("TALADRO"), QStringLiteral("H-0001"));
    // Brand is searched for tools and unit for supplies, so each is set on one item to be found by
    // it.
    setItem(drill, QStringLiteral("brand"), QStringLiteral("BOSCH"));
    const QString saw =
        addItem(branchId, QStringLiteral("TOOL"), QStringLiteral("SIERRA 50%"), QStringLiteral("H-0002"));
    const QString glue =
        addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("PEGANTE"), QStringLiteral("M-0001"));
    setItem(glue, QStringLiteral("unit"), QStringLiteral("GALON"));
    // These two names differ only where the underscore stands; a search for "_" that used it as a
    // wildcard would return both.
    addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("CABLE_X"), QStringLiteral("M-0002"));
    addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("CABLEAX"), QStringLiteral("M-0003"));

    auto names = [](const QList<Row> &rows) {
        QStringList list;
        for (const Row &row : rows)
            list.append(row.text(QStringLiteral("name")));
        return list;
    };
    struct Case
    {
        // Chooses between the tool search and the supply search.
        bool tools;
        const char *query;
        QStringList expected;
    };
    // An empty query lists every tool by name. " bos " is trimmed and finds BOSCH in any case,
    // "h-0002" matches a code and "galo" matches the unit GALON.
    const QList<Case> cases = {
        {true, "", {"SIERRA 50%", "TALADRO"}},
        {true, " bos ", {"TALADRO"}},
        {true, "%", {"SIERRA 50%"}},
        {true, "h-0002", {"SIERRA 50%"}},
        {false, "galo", {"PEGANTE"}},
        {false, "_", {"CABLE_X"}},
        {false, "bosch", {}},
    };
    for (const Case &c : cases) {
        const QString query = QString::fromUtf8(c.query);
        const QList<Row> rows = c.tools ? catalog().getToolWarehouseRows(branchId, query)
                                        : catalog().getSupplyWarehouseRows(branchId, query);
        EXPECT_EQ(names(rows), c.expected) << c.query;
    }
    // With no kind given the search covers every kind, and "%" still finds only the one name that
    // contains it.
    EXPECT_EQ(names(catalog().getDetailedWarehouseItems(branchId, QStringLiteral("%"), QString())),
              QStringList{QStringLiteral("SIERRA 50%")});
    // The kind filter ignores case: lower-case "supply" returns the three supplies.
    EXPECT_EQ(catalog().getDetailedWarehouseItems(branchId, QString(), QStringLiteral("supply")).size(),
              3);
    Q_UNUSED(saw);
}

// Compares two readings of the same stock: the tool rows show what is in the field, while the
// inventory rows show what is committed.
TEST_F(WarehouseCatalogStoreTest, SupplyAndToolRowsShowWhatIsInTheField)
{
    const QString tool = toolWithThreeOut();
    const QString request = addRequest(branchId, requester, QStringLiteral("PARTIAL"));
    // A deleted line is committed but no longer counted in the field.
    addLine(request, tool, 1, 1, 0, true);
    // The deleted line has 1 unit out. The tool rows skip it and report 3 in the field and 7
    // available; the inventory rows further down include it, giving 10 - 4 = 6.
    const Row row = rowOf(catalog().getToolWarehouseRows(branchId, QString()), tool);
    EXPECT_DOUBLE_EQ(row.value(QStringLiteral("total_quantity")).toDouble(), 10);
    EXPECT_DOUBLE_EQ(row.value(QStringLiteral("field_quantity")).toDouble(), 3);
    EXPECT_DOUBLE_EQ(row.value(QStringLiteral("available_quantity")).toDouble(), 7);
    EXPECT_DOUBLE_EQ(rowOf(catalog().getWarehouseInventoryRows(branchId), tool)
                         .value(QStringLiteral("available_quantity"))
                         .toDouble(),
                     6);

    const QString wo = addWorkOrder(branchId, QStringLiteral("INT-1"), QStringLiteral("  "));
    const QString other = addRequest(branchId, requester, QStringLiteral("PARTIAL"), wo);
    // Returned to within 0.00000005 of the 1 dispatched, so nothing counts as out and this request
    // must not appear among the assignments.
    addLine(other, tool, 1, 1, 0.99999995);
    const QList<Row> assignments = catalog().getToolFieldAssignments(tool);
    // What remains is the first request with its 3 units; neither the deleted line nor the
    // returned one adds an assignment.
    ASSERT_EQ(assignments.size(), 1);
    EXPECT_DOUBLE_EQ(assignments[0].value(QStringLiteral("field_quantity")).toDouble(), 3);
    EXPECT_EQ(assignments[0].text(QStringLiteral("requested_by_name")), QStringLiteral("USUARIO REQ"));
}

// A unit handed over by a receipt counts as in the field, with a person responsible for it, before
// the request line shows anything dispatched.
TEST_F(WarehouseCatalogStoreTest, EquipmentRowsShowTheReceiverOfAPendingUnit)
{
    const QString unit =
        addItem(branchId, QStringLiteral("EQUIPMENT"), QStringLiteral("GENERADOR"), QStringLiteral("E-0001"));
    const QString spare =
        addItem(branchId, QStringLiteral("EQUIPMENT"), QStringLiteral("BOMBA"), QStringLiteral("E-0002"));
    addUser(QStringLiteral("ana"), QStringLiteral("WORKER"), branchId, {}, QStringLiteral("ANA RÍOS"));
    const QString request = addRequest(branchId, QStringLiteral("ana"), QStringLiteral("IN_REVIEW"));
    // The line asks for a type of equipment, names no item and has 0 dispatched. The link to the
    // actual unit exists only in the receipt added next, so the field quantity of 1 must come from
    // there.
    const QString line = addLine(request, QString(), 1, 0, 0, false, QStringLiteral("EQUIPMENT_TYPE"),
                                 QStringLiteral("GENERADORES"));
    addReceipt(request, line, unit, QStringLiteral("ana"));

    const QList<Row> rows = catalog().getEquipmentWarehouseRows(branchId, QString());
    ASSERT_EQ(rows.size(), 2);
    // GENERADOR is listed first although BOMBA comes before it by name.
    EXPECT_EQ(rows[0].text(QStringLiteral("id")), unit);
    EXPECT_EQ(rows[0].value(QStringLiteral("field_quantity")).toDouble(), 1.0);
    EXPECT_EQ(rows[0].text(QStringLiteral("responsible_name")), QStringLiteral("ANA RÍOS"));
    // The key _receipt must not appear in the rows handed to callers.
    EXPECT_FALSE(rows[0].contains(QStringLiteral("_receipt")));
    EXPECT_DOUBLE_EQ(rowOf(rows, spare).value(QStringLiteral("field_quantity")).toDouble(), 0);
    // A unit that nobody holds has a null responsible name, not an empty one.
    EXPECT_TRUE(rowOf(rows, spare).isNull(QStringLiteral("responsible_name")));
    EXPECT_EQ(catalog().getEquipmentWarehouseRows(branchId, QStringLiteral("bomba")).size(), 1);
}

// Vehicle rows join the crew that uses the vehicle and show the crew's driver as the person
// responsible.
TEST_F(WarehouseCatalogStoreTest, VehicleRowsShowTheCrewAndItsDriver)
{
    const QString truck =
        addItem(branchId, QStringLiteral("VEHICLE"), QStringLiteral("NPR"), QStringLiteral("XYZ987"));
    addItem(branchId, QStringLiteral("VEHICLE"), QStringLiteral("HILUX"), QStringLiteral("ABC123"));
    addUser(QStringLiteral("driver"), QStringLiteral("WORKER"), branchId, {}, QStringLiteral("LUIS PAZ"));
    const QString crew = addCrew(branchId, QStringLiteral("CUADRILLA 1"), truck, QStringLiteral("driver"));
    const QList<Row> rows = catalog().getVehicleWarehouseRows(branchId);
    ASSERT_EQ(rows.size(), 2);
    // ABC123 comes first although it was added second, so the rows are sorted and do not follow
    // the order of insertion.
    EXPECT_EQ(rows[0].text(QStringLiteral("code")), QStringLiteral("ABC123"));
    EXPECT_EQ(rows[1].text(QStringLiteral("assigned_crew_id")), crew);
    EXPECT_EQ(rows[1].text(QStringLiteral("responsible_name")), QStringLiteral("LUIS PAZ"));
    // The search reaches the driver's name as well: "luis" is found in neither the vehicle's name
    // nor its code.
    EXPECT_EQ(catalog().getVehicleWarehouseRows(branchId, QStringLiteral("luis")).size(), 1);
}

TEST_F(WarehouseCatalogStoreTest, EquipmentMaintenanceMovesAndChecklist)
{
    const QString unit =
        addItem(branchId, QStringLiteral("EQUIPMENT"), QStringLiteral("GENERADOR"));
    // Maintenance is an edit of the item: the super administrator only views
    // the warehouse; the branch's keeper of equipment moves it.
    EXPECT_EQ(ruleFailure([&] { catalog().sendEquipmentToMaintenance(unit); }),
              QStringLiteral("NO TIENES PERMISO PARA MODIFICAR ESTE INVENTARIO."));
    // The permission for equipment alone is enough; the wider inventory one is not needed.
    signIn(addUser(QStringLiteral("taller"), QStringLiteral("WORKER"), branchId,
                   {QStringLiteral("ALMACEN.EQUIPOS.EDIT")}));
    // A return is refused while the unit is AVAILABLE, so it must follow a send.
    EXPECT_EQ(ruleFailure([&] { catalog().returnEquipmentFromMaintenance(unit); }),
              QStringLiteral("EL EQUIPO NO ESTÁ EN MANTENIMIENTO."));
    catalog().sendEquipmentToMaintenance(unit);
    EXPECT_EQ(itemRow(unit).text(QStringLiteral("status")), QStringLiteral("REPAIR"));
    EXPECT_EQ(auditFor(unit).last().text(QStringLiteral("description")),
              QStringLiteral("Envió GENERADOR a mantenimiento."));
    catalog().returnEquipmentFromMaintenance(unit);
    EXPECT_EQ(itemRow(unit).text(QStringLiteral("status")), QStringLiteral("AVAILABLE"));
    // A tool's id is answered as if no such equipment existed. This user has no rights on tools
    // either, so the kind is checked before the permission.
    EXPECT_EQ(ruleFailure([&] {
                  catalog().sendEquipmentToMaintenance(
                      addItem(branchId, QStringLiteral("TOOL"), QStringLiteral("T")));
              }),
              QStringLiteral("EL EQUIPO NO EXISTE."));

    struct Case
    {
        const char *stored;
        QStringList expected;
    };
    // The checklist is normalised again on reading: text is trimmed and upper-cased, the number 3
    // becomes "3" and the blank is dropped. Valid JSON that is not an array, and text that does
    // not parse, both give an empty list instead of a failure.
    const QList<Case> cases = {
        {"[\" disco \", 3, \"\", \"guarda\"]", {"DISCO", "3", "GUARDA"}},
        {"{\"a\": 1}", {}},
        {"roto[", {}},
    };
    for (const Case &c : cases) {
        // Written directly to the column, since the normal writes would not store text in these
        // forms.
        setItem(unit, QStringLiteral("equipment_checklist_json"), QString::fromUtf8(c.stored));
        EXPECT_EQ(catalog().getEquipmentChecklist(unit), c.expected) << c.stored;
    }
}

// Needs no database or user. The helpers differ in the decimals they keep: decimalText shows at
// least one, quantityText shows none or two, and plainQuantity shows as many as needed up to a
// limit.
TEST(WarehouseSupportTest, NumbersAreWrittenAsTheStoreShowsThem)
{
    using warehouse_support::decimalText;
    using warehouse_support::quantityText;
    EXPECT_EQ(decimalText(5), QStringLiteral("5.0"));
    EXPECT_EQ(decimalText(2.5), QStringLiteral("2.5"));
    // In binary floating point 0.1 + 0.2 is slightly above 0.3, and the sum on the next line falls
    // slightly under 1. Both must be rounded before they are written out.
    EXPECT_EQ(decimalText(0.1 + 0.2), QStringLiteral("0.3"));
    EXPECT_EQ(decimalText(0.7 + 0.1 + 0.1 + 0.1), QStringLiteral("1.0"));
    EXPECT_EQ(decimalText(2.345, 2), QStringLiteral("2.35"));
    // Large and small totals keep the plain decimal form.
    EXPECT_EQ(decimalText(1000000), QStringLiteral("1000000.0"));
    EXPECT_EQ(decimalText(1234567.25), QStringLiteral("1234567.25"));
    // Below the stored precision a quantity is none.
    EXPECT_EQ(decimalText(0.0000001), QStringLiteral("0.0"));
    // A whole number has no decimals and anything else has exactly two, hence 2.50 where
    // decimalText gives 2.5.
    EXPECT_EQ(quantityText(3), QStringLiteral("3"));
    EXPECT_EQ(quantityText(2.5), QStringLiteral("2.50"));
    // Never a negative zero nor a tail of nines.
    EXPECT_EQ(quantityText(0.3 - (0.1 + 0.2)), QStringLiteral("0"));
    // At two decimals -0.001 rounds to zero and would print with a minus sign unless it is
    // removed; a real negative such as -5 keeps its sign.
    EXPECT_EQ(quantityText(-0.001), QStringLiteral("0"));
    EXPECT_EQ(quantityText(0.7 + 0.1 + 0.1 + 0.1), QStringLiteral("1"));
    EXPECT_EQ(quantityText(-5), QStringLiteral("-5"));
    using warehouse_support::plainQuantity;
    EXPECT_EQ(plainQuantity(-0.001), QStringLiteral("0"));
    EXPECT_EQ(plainQuantity(2.5), QStringLiteral("2.5"));
    // Two decimals is the default limit, which cuts 0.333 to 0.33. With a limit of four, 0.125 is
    // kept whole and not padded to 0.1250.
    EXPECT_EQ(plainQuantity(0.333), QStringLiteral("0.33"));
    EXPECT_EQ(plainQuantity(0.125, 4), QStringLiteral("0.125"));
}

// Sending a vehicle to maintenance changes two records, the crew and the item, and they must
// change together or not at all.
TEST_F(WarehouseCatalogStoreTest, AVehicleGoingToMaintenanceLeavesItsCrew)
{
    addUser(QStringLiteral("driver"), QStringLiteral("WORKER"), branchId);
    const QString truck =
        addItem(branchId, QStringLiteral("VEHICLE"), QStringLiteral("NPR"), QStringLiteral("XYZ987"));
    const QString crew = addCrew(branchId, QStringLiteral("CUADRILLA 1"), truck, QStringLiteral("driver"));
    signIn(addUser(QStringLiteral("taller"), QStringLiteral("WORKER"), branchId,
                   {QStringLiteral("ALMACEN.INVENTARIO.EDIT")}));
    // Queries the crew on each call, so the same lambda serves before and after the changes.
    auto crewVehicle = [&] {
        return sql()
            .queryOne(QStringLiteral("SELECT vehicle_item_id, driver_user_id FROM crews WHERE id = ?"),
                      {crew})
            .text(QStringLiteral("vehicle_item_id"));
    };

    // A failure after the crew was cleared leaves both as they were.
    sql().exec(QStringLiteral("CREATE TEMP TRIGGER refuse_repair BEFORE UPDATE OF status ON "
                              "warehouse_catalog_items BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    const QString before = warehouseSnapshot();
    EXPECT_THROW(catalog().sendVehicleToMaintenance(truck), SqlError);
    EXPECT_EQ(warehouseSnapshot(), before);
    EXPECT_EQ(crewVehicle(), truck);
    // It has to go before the next call, or the real send would be aborted as well.
    sql().exec(QStringLiteral("DROP TRIGGER refuse_repair;"));

    catalog().sendVehicleToMaintenance(truck);
    const Row crewRow = sql().queryOne(
        QStringLiteral("SELECT vehicle_item_id, driver_user_id FROM crews WHERE id = ?"), {crew});
    // The driver is cleared together with the vehicle, and the crew gets an audit row of its own
    // beside the vehicle's.
    EXPECT_TRUE(crewRow.isNull(QStringLiteral("vehicle_item_id")));
    EXPECT_TRUE(crewRow.isNull(QStringLiteral("driver_user_id")));
    EXPECT_EQ(itemRow(truck).text(QStringLiteral("status")), QStringLiteral("REPAIR"));
    EXPECT_EQ(auditFor(crew).size(), 1);
    EXPECT_EQ(auditFor(truck).last().text(QStringLiteral("description")),
              QStringLiteral("Envió XYZ987 a mantenimiento."));

    catalog().returnVehicleFromMaintenance(truck);
    EXPECT_EQ(itemRow(truck).text(QStringLiteral("status")), QStringLiteral("AVAILABLE"));
    // The return makes the vehicle available but does not give it back to its former crew; that
    // takes a new assignment.
    EXPECT_TRUE(crewVehicle().isNull());
    EXPECT_EQ(auditFor(truck).last().text(QStringLiteral("description")),
              QStringLiteral("Regresó XYZ987 de mantenimiento y quedó libre."));
    // The first return already left it AVAILABLE, so a second one has nothing to end.
    EXPECT_EQ(ruleFailure([&] { catalog().returnVehicleFromMaintenance(truck); }),
              QStringLiteral("EL VEHÍCULO NO ESTÁ EN MANTENIMIENTO."));

    // Without a code the audit text falls back to the name, where the truck above was described by
    // its code XYZ987.
    const QString plateless = addItem(branchId, QStringLiteral("VEHICLE"), QStringLiteral("HILUX"));
    catalog().sendVehicleToMaintenance(plateless);
    EXPECT_EQ(auditFor(plateless).last().text(QStringLiteral("description")),
              QStringLiteral("Envió HILUX a mantenimiento."));
    EXPECT_EQ(ruleFailure([&] { catalog().sendVehicleToMaintenance(QStringLiteral("nope")); }),
              QStringLiteral("EL VEHÍCULO NO EXISTE."));
}

} // namespace

// Deleting an item takes the rights of an edit of its kind in its branch, and
// leaves an audit row; anyone else, and an unknown id, changes nothing.
TEST_F(WarehouseCatalogStoreTest, DeletingAnItemNeedsEditRightsOnItsKindAndIsAudited)
{
    // This administrator does hold the edit permission, unlike the one in the rights test, so the
    // refusal shows that the permission does not lift the limit on the role.
    addUser(QStringLiteral("admin"), QStringLiteral("SECTION_ADMIN"), branchId,
            {QStringLiteral("ALMACEN.INVENTARIO.EDIT")});
    addUser(QStringLiteral("farAdmin"), QStringLiteral("SECTION_ADMIN"), otherBranchId);
    addUser(QStringLiteral("far"), QStringLiteral("WORKER"), otherBranchId,
            {QStringLiteral("ALMACEN.INVENTARIO.EDIT")});
    addUser(QStringLiteral("tools"), QStringLiteral("WORKER"), branchId,
            {QStringLiteral("ALMACEN.HERRAMIENTAS.EDIT")});
    const QString vehicle =
        addItem(branchId, QStringLiteral("VEHICLE"), QStringLiteral("CAMIONETA"), QStringLiteral("ABC123"), 1);
    // Lives in the other branch, to show that the keeper's rights end at their own.
    const QString farTool =
        addItem(otherBranchId, QStringLiteral("TOOL"), QStringLiteral("SIERRA"), QString(), 1);

    struct Case
    {
        const char *user;
        QString item;
        QString refusal; // empty: deleted
    };
    // Every row must be refused. An unknown id has a text of its own, so a caller can tell a
    // missing item from a missing right.
    const QList<Case> cases = {
        {"req", vehicle, kNotAllowed},
        {"far", vehicle, kNotAllowed},
        {"farAdmin", vehicle, kNotAllowed},
        {"admin", vehicle, kNotAllowed},
        {"tools", vehicle, kNotAllowed},
        {"keeper", farTool, kNotAllowed},
        {"keeper", QStringLiteral("unknown id"), QStringLiteral("EL ARTÍCULO NO EXISTE.")},
        {"local-super-admin", vehicle, kNotAllowed},
    };
    for (const Case &c : cases) {
        if (QString::fromUtf8(c.user) == QLatin1String("local-super-admin"))
            signInSuperAdmin();
        else
            signIn(QString::fromUtf8(c.user));
        // Taken again for each user, so a stray write is reported against the user who caused it.
        const QString before = warehouseSnapshot();
        EXPECT_EQ(ruleFailure([&] { catalog().deleteDetailedWarehouseItem(c.item); }), c.refusal)
            << c.user;
        EXPECT_EQ(warehouseSnapshot(), before) << c.user;
    }

    // The keeper deletes with the edit permission; there is no separate one for deleting.
    signIn(keeper);
    catalog().deleteDetailedWarehouseItem(vehicle);
    EXPECT_FALSE(itemRow(vehicle).isNull(QStringLiteral("deleted_at")));
    const QList<Row> audit = auditFor(vehicle);
    // Exactly one row also confirms that none of the refused attempts above was audited as a
    // deletion.
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit[0].text(QStringLiteral("action")), QStringLiteral("DELETE"));
    EXPECT_EQ(audit[0].text(QStringLiteral("description")),
              QStringLiteral("ELIMINÓ CAMIONETA DEL ALMACÉN."));
    EXPECT_EQ(queueFor(vehicle), QStringList{QStringLiteral("WAREHOUSE_ITEM DELETE")});
    // Deleted is gone: a second delete is refused like an unknown id.
    EXPECT_EQ(ruleFailure([&] { catalog().deleteDetailedWarehouseItem(vehicle); }),
              QStringLiteral("EL ARTÍCULO NO EXISTE."));
}

// A permission counts only for its own kind: rights on tools do not let a user receive supplies.
TEST_F(WarehouseCatalogStoreTest, AddingStockNeedsEditRightsOnTheKind)
{
    addUser(QStringLiteral("tools"), QStringLiteral("WORKER"), branchId,
            {QStringLiteral("ALMACEN.HERRAMIENTAS.EDIT")});
    const QString sand =
        addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("ARENA"), QString(), 1);
    // One user has no permission at all and the other has one for a different kind; both get the
    // same refusal and change nothing.
    for (const char *user : {"req", "tools"}) {
        signIn(QString::fromUtf8(user));
        const QString before = warehouseSnapshot();
        EXPECT_EQ(ruleFailure([&] { catalog().addWarehouseStock(sand, {}, {}, 2); }), kNotAllowed)
            << user;
        EXPECT_EQ(warehouseSnapshot(), before) << user;
    }
    // The supplies permission alone is enough, taking the total from 1 to 1 + 2 = 3.
    addUser(QStringLiteral("supplies"), QStringLiteral("WORKER"), branchId,
            {QStringLiteral("ALMACEN.CONSUMIBLES.EDIT")});
    signIn(QStringLiteral("supplies"));
    catalog().addWarehouseStock(sand, {}, {}, 2);
    EXPECT_DOUBLE_EQ(itemRow(sand).value(QStringLiteral("quantity")).toDouble(), 3);
}

// The edit form changes the total by what the user typed over what it showed:
// stock received meanwhile stays, and an unchanged total moves nothing.
TEST_F(WarehouseCatalogStoreTest, AnEditChangesTheTotalByWhatTheFormChanged)
{
    signIn(keeper);
    const QString sand =
        addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("ARENA"), QString(), 10);
    // The first number is what the user typed and the second is what the form showed when it
    // opened; the difference between them is applied to the stored total.
    auto save = [&](double typed, double shown, const QString &name) {
        WarehouseItemInput input;
        input.kind = QStringLiteral("SUPPLY");
        input.name = name;
        input.quantity = typed;
        input.shownQuantity = shown;
        catalog().updateDetailedWarehouseItem(sand, input);
    };
    // The form opened at 10; 5 arrive before it is saved.
    catalog().addWarehouseStock(sand, {}, {}, 5);
    // Typed minus shown is 0, so the total stays at 15 while the new name is saved. Storing the
    // typed 10 would have lost the 5 received.
    save(10, 10, QStringLiteral("ARENA FINA"));
    EXPECT_DOUBLE_EQ(itemRow(sand).value(QStringLiteral("quantity")).toDouble(), 15);
    EXPECT_EQ(itemRow(sand).text(QStringLiteral("name")), QStringLiteral("ARENA FINA"));
    // 12 - 10 adds 2 to the stored 15, giving 17 and not the 12 that was typed.
    save(12, 10, QStringLiteral("ARENA FINA"));
    EXPECT_DOUBLE_EQ(itemRow(sand).value(QStringLiteral("quantity")).toDouble(), 17);
    // The plain update too.
    catalog().updateWarehouseCatalogItem(QString(), sand, QStringLiteral("ARENA"), QString(),
                                         QStringLiteral("AVAILABLE"), 16, QStringLiteral("SUPPLY"),
                                         QStringLiteral("UND"), 17);
    EXPECT_DOUBLE_EQ(itemRow(sand).value(QStringLiteral("quantity")).toDouble(), 16);
    // Each change of the total is kept beside the receipts.
    const QList<Row> entries = sql().query(
        QStringLiteral("SELECT quantity FROM warehouse_stock_entries WHERE catalog_item_id = ? "
                       "ORDER BY created_at, quantity"),
        {sand});
    // The receipt of 5, the edit of +2 and the edit of -1. The save that left the total unchanged
    // adds no entry.
    ASSERT_EQ(entries.size(), 3);
    EXPECT_DOUBLE_EQ(entries[0].value(QStringLiteral("quantity")).toDouble(), 5);
    EXPECT_DOUBLE_EQ(entries[1].value(QStringLiteral("quantity")).toDouble(), 2);
    EXPECT_DOUBLE_EQ(entries[2].value(QStringLiteral("quantity")).toDouble(), -1);
}

// Two nodes dispatched the last units: 5 more are out than registered. The item
// stays editable at its total or above; only a cut is refused.
TEST_F(WarehouseCatalogStoreTest, AnOversoldItemStaysEditableAndShowsItsShortfall)
{
    const QString tool =
        addItem(branchId, QStringLiteral("TOOL"), QStringLiteral("TALADRO"), QString(), 10);
    const QString request = addRequest(branchId, requester, QStringLiteral("COMPLETED"));
    // 10 and 5 are dispatched with none returned, so 15 are out against 10 registered and the
    // available quantity is 10 - 15 = -5.
    addLine(request, tool, 10, 10);
    addLine(addRequest(branchId, requester, QStringLiteral("COMPLETED")), tool, 5, 5);
    signIn(keeper);
    EXPECT_DOUBLE_EQ(rowOf(catalog().getWarehouseInventoryRows(branchId), tool)
                         .value(QStringLiteral("available_quantity"))
                         .toDouble(),
                     -5);
    // Always passes 10 as the shown quantity, so only the difference from 10 counts as a change.
    auto update = [&](double quantity, const QString &name) {
        catalog().updateWarehouseCatalogItem(QString(), tool, name, QString(),
                                             QStringLiteral("AVAILABLE"), quantity,
                                             QStringLiteral("TOOL"), QStringLiteral("UND"), 10);
    };
    // A rename with the total unchanged must pass even though 10 is below the 15 that are out.
    EXPECT_EQ(ruleFailure([&] { update(10, QStringLiteral("TALADRO PERCUTOR")); }), QString());
    EXPECT_EQ(itemRow(tool).text(QStringLiteral("name")), QStringLiteral("TALADRO PERCUTOR"));
    EXPECT_EQ(ruleFailure([&] { update(9, QStringLiteral("TALADRO")); }),
              QStringLiteral("LA CANTIDAD TOTAL NO PUEDE SER MENOR QUE LO DESPACHADO SIN DEVOLVER."));
    // Raising the total is allowed although 12 still falls short of the 15 out.
    EXPECT_EQ(ruleFailure([&] { update(12, QStringLiteral("TALADRO")); }), QString());
    EXPECT_DOUBLE_EQ(itemRow(tool).value(QStringLiteral("quantity")).toDouble(), 12);
    // 12 - 15 leaves -3 in the warehouse; the message stops at 0 instead of offering a negative
    // limit.
    EXPECT_EQ(ruleFailure([&] { catalog().removeWarehouseStock(tool, 1); }),
              QStringLiteral("SOLO PUEDES ELIMINAR HASTA 0 UNIDAD(ES) QUE ESTÁN EN ALMACÉN."));
}

// Quantities are stored rounded, so sums of tenths meet whole numbers.
TEST_F(WarehouseCatalogStoreTest, QuantitiesAreStoredRounded)
{
    signIn(keeper);
    const QString sand =
        addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("ARENA"), QString(), 0.7);
    // Added without rounding, 0.7 and three times 0.1 end just under 1. The exact comparison with
    // 1.0 holds only because each write rounds what it stores.
    for (int i = 0; i < 3; ++i)
        catalog().addWarehouseStock(sand, {}, {}, 0.1);
    EXPECT_EQ(itemRow(sand).value(QStringLiteral("quantity")).toDouble(), 1.0);
    catalog().removeWarehouseStock(sand, 0.3);
    EXPECT_EQ(itemRow(sand).value(QStringLiteral("quantity")).toDouble(), 0.7);

    // 0.3 registered, 0.1 and 0.2 out: nothing left, not a hair below.
    const QString cement =
        addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), QString(), 0.3);
    const QString request = addRequest(branchId, requester, QStringLiteral("COMPLETED"));
    addLine(request, cement, 0.1, 0.1);
    addLine(request, cement, 0.2, 0.2);
    // Unrounded, 0.3 - (0.1 + 0.2) is a tiny negative number, which would make the item look
    // oversold.
    const double available = rowOf(catalog().getWarehouseInventoryRows(branchId), cement)
                                 .value(QStringLiteral("available_quantity"))
                                 .toDouble();
    EXPECT_EQ(available, 0.0);
    // Needed beside the equality check because -0.0 equals 0.0 and would pass it, yet could be
    // shown with a minus sign.
    EXPECT_FALSE(std::signbit(available));
    EXPECT_EQ(rowOf(catalog().getSupplyWarehouseRows(branchId, QString()), cement)
                  .value(QStringLiteral("available_quantity"))
                  .toDouble(),
              0.0);
    // Creation rounds as well: the sum passed in is slightly above 0.3 and must be stored as
    // exactly 0.3.
    const QString id = catalog().createWarehouseCatalogItem(
        branchId, QString(), QStringLiteral("CABLE"), QString(), QStringLiteral("AVAILABLE"),
        0.1 + 0.2, QStringLiteral("SUPPLY"), QStringLiteral("M"));
    EXPECT_EQ(itemRow(id).value(QStringLiteral("quantity")).toDouble(), 0.3);
}

// The stores refuse quantities past the limit the master's merge holds peers to.
TEST_F(WarehouseCatalogStoreTest, QuantitiesPastTheLimitAreRefusedByEveryForm)
{
    signIn(keeper);
    // The limit itself is still accepted, and the item gives the other writes something to act on.
    const QString id = catalog().createWarehouseCatalogItem(
        branchId, QString(), QStringLiteral("cable"), QString(), QStringLiteral("AVAILABLE"),
        row_limits::kMaxQuantity, QStringLiteral("SUPPLY"), QStringLiteral("UND"));
    const QString before = warehouseSnapshot();
    const double past = row_limits::kMaxQuantity * 2;
    // Holding the calls as functions lets every form of write go through the same check. Removing
    // this much would also exceed the stock, yet the limit is reported, so it is tested before the
    // stock rule.
    const QList<std::function<void()>> writes = {
        [&] {
            catalog().createWarehouseCatalogItem(branchId, QString(), QStringLiteral("X"), QString(),
                                                 QStringLiteral("AVAILABLE"), past,
                                                 QStringLiteral("SUPPLY"), QStringLiteral("UND"));
        },
        [&] { catalog().addWarehouseStock(id, QString(), QString(), past); },
        [&] { catalog().removeWarehouseStock(id, past); },
        [&] {
            catalog().updateWarehouseCatalogItem(QString(), id, QStringLiteral("CABLE"), QString(),
                                                 QStringLiteral("AVAILABLE"), past,
                                                 QStringLiteral("SUPPLY"), QStringLiteral("UND"));
        },
    };
    for (const auto &write : writes)
        EXPECT_EQ(argumentFailure(write), row_limits::quantityTooLarge());
    EXPECT_EQ(warehouseSnapshot(), before);
}
