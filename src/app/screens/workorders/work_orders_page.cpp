/*
 * Shows work orders as a searchable list of cards, from which they are created, edited, deleted or
 * looked into. startLoad() reads them off the thread and reload() reads them at once; both end in
 * showLoaded(), which stores them in m_orders and has the cards rebuilt. applyFilter() then notes
 * the positions of the matching orders in m_visible, and showMoreCards() and fillViewport() make
 * cards for them in batches as the view needs them. m_loadGeneration decides which reading counts
 * when several overlap. A saved form or a deletion reloads the list first and then calls the
 * owner's callback.
 */
#include "screens/workorders/work_orders_page.h"

#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/thread_store.h"
#include "data/workorders/work_order_store.h"
#include "models/display_format.h"
#include "screens/navigation_stack.h"
#include "screens/organization/flow_layout.h"
#include "screens/store_commit_watch.h"
#include "screens/workorders/work_order_form_page.h"
#include "widgets/clamped_text.h"
#include "widgets/empty_state.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/operation_notifications_button.h"
#include "widgets/overlay_dialog.h"
#include "widgets/section_header.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QComboBox>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// setImporting() swaps the button's label for a while and puts it back from this constant.
const QString kImport = QStringLiteral("IMPORTAR OT · PDF");
const QString kAdd = QStringLiteral("AGREGAR OT");
const QString kCannotDelete = QStringLiteral(
    "UNA OT EN EJECUCIÓN O EN PAUSA NO SE PUEDE ELIMINAR. PUEDES EDITARLA COMPLETAMENTE.");

// Each pair is the state's stored value and its label, in the order the combo box lists them.
// "ALL" is no state: the page turns it into an empty filter.
const QList<QPair<QString, QString>> &stateEntries()
{
    static const QList<QPair<QString, QString>> entries = {
        {QStringLiteral("ALL"), QStringLiteral("TODOS")},
        {QStringLiteral("PENDING_ASSIGNMENT"), QStringLiteral("PENDIENTE DE PROGRAMACIÓN")},
        {QStringLiteral("ASSIGNED"), QStringLiteral("ASIGNADA")},
        {QStringLiteral("PROGRAMMED"), QStringLiteral("PROGRAMADA")},
        {QStringLiteral("STANDBY"), QStringLiteral("EN ESPERA")},
        {QStringLiteral("PAUSED"), QStringLiteral("EN PAUSA")},
        {QStringLiteral("IN_PROGRESS"), QStringLiteral("EN EJECUCIÓN")},
        {QStringLiteral("FIELD_FINISHED"), QStringLiteral("TERMINADA EN CAMPO")},
        {QStringLiteral("PENDING_DOCUMENT_CLOSURE"), QStringLiteral("PENDIENTE DE CIERRE DOCUMENTAL")},
        {QStringLiteral("CLOSED"), QStringLiteral("CERRADA")},
    };
    return entries;
}

QLabel *smallGrey(const QString &text, const QString &name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(theme::muted.name()));
    return label;
}

// One text cell of the members table: 12 px, a heavy header of up to 2 lines,
// a bold body of up to 6, longer text cut with an ellipsis.
QLabel *tableCellText(const QString &text, bool header, QWidget *parent)
{
    const int maxLines = header ? 2 : 6;
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: %1; padding: 6px;")
                             .arg(header ? 900 : 700));
    const QFontMetrics metrics(label->font());
    // A header may hold 80 characters and a body 240. A body text of 241 is cut to 239 and the
    // ellipsis, which makes 240 again.
    const int limit = maxLines * 40; // characters that fit the widest column
    label->setText(text.size() > limit ? text.left(limit - 1) + QStringLiteral("…") : text);
    // The height is capped as well, since a narrow column can wrap the allowed characters into
    // more lines. The 14 has to hold the 6 px of padding above and below.
    label->setMaximumHeight(metrics.lineSpacing() * maxLines + 14);
    // The uncut text stays readable from the label through this property.
    label->setProperty("cellText", text);
    return label;
}

} // namespace

