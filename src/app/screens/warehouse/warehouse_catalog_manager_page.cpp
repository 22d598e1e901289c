/*
 * Shows one kind of warehouse article, or a consolidated list of several kinds, as a searchable
 * table with action buttons in its rows. The refresh step reads the rows for the current search
 * text, builds the columns that suit the page's type, strips the buttons the user has no right to,
 * and hands both to the table. A pressed button comes back from the table's delegate as a row
 * number and a text key, which is turned into a dialog or a store call. Changes go through the
 * local database, and a successful one is followed by a new refresh rather than by patching the
 * table. The page type therefore has to lead to the same choice when rows are read and when
 * columns are built, because the columns read their fields from the rows by name.
 */
#include "screens/warehouse/warehouse_catalog_manager_page.h"

#include "data/local_database.h"
#include "data/warehouse/warehouse_catalog_store.h"
#include "data/warehouse/warehouse_equipment_store.h"
#include "models/display_labels.h"
#include "screens/store_commit_watch.h"
#include "screens/warehouse/catalog_dialogs.h"
#include "screens/warehouse/catalog_table.h"
#include "screens/warehouse/catalog_texts.h"
#include "screens/warehouse/detailed_item_dialog.h"
#include "widgets/form_dialog.h"
#include "widgets/icon_text_label.h"
#include "widgets/icons.h"
#include "widgets/section_header.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"

#include <QAction>
#include <QDate>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using catalogText::orDash;
using catalogText::toolNumber;

// Width of the window, not of the page, from which the add button carries its text. At 620 the
// labelled button shows; at 619 the icon takes its place.
constexpr int kAddLabelWidth = 620;
// Slack for comparing quantities held as doubles. A remainder such as 0.1 + 0.2 - 0.3, which is
// about 0.00000000000000006 and not zero, counts as nothing left when tested against it.
constexpr double kTolerance = 0.0000001;

// The first value is the key that ties a button to its behaviour: runAction picks the method by it
// and hideRefusedActions decides by it whether the button needs edit rights. A key changed here
// has to change in both of those as well, or the button does nothing or escapes the rights check.
const CatalogButton kStockButton{QStringLiteral("stock"), QStringLiteral("AGREGAR CANTIDAD"),
                                 QStringLiteral("add")};
const CatalogButton kEditButton{QStringLiteral("edit"), QStringLiteral("EDITAR"),
                                QStringLiteral("edit")};
const CatalogButton kDeleteButton{QStringLiteral("delete"), QStringLiteral("ELIMINAR"),
                                  QStringLiteral("delete"), CatalogButton::Kind::Icon, true};

// Reads a quantity for comparison, taking null as 0. Text that is not a number also ends as 0,
// because that is what QVariant gives for a failed conversion, so a caller cannot tell a missing
// quantity from a real zero.
double number(const Row &row, const QString &column)
{
    const QVariant value = row.value(column);
    return value.isNull() ? 0 : value.toDouble();
}

// The short name of an article in the questions and titles about it. Only an empty code falls back
// to the name; the code is not trimmed, so one made of blanks would be used as it stands.
QString codeOrName(const Row &row)
{
    const QString code = row.text(QStringLiteral("code"));
    return code.isEmpty() ? row.text(QStringLiteral("name")) : code;
}

// The base of the text cells: bold and centred start from it and set their own flags on top. The
// text is limited to one line unless the caller asks for more, which the columns with long names
// do.
CatalogCell plain(const QString &text, int maxLines = 1)
{
    CatalogCell cell;
    cell.text = text;
    cell.maxLines = maxLines;
    return cell;
}

CatalogCell bold(const QString &text)
{
    CatalogCell cell = plain(text);
    cell.bold = true;
    return cell;
}

// Centres the text for quantities and short answers; strong adds bold, so one helper serves both
// the emphasised and the ordinary ones.
CatalogCell centred(const QString &text, bool strong = false)
{
    CatalogCell cell = plain(text);
    cell.centred = true;
    cell.bold = strong;
    return cell;
}

// Sets only title, width and cell function. Role, essential and keep stay at their defaults until
// setRoles fills them in, so a column list is not complete before that call.
CatalogColumn column(const QString &title, int width, std::function<CatalogCell(const Row &)> cell)
{
    return CatalogColumn{title, width, std::move(cell)};
}

// The table builders here put this column first, and setRoles relies on that: it marks the first
// column as essential by position, whatever its title is (CÓDIGO, CÓDIGO INT. or PLACA).
CatalogColumn codeColumn(const QString &title)
{
    return column(title, 110, [](const Row &r) {
        return bold(orDash(r.value(QStringLiteral("code"))));
    });
}

// Buttons for equipment and vehicles. Both directions of the maintenance move share the key
// "maintenance" and only the label differs, so the toggle methods work out the direction again
// from the row's status. Any status other than REPAIR, an empty one included, offers sending to
// maintenance.
QList<CatalogButton> maintenanceButtons(const Row &r)
{
    const bool repair = r.text(QStringLiteral("status")) == QLatin1String("REPAIR");
    return {kEditButton, kDeleteButton,
            CatalogButton{QStringLiteral("maintenance"),
                          repair ? QStringLiteral("REGRESAR DE MANTENIMIENTO")
                                 : QStringLiteral("ENVIAR A MANTENIMIENTO"),
                          QString(), CatalogButton::Kind::Outlined}};
}

