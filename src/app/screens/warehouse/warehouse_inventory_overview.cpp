/*
 * Shows a branch's warehouse stock as three figures, a table of articles and a card of requests
 * for unregistered articles. While the widget is visible, a one-second timer calls refresh, which
 * does nothing unless a read is due; the read runs on a store worker and its result comes back to
 * showRead, which redraws only the parts whose data changed. With management allowed, the table
 * gains an edit button for the kinds the user may change, and a create button appears if the
 * rights permit. Both lead through edit and openEditor to save, which writes to the store and
 * forces a new read. The last error message, rows, rights and requests are kept as members so that
 * repeated ticks can be compared with what is on screen.
 */
#include "screens/warehouse/warehouse_inventory_overview.h"
#include "models/display_format.h"

#include "data/commit_count.h"
#include "data/local_database.h"
#include "data/warehouse/warehouse_catalog_store.h"
#include "data/warehouse/warehouse_request_store.h"
#include "data/warehouse/warehouse_support.h"
#include "models/display_labels.h"
#include "screens/warehouse/catalog_texts.h"
#include "screens/warehouse/store_worker_read.h"
#include "screens/warehouse/warehouse_catalog_dialog.h"
#include "widgets/empty_state.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The key "edit" is what the buttonPressed handler in the constructor compares before opening the
// editor, so the two must change together.
const CatalogButton kEditButton{QStringLiteral("edit"), QStringLiteral("EDITAR / REGISTRAR INGRESO"),
                                QStringLiteral("edit")};

CatalogCell cellOf(const QString &text, bool bold = false, int maxLines = 1)
{
    CatalogCell cell;
    cell.text = text;
    cell.bold = bold;
    cell.maxLines = maxLines;
    return cell;
}

// Order counts: the same rows in another sequence compare as different, and so do equal values
// under different column names. Two empty lists are equal, which is why showRead also needs
// m_shownOnce for its first fill.
bool sameRows(const QList<Row> &a, const QList<Row> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.at(i).values() != b.at(i).values() || a.at(i).columns() != b.at(i).columns())
            return false;
    return true;
}

// Hands back two things: the card, which the caller must place in a layout, and through the
// reference the card's inner layout, already holding the title, to which the caller adds its
// content.
QFrame *titledCard(const QString &objectName, const QString &title, QVBoxLayout *&layout)
{
    QFrame *card = ui::card(objectName);
    layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    layout->addWidget(ui::text(title, QStringLiteral("title"), objectName + QStringLiteral("Title")));
    return card;
}

} // namespace

// --- WarehouseMetric ---------------------------------------------------------------

WarehouseMetric::WarehouseMetric(const QString &icon, const QString &label,
                                 const QString &objectName, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(objectName);
    // The selector names this one frame by its object name. A bare QFrame rule would also reach
    // the labels inside, since QLabel derives from QFrame, and would give them the border and
    // background too.
    setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; "
                                 "border-radius: 14px; }")
                      .arg(objectName, theme::surface.name(), theme::outlineLight.name()));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(14);
    row->addWidget(ui::avatar(icon, 48, this), 0, Qt::AlignVCenter);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_value = new QLabel(QStringLiteral("0"), this);
    m_value->setObjectName(QStringLiteral("metricValue"));
    m_value->setStyleSheet(QStringLiteral("font-size: 26px; font-weight: 900; color: %1;")
                               .arg(theme::onSurface.name()));
    m_label = new QLabel(label, this);
    m_label->setObjectName(QStringLiteral("metricLabel"));
    m_label->setWordWrap(true);
    m_label->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(theme::muted.name()));
    // Caps the wrapped label at two lines plus two pixels, so a line spacing of 16 gives 34. A
    // longer text is cut rather than pushing against the fixed card height set in arrangeMetrics.
    m_label->setMaximumHeight(m_label->fontMetrics().lineSpacing() * 2 + 2);
    // This stretch and its twin below the label share the spare height, which keeps the two texts
    // centred beside the icon in both card heights.
    lines->addStretch(1);
    lines->addWidget(m_value);
    lines->addWidget(m_label);
    lines->addStretch(1);
    row->addLayout(lines, 1);
}

void WarehouseMetric::setValue(const QString &value)
{
    if (m_value->text() != value)
        m_value->setText(value);
}