WorkOrdersPage::WorkOrdersPage(const AppUser &user, std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_onChanged(std::move(onChanged))
{
    // Rows that arrive by sync, or from another window, show without leaving the page.
    reloadOnStoreChanges(this, {"work_orders", "work_order_members", "crews"}, [this] { startLoad(); });
    setObjectName(QStringLiteral("workOrdersPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    QWidget *trailing = nullptr;
    // Without the right to create, neither button is made and the header gets no trailing widget.
    // setImporting() therefore tests m_importButton before using it.
    if (canCreate()) {
        trailing = new QWidget;
        auto *row = new QHBoxLayout(trailing);
        row->setContentsMargins(0, 0, 0, 0);
        m_importButton = ui::button(kImport, QStringLiteral("outlined"),
                                       QStringLiteral("importPdfButton"), QStringLiteral("file_upload"), trailing);
        m_addButton = ui::button(kAdd, QStringLiteral("filled"), QStringLiteral("addOrderButton"),
                                    QStringLiteral("add"), trailing);
        row->addWidget(m_importButton);
        row->addWidget(m_addButton);
        connect(m_importButton, &QPushButton::clicked, this, [this] { importPdf(); });
        connect(m_addButton, &QPushButton::clicked, this, [this] { openForm(); });
    }
    m_header = new SectionHeader(QStringLiteral("ÓRDENES DE TRABAJO"),
                                 QStringLiteral("CREA, EDITA Y PROGRAMA LAS OT. UNA OT EN EJECUCIÓN "
                                                "PUEDE MODIFICARSE, PERO NO ELIMINARSE."),
                                 trailing, this);
    layout->addWidget(m_header);

    // The search and the state filter side by side, one under the other
    // where the page is too narrow for both.
    auto *filters = new QWidget(this);
    auto *filterRow = new FlowLayout(filters, 6);
    filterRow->setContentsMargins(0, 0, 0, 0);
    auto *searchBox = new QWidget(filters);
    auto *searchColumn = new QVBoxLayout(searchBox);
    searchColumn->setContentsMargins(0, 0, 0, 0);
    searchColumn->setSpacing(2);
    searchColumn->addWidget(new QLabel(QStringLiteral("BUSCAR OT"), searchBox));
    auto *searchLine = new QHBoxLayout;
    m_search = new QLineEdit(searchBox);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("NÚMERO, ACTIVIDAD, UBICACIÓN O PALABRA CLAVE"));
    // Cut short with an ellipsis in a narrow window: whole on hover.
    m_search->setToolTip(m_search->placeholderText());
    m_search->addAction(icons::icon(QStringLiteral("search"), theme::muted),
                        QLineEdit::LeadingPosition);
    m_clearSearch = new QToolButton(searchBox);
    m_clearSearch->setObjectName(QStringLiteral("clearSearchButton"));
    icons::setButtonIcon(m_clearSearch, QStringLiteral("close"), theme::muted);
    m_clearSearch->setToolTip(QStringLiteral("LIMPIAR BÚSQUEDA"));
    m_clearSearch->hide();
    searchLine->addWidget(m_search, 1);
    searchLine->addWidget(m_clearSearch);
    searchColumn->addLayout(searchLine);
    filterRow->addWidget(searchBox);

    auto *stateHolder = new QWidget(filters);
    auto *stateColumn = new QVBoxLayout(stateHolder);
    stateColumn->setContentsMargins(0, 0, 0, 0);
    stateColumn->setSpacing(2);
    stateColumn->addWidget(new QLabel(QStringLiteral("FILTRAR POR ESTADO"), stateHolder));
    m_stateBox = new QComboBox(stateHolder);
    m_stateBox->setObjectName(QStringLiteral("stateFilter"));
    // The label is what the user sees; the stored value travels as item data and is what the
    // filter compares.
    for (const auto &entry : stateEntries())
        m_stateBox->addItem(entry.second, entry.first);
    m_stateBox->setFixedWidth(290);
    stateColumn->addWidget(m_stateBox);
    filterRow->addWidget(stateHolder);
    layout->addWidget(filters);

    connect(m_search, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    connect(m_clearSearch, &QToolButton::clicked, m_search, &QLineEdit::clear);
    // Connected after the box is filled: adding the first item already changes the current index,
    // and applyFilter() would then run before m_count and m_list exist.
    connect(m_stateBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QString value = m_stateBox->itemData(index).toString();
        m_stateFilter = value == QLatin1String("ALL") ? QString() : value;
        applyFilter();
    });

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("orderCount"));
    m_count->setStyleSheet(QStringLiteral("font-weight: 800;"));
    layout->addWidget(m_count);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("loadError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(theme::error.name()));
    m_error->hide();
    layout->addWidget(m_error);

    m_listHolder = new QWidget;
    m_listHolder->setObjectName(QStringLiteral("orderList"));
    m_list = new QVBoxLayout(m_listHolder);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(8);
    // Cards are inserted before this stretch, which keeps a short list at the top.
    m_list->addStretch(1);
    m_scroll = ui::scrollArea(m_listHolder, this);
    layout->addWidget(m_scroll, 1);
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // Scrolling changes the value, while new cards or a resized view change the range. Either may
    // mean that more cards are needed.
    connect(bar, &QScrollBar::valueChanged, this, [this] { fillViewport(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { fillViewport(); });

    updateTexts();
    // Must stay after the widgets are made: if the reading cannot even start, startLoad() shows
    // the error at once, in m_error and the list.
    startLoad();
}

// An admin gets an empty set without a lookup, so an empty result does not mean "no rights". The
// can...() methods ask isAdmin() first for that reason.
QSet<QString> WorkOrdersPage::permissionIds() const
{
    if (isAdmin())
        return {};
    return LocalDatabase::instance().auth().getEffectivePermissionIds(m_user.id);
}

bool WorkOrdersPage::hasPermission(const QString &id) const
{
    // A failed lookup counts as not having the permission, so an error hides actions and does not
    // grant them.
    try {
        return permissionIds().contains(id);
    } catch (const std::exception &) {
        return false;
    }
}

bool WorkOrdersPage::isAdmin() const
{
    return m_user.isSectionAdmin() || m_user.role == QLatin1String("SUPER_ADMIN");
}

bool WorkOrdersPage::canCreate() const
{
    return isAdmin() || hasPermission(QStringLiteral("MANTENIMIENTO.OT.CREATE"));
}

bool WorkOrdersPage::canEdit() const
{
    return isAdmin() || hasPermission(QStringLiteral("MANTENIMIENTO.OT.EDIT"));
}

bool WorkOrdersPage::canDelete() const
{
    return isAdmin() || hasPermission(QStringLiteral("MANTENIMIENTO.OT.DELETE"));
}

// Any one of create, edit, assign or reassign is enough; the right to delete alone is not. The
// answer decides two things: whether the whole branch's orders are read or just the user's own,
// and whether the cards offer editing.
bool WorkOrdersPage::canManage() const
{
    return isAdmin() || canCreate() || canEdit() ||
           hasPermission(QStringLiteral("MANTENIMIENTO.OT.ASSIGN")) ||
           hasPermission(QStringLiteral("MANTENIMIENTO.OT.REASSIGN"));
}

// Reads on the calling thread, so m_orders is up to date when this returns. openForm() and
// deleteOrder() rely on that: they call notifyChanged() right after it.
void WorkOrdersPage::reload()
{
    // A reading still running off the thread is older than this one.
    ++m_loadGeneration;
    // A failed read is shown on the page: nothing escapes to the event loop.
    try {
        WorkOrderStore store = LocalDatabase::instance().workOrders();
        showLoaded(canManage() ? store.getWorkOrders(m_user.branchId)
                               : store.getUserWorkOrders(m_user.id),
                   QString());
    } catch (const std::exception &failure) {
        showLoaded({}, fullErrorText(failure));
    }
}

void WorkOrdersPage::startLoad()
{
    // A branch holds thousands of orders: read on a store of its own while the
    // window goes on answering, then shown here if nothing read them since.
    const int generation = ++m_loadGeneration;
    // Optional so that it can be declared outside the try. Past the catch it is set, because the
    // catch returns.
    std::optional<StoreOrigin> origin;
    bool manage = false;
    try {
        // The origin and the user's rights are taken here, before the work leaves this thread.
        origin = LocalDatabase::instance().origin();
        manage = canManage();
    } catch (const std::exception &failure) {
        // The counter has already been raised, so an older reading that finishes later cannot
        // replace this error.
        showLoaded({}, fullErrorText(failure));
        return;
    }
    // From here until showLoaded() runs, applyFilter() leaves the list as it is.
    m_loading = true;
    // The work holds copies of the ids and no pointer to the page, so it can run to its end even
    // if the page is closed meanwhile.
    auto work = [manage, branchId = m_user.branchId, userId = m_user.id](LocalDatabase &db) {
        WorkOrderStore store = db.workOrders();
        return manage ? store.getWorkOrders(branchId) : store.getUserWorkOrders(userId);
    };
    using Outcome = threadstore::Outcome<QList<WorkOrder>>;
    // As a child of the page the watcher is destroyed with it, and then the handler below does not
    // run.
    auto *watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        // Released before the check of the generation, so that a dropped reading frees its watcher
        // too.
        watcher->deleteLater();
        // m_loading is left alone here: the newer reading clears it through showLoaded().
        if (generation != m_loadGeneration)
            return;
        // take() stands inside the try, so that an exception it throws ends as the page's error
        // text.
        Outcome outcome = watcher->result();
        try {
            showLoaded(outcome.take(), QString());
        } catch (const std::exception &failure) {
            showLoaded({}, fullErrorText(failure));
        }
    });
    // Set after the connection above, so that the finished signal of a very quick reading is not
    // missed.
    watcher->setFuture(runOnThreadStore(std::move(*origin), std::move(work)));
}

void WorkOrdersPage::showLoaded(QList<WorkOrder> orders, const QString &error)
{
    // Has to come before rebuildCards(), because applyFilter() returns early while this flag is
    // set.
    m_loading = false;
    m_orders = std::move(orders);
    // An empty error means success: it clears the message of an earlier failure and hides the
    // label.
    m_loadError = error.isEmpty() ? QString() : QStringLiteral("NO SE PUDIERON CARGAR LAS OT: ") + error;
    m_error->setText(m_loadError);
    m_error->setVisible(!m_loadError.isEmpty());
    rebuildCards();
}

// Returns copies of the matching orders, including those whose cards are not made yet. The test
// must stay the same as in applyFilter(), or this answer and the list on screen drift apart.
QList<WorkOrder> WorkOrdersPage::visibleOrders() const
{
    QList<WorkOrder> visible;
    const QString query = m_search->text();
    for (const WorkOrder &order : m_orders) {
        if (order.matchesSearch(query) && order.matchesState(m_stateFilter))
            visible.append(order);
    }
    return visible;
}

void WorkOrdersPage::rebuildCards()
{
    // A card's handlers hold a copy of the order as it was read, so cards of an earlier load
    // cannot be kept for the new one.
    for (QWidget *card : std::as_const(m_cards)) {
        m_list->removeWidget(card);
        card->deleteLater();
    }
    m_cards.clear();
    m_shown = 0;
    // The rights are looked up once per load and kept for cardFor(), which would otherwise ask the
    // store for each card. They must be set before applyFilter(), which makes the first cards.
    m_cardsManage = canManage();
    m_cardsDelete = canDelete();
    applyFilter();
}

void WorkOrdersPage::applyFilter()
{
    // The search and the filter run over every order; only the cards near
    // the view are made, and a card made once is kept until the next load.
    const QString query = m_search->text();
    // The clear button follows the text even during a load. What is typed meanwhile is not lost,
    // since showLoaded() leads back here and the field is read again.
    m_clearSearch->setVisible(!query.isEmpty());
    // Until the orders are read there is nothing to filter, nor to call empty.
    if (m_loading)
        return;
    // m_visible holds positions in m_orders, not orders: if the second and fifth of five match, it
    // is {1, 4}. Whenever m_orders changes, this list must be refilled before showMoreCards() uses
    // it.
    m_visible.clear();
    for (int i = 0; i < m_orders.size(); ++i) {
        const WorkOrder &order = m_orders.at(i);
        if (order.matchesSearch(query) && order.matchesState(m_stateFilter))
            m_visible.append(i);
    }
    // The cards leave the layout and are hidden, but they stay in m_cards, where showMoreCards()
    // finds them again by order id.
    for (QWidget *card : std::as_const(m_cards)) {
        m_list->removeWidget(card);
        card->hide();
    }
    m_shown = 0;
    // Matches out of all loaded orders, for instance "2 DE 5 OT", however few cards exist so far.
    m_count->setText(QStringLiteral("%1 DE %2 OT").arg(m_visible.size()).arg(m_orders.size()));
    if (m_empty) {
        m_list->removeWidget(m_empty);
        m_empty->deleteLater();
        m_empty = nullptr;
    }
    if (m_visible.isEmpty()) {
        // Tells a list without any orders from one where the search or the state filter left
        // nothing.
        const bool none = m_orders.isEmpty();
        auto *empty = new EmptyState(
            QStringLiteral("description"),
            none ? QStringLiteral("AÚN NO HAY OT") : QStringLiteral("SIN COINCIDENCIAS"),
            none ? QStringLiteral("AGREGA O IMPORTA LA PRIMERA OT.")
                 : QStringLiteral("CAMBIA LA BÚSQUEDA O EL FILTRO DE ESTADO."),
            m_listHolder);
        empty->setObjectName(QStringLiteral("emptyState"));
        m_empty = empty;
        m_list->insertWidget(0, empty);
    }
    // The first batch goes in at once; whether it fills the view is checked from the event loop,
    // after the layout has had a chance to settle.
    showMoreCards(kCardBatch);
    QPointer<WorkOrdersPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->fillViewport();
    });
}

