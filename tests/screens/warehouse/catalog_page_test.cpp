/*
 * Drives a warehouse catalog page and its dialogs as a user would and checks the outcome in the
 * table model, the database rows or the snack bar. The fixture makes an organisation and a keeper
 * and registers scripted file and image pickers, whose answers a test lines up beforehand. The
 * usual path is to create items through the store, host a page, run a row action, find the dialog
 * by its object name, fill and accept it, then wait until the page has reloaded. Some tests need
 * no page and call the text, date and checklist helpers directly.
 */
#include "screens/organization/org_page_fixture.h"

#include "data/warehouse/warehouse_catalog_store.h"
#include "data/warehouse/warehouse_equipment_store.h"
#include "platform/platform_services.h"
#include "screens/placeholder_page.h"
#include "screens/shell/worker_shell.h"
#include "screens/warehouse/catalog_dialogs.h"
#include "screens/warehouse/catalog_table.h"
#include "screens/warehouse/catalog_texts.h"
#include "screens/warehouse/detailed_item_dialog.h"
#include "screens/warehouse/warehouse_catalog_manager_page.h"
#include "widgets/text_dialog.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QCalendarWidget>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace {

// Hands out the files a test lines up, one answer per call.
class ScriptedFileSelector : public FileSelector
{
public:
    // Answers for openFile(), used up from the front, so their order must match the order of the
    // clicks. Once the list is empty the call returns an empty path, as if nothing had been
    // picked.
    QStringList single;
    // Each inner list is the whole answer to one openFiles() call, so two lists serve two clicks
    // on the gallery button.
    QList<QStringList> multiple;
    QString openFile(const QString &, const QStringList &) override
    {
        return single.isEmpty() ? QString() : single.takeFirst();
    }
    QStringList openFiles(const QString &, const QStringList &) override
    {
        return multiple.isEmpty() ? QStringList() : multiple.takeFirst();
    }
    QString saveFile(const QString &, const QString &, const QStringList &) override { return {}; }
};

// Answers with the same picture until the path is changed, unlike the file selector, whose answers
// are used up. An empty path stands for a cancelled capture and yields no picture.
class ScriptedImagePicker : public ImagePicker
{
public:
    QString path;
    // Set before the path is looked at, so it records the quality asked for even when the capture
    // counts as cancelled.
    int quality = 0;
    std::optional<PickedImage> pickImage(ImageSource, int jpegQuality, QWidget *) override
    {
        quality = jpegQuality;
        if (path.isEmpty())
            return std::nullopt;
        return PickedImage{path, QStringLiteral("foto.jpg"), 10};
    }
};

// Shares one keeper, one branch and the two scripted pickers among the tests. Rights matter here:
// the store checks those of the current user, so both the page and the direct store calls run as
// the keeper.
class CatalogPageTest : public OrgPageTest
{
protected:
    void SetUp() override
    {
        OrgPageTest::SetUp();
        makeOrganisation();
        const QString role = makeRole(QStringLiteral("Almacenista"), QStringLiteral("LEVEL_1A"));
        m_keeper = userById(makeWorker(QStringLiteral("9011"), role));
        // Set before a test creates items, because item() goes through the store, which refuses a
        // user without the rights.
        store().setCurrentUser(m_keeper);
        auto selector = std::make_unique<ScriptedFileSelector>();
        // The raw pointer is taken before the move, since the unique pointer is null afterwards.
        // It stays usable for as long as this selector is the registered one.
        m_files = selector.get();
        platform::registerFileSelector(std::move(selector));
        auto picker = std::make_unique<ScriptedImagePicker>();
        m_camera = picker.get();
        platform::registerImagePicker(std::move(picker));
    }
    void TearDown() override
    {
        // A test may end with a dialog still open. Rejecting the visible ones and flushing lets
        // them finish while the page and the store they work on still exist.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(widget) && widget->isVisible())
                qobject_cast<QDialog *>(widget)->reject();
        flush();
        // Replacing the scripted pickers gives up the objects behind m_files and m_camera, so
        // neither pointer may be used from here on. It also keeps later tests from receiving
        // answers left over in this one.
        platform::registerFileSelector(std::make_unique<NoFileSelector>());
        platform::registerImagePicker(std::make_unique<DefaultImagePicker>());
        OrgPageTest::TearDown();
    }

    // Hosts a page for the keeper. An empty type together with the consolidated flag gives the
    // general inventory. The current user is set again after hosting, so whatever the test does
    // next through the store runs with the keeper's rights.
    WarehouseCatalogManagerPage *page(const QString &type, bool consolidated = false,
                                      QSize size = QSize(1280, 720))
    {
        store().setCurrentUser(m_keeper);
        auto *shown = host(new WarehouseCatalogManagerPage(m_keeper, type, QStringLiteral("PÁGINA"),
                                                           consolidated),
                           size);
        store().setCurrentUser(m_keeper);
        return shown;
    }

    // Creates an item through the store, not through the form, and returns its id. A page reads
    // its rows when it is built or refreshed, so tests create items first and host the page
    // afterwards.
    QString item(const QString &type, const QString &name, double quantity = 0,
                 const QString &group = QString())
    {
        WarehouseItemInput input;
        input.kind = type;
        input.name = name;
        input.quantity = quantity;
        input.groupName = group;
        // A vehicle is known by its plate, so the name given doubles as the code: item("VEHICLE",
        // "ABC123") has ABC123 as both.
        if (type == QLatin1String("VEHICLE")) {
            input.code = name;
            input.vehicleMake = QStringLiteral("NPR");
        }
        return store().warehouseCatalog().createDetailedWarehouseItem(m_branchId, input);
    }

    // Does not filter on deleted_at, so a deleted item can still be read here and its deletion
    // mark checked.
    Row itemRow(const QString &id)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM warehouse_catalog_items WHERE id = ?"),
                              {id});
    }

    // A file of the given name in the test folder, to pick.
    QString file(const QString &name)
    {
        // The single byte written is of no importance, but the file has to exist: the dialogs are
        // expected to end up with a path in a warehouse folder of their own and not with the
        // picked one.
        const QString path = dataDir() + QStringLiteral("/") + name;
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write("x");
        return path;
    }

    // Asks the model and not the view, so folded or hidden columns are included and an index in
    // this list is the model's column number.
    static QStringList headings(WarehouseCatalogManagerPage *p)
    {
        QStringList titles;
        for (int i = 0; i < p->model()->columnCount(); ++i)
            titles.append(p->model()->headerData(i, Qt::Horizontal).toString());
        return titles;
    }
    static QString cellText(WarehouseCatalogManagerPage *p, int row, const QString &heading)
    {
        const int column = int(headings(p).indexOf(heading));
        // A missing heading gives a text of its own, so a failed comparison names the cause
        // instead of a cell being read at column -1.
        return column < 0 ? QStringLiteral("<no column>") : p->model()->cell(row, column).text;
    }
    // Has no fallback for a missing heading, so the heading must be one the page has. It hands out
    // a reference, to be read before the page reloads its rows.
    static const CatalogCell &cellOf(WarehouseCatalogManagerPage *p, int row, const QString &heading)
    {
        return p->model()->cell(row, int(headings(p).indexOf(heading)));
    }
    // Looks in the active window first and then through the other top-level widgets, since a bar
    // may sit in a dialog or in the page's window, and a test run may have no active window.
    // Hidden bars are skipped, and an empty string means none is showing.
    static QString snackText()
    {
        for (SnackBar *bar : QApplication::activeWindow()
                                 ? QApplication::activeWindow()->findChildren<SnackBar *>()
                                 : QList<SnackBar *>())
            if (bar->isVisible())
                return bar->message();
        for (QWidget *widget : QApplication::topLevelWidgets())
            for (SnackBar *bar : widget->findChildren<SnackBar *>())
                if (bar->isVisible())
                    return bar->message();
        return QString();
    }
    // A failed ASSERT in here leaves only this helper and not the test that called it. A null
    // dialog is therefore reported, and the test goes on to its next line.
    static void press(QDialog *dialog, const QString &button)
    {
        ASSERT_NE(dialog, nullptr);
        click(dialog->findChild<QPushButton *>(button));
    }
    static void setText(QWidget *dialog, const QString &name, const QString &text)
    {
        // Tries a one-line field first and falls back to a multi-line area, so callers need not
        // know which widget a form uses for a given name.
        if (auto *line = dialog->findChild<QLineEdit *>(name)) {
            line->setText(text);
            return;
        }
        auto *area = dialog->findChild<QPlainTextEdit *>(name);
        ASSERT_NE(area, nullptr) << name.toStdString();
        area->setPlainText(text);
    }

    AppUser m_keeper;
    ScriptedFileSelector *m_files = nullptr;
    ScriptedImagePicker *m_camera = nullptr;
};

} // namespace

// Walks the shell's navigation and checks that each key opens the catalog page with the right
// type. The general inventory has no type and differs from the others by its consolidated flag.
TEST_F(CatalogPageTest, TheFiveLogisticsDestinationsShowTheCatalog)
{
    auto shell = std::make_unique<WorkerShell>(m_keeper);
    shell->resize(1280, 720);
    shell->show();
    flush();
    struct Case
    {
        const char *key;
        const char *type;
        bool consolidated;
    };
    for (const Case &c : {Case{"materials", "SUPPLY", false}, Case{"equipment", "EQUIPMENT", false},
                          Case{"tools", "TOOL", false}, Case{"vehicles", "VEHICLE", false},
                          Case{"inventory", "", true}}) {
        shell->selectKey(QString::fromLatin1(c.key));
        flush();
        auto *shown = qobject_cast<WarehouseCatalogManagerPage *>(shell->currentPage());
        ASSERT_NE(shown, nullptr) << c.key;
        EXPECT_EQ(shown->type(), QString::fromLatin1(c.type)) << c.key;
        EXPECT_EQ(shown->isConsolidated(), c.consolidated) << c.key;
        EXPECT_EQ(qobject_cast<PlaceholderPage *>(shell->currentPage()), nullptr);
    }
}

