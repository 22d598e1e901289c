/*
 * Exercises the warehouse screens for administrators and warehouse workers against a real local
 * store. A test seeds rows, mostly with plain SQL, puts a page in a navigation stack and waits for
 * its reads to end. It then works the real buttons and fields and checks both the widgets and the
 * stored rows. Pages read the store asynchronously, so a check made before the wait could see an
 * older state. The fixture holds one branch with an administrator, a requester and a work order,
 * and the user signed in last is the one the store judges.
 */
#include "screens/organization/org_page_fixture.h"

#include "data/announcements/announcement_store.h"
#include "data/warehouse/admin_review_store.h"
#include "data/warehouse/warehouse_catalog_store.h"
#include "data/warehouse/warehouse_request_store.h"
#include "screens/placeholder_page.h"
#include "screens/shell/admin_shell.h"
#include "screens/shell/worker_shell.h"
#include "screens/store_commit_watch.h"
#include "screens/warehouse/catalog_table.h"
#include "screens/warehouse/warehouse_catalog_dialog.h"
#include "screens/warehouse/warehouse_inventory_overview.h"
#include "screens/warehouse/warehouse_requests_page.h"
#include "screens/warehouse/warehouse_review_list.h"
#include "screens/warehouse/warehouse_role_pages.h"
#include "support/store_thread_work.h"
#include "widgets/clamped_text.h"
#include "widgets/theme.h"
#include "widgets/work_order_tabs.h"

#include <QComboBox>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSet>
#include <QTableView>

namespace {

// Batches of cards come in steps of the window's thread; on a loaded machine
// (CI's two cores) they may take far longer than QTest's default of 5 s. The
// waits end as soon as the condition holds.
bool waitForBatches(const std::function<bool()> &condition)
{
    // Returns false on a timeout instead of failing by itself, so callers wrap it in ASSERT_TRUE.
    // Events are processed while it waits, which is what lets the card steps run at all.
    return QTest::qWaitFor(condition, 30000);
}

// Shared ground for the tests. The seeding helpers write rows directly, so a test can set up
// states such as an oversold item without going through the store's checks. Their stamps and
// authors are the test's own.
class WarehouseAdminPagesTest : public OrgPageTest
{
protected:
    // The order matters: the administrator, the requester and the work order belong to the branch
    // in m_branchId, so the base set-up and the organisation come first.
    void SetUp() override
    {
        OrgPageTest::SetUp();
        makeOrganisation();
        m_admin = userById(makeSectionAdmin(QStringLiteral("7001")));
        // Changes the copy held in memory, which is the one handed to the pages; the stored user
        // is not written here.
        m_admin.branchId = m_branchId;
        const QString worker = makeRole(QStringLiteral("Operario"), QStringLiteral("LEVEL_2AA"));
        // The name is given in mixed case, while the tests expect it in capitals on the cards and
        // in the catalog requests.
        m_requester = makeWorker(QStringLiteral("8001"), worker, false, QStringLiteral("Ana Ríos"));
        m_order = addWorkOrder(QStringLiteral("4521"));
    }
    void TearDown() override
    {
        // An ASSERT that fails returns from the test at once and can leave a dialog open. Such
        // dialogs are rejected here, before the base class takes down what they work on.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(widget) && widget->isVisible())
                qobject_cast<QDialog *>(widget)->reject();
        flush();
        OrgPageTest::TearDown();
    }

    // A worker of the branch holding the permissions, signed in.
    AppUser worker(const QString &identity, const QStringList &permissions,
                   const QString &level = QStringLiteral("LEVEL_2AA"))
    {
        // The identity is part of the role's name, so calls in a loop with different identities
        // make separate roles. The new user also becomes the current one: anything to be written
        // as the administrator has to be done before this call or after signing the administrator
        // in again.
        const QString role = makeRole(QStringLiteral("Cargo ") + identity, level, permissions);
        const AppUser user = userById(makeWorker(identity, role));
        store().setCurrentUser(user);
        return user;
    }

    // The number is stored as the official number and, with a prefix, as the internal code: 4521
    // gives INT-4521. Screens are expected to show the former, as in "OT 4521".
    QString addWorkOrder(const QString &number)
    {
        const QString id = LocalDatabase::newId();
        const QString stamp = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, "
                                     "official_number, type, title, status, created_at, created_by, "
                                     "updated_at, updated_by) VALUES (?, ?, ?, ?, 'CORRECTIVE', 'OT', "
                                     "'ASSIGNED', ?, 'seed', ?, 'seed')"),
                      {id, m_branchId, QStringLiteral("INT-") + number, number, stamp, stamp});
        return id;
    }

    // Without a work order the column is NULL, which the review list shows as a plain warehouse
    // movement. Tests that depend on the order of the list pass fixed stamps, because requests
    // made in a quick loop could share the same one.
    QString addRequest(const QString &status, const QString &workOrderId = QString(),
                       const QString &createdAt = QString())
    {
        const QString id = LocalDatabase::newId();
        const QString stamp = createdAt.isEmpty() ? LocalDatabase::now() : createdAt;
        sql().execute(QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, work_order_id, "
                                     "requested_by, status, created_at, created_by, updated_at, "
                                     "updated_by) VALUES (?, ?, ?, ?, ?, ?, 'seed', ?, 'seed')"),
                      {id, m_branchId, workOrderId.isEmpty() ? QVariant() : QVariant(workOrderId),
                       m_requester, status, stamp, stamp});
        return id;
    }

    // Nothing is returned on these lines, so the whole dispatched quantity counts as out of the
    // warehouse: 4 asked for and 3.5 dispatched means 3.5 out. The request's status is not
    // adjusted to match; the caller picks one that fits.
    void addLine(const QString &requestId, const QString &itemId, double quantity, double dispatched)
    {
        sql().execute(QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, item_type, "
                                     "item_name, quantity, catalog_item_id, dispatched_quantity, "
                                     "returned_quantity, updated_at) VALUES (?, ?, 'SUPPLY', 'LINEA', "
                                     "?, ?, ?, 0, ?)"),
                      {LocalDatabase::newId(), requestId, quantity, itemId, dispatched,
                       LocalDatabase::now()});
    }

    // Leaves code, brand and notes unset, and fixes the unit to UND. The quantity is bound as
    // given, without rounding, which the test on decimals relies on.
    QString addItem(const QString &type, const QString &name, double quantity,
                    const QString &status = QStringLiteral("AVAILABLE"))
    {
        const QString id = LocalDatabase::newId();
        const QString stamp = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, "
                                     "quantity, unit, status, created_at, created_by, updated_at, "
                                     "updated_by) VALUES (?, ?, ?, ?, ?, 'UND', ?, ?, 'seed', ?, 'seed')"),
                      {id, m_branchId, type, name, quantity, status, stamp, stamp});
        return id;
    }

    // Each of these hangs on the fixture's work order and requester, so the subtitle under the
    // title is predictable. Empty notes are stored as NULL rather than as an empty text.
    void addCatalogRequest(const QString &name, const QString &notes, const QString &createdAt)
    {
        sql().execute(QStringLiteral("INSERT INTO warehouse_catalog_requests (id, branch_id, "
                                     "work_order_id, requested_by, item_name, notes, status, "
                                     "created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, 'PENDING', ?, ?)"),
                      {LocalDatabase::newId(), m_branchId, m_order, m_requester, name,
                       notes.isEmpty() ? QVariant() : QVariant(notes), createdAt, m_requester});
    }

    // Shows the page in a window as the signed-in user sees it.
    template <typename Page> Page *show(Page *page, QSize size = QSize(1280, 900))
    {
        // A second call in the same test replaces the previous stack, so pointers to a page shown
        // earlier should not be used after it.
        m_stack = std::make_unique<NavigationStack>();
        m_stack->resize(size);
        m_stack->push(page);
        m_stack->show();
        flush();
        // The test is made at compile time: a page type without isReading() is just shown and
        // flushed, while the others are also waited for.
        if constexpr (requires { page->isReading(); })
            settle(page);
        return page;
    }

    // Asks the overview to edit the article and waits for its dialog.
    WarehouseCatalogDialog *openEdit(WarehouseInventoryOverview *overview, const QString &itemId)
    {
        // The edit dialog does not have to be there when this call returns, hence the wait.
        overview->edit(itemId);
        WarehouseCatalogDialog *form = nullptr;
        // The lambda both stores the dialog and tests it. ASSERT cannot be used in a function that
        // returns a value, so after a timeout this returns null and the callers assert on the
        // pointer.
        EXPECT_TRUE(waitUntil([&] {
            return (form = dialog<WarehouseCatalogDialog>(QStringLiteral("warehouseCatalogDialog")));
        }));
        return form;
    }

    // Waits until the page's reads on the store's worker have been shown.
    template <typename Page> static void settle(Page *page)
    {
        // A timeout is recorded as a failure but does not stop the test, so later checks may fail
        // too as a consequence.
        EXPECT_TRUE(waitUntil([page] { return !page->isLoading() && !page->isReading(); }));
        flush();
    }

    // The columns depend on the mode of the overview, so the helpers below look a column up by its
    // heading instead of by a fixed index.
    static QStringList headings(WarehouseInventoryOverview *overview)
    {
        QStringList titles;
        for (int i = 0; i < overview->model()->columnCount(); ++i)
            titles.append(overview->model()->headerData(i, Qt::Horizontal).toString());
        return titles;
    }
    // Finds the first row with that name and gives the text the model holds for it. A missing row
    // or column comes back as a marker text, so a failed comparison says which of the two was
    // absent instead of showing an empty string.
    static QString cell(WarehouseInventoryOverview *overview, const QString &name, const QString &heading)
    {
        const int column = int(headings(overview).indexOf(heading));
        for (int row = 0; row < overview->model()->rowCount(); ++row)
            if (overview->model()->row(row).text(QStringLiteral("name")) == name)
                return column < 0 ? QStringLiteral("<no column>")
                                  : overview->model()->cell(row, column).text;
        return QStringLiteral("<no row>");
    }
    // Also false when the row or the ACCIONES column does not exist. A test that wants to prove
    // that the right is missing, and not the column, checks the headings as well.
    static bool hasEditButton(WarehouseInventoryOverview *overview, const QString &name)
    {
        const int column = int(headings(overview).indexOf(QStringLiteral("ACCIONES")));
        for (int row = 0; row < overview->model()->rowCount(); ++row)
            if (overview->model()->row(row).text(QStringLiteral("name")) == name)
                return column >= 0 && !overview->model()->cell(row, column).buttons.isEmpty();
        return false;
    }
    // Gives the message of the first visible snack bar under any top-level window. An empty result
    // therefore means that none is showing a message, which a test uses to prove that a save was
    // not refused.
    static QString snackText()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            for (SnackBar *bar : widget->findChildren<SnackBar *>())
                if (bar->isVisible())
                    return bar->message();
        return QString();
    }
    // The order is that of the tiles: articles, pending requests, completed requests.
    static QStringList metricValues(WarehouseInventoryOverview *overview)
    {
        QStringList values;
        for (WarehouseMetric *metric : overview->metrics())
            values.append(metric->value());
        return values;
    }
    // Looks for a single-line field first and then for a multi-line one, so tests need not know
    // which kind a dialog uses.
    static void setText(QWidget *parent, const QString &name, const QString &text)
    {
        if (auto *line = parent->findChild<QLineEdit *>(name)) {
            line->setText(text);
            return;
        }
        auto *area = parent->findChild<QPlainTextEdit *>(name);
        // Inside a helper this leaves the helper only; the calling test goes on after the recorded
        // failure.
        ASSERT_NE(area, nullptr) << name.toStdString();
        area->setPlainText(text);
    }
    // Selects by the stored code, not by the Spanish label. An unknown code makes findData()
    // return -1, which clears the selection rather than failing here.
    static void choose(QWidget *parent, const QString &name, const QString &code)
    {
        auto *box = parent->findChild<QComboBox *>(name);
        ASSERT_NE(box, nullptr);
        box->setCurrentIndex(box->findData(code));
    }

    AppUser m_admin;
    // Id of the worker who signs the seeded requests, not the user who looks at the page.
    QString m_requester;
    QString m_order;
};

