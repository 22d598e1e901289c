/*
 * Shows the warehouse requests of the user's branch as a scrolling column of remission cards and
 * keeps it current by polling. A timer tick, a return to view or a write made on a card leads to
 * reload, which reads the list on a worker and hands the result back to the page. The result sets
 * the viewer's rights first, then applyList drops the cards of vanished requests and restarts the
 * batches, which call placeCards to create or refresh cards. Cards are kept by request id across
 * reloads, so half-typed input survives. Both later steps work from m_requests and m_viewer, so
 * these must be set before the batches restart.
 */
#include "screens/warehouse/warehouse_requests_page.h"

#include "data/auth_store.h"
#include "data/commit_count.h"
#include "data/local_database.h"
#include "data/sqlite.h"
#include "data/thread_store.h"
#include "data/warehouse/warehouse_request_store.h"
#include "screens/navigation_stack.h"
#include "screens/warehouse/warehouse_quantities_dialog.h"
#include "sync/sync_entry_points.h"
#include "widgets/empty_state.h"
#include "widgets/error_text.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/scroll_batches.h"
#include "widgets/section_header.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QFutureWatcher>
#include <QLabel>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// One of these is enough for canUpdateStatus, which reaches the cards as mayDispatch.
const QStringList kDispatchPermissions{
    QStringLiteral("ALMACEN.PEDIDOS.EDIT"), QStringLiteral("ALMACEN.PEDIDOS.APPROVE"),
    QStringLiteral("ALMACEN.DESPACHOS.CREATE"), QStringLiteral("ALMACEN.DESPACHOS.EDIT"),
    QStringLiteral("ALMACEN.DESPACHOS.APPROVE")};
// One of these is enough for canReturn, which reaches the cards as mayReceiveReturns.
const QStringList kReturnPermissions{QStringLiteral("ALMACEN.DEVOLUCIONES.CREATE"),
                                     QStringLiteral("ALMACEN.DEVOLUCIONES.EDIT"),
                                     QStringLiteral("ALMACEN.DEVOLUCIONES.APPROVE")};

bool holdsAny(const QSet<QString> &permissions, const QStringList &wanted)
{
    for (const QString &id : wanted)
        if (permissions.contains(id))
            return true;
    return false;
}

// What one read gives the page: the viewer's rights and the requests he sees.
struct RequestList
{
    // Travels with the requests so that the rights shown on the cards come from the same read as
    // the list.
    WarehouseRequestViewer viewer;
    QList<WarehouseRequest> requests;
};

// Runs on a worker over its own store: only `db` is used.
RequestList readRequestList(LocalDatabase &db, const AppUser &user)
{
    RequestList list;
    // Without a branch no query runs: the list stays empty and the rights are those of a user with
    // no permissions, though an admin still gets canViewAll from his role.
    if (user.branchId.trimmed().isEmpty()) {
        list.viewer = WarehouseRequestViewer::of(user, {});
        return list;
    }
    const bool admin = user.isSuperAdmin() || user.isSectionAdmin();
    // The permission query is skipped for admins because WarehouseRequestViewer::of returns before
    // it looks at the set for them.
    list.viewer = WarehouseRequestViewer::of(
        user, admin ? QSet<QString>() : db.auth().getEffectivePermissionIds(user.id));
    // The user's own id is passed when he lacks canViewAll, a null text otherwise, so the viewer
    // must be worked out before this query.
    list.requests = db.warehouseRequests().getWarehouseRequests(
        user.branchId, list.viewer.canViewAll ? QString() : user.id);
    // Warehouse staff see no drafts: those are still being written.
    if (list.viewer.isWarehouseArea)
        list.requests.removeIf(
            [](const WarehouseRequest &r) { return r.status == QLatin1String("DRAFT"); });
    return list;
}

} // namespace