// Covers the empty state, the add control at both sides of its width limit, and the general table
// beside the one for supplies.
TEST_F(CatalogPageTest, EmptyStateAddControlAndTheConsolidatedTable)
{
    // The limit is 620 px: at that width the labelled button shows, and one pixel less swaps it
    // for the icon.
    WarehouseCatalogManagerPage *supplies = page(QStringLiteral("SUPPLY"), false, QSize(620, 700));
    auto *body = supplies->findChild<QStackedWidget *>();
    EXPECT_EQ(body->currentWidget()->objectName(), QStringLiteral("emptyCatalog"));
    EXPECT_EQ(qobject_cast<QLabel *>(body->currentWidget())->text(), QStringLiteral("NO HAY REGISTROS."));
    EXPECT_TRUE(supplies->findChild<QPushButton *>(QStringLiteral("addLabelled"))->isVisible());
    EXPECT_FALSE(supplies->findChild<QToolButton *>(QStringLiteral("addIcon"))->isVisible());
    resizeWindow(QSize(619, 700));
    EXPECT_FALSE(supplies->findChild<QPushButton *>(QStringLiteral("addLabelled"))->isVisible());
    EXPECT_TRUE(supplies->findChild<QToolButton *>(QStringLiteral("addIcon"))->isVisible());
    // The button for equipment types is not built at all on this page, so the lookup gives null
    // rather than a hidden button.
    EXPECT_EQ(supplies->findChild<QPushButton *>(QStringLiteral("equipmentTypesButton")), nullptr);

    item(QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), 12);
    item(QStringLiteral("TOOL"), QStringLiteral("TALADRO 50%"), 2);
    item(QStringLiteral("EQUIPMENT"), QStringLiteral("PULIDORA"), 1, QStringLiteral("PULIDORA"));
    WarehouseCatalogManagerPage *all = page(QString(), true);
    EXPECT_EQ(all->findChild<QPushButton *>(QStringLiteral("addLabelled")), nullptr);
    EXPECT_EQ(all->findChild<QToolButton *>(QStringLiteral("addIcon")), nullptr);
    EXPECT_EQ(all->findChild<QPushButton *>(QStringLiteral("equipmentTypesButton")), nullptr);
    EXPECT_EQ(headings(all), (QStringList{QStringLiteral("CÓDIGO"), QStringLiteral("TIPO"),
                                          QStringLiteral("NOMBRE"), QStringLiteral("UNIDAD"),
                                          QStringLiteral("EXISTENCIA / ESTADO"),
                                          QStringLiteral("PROVEEDOR / ASIGNADO A")}));
    // The general table mixes three kinds of item, so the row is looked up by id and no order
    // among them is assumed.
    const int cement = all->rowOf(sql().scalar(QStringLiteral("SELECT id FROM warehouse_catalog_items "
                                                              "WHERE name = 'CEMENTO'")).toString());
    EXPECT_EQ(cellText(all, cement, QStringLiteral("TIPO")), QStringLiteral("MATERIAL"));
    EXPECT_EQ(cellText(all, cement, QStringLiteral("EXISTENCIA / ESTADO")), QStringLiteral("12"));
    // The search is bound text: "%" matches itself only.
    all->searchField()->setText(QStringLiteral("50%"));
    flush();
    ASSERT_EQ(all->model()->rowCount(), 1);
    EXPECT_EQ(cellText(all, 0, QStringLiteral("TIPO")), QStringLiteral("HERRAMIENTA"));
    // A search without a match leads to the same empty widget as a catalog without items.
    all->searchField()->setText(QStringLiteral("NADA"));
    flush();
    EXPECT_EQ(all->findChild<QStackedWidget *>()->currentWidget()->objectName(),
              QStringLiteral("emptyCatalog"));

    // The supplies table shows the same 12 as the general one.
    WarehouseCatalogManagerPage *again = page(QStringLiteral("SUPPLY"));
    EXPECT_EQ(cellText(again, 0, QStringLiteral("CANTIDAD EN ALMACÉN")), QStringLiteral("12"));
}

// The item belongs to the keeper's branch, so a query that forgot to filter by branch would list
// one row here.
TEST_F(CatalogPageTest, AUserWithoutBranchSeesNoRecords)
{
    item(QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), 12);
    // Works on a copy, which leaves the fixture's keeper with his branch.
    AppUser nobody = m_keeper;
    nobody.branchId.clear();
    auto *shown = host(new WarehouseCatalogManagerPage(nobody, QStringLiteral("SUPPLY"),
                                                       QStringLiteral("MATERIALES"), false));
    EXPECT_EQ(shown->model()->rowCount(), 0);
    EXPECT_EQ(shown->findChild<QStackedWidget *>()->currentWidget()->objectName(),
              QStringLiteral("emptyCatalog"));
}

// Checks the three helpers between stored values and what is read or typed: numbers for display,
// dates for display, and quantities as the user enters them.
TEST(CatalogTextTest, NumbersDatesAndTypedQuantities)
{
    using namespace catalogText;
    struct NumberCase
    {
        QVariant value;
        const char *text;
    };
    // Up to three decimals are kept and trailing zeros dropped: 2.0000000001 reads as 2, while
    // 1.999 must not be rounded up to 2. A null value reads as 0.
    for (const NumberCase &c :
         {NumberCase{3.0, "3"}, NumberCase{2.0000000001, "2"}, NumberCase{2.5, "2.5"},
          NumberCase{1.999, "1.999"}, NumberCase{0.333, "0.333"}, NumberCase{2.125, "2.125"}, NumberCase{QVariant(), "0"},
          NumberCase{-3.0, "-3"}, NumberCase{2.50, "2.5"}})
        EXPECT_EQ(toolNumber(c.value), QString::fromUtf8(c.text)) << c.text;
    struct DateCase
    {
        QVariant value;
        const char *text;
    };
    // The day shown is the one written in the text. 2026-03-05T00:30Z gives 05/03/2026, whereas
    // converting it to a zone five hours behind UTC would give 04/03/2026. A missing date becomes
    // a dash, and text that is no ISO date is passed through unchanged.
    for (const DateCase &c : {DateCase{QStringLiteral("2026-03-05"), "05/03/2026"},
                              DateCase{QStringLiteral("2026-03-05T00:30:00.000Z"), "05/03/2026"},
                              DateCase{QStringLiteral("2025-03-01T04:00:00Z"), "01/03/2025"},
                              DateCase{QString(), "—"}, DateCase{QVariant(), "—"},
                              DateCase{QStringLiteral("05/03/2026"), "05/03/2026"},
                              DateCase{QStringLiteral("AYER"), "AYER"}})
        EXPECT_EQ(toolDate(c.value), QString::fromUtf8(c.text)) << c.text;
    struct TypedCase
    {
        const char *text;
        std::optional<double> number;
    };
    // A comma counts as the decimal mark and outer spaces are ignored. INF and NAN are words that
    // number parsers tend to accept, and 1E400 is beyond the range of a double, so these cases ask
    // for no value. No value differs from 0, and -1 is a valid number here that the dialogs refuse
    // themselves.
    for (const TypedCase &c : {TypedCase{"1,5", 1.5}, TypedCase{" 2.5 ", 2.5}, TypedCase{"", {}},
                               TypedCase{"ABC", {}}, TypedCase{"INF", {}}, TypedCase{"NAN", {}},
                               TypedCase{"-1", -1.0}, TypedCase{"1E400", {}}, TypedCase{"0", 0.0}})
        EXPECT_EQ(typedNumber(QString::fromLatin1(c.text)), c.number) << c.text;
}