// --- Inventory overview ------------------------------------------------------------

TEST_F(WarehouseAdminPagesTest, TheConsultationViewShowsFiguresAndRowsButNoActions)
{
    const QString cement = addItem(QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), 10);
    addItem(QStringLiteral("VEHICLE"), QStringLiteral("NPR"), 1, QStringLiteral("MAINTENANCE"));
    addItem(QStringLiteral("OTHER"), QStringLiteral("CASCO"), 2.5);
    for (const char *status : {"REQUESTED", "IN_REVIEW", "PARTIAL", "COMPLETED", "COMPLETED", "DRAFT",
                               "CLOSED", "CANCELLED"})
        addRequest(QString::fromLatin1(status));
    // A ninth request, with 3.5 of 4 dispatched. Out of 10 registered this leaves 6.5 available;
    // the quantity asked for plays no part in that sum.
    addLine(addRequest(QStringLiteral("PARTIAL")), cement, 4, 3.5);
    // Even a holder of every catalog right gets no actions here.
    const AppUser keeper = worker(QStringLiteral("9001"), {QStringLiteral("ALMACEN.INVENTARIO.CREATE"),
                                                           QStringLiteral("ALMACEN.INVENTARIO.EDIT")});
    auto *overview = show(new WarehouseInventoryOverview(keeper, false));

    // Three articles. Four pending requests: REQUESTED, IN_REVIEW and PARTIAL from the loop plus
    // the PARTIAL with the line. Two COMPLETED ones. DRAFT, CLOSED and CANCELLED count in neither
    // figure.
    EXPECT_EQ(metricValues(overview), (QStringList{QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("2")}));
    EXPECT_FALSE(overview->createButton()->isVisible());
    EXPECT_FALSE(headings(overview).contains(QStringLiteral("ACCIONES")));
    // Compares the whole list, so a column that is added, dropped or moved in this mode fails
    // here.
    EXPECT_EQ(headings(overview),
              (QStringList{QStringLiteral("TIPO"), QStringLiteral("CÓDIGO"), QStringLiteral("NOMBRE"),
                           QStringLiteral("REGISTRADO"), QStringLiteral("FUERA DE ALMACÉN"),
                           QStringLiteral("DISPONIBLE"), QStringLiteral("UNIDAD"), QStringLiteral("ESTADO")}));
    EXPECT_EQ(cell(overview, QStringLiteral("CEMENTO"), QStringLiteral("FUERA DE ALMACÉN")), QStringLiteral("3.5"));
    EXPECT_EQ(cell(overview, QStringLiteral("CEMENTO"), QStringLiteral("DISPONIBLE")), QStringLiteral("6.5"));
    EXPECT_EQ(cell(overview, QStringLiteral("CEMENTO"), QStringLiteral("REGISTRADO")), QStringLiteral("10"));
    // An item of type OTHER carries the same label as a supply, although the edit rights tell the
    // two types apart.
    EXPECT_EQ(cell(overview, QStringLiteral("CASCO"), QStringLiteral("TIPO")), QStringLiteral("INSUMO"));
    EXPECT_EQ(cell(overview, QStringLiteral("CASCO"), QStringLiteral("REGISTRADO")), QStringLiteral("2.5"));
    EXPECT_EQ(cell(overview, QStringLiteral("NPR"), QStringLiteral("TIPO")), QStringLiteral("VEHÍCULO"));
    EXPECT_EQ(cell(overview, QStringLiteral("NPR"), QStringLiteral("CÓDIGO")), QStringLiteral("—"));
    // MAINTENANCE has no Spanish label in the status list: the code shows as stored.
    EXPECT_EQ(cell(overview, QStringLiteral("NPR"), QStringLiteral("ESTADO")), QStringLiteral("MAINTENANCE"));
    EXPECT_EQ(cell(overview, QStringLiteral("CEMENTO"), QStringLiteral("ESTADO")), QStringLiteral("DISPONIBLE"));
}