// Columns for the consolidated page and for a page whose type has no table of its own. The
// consolidated form adds TIPO after the code, since its rows can be of different kinds, and leaves
// out ACCIONES, which makes it a view without row buttons.
QList<CatalogColumn> generalColumns(bool consolidated)
{
    QList<CatalogColumn> columns;
    columns << codeColumn(QStringLiteral("CÓDIGO"));
    // Replaces the bold cell of the column just added with a plain one. It works on the last
    // column, so it has to come before another column is appended.
    columns.last().cell = [](const Row &r) { return plain(orDash(r.value(QStringLiteral("code")))); };
    if (consolidated)
        columns << column(QStringLiteral("TIPO"), 130, [](const Row &r) {
            return plain(catalogText::typeLabel(r.text(QStringLiteral("type"))));
        });
    columns << column(QStringLiteral("NOMBRE"), 260,
                      [](const Row &r) { return plain(r.text(QStringLiteral("name"))); })
            << column(QStringLiteral("UNIDAD"), 90, [](const Row &r) {
                   return plain(orDash(r.value(QStringLiteral("unit")), QStringLiteral("UND")));
               })
            << column(QStringLiteral("EXISTENCIA / ESTADO"), 170, [](const Row &r) {
                   const QString type = r.text(QStringLiteral("type"));
                   // Supplies and tools are counted, so their stored quantity is shown. Other
                   // kinds show their status here: a row of type TOOL gives its number, one of
                   // type VEHICLE its translated status.
                   if (type == QLatin1String("SUPPLY") || type == QLatin1String("TOOL"))
                       return plain(catalogText::storedNumber(r.value(QStringLiteral("quantity"))));
                   return plain(spanishStatus(r.value(QStringLiteral("status"))));
               })
            << column(QStringLiteral("PROVEEDOR / ASIGNADO A"), 240, [](const Row &r) {
                   QString text = orDash(r.value(QStringLiteral("supplier")));
                   // The assignee goes on a second line under the supplier, and only when there is
                   // one, so a row without an assignee keeps a single line. This is why the cell
                   // is allowed two lines.
                   if (!r.isNull(QStringLiteral("assigned_to")) &&
                       !r.text(QStringLiteral("assigned_to")).isEmpty())
                       text += QLatin1Char('\n') + r.text(QStringLiteral("assigned_to"));
                   return plain(text, 2);
               });
    if (!consolidated)
        columns << column(QStringLiteral("ACCIONES"), 200, [](const Row &r) {
            CatalogCell cell;
            const QString type = r.text(QStringLiteral("type"));
            // Adding stock makes sense only for the counted kinds. The label differs from that of
            // kStockButton, but the key is the same, so runAction and the rights filter treat the
            // two buttons alike.
            if (type == QLatin1String("SUPPLY") || type == QLatin1String("TOOL"))
                cell.buttons << CatalogButton{QStringLiteral("stock"),
                                              QStringLiteral("AGREGAR EXISTENCIA"),
                                              QStringLiteral("add")};
            cell.buttons << kEditButton << kDeleteButton;
            return cell;
        });
    return columns;
}

// Columns for supplies. Their cells read available_quantity and safety_stock by name, so they
// belong with the rows that readRows fetches for SUPPLY.
QList<CatalogColumn> supplyColumns()
{
    return {codeColumn(QStringLiteral("CÓDIGO")),
            column(QStringLiteral("UNIDAD"), 90,
                   [](const Row &r) {
                       return plain(orDash(r.value(QStringLiteral("unit")), QStringLiteral("UND")));
                   }),
            column(QStringLiteral("NOMBRE DEL PRODUCTO Y PRESENTACIÓN"), 300,
                   [](const Row &r) { return plain(orDash(r.value(QStringLiteral("name"))), 2); }),
            column(QStringLiteral("CANTIDAD EN ALMACÉN"), 170,
                   [](const Row &r) {
                       const QVariant available = r.value(QStringLiteral("available_quantity"));
                       // The value goes in twice: formatted as the text of the cell, and raw so
                       // that availabilityCell can work from the quantity itself instead of from
                       // its text.
                       return availabilityCell(centred(toolNumber(available), true), available);
                   }),
            column(QStringLiteral("STOCK DE SEGURIDAD"), 160,
                   [](const Row &r) {
                       return centred(toolNumber(r.value(QStringLiteral("safety_stock"))));
                   }),
            column(QStringLiteral("AVISOS"), 90,
                   [](const Row &r) {
                       const double available = number(r, QStringLiteral("available_quantity"));
                       const double safety = number(r, QStringLiteral("safety_stock"));
                       // The warning starts at the safety stock itself, not below it: with a
                       // safety stock of 5, a quantity of 6 shows a dash, while 5 and 4 show the
                       // icon. Nulls count as 0, so an article without a safety stock warns once
                       // nothing is available, because 0 > 0 is false.
                       if (available > safety)
                           return centred(QStringLiteral("—"));
                       CatalogCell cell;
                       cell.centred = true;
                       cell.icon = QStringLiteral("warning");
                       cell.colour = QColor(0xE0, 0x9B, 0x00);
                       cell.toolTip = QStringLiteral("HACER PEDIDO · STOCK ACTUAL: %1 · STOCK DE "
                                                     "SEGURIDAD: %2")
                                          .arg(toolNumber(available), toolNumber(safety));
                       return cell;
                   }),
            column(QStringLiteral("ACCIONES"), 150, [](const Row &) {
                CatalogCell cell;
                cell.buttons << kStockButton << kEditButton << kDeleteButton;
                return cell;
            })};
}

// Columns for tools, which split the total into what is in the warehouse and what is in the field.
// The three figures are read from separate fields of the row; none is computed here from the
// others.
QList<CatalogColumn> toolColumns()
{
    return {codeColumn(QStringLiteral("CÓDIGO")),
            column(QStringLiteral("NOMBRE"), 260,
                   [](const Row &r) { return plain(orDash(r.value(QStringLiteral("name"))), 2); }),
            column(QStringLiteral("MARCA"), 160,
                   [](const Row &r) { return plain(orDash(r.value(QStringLiteral("brand")))); }),
            column(QStringLiteral("CANTIDAD"), 110,
                   [](const Row &r) {
                       return centred(toolNumber(r.value(QStringLiteral("total_quantity"))));
                   }),
            column(QStringLiteral("EN ALMACÉN"), 120,
                   [](const Row &r) {
                       const QVariant available = r.value(QStringLiteral("available_quantity"));
                       return availabilityCell(centred(toolNumber(available)), available);
                   }),
            column(QStringLiteral("EN CAMPO"), 130,
                   [](const Row &r) {
                       CatalogCell cell;
                       const double field = number(r, QStringLiteral("field_quantity"));
                       // The field quantity is itself the button that opens showToolField, so it
                       // appears only when something is out. A quantity of 2 gives a button
                       // labelled with that number; 0, null or a rounding remainder leaves the
                       // cell empty.
                       if (field > kTolerance)
                           cell.buttons << CatalogButton{QStringLiteral("field"), toolNumber(field),
                                                         QStringLiteral("visibility"),
                                                         CatalogButton::Kind::Text};
                       return cell;
                   }),
            column(QStringLiteral("ACCIONES"), 150, [](const Row &) {
                CatalogCell cell;
                // A tool gets a button that takes away a quantity where supplies have the one that
                // deletes the whole article. Its key is "remove", not "delete", and leads to
                // removeToolQuantity.
                cell.buttons << kStockButton << kEditButton
                             << CatalogButton{QStringLiteral("remove"),
                                              QStringLiteral("ELIMINAR CANTIDAD"),
                                              QStringLiteral("remove"), CatalogButton::Kind::Icon,
                                              true};
                return cell;
            })};
}