// The rules are tried in order: repair status, no readable date, something expired, something due
// soon, all well. The first that fits gives both icon and message, which is why the case under
// repair ignores a date from 2020.
TEST(CatalogTextTest, TheVehicleAlertFollowsTheExpiryDates)
{
    // A fixed day keeps the counts of days independent of the clock.
    const QDate today(2026, 6, 15);
    struct Case
    {
        const char *name;
        QString status, soat, inspection;
        const char *icon;
        const char *message;
    };
    // From 0 to 30 days counts as near: with today on 15 June, 15 July is 30 days away and warns,
    // 16 July is 31 and does not. An expired document hides the other one's nearness, as 14 June
    // does for 25 June. A date that is not in ISO form, such as 15/06/2027 or X, counts as
    // missing, and dates are called missing only when neither can be read.
    const QList<Case> cases = {
        {"repair", QStringLiteral("REPAIR"), QStringLiteral("2020-01-01"), QString(), "build",
         "VEHÍCULO EN MANTENIMIENTO"},
        {"no dates", QStringLiteral("AVAILABLE"), QString(), QStringLiteral("15/06/2027"),
         "error_outline", "FALTAN FECHAS DE SOAT O TECNOMECÁNICA"},
        {"expired and near", QStringLiteral("AVAILABLE"), QStringLiteral("2026-06-14"),
         QStringLiteral("2026-06-25"), "error", "SOAT VENCIDO"},
        {"both expired", QStringLiteral("AVAILABLE"), QStringLiteral("2026-01-01"),
         QStringLiteral("2026-06-14T23:00:00Z"), "error", "SOAT Y TECNOMECÁNICA VENCIDO"},
        {"today and 30", QStringLiteral("AVAILABLE"), QStringLiteral("2026-06-15"),
         QStringLiteral("2026-07-15"), "warning",
         "PRÓXIMO A VENCER · SOAT: 0 DÍAS · TECNOMECÁNICA: 30 DÍAS"},
        {"31 days", QStringLiteral("AVAILABLE"), QStringLiteral("2026-07-16"),
         QStringLiteral("2027-01-01"), "check_circle", "SOAT Y TECNOMECÁNICA VIGENTES"},
        {"one date near", QStringLiteral("AVAILABLE"), QString(), QStringLiteral("2026-06-20"),
         "warning", "PRÓXIMO A VENCER · TECNOMECÁNICA: 5 DÍAS"},
        {"one date fine", QStringLiteral("AVAILABLE"), QStringLiteral("2027-06-20"),
         QStringLiteral("X"), "check_circle", "SOAT Y TECNOMECÁNICA VIGENTES"},
        {"utc time", QStringLiteral("AVAILABLE"), QStringLiteral("2026-06-16T04:00:00Z"),
         QStringLiteral("2027-01-01"), "warning", "PRÓXIMO A VENCER · SOAT: 1 DÍA"},
    };
    for (const Case &c : cases) {
        // A null string becomes a null value, so a missing date looks the way it does in a
        // database row and not like an empty text.
        const Row row({QStringLiteral("status"), QStringLiteral("soat_expiry_date"),
                       QStringLiteral("technical_inspection_expiry_date")},
                      {c.status, c.soat.isNull() ? QVariant() : QVariant(c.soat),
                       c.inspection.isNull() ? QVariant() : QVariant(c.inspection)});
        const catalogText::VehicleAlert alert = catalogText::vehicleAlert(row, today);
        EXPECT_EQ(alert.icon, QString::fromLatin1(c.icon)) << c.name;
        EXPECT_EQ(alert.message, QString::fromUtf8(c.message)) << c.name;
    }
}