// m_shown is at once the number of cards in the layout, the next index into m_visible and the
// place to insert. With 3 cards shown, the next order is m_visible[3] and its card goes to layout
// position 3, ahead of the stretch.
void WorkOrdersPage::showMoreCards(int count)
{
    for (int n = 0; n < count && m_shown < m_visible.size(); ++n) {
        const WorkOrder &order = m_orders.at(m_visible.at(m_shown));
        // Gives null for an order that has no card since the last load.
        QWidget *card = m_cards.value(order.id);
        if (!card) {
            card = cardFor(order);
            m_cards.insert(order.id, card);
        }
        m_list->insertWidget(m_shown, card);
        // Needed for a reused card, which applyFilter() has hidden.
        card->show();
        ++m_shown;
    }
}

void WorkOrdersPage::fillViewport()
{
    // More cards while what is made does not reach a page below the view:
    // a tall window is filled, and scrolling near the end brings the next.
    if (m_shown >= m_visible.size())
        return;
    const QWidget *viewport = m_scroll->viewport();
    // The height is asked of the layout and not read from the widget, whose present size may not
    // yet include cards just inserted. Wrapped texts make it depend on the width.
    const int contentHeight = m_listHolder->hasHeightForWidth()
                                  ? m_listHolder->heightForWidth(viewport->width())
                                  : m_listHolder->sizeHint().height();
    // With 2000 px of content, a view of 800 and the bar at 300, 900 px remain below, which is
    // enough. At 500 just 700 remain, less than one view, and a batch is added.
    const int below = contentHeight - m_scroll->verticalScrollBar()->value() - viewport->height();
    if (below >= viewport->height())
        return;
    showMoreCards(kCardBatch);
    QPointer<WorkOrdersPage> self(this);
    // Measures again after the new cards are laid out. The rounds end when a full view lies below
    // or m_visible is used up.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->fillViewport();
    });
}

