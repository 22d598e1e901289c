/*
 * Builds the warehouse pages for the administrator, the operations workers and the logistics users
 * out of tabs and cards. The two tabbed pages hand WorkOrderTabs a list of factory lambdas, while
 * the logistics home reads the store itself and lays out its cards by hand. Each of these three
 * has a rebuild() made for repeated calls: one reloads the shown review list, one replaces the
 * tabs only if their ids changed, one empties its layout and fills it again. A failed read in the
 * last two ends in a snack bar, and the page is still built with what is known.
 */
#include "screens/warehouse/warehouse_role_pages.h"

#include "data/announcements/announcement_store.h"
#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/warehouse/warehouse_request_store.h"
#include "models/display_format.h"
#include "screens/store_commit_watch.h"
#include "screens/warehouse/warehouse_inventory_overview.h"
#include "screens/warehouse/warehouse_requests_page.h"
#include "screens/warehouse/warehouse_review_list.h"
#include "widgets/clamped_text.h"
#include "widgets/icons.h"
#include "widgets/section_header.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/work_order_tabs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The new layout installs itself on the page, and a Qt widget takes one top-level layout, so this
// is called once per page.
QVBoxLayout *pageLayout(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    return layout;
}

// True as soon as one id starts with one of the four prefixes. The closing dot belongs to the
// test: "ALMACEN.EQUIPOS.VER" counts, an id that ends at "ALMACEN.EQUIPOS" does not. An empty set
// gives false, which is also what a failed permission read leads to in
// WarehouseOperationsPage::rebuild().
bool offersInventory(const QSet<QString> &ids)
{
    for (const QString &id : ids)
        for (const char *prefix : {"ALMACEN.INVENTARIO.", "ALMACEN.EQUIPOS.", "ALMACEN.HERRAMIENTAS.",
                                   "ALMACEN.CONSUMIBLES."})
            if (id.startsWith(QLatin1String(prefix)))
                return true;
    return false;
}

} // namespace

// Hands the page back as a plain QWidget, so a caller that needs the page's own methods casts it,
// as the order inbox does to set the title. Without a parent the caller has to place the page
// somewhere that owns it.
QWidget *createWarehouseRequestsPage(const AppUser &user, std::function<void()> onChanged,
                                     QWidget *parent)
{
    return new WarehouseRequestsPage(user, std::move(onChanged), parent);
}

// --- AdminWarehousePage ------------------------------------------------------------

AdminWarehousePage::AdminWarehousePage(const AppUser &user, std::function<void()> onChanged,
                                       QWidget *parent)
    : QWidget(parent)
    , m_user(user)
{
    // Rows that arrive by sync, or from another window, show without leaving the page.
    reloadOnStoreChanges(this, {"warehouse_requests", "admin_reviews", "admin_review_comments"}, [this] { rebuild(); });
    setObjectName(QStringLiteral("adminWarehousePage"));
    QVBoxLayout *layout = pageLayout(this);
    layout->addWidget(new SectionHeader(
        QStringLiteral("ALMACÉN"),
        QStringLiteral("EL ADMINISTRADOR SOLO SUPERVISA EL INVENTARIO Y LOS MOVIMIENTOS. EL CATÁLOGO "
                       "Y LAS EXISTENCIAS SE ALIMENTAN DESDE ALMACÉN Y LOS PEDIDOS NACEN ÚNICAMENTE "
                       "DENTRO DE UNA OT.")));
    // The lambdas capture copies of `user` and `onChanged`, because a factory that runs after the
    // constructor has returned could no longer use the reference parameter. The `false` asks for
    // the inventory as a consultation view; the operations page passes `true` to get the
    // management as well.
    m_tabs = new WorkOrderTabs(
        {WorkOrderTab{QStringLiteral("inventory"), QStringLiteral("INVENTARIO"),
                      QStringLiteral("inventory"),
                      [user] { return new WarehouseInventoryOverview(user, false); }},
         WorkOrderTab{QStringLiteral("reviews"), QStringLiteral("MOVIMIENTOS Y REVISIÓN"),
                      QStringLiteral("checklist"),
                      [user, onChanged] { return new WarehouseReviewList(user, onChanged); }}},
        this);
    m_tabs->setObjectName(QStringLiteral("adminWarehouseTabs"));
    layout->addWidget(m_tabs, 1);
}

// The type of the shown content tells which tab is open: the cast gives nullptr when the content
// is the other page, so callers have to test the result.
WarehouseInventoryOverview *AdminWarehousePage::overview() const
{
    return qobject_cast<WarehouseInventoryOverview *>(m_tabs->content());
}

WarehouseReviewList *AdminWarehousePage::reviews() const
{
    return qobject_cast<WarehouseReviewList *>(m_tabs->content());
}