// Follows one supply through its whole life: refused entries, creation, stock received, an edit
// that raises the safety stock, a cancelled deletion and a confirmed one. Later steps build on the
// quantities left by earlier ones.
TEST_F(CatalogPageTest, ASupplyIsAddedStockedEditedAndDeletedThroughItsDialogs)
{
    WarehouseCatalogManagerPage *shown = page(QStringLiteral("SUPPLY"));
    click(shown->findChild<QPushButton *>(QStringLiteral("addLabelled")));
    auto *form = dialog<DetailedItemDialog>(QStringLiteral("detailedItemDialog"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->findChild<QLineEdit *>(QStringLiteral("itemQuantity"))->text(), QStringLiteral("0"));
    EXPECT_EQ(form->findChild<QLineEdit *>(QStringLiteral("itemSafetyStock"))->text(), QStringLiteral("0"));
    EXPECT_EQ(form->findChild<QComboBox *>(QStringLiteral("itemUnit"))->currentData().toString(),
              QStringLiteral("UND"));
    // The form for a new item has no delete button, as there is nothing stored yet to delete.
    EXPECT_EQ(form->findChild<QPushButton *>(QStringLiteral("dialogDelete")), nullptr);
    // Unreadable and non-finite quantities are refused; the safety stock
    // that does not read counts as 0.
    struct Case
    {
        const char *quantity;
        const char *safety;
        const char *error;
    };
    // Each refusal must leave the form open with its message, and the count of rows after the loop
    // shows that none of the five attempts stored anything. A negative safety stock is refused,
    // unlike an unreadable one.
    for (const Case &c : {Case{"ABC", "0", "NOMBRE Y CANTIDAD VÁLIDA SON OBLIGATORIOS."},
                          Case{"-1", "0", "NOMBRE Y CANTIDAD VÁLIDA SON OBLIGATORIOS."},
                          Case{"INF", "0", "NOMBRE Y CANTIDAD VÁLIDA SON OBLIGATORIOS."},
                          Case{"NAN", "0", "NOMBRE Y CANTIDAD VÁLIDA SON OBLIGATORIOS."},
                          Case{"4", "-2", "EL STOCK DE SEGURIDAD NO PUEDE SER NEGATIVO."}}) {
        setText(form, QStringLiteral("itemName"), QStringLiteral("cemento gris"));
        setText(form, QStringLiteral("itemQuantity"), QString::fromLatin1(c.quantity));
        setText(form, QStringLiteral("itemSafetyStock"), QString::fromLatin1(c.safety));
        press(form, QStringLiteral("dialogAccept"));
        EXPECT_EQ(form->error(), QString::fromUtf8(c.error)) << c.quantity;
        EXPECT_TRUE(form->isVisible());
    }
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM warehouse_catalog_items")).toInt(), 0);
    auto *unit = form->findChild<QComboBox *>(QStringLiteral("itemUnit"));
    unit->setCurrentIndex(unit->findData(QStringLiteral("KG")));
    // Setting the index from code does not emit activated(), which Qt keeps for a choice made by
    // the user, so the test emits it for whatever listens to that signal.
    emit unit->activated(unit->currentIndex());
    setText(form, QStringLiteral("itemQuantity"), QStringLiteral("1,5"));
    setText(form, QStringLiteral("itemSafetyStock"), QStringLiteral("INF"));
    press(form, QStringLiteral("dialogAccept"));
    // The table catches up only after the dialog has closed and the page has reloaded, hence a
    // wait and not a direct check.
    ASSERT_TRUE(waitUntil([&] { return shown->model()->rowCount() == 1; }));
    const QString id = shown->model()->row(0).text(QStringLiteral("id"));
    Row stored = itemRow(id);
    EXPECT_EQ(stored.text(QStringLiteral("name")), QStringLiteral("CEMENTO GRIS"));
    EXPECT_DOUBLE_EQ(stored.value(QStringLiteral("quantity")).toDouble(), 1.5);
    EXPECT_DOUBLE_EQ(stored.value(QStringLiteral("safety_stock")).toDouble(), 0);
    EXPECT_EQ(stored.text(QStringLiteral("unit")), QStringLiteral("KG"));
    // The form was given no code, so this one was assigned on creation.
    EXPECT_EQ(stored.text(QStringLiteral("code")), QStringLiteral("M-0001"));

    // Stock received: "2,5" with an invoice and a note.
    shown->runAction(0, QStringLiteral("stock"));
    auto *stock = dialog<StockDialog>(QStringLiteral("stockDialog"));
    ASSERT_NE(stock, nullptr);
    // Zero is refused here although the item form starts with a quantity of 0: receiving nothing
    // is no stock entry.
    for (const char *typed : {"0", "-1", "", "INF"}) {
        setText(stock, QStringLiteral("stockQuantity"), QString::fromLatin1(typed));
        press(stock, QStringLiteral("dialogAccept"));
        EXPECT_EQ(stock->error(), QStringLiteral("INDICA UNA CANTIDAD VÁLIDA.")) << typed;
    }
    // Has to be lined up before the click, which asks the selector at once.
    m_files->single = {file(QStringLiteral("factura.jpg"))};
    click(stock->invoiceButton());
    EXPECT_EQ(stock->invoiceButton()->text(), QStringLiteral("FACTURA ADJUNTA"));
    setText(stock, QStringLiteral("stockQuantity"), QStringLiteral("2,5"));
    setText(stock, QStringLiteral("stockNotes"), QStringLiteral("  remisión 4  "));
    press(stock, QStringLiteral("dialogAccept"));
    // The 1.5 stored on creation plus the 2.5 received make 4, which is shown without decimals.
    ASSERT_TRUE(waitUntil([&] { return cellText(shown, 0, QStringLiteral("CANTIDAD EN ALMACÉN")) == QLatin1String("4"); }));
    const Row entry = sql().queryOne(QStringLiteral("SELECT * FROM warehouse_stock_entries WHERE catalog_item_id = ?"), {id});
    EXPECT_DOUBLE_EQ(entry.value(QStringLiteral("quantity")).toDouble(), 2.5);
    // The note is trimmed and put in capitals before it is stored.
    EXPECT_EQ(entry.text(QStringLiteral("notes")), QStringLiteral("REMISIÓN 4"));
    EXPECT_TRUE(entry.text(QStringLiteral("invoice_photo_path")).contains(QStringLiteral("warehouse_invoices")));
    // Nothing in the warehouse above the safety stock: the warning shows.
    EXPECT_EQ(cellOf(shown, 0, QStringLiteral("AVISOS")).icon, QString());

    // Edit, then the dialog's "ELIMINAR" still waits for the confirmation.
    shown->runAction(0, QStringLiteral("edit"));
    form = dialog<DetailedItemDialog>(QStringLiteral("detailedItemDialog"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->findChild<QLineEdit *>(QStringLiteral("itemQuantity"))->text(), QStringLiteral("4"));
    setText(form, QStringLiteral("itemSafetyStock"), QStringLiteral("6"));
    press(form, QStringLiteral("dialogAccept"));
    // With 4 in stock and a safety stock raised to 6 the row gets its notice, and the tooltip
    // names both figures. The earlier safety stock of 0 gave no icon.
    ASSERT_TRUE(waitUntil([&] { return !cellOf(shown, 0, QStringLiteral("AVISOS")).icon.isEmpty(); }));
    EXPECT_EQ(cellOf(shown, 0, QStringLiteral("AVISOS")).toolTip,
              QStringLiteral("HACER PEDIDO · STOCK ACTUAL: 4 · STOCK DE SEGURIDAD: 6"));
    shown->runAction(0, QStringLiteral("edit"));
    form = dialog<DetailedItemDialog>(QStringLiteral("detailedItemDialog"));
    press(form, QStringLiteral("dialogDelete"));
    ConfirmDialog *confirm = nullptr;
    // The assignment inside the condition is meant: it keeps the dialog for the lines below as
    // soon as it has been found.
    ASSERT_TRUE(waitUntil([&] { return (confirm = dialog<ConfirmDialog>(QStringLiteral("deleteItemDialog"))); }));
    EXPECT_EQ(confirm->findChild<QLabel *>(QStringLiteral("dialogMessage"))->text(),
              QStringLiteral("¿ELIMINAR CEMENTO GRIS? EL MOVIMIENTO QUEDARÁ EN TRAZABILIDAD."));
    press(confirm, QStringLiteral("dialogCancel"));
    flush();
    // Cancelling must leave the item unmarked, even though the request came from the delete button
    // of the edit form.
    EXPECT_TRUE(itemRow(id).isNull(QStringLiteral("deleted_at")));
    shown->runAction(0, QStringLiteral("delete"));
    press(dialog(QStringLiteral("deleteItemDialog")), QStringLiteral("dialogAccept"));
    ASSERT_TRUE(waitUntil([&] { return shown->model()->rowCount() == 0; }));
    // Deletion is a mark on the row. The item leaves the page, but its record remains and can
    // still be read by id.
    EXPECT_FALSE(itemRow(id).isNull(QStringLiteral("deleted_at")));
}

// Takes units of a tool out of the warehouse in two steps until none is left. Rows are looked up
// by id before each action, as the page may have reloaded in between.
TEST_F(CatalogPageTest, ToolUnitsLeaveTheWarehouseThroughTheRemovalDialog)
{
    const QString drill = item(QStringLiteral("TOOL"), QStringLiteral("TALADRO"), 3);
    const QString empty = item(QStringLiteral("TOOL"), QStringLiteral("ALICATE"), 0);
    WarehouseCatalogManagerPage *shown = page(QStringLiteral("TOOL"));
    EXPECT_EQ(cellText(shown, shown->rowOf(drill), QStringLiteral("MARCA")), QStringLiteral("—"));
    // Nothing is out in the field, so the cell has no button to open the list of holders.
    EXPECT_TRUE(cellOf(shown, shown->rowOf(drill), QStringLiteral("EN CAMPO")).buttons.isEmpty());

    // With no unit in the warehouse there is nothing to ask, so a message takes the place of the
    // dialog.
    shown->runAction(shown->rowOf(empty), QStringLiteral("remove"));
    EXPECT_EQ(snackText(), QStringLiteral("NO HAY UNIDADES EN ALMACÉN PARA ELIMINAR."));
    EXPECT_EQ(dialog(QStringLiteral("removeQuantityDialog")), nullptr);

    shown->runAction(shown->rowOf(drill), QStringLiteral("remove"));
    auto *remove = dialog<RemoveQuantityDialog>(QStringLiteral("removeQuantityDialog"));
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->findChild<QLabel *>(QStringLiteral("inWarehouse"))->text(), QStringLiteral("EN ALMACÉN: 3"));
    // The amount must be above 0 and at most what is in the warehouse. With 3 there, 3,5 is too
    // much and 0 too little, and text that does not read as a number gets the same message.
    for (const char *typed : {"", "0", "-1", "3,5", "INF", "NAN"}) {
        setText(remove, QStringLiteral("removeQuantity"), QString::fromLatin1(typed));
        press(remove, QStringLiteral("dialogAccept"));
        EXPECT_EQ(remove->error(), QStringLiteral("INDICA UNA CANTIDAD ENTRE 0 Y 3.")) << typed;
        EXPECT_TRUE(remove->isVisible()) << typed;
    }
    // 3 - 1.5 leaves 1.5. The second removal takes exactly that, which shows that the upper limit
    // itself is allowed; the two entries also use one decimal mark each, a comma and a point.
    setText(remove, QStringLiteral("removeQuantity"), QStringLiteral("1,5"));
    press(remove, QStringLiteral("dialogAccept"));
    ASSERT_TRUE(waitUntil([&] { return itemRow(drill).value(QStringLiteral("quantity")).toDouble() == 1.5; }));
    shown->runAction(shown->rowOf(drill), QStringLiteral("remove"));
    remove = dialog<RemoveQuantityDialog>(QStringLiteral("removeQuantityDialog"));
    setText(remove, QStringLiteral("removeQuantity"), QStringLiteral("1.5"));
    press(remove, QStringLiteral("dialogAccept"));
    ASSERT_TRUE(waitUntil([&] { return itemRow(drill).value(QStringLiteral("quantity")).toDouble() == 0; }));

    // A tool's dialog offers no deletion.
    shown->runAction(shown->rowOf(drill), QStringLiteral("edit"));
    auto *form = dialog<DetailedItemDialog>(QStringLiteral("detailedItemDialog"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->findChild<QPushButton *>(QStringLiteral("dialogDelete")), nullptr);
}

// Checks how units handed out on a request are split between warehouse and field, and that the
// field dialog names the person, the date and the work order.
TEST_F(CatalogPageTest, ToolsInTheFieldShowWhoHoldsThem)
{
    const QString drill = item(QStringLiteral("TOOL"), QStringLiteral("TALADRO"), 5);
    const QString order = LocalDatabase::newId();
    // The order, the request and the request's line are written straight into their tables, in
    // this sequence because each refers to the one before.
    sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, official_number, "
                                 "type, title, status, created_at, created_by, updated_at, updated_by) "
                                 "VALUES (?, ?, 'INT-9', '4411', 'CORRECTIVE', 'OT', 'ASSIGNED', "
                                 "'2026-02-01T10:00:00Z', 's', '2026-02-01T10:00:00Z', 's')"),
                  {order, m_branchId});
    const QString request = LocalDatabase::newId();
    sql().execute(QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, work_order_id, requested_by, "
                                 "status, created_at, created_by, updated_at, updated_by) VALUES "
                                 "(?, ?, ?, ?, 'PARTIAL', '2026-02-03T10:00:00Z', 's', "
                                 "'2026-02-03T10:00:00Z', 's')"),
                  {request, m_branchId, order, m_keeper.id});
    // 3 units dispatched and 0.5 returned leave 2.5 in the field. The item's stored quantity of 5
    // includes them, so the warehouse column shows 5 - 2.5 = 2.5.
    sql().execute(QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, item_type, item_name, "
                                 "quantity, catalog_item_id, dispatched_quantity, returned_quantity, "
                                 "updated_at) VALUES (?, ?, 'TOOL', 'TALADRO', 3, ?, 3, 0.5, "
                                 "'2026-02-03T10:00:00Z')"),
                  {LocalDatabase::newId(), request, drill});
    WarehouseCatalogManagerPage *shown = page(QStringLiteral("TOOL"));
    const CatalogCell &field = cellOf(shown, 0, QStringLiteral("EN CAMPO"));
    ASSERT_EQ(field.buttons.size(), 1);
    EXPECT_EQ(field.buttons.at(0).label, QStringLiteral("2.5"));
    EXPECT_EQ(cellText(shown, 0, QStringLiteral("EN ALMACÉN")), QStringLiteral("2.5"));
    shown->runAction(0, QStringLiteral("field"));
    auto *view = dialog(QStringLiteral("toolFieldDialog"));
    ASSERT_NE(view, nullptr);
    const QString shownText = view->findChild<QLabel *>(QStringLiteral("fieldAssignment"))->text();
    EXPECT_TRUE(shownText.contains(QStringLiteral("ANA PÉREZ"))) << shownText.toStdString();
    // This is the day of the request, not that of the order two days earlier. The order is named
    // by its official number, not by its internal code.
    EXPECT_TRUE(shownText.contains(QStringLiteral("03/02/2026")));
    EXPECT_TRUE(shownText.contains(QStringLiteral("OT 4411")));
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(),
              itemRow(drill).text(QStringLiteral("code")) + QStringLiteral(" TALADRO"));
}

// Stock, edits, deletion and maintenance moves are edits of the item: a
// keeper who may edit supplies but not vehicles sees them on supplies only,
// and the add button only where he may create, as the store decides.
TEST_F(CatalogPageTest, OnlyThoseWhoMayEditAKindSeeItsEditingActions)
{
    const QString vehicle = item(QStringLiteral("VEHICLE"), QStringLiteral("ABC123"));
    item(QStringLiteral("SUPPLY"), QStringLiteral("CABLE"), 5);
    // Static, so the lambda below can use the list without capturing it.
    static const QStringList edits{QStringLiteral("stock"), QStringLiteral("edit"),
                                   QStringLiteral("delete"), QStringLiteral("remove"),
                                   QStringLiteral("maintenance")};
    // Keeps just the keys that stand for an edit, in the order of the buttons, so buttons that
    // merely show something do not disturb the comparison.
    const auto editKeys = [](const CatalogCell &cell) {
        QStringList keys;
        for (const CatalogButton &button : cell.buttons)
            if (edits.contains(button.key))
                keys.append(button.key);
        return keys;
    };
    const auto addShown = [](WarehouseCatalogManagerPage *p) {
        auto *add = p->findChild<QPushButton *>(QStringLiteral("addLabelled"));
        // Looks at the parent, because the labelled button itself also hides on a narrow page,
        // which says nothing about rights. isVisibleTo() leaves out whether the page itself is on
        // screen.
        return add && add->parentWidget()->isVisibleTo(p);
    };

    WarehouseCatalogManagerPage *vehicles = page(QStringLiteral("VEHICLE"));
    EXPECT_EQ(editKeys(cellOf(vehicles, 0, QStringLiteral("ACCIONES"))),
              (QStringList{QStringLiteral("edit"), QStringLiteral("delete"),
                           QStringLiteral("maintenance")}));
    EXPECT_TRUE(addShown(vehicles));

    // A row with allowed = 0 takes the right away from this one user, although his role grants it.
    // Replacing covers the case that such a row already exists.
    for (const char *permission : {"ALMACEN.INVENTARIO.EDIT", "ALMACEN.INVENTARIO.CREATE"})
        sql().execute(QStringLiteral("INSERT OR REPLACE INTO individual_permissions (user_id, "
                                     "permission_id, allowed, updated_at, updated_by) "
                                     "VALUES (?, ?, 0, '', '')"),
                      {m_keeper.id, QString::fromLatin1(permission)});
    // A new page is hosted so that its buttons are worked out with the reduced rights.
    vehicles = page(QStringLiteral("VEHICLE"));
    EXPECT_TRUE(editKeys(cellOf(vehicles, 0, QStringLiteral("ACCIONES"))).isEmpty());
    EXPECT_FALSE(addShown(vehicles));
    // Hiding the buttons is not the only barrier: the store refuses the same move when it is
    // called directly.
    EXPECT_THROW(store().warehouseCatalog().sendVehicleToMaintenance(vehicle), RuleError);

    WarehouseCatalogManagerPage *supplies = page(QStringLiteral("SUPPLY"));
    // The two rights taken away do not govern supplies, so the stock, edit and delete buttons are
    // still there, as is the add control.
    EXPECT_EQ(editKeys(cellOf(supplies, 0, QStringLiteral("ACCIONES"))),
              (QStringList{QStringLiteral("stock"), QStringLiteral("edit"),
                           QStringLiteral("delete")}));
    EXPECT_TRUE(addShown(supplies));
}