TEST_F(WarehouseAdminPagesTest, AnEmptyBranchShowsTheEmptyStateAndNoCatalogRequests)
{
    auto *overview = show(new WarehouseInventoryOverview(m_admin, false));
    // The set-up has already added a work order, but no article or request, so the empty state
    // depends on the articles and not on the branch being new.
    EXPECT_TRUE(overview->findChild<QWidget *>(QStringLiteral("inventoryEmpty"))->isVisible());
    EXPECT_FALSE(overview->table()->isVisible());
    EXPECT_FALSE(overview->catalogRequestsCard()->isVisible());
    EXPECT_EQ(metricValues(overview), (QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}));
}

TEST_F(WarehouseAdminPagesTest, EditRightsFollowTheKindOfEachRow)
{
    // One article of each type, so that the checks below cover the whole mapping from permission
    // to row.
    for (const auto &[type, name] : {std::pair{"SUPPLY", "CEMENTO"}, std::pair{"TOOL", "TALADRO"},
                                     std::pair{"EQUIPMENT", "PLANTA"}, std::pair{"VEHICLE", "NPR"},
                                     std::pair{"OTHER", "CASCO"}})
        addItem(QString::fromLatin1(type), QString::fromLatin1(name), 1);
    // The identity has to differ from case to case, because a role and a worker are made from it
    // in the same store.
    struct Case
    {
        const char *identity;
        QStringList permissions;
        bool create;
        QStringList editable;
    };
    // Rights are kept per kind. The consumables right opens CEMENTO but not CASCO, which is of
    // type OTHER. In the second case the right to create tools shows the create button yet gives
    // no edit button on TALADRO. The inventory right covers all five.
    const QList<Case> cases = {
        {"9101", {QStringLiteral("ALMACEN.CONSUMIBLES.EDIT")}, false, {QStringLiteral("CEMENTO")}},
        {"9102", {QStringLiteral("ALMACEN.HERRAMIENTAS.CREATE"), QStringLiteral("ALMACEN.EQUIPOS.EDIT")},
         true, {QStringLiteral("PLANTA")}},
        {"9103", {QStringLiteral("ALMACEN.INVENTARIO.EDIT")}, false,
         {QStringLiteral("CEMENTO"), QStringLiteral("TALADRO"), QStringLiteral("PLANTA"),
          QStringLiteral("NPR"), QStringLiteral("CASCO")}},
        {"9104", {QStringLiteral("ALMACEN.PEDIDOS.VIEW")}, false, {}},
    };
    for (const Case &c : cases) {
        const AppUser user = worker(QString::fromLatin1(c.identity), c.permissions);
        auto *overview = show(new WarehouseInventoryOverview(user, true));
        // The column belongs to the management mode and is there even for the last case, which may
        // edit nothing; the buttons inside it are what follows the user's rights.
        EXPECT_TRUE(headings(overview).contains(QStringLiteral("ACCIONES"))) << c.identity;
        EXPECT_EQ(overview->createButton()->isVisible(), c.create) << c.identity;
        for (const QString &name : {QStringLiteral("CEMENTO"), QStringLiteral("TALADRO"),
                                    QStringLiteral("PLANTA"), QStringLiteral("NPR"), QStringLiteral("CASCO")})
            EXPECT_EQ(hasEditButton(overview, name), c.editable.contains(name))
                << c.identity << " " << name.toStdString();
    }
    // A section administrator never manages the catalog.
    store().setCurrentUser(m_admin);
    // Management mode is switched on here too, so it is the user's standing that withholds the
    // buttons, not the page's mode.
    auto *overview = show(new WarehouseInventoryOverview(m_admin, true));
    EXPECT_FALSE(overview->createButton()->isVisible());
    EXPECT_FALSE(hasEditButton(overview, QStringLiteral("CEMENTO")));
}

TEST_F(WarehouseAdminPagesTest, TheCatalogDialogReadsDecimalCommasAndRefusesWhatIsNotAQuantity)
{
    const AppUser keeper = worker(QStringLiteral("9201"), {QStringLiteral("ALMACEN.INVENTARIO.CREATE")});
    auto *overview = show(new WarehouseInventoryOverview(keeper, true));
    ASSERT_TRUE(overview->createButton()->isVisible());
    click(overview->createButton());
    // A new article needs no waiting: the dialog is looked up right after the click, unlike in
    // openEdit().
    auto *form = dialog<WarehouseCatalogDialog>(QStringLiteral("warehouseCatalogDialog"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("REGISTRAR EN ALMACÉN"));
    EXPECT_EQ(form->quantityField()->text(), QStringLiteral("1"));
    EXPECT_EQ(form->unitField()->text(), QStringLiteral("UND"));
    // The defaults matter to the steps below: with the type at SUPPLY and the unit already filled
    // in, the name is the one required field still empty.
    EXPECT_EQ(form->typeBox()->currentData().toString(), QStringLiteral("SUPPLY"));
    EXPECT_EQ(form->codeLabel()->text(), QStringLiteral("CÓDIGO / CONSECUTIVO"));

    // Filled in first, so that the quantity alone is to blame for the refusals in the loop.
    setText(form, QStringLiteral("catalogName"), QStringLiteral("arena"));
    // INF and nan are texts a number parser may well accept, and 1e999 is beyond the range of a
    // double. They are refused like a negative number, a word or an empty field. The dialog has to
    // stay open each time, since the next value is typed into the same form.
    for (const char *bad : {"INF", "nan", "-1", "DOS", "", "1e999"}) {
        setText(form, QStringLiteral("catalogQuantity"), QString::fromLatin1(bad));
        click(form->acceptButton());
        ASSERT_TRUE(form->isVisible()) << bad;
        EXPECT_EQ(form->error(), QStringLiteral("NOMBRE, CANTIDAD Y UNIDAD SON OBLIGATORIOS.")) << bad;
    }
    setText(form, QStringLiteral("catalogQuantity"), QStringLiteral("2,5"));
    // The quantity is valid by now, so this refusal comes from the unit: a text of spaces counts
    // as empty.
    setText(form, QStringLiteral("catalogUnit"), QStringLiteral("   "));
    click(form->acceptButton());
    EXPECT_TRUE(form->isVisible());
    // None of the seven refused clicks, six quantities and one unit, may have left a row behind.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM warehouse_catalog_items")).toInt(), 0);

    setText(form, QStringLiteral("catalogUnit"), QStringLiteral("m3"));
    setText(form, QStringLiteral("catalogNotes"), QStringLiteral("  "));
    click(form->acceptButton());
    flush();
    // The save makes the overview read again; without this wait the cell checked at the end could
    // still be missing.
    settle(overview);
    const Row saved = sql().queryOne(QStringLiteral("SELECT * FROM warehouse_catalog_items"));
    // The name and the unit were typed in small letters and are stored in capitals, and "2,5" is
    // stored as 2.5. Notes made of spaces become NULL, not an empty text.
    EXPECT_EQ(saved.text(QStringLiteral("name")), QStringLiteral("ARENA"));
    EXPECT_DOUBLE_EQ(saved.value(QStringLiteral("quantity")).toDouble(), 2.5);
    EXPECT_EQ(saved.text(QStringLiteral("unit")), QStringLiteral("M3"));
    EXPECT_TRUE(saved.isNull(QStringLiteral("notes")));
    EXPECT_EQ(cell(overview, QStringLiteral("ARENA"), QStringLiteral("REGISTRADO")), QStringLiteral("2.5"));
}

TEST_F(WarehouseAdminPagesTest, AVehicleIsSavedAsOneUnitWhateverItsHiddenFieldsHold)
{
    const AppUser keeper = worker(QStringLiteral("9301"), {QStringLiteral("ALMACEN.INVENTARIO.CREATE")});
    auto *overview = show(new WarehouseInventoryOverview(keeper, true));
    click(overview->createButton());
    auto *form = dialog<WarehouseCatalogDialog>(QStringLiteral("warehouseCatalogDialog"));
    ASSERT_NE(form, nullptr);
    // Typed while the type is still a supply, because the row with these fields is hidden as soon
    // as the type changes.
    setText(form, QStringLiteral("catalogQuantity"), QStringLiteral("7"));
    setText(form, QStringLiteral("catalogUnit"), QStringLiteral("KG"));
    choose(form, QStringLiteral("catalogType"), QStringLiteral("VEHICLE"));
    EXPECT_FALSE(form->quantityRow()->isVisible());
    EXPECT_EQ(form->codeLabel()->text(), QStringLiteral("PLACA / CÓDIGO"));
    // Switching the type hides the 7 without clearing it. The value saved for a vehicle must
    // therefore come from its type and not from the field, which the stored quantity of 1 and unit
    // of UND confirm below.
    EXPECT_EQ(form->quantityField()->text(), QStringLiteral("7"));
    setText(form, QStringLiteral("catalogName"), QStringLiteral("NPR 300"));
    setText(form, QStringLiteral("catalogCode"), QStringLiteral(" abc123 "));
    click(form->acceptButton());
    flush();
    const Row saved = sql().queryOne(QStringLiteral("SELECT * FROM warehouse_catalog_items"));
    EXPECT_EQ(saved.text(QStringLiteral("type")), QStringLiteral("VEHICLE"));
    EXPECT_DOUBLE_EQ(saved.value(QStringLiteral("quantity")).toDouble(), 1);
    EXPECT_EQ(saved.text(QStringLiteral("unit")), QStringLiteral("UND"));
    // The code is trimmed as well as put in capitals: " abc123 " is stored as ABC123.
    EXPECT_EQ(saved.text(QStringLiteral("code")), QStringLiteral("ABC123"));
}

TEST_F(WarehouseAdminPagesTest, EditingKeepsTheItemsOtherFieldsAndAStoreRefusalIsShown)
{
    const QString cement = addItem(QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), 5);
    // A value the test does not touch in the dialog; it has to be the same after the save.
    sql().execute(QStringLiteral("UPDATE warehouse_catalog_items SET brand = 'ARGOS' WHERE id = ?"), {cement});
    // Four of the five units are out, which makes 4 the smallest total the store takes in a change
    // of quantity.
    addLine(addRequest(QStringLiteral("PARTIAL")), cement, 4, 4);
    const AppUser keeper = worker(QStringLiteral("9401"), {QStringLiteral("ALMACEN.CONSUMIBLES.EDIT")});
    auto *overview = show(new WarehouseInventoryOverview(keeper, true));
    auto *form = openEdit(overview, cement);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("EDITAR ARTÍCULO"));
    EXPECT_EQ(form->quantityField()->text(), QStringLiteral("5"));

    // Below what is out of the warehouse: the store refuses, the snack bar says why.
    setText(form, QStringLiteral("catalogQuantity"), QStringLiteral("3"));
    click(form->acceptButton());
    flush();
    EXPECT_FALSE(snackText().isEmpty());
    // Read from the database, since the overview could show the old figure even if the refused 3
    // had been written.
    EXPECT_DOUBLE_EQ(sql().scalar(QStringLiteral("SELECT quantity FROM warehouse_catalog_items WHERE id = ?"),
                                  {cement}).toDouble(), 5);

    // Starts again from a fresh dialog instead of going on with the refused one.
    form = openEdit(overview, cement);
    ASSERT_NE(form, nullptr);
    setText(form, QStringLiteral("catalogQuantity"), QStringLiteral("12"));
    choose(form, QStringLiteral("catalogStatus"), QStringLiteral("BLOCKED"));
    click(form->acceptButton());
    flush();
    settle(overview);
    const Row saved = sql().queryOne(QStringLiteral("SELECT * FROM warehouse_catalog_items WHERE id = ?"), {cement});
    EXPECT_DOUBLE_EQ(saved.value(QStringLiteral("quantity")).toDouble(), 12);
    EXPECT_EQ(saved.text(QStringLiteral("status")), QStringLiteral("BLOCKED"));
    EXPECT_EQ(saved.text(QStringLiteral("brand")), QStringLiteral("ARGOS"));
    // 12 registered less the 4 still out. Blocking the article changes its status but not this
    // sum.
    EXPECT_EQ(cell(overview, QStringLiteral("CEMENTO"), QStringLiteral("DISPONIBLE")), QStringLiteral("8"));
}