QString WarehouseMetric::value() const
{
    return m_value->text();
}

QString WarehouseMetric::label() const
{
    return m_label->text();
}

// --- WarehouseInventoryOverview ----------------------------------------------------

WarehouseInventoryOverview::WarehouseInventoryOverview(const AppUser &user, bool allowManagement,
                                                       QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_allowManagement(allowManagement)
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("warehouseInventoryOverview"));
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto *metrics = new QWidget;
    m_metricGrid = new QGridLayout(metrics);
    m_metricGrid->setContentsMargins(0, 0, 0, 0);
    m_metricGrid->setSpacing(12);
    // The order is fixed: showRead fills index 0 with the article count, 1 with open requests and
    // 2 with attended ones. The cards have no parent here and get one when arrangeMetrics puts
    // them in the grid.
    m_metrics = {new WarehouseMetric(QStringLiteral("inventory"), QStringLiteral("ARTÍCULOS REGISTRADOS"),
                                     QStringLiteral("metricItems")),
                 new WarehouseMetric(QStringLiteral("pending"), QStringLiteral("PEDIDOS ABIERTOS"),
                                     QStringLiteral("metricOpen")),
                 new WarehouseMetric(QStringLiteral("done"), QStringLiteral("PEDIDOS ATENDIDOS"),
                                     QStringLiteral("metricAttended"))};
    layout->addWidget(metrics);

    QVBoxLayout *inventory = nullptr;
    QFrame *card = titledCard(QStringLiteral("inventoryCard"), QStringLiteral("INVENTARIO DE ALMACÉN"),
                              inventory);
    m_inventoryHint = ui::text(
        m_allowManagement ? QStringLiteral("REGISTRA LOS INGRESOS. LOS DESPACHOS Y DEVOLUCIONES "
                                           "ACTUALIZAN LAS EXISTENCIAS DISPONIBLES.")
                          : QStringLiteral("VISTA DE CONSULTA. LAS EXISTENCIAS SE ACTUALIZAN CON LOS "
                                           "INGRESOS, DESPACHOS Y DEVOLUCIONES."),
        QStringLiteral("muted"), QStringLiteral("inventoryHint"));
    m_inventoryHint->setWordWrap(true);
    inventory->addWidget(m_inventoryHint);
    m_create = ui::button(QStringLiteral("REGISTRAR ARTÍCULO"), QStringLiteral("filled"),
                             QStringLiteral("registerArticle"), QStringLiteral("add"));
    m_create->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Stays hidden until a read confirms the CREATE right; showRead is what makes it visible.
    m_create->hide();
    inventory->addWidget(m_create, 0, Qt::AlignLeft);
    connect(m_create, &QPushButton::clicked, this, [this] { edit(); });

    m_body = new QStackedWidget;
    auto *loading = ui::text(QStringLiteral("CARGANDO INVENTARIO…"), QStringLiteral("muted"),
                             QStringLiteral("inventoryLoading"));
    loading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Page order matters: showRead selects by number, 0 for the empty state and 1 for the table.
    // The loading page comes last and is shown only until the first successful read, so a new page
    // must not be inserted before these two.
    m_body->addWidget(new EmptyState(
        QStringLiteral("inventory"), QStringLiteral("SIN INVENTARIO REGISTRADO"),
        QStringLiteral("CUANDO ALMACÉN REGISTRE VEHÍCULOS, EQUIPOS, HERRAMIENTAS O INSUMOS "
                       "APARECERÁN AQUÍ.")));
    m_body->widget(0)->setObjectName(QStringLiteral("inventoryEmpty"));
    m_table = makeCatalogTable(QStringLiteral("inventoryTable"));
    m_table.view->setMinimumHeight(320);
    m_body->addWidget(m_table.view);
    m_body->addWidget(loading);
    m_body->setCurrentWidget(loading);
    inventory->addWidget(m_body, 1);
    connect(m_table.delegate, &CatalogButtonDelegate::buttonPressed, this, [this](int row, const QString &key) {
        // The row is checked against the current model before it is read, so a press with an index
        // outside the table is ignored. The article is then passed on by id, which stays valid
        // even if a later refresh reorders the rows.
        if (key == QLatin1String("edit") && row >= 0 && row < m_table.model->rowCount())
            edit(m_table.model->row(row).text(QStringLiteral("id")));
    });
    layout->addWidget(card, 1);

    QVBoxLayout *requests = nullptr;
    m_requestsCard = titledCard(QStringLiteral("catalogRequestsCard"),
                                QStringLiteral("SOLICITUDES DE ARTÍCULOS NO REGISTRADOS"), requests);
    m_requestsList = new QVBoxLayout;
    m_requestsList->setSpacing(6);
    requests->addLayout(m_requestsList);
    m_requestsCard->hide();
    layout->addWidget(m_requestsCard);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(ui::scrollArea(content, this));

    m_timer->setInterval(1000);
    // The visibility test backs up the stop in hideEvent, so a tick that arrives while the
    // overview is not visible starts no read.
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (isVisible())
            refresh();
    });
    arrangeMetrics();
    // The first read starts when the overview is shown.
}