// Turns a role, an area and a permission set into the page's flags. An admin returns early with
// canViewAll set, and canUpdateStatus and canReturn keep the defaults of the struct.
WarehouseRequestViewer WarehouseRequestViewer::of(const AppUser &user,
                                                  const QSet<QString> &permissions)
{
    WarehouseRequestViewer viewer;
    viewer.isAdmin = user.isSuperAdmin() || user.isSectionAdmin();
    viewer.isWarehouseArea = user.areaCode == QLatin1String("ALMACEN");
    if (viewer.isAdmin) {
        viewer.canViewAll = true;
        return viewer;
    }
    // The prefix alone decides, whatever the permission's ending: ALMACEN.DESPACHOS.CREATE sets
    // movesStock and so opens the full list, and it also sets canUpdateStatus further down.
    bool movesStock = false;
    for (const QString &id : permissions)
        if (id.startsWith(QLatin1String("ALMACEN.DESPACHOS."))
            || id.startsWith(QLatin1String("ALMACEN.DEVOLUCIONES.")))
            movesStock = true;
    // ALMACEN.PEDIDOS.VIEW counts only together with the ALMACEN area; the other permissions open
    // the full list from whatever area the user belongs to.
    viewer.canViewAll =
        (viewer.isWarehouseArea && permissions.contains(QStringLiteral("ALMACEN.PEDIDOS.VIEW")))
        || permissions.contains(QStringLiteral("ALMACEN.PEDIDOS.EDIT"))
        || permissions.contains(QStringLiteral("ALMACEN.PEDIDOS.APPROVE")) || movesStock
        || permissions.contains(QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.EDIT"))
        || permissions.contains(QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.APPROVE"));
    viewer.canUpdateStatus = holdsAny(permissions, kDispatchPermissions);
    viewer.canReturn = holdsAny(permissions, kReturnPermissions);
    return viewer;
}

// Builds the widgets and the batches before the first reload, because applying a result touches
// the empty state, the scroll area and m_batches.
WarehouseRequestsPage::WarehouseRequestsPage(const AppUser &user, std::function<void()> onChanged,
                                             QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("warehouseRequestsPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(12);
    const bool warehouseArea = user.areaCode == QLatin1String("ALMACEN");
    m_header = new SectionHeader(
        QStringLiteral("SOLICITUDES A ALMACÉN"),
        warehouseArea
            ? QStringLiteral("Pedidos recibidos de Mantenimiento. Aquí Almacén puede revisar y "
                             "actualizar su atención.")
            : QStringLiteral("Solicita consumibles, herramientas y equipos sin necesidad de conocer "
                             "el stock disponible."),
        nullptr, this);
    outer->addWidget(m_header);

    m_errorLabel = ui::text(QString(), QStringLiteral("error"), QStringLiteral("requestsError"), this);
    m_errorLabel->hide();
    outer->addWidget(m_errorLabel);

    m_empty = new EmptyState(QStringLiteral("inventory_2"),
                             QStringLiteral("NO HAY SOLICITUDES REGISTRADAS"),
                             QStringLiteral("LOS PEDIDOS CREADOS APARECERÁN AQUÍ."), this);
    m_empty->setObjectName(QStringLiteral("requestsEmpty"));
    outer->addWidget(m_empty, 1);
    // Until the first read ends the list is empty, not the branch.
    m_empty->hide();

    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("requestsList"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(10);
    // The stretch stays last: cards are inserted at their request's index, in front of it, so a
    // short list sits at the top instead of spreading out.
    m_listLayout->addStretch(1);
    m_scroll = ui::scrollArea(m_list, this);
    m_scroll->setObjectName(QStringLiteral("requestsScroll"));
    outer->addWidget(m_scroll, 1);
    m_batches = new ScrollBatches(m_scroll, kCardBatch, [this](int first, int end) {
        // A batch made by scrolling never lets a failed read leave the slot.
        try {
            placeCards(first, end);
        } catch (const std::exception &failure) {
            showError(QStringLiteral("NO SE PUDIERON LEER LAS SOLICITUDES: ") +
                      fullErrorText(failure));
        }
    });

    m_timer = new QTimer(this);
    m_timer->setInterval(kReloadMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // A tick queued before the page left does nothing.
        if (isVisible() && isMounted(this))
            reload();
    });
    reload(true);
    m_timer->start();
}

void WarehouseRequestsPage::setTitle(const QString &title)
{
    m_header->titleLabel()->setText(title);
}

QString WarehouseRequestsPage::title() const
{
    return m_header->titleLabel()->text();
}

WarehouseRequestsPage::~WarehouseRequestsPage()
{
    m_timer->stop();
}

// The constructor has already started the timer, so the first show does not read twice. After a
// hide that stopped it, the page reloads at once instead of waiting for a full interval.
void WarehouseRequestsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_timer->isActive()) {
        m_timer->start();
        reload();
    }
}

// A spontaneous hide comes from the window system, for example when the window is minimised. The
// timer keeps running then, so the matching show finds it active and starts no extra reload.
void WarehouseRequestsPage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Reloads run only while the page is on screen.
    if (!event->spontaneous())
        m_timer->stop();
}