// Columns for equipment. EN ALMACÉN and ESTADO are both derived from the same two fields, status
// and field_quantity, so a change to the rule in one of them has to be matched in the other.
QList<CatalogColumn> equipmentColumns()
{
    return {
        codeColumn(QStringLiteral("CÓDIGO INT.")),
        column(QStringLiteral("NOMBRE DEL EQUIPO"), 280,
               [](const Row &r) {
                   CatalogCell cell = plain(orDash(r.value(QStringLiteral("name"))), 2);
                   cell.buttons << CatalogButton{QStringLiteral("checklist"),
                                                 QStringLiteral("VER CHECK LIST"),
                                                 QStringLiteral("checklist")};
                   return cell;
               }),
        column(QStringLiteral("SERIAL"), 140,
               [](const Row &r) { return plain(orDash(r.value(QStringLiteral("serial_number")))); }),
        column(QStringLiteral("TIPO"), 160,
               [](const Row &r) {
                   return plain(orDash(r.value(QStringLiteral("group_name")),
                                       QStringLiteral("SIN TIPO")),
                                2);
               }),
        column(QStringLiteral("ENERGÍA"), 130,
               [](const Row &r) {
                   return plain(r.isNull(QStringLiteral("power_type"))
                                    ? QStringLiteral("—")
                                    : r.text(QStringLiteral("power_type")),
                                2);
               }),
        column(QStringLiteral("PROVEEDOR"), 150,
               [](const Row &r) { return plain(orDash(r.value(QStringLiteral("supplier")))); }),
        column(QStringLiteral("EN ALMACÉN"), 110,
               [](const Row &r) {
                   const bool repair = r.text(QStringLiteral("status")) == QLatin1String("REPAIR");
                   // A unit counts as being in the warehouse only when it is neither under repair
                   // nor out in the field. A status of REPAIR with a field quantity of 0 therefore
                   // still gives NO.
                   const bool home = !repair && number(r, QStringLiteral("field_quantity")) <= kTolerance;
                   return centred(home ? QStringLiteral("SÍ") : QStringLiteral("NO"), true);
               }),
        column(QStringLiteral("RESPONSABLE"), 220,
               [](const Row &r) {
                   const QString name = r.text(QStringLiteral("responsible_name")).trimmed();
                   CatalogCell cell = plain(name.isEmpty() ? QStringLiteral("---") : name, 2);
                   // The button is offered only when there is more than blanks to read.
                   // showEquipmentObservation makes the same test before it opens its dialog.
                   if (!r.text(QStringLiteral("receipt_observation")).trimmed().isEmpty())
                       cell.buttons << CatalogButton{QStringLiteral("observation"),
                                                     QStringLiteral("VER OBSERVACIÓN DE RECEPCIÓN"),
                                                     QStringLiteral("comment")};
                   return cell;
               }),
        column(QStringLiteral("ESTADO"), 140,
               [](const Row &r) {
                   CatalogCell cell;
                   cell.bold = true;
                   // Repair is tested first and wins over an assignment: status REPAIR with a
                   // field quantity of 1 reads MANTENIMIENTO. Without REPAIR, a quantity of 1
                   // reads ASIGNADA and a quantity of 0 reads DISPONIBLE.
                   if (r.text(QStringLiteral("status")) == QLatin1String("REPAIR")) {
                       cell.text = QStringLiteral("MANTENIMIENTO");
                       cell.colour = catalogText::kMaintenanceColour;
                   } else {
                       cell.text = number(r, QStringLiteral("field_quantity")) > kTolerance
                                       ? QStringLiteral("ASIGNADA")
                                       : QStringLiteral("DISPONIBLE");
                   }
                   return cell;
               }),
        column(QStringLiteral("ACCIONES"), 330, [](const Row &r) {
            CatalogCell cell;
            cell.buttons = maintenanceButtons(r);
            return cell;
        })};
}

// Columns for vehicles. The date is passed in and copied into the alert column, so the rows are
// judged against the same day. A page left open past midnight keeps the old day until the next
// refresh builds the columns again.
QList<CatalogColumn> vehicleColumns(const QDate &today)
{
    return {
        codeColumn(QStringLiteral("PLACA")),
        column(QStringLiteral("CLASE"), 110,
               [](const Row &r) {
                   return plain(r.isNull(QStringLiteral("vehicle_service_type"))
                                    ? QStringLiteral("—")
                                    : r.text(QStringLiteral("vehicle_service_type")));
               }),
        column(QStringLiteral("TIPO DE VEHÍCULO"), 220,
               [](const Row &r) {
                   return plain(r.isNull(QStringLiteral("vehicle_type_name"))
                                    ? QStringLiteral("—")
                                    : r.text(QStringLiteral("vehicle_type_name")),
                                2);
               }),
        column(QStringLiteral("PROVEEDOR"), 150,
               [](const Row &r) {
                   return plain(r.isNull(QStringLiteral("supplier")) ? QStringLiteral("—")
                                                                      : r.text(QStringLiteral("supplier")));
               }),
        column(QStringLiteral("ESTADO"), 140,
               [](const Row &r) {
                   CatalogCell cell = bold(catalogText::vehicleStatusLabel(r));
                   if (r.text(QStringLiteral("status")) == QLatin1String("REPAIR"))
                       cell.colour = catalogText::kMaintenanceColour;
                   return cell;
               }),
        column(QStringLiteral("RESPONSABLE"), 200,
               [](const Row &r) {
                   const QString name = r.text(QStringLiteral("responsible_name")).trimmed();
                   return plain(name.isEmpty() ? QStringLiteral("---") : name, 2);
               }),
        column(QStringLiteral("AVISO"), 80,
               [today](const Row &r) {
                   // Icon, colour and message come from a single result, so the symbol and its
                   // tooltip cannot disagree about the reason for the notice.
                   const catalogText::VehicleAlert alert = catalogText::vehicleAlert(r, today);
                   CatalogCell cell;
                   cell.centred = true;
                   cell.icon = alert.icon;
                   cell.colour = alert.color;
                   cell.toolTip = alert.message;
                   return cell;
               }),
        column(QStringLiteral("ACCIONES"), 330, [](const Row &r) {
            CatalogCell cell;
            cell.buttons = maintenanceButtons(r);
            return cell;
        })};
}

// How each table shares its width: the column that names the row, the
// columns of numbers, and those never folded under the name (with the
// actions, which always stay, and the code or plate first, which tells rows of
// like names apart). Of the others, those in `kept` fold last.
void setRoles(QList<CatalogColumn> &columns, const QString &name, const QStringList &numbers,
              const QStringList &essential, const QStringList &kept = {})
{
    // Goes over the columns by reference, both to change them in place and because the test for
    // the first column below compares addresses. Columns are matched by their visible title, so a
    // title reworded in a builder but not in refresh loses its role without any error.
    for (CatalogColumn &column : columns) {
        if (column.title == QLatin1String("ACCIONES")) {
            // The actions column gets its role and stays visible, and the name, number and keep
            // rules are skipped for it.
            column.role = listTable::Role::Actions;
            column.essential = true;
            continue;
        }
        if (column.title == name)
            column.role = listTable::Role::Name;
        else if (numbers.contains(column.title))
            column.role = listTable::Role::Number;
        // Three ways to be always shown: being first in the list, being the name column, or being
        // listed by the caller. For supplies that gives CÓDIGO, the product name, CANTIDAD EN
        // ALMACÉN and AVISOS, next to the actions.
        column.essential =
            &column == &columns.first() || column.title == name || essential.contains(column.title);
        // Ranks the columns that may fold: those named in kept get 1 and outlast the others at 0.
        // For equipment, SERIAL and RESPONSABLE get 1, while ENERGÍA and PROVEEDOR get 0.
        column.keep = kept.contains(column.title) ? 1 : 0;
    }
}