QString WarehouseInventoryOverview::quantityText(const QVariant &value)
{
    return display_format::quantityText(value);
}

// Rights are known only for kinds that occur in the rows last shown. A kind without articles
// answers false, even if the user would be allowed to edit it.
bool WarehouseInventoryOverview::canEdit(const QString &type) const
{
    return m_canEdit.value(type, false);
}

// Builds the column set anew for each table fill. The cell functions capture neither the widget
// nor its members, so they depend only on the row given to them and, for the actions column, on a
// copy of the rights.
QList<CatalogColumn> WarehouseInventoryOverview::columns() const
{
    QList<CatalogColumn> list = {
        {QStringLiteral("TIPO"), 130,
         [](const Row &r) { return cellOf(catalogText::inventoryKindLabel(r.text(QStringLiteral("type")))); }},
        {QStringLiteral("CÓDIGO"), 110,
         [](const Row &r) { return cellOf(catalogText::orDash(r.value(QStringLiteral("code")))); },
         listTable::Role::Text, true},
        {QStringLiteral("NOMBRE"), 220,
         [](const Row &r) {
             CatalogCell cell = cellOf(r.text(QStringLiteral("name")));
             cell.toolTip = cell.text;
             return cell;
         },
         listTable::Role::Name, true},
        {QStringLiteral("REGISTRADO"), 120,
         [](const Row &r) { return cellOf(quantityText(r.value(QStringLiteral("registered_quantity")))); },
         listTable::Role::Number},
        {QStringLiteral("FUERA DE ALMACÉN"), 150,
         [](const Row &r) { return cellOf(quantityText(r.value(QStringLiteral("committed_quantity")))); },
         listTable::Role::Number},
        {QStringLiteral("DISPONIBLE"), 120,
         [](const Row &r) {
             const QVariant available = r.value(QStringLiteral("available_quantity"));
             // The cell receives the formatted text, while availabilityCell also gets the raw
             // value, so it does not have to parse the text back into a number.
             return availabilityCell(cellOf(quantityText(available), true), available);
         },
         listTable::Role::Number, true},
        {QStringLiteral("UNIDAD"), 90,
         [](const Row &r) {
             return cellOf(catalogText::orDash(r.value(QStringLiteral("unit")), QStringLiteral("UND")));
         }},
        {QStringLiteral("ESTADO"), 130,
         [](const Row &r) { return cellOf(spanishStatus(r.value(QStringLiteral("status")))); },
         listTable::Role::Text, true},
    };
    if (m_allowManagement) {
        // The copy freezes the rights as they are now. A later change of m_canEdit does not reach
        // columns already built, so showRead refills the table when the rights differ, even if the
        // rows are the same.
        const QHash<QString, bool> rights = m_canEdit;
        list.append({QStringLiteral("ACCIONES"), 110,
                     [rights](const Row &r) {
                         CatalogCell cell;
                         if (rights.value(r.text(QStringLiteral("type")), false))
                             cell.buttons << kEditButton;
                         return cell;
                     },
                     listTable::Role::Actions, true});
    }
    return list;
}

// What a read on the store's worker hands back.
struct WarehouseInventoryOverview::OverviewRead
{
    // The write count obtained from due before the read began. It travels with the result so that
    // showRead can mark exactly that state as shown, and writes made during the read are not
    // mistaken for ones already displayed.
    quint64 writes = 0;
    QList<Row> rows;
    QHash<QString, int> requestsByStatus;
    QList<Row> catalogRequests;
    bool canCreate = false;
    QHash<QString, bool> canEdit;
};