// Gives the placed cards in list order. Requests still waiting for their batch are not in m_order
// and so are missing here.
QList<WarehouseRemissionCard *> WarehouseRequestsPage::cards() const
{
    QList<WarehouseRemissionCard *> shown;
    for (const QString &id : m_order)
        if (WarehouseRemissionCard *card = m_cards.value(id))
            shown.append(card);
    return shown;
}

// An empty text clears the error and hides its label.
void WarehouseRequestsPage::showError(const QString &text)
{
    m_error = text;
    m_errorLabel->setText(text);
    m_errorLabel->setVisible(!text.isEmpty());
}

// Reads the list if something was committed since the last one shown, or if forced. The commit
// mark is taken before the read and recorded after it succeeds, so a commit landing meanwhile
// still counts as new, and a failed read leaves the list due.
void WarehouseRequestsPage::reload(bool force)
{
    // Nothing committed since the last read: the list would read the same. A
    // branch holds thousands of requests: they are read on a store of their
    // own.
    const std::optional<quint64> writes = m_read.due(force);
    if (!writes)
        return;
    // The user is captured by copy because this runs on a worker, which must not reach into the
    // page.
    auto read = [user = m_user](LocalDatabase &db) { return readRequestList(db, user); };
    auto done = [this, writes = *writes](threadstore::Outcome<RequestList> outcome) {
        ++m_reloads;
        try {
            RequestList list = outcome.take();
            m_viewer = list.viewer;
            m_read.markShown(writes);
            // Cleared before applyList: a batch placed in there may report its own failure, and
            // clearing afterwards would erase it.
            showError(QString());
            // A batch of cards whose lines cannot be read shows its own error.
            applyList(list.requests);
        } catch (const std::exception &failure) {
            // Tried again at the next tick; what is shown stays.
            showError(QStringLiteral("NO SE PUDIERON LEER LAS SOLICITUDES: ") + fullErrorText(failure));
        }
    };
    try {
        m_read.start(this, std::move(read), std::move(done), [this] { reload(); });
    } catch (const std::exception &failure) {
        showError(QStringLiteral("NO SE PUDIERON LEER LAS SOLICITUDES: ") + fullErrorText(failure));
    }
}

// Takes a fresh list while keeping the cards whose requests are still in it. m_requests is
// replaced first because placeCards reads it by index.
void WarehouseRequestsPage::applyList(const QList<WarehouseRequest> &requests)
{
    m_requests = requests;
    QSet<QString> present;
    for (const WarehouseRequest &request : requests)
        present.insert(request.id);
    // Cards of requests that left the list go with their inputs.
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!present.contains(it.key())) {
            m_listLayout->removeWidget(it.value());
            // deleteLater leaves the card a child of m_list until the event loop runs, so hiding
            // it takes it off the screen right away.
            it.value()->hide();
            it.value()->deleteLater();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    // Every card made before is kept, with the new requests above it; the
    // rest waits, at least one batch made, for the list to be scrolled.
    int keep = 0;
    // Searches from the bottom for the last request that has a card. With five requests and cards
    // at indexes 1 and 2, keep becomes 3: the new request at index 0 gets its card now, those at 3
    // and 4 wait.
    for (int i = int(requests.size()) - 1; i >= 0 && keep == 0; --i)
        if (m_cards.contains(requests.at(i).id))
            keep = i + 1;
    // placeCards appends to m_order, so it must be emptied before the batches restart, or cards()
    // would list ids twice.
    m_order.clear();
    m_batches->reset(int(requests.size()), keep);
    const bool empty = requests.isEmpty();
    m_empty->setVisible(empty);
    m_scroll->setVisible(!empty);
}