// Equipment types are part of the catalog: a keeper without the equipment
// rights sees the branch's types but neither the new-type field nor the
// delete buttons, which the store would refuse.
TEST_F(CatalogPageTest, EquipmentTypesOfferAddingAndDeletingOnlyToThoseWhoMay)
{
    store().warehouseEquipment().createEquipmentType(m_branchId, QStringLiteral("PULIDORA"));
    // Hosts a new page for each opening, so the dialog is built with the rights that hold at that
    // moment.
    const auto opened = [this] {
        WarehouseCatalogManagerPage *shown = page(QStringLiteral("EQUIPMENT"));
        click(shown->findChild<QPushButton *>(QStringLiteral("equipmentTypesButton")));
        return dialog<EquipmentTypesDialog>(QStringLiteral("equipmentTypesDialog"));
    };
    EquipmentTypesDialog *types = opened();
    ASSERT_NE(types, nullptr);
    EXPECT_TRUE(types->findChild<QPushButton *>(QStringLiteral("addType"))->isVisibleTo(types));
    EXPECT_EQ(types->findChildren<QToolButton *>(QStringLiteral("deleteType")).size(), 1);
    // Closed before the rights change; otherwise the next lookup by name could find this dialog
    // instead of the new one.
    types->reject();
    flush();

    for (const char *permission : {"ALMACEN.INVENTARIO.EDIT", "ALMACEN.INVENTARIO.CREATE",
                                   "ALMACEN.EQUIPOS.EDIT", "ALMACEN.EQUIPOS.CREATE"})
        sql().execute(QStringLiteral("INSERT OR REPLACE INTO individual_permissions (user_id, "
                                     "permission_id, allowed, updated_at, updated_by) "
                                     "VALUES (?, ?, 0, '', '')"),
                      {m_keeper.id, QString::fromLatin1(permission)});
    types = opened();
    ASSERT_NE(types, nullptr);
    EXPECT_FALSE(types->findChild<QPushButton *>(QStringLiteral("addType"))->isVisibleTo(types));
    EXPECT_FALSE(types->nameField()->isVisibleTo(types));
    EXPECT_TRUE(types->findChildren<QToolButton *>(QStringLiteral("deleteType")).isEmpty());
    // The type is still listed, in a frame named after it; only the means to change the list are
    // gone.
    EXPECT_EQ(types->findChildren<QFrame *>(QStringLiteral("type_PULIDORA")).size(), 1);
    EXPECT_THROW(store().warehouseEquipment().createEquipmentType(m_branchId,
                                                                  QStringLiteral("MOTOSIERRA")),
                 RuleError);
}