// Asks whether a read is due, runs it on the worker and passes the result to showRead. Force
// requests a read even when nothing was written, as after a save or when the overview is shown
// again.
void WarehouseInventoryOverview::refresh(bool force)
{
    // Nothing written since the last read (here, by a sync, by any page): the
    // figures, rows and rights are the ones shown.
    std::optional<quint64> writes;
    try {
        // A remembered error counts as force. Otherwise a failed read would not be repeated until
        // something new was written, and the overview would keep its old or loading state.
        writes = m_read.due(force || !m_lastError.isEmpty());
        if (!writes)
            return;
        // The work captures copies of the branch and the management flag instead of this, so it
        // touches no widget or member while it runs and uses only the store handed to it.
        auto work = [writes = *writes, branchId = m_user.branchId,
                     management = m_allowManagement](LocalDatabase &db) {
            OverviewRead read;
            read.writes = writes;
            // Without a branch the rows, counts and requests stay empty, and the overview shows
            // zeros and the empty state instead of querying.
            if (!branchId.isEmpty()) {
                read.rows = db.warehouseCatalog().getWarehouseInventoryRows(branchId);
                read.requestsByStatus = db.warehouseRequests().countWarehouseRequestsByStatus(branchId);
                read.catalogRequests = db.warehouseRequests().getWarehouseCatalogRequests(branchId);
            }
            if (management) {
                // The user's permissions are read once for every kind shown.
                const WarehouseCatalogStore::CatalogRights rights =
                    db.warehouseCatalog().warehouseCatalogRights(branchId);
                read.canCreate = rights.allows(QStringLiteral("CREATE"));
                // The rows decide which kinds are asked about, each once: TOOL, TOOL, SUPPLY leads
                // to two checks, not three. This must come after the rows are read, or no kind
                // would be found.
                for (const Row &row : std::as_const(read.rows)) {
                    const QString type = row.text(QStringLiteral("type"));
                    if (!read.canEdit.contains(type))
                        read.canEdit.insert(type, rights.allows(QStringLiteral("EDIT"), type));
                }
            }
            return read;
        };
        m_read.start(
            this, std::move(work),
            [this](threadstore::Outcome<OverviewRead> outcome) {
                // The try covers both taking the outcome and drawing it. This callback runs after
                // refresh has returned, so the outer catch could not handle an error raised here.
                try {
                    showRead(outcome.take());
                } catch (const std::exception &error) {
                    // Said once; the next ticks try again quietly until a read succeeds.
                    const QString message = ui::cleanError(error);
                    if (message != m_lastError)
                        ui::showSnack(this, message, true);
                    m_lastError = message;
                }
            },
            [this] { refresh(); });
    } catch (const std::exception &error) {
        // Same rule as in the callback, for failures before the read has started. The same message
        // on five ticks in a row gives one snack; after a success clears it, a new failure is
        // announced again.
        const QString message = ui::cleanError(error);
        if (message != m_lastError)
            ui::showSnack(this, message, true);
        m_lastError = message;
    }
}