// Builds one card from an order. The handlers capture the order by value, so they go on working
// after m_orders is replaced, with the data of the load the card was made for.
QWidget *WorkOrdersPage::cardFor(const WorkOrder &order)
{
    // Affects just the label of the edit button; updateTexts() changes it later if the page
    // crosses the narrow limit.
    const bool narrow = isNarrowWidth(width());
    QFrame *card = ui::card(QStringLiteral("orderCard"), m_listHolder);
    card->setProperty("orderId", order.id);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 12, 10, 12);
    row->addWidget(ui::avatar(QStringLiteral("description"), 40, card), 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    auto *top = new QHBoxLayout;
    auto *number = new QLabel(order.displayNumber(), card);
    number->setObjectName(QStringLiteral("orderNumber"));
    number->setStyleSheet(QStringLiteral("font-weight: 800;"));
    top->addWidget(number);
    top->addWidget(ui::chip(order.statusLabel(), QStringLiteral("statusChip"), QString(), card));
    top->addStretch(1);
    column->addLayout(top);
    // Two lines at most; a longer title ends in an ellipsis and a tap shows it whole.
    auto *title = new ClampedText(order.title, 2, card);
    title->setObjectName(QStringLiteral("orderTitle"));
    title->setTapShowsWholeText(true);
    title->setStyleSheet(QStringLiteral("font-weight: 700;"));
    column->addWidget(title);
    const QString place = order.location.trimmed().isEmpty() ? QStringLiteral("SIN UBICACIÓN") : order.location;
    column->addWidget(smallGrey(order.typeLabel() + QStringLiteral(" · ") + place,
                                QStringLiteral("orderTypePlace"), card));
    column->addWidget(smallGrey(display_format::scheduleText(order.startDate, order.endDate,
                                                             order.startTime, order.endTime),
                                QStringLiteral("orderSchedule"), card));
    const QString leader = order.leaderName.trimmed().isEmpty() ? QStringLiteral("SIN JEFE/LÍDER")
                                                               : order.leaderName;
    column->addWidget(
        smallGrey(leader + QStringLiteral(" · ") +
                      display_format::countText(order.memberCount, QStringLiteral("INTEGRANTE"),
                                                QStringLiteral("INTEGRANTES")),
                  QStringLiteral("orderPeople"), card));

    auto *buttons = new QHBoxLayout;
    auto *group = ui::button(QStringLiteral("GRUPO"), QStringLiteral("outlined"),
                                QStringLiteral("groupButton"), QStringLiteral("people"), card);
    connect(group, &QPushButton::clicked, this, [this, order] { showMembers(order); });
    buttons->addWidget(group);
    // The answers rebuildCards() stored, not a new lookup, so all cards of one load agree.
    const bool manage = m_cardsManage;
    const bool mayDelete = m_cardsDelete;
    if (manage) {
        auto *edit = ui::button(narrow ? QStringLiteral("EDITAR") : QStringLiteral("EDITAR OT"),
                                   QStringLiteral("outlined"), QStringLiteral("editButton"), QStringLiteral("edit"), card);
        connect(edit, &QPushButton::clicked, this, [this, order] { openForm(order); });
        buttons->addWidget(edit);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    row->addLayout(column, 1);

    auto *menuButton = new QToolButton(card);
    menuButton->setObjectName(QStringLiteral("orderMenuButton"));
    icons::setButtonIcon(menuButton, QStringLiteral("more_vert"), theme::muted);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    // setMenu() does not take ownership; the menu is freed through its parent, the button.
    auto *menu = new QMenu(menuButton);
    menu->setObjectName(QStringLiteral("orderMenu"));
    if (manage) {
        QAction *edit = menu->addAction(icons::icon(QStringLiteral("edit"), theme::primary), QStringLiteral("EDITAR OT"));
        edit->setData(QStringLiteral("edit"));
        edit->setObjectName(QStringLiteral("editAction"));
        connect(edit, &QAction::triggered, this, [this, order] { openForm(order); });
    }
    if (mayDelete) {
        QAction *remove = menu->addAction(icons::icon(QStringLiteral("delete"), theme::error), QStringLiteral("ELIMINAR OT"));
        remove->setData(QStringLiteral("delete"));
        remove->setObjectName(QStringLiteral("deleteAction"));
        // The entry stays visible but greyed out when the order's state forbids deletion.
        // deleteOrder() tests the same condition again.
        remove->setEnabled(order.canDelete());
        connect(remove, &QAction::triggered, this, [this, order] { deleteOrder(order); });
    }
    menuButton->setMenu(menu);
    row->addWidget(menuButton, 0, Qt::AlignTop);
    return card;
}

void WorkOrdersPage::updateTexts()
{
    // The page's two actions keep their whole labels: side by side they fit
    // in the narrowest window.
    const bool narrow = isNarrowWidth(width());
    // The parent is the box that also holds the caption and the clear button, so they share this
    // width.
    m_search->parentWidget()->setFixedWidth(narrow ? 290 : 360);
    // Covers hidden cards too, as they may be shown again by the next filter. A card without the
    // edit button is skipped.
    for (QWidget *card : std::as_const(m_cards)) {
        if (auto *edit = card->findChild<QPushButton *>(QStringLiteral("editButton")))
            edit->setText(narrow ? QStringLiteral("EDITAR") : QStringLiteral("EDITAR OT"));
    }
}

void WorkOrdersPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The texts change just when the width crosses the narrow limit, not at each step of a drag.
    if (isNarrowWidth(event->size().width()) != isNarrowWidth(event->oldSize().width()))
        updateTexts();
    // A taller view may reach past the cards made so far without any scrolling.
    fillViewport();
}

void WorkOrdersPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Measured again here, since the view may get its real size just when the page is shown.
    fillViewport();
}

void WorkOrdersPage::setImporting(bool importing)
{
    // The flag is stored even when the user has no import button.
    m_importing = importing;
    if (!m_importButton)
        return;
    m_importButton->setEnabled(!importing);
    if (importing)
        m_importButton->setText(QStringLiteral("LEYENDO…"));
    else
        m_importButton->setText(kImport);
}

void WorkOrdersPage::notifyChanged()
{
    // The callback is optional, and calling an empty std::function would throw.
    if (m_onChanged)
        m_onChanged();
}

// With an order the form edits it; without one it starts blank. A page that stands in no
// navigation stack does nothing.
void WorkOrdersPage::openForm(const std::optional<WorkOrder> &order)
{
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack)
        return;
    auto *form = new WorkOrderFormPage(m_user, order);
    // Both are guarded, because this page or the form may be gone by the time the callback runs.
    QPointer<WorkOrdersPage> self(this);
    QPointer<WorkOrderFormPage> page(form);
    stack->push(form, [self, page] {
        // Leaving the form without saving costs no new reading and no notice to the owner.
        if (!self || !page || !page->saved())
            return;
        self->reload();
        self->notifyChanged();
    });
}