// Stock, edits, deletion and maintenance moves all edit the item: only those
// who may edit the row's kind in the branch see them (the views stay).
WarehouseCatalogStore::CatalogRights catalogRights(const QString &branchId)
{
    // A failed read of the rights yields a default-constructed value instead of an exception, so
    // refresh can still show the rows. No message is given for it.
    try {
        return LocalDatabase::instance().warehouseCatalog().warehouseCatalogRights(branchId);
    } catch (const std::exception &) {
        return {};
    }
}

// Wraps the cell function of each column in one that drops buttons after the cell is built. The
// builders can thus offer their buttons without knowing about rights. It has to run after the
// columns are complete, since a cell function replaced later would lose the wrapper.
void hideRefusedActions(QList<CatalogColumn> &columns,
                        const WarehouseCatalogStore::CatalogRights &rights, const QString &pageType)
{
    // Keys of the buttons that change an article. Those absent from the set, namely "field",
    // "checklist" and "observation", only open a view and stay for everyone. A new button that
    // changes data needs its key here.
    static const QSet<QString> edits{QStringLiteral("stock"), QStringLiteral("edit"),
                                     QStringLiteral("delete"), QStringLiteral("remove"),
                                     QStringLiteral("maintenance")};
    for (CatalogColumn &column : columns) {
        // The old function is copied into the capture before the new one is assigned. Calling
        // column.cell from inside the wrapper would make it call itself without end. The rights
        // are captured by value too, because the one in refresh is local and the cells are drawn
        // after it returns.
        column.cell = [inner = column.cell, rights, pageType](const Row &r) {
            CatalogCell cell = inner(r);
            QString kind = r.text(QStringLiteral("type"));
            // The row's own type decides, since a general list can mix kinds with different
            // rights. The page's type stands in when the row carries none.
            if (kind.isEmpty())
                kind = pageType;
            if (!rights.allows(QStringLiteral("EDIT"), kind))
                cell.buttons.removeIf(
                    [](const CatalogButton &button) { return edits.contains(button.key); });
            return cell;
        };
    }
}

// Names the fields a search covers on each page. The consolidated page takes the general text even
// if it was given a type, and so does a page with a type outside the four.
QString searchLabel(const QString &type, bool consolidated)
{
    if (!consolidated) {
        if (type == QLatin1String("SUPPLY"))
            return QStringLiteral("BUSCAR POR CÓDIGO, NOMBRE O UNIDAD");
        if (type == QLatin1String("TOOL"))
            return QStringLiteral("BUSCAR POR CÓDIGO, NOMBRE O MARCA");
        if (type == QLatin1String("EQUIPMENT"))
            return QStringLiteral(
                "BUSCAR POR CÓDIGO, NOMBRE, SERIAL, ENERGÍA, PROVEEDOR O RESPONSABLE");
        if (type == QLatin1String("VEHICLE"))
            return QStringLiteral("BUSCAR POR PLACA, TIPO, PROVEEDOR O RESPONSABLE");
    }
    return QStringLiteral("BUSCAR POR NOMBRE O CÓDIGO");
}

// A magnifying glass for the search field.
bool knownType(const QString &type)
{
    // The four kinds that have their own query and their own table. The comparison is exact, so an
    // empty type or one in lower case is not among them; such a page uses the general list, labels
    // its add button REGISTRO and creates supplies.
    return type == QLatin1String("SUPPLY") || type == QLatin1String("TOOL") ||
           type == QLatin1String("EQUIPMENT") || type == QLatin1String("VEHICLE");
}

} // namespace