// Applies one finished read to the widgets. Figures, create button and page are set each time,
// while the table and the request list are rebuilt only if their data changed.
void WarehouseInventoryOverview::showRead(const OverviewRead &read)
{
    m_lastError.clear();
    m_read.markShown(read.writes);
    const QList<Row> &rows = read.rows;
    const QHash<QString, int> &requestsByStatus = read.requestsByStatus;
    // A status missing from the hash counts as 0. With 3 REQUESTED, 1 IN_REVIEW and 2 PARTIAL the
    // figure is 6; a status other than these and COMPLETED enters neither figure.
    const int open = requestsByStatus.value(QStringLiteral("REQUESTED")) +
                     requestsByStatus.value(QStringLiteral("IN_REVIEW")) +
                     requestsByStatus.value(QStringLiteral("PARTIAL"));
    const int attended = requestsByStatus.value(QStringLiteral("COMPLETED"));
    m_metrics[0]->setValue(QString::number(rows.size()));
    m_metrics[1]->setValue(QString::number(open));
    m_metrics[2]->setValue(QString::number(attended));

    m_create->setVisible(m_allowManagement && read.canCreate);
    // Unchanged rows and rights keep the table as it is (position, hover).
    if (!m_shownOnce || read.canEdit != m_canEdit || !sameRows(rows, m_shownRows)) {
        // The rights must be stored before columns() is called below, because it copies m_canEdit
        // into the actions column. In the reverse order the buttons would follow the previous
        // rights.
        m_canEdit = read.canEdit;
        m_shownRows = rows;
        ++m_tableFills;
        showCatalogRows(m_table, columns(), rows);
    }
    m_canCreate = read.canCreate;
    // Also what replaces the loading page after the first read.
    m_body->setCurrentIndex(rows.isEmpty() ? 0 : 1);
    if (!m_shownOnce || !sameRows(read.catalogRequests, m_shownRequests))
        showCatalogRequests(read.catalogRequests);
    // Set last, since both comparisons above rely on it: on a first read without rows or requests,
    // the empty lists would equal the initial ones and the table would never get its columns.
    m_shownOnce = true;
}