void WorkOrdersPage::deleteOrder(const WorkOrder &order)
{
    // Tested here as well as in the menu, so that the rule holds for any other caller, who gets
    // the reason as a message.
    if (!order.canDelete()) {
        SnackBar::show(this, kCannotDelete, 4000);
        return;
    }
    auto *dialog = new ConfirmDialog(this, QStringLiteral("ELIMINAR OT"),
                                     QStringLiteral("¿ELIMINAR ") + order.displayNumber() +
                                         QStringLiteral("? SU TRAZABILIDAD SE CONSERVARÁ."),
                                     QStringLiteral("ELIMINAR"), true, QStringLiteral("deleteOrderDialog"));
    QPointer<WorkOrdersPage> self(this);
    // Just the id is kept. `order` may refer to the copy held by a card's handler, and a load that
    // finishes while the dialog is open discards that card.
    const QString id = order.id;
    openDialog(dialog, [self, id](int result) {
        if (!self || result != QDialog::Accepted)
            return;
        try {
            // If this throws, the message is shown and the method stops: the list stays as it was
            // and the owner is not told of a change.
            LocalDatabase::instance().workOrders().deleteWorkOrder(id);
        } catch (const std::exception &failure) {
            SnackBar::show(self, fullErrorText(failure));
            return;
        }
        self->reload();
        self->notifyChanged();
    });
}