TEST_F(WarehouseAdminPagesTest, TilesStackBelowSevenHundredPixels)
{
    auto *overview = show(new WarehouseInventoryOverview(m_admin, false), QSize(699, 700));
    overview->resize(699, overview->height());
    flush();
    // The width asked for may not be the one obtained, for instance when the layout or the
    // platform imposes another. The narrow layout is checked here only if the overview really is
    // 699 wide.
    if (overview->width() == 699) {
        EXPECT_FALSE(overview->metricsInRow());
        EXPECT_EQ(overview->metrics().first()->height(), 96);
    }
    // The limit itself already counts as wide: at 700 the tiles stand in a row and are 125 high,
    // at 699 they are stacked and 96 high. Going back down afterwards shows that the change works
    // in both directions.
    overview->resize(700, overview->height());
    flush();
    EXPECT_TRUE(overview->metricsInRow());
    EXPECT_EQ(overview->metrics().first()->height(), 125);
    overview->resize(699, overview->height());
    flush();
    EXPECT_FALSE(overview->metricsInRow());
}

TEST_F(WarehouseAdminPagesTest, OnlyTheFirstTwelveCatalogRequestsAreListed)
{
    // The number is padded to two digits and serves both as name and as minute, so request 13 is
    // the newest and request 01 the oldest. With twelve places, it is 01 that is left out.
    for (int i = 1; i <= 13; ++i)
        addCatalogRequest(QStringLiteral("ARTÍCULO %1").arg(i, 2, 10, QLatin1Char('0')),
                          i == 13 ? QStringLiteral("URGENTE") : QString(),
                          QStringLiteral("2026-01-01T08:%1:00.000Z").arg(i, 2, 10, QLatin1Char('0')));
    auto *overview = show(new WarehouseInventoryOverview(m_admin, false));
    ASSERT_TRUE(overview->catalogRequestsCard()->isVisible());
    const QList<QLabel *> titles = overview->catalogRequestsCard()->findChildren<QLabel *>(QStringLiteral("catalogRequestTitle"));
    // An ASSERT, because the next line takes the first element of the list.
    ASSERT_EQ(titles.size(), 12);
    EXPECT_EQ(titles.first()->text(), QStringLiteral("ARTÍCULO 13")); // newest first
    const QString subtitle = overview->catalogRequestsCard()
                                 ->findChildren<QLabel *>(QStringLiteral("catalogRequestSubtitle"))
                                 .first()
                                 ->text();
    // The order's official number and the requester share the first line and the notes take the
    // second. Just the newest request has notes, so this also ties the subtitle to the right
    // entry.
    EXPECT_EQ(subtitle, QStringLiteral("OT 4521 · ANA RÍOS\nURGENTE"));
}

TEST_F(WarehouseAdminPagesTest, TheOverviewReadsTheStoreEverySecondUntilItIsClosed)
{
    auto *overview = show(new WarehouseInventoryOverview(m_admin, false));
    EXPECT_TRUE(overview->timer()->isActive());
    EXPECT_EQ(overview->timer()->interval(), 1000);
    // Both rows are added by SQL behind the page's back, after its first read, so they can appear
    // only if the overview reads again without being asked by the test.
    addItem(QStringLiteral("TOOL"), QStringLiteral("LLAVE"), 3);
    addRequest(QStringLiteral("REQUESTED"));
    EXPECT_TRUE(waitUntil([&] { return metricValues(overview).value(0) == QLatin1String("1"); }));
    EXPECT_EQ(metricValues(overview).value(1), QStringLiteral("1"));
    EXPECT_EQ(cell(overview, QStringLiteral("LLAVE"), QStringLiteral("TIPO")), QStringLiteral("HERRAMIENTA"));
    // Closing has to stop the timer, or a page no longer in view would go on reading the store
    // each second.
    overview->close();
    EXPECT_FALSE(overview->timer()->isActive());
}

// --- Reviews -----------------------------------------------------------------------