// Rebuilds the list from nothing instead of updating entries, and hides the whole card when there
// are no requests.
void WarehouseInventoryOverview::showCatalogRequests(const QList<Row> &requests)
{
    m_shownRequests = requests;
    // takeAt hands over the layout item but not its widget, so both are deleted here. Without
    // deleting the widget, the old entry would remain visible on the card. The loop ends when
    // takeAt returns null.
    while (QLayoutItem *item = m_requestsList->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_requestsCard->setVisible(!requests.isEmpty());
    // At most kShownCatalogRequests entries are built, taken from the front of the list, so the
    // order delivered by the store decides which ones appear.
    const qsizetype shown = qMin<qsizetype>(requests.size(), kShownCatalogRequests);
    for (qsizetype i = 0; i < shown; ++i) {
        const Row &request = requests.at(i);
        auto *entry = new QWidget;
        entry->setObjectName(QStringLiteral("catalogRequestEntry"));
        auto *row = new QHBoxLayout(entry);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(12);
        row->addWidget(ui::avatar(QStringLiteral("description"), 36, entry), 0, Qt::AlignTop);
        auto *lines = new QVBoxLayout;
        lines->setSpacing(2);
        const QString name = request.text(QStringLiteral("item_name")).trimmed();
        auto *title = new QLabel(name.isEmpty() ? QStringLiteral("ARTÍCULO") : name, entry);
        title->setObjectName(QStringLiteral("catalogRequestTitle"));
        title->setStyleSheet(QStringLiteral("font-weight: 700;"));
        title->setWordWrap(true);
        QString subtitle = request.text(QStringLiteral("work_order_label")) + QStringLiteral(" · ")
                           + request.text(QStringLiteral("requested_by_name"));
        const QString notes = request.text(QStringLiteral("notes")).trimmed();
        // Notes go on a line of their own, and only when something is left after trimming, so
        // blank notes add no empty line.
        if (!notes.isEmpty())
            subtitle += QLatin1Char('\n') + notes;
        auto *under = new QLabel(subtitle, entry);
        under->setObjectName(QStringLiteral("catalogRequestSubtitle"));
        under->setProperty("role", QStringLiteral("muted"));
        under->setWordWrap(true);
        lines->addWidget(title);
        lines->addWidget(under);
        row->addLayout(lines, 1);
        m_requestsList->addWidget(entry);
    }
}

// An empty id means a new article and opens the dialog at once, with nothing to read. With an id,
// the article is fetched again instead of being taken from the table row, so the dialog starts
// from the stored state.
void WarehouseInventoryOverview::edit(const QString &itemId)
{
    if (itemId.isEmpty()) {
        openEditor(itemId, std::nullopt);
        return;
    }
    // The article is read on a store of its own; the dialog opens when it
    // arrives, unless the overview is gone or hidden by then.
    auto work = [branchId = m_user.branchId, itemId](LocalDatabase &store) {
        // Stays empty when no article of the branch has the id, which the callback below takes as
        // deleted.
        std::optional<WarehouseCatalogItem> item;
        for (const WarehouseCatalogItem &candidate :
             store.warehouseCatalog().getWarehouseCatalogItems(branchId))
            if (candidate.id == itemId)
                item = candidate;
        return item;
    };
    readOnStoreWorker(this, std::move(work),
                      [this, itemId](const std::optional<WarehouseCatalogItem> &item) {
                          if (!item) {
                              // Deleted meanwhile on this device or by a peer's sync.
                              refresh(true);
                              return;
                          }
                          if (isVisible())
                              openEditor(itemId, item);
                      });
}

void WarehouseInventoryOverview::openEditor(const QString &itemId,
                                            const std::optional<WarehouseCatalogItem> &item)
{
    auto *dialog = new WarehouseCatalogDialog(this, item);
    // The callback runs when the dialog finishes, and the overview may have been destroyed by
    // then. The guarded pointer turns null in that case and the draft is dropped; a cancelled
    // dialog or one without a draft saves nothing either.
    const QPointer<WarehouseInventoryOverview> self(this);
    openDialog(dialog, [self, dialog, itemId](int result) {
        if (!self || result != QDialog::Accepted || !dialog->draft())
            return;
        self->save(itemId, *dialog->draft());
    });
}

// Creates the article when the id is empty and updates it otherwise. The write goes through the
// shared LocalDatabase instance in the calling thread, not through the worker used for reading.
void WarehouseInventoryOverview::save(const QString &itemId, const WarehouseCatalogDraft &draft)
{
    try {
        WarehouseCatalogStore catalog = LocalDatabase::instance().warehouseCatalog();
        // The two calls order their leading strings differently: create takes branch, code, name,
        // while update takes code, id, name. The compiler would not notice a swap, as these are
        // all strings.
        if (itemId.isEmpty())
            catalog.createWarehouseCatalogItem(m_user.branchId, draft.code, draft.name, draft.notes,
                                               draft.status, draft.quantity, draft.type, draft.unit);
        else
            catalog.updateWarehouseCatalogItem(draft.code, itemId, draft.name, draft.notes,
                                               draft.status, draft.quantity, draft.type, draft.unit,
                                               draft.shownQuantity);
    } catch (const std::exception &error) {
        ui::showSnack(this, ui::cleanError(error), true);
    }
    // Reached after a refused change as well, so the table then shows what the store really holds.
    refresh(true);
}

// Puts the figures side by side from kRowWidth upwards and below one another when narrower. It
// runs on each resize, so it returns early when the arrangement would stay the same.
void WarehouseInventoryOverview::arrangeMetrics()
{
    const bool inRow = width() >= kRowWidth;
    // The count check lets the first call through: the grid is still empty then, and the cards
    // must be placed even if m_metricsInRow already matches.
    if (inRow == m_metricsInRow && m_metricGrid->count() == m_metrics.size())
        return;
    m_metricsInRow = inRow;
    for (WarehouseMetric *metric : std::as_const(m_metrics))
        m_metricGrid->removeWidget(metric);
    for (int i = 0; i < m_metrics.size(); ++i) {
        m_metrics[i]->setFixedHeight(inRow ? 125 : 96);
        if (inRow)
            m_metricGrid->addWidget(m_metrics[i], 0, i);
        else
            m_metricGrid->addWidget(m_metrics[i], i, 0);
    }
    // Clears what the other arrangement left behind. In a row, all three columns share the width;
    // stacked, only column 0 stretches, because columns 1 and 2 are empty and would otherwise take
    // two thirds of it.
    for (int i = 0; i < 3; ++i) {
        m_metricGrid->setColumnStretch(i, inRow || i == 0 ? 1 : 0);
        m_metricGrid->setRowStretch(i, 0);
    }
}

void WarehouseInventoryOverview::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // An inactive timer means the overview was hidden or is shown for the first time, so a forced
    // read comes at once instead of after the first second. A further show event while the timer
    // runs does not force another.
    if (!m_timer->isActive()) {
        refresh(true);
        m_timer->start();
    }
}

// Stopping the timer ends the polling and also makes the next showEvent read again.
void WarehouseInventoryOverview::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

void WarehouseInventoryOverview::closeEvent(QCloseEvent *event)
{
    m_timer->stop();
    QWidget::closeEvent(event);
}

// The width is already the new one here, so arrangeMetrics can compare it directly.
void WarehouseInventoryOverview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeMetrics();
}