// Builds the page from top to bottom and fills it at the end. The order matters: refresh reads
// m_search and writes to the table, the empty label and the add controls, so it can be called only
// once these exist. A consolidated page creates no add controls, and later code relies on
// m_addHolder being null there.
WarehouseCatalogManagerPage::WarehouseCatalogManagerPage(const AppUser &user, const QString &type,
                                                         const QString &title, bool consolidated,
                                                         QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_type(type)
    , m_title(title)
    , m_consolidated(consolidated)
{
    // Rows that arrive by sync, or from another window, show without leaving the page.
    reloadOnStoreChanges(this, {"warehouse_catalog_items", "warehouse_stock_entries"}, [this] { refresh(); });
    setObjectName(QStringLiteral("warehouseCatalogManagerPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);

    if (!consolidated) {
        // Holds two forms of the same command, one with text and one with only an icon. Both lead
        // to addItem, and placeAddControl shows one of them at a time. Hiding the holder hides
        // both, which is how refresh applies the right to create.
        m_addHolder = new QWidget;
        auto *holder = new QHBoxLayout(m_addHolder);
        holder->setContentsMargins(0, 0, 0, 0);
        const QString label = knownType(type) ? catalogText::typeLabel(type)
                                              : QStringLiteral("REGISTRO");
        m_addLabelled = ui::button(QStringLiteral("AGREGAR ") + label, QStringLiteral("filled"),
                                      QStringLiteral("addLabelled"), QStringLiteral("add"));
        m_addIcon = new QToolButton;
        m_addIcon->setObjectName(QStringLiteral("addIcon"));
        icons::setButtonIcon(m_addIcon, QStringLiteral("add"), theme::primary, 22);
        m_addIcon->setToolTip(QStringLiteral("AGREGAR"));
        m_addIcon->setCursor(Qt::PointingHandCursor);
        holder->addWidget(m_addLabelled);
        holder->addWidget(m_addIcon);
        connect(m_addLabelled, &QPushButton::clicked, this, &WarehouseCatalogManagerPage::addItem);
        connect(m_addIcon, &QToolButton::clicked, this, &WarehouseCatalogManagerPage::addItem);
    }
    m_header = new SectionHeader(
        title,
        consolidated ? QStringLiteral("CONSULTA CONSOLIDADA DE MATERIALES, EQUIPOS, HERRAMIENTAS Y "
                                      "VEHÍCULOS.")
                     : QStringLiteral("INGRESA, BUSCA, EDITA Y CONTROLA LA DISPONIBILIDAD."),
        m_addHolder, this);
    layout->addWidget(m_header);

    if (!consolidated && type == QLatin1String("EQUIPMENT")) {
        auto *types = ui::button(QStringLiteral("TIPOS DE EQUIPO"), QStringLiteral("outlined"),
                                    QStringLiteral("equipmentTypesButton"));
        types->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        layout->addWidget(types, 0, Qt::AlignLeft);
        connect(types, &QPushButton::clicked, this,
                &WarehouseCatalogManagerPage::manageEquipmentTypes);
    }

    m_search = new UpperCaseLineEdit;
    m_search->setObjectName(QStringLiteral("catalogSearch"));
    m_search->setPlaceholderText(searchLabel(type, consolidated));
    m_search->setAccessibleName(searchLabel(type, consolidated));
    // Cut short with an ellipsis in a narrow window: whole on hover.
    m_search->setToolTip(searchLabel(type, consolidated));
    m_search->addAction(icons::icon(QStringLiteral("search"), theme::muted),
                        QLineEdit::LeadingPosition);
    layout->addWidget(m_search);
    // Each change of the text reads the store again with the new query; the rows already loaded
    // are not filtered in memory.
    connect(m_search, &QLineEdit::textChanged, this, &WarehouseCatalogManagerPage::refresh);

    QFrame *card = ui::card(QStringLiteral("catalogCard"), this);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(8, 8, 8, 8);
    // Holds the "no records" label and the table in the same place, and refresh chooses which of
    // the two is visible.
    m_body = new QStackedWidget(card);
    m_empty = new QLabel(QStringLiteral("NO HAY REGISTROS."));
    m_empty->setObjectName(QStringLiteral("emptyCatalog"));
    m_empty->setAlignment(Qt::AlignCenter);
    const CatalogTable table = makeCatalogTable(QStringLiteral("catalogTable"));
    m_table = table.view;
    m_model = table.model;
    m_delegate = table.delegate;
    m_body->addWidget(m_empty);
    m_body->addWidget(m_table);
    cardLayout->addWidget(m_body);
    layout->addWidget(card, 1);
    // Connected once for the life of the page. Refreshing passes the same view, model and delegate
    // again with new contents, so the connection does not have to be renewed.
    connect(m_delegate, &CatalogButtonDelegate::buttonPressed, this,
            &WarehouseCatalogManagerPage::runAction);

    // A first choice only: while the page has no parent, window() is the page itself. resizeEvent
    // makes the choice again once the page has its place in a real window.
    placeAddControl();
    refresh();
}

QList<Row> WarehouseCatalogManagerPage::readRows()
{
    // A user without a branch has no catalog: nothing is asked of the store.
    if (m_user.branchId.isEmpty())
        return {};
    WarehouseCatalogStore catalog = LocalDatabase::instance().warehouseCatalog();
    const QString query = m_search->text();
    // The general query serves the consolidated page and unknown types. Its last argument is the
    // page's type, except that a consolidated page without a type passes a null string.
    if (m_consolidated || !knownType(m_type))
        return catalog.getDetailedWarehouseItems(m_user.branchId, query,
                                                 m_consolidated && m_type.isEmpty() ? QString()
                                                                                    : m_type);
    if (m_type == QLatin1String("SUPPLY"))
        return catalog.getSupplyWarehouseRows(m_user.branchId, query);
    if (m_type == QLatin1String("TOOL"))
        return catalog.getToolWarehouseRows(m_user.branchId, query);
    if (m_type == QLatin1String("EQUIPMENT"))
        return catalog.getEquipmentWarehouseRows(m_user.branchId, query);
    // Only VEHICLE can get this far: the other known types have returned above, and unknown ones
    // took the general query.
    return catalog.getVehicleWarehouseRows(m_user.branchId, query);
}

// Rebuilds rows, columns and button rights from scratch, so it can be called at any time after
// construction, be it for a new search text, a store change or a saved dialog. Row numbers taken
// before the call may mean other articles afterwards.
void WarehouseCatalogManagerPage::refresh()
{
    QList<Row> rows;
    try {
        // If the read fails, the message is shown and the rows stay empty, so the page ends on the
        // "no records" label instead of keeping rows that may be out of date.
        rows = readRows();
    } catch (const std::exception &error) {
        snack(ui::cleanError(error));
    }
    QList<CatalogColumn> columns;
    // The same test as in readRows, and the branches below follow it type by type. They have to
    // stay in step: tool columns over supply rows would look for fields such as field_quantity
    // that belong to the other query.
    if (m_consolidated || !knownType(m_type)) {
        columns = generalColumns(m_consolidated);
        setRoles(columns, QStringLiteral("NOMBRE"), {}, {QStringLiteral("EXISTENCIA / ESTADO")});
    } else if (m_type == QLatin1String("SUPPLY")) {
        columns = supplyColumns();
        setRoles(columns, QStringLiteral("NOMBRE DEL PRODUCTO Y PRESENTACIÓN"),
                 {QStringLiteral("CANTIDAD EN ALMACÉN"), QStringLiteral("STOCK DE SEGURIDAD")},
                 {QStringLiteral("CANTIDAD EN ALMACÉN"), QStringLiteral("AVISOS")});
    } else if (m_type == QLatin1String("TOOL")) {
        columns = toolColumns();
        setRoles(columns, QStringLiteral("NOMBRE"), {QStringLiteral("CANTIDAD"), QStringLiteral("EN ALMACÉN")},
                 {QStringLiteral("EN ALMACÉN"), QStringLiteral("EN CAMPO")});
    } else if (m_type == QLatin1String("EQUIPMENT")) {
        columns = equipmentColumns();
        setRoles(columns, QStringLiteral("NOMBRE DEL EQUIPO"), {}, {QStringLiteral("ESTADO")},
                 {QStringLiteral("SERIAL"), QStringLiteral("RESPONSABLE")});
    } else {
        columns = vehicleColumns(QDate::currentDate());
        setRoles(columns, QStringLiteral("TIPO DE VEHÍCULO"), {},
                 {QStringLiteral("PLACA"), QStringLiteral("ESTADO"), QStringLiteral("AVISO")},
                 {QStringLiteral("RESPONSABLE")});
    }
    const WarehouseCatalogStore::CatalogRights rights = catalogRights(m_user.branchId);
    // Comes after setRoles and before the rows are shown, so that the cells are filtered from the
    // first time they are drawn.
    hideRefusedActions(columns, rights, m_type);
    if (m_addHolder)
        m_addHolder->setVisible(rights.allows(QStringLiteral("CREATE"), m_type));
    showCatalogRows(CatalogTable{m_table, m_model, m_delegate}, columns, rows);
    // The cast gives both branches of the conditional a common type, which a label and a table
    // view do not have by themselves.
    m_body->setCurrentWidget(rows.isEmpty() ? static_cast<QWidget *>(m_empty) : m_table);
}

// Searches the loaded rows in order and returns the first with this id, or -1 when none has it,
// for instance because the search text leaves it out. The index holds only until the next refresh.
int WarehouseCatalogManagerPage::rowOf(const QString &itemId) const
{
    for (int i = 0; i < m_model->rows().size(); ++i)
        if (m_model->row(i).text(QStringLiteral("id")) == itemId)
            return i;
    return -1;
}

void WarehouseCatalogManagerPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The page can be moved to another window, so the filter is taken off the old one and put on
    // the new one. When the page is its own window no filter is needed, as its size changes
    // already arrive here.
    if (window() != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        if (m_watchedWindow && m_watchedWindow != this)
            m_watchedWindow->installEventFilter(this);
    }
    placeAddControl();
}

// Follows the window's width, on which the add control depends, even when the page itself keeps
// its size. The event is only observed: it goes on to the base class, so the window still handles
// its own resize.
bool WarehouseCatalogManagerPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Resize)
        placeAddControl();
    return QWidget::eventFilter(watched, event);
}