// Follows a piece of equipment from a branch without types to its stay in maintenance. A type must
// exist before the form opens at all, and one must be chosen before the form can be accepted.
TEST_F(CatalogPageTest, EquipmentNeedsATypeAndGoesToMaintenanceOnConfirmation)
{
    WarehouseCatalogManagerPage *shown = page(QStringLiteral("EQUIPMENT"));
    shown->addItem();
    EXPECT_EQ(snackText(), QStringLiteral("PRIMERO CREA AL MENOS UN TIPO DE EQUIPO EN “TIPOS DE EQUIPO”."));
    EXPECT_EQ(dialog(QStringLiteral("detailedItemDialog")), nullptr);

    click(shown->findChild<QPushButton *>(QStringLiteral("equipmentTypesButton")));
    auto *types = dialog<EquipmentTypesDialog>(QStringLiteral("equipmentTypesDialog"));
    ASSERT_NE(types, nullptr);
    EXPECT_NE(types->findChild<QLabel *>(QStringLiteral("noTypes")), nullptr);
    // An empty name is answered with a message and creates nothing.
    press(types, QStringLiteral("addType"));
    EXPECT_EQ(snackText(), QStringLiteral("ESCRIBE EL TIPO DE EQUIPO."));
    types->nameField()->setText(QStringLiteral("  pulidora "));
    press(types, QStringLiteral("addType"));
    // The field is emptied only when the type was created. The name had spaces and small letters,
    // and the stored one has neither.
    EXPECT_TRUE(types->nameField()->text().isEmpty());
    flush();
    EXPECT_EQ(store().warehouseEquipment().getEquipmentTypes(m_branchId).at(0).text(QStringLiteral("name")),
              QStringLiteral("PULIDORA"));
    // A name the branch already has: the store's own message, the text stays.
    types->nameField()->setText(QStringLiteral("PULIDORA"));
    press(types, QStringLiteral("addType"));
    EXPECT_EQ(snackText(), QStringLiteral("EL TIPO DE EQUIPO YA EXISTE."));
    EXPECT_EQ(types->nameField()->text(), QStringLiteral("PULIDORA"));
    press(types, QStringLiteral("dialogClose"));
    flush();

    shown->addItem();
    auto *form = dialog<DetailedItemDialog>(QStringLiteral("detailedItemDialog"));
    ASSERT_NE(form, nullptr);
    setText(form, QStringLiteral("itemName"), QStringLiteral("pulidora dewalt"));
    press(form, QStringLiteral("dialogAccept"));
    EXPECT_EQ(form->error(), QStringLiteral("SELECCIONA EL TIPO DE EQUIPO."));
    auto *typeChoice = form->findChild<QComboBox *>(QStringLiteral("itemEquipmentType"));
    ASSERT_NE(typeChoice, nullptr);
    // No type is preselected, so leaving the choice out is noticed and not silently taken as the
    // first type.
    EXPECT_EQ(typeChoice->currentIndex(), -1);
    typeChoice->setCurrentIndex(0);
    emit typeChoice->activated(0);
    // The checklist editor works on a copy until it is saved.
    click(form->findChild<QPushButton *>(QStringLiteral("itemChecklistButton")));
    auto *editor = dialog<ChecklistEditorDialog>(QStringLiteral("checklistEditor"));
    ASSERT_NE(editor, nullptr);
    // Entries are trimmed and put in capitals before they are compared, so DISCO repeats the first
    // one and is dropped, as is the empty text. Four entries typed leave two.
    for (const char *typed : {" disco ", "DISCO", "", "guarda"}) {
        editor->entryField()->setText(QString::fromLatin1(typed));
        editor->addEntry();
    }
    EXPECT_EQ(editor->entries(), (QStringList{QStringLiteral("DISCO"), QStringLiteral("GUARDA")}));
    press(editor, QStringLiteral("dialogAccept"));
    flush();
    EXPECT_EQ(form->findChild<QLabel *>(QStringLiteral("itemChecklistCount"))->text(),
              QStringLiteral("2 ELEMENTOS CONFIGURADOS."));
    press(form, QStringLiteral("dialogAccept"));
    ASSERT_TRUE(waitUntil([&] { return shown->model()->rowCount() == 1; }));
    const QString id = shown->model()->row(0).text(QStringLiteral("id"));
    EXPECT_EQ(store().warehouseCatalog().getEquipmentChecklist(id),
              (QStringList{QStringLiteral("DISCO"), QStringLiteral("GUARDA")}));
    // The test typed no quantity: a piece of equipment is stored as one unit, and the page shows
    // yes or no instead of a number.
    EXPECT_EQ(itemRow(id).value(QStringLiteral("quantity")).toDouble(), 1.0);
    EXPECT_EQ(cellText(shown, 0, QStringLiteral("ESTADO")), QStringLiteral("DISPONIBLE"));
    EXPECT_EQ(cellText(shown, 0, QStringLiteral("EN ALMACÉN")), QStringLiteral("SÍ"));
    EXPECT_EQ(cellText(shown, 0, QStringLiteral("RESPONSABLE")), QStringLiteral("---"));

    // The type with equipment cannot be deleted.
    shown->manageEquipmentTypes();
    types = dialog<EquipmentTypesDialog>(QStringLiteral("equipmentTypesDialog"));
    click(types->findChild<QToolButton *>(QStringLiteral("deleteType")));
    EXPECT_EQ(snackText(), QStringLiteral("NO PUEDES ELIMINAR ESTE TIPO PORQUE TIENE EQUIPOS ASOCIADOS."));
    EXPECT_EQ(types->findChild<QLabel *>(QStringLiteral("typeCount"))->text(),
              QStringLiteral("1 EQUIPO REGISTRADO"));
    press(types, QStringLiteral("dialogClose"));
    flush();

    // The question names the item by its code, which was assigned on creation, so the test reads
    // it from the row.
    const QString code = itemRow(id).text(QStringLiteral("code"));
    shown->runAction(0, QStringLiteral("maintenance"));
    auto *confirm = dialog(QStringLiteral("maintenanceDialog"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->findChild<QLabel *>(QStringLiteral("dialogMessage"))->text(),
              QStringLiteral("¿ENVIAR %1 A MANTENIMIENTO? NO ESTARÁ DISPONIBLE PARA NUEVOS DESPACHOS "
                             "MIENTRAS PERMANEZCA EN ESTE ESTADO.")
                  .arg(code));
    press(confirm, QStringLiteral("dialogAccept"));
    // Two waits, since the row changes in the store first and the table follows once the page has
    // reloaded.
    ASSERT_TRUE(waitUntil([&] { return itemRow(id).text(QStringLiteral("status")) == QLatin1String("REPAIR"); }));
    ASSERT_TRUE(waitUntil([&] { return cellText(shown, 0, QStringLiteral("ESTADO")) == QLatin1String("MANTENIMIENTO"); }));
    EXPECT_EQ(cellText(shown, 0, QStringLiteral("EN ALMACÉN")), QStringLiteral("NO"));
    // The last button now offers the way back; its label depends on the stored status.
    EXPECT_EQ(cellOf(shown, 0, QStringLiteral("ACCIONES")).buttons.last().label,
              QStringLiteral("REGRESAR DE MANTENIMIENTO"));

    shown->runAction(0, QStringLiteral("checklist"));
    auto *view = dialog(QStringLiteral("checklistViewDialog"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->findChildren<QLabel *>(QStringLiteral("checklistEntry")).size(), 2);
}

// Fills in the vehicle form step by step past its refusals, adds documents, dates and photos up to
// the limit, and then sends the saved vehicle to maintenance while a crew is using it.
TEST_F(CatalogPageTest, AVehicleIsSavedWithItsDocumentsAndMaintenanceNamesTheDriver)
{
    WarehouseCatalogManagerPage *shown = page(QStringLiteral("VEHICLE"));
    shown->addItem();
    auto *form = dialog<DetailedItemDialog>(QStringLiteral("detailedItemDialog"));
    ASSERT_NE(form, nullptr);
    setText(form, QStringLiteral("itemVehicleType"), QStringLiteral("camioneta"));
    setText(form, QStringLiteral("itemMake"), QStringLiteral("  alfa "));
    setText(form, QStringLiteral("itemModel"), QStringLiteral(" beta  "));
    // The plate is still missing here. Once it is given, the next acceptance gets as far as the
    // check for documents, so the fields are checked before the attachments.
    press(form, QStringLiteral("dialogAccept"));
    EXPECT_EQ(form->error(), QStringLiteral("PLACA, TIPO DE VEHÍCULO, MARCA Y MODELO SON OBLIGATORIOS."));
    setText(form, QStringLiteral("itemPlate"), QStringLiteral("xyz987"));
    press(form, QStringLiteral("dialogAccept"));
    EXPECT_EQ(form->error(),
              QStringLiteral("ADJUNTA EL SOAT Y LA REVISIÓN TECNOMECÁNICA CON SUS FECHAS DE VENCIMIENTO."));
    // The refusal is seen beside the button, not below the form's fold, and
    // both document cards are marked as required.
    auto *shownError = form->findChild<QLabel *>(QStringLiteral("dialogError"));
    ASSERT_NE(shownError, nullptr);
    EXPECT_TRUE(shownError->isVisible());
    EXPECT_TRUE(form->rect().contains(QRect(shownError->mapTo(form, QPoint(0, 0)), shownError->size())));
    // Climbs from the message to the top of the form. No scroll area may lie on that path, or the
    // message could be scrolled out of sight.
    for (QWidget *up = shownError->parentWidget(); up; up = up->parentWidget())
        EXPECT_EQ(qobject_cast<QScrollArea *>(up), nullptr);
    for (const char *card : {"itemSoat", "itemInspection"})
        EXPECT_NE(form->findChild<QWidget *>(QString::fromLatin1(card))->findChild<QLabel *>(QStringLiteral("requiredMark")), nullptr)
            << card;

    // The files are handed out in the order of the clicks below: the first goes to the SOAT, the
    // second to the inspection.
    m_files->single = {file(QStringLiteral("soat.pdf")), file(QStringLiteral("tecno.pdf"))};
    click(form->findChild<QPushButton *>(QStringLiteral("itemSoatPdf")));
    click(form->findChild<QPushButton *>(QStringLiteral("itemInspectionPdf")));
    EXPECT_EQ(form->findChild<QPushButton *>(QStringLiteral("itemSoatPdf"))->text(), QStringLiteral("PDF ADJUNTO"));
    auto *soatDate = form->findChild<QPushButton *>(QStringLiteral("itemSoatDate"));
    EXPECT_EQ(soatDate->text(), QStringLiteral("AGREGAR FECHA DE VENCIMIENTO"));
    for (const char *button : {"itemSoatDate", "itemInspectionDate"}) {
        click(form->findChild<QPushButton *>(QString::fromLatin1(button)));
        auto *picker = dialog(QStringLiteral("expiryPicker"));
        ASSERT_NE(picker, nullptr);
        // The same day is shown as 05/03/2026 on the button and stored as 2026-03-05.
        picker->findChild<QCalendarWidget *>()->setSelectedDate(QDate(2026, 3, 5));
        press(picker, QStringLiteral("dialogAccept"));
        flush();
    }
    EXPECT_EQ(soatDate->text(), QStringLiteral("VENCE 05/03/2026"));
    // Photos: 8 from the gallery, then 5 more add only 2; the camera is refused at 10.
    QStringList eight, five;
    for (int i = 0; i < 8; ++i)
        eight.append(file(QStringLiteral("f%1.jpg").arg(i)));
    for (int i = 0; i < 5; ++i)
        five.append(file(QStringLiteral("g%1.jpg").arg(i)));
    // 8 + 5 would make 13. The first gallery click adds eight, the second fills the two places
    // left and drops the other three.
    m_files->multiple = {eight, five};
    click(form->findChild<QPushButton *>(QStringLiteral("itemGallery")));
    EXPECT_EQ(form->findChild<QPushButton *>(QStringLiteral("itemTakePhoto"))->text(),
              QStringLiteral("TOMAR FOTO (8/10)"));
    click(form->findChild<QPushButton *>(QStringLiteral("itemGallery")));
    EXPECT_EQ(form->photoPaths().size(), 10);
    // The camera has a picture ready, so the refusal can only come from the limit of ten.
    m_camera->path = file(QStringLiteral("camara.jpg"));
    click(form->findChild<QPushButton *>(QStringLiteral("itemTakePhoto")));
    EXPECT_EQ(form->error(), QStringLiteral("SOLO SE PERMITEN 10 FOTOS POR VEHÍCULO."));
    EXPECT_EQ(form->photoPaths().size(), 10);
    press(form, QStringLiteral("dialogAccept"));
    ASSERT_TRUE(waitUntil([&] { return shown->model()->rowCount() == 1; }));
    const QString id = shown->model()->row(0).text(QStringLiteral("id"));
    const Row stored = itemRow(id);
    // The form has no name field for a vehicle: the name is put together from make and model, each
    // trimmed, and the plate becomes the code.
    EXPECT_EQ(stored.text(QStringLiteral("name")), QStringLiteral("ALFA BETA"));
    EXPECT_EQ(stored.text(QStringLiteral("code")), QStringLiteral("XYZ987"));
    EXPECT_EQ(stored.text(QStringLiteral("soat_expiry_date")), QStringLiteral("2026-03-05"));
    EXPECT_TRUE(stored.text(QStringLiteral("technical_sheet_path")).contains(QStringLiteral("warehouse_files")));
    EXPECT_EQ(cellText(shown, 0, QStringLiteral("ESTADO")), QStringLiteral("LIBRE"));

    // Sending it to maintenance: the text names the driver of its crew.
    const QString typeId = LocalDatabase::newId();
    sql().execute(QStringLiteral("INSERT INTO crew_types (id, branch_id, name, created_at, created_by, "
                                 "updated_at, updated_by) VALUES (?, ?, 'T', 'x', 's', 'x', 's')"),
                  {typeId, m_branchId});
    struct Case
    {
        bool driver;
        const char *text;
    };
    // The first case has a driver and is cancelled, which leaves the vehicle where it is for the
    // second. That one has a crew without a driver, gets the plain question and is accepted.
    for (const Case &c : {Case{true, "ESTE VEHÍCULO ESTÁ ASIGNADO A ANA PÉREZ. AL ENVIARLO A MANTENIMIENTO "
                                     "SE QUITARÁ ESA ASIGNACIÓN Y DEJARÁ DE ESTAR DISPONIBLE EN "
                                     "PROGRAMACIÓN.\n\n¿ENVIAR XYZ987 A MANTENIMIENTO?"},
                          Case{false, "¿ENVIAR XYZ987 A MANTENIMIENTO?"}}) {
        // Removing the crew of the previous round leaves exactly one, so the page cannot pick the
        // wrong driver and the query after the loop has a single row to read.
        sql().execute(QStringLiteral("DELETE FROM crews"));
        sql().execute(QStringLiteral("INSERT INTO crews (id, branch_id, crew_type_id, name, status, "
                                     "vehicle_item_id, driver_user_id, created_at, created_by, updated_at, "
                                     "updated_by) VALUES (?, ?, ?, 'C1', 'ACTIVE', ?, ?, 'x', 's', 'x', 's')"),
                      {LocalDatabase::newId(), m_branchId, typeId, id,
                       c.driver ? QVariant(m_keeper.id) : QVariant()});
        // The crew was written straight into its table, so the page has to be told to read again.
        shown->refresh();
        EXPECT_EQ(cellText(shown, 0, QStringLiteral("ESTADO")), QStringLiteral("ASIGNADA"));
        shown->runAction(0, QStringLiteral("maintenance"));
        auto *confirm = dialog(QStringLiteral("maintenanceDialog"));
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->findChild<QLabel *>(QStringLiteral("dialogMessage"))->text(),
                  QString::fromUtf8(c.text));
        press(confirm, c.driver ? QStringLiteral("dialogCancel") : QStringLiteral("dialogAccept"));
        flush();
    }
    ASSERT_TRUE(waitUntil([&] { return itemRow(id).text(QStringLiteral("status")) == QLatin1String("REPAIR"); }));
    // Going to maintenance took the vehicle off its crew, which itself remains.
    EXPECT_TRUE(sql().queryOne(QStringLiteral("SELECT vehicle_item_id FROM crews")).isNull(QStringLiteral("vehicle_item_id")));
    ASSERT_TRUE(waitUntil([&] { return cellText(shown, 0, QStringLiteral("ESTADO")) == QLatin1String("MANTENIMIENTO"); }));
    EXPECT_EQ(cellOf(shown, 0, QStringLiteral("AVISO")).toolTip, QStringLiteral("VEHÍCULO EN MANTENIMIENTO"));
    // The same action key serves both directions. For a vehicle in maintenance it asks about
    // bringing it back.
    shown->runAction(0, QStringLiteral("maintenance"));
    EXPECT_EQ(dialog(QStringLiteral("maintenanceDialog"))->findChild<QLabel *>(QStringLiteral("dialogMessage"))->text(),
              QStringLiteral("¿REGRESAR XYZ987 DE MANTENIMIENTO? EL VEHÍCULO QUEDARÁ LIBRE Y DISPONIBLE "
                             "PARA ASIGNACIÓN."));
}

// The catalog table uses its width: the name takes what the other columns
// leave, the actions stay whole and in view with no sideways bar from 960 px
// up (the least needed columns folding under the name), numbers are
// right-aligned, and at 520 px the code, name and actions show as cards
// without header, the rest on the name's second line and a tap away.
TEST_F(CatalogPageTest, TheTableFitsItsColumnsToEveryWidth)
{
    store().warehouseEquipment().createEquipmentType(m_branchId, QStringLiteral("PULIDORA"));
    item(QStringLiteral("EQUIPMENT"), QStringLiteral("PULIDORA ANGULAR DEWALT DE SIETE PULGADAS CON GUARDA"), 1,
         QStringLiteral("PULIDORA"));
    // Starts at the widest size; the test then narrows the window step by step and reads the
    // layout after each change.
    WarehouseCatalogManagerPage *shown = page(QStringLiteral("EQUIPMENT"), false, QSize(1920, 1080));
    auto *view = shown->findChild<QTableView *>(QStringLiteral("catalogTable"));
    ASSERT_NE(view, nullptr);
    const int name = int(headings(shown).indexOf(QStringLiteral("NOMBRE DEL EQUIPO")));
    const int actions = int(headings(shown).indexOf(QStringLiteral("ACCIONES")));
    const int state = int(headings(shown).indexOf(QStringLiteral("ESTADO")));
    const int serial = int(headings(shown).indexOf(QStringLiteral("SERIAL")));
    ASSERT_GE(name, 0);
    ASSERT_GE(actions, 0);
    // The width needed is measured in the table's font made bold; measured in the regular weight
    // it would come out too small.
    QFont bold = view->font();
    bold.setBold(true);
    const int needed = catalogButtonsWidth(shown->model()->cell(0, actions), QFontMetrics(bold));
    for (const QSize size : {QSize(1920, 1080), QSize(1366, 768), QSize(960, 800)}) {
        resizeWindow(size);
        SCOPED_TRACE(size.width());
        EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
        // When the buttons have been gathered into a menu the column may be narrower than all of
        // them side by side, so the full width is asked for only without one.
        if (shown->model()->fit().menus.isEmpty()) {
            EXPECT_GE(view->columnWidth(actions), needed);
        }
        // The right edge of the actions must lie inside the viewport, or the buttons would need
        // sideways scrolling to be reached.
        EXPECT_LE(view->columnViewportPosition(actions) + view->columnWidth(actions), view->viewport()->width());
        // A header is never cut, and the name keeps at least its floor.
        for (int c = 0; c < shown->model()->columnCount(); ++c) {
            if (!view->isColumnHidden(c)) {
                EXPECT_GE(view->columnWidth(c), view->horizontalHeader()->sectionSizeHint(c)) << c;
            }
        }
        EXPECT_GE(view->columnWidth(name), listTable::kNameFloor);
    }

    resizeWindow(QSize(520, 900));
    EXPECT_TRUE(view->isColumnHidden(serial));
    EXPECT_TRUE(view->isColumnHidden(state));
    EXPECT_TRUE(view->horizontalHeader()->isHidden());
    for (int c : {0, name, actions})
        EXPECT_FALSE(view->isColumnHidden(c)) << c;
    // What folded reads on the name's second line, whole on hover.
    const QString tip = shown->model()->index(0, name).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QStringLiteral("TIPO: PULIDORA"))) << tip.toStdString();
    // The tooltip's first line is left out of the comparison: what follows its first line break
    // must equal the small second line drawn in the cell.
    EXPECT_EQ(shown->model()->drawnCell(0, name).second, tip.section(QLatin1Char('\n'), 1));
    EXPECT_LE(view->columnViewportPosition(actions) + view->columnWidth(actions), view->viewport()->width());
    const QRect nameCell = view->visualRect(shown->model()->index(0, name));
    // Four pixels inside the top left corner, well within the name cell and away from the actions
    // column.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(nameCell.left() + 4, nameCell.top() + 4));
    flush();
    auto *details = dialog<TextDialog>(QStringLiteral("catalogRowDetails"));
    ASSERT_NE(details, nullptr);
    EXPECT_TRUE(details->textLabel()->text().contains(QStringLiteral("TIPO: PULIDORA")));
    EXPECT_TRUE(details->textLabel()->text().contains(QStringLiteral("SERIAL: ")));
    details->reject();
    flush();

    // Quantities are right-aligned, cells and headings alike.
    item(QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO GRIS"), 2.125);
    WarehouseCatalogManagerPage *supplies = page(QStringLiteral("SUPPLY"), false, QSize(1366, 768));
    const int quantity = int(headings(supplies).indexOf(QStringLiteral("CANTIDAD EN ALMACÉN")));
    ASSERT_GE(quantity, 0);
    // Compares the horizontal part alone, as the value may also hold a vertical flag.
    const auto alignment = [&](const QVariant &value) { return Qt::Alignment(value.toInt()) & Qt::AlignHorizontal_Mask; };
    EXPECT_EQ(alignment(supplies->model()->index(0, quantity).data(Qt::TextAlignmentRole)), Qt::AlignRight);
    EXPECT_EQ(alignment(supplies->model()->headerData(quantity, Qt::Horizontal, Qt::TextAlignmentRole)),
              Qt::AlignRight);
}