TEST_F(WarehouseAdminPagesTest, TheReviewListShowsEachRequestWithItsReview)
{
    store().setCurrentUser(m_admin);
    // Made before any request exists, to see the empty state; the second list below is a new one.
    auto *empty = show(new WarehouseReviewList(m_admin, [] {}));
    EXPECT_TRUE(empty->isEmptyShown());

    // The request without an order is a day older than the other, so it comes second in a list
    // that starts with the newest.
    const QString loose = addRequest(QStringLiteral("REQUESTED"), QString(), QStringLiteral("2026-01-01T08:00:00.000Z"));
    const QString ordered = addRequest(QStringLiteral("COMPLETED"), m_order, QStringLiteral("2026-01-02T08:00:00.000Z"));
    // Two lines with quantities 1 and 2: the card is expected to say 2 items, so it counts lines
    // and does not add up quantities.
    addLine(ordered, QString(), 1, 0);
    addLine(ordered, QString(), 2, 0);
    // Goes through the store rather than SQL, with the administrator signed in, so the comment
    // gets the author that the history shows later.
    store().adminReviews().setAdminReview(m_branchId, ordered, QStringLiteral("RETURNED"), QStringLiteral("FALTA FIRMA"));
    // Counts the calls the list makes to its owner. The review just saved came before the list
    // existed and must not be counted.
    int changes = 0;
    auto *list = show(new WarehouseReviewList(m_admin, [&changes] { ++changes; }));
    const QList<WarehouseReviewCard *> cards = list->cards();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0]->requestId(), ordered);
    EXPECT_EQ(cards[0]->title(), QStringLiteral("OT 4521"));
    EXPECT_EQ(cards[0]->chipText(), QStringLiteral("DEVUELTO"));
    EXPECT_EQ(cards[0]->latestCommentLine(), QStringLiteral("ÚLTIMO COMENTARIO: FALTA FIRMA"));
    // Only the beginning is compared; what follows the last separator is left open.
    EXPECT_TRUE(cards[0]->subtitle().startsWith(QStringLiteral("ANA RÍOS · 2 ÍTEMS · ")));
    EXPECT_EQ(cards[1]->title(), QStringLiteral("MOVIMIENTO DE ALMACÉN"));
    EXPECT_EQ(cards[1]->chipText(), QStringLiteral("PENDIENTE"));
    EXPECT_TRUE(cards[1]->latestCommentLine().isEmpty());

    // Approval clears the latest comment; the card stays and shows it.
    click(cards[0]->findChild<QPushButton *>(QStringLiteral("reviewApprove")));
    // Read straight after the click, without waiting: the decision is already stored when the
    // click returns. What the card shows follows with the reload and therefore needs the settle()
    // below.
    EXPECT_EQ(store().adminReviews().getAdminReview(ordered)->status, QStringLiteral("APPROVED"));
    settle(list);
    // The same pointer as before: the reload updates the card in place, so the button handles and
    // the scroll position do not depend on a rebuilt widget.
    EXPECT_EQ(list->card(ordered), cards[0]);
    EXPECT_EQ(cards[0]->chipText(), QStringLiteral("APROBADO"));
    EXPECT_TRUE(cards[0]->latestCommentLine().isEmpty());
    EXPECT_EQ(changes, 1);

    // History: the return's reason, newest first, with its author and time.
    click(cards[0]->findChild<QPushButton *>(QStringLiteral("reviewHistory")));
    QDialog *history = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (history = dialog(QStringLiteral("reviewHistoryDialog"))); }));
    EXPECT_EQ(history->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("HISTORIAL · OT 4521"));
    const QList<QLabel *> comments = history->findChildren<QLabel *>(QStringLiteral("reviewHistoryComment"));
    // The history keeps the reason given with the return although the approval has cleared it from
    // the card, and the approval, having no comment, adds no entry.
    ASSERT_EQ(comments.size(), 1);
    EXPECT_EQ(comments[0]->text(), QStringLiteral("FALTA FIRMA"));
    const QString author = history->findChild<QLabel *>(QStringLiteral("reviewHistoryAuthor"))->text();
    EXPECT_TRUE(author.startsWith(QStringLiteral("LAURA GÓMEZ · "))) << author.toStdString();
    // A raw stamp such as 2026-01-01T08:00:00.000Z has both a T and a full stop. Finding the two
    // together would mean that the time is shown as stored instead of being formatted.
    EXPECT_FALSE(author.contains(QLatin1Char('T')) && author.contains(QLatin1Char('.')));
    // The first history has to go before the second is opened: both have the same object name, and
    // the next wait could otherwise find the old one.
    history->reject();
    flush();

    click(list->card(loose)->findChild<QPushButton *>(QStringLiteral("reviewHistory")));
    ASSERT_TRUE(waitUntil([&] { return (history = dialog(QStringLiteral("reviewHistoryDialog"))); }));
    // In this title the fallback for a request without an order is in mixed case, while the card
    // writes it in capitals. The comparison is exact, so the two texts are not interchangeable.
    EXPECT_EQ(history->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(),
              QStringLiteral("HISTORIAL · Movimiento de Almacén"));
    EXPECT_NE(history->findChild<QLabel *>(QStringLiteral("reviewHistoryEmpty")), nullptr);
    history->reject();
}

TEST_F(WarehouseAdminPagesTest, ReturningNeedsAReasonAndACommentKeepsTheStatus)
{
    const QString request = addRequest(QStringLiteral("REQUESTED"), m_order);
    store().setCurrentUser(m_admin);
    auto *list = show(new WarehouseReviewList(m_admin, [] {}));
    WarehouseReviewCard *card = list->card(request);
    ASSERT_NE(card, nullptr);

    click(card->findChild<QPushButton *>(QStringLiteral("reviewReturn")));
    auto *prompt = dialog<FormDialog>(QStringLiteral("reviewCommentDialog"));
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("DEVOLVER PARA CORRECCIÓN"));
    // Spaces alone are no reason. The prompt must stay open with its message, and no review may
    // exist yet, not even one without a comment.
    setText(prompt, QStringLiteral("reviewCommentField"), QStringLiteral("   "));
    click(prompt->acceptButton());
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(prompt->error(), QStringLiteral("Debes escribir un comentario."));
    EXPECT_FALSE(store().adminReviews().getAdminReview(request).has_value());
    // Wrong case and a trailing space on purpose: the card is expected to show the text trimmed
    // and in capitals.
    setText(prompt, QStringLiteral("reviewCommentField"), QStringLiteral("cantidades errADAS "));
    click(prompt->acceptButton());
    flush();
    settle(list);
    EXPECT_EQ(store().adminReviews().getAdminReview(request)->status, QStringLiteral("RETURNED"));
    // The card fetched at the start is still used here, which holds because reloads keep the
    // existing cards.
    EXPECT_EQ(card->latestCommentLine(), QStringLiteral("ÚLTIMO COMENTARIO: CANTIDADES ERRADAS"));

    click(card->findChild<QPushButton *>(QStringLiteral("reviewComment")));
    prompt = dialog<FormDialog>(QStringLiteral("reviewCommentDialog"));
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("AGREGAR COMENTARIO"));
    setText(prompt, QStringLiteral("reviewCommentField"), QStringLiteral("YA LLAMÉ AL LÍDER"));
    click(prompt->acceptButton());
    flush();
    // A plain comment is added to the review without deciding anything, so the return stands. The
    // two comments are the reason for the return and this one.
    EXPECT_EQ(store().adminReviews().getAdminReview(request)->status, QStringLiteral("RETURNED"));
    EXPECT_EQ(store().adminReviews().getAdminReviewComments(request).size(), 2);

    // CANCELAR writes nothing.
    click(card->findChild<QPushButton *>(QStringLiteral("reviewComment")));
    prompt = dialog<FormDialog>(QStringLiteral("reviewCommentDialog"));
    ASSERT_NE(prompt, nullptr);
    setText(prompt, QStringLiteral("reviewCommentField"), QStringLiteral("NO VA"));
    // The text has been typed by now, so the unchanged count shows that it is accepting the prompt
    // that writes, not filling it in.
    click(prompt->cancelButton());
    EXPECT_EQ(store().adminReviews().getAdminReviewComments(request).size(), 2);
}

TEST_F(WarehouseAdminPagesTest, ARefusedDecisionIsShownAndChangesNothing)
{
    const QString request = addRequest(QStringLiteral("REQUESTED"), m_order);
    // A warehouse worker handed the list is not an administrator of the branch.
    const AppUser keeper = worker(QStringLiteral("9501"), {QStringLiteral("ALMACEN.PEDIDOS.VIEW")},
                                  QStringLiteral("LEVEL_1A"));
    int changes = 0;
    // The list itself does not turn this user away: the request is shown with its buttons, and the
    // refusal comes when the decision is saved.
    auto *list = show(new WarehouseReviewList(keeper, [&changes] { ++changes; }));
    ASSERT_NE(list->card(request), nullptr);
    click(list->card(request)->findChild<QPushButton *>(QStringLiteral("reviewApprove")));
    EXPECT_EQ(snackText(), QStringLiteral("NO TIENES PERMISO PARA ESTA OPERACIÓN DE ALMACÉN."));
    EXPECT_FALSE(store().adminReviews().getAdminReview(request).has_value());
    // The owner is told of decisions that were stored, not of attempts, so a refusal must not
    // reach the callback.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(list->card(request)->chipText(), QStringLiteral("PENDIENTE"));
}