void WarehouseCatalogManagerPage::placeAddControl()
{
    // A consolidated page has no add control to place.
    if (!m_addHolder)
        return;
    const bool wide = window()->width() >= kAddLabelWidth;
    m_addLabelled->setVisible(wide);
    m_addIcon->setVisible(!wide);
}

void WarehouseCatalogManagerPage::snack(const QString &message)
{
    SnackBar::show(this, message, 4000);
}

// Runs a change to the store and reports a failure as a message on the page. The dialog callbacks
// refresh only when it returns true, so after a failure the table stays as it was. Exceptions not
// derived from std::exception pass through.
bool WarehouseCatalogManagerPage::attempt(const std::function<void()> &change)
{
    try {
        change();
        return true;
    } catch (const std::exception &error) {
        snack(ui::cleanError(error));
        return false;
    }
}

// Leads a pressed button to its method by key; a key it does not know does nothing. Methods
// without error handling of their own, such as showToolField and editItem, rely on the catch here
// for failures while they read data and set up their dialog.
void WarehouseCatalogManagerPage::runAction(int row, const QString &key)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    // Taken by value, so the article stays the one that was pressed even if a refresh replaces the
    // model's rows while the method runs.
    const Row item = m_model->row(row);
    try {
        if (key == QLatin1String("stock"))
            stock(item);
        else if (key == QLatin1String("edit"))
            editItem(item);
        else if (key == QLatin1String("delete"))
            confirmDelete(item);
        else if (key == QLatin1String("remove"))
            removeToolQuantity(item);
        else if (key == QLatin1String("field"))
            showToolField(item);
        else if (key == QLatin1String("checklist"))
            showEquipmentChecklist(item);
        else if (key == QLatin1String("observation"))
            showEquipmentObservation(item);
        else if (key == QLatin1String("maintenance")) {
            // Either the row or the page can say that this is a vehicle, because a row may carry
            // no type of its own. Anything else is handled as equipment, through different store
            // calls.
            if (item.text(QStringLiteral("type")) == QLatin1String("VEHICLE") ||
                m_type == QLatin1String("VEHICLE"))
                toggleVehicleMaintenance(item);
            else
                toggleEquipmentMaintenance(item);
        }
    } catch (const std::exception &error) {
        snack(ui::cleanError(error));
    }
}

// --- Add, edit, stock, delete -----------------------------------------------------

void WarehouseCatalogManagerPage::addItem()
{
    try {
        QStringList typeNames;
        // New equipment needs a type to choose from, so with none defined the user is sent to
        // create one first and no dialog opens. The other kinds pass an empty list.
        if (m_type == QLatin1String("EQUIPMENT")) {
            for (const Row &type :
                 LocalDatabase::instance().warehouseEquipment().getEquipmentTypes(m_user.branchId))
                typeNames.append(type.text(QStringLiteral("name")));
            if (typeNames.isEmpty()) {
                snack(QStringLiteral("PRIMERO CREA AL MENOS UN TIPO DE EQUIPO EN “TIPOS DE EQUIPO”."));
                return;
            }
        }
        // The empty row has no id, and that is how openItemDialog knows to create an article
        // instead of updating one. A page of unknown type creates a supply.
        openItemDialog(knownType(m_type) ? m_type : QStringLiteral("SUPPLY"), Row(), typeNames);
    } catch (const std::exception &error) {
        snack(ui::cleanError(error));
    }
}

void WarehouseCatalogManagerPage::editItem(const Row &item)
{
    QStringList typeNames;
    if (m_type == QLatin1String("EQUIPMENT"))
        for (const Row &type :
             LocalDatabase::instance().warehouseEquipment().getEquipmentTypes(m_user.branchId))
            typeNames.append(type.text(QStringLiteral("name")));
    // The page's type comes first, then the row's, then SUPPLY. On a page of unknown type, a row
    // marked VEHICLE opens as a vehicle and one without a type as a supply.
    QString kind = knownType(m_type) ? m_type : item.text(QStringLiteral("type"));
    if (kind.isEmpty())
        kind = QStringLiteral("SUPPLY");
    openItemDialog(kind, item, typeNames);
}

// Serves both adding and editing. The dialog has three outcomes: cancelled does nothing, accepted
// with the delete answer moves on to the deletion question, and accepted otherwise saves the
// draft.
void WarehouseCatalogManagerPage::openItemDialog(const QString &kind, const Row &item,
                                                 const QStringList &equipmentTypes)
{
    auto *dialog = new DetailedItemDialog(this, kind, item, equipmentTypes);
    // The page may be destroyed while the dialog is open, and this pointer then turns null. The
    // callback tests it before touching the page.
    QPointer<WarehouseCatalogManagerPage> page(this);
    const QString itemId = item.text(QStringLiteral("id"));
    const QString branchId = m_user.branchId;
    openDialog(dialog, [page, dialog, item, itemId, branchId](int result) {
        if (!page || result != QDialog::Accepted)
            return;
        if (dialog->answeredDelete()) {
            // An article that was never saved has nothing to delete, so the answer is ignored for
            // an empty row. For a real one confirmDelete still asks before anything is removed.
            if (!item.isEmpty())
                page->confirmDelete(item);
            return;
        }
        const WarehouseItemInput input = dialog->draft();
        const bool saved = page->attempt([&] {
            WarehouseCatalogStore catalog = LocalDatabase::instance().warehouseCatalog();
            // An empty id means a new article, which needs the branch it belongs to. An existing
            // one is updated by its id alone.
            if (itemId.isEmpty())
                catalog.createDetailedWarehouseItem(branchId, input);
            else
                catalog.updateDetailedWarehouseItem(itemId, input);
        });
        if (saved)
            page->refresh();
    });
}