// Where the row's buttons do not fit, they gather into one "⋮" button inside
// the row; it opens them as a menu whose entries run the same actions.
TEST_F(CatalogPageTest, ActionsThatDoNotFitGatherIntoAMenuInsideTheRow)
{
    item(QStringLiteral("EQUIPMENT"), QStringLiteral("PULIDORA ANGULAR DEWALT DE SIETE PULGADAS CON GUARDA"), 1);
    WarehouseCatalogManagerPage *shown = page(QStringLiteral("EQUIPMENT"), false, QSize(520, 900));
    QTableView *view = shown->table();
    const int actions = int(headings(shown).indexOf(QStringLiteral("ACCIONES")));
    ASSERT_GE(actions, 0);
    // fit() holds what the layout decided for the current width, and its menus are the columns
    // whose buttons were gathered. Checked first, because the rest of the test means nothing
    // without it.
    ASSERT_TRUE(shown->model()->fit().menus.contains(actions));
    // drawnCell() gives what is painted at this width, here one menu button, while cell() still
    // holds the row's three actions.
    const CatalogCell cell = shown->model()->drawnCell(0, actions);
    ASSERT_EQ(cell.buttons.size(), 1);
    EXPECT_EQ(cell.buttons.first().key, CatalogTableModel::kMenuKey);
    const QRect place = view->visualRect(shown->model()->index(0, actions));
    EXPECT_LE(place.right(), view->viewport()->width());
    QFont font = view->font();
    font.setBold(true);
    // Uses the delegate's own calculation with the same cell and a bold font, so the click lands
    // where the button is drawn.
    const QRect button = CatalogButtonDelegate::buttonRects(place, cell, QFontMetrics(font)).first();
    EXPECT_TRUE(place.contains(button));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
    flush();
    auto *menu = view->findChild<QMenu *>(QStringLiteral("catalogActionsMenu"));
    ASSERT_NE(menu, nullptr);
    QStringList labels;
    QAction *maintenance = nullptr;
    for (QAction *action : menu->actions()) {
        labels.append(action->text());
        // Entries are told apart by the key they carry and not by their label, which changes with
        // the item's status.
        if (action->data().toString() == QLatin1String("maintenance"))
            maintenance = action;
    }
    EXPECT_EQ(labels, (QStringList{QStringLiteral("EDITAR"), QStringLiteral("ELIMINAR"),
                                   QStringLiteral("ENVIAR A MANTENIMIENTO")}));
    ASSERT_NE(maintenance, nullptr);
    // Runs the entry as if it had been chosen; the menu is then closed by hand, since a trigger
    // from code does not go through a click that would close it.
    maintenance->trigger();
    menu->close();
    flush();
    EXPECT_NE(dialog(QStringLiteral("maintenanceDialog")), nullptr);
    // Wide enough, the buttons are back in the row.
    resizeWindow(QSize(1920, 1080));
    EXPECT_TRUE(shown->model()->fit().menus.isEmpty());
    EXPECT_EQ(shown->model()->drawnCell(0, actions).buttons.size(), 3);
}