TEST_F(WarehouseAdminPagesTest, CardsAreBuiltInBatchesAsTheListScrolls)
{
    // Five more than one batch, which leaves a second, shorter batch for showMore() to build.
    for (int i = 0; i < WarehouseReviewList::kCardsPerBatch + 5; ++i)
        addRequest(QStringLiteral("REQUESTED"));
    store().setCurrentUser(m_admin);
    auto *list = show(new WarehouseReviewList(m_admin, [] {}));
    // The count covers all the requests read, whether or not a card has been made for them yet.
    EXPECT_EQ(list->requestCount(), WarehouseReviewList::kCardsPerBatch + 5);
    // A batch is made over short steps: at least a card at once, then the rest.
    EXPECT_GE(list->cards().size(), 1);
    ASSERT_TRUE(waitForBatches(
        [&] { return list->cards().size() == WarehouseReviewList::kCardsPerBatch; }));
    // Stands in for the scrolling, so the test does not depend on the height of the cards or the
    // window.
    list->showMore();
    ASSERT_TRUE(waitForBatches(
        [&] { return list->cards().size() == WarehouseReviewList::kCardsPerBatch + 5; }));
    const QList<WarehouseReviewCard *> before = list->cards();
    list->reload();
    settle(list);
    // Compares pointers as well as order: a reload that finds the same requests keeps both batches
    // and builds nothing anew.
    EXPECT_EQ(list->cards(), before);
}

// While one lives, review lists make one card a step.
struct OneCardAStep
{
    // Set before the constructor's body runs, so it holds the value from before the change. The
    // step length is static and shared by the lists in the process, which is why it has to be put
    // back.
    qint64 usual = WarehouseReviewList::cardStepMs;
    OneCardAStep() { WarehouseReviewList::cardStepMs = 0; }
    // Runs even when an ASSERT leaves the test early, so the slow setting cannot leak into the
    // tests that follow.
    ~OneCardAStep() { WarehouseReviewList::cardStepMs = usual; }
};

// A reload while a batch is still on its way keeps every request once, in the
// list's order, and a list left in the middle of a batch makes no card after
// it is gone.
TEST_F(WarehouseAdminPagesTest, AReloadInTheMiddleOfABatchLosesAndDoublesNothing)
{
    for (int i = 0; i < WarehouseReviewList::kCardsPerBatch; ++i)
        addRequest(QStringLiteral("REQUESTED"));
    store().setCurrentUser(m_admin);
    // Has to come before the list is made, since the first cards are built as soon as its read is
    // answered.
    OneCardAStep steps;
    // The wait returns within 20 ms of the answer, a step a millisecond at
    // most: the batch of 40 is still on its way.
    auto *built = new WarehouseReviewList(m_admin, [] {});
    // Waits for the answer alone. settle() would also flush, which could let more steps run than
    // the checks below allow for.
    ASSERT_TRUE(waitUntil([&] { return !built->isLoading(); }));
    EXPECT_GE(built->cards().size(), 1);
    EXPECT_LT(built->cards().size(), WarehouseReviewList::kCardsPerBatch);
    auto *list = show(built);
    EXPECT_LT(list->cards().size(), WarehouseReviewList::kCardsPerBatch);
    // Two reloads while cards are still missing: each answer meets a list that is only partly
    // built and must neither drop the remaining requests nor start them a second time.
    list->reload();
    list->reload();
    ASSERT_TRUE(waitForBatches(
        [&] { return list->cards().size() == WarehouseReviewList::kCardsPerBatch; }));
    QStringList ids;
    for (WarehouseReviewCard *card : list->cards()) {
        EXPECT_TRUE(card->isVisible());
        ids.append(card->requestId());
    }
    // The set drops repeated ids, so its size equals the batch only if each request has exactly
    // one card.
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), WarehouseReviewList::kCardsPerBatch);
    // Counts the card widgets that exist under the list, including any that it no longer keeps in
    // cards(). A leftover from an interrupted batch would show up here.
    EXPECT_EQ(list->findChildren<WarehouseReviewCard *>().size(), WarehouseReviewList::kCardsPerBatch);

    // Never pushed onto a stack, so the test owns this one and deletes it itself.
    auto *leaving = new WarehouseReviewList(m_admin, [] {});
    ASSERT_TRUE(waitUntil([&] { return !leaving->isLoading(); }));
    EXPECT_LT(leaving->cards().size(), WarehouseReviewList::kCardsPerBatch);
    QPointer<WarehouseReviewList> gone(leaving);
    delete leaving;
    // Gives steps that were still queued at the time of the delete their chance to run. The
    // pointer is cleared by the delete itself; getting through this flush is the real check.
    flush();
    EXPECT_TRUE(gone.isNull());
}

// The steps of a batch add their cards after the ones laid out before: a card
// keeps its place in the list's layout (and the sizes measured for it) until
// the batch is made.
TEST_F(WarehouseAdminPagesTest, CardStepsKeepTheCardsLaidOutBefore)
{
    for (int i = 0; i < WarehouseReviewList::kCardsPerBatch; ++i)
        addRequest(QStringLiteral("REQUESTED"));
    store().setCurrentUser(m_admin);
    OneCardAStep steps;
    auto *list = new WarehouseReviewList(m_admin, [] {});
    ASSERT_TRUE(waitUntil([&] { return !list->isLoading(); }));
    ASSERT_FALSE(list->cards().isEmpty());
    WarehouseReviewCard *first = list->cards().constFirst();
    QLayout *layout = first->parentWidget()->layout();
    ASSERT_NE(layout, nullptr);
    // The layout item and not just the widget is kept, because taking a widget out of a layout and
    // adding it again gives it a new item. Finding the same item later shows that the card was
    // never taken out.
    QLayoutItem *placed = layout->itemAt(layout->indexOf(first));
    // The batch has to be unfinished at this point, or no later step would be left to disturb the
    // first card.
    ASSERT_LT(list->cards().size(), WarehouseReviewList::kCardsPerBatch);
    show(list);
    ASSERT_TRUE(waitForBatches(
        [&] { return list->cards().size() == WarehouseReviewList::kCardsPerBatch; }));
    EXPECT_EQ(list->cards().constFirst(), first);
    EXPECT_EQ(layout->indexOf(first), 0);
    EXPECT_EQ(layout->itemAt(0), placed);
}