void WorkOrdersPage::showMembers(const WorkOrder &order)
{
    QList<WorkOrderMember> members;
    try {
        // Read before the dialog is made, so a failure shows a message and opens nothing.
        members = LocalDatabase::instance().workOrders().getWorkOrderMembers(order.id);
    } catch (const std::exception &failure) {
        SnackBar::show(this, fullErrorText(failure));
        return;
    }
    auto *dialog = new OverlayDialog(this);
    dialog->setObjectName(QStringLiteral("membersDialog"));
    dialog->panel()->setMaximumSize(680, 650);
    // As wide as the largest card allows, as tall as the group needs.
    dialog->setContentWidth(632);
    QVBoxLayout *layout = dialog->contentLayout();
    auto *head = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("GRUPO · ") + order.displayNumber(), dialog->panel());
    title->setObjectName(QStringLiteral("membersTitle"));
    title->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 16px;"));
    head->addWidget(title, 1);
    auto *close = new QToolButton(dialog->panel());
    close->setObjectName(QStringLiteral("closeMembersButton"));
    icons::setButtonIcon(close, QStringLiteral("close"), theme::muted);
    connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    head->addWidget(close);
    layout->addLayout(head);
    if (members.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("AÚN NO HAY PERSONAL ASIGNADO."), dialog->panel());
        none->setObjectName(QStringLiteral("noMembers"));
        layout->addWidget(none);
    } else {
        auto *table = new QFrame;
        table->setObjectName(QStringLiteral("membersTable"));
        table->setStyleSheet(QStringLiteral("QFrame#membersTable { border: 1px solid %1; border-radius: 10px; }")
                                 .arg(theme::outlineLight.name()));
        auto *grid = new QGridLayout(table);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        // Spare width is shared 135 to 100, so the names get about 57 % of it and the roles 43 %.
        grid->setColumnStretch(0, 135);
        grid->setColumnStretch(1, 100);
        QLabel *nameHead = tableCellText(QStringLiteral("NOMBRE"), true, table);
        QLabel *roleHead = tableCellText(QStringLiteral("CARGO"), true, table);
        for (QLabel *cell : {nameHead, roleHead})
            cell->setStyleSheet(cell->styleSheet() + QStringLiteral("background: #E3EEF7;"));
        grid->addWidget(nameHead, 0, 0);
        grid->addWidget(roleHead, 0, 1);
        // Row 0 holds the header.
        int r = 1;
        for (const WorkOrderMember &member : std::as_const(members)) {
            // A leader without a job role reads "SIN CARGO · JEFE/LÍDER".
            QString role = member.jobRoleName.trimmed().isEmpty() ? QStringLiteral("SIN CARGO")
                                                                  : member.jobRoleName;
            if (member.isLeader)
                role += QStringLiteral(" · JEFE/LÍDER");
            QLabel *name = tableCellText(member.fullName, false, table);
            name->setObjectName(QStringLiteral("memberName"));
            QLabel *roleCell = tableCellText(role, false, table);
            roleCell->setObjectName(QStringLiteral("memberRole"));
            grid->addWidget(name, r, 0);
            grid->addWidget(roleCell, r, 1);
            ++r;
        }
        // The card grows to show every member; only a group taller than the
        // card (or the window) scrolls.
        layout->addWidget(ui::scrollArea(table, dialog->panel()), 1);
    }
    // Nothing depends on how this dialog is closed, so it gets an empty callback.
    openDialog(dialog, {});
}