// Clicks at the painted place of a button instead of calling runAction(), so the whole way from
// the mouse through the delegate to the dialog is covered.
TEST_F(CatalogPageTest, TheDelegatesButtonsRunTheirActionsFromAClick)
{
    item(QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), 3);
    WarehouseCatalogManagerPage *shown = page(QStringLiteral("SUPPLY"));
    QTableView *table = shown->table();
    const int actions = int(headings(shown).indexOf(QStringLiteral("ACCIONES")));
    // The cell must be in view first: a rectangle outside the viewport would receive no click.
    table->scrollTo(shown->model()->index(0, actions));
    flush();
    const QRect cell = table->visualRect(shown->model()->index(0, actions));
    QFont font = table->font();
    font.setBold(true);
    const QList<QRect> buttons = CatalogButtonDelegate::buttonRects(
        cell, shown->model()->cell(0, actions), QFontMetrics(font));
    // At this width the three buttons stand side by side, and the first is the one for stock.
    ASSERT_EQ(buttons.size(), 3);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, buttons.at(0).center());
    flush();
    EXPECT_NE(dialog(QStringLiteral("stockDialog")), nullptr);
}

// Entries are turned into text, trimmed and put in capitals, and blank ones dropped: of 1, an
// empty text and " a", the list keeps 1 and A. An object, text that is not JSON and a null value
// each give an empty list instead of an error.
TEST_F(CatalogPageTest, TheChecklistDecodesOnlyArraysOfTexts)
{
    struct Case
    {
        QVariant stored;
        QStringList expected;
    };
    for (const Case &c : {Case{QStringLiteral("[1, \"\", \" a\"]"), {QStringLiteral("1"), QStringLiteral("A")}},
                          Case{QStringLiteral("{\"a\": 1}"), {}}, Case{QStringLiteral("roto"), {}},
                          Case{QVariant(), {}}, Case{QStringLiteral("[\"cable\", \"carcasa\"]"),
                                                     {QStringLiteral("CABLE"), QStringLiteral("CARCASA")}}})
        EXPECT_EQ(decodeChecklist(c.stored), c.expected) << c.stored.toString().toStdString();
}

// Goes through three answers of the camera in one form: a picture, a cancelled capture and no
// camera at all. The second must stay silent, and the third must explain itself.
TEST_F(CatalogPageTest, TheCameraAddsOnePictureOrSaysThereIsNoCamera)
{
    WarehouseCatalogManagerPage *shown = page(QStringLiteral("VEHICLE"));
    shown->addItem();
    auto *form = dialog<DetailedItemDialog>(QStringLiteral("detailedItemDialog"));
    ASSERT_NE(form, nullptr);
    m_camera->path = file(QStringLiteral("camara.jpg"));
    click(form->findChild<QPushButton *>(QStringLiteral("itemTakePhoto")));
    EXPECT_EQ(m_camera->quality, 90);
    ASSERT_EQ(form->photoPaths().size(), 1);
    // The form holds a path in the warehouse's own photo folder and not the one the picker
    // returned.
    EXPECT_TRUE(form->photoPaths().at(0).contains(QStringLiteral("warehouse_photos")));
    EXPECT_EQ(form->findChild<QPushButton *>(QStringLiteral("itemTakePhoto"))->text(),
              QStringLiteral("TOMAR FOTO (1/10)"));
    // Cancelled: nothing added, no message.
    m_camera->path.clear();
    click(form->findChild<QPushButton *>(QStringLiteral("itemTakePhoto")));
    EXPECT_EQ(form->photoPaths().size(), 1);
    EXPECT_TRUE(form->error().isEmpty());
    // A machine without camera says so in Spanish.
    platform::registerImagePicker(std::make_unique<DefaultImagePicker>());
    platform::registerCameraCapture(std::make_unique<NoCameraCapture>());
    click(form->findChild<QPushButton *>(QStringLiteral("itemTakePhoto")));
    EXPECT_EQ(form->error(), QStringLiteral("NO HAY UNA CÁMARA DISPONIBLE EN ESTE EQUIPO."));
}

// Opens an item whose stored type and power are not among the form's choices and accepts it
// unchanged. Nothing may be lost, although the form has no way to show those values.
TEST_F(CatalogPageTest, AnEditedItemKeepsWhatItsLayoutDoesNotShow)
{
    // Built by hand and created through the store, because the form could not produce such a type
    // or power.
    WarehouseItemInput input;
    input.kind = QStringLiteral("EQUIPMENT");
    input.name = QStringLiteral("PULIDORA");
    input.groupName = QStringLiteral("VIEJO TIPO");
    input.powerType = QStringLiteral("SOLAR");
    input.quantity = 1;
    input.checklist = {QStringLiteral("DISCO")};
    const QString id = store().warehouseCatalog().createDetailedWarehouseItem(m_branchId, input);
    // Gives the form one type to offer, a different one from the item's, so an empty choice can be
    // told from a wrong one.
    store().warehouseEquipment().createEquipmentType(m_branchId, QStringLiteral("PULIDORA"));
    WarehouseCatalogManagerPage *shown = page(QStringLiteral("EQUIPMENT"));
    shown->runAction(shown->rowOf(id), QStringLiteral("edit"));
    auto *form = dialog<DetailedItemDialog>(QStringLiteral("detailedItemDialog"));
    ASSERT_NE(form, nullptr);
    // A stored type and power outside the choices show no choice and are kept.
    EXPECT_EQ(form->findChild<QComboBox *>(QStringLiteral("itemEquipmentType"))->currentIndex(), -1);
    EXPECT_EQ(form->findChild<QComboBox *>(QStringLiteral("itemPowerType"))->currentIndex(), -1);
    EXPECT_EQ(form->findChild<QLabel *>(QStringLiteral("itemChecklistCount"))->text(),
              QStringLiteral("1 ELEMENTO CONFIGURADO."));
    const QString code = itemRow(id).text(QStringLiteral("code"));
    press(form, QStringLiteral("dialogAccept"));
    flush();
    const Row stored = itemRow(id);
    // The empty choices must not be written back as empty texts or as the first entry; the
    // checklist and the code stay as they were too.
    EXPECT_EQ(stored.text(QStringLiteral("group_name")), QStringLiteral("VIEJO TIPO"));
    EXPECT_EQ(stored.text(QStringLiteral("power_type")), QStringLiteral("SOLAR"));
    EXPECT_EQ(stored.text(QStringLiteral("code")), code);
    EXPECT_EQ(store().warehouseCatalog().getEquipmentChecklist(id), QStringList{QStringLiteral("DISCO")});
}

// The item dialog sends what the user changed: stock received while it was
// open stays. Totals summed before quantities were rounded read as the
// whole numbers they are.
TEST_F(CatalogPageTest, TheItemDialogKeepsStockReceivedMeanwhileAndTotalsReadRounded)
{
    const QString cement = item(QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), 4);
    WarehouseCatalogManagerPage *shown = page(QStringLiteral("SUPPLY"));
    shown->runAction(0, QStringLiteral("edit"));
    auto *form = dialog<DetailedItemDialog>(QStringLiteral("detailedItemDialog"));
    ASSERT_NE(form, nullptr);
    // Stock arrives while the form still shows 4. Saving may send the changed safety stock but not
    // the old quantity: 4 + 2 = 6 has to remain, and writing the 4 back would lose the 2.
    store().warehouseCatalog().addWarehouseStock(cement, {}, {}, 2);
    setText(form, QStringLiteral("itemSafetyStock"), QStringLiteral("1"));
    press(form, QStringLiteral("dialogAccept"));
    ASSERT_TRUE(waitUntil([&] { return cellText(shown, 0, QStringLiteral("STOCK DE SEGURIDAD")) == QLatin1String("1"); }));
    EXPECT_DOUBLE_EQ(itemRow(cement).value(QStringLiteral("quantity")).toDouble(), 6);

    // Added in binary floating point, these four numbers come to slightly less than 1. Both tables
    // and the form must still read 1 and not a long fraction.
    sql().execute(QStringLiteral("UPDATE warehouse_catalog_items SET quantity = ? WHERE id = ?"),
                  {0.7 + 0.1 + 0.1 + 0.1, cement});
    WarehouseCatalogManagerPage *all = page(QString(), true);
    EXPECT_EQ(cellText(all, 0, QStringLiteral("EXISTENCIA / ESTADO")), QStringLiteral("1"));
    shown = page(QStringLiteral("SUPPLY"));
    EXPECT_EQ(cellText(shown, 0, QStringLiteral("CANTIDAD EN ALMACÉN")), QStringLiteral("1"));
    shown->runAction(0, QStringLiteral("edit"));
    form = dialog<DetailedItemDialog>(QStringLiteral("detailedItemDialog"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->findChild<QLineEdit *>(QStringLiteral("itemQuantity"))->text(), QStringLiteral("1"));
}