// The review tab reads on the store's worker: it shows the store's requests
// once the read ends, a decision saved elsewhere reloads it in place, and an
// older read's answer is dropped for a newer one.
TEST_F(WarehouseAdminPagesTest, TheReviewTabShowsTheStoreOnceReadAndReloadsAfterASaveElsewhere)
{
    // The order of creation is the reverse of the order on screen: the second request is a day
    // newer and comes first.
    const QString first = addRequest(QStringLiteral("REQUESTED"), m_order, QStringLiteral("2026-01-01T08:00:00.000Z"));
    const QString second = addRequest(QStringLiteral("PARTIAL"), QString(), QStringLiteral("2026-01-02T08:00:00.000Z"));
    store().setCurrentUser(m_admin);
    auto *page = show(new AdminWarehousePage(m_admin, [] {}));
    // The overview of the first tab has a read of its own, which must end before the number of
    // table fills means anything.
    ASSERT_TRUE(waitUntil([&] { return page->overview() && !page->overview()->isLoading(); }));
    EXPECT_EQ(page->overview()->tableFills(), 1);
    page->tabs()->select(QStringLiteral("reviews"));
    WarehouseReviewList *list = page->reviews();
    ASSERT_NE(list, nullptr);
    settle(list);
    // One read, one display: opening the tab must not show the same data twice.
    EXPECT_EQ(list->shownReads(), 1);
    QStringList shown;
    for (WarehouseReviewCard *card : list->cards())
        shown.append(card->requestId());
    QStringList stored;
    // The expected order is taken from the store and then pinned by ids as well, so the list
    // cannot drift from the store, nor the two change together unnoticed.
    for (const WarehouseRequest &request : store().warehouseRequests().getWarehouseRequests(m_branchId))
        stored.append(request.id);
    EXPECT_EQ(shown, stored);
    EXPECT_EQ(shown, (QStringList{second, first}));

    // A decision written on another connection (a sync, another window): the
    // list reads again on its own, and the card shown is updated, not made again.
    WarehouseReviewCard *card = list->card(first);
    // Runs on another thread with a database object of its own, so branch and id are captured by
    // value instead of through the fixture.
    onOtherStoreThread(store().origin(), [branch = m_branchId, first](LocalDatabase &db) {
        db.adminReviews().setAdminReview(branch, first, QStringLiteral("APPROVED"), QString());
    });
    // Asks for the check now, so that the test does not depend on when the watch would next look
    // by itself.
    StoreCommitWatch::instance().check();
    // The card is looked up anew in each round, and tested for null, because the list may be
    // reloading in the meantime.
    ASSERT_TRUE(waitUntil([&] { return list->card(first) && list->card(first)->chipText() == QStringLiteral("APROBADO"); }));
    settle(list);
    EXPECT_EQ(list->card(first), card);
    EXPECT_EQ(list->findChildren<WarehouseReviewCard *>().size(), 2);

    // Two reloads in a row: only the newer answer is shown.
    const int reads = list->shownReads();
    list->reload();
    list->reload();
    settle(list);
    // The first answer was already out of date when it came, so the counter goes up by one and not
    // by two.
    EXPECT_EQ(list->shownReads(), reads + 1);
    EXPECT_EQ(list->findChildren<WarehouseReviewCard *>().size(), 2);
}

// --- Role pages and shells ---------------------------------------------------------

TEST_F(WarehouseAdminPagesTest, TheOperationsTabsFollowThePermissions)
{
    struct Case
    {
        const char *identity;
        QStringList permissions;
        QStringList tabs;
    };
    // A right to view stock, for consumables or for the whole inventory, adds the inventory tab,
    // and puts it first. Rights on orders or returns give the requests tab alone. The page opens
    // on the first tab of the user's own list.
    const QList<Case> cases = {
        {"9601", {QStringLiteral("ALMACEN.PEDIDOS.VIEW")}, {QStringLiteral("requests")}},
        {"9602", {QStringLiteral("ALMACEN.CONSUMIBLES.VIEW")}, {QStringLiteral("inventory"), QStringLiteral("requests")}},
        {"9603", {QStringLiteral("ALMACEN.DEVOLUCIONES.EDIT")}, {QStringLiteral("requests")}},
        {"9604", {QStringLiteral("ALMACEN.INVENTARIO.VIEW")}, {QStringLiteral("inventory"), QStringLiteral("requests")}},
    };
    for (const Case &c : cases) {
        const AppUser user = worker(QString::fromLatin1(c.identity), c.permissions);
        auto *page = show(new WarehouseOperationsPage(user, [] {}));
        EXPECT_EQ(page->tabIds(), c.tabs) << c.identity;
        EXPECT_EQ(page->tabs()->shownId(), c.tabs.first()) << c.identity;
        if (c.tabs.first() == QLatin1String("inventory")) {
            auto *overview = qobject_cast<WarehouseInventoryOverview *>(page->tabs()->content());
            ASSERT_NE(overview, nullptr);
            // The operations page turns management on even for someone who may only view; the
            // create and edit buttons still follow the user's rights.
            EXPECT_TRUE(overview->allowsManagement());
        }
    }
}

TEST_F(WarehouseAdminPagesTest, TheLogisticsHomeCountsPendingOrdersAndShowsFiveAnnouncements)
{
    // Three of the six are pending: REQUESTED, IN_REVIEW and PARTIAL. A draft has not been sent
    // yet, and the other two are finished.
    for (const char *status : {"REQUESTED", "IN_REVIEW", "PARTIAL", "DRAFT", "COMPLETED", "CLOSED"})
        addRequest(QString::fromLatin1(status));
    // The announcements are created through the store, so the administrator must be signed in
    // until worker() replaces the current user further down.
    store().setCurrentUser(m_admin);
    QStringList ids;
    for (int i = 1; i <= 7; ++i) {
        ids << store().announcements().createAnnouncement(m_branchId, QStringLiteral("AVISO %1").arg(i),
                                                          QStringLiteral("Texto %1").arg(i),
                                                          QStringLiteral("BRANCH"), QString());
        // Overwrites the time of publication with fixed minutes, as seven announcements made in
        // one loop could be too close together to sort. The pattern has room for one digit, so it
        // works up to 9.
        sql().execute(QStringLiteral("UPDATE announcements SET published_at = ? WHERE id = ?"),
                      {QStringLiteral("2026-01-01T08:0%1:00.000Z").arg(i), ids.last()});
    }
    // The newest one has expired.
    sql().execute(QStringLiteral("UPDATE announcements SET expires_at = '2020-01-01T00:00:00.000Z' WHERE id = ?"),
                  {ids.last()});
    const AppUser keeper = worker(QStringLiteral("9701"), {}, QStringLiteral("LEVEL_1A"));
    auto *home = show(new LogisticsHomePage(keeper));
    // The worker's role has no permissions at all, so the count does not depend on any warehouse
    // right.
    EXPECT_EQ(home->pendingCount(), 3);
    EXPECT_EQ(home->findChild<QLabel *>(QStringLiteral("logisticsPendingCount"))->text(),
              QStringLiteral("3 PEDIDOS PENDIENTES"));
    EXPECT_EQ(home->findChild<QLabel *>(QStringLiteral("logisticsGreeting"))->text(),
              QStringLiteral("HOLA, ") + keeper.fullName);
    // Number 7 has expired, which leaves six live ones; the five newest are 6 to 2, so number 1 is
    // dropped by the limit and not by its date.
    EXPECT_EQ(home->announcementTitles(),
              (QStringList{QStringLiteral("AVISO 6"), QStringLiteral("AVISO 5"), QStringLiteral("AVISO 4"),
                           QStringLiteral("AVISO 3"), QStringLiteral("AVISO 2")}));

    // A long body is cut at three lines, the last ending in an ellipsis.
    sql().execute(QStringLiteral("UPDATE announcements SET body = ? WHERE id = ?"),
                  {QStringLiteral("PALABRA ").repeated(200), ids.at(5)});
    // The page has already read its data, so a change made by SQL needs a rebuild to show.
    home->rebuild();
    auto *body = home->findChild<ClampedText *>(QStringLiteral("announcementBody"));
    ASSERT_NE(body, nullptr);
    const QStringList shownLines = body->lines(300);
    ASSERT_EQ(shownLines.size(), 3);
    EXPECT_TRUE(shownLines.last().endsWith(QChar(0x2026)));

    sql().exec(QStringLiteral("UPDATE announcements SET expires_at = '2020-01-01T00:00:00.000Z'"));
    home->rebuild();
    EXPECT_TRUE(home->announcementTitles().isEmpty());
    EXPECT_NE(home->findChild<QLabel *>(QStringLiteral("noAnnouncements")), nullptr);
}