// Only a shown review list is reloaded; with the inventory tab open, reviews() is nullptr and the
// call does nothing. The store watch set up in the constructor ends here too, so rows that arrive
// while the inventory is shown start no read.
void AdminWarehousePage::rebuild()
{
    if (WarehouseReviewList *list = reviews())
        list->reload();
}

// --- WarehouseOperationsPage -------------------------------------------------------

WarehouseOperationsPage::WarehouseOperationsPage(const AppUser &user,
                                                 std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("warehouseOperationsPage"));
    QVBoxLayout *layout = pageLayout(this);
    layout->addWidget(new SectionHeader(
        QStringLiteral("ALMACÉN"),
        QStringLiteral("GESTIONA LOS INGRESOS, DESPACHOS Y DEVOLUCIONES SEGÚN LOS PERMISOS DE TU CARGO.")));
    // Starts without tabs. The rebuild() at the end of the constructor fills them, and it needs
    // m_tabs to exist by then.
    m_tabs = new WorkOrderTabs({}, this);
    m_tabs->setObjectName(QStringLiteral("warehouseOperationsTabs"));
    layout->addWidget(m_tabs, 1);
    rebuild();
}

void WarehouseOperationsPage::rebuild()
{
    // Stays empty if the permission read throws. The page then offers "requests" alone, since that
    // tab is added without a permission test.
    QSet<QString> ids;
    try {
        ids = LocalDatabase::instance().auth().getEffectivePermissionIds(m_user.id);
    } catch (const std::exception &error) {
        ui::showSnack(this, ui::cleanError(error), true);
    }
    // Local copies for the factories to capture, so that the lambdas hold no pointer to this page.
    const AppUser user = m_user;
    const std::function<void()> onChanged = m_onChanged;
    QList<WorkOrderTab> tabs;
    if (offersInventory(ids))
        tabs.append({QStringLiteral("inventory"), QStringLiteral("INVENTARIO"),
                     QStringLiteral("inventory"),
                     [user] { return new WarehouseInventoryOverview(user, true); }});
    tabs.append({QStringLiteral("requests"), QStringLiteral("PEDIDOS"), QStringLiteral("pending"),
                 [user, onChanged] { return createWarehouseRequestsPage(user, onChanged); }});
    // The ids alone decide whether the tabs are replaced. At the first call m_tabIds is empty
    // while this list holds at least "requests", so the tabs are set. Later, going from "requests"
    // to "inventory, requests" replaces them, and an equal list leaves them alone.
    QStringList tabIds;
    for (const WorkOrderTab &tab : std::as_const(tabs))
        tabIds.append(tab.id);
    // The same tabs keep the shown one and its content.
    if (tabIds != m_tabIds) {
        m_tabIds = tabIds;
        m_tabs->setTabs(tabs);
    }
}

// --- LogisticsHomePage -------------------------------------------------------------