// Asks for a quantity to add to an article, with an invoice and notes. The id is copied for the
// callback, because row is a reference that need not last until the dialog is answered.
void WarehouseCatalogManagerPage::stock(const Row &row)
{
    auto *dialog = new StockDialog(this, row.text(QStringLiteral("name")));
    QPointer<WarehouseCatalogManagerPage> page(this);
    const QString id = row.text(QStringLiteral("id"));
    openDialog(dialog, [page, dialog, id](int result) {
        if (!page || result != QDialog::Accepted)
            return;
        const double quantity = dialog->quantity();
        const QString invoice = dialog->invoicePath();
        const QString notes = dialog->notes();
        if (page->attempt([&] {
                LocalDatabase::instance().warehouseCatalog().addWarehouseStock(id, invoice, notes,
                                                                               quantity);
            }))
            page->refresh();
    });
}

// Reached from the delete button of a row and from the delete answer of the edit dialog, so both
// ask the same question before the store is called.
void WarehouseCatalogManagerPage::confirmDelete(const Row &row)
{
    auto *dialog = new ConfirmDialog(this, QStringLiteral("ELIMINAR REGISTRO"),
                                     QStringLiteral("¿ELIMINAR %1? EL MOVIMIENTO QUEDARÁ EN "
                                                    "TRAZABILIDAD.")
                                         .arg(row.text(QStringLiteral("name"))),
                                     QStringLiteral("ELIMINAR"), false,
                                     QStringLiteral("deleteItemDialog"));
    QPointer<WarehouseCatalogManagerPage> page(this);
    const QString id = row.text(QStringLiteral("id"));
    openDialog(dialog, [page, id](int result) {
        if (result != QDialog::Accepted)
            return;
        // A confirmed deletion is carried out even when the page has gone.
        try {
            // Called directly instead of through attempt, which is a method of the page and cannot
            // be used once the page is gone. Only the message and the refresh depend on the page
            // still being there.
            LocalDatabase::instance().warehouseCatalog().deleteDetailedWarehouseItem(id);
        } catch (const std::exception &error) {
            if (page)
                page->snack(ui::cleanError(error));
            return;
        }
        if (page)
            page->refresh();
    });
}

// --- Tools ------------------------------------------------------------------------

void WarehouseCatalogManagerPage::removeToolQuantity(const Row &row)
{
    const double inWarehouse = number(row, QStringLiteral("available_quantity"));
    // With nothing left in the warehouse there is no quantity to choose, so the dialog is not
    // opened. A remainder such as 0.00000005 is below the tolerance and counts as nothing;
    // otherwise the available quantity is passed to the dialog.
    if (inWarehouse <= kTolerance) {
        snack(QStringLiteral("NO HAY UNIDADES EN ALMACÉN PARA ELIMINAR."));
        return;
    }
    auto *dialog = new RemoveQuantityDialog(this, row.text(QStringLiteral("name")), inWarehouse);
    QPointer<WarehouseCatalogManagerPage> page(this);
    const QString id = row.text(QStringLiteral("id"));
    openDialog(dialog, [page, dialog, id](int result) {
        if (!page || result != QDialog::Accepted)
            return;
        const double quantity = dialog->quantity();
        if (page->attempt([&] {
                LocalDatabase::instance().warehouseCatalog().removeWarehouseStock(id, quantity);
            }))
            page->refresh();
    });
}

// Lists who holds units of a tool, read afresh from the store and not from the table. The list can
// be empty by then even though the table still showed a quantity, and in that case no dialog
// opens.
void WarehouseCatalogManagerPage::showToolField(const Row &row)
{
    const QList<Row> assignments =
        LocalDatabase::instance().warehouseCatalog().getToolFieldAssignments(
            row.text(QStringLiteral("id")));
    if (assignments.isEmpty())
        return;
    // Trimmed because a tool without a code would leave the joining blank at the front of the
    // title.
    const QString title = (row.text(QStringLiteral("code")) + QLatin1Char(' ') +
                           row.text(QStringLiteral("name")))
                              .trimmed();
    auto *dialog = new CatalogInfoDialog(this, title, QStringLiteral("toolFieldDialog"));
    for (int i = 0; i < assignments.size(); ++i) {
        const Row &a = assignments.at(i);
        QString html = QStringLiteral("<table cellspacing='4'>");
        // Appends one table row to the text of the current assignment. Label and value are
        // escaped, so a "<" in a name is shown and not read as markup. The pieces go in through a
        // single arg call, which keeps a "%1" inside a value from being replaced in a later pass.
        auto line = [&html](const QString &label, const QString &value, bool strong) {
            html += QStringLiteral("<tr><td style='color:#5F6F7D'>%1</td><td>%2%3%4</td></tr>")
                        .arg(label.toHtmlEscaped(), strong ? QStringLiteral("<b>") : QString(),
                             value.toHtmlEscaped(), strong ? QStringLiteral("</b>") : QString());
        };
        line(QStringLiteral("ASIGNADO A:"), orDash(a.value(QStringLiteral("requested_by_name"))),
             true);
        line(QStringLiteral("CANTIDAD:"), toolNumber(a.value(QStringLiteral("field_quantity"))),
             false);
        line(QStringLiteral("FECHA:"), catalogText::toolDate(a.value(QStringLiteral("movement_date"))),
             false);
        const QString order = a.text(QStringLiteral("work_order_label")).trimmed();
        // The work order is optional; without one the line is left out instead of showing an empty
        // value.
        if (!order.isEmpty())
            line(QStringLiteral("OT:"), order, false);
        html += QStringLiteral("</table>");
        auto *entry = new QLabel(html);
        entry->setObjectName(QStringLiteral("fieldAssignment"));
        entry->setTextFormat(Qt::RichText);
        // Dividers stand between entries only, so three assignments get two of them.
        if (i > 0) {
            auto *divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            dialog->body()->addWidget(divider);
        }
        dialog->body()->addWidget(entry);
    }
    openDialog(dialog, {});
}

// --- Equipment and vehicles -------------------------------------------------------