// Places the cards for the requests from first up to, but not including, end.
void WarehouseRequestsPage::placeCards(int first, int end)
{
    // Lines are read, in one query, only for requests that are new or whose
    // updated_at or status changed since their card last saw them.
    QStringList stale;
    for (int i = first; i < end; ++i) {
        const WarehouseRequest &request = m_requests.at(i);
        const WarehouseRemissionCard *card = m_cards.value(request.id);
        if (!card || card->request().updatedAt != request.updatedAt
            || card->request().status != request.status)
            stale.append(request.id);
    }
    // The query runs before a card or m_order is touched, so if it throws, this batch leaves the
    // page as it was.
    const QHash<QString, QList<WarehouseRequestItem>> lines =
        LocalDatabase::instance().warehouseRequests().getWarehouseRequestItemsFor(stale);
    const QSet<QString> staleIds(stale.cbegin(), stale.cend());

    const RemissionCardRights rights{m_viewer.canUpdateStatus, m_viewer.canReturn};
    const int count = int(m_requests.size());
    for (int i = first; i < end; ++i) {
        const WarehouseRequest &request = m_requests.at(i);
        // Numbers count up from the bottom: of five requests, index 0 is number 5 and index 4 is
        // number 1. A new request on top becomes 6 and the others keep theirs.
        const int number = count - i;
        m_order.append(request.id);
        WarehouseRemissionCard *card = m_cards.value(request.id);
        if (!card) {
            card = new WarehouseRemissionCard(request, lines.value(request.id), number, rights,
                                              m_list);
            connect(card, &WarehouseRemissionCard::changed, this, [this] {
                reload(true);
                if (m_onChanged)
                    m_onChanged();
            });
            connect(card, &WarehouseRemissionCard::returnsRequested, this,
                    [this](const QString &requestId) { openReturns(requestId); });
            m_cards.insert(request.id, card);
        } else {
            // An unchanged request still gets a refresh, since its number or the rights may
            // differ. The conditional yields a list of its own, so the card is not handed a
            // reference to its own m_lines.
            card->refresh(request, staleIds.contains(request.id) ? lines.value(request.id)
                                                               : card->lines(),
                          number, rights);
        }
        // Layout index and request index match once the earlier cards are placed. If the slot
        // holds another card or the stretch, whose widget is null, the card moves here; one
        // already in place is left alone.
        QLayoutItem *at = m_listLayout->itemAt(i);
        if (!at || at->widget() != card) {
            m_listLayout->removeWidget(card);
            m_listLayout->insertWidget(i, card);
        }
    }
}

// Opens the returns dialog for a request that still has a card. An accepted result forces a
// reload, tells the host and attempts a sync; other results change nothing here.
void WarehouseRequestsPage::openReturns(const QString &requestId)
{
    WarehouseRemissionCard *card = m_cards.value(requestId);
    if (!card)
        return;
    auto *dialog = new WarehouseQuantitiesDialog(this, card->request());
    // The page may be destroyed while the dialog is open; the guarded pointer then turns null and
    // the callback returns without touching it.
    QPointer<WarehouseRequestsPage> page(this);
    openDialog(dialog, [page](int result) {
        if (!page || result != QDialog::Accepted)
            return;
        page->reload(true);
        if (page->m_onChanged)
            page->m_onChanged();
        syncEntry::instance().attempt();
    });
}