LogisticsHomePage::LogisticsHomePage(const AppUser &user, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
{
    setObjectName(QStringLiteral("logisticsHomePage"));
    auto *content = new QWidget;
    // m_layout belongs to the scrolled content, not to the page: rebuild() can empty it and the
    // scroll area around it stays.
    m_layout = new QVBoxLayout(content);
    m_layout->setContentsMargins(16, 16, 16, 16);
    m_layout->setSpacing(12);
    QVBoxLayout *outer = pageLayout(this);
    outer->addWidget(ui::scrollArea(content, this));
    rebuild();
}

// Finds the labels by the object name that rebuild() gives each title, so the two names have to
// stay the same.
QStringList LogisticsHomePage::announcementTitles() const
{
    QStringList titles;
    for (QLabel *label : findChildren<QLabel *>(QStringLiteral("announcementTitle")))
        titles.append(label->text());
    return titles;
}

void LogisticsHomePage::rebuild()
{
    // Each item is either a widget or the closing stretch, whose widget() is null and makes the
    // delete a no-op. The inner layouts go with their cards. The widget is deleted before the
    // item, because the item is what leads to it. Deleting at once, not later, keeps old titles
    // out of announcementTitles().
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Both values have a usable default, as the reads below share one try block: if the count
    // throws, the announcements are not read either; if only the announcements throw, the count is
    // kept.
    int pending = 0;
    QList<Announcement> news;
    try {
        LocalDatabase &db = LocalDatabase::instance();
        if (!m_user.branchId.isEmpty()) {
            // Counted by the store: the branch's thousands of requests are not read.
            const QHash<QString, int> counts =
                db.warehouseRequests().countWarehouseRequestsByStatus(m_user.branchId);
            // Only these three statuses are pending. A status without requests is missing from the
            // hash and value() gives 0: 4 REQUESTED and 2 PARTIAL make 6.
            for (const char *status : {"REQUESTED", "IN_REVIEW", "PARTIAL"})
                pending += counts.value(QLatin1String(status));
        }
        news = db.announcements().getAnnouncementsForUser(m_user);
    } catch (const std::exception &error) {
        ui::showSnack(this, ui::cleanError(error), true);
    }
    m_pending = pending;

    auto *hello = new QLabel(QStringLiteral("HOLA, ") + m_user.fullName);
    hello->setObjectName(QStringLiteral("logisticsGreeting"));
    hello->setWordWrap(true);
    hello->setStyleSheet(QStringLiteral("font-size: 26px; font-weight: 900; color: %1;")
                             .arg(theme::onSurface.name()));
    m_layout->addWidget(hello);
    auto *where = ui::text(m_user.companyName + QStringLiteral(" · ") + m_user.branchName,
                              QStringLiteral("muted"), QStringLiteral("logisticsWhere"));
    m_layout->addWidget(where);

    QFrame *orders = ui::card(QStringLiteral("logisticsPendingCard"));
    auto *ordersRow = new QHBoxLayout(orders);
    ordersRow->setContentsMargins(16, 14, 16, 14);
    ordersRow->setSpacing(14);
    ordersRow->addWidget(ui::avatar(QStringLiteral("notifications"), 44, orders));
    auto *ordersLines = new QVBoxLayout;
    auto *count = new QLabel(display_format::countText(pending, QStringLiteral("PEDIDO PENDIENTE"),
                                                       QStringLiteral("PEDIDOS PENDIENTES")),
                             orders);
    count->setObjectName(QStringLiteral("logisticsPendingCount"));
    count->setStyleSheet(QStringLiteral("font-weight: 800; font-size: 16px;"));
    ordersLines->addWidget(count);
    ordersLines->addWidget(ui::text(QStringLiteral("SOLICITUDES GENERADAS DESDE LAS ÓRDENES DE TRABAJO."),
                                       QStringLiteral("muted"), QStringLiteral("logisticsPendingHint"),
                                       orders));
    ordersRow->addLayout(ordersLines, 1);
    m_layout->addWidget(orders);

    m_layout->addWidget(ui::text(QStringLiteral("NOTICIAS Y COMUNICADOS"), QStringLiteral("title"),
                                    QStringLiteral("logisticsNewsHeading")));
    // Counts the cards made, not the announcements looked at.
    int shown = 0;
    for (const Announcement &announcement : std::as_const(news)) {
        if (shown == kShownAnnouncements)
            break;
        // Skipped before the count goes up, so an expired announcement takes no place: of seven
        // with the first two expired, the other five are all shown.
        if (announcement.expired())
            continue;
        ++shown;
        QFrame *card = ui::card(QStringLiteral("announcementCard"));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(12);
        row->addWidget(ui::avatar(QStringLiteral("campaign"), 40, card), 0, Qt::AlignTop);
        auto *lines = new QVBoxLayout;
        auto *title = new QLabel(announcement.title, card);
        title->setObjectName(QStringLiteral("announcementTitle"));
        title->setWordWrap(true);
        title->setStyleSheet(QStringLiteral("font-weight: 800;"));
        // At most three lines; a longer body ends in an ellipsis.
        auto *body = new ClampedText(announcement.body, 3, card);
        body->setObjectName(QStringLiteral("announcementBody"));
        lines->addWidget(title);
        lines->addWidget(body);
        row->addLayout(lines, 1);
        m_layout->addWidget(card);
    }
    // Reached with no announcements, with expired ones only, and after a failed read.
    if (shown == 0) {
        QFrame *card = ui::card(QStringLiteral("noAnnouncementsCard"));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(16, 14, 16, 14);
        row->addWidget(ui::text(QStringLiteral("NO HAY COMUNICADOS VIGENTES."), QStringLiteral("muted"),
                                   QStringLiteral("noAnnouncements"), card));
        m_layout->addWidget(card);
    }
    // Takes up the spare height so that the cards stay at the top. It has to be added last on each
    // rebuild, since the loop at the start removes it with the rest.
    m_layout->addStretch(1);
}

// --- WarehouseOrderInboxPage -------------------------------------------------------

WarehouseOrderInboxPage::WarehouseOrderInboxPage(const AppUser &user, std::function<void()> onChanged,
                                                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("warehouseOrderInboxPage"));
    auto *layout = new QVBoxLayout(this);
    // This page sets its own margins and does not use pageLayout(), which would set them to zero.
    layout->setContentsMargins(16, 16, 16, 16);
    // Made under the page: moved in afterwards, every card's style would be
    // worked out again.
    m_requests = createWarehouseRequestsPage(user, std::move(onChanged), this);
    // Titled as the destination that opens it.
    if (auto *requests = qobject_cast<WarehouseRequestsPage *>(m_requests))
        requests->setTitle(QStringLiteral("PEDIDOS DE OT"));
    layout->addWidget(m_requests);
}