void WarehouseCatalogManagerPage::toggleEquipmentMaintenance(const Row &row)
{
    // The direction is fixed when the question is asked and carried into the callback. The store
    // call therefore matches the text the user agreed to, even if the table has been refreshed in
    // the meantime.
    const bool repair = row.text(QStringLiteral("status")) == QLatin1String("REPAIR");
    const QString name = codeOrName(row);
    auto *dialog = new ConfirmDialog(
        this,
        repair ? QStringLiteral("REGRESAR DE MANTENIMIENTO") : QStringLiteral("ENVIAR A MANTENIMIENTO"),
        repair ? QStringLiteral("¿REGRESAR %1 DE MANTENIMIENTO?").arg(name)
               : QStringLiteral("¿ENVIAR %1 A MANTENIMIENTO? NO ESTARÁ DISPONIBLE PARA NUEVOS "
                                "DESPACHOS MIENTRAS PERMANEZCA EN ESTE ESTADO.")
                     .arg(name),
        repair ? QStringLiteral("REGRESAR") : QStringLiteral("ENVIAR"), false,
        QStringLiteral("maintenanceDialog"));
    QPointer<WarehouseCatalogManagerPage> page(this);
    const QString id = row.text(QStringLiteral("id"));
    openDialog(dialog, [page, id, repair](int result) {
        if (!page || result != QDialog::Accepted)
            return;
        if (page->attempt([&] {
                WarehouseCatalogStore catalog = LocalDatabase::instance().warehouseCatalog();
                if (repair)
                    catalog.returnEquipmentFromMaintenance(id);
                else
                    catalog.sendEquipmentToMaintenance(id);
            }))
            page->refresh();
    });
}

// The vehicle counterpart of toggleEquipmentMaintenance. It differs in its store calls and in its
// question, which also tells the user what happens to the current assignment.
void WarehouseCatalogManagerPage::toggleVehicleMaintenance(const Row &row)
{
    const bool repair = row.text(QStringLiteral("status")) == QLatin1String("REPAIR");
    const QString name = codeOrName(row);
    QString text;
    if (repair) {
        text = QStringLiteral("¿REGRESAR %1 DE MANTENIMIENTO? EL VEHÍCULO QUEDARÁ LIBRE Y "
                              "DISPONIBLE PARA ASIGNACIÓN.")
                   .arg(name);
    } else {
        const QString driver = row.text(QStringLiteral("responsible_name")).trimmed();
        // The warning about losing the assignment comes before the question only when somebody is
        // responsible for the vehicle. Without a name, the text is just the question itself.
        if (!driver.isEmpty())
            text = QStringLiteral("ESTE VEHÍCULO ESTÁ ASIGNADO A %1. AL ENVIARLO A MANTENIMIENTO SE "
                                  "QUITARÁ ESA ASIGNACIÓN Y DEJARÁ DE ESTAR DISPONIBLE EN "
                                  "PROGRAMACIÓN.\n\n")
                       .arg(driver);
        text += QStringLiteral("¿ENVIAR %1 A MANTENIMIENTO?").arg(name);
    }
    auto *dialog = new ConfirmDialog(
        this,
        repair ? QStringLiteral("REGRESAR DE MANTENIMIENTO") : QStringLiteral("ENVIAR A MANTENIMIENTO"),
        text, repair ? QStringLiteral("REGRESAR") : QStringLiteral("ENVIAR"), false,
        QStringLiteral("maintenanceDialog"));
    QPointer<WarehouseCatalogManagerPage> page(this);
    const QString id = row.text(QStringLiteral("id"));
    openDialog(dialog, [page, id, repair](int result) {
        if (!page || result != QDialog::Accepted)
            return;
        if (page->attempt([&] {
                WarehouseCatalogStore catalog = LocalDatabase::instance().warehouseCatalog();
                if (repair)
                    catalog.returnVehicleFromMaintenance(id);
                else
                    catalog.sendVehicleToMaintenance(id);
            }))
            page->refresh();
    });
}

void WarehouseCatalogManagerPage::showEquipmentChecklist(const Row &row)
{
    // Read before the dialog is created, so that a failure reaches runAction without leaving an
    // unopened dialog behind.
    const QStringList entries = LocalDatabase::instance().warehouseCatalog().getEquipmentChecklist(
        row.text(QStringLiteral("id")));
    auto *dialog = new CatalogInfoDialog(this, QStringLiteral("CHECK LIST · ") + codeOrName(row),
                                         QStringLiteral("checklistViewDialog"));
    // Says that nothing is configured, so that an empty checklist does not open as a blank dialog.
    // The loop below then has nothing to add.
    if (entries.isEmpty()) {
        auto *none = new QLabel(
            QStringLiteral("ESTE EQUIPO NO TIENE ELEMENTOS DE CHECK LIST CONFIGURADOS."));
        none->setObjectName(QStringLiteral("noChecklist"));
        dialog->body()->addWidget(none);
    }
    for (int i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            auto *divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            dialog->body()->addWidget(divider);
        }
        auto *entry = new IconTextLabel(QStringLiteral("check_box"), entries.at(i), theme::primary);
        entry->setObjectName(QStringLiteral("checklistEntry"));
        entry->setStyleSheet(QStringLiteral("font-weight: 600;"));
        dialog->body()->addWidget(entry);
    }
    openDialog(dialog, {});
}

// Shows the observation with its author and date, each of which is left out when the row has none.
// Everything comes from the row already loaded; the store is not asked.
void WarehouseCatalogManagerPage::showEquipmentObservation(const Row &row)
{
    const QString observation = row.text(QStringLiteral("receipt_observation"));
    if (observation.trimmed().isEmpty())
        return;
    auto *dialog = new CatalogInfoDialog(this, QStringLiteral("OBSERVACIÓN DE RECEPCIÓN"),
                                         QStringLiteral("observationDialog"));
    const QString by = row.text(QStringLiteral("receipt_observation_by_name"));
    if (!by.isEmpty()) {
        // The name is escaped because the label is set to rich text for the bold tag, and
        // characters such as "<" or "&" in it would otherwise be read as markup.
        auto *label = new QLabel(QStringLiteral("RESPONSABLE: <b>%1</b>").arg(by.toHtmlEscaped()));
        label->setTextFormat(Qt::RichText);
        label->setObjectName(QStringLiteral("observationBy"));
        dialog->body()->addWidget(label);
    }
    const QString at = row.text(QStringLiteral("receipt_observation_at"));
    if (!at.isEmpty()) {
        auto *label = new QLabel(QStringLiteral("FECHA: ") + catalogText::toolDate(at));
        label->setObjectName(QStringLiteral("observationAt"));
        dialog->body()->addWidget(label);
    }
    auto *text = new QLabel(observation);
    text->setObjectName(QStringLiteral("observationText"));
    text->setWordWrap(true);
    dialog->body()->addWidget(text);
    openDialog(dialog, {});
}

void WarehouseCatalogManagerPage::manageEquipmentTypes()
{
    auto *dialog = new EquipmentTypesDialog(this, m_user.branchId);
    QPointer<WarehouseCatalogManagerPage> page(this);
    // The result is ignored and the page refreshed however the dialog was closed, so that changes
    // to the types made there show in the table even if it was not accepted.
    openDialog(dialog, [page](int) {
        if (page)
            page->refresh();
    });
}