TEST_F(WarehouseAdminPagesTest, TheShellsShowTheWarehousePagesInsteadOfPlaceholders)
{
    store().setCurrentUser(m_admin);
    {
        // The shell lives in a block of its own, so that it is gone before another user is signed
        // in and the next shell is made.
        AdminShell shell(m_admin);
        shell.resize(1280, 800);
        shell.show();
        flush();
        // Walks through the destinations by index until the warehouse is reached, so the test does
        // not depend on its position in the menu. If it is not found in 20 tries, the cast below
        // gives null and the ASSERT reports it.
        for (int i = 0; i < 20 && shell.currentPageKey() != QLatin1String("warehouse"); ++i) {
            shell.select(i);
            flush();
        }
        auto *page = qobject_cast<AdminWarehousePage *>(shell.currentPage());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->tabs()->shownId(), QStringLiteral("inventory"));
        ASSERT_NE(page->overview(), nullptr);
        // The administrator's overview is for consultation; management belongs to the operations
        // page that warehouse workers get.
        EXPECT_FALSE(page->overview()->allowsManagement());
        page->tabs()->select(QStringLiteral("reviews"));
        flush();
        EXPECT_NE(page->reviews(), nullptr);
    }
    flush();
    const AppUser keeper = worker(QStringLiteral("9801"), {}, QStringLiteral("LEVEL_1A"));
    {
        // This worker has no permissions either: the level of the role is enough for the logistics
        // home and the order inbox.
        WorkerShell shell(keeper);
        shell.resize(1280, 800);
        shell.show();
        flush();
        shell.selectKey(QStringLiteral("home"));
        flush();
        EXPECT_NE(qobject_cast<LogisticsHomePage *>(shell.currentPage()), nullptr);
        shell.selectKey(QStringLiteral("orders"));
        flush();
        auto *inbox = qobject_cast<WarehouseOrderInboxPage *>(shell.currentPage());
        ASSERT_NE(inbox, nullptr);
        auto *requests = qobject_cast<WarehouseRequestsPage *>(inbox->requestsPage());
        ASSERT_NE(requests, nullptr);
        // Titled as the destination chosen.
        EXPECT_EQ(requests->title(), QStringLiteral("PEDIDOS DE OT"));
    }
    flush();
    // Here it is the other way round: an ordinary level with one warehouse permission, which leads
    // to the operations page with the requests tab alone.
    const AppUser picker = worker(QStringLiteral("9802"), {QStringLiteral("ALMACEN.PEDIDOS.VIEW")});
    {
        WorkerShell shell(picker);
        shell.resize(1280, 800);
        shell.show();
        flush();
        shell.selectKey(QStringLiteral("warehouse"));
        flush();
        auto *page = qobject_cast<WarehouseOperationsPage *>(shell.currentPage());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->tabIds(), QStringList{QStringLiteral("requests")});
    }
}

} // namespace

// The dialog sends what the user changed: stock received while it was open
// stays, and a rename at the shown total moves nothing.
TEST_F(WarehouseAdminPagesTest, AnEditKeepsTheStockReceivedWhileTheDialogWasOpen)
{
    const QString cement = addItem(QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), 5);
    const AppUser keeper = worker(QStringLiteral("9402"), {QStringLiteral("ALMACEN.CONSUMIBLES.EDIT")});
    auto *overview = show(new WarehouseInventoryOverview(keeper, true));
    // Reads the stored total afresh on each call, so the checks do not depend on what the overview
    // has reloaded.
    auto quantity = [&] {
        return sql().scalar(QStringLiteral("SELECT quantity FROM warehouse_catalog_items WHERE id = ?"),
                            {cement}).toDouble();
    };

    auto *form = openEdit(overview, cement);
    ASSERT_NE(form, nullptr);
    // Arrives while the form still shows 5, so the store holds 10 by the time the rename is
    // accepted. The quantity was not edited, so the form's old 5 must not overwrite it.
    store().warehouseCatalog().addWarehouseStock(cement, {}, {}, 5);
    setText(form, QStringLiteral("catalogName"), QStringLiteral("CEMENTO GRIS"));
    click(form->acceptButton());
    flush();
    EXPECT_DOUBLE_EQ(quantity(), 10);

    form = openEdit(overview, cement);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->quantityField()->text(), QStringLiteral("10"));
    store().warehouseCatalog().addWarehouseStock(cement, {}, {}, 1);
    // The form was opened at 10 and one more unit came in, so the store holds 11. Typing 12 means
    // 2 more than was shown, and 11 + 2 gives 13; writing the typed total as it is would lose the
    // unit received.
    setText(form, QStringLiteral("catalogQuantity"), QStringLiteral("12"));
    click(form->acceptButton());
    flush();
    EXPECT_DOUBLE_EQ(quantity(), 13);
}

// Two nodes dispatched the last units: the row says what is missing and the
// item still takes a rename at its total; a cut below what is out does not.
TEST_F(WarehouseAdminPagesTest, AnOversoldItemShowsWhatIsMissingAndStaysEditable)
{
    const QString drill = addItem(QStringLiteral("TOOL"), QStringLiteral("TALADRO"), 10);
    addLine(addRequest(QStringLiteral("COMPLETED")), drill, 10, 10);
    addLine(addRequest(QStringLiteral("COMPLETED")), drill, 5, 5);
    const AppUser keeper = worker(QStringLiteral("9403"), {QStringLiteral("ALMACEN.HERRAMIENTAS.EDIT")});
    auto *overview = show(new WarehouseInventoryOverview(keeper, true));
    EXPECT_EQ(cell(overview, QStringLiteral("TALADRO"), QStringLiteral("DISPONIBLE")), QStringLiteral("-5"));
    const int column = int(headings(overview).indexOf(QStringLiteral("DISPONIBLE")));
    // Row 0 is the only article in the branch. The tooltip gives the shortage as a positive
    // number, 5, and the colour sets the cell apart from ordinary ones.
    const CatalogCell available = overview->model()->cell(0, column);
    EXPECT_EQ(available.toolTip, QStringLiteral("SE DESPACHÓ MÁS DE LO REGISTRADO: FALTAN 5 UNIDAD(ES)."));
    EXPECT_EQ(available.colour, theme::error);

    auto *form = openEdit(overview, drill);
    ASSERT_NE(form, nullptr);
    // The total stays at 10, which is already below the 15 that are out. Since it is not being
    // changed, the rule on the total must not block the rename.
    setText(form, QStringLiteral("catalogName"), QStringLiteral("TALADRO PERCUTOR"));
    click(form->acceptButton());
    flush();
    settle(overview);
    EXPECT_TRUE(snackText().isEmpty()) << snackText().toStdString();
    EXPECT_EQ(cell(overview, QStringLiteral("TALADRO PERCUTOR"), QStringLiteral("REGISTRADO")), QStringLiteral("10"));

    form = openEdit(overview, drill);
    ASSERT_NE(form, nullptr);
    // Unlike the rename this lowers the total, from 10 to 9 with 15 out, so the rule applies and
    // the store's message is shown.
    setText(form, QStringLiteral("catalogQuantity"), QStringLiteral("9"));
    click(form->acceptButton());
    flush();
    EXPECT_EQ(snackText(), QStringLiteral("LA CANTIDAD TOTAL NO PUEDE SER MENOR QUE LO DESPACHADO SIN DEVOLVER."));
}

// Sums of tenths read as the whole numbers they are, never "-0.00" nor a tail of nines.
TEST_F(WarehouseAdminPagesTest, QuantitiesShowTwoDecimalsAtMost)
{
    // In binary, 0.1 + 0.2 comes out slightly above 0.3. The available figure would be a tiny
    // negative number, printed as "-0.00" with two decimals; it has to read 0.
    const QString cement = addItem(QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), 0.3);
    const QString request = addRequest(QStringLiteral("COMPLETED"));
    addLine(request, cement, 0.1, 0.1);
    addLine(request, cement, 0.2, 0.2);
    // A total summed before quantities were rounded.
    const QString sand = addItem(QStringLiteral("SUPPLY"), QStringLiteral("ARENA"), 0.7 + 0.1 + 0.1 + 0.1);
    const AppUser keeper = worker(QStringLiteral("9404"), {QStringLiteral("ALMACEN.CONSUMIBLES.EDIT")});
    auto *overview = show(new WarehouseInventoryOverview(keeper, true));
    EXPECT_EQ(cell(overview, QStringLiteral("CEMENTO"), QStringLiteral("DISPONIBLE")), QStringLiteral("0"));
    EXPECT_EQ(cell(overview, QStringLiteral("CEMENTO"), QStringLiteral("FUERA DE ALMACÉN")), QStringLiteral("0.3"));
    EXPECT_EQ(cell(overview, QStringLiteral("ARENA"), QStringLiteral("REGISTRADO")), QStringLiteral("1"));

    auto *form = openEdit(overview, sand);
    ASSERT_NE(form, nullptr);
    // The form has to offer the same rounded figure as the table, so that the user does not start
    // from a long tail of nines.
    EXPECT_EQ(form->quantityField()->text(), QStringLiteral("1"));
}
