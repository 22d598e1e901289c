/*
 * Shows the executing work orders of the user's branch as cards, each opening a detail page.
 * Orders come in by two ways, a read that holds the window (refresh) and one on a store worker
 * (revisit), and both end in showOrders, which reuses the standing cards or has rebuildContent
 * make the page again. The commit count noted before a read tells later calls whether a new one is
 * needed, and a serial number tells whether a worker's answer is still wanted. The cards are made
 * in the ScrollBatches callback, which relies on m_orders, m_spareCards and m_contentLayout being
 * ready before reset() is called.
 */
#include "screens/shell/admin_home.h"

#include "data/commit_count.h"
#include "data/local_database.h"
#include "data/workorders/work_order_store.h"
#include "models/display_format.h"
#include "screens/navigation_stack.h"
#include "screens/shell/shell_common.h"
#include "screens/warehouse/store_worker_read.h"
#include "screens/workorders/admin_work_order_detail_page.h"
#include "widgets/clamped_text.h"
#include "widgets/icons.h"
#include "widgets/scroll_batches.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

// Whether the page shows the two users alike (greeting, company and branch)
// and reads the same branch for them.
bool sameUser(const AppUser &a, const AppUser &b)
{
    // Other fields, such as accessLevel, do not count as a change. A field the heading begins to
    // show must be added here, or a new value would leave the old heading standing.
    return a.id == b.id && a.fullName == b.fullName && a.branchId == b.branchId
           && a.branchName == b.branchName && a.companyName == b.companyName;
}

} // namespace

AdminHome::AdminHome(const AppUser &user, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
{
    setObjectName(QStringLiteral("adminHome"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("adminHomeScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *canvas = new QWidget;
    canvas->setProperty("page", true);
    canvas->setAttribute(Qt::WA_StyledBackground);
    m_list = new QVBoxLayout(canvas);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_scroll->setWidget(canvas);
    outer->addWidget(m_scroll);
    // Gets a half-open range of positions in m_orders. Cards made later by scrolling find
    // m_spareCards empty and are new ones.
    m_batches = new ScrollBatches(m_scroll, kCardBatch, [this](int first, int end) {
        // The cards go above the closing stretch.
        for (int i = first; i < end; ++i) {
            const WorkOrder &order = m_orders.at(i);
            // take() also removes the entry, so after a reset() the hash holds just the cards no
            // order claimed. An unknown id gives null and leads to a new card.
            ExecutingOrderCard *card = m_spareCards.take(order.id);
            if (card)
                card->setOrder(m_user, order);
            else
                card = new ExecutingOrderCard(m_user, order, m_content);
            m_cards.append(card);
            // The stretch is the last item: with greeting, place, heading, note and stretch the
            // count is 5, so the first card goes in at 4 and pushes the stretch to 5.
            m_contentLayout->insertWidget(m_contentLayout->count() - 1, card);
        }
    });
    // m_content is still null here, so this first showOrders() takes the way through
    // rebuildContent().
    refresh();
}

void AdminHome::setUser(const AppUser &user)
{
    // The shell hands the user over at each of its rebuilds (a new window
    // size among them): read again only when something could have changed.
    const bool same = sameUser(user, m_user);
    // Stored even if nothing is read, since fields outside sameUser() may differ; the comparison
    // has to come before it.
    m_user = user;
    if (same && committedWriteCount(LocalDatabase::instance()) == m_readAtWrites)
        return;
    refresh();
}

void AdminHome::revisit(const AppUser &user)
{
    // Back at its top, as when the page was first opened.
    m_scroll->verticalScrollBar()->setValue(0);
    const bool same = sameUser(user, m_user);
    m_user = user;
    // The read under way (or the last one) already sees every commit so far.
    const quint64 writes = committedWriteCount(LocalDatabase::instance());
    // With a worker read begun at count 42, a visit at 42 starts nothing, while one at 43 starts a
    // second read and the first one's answer is dropped.
    if (same && writes == (m_reading ? m_readingAtWrites : m_readAtWrites))
        return;
    if (m_user.branchId.isEmpty()) {
        // Noted although nothing was read, so that setUser() takes the empty list as up to date.
        m_readAtWrites = writes;
        showOrders({});
        return;
    }
    const int serial = ++m_readSerial;
    m_reading = true;
    m_readingAtWrites = writes;
    ++m_workerReads;
    // A copy for the worker, whose function must not touch m_user while this thread may change it.
    const QString branchId = m_user.branchId;
    const bool started = readOnStoreWorker(
        this,
        [branchId](LocalDatabase &db) { return db.workOrders().getExecutingWorkOrders(branchId); },
        [this, writes](QList<WorkOrder> orders) {
            // This is the count from before the read. A commit made while the read ran therefore
            // still differs from it and leads to another read; the present count would hide that
            // commit.
            m_readAtWrites = writes;
            showOrders(std::move(orders));
        },
        [this, serial] {
            // A later read, or a read here, has the newer answer.
            if (serial != m_readSerial)
                return false;
            // Only the newest read may clear this; an older one ending late would otherwise mark
            // the newer one as finished.
            m_reading = false;
            return true;
        });
    // With no read begun, the next visit must compare with m_readAtWrites, which is unchanged, and
    // not with m_readingAtWrites.
    if (!started)
        m_reading = false;
}

void AdminHome::refresh()
{
    // A read of revisit() under way is older than this one.
    ++m_readSerial;
    m_reading = false;
    // Taken before the query: a commit landing between the two is at worst read twice, whereas a
    // count taken afterwards could cover one the query had not seen.
    m_readAtWrites = committedWriteCount(LocalDatabase::instance());
    QList<WorkOrder> orders;
    try {
        if (!m_user.branchId.isEmpty())
            orders = LocalDatabase::instance().workOrders().getExecutingWorkOrders(m_user.branchId);
    } catch (const std::exception &) {
    }
    showOrders(std::move(orders));
}

void AdminHome::showOrders(QList<WorkOrder> orders)
{
    // As many cards as were built stay built, so the page keeps its place.
    const int built = m_batches->built();
    // The notice for no orders belongs to rebuildContent(), so going from 0 to 3 orders or back
    // remakes the page, while 3 to 5 changes only the number and the cards. m_orders must still
    // hold the old list here.
    const bool remake = !m_content || !sameUser(m_user, m_shownUser)
                        || orders.isEmpty() != m_orders.isEmpty();
    m_orders = std::move(orders);
    if (remake) {
        rebuildContent(built);
        return;
    }
    m_shownUser = m_user;
    const QString count = QStringLiteral("%1 EN CURSO").arg(m_orders.size());
    m_countChip->setText(count);
    m_countChip->setProperty("chipText", count);
    // The cards come out of the list and go back in the orders' new order,
    // each to the order it showed; the ones left over go.
    for (const QPointer<ExecutingOrderCard> &card : std::as_const(m_cards)) {
        if (card) {
            // The card leaves the layout but stays a child of m_content, which goes on owning it
            // until it is claimed or deleted below.
            m_contentLayout->removeWidget(card);
            m_spareCards.insert(card->orderId(), card);
        }
    }
    m_cards.clear();
    // The callback takes cards from m_spareCards during this call, so the hash is filled before it
    // and cleared only after. With cards for A and B and orders B and C, B's card is reused, C
    // gets a new one and A's is deleted below.
    m_batches->reset(int(m_orders.size()), built);
    for (const QPointer<ExecutingOrderCard> &card : std::as_const(m_spareCards))
        delete card.data();
    m_spareCards.clear();
}

void AdminHome::rebuildContent(int atLeast)
{
    m_shownUser = m_user;
    // Leaves no orders to build while the old layout, which the callback inserts into, is being
    // deleted.
    m_batches->reset(0);
    m_cards.clear();
    // The labels, the layout and the cards go with it as its children. m_contentLayout and
    // m_countChip point to deleted objects until they are set again below.
    delete m_content;
    m_content = new QWidget;
    m_list->addWidget(m_content);
    auto *layout = new QVBoxLayout(m_content);
    m_contentLayout = layout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *hello = new QLabel(QStringLiteral("HOLA, ") + m_shownUser.fullName.toUpper(), m_content);
    hello->setObjectName(QStringLiteral("adminHomeGreeting"));
    hello->setProperty("role", QStringLiteral("headline"));
    hello->setWordWrap(true);
    layout->addWidget(hello);

    // Long company and branch names end in an ellipsis; a tap shows them whole.
    auto *where = new ClampedText(m_shownUser.companyName + QStringLiteral(" · ") + m_shownUser.branchName, 1,
                                  m_content);
    where->setObjectName(QStringLiteral("adminHomeWhere"));
    where->setColor(theme::muted);
    where->setTapShowsWholeText(true);
    layout->addWidget(where);

    auto *heading = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("ÓRDENES DE TRABAJO"), m_content);
    title->setProperty("role", QStringLiteral("title"));
    heading->addWidget(title);
    heading->addStretch(1);
    // Kept in a member because showOrders() changes the number without remaking the page.
    m_countChip = ui::chip(QStringLiteral("%1 EN CURSO").arg(m_orders.size()),
                           QStringLiteral("executingCountChip"), QStringLiteral("play_arrow"),
                           m_content);
    heading->addWidget(m_countChip);
    layout->addLayout(heading);

    auto *note = new QLabel(QStringLiteral("AQUÍ APARECEN ÚNICAMENTE LAS OT ASIGNADAS Y EN EJECUCIÓN. "
                                           "EL PORCENTAJE SE ACTUALIZA CON LO INFORMADO POR EL LÍDER "
                                           "DE LA CUADRILLA."),
                            m_content);
    note->setProperty("role", QStringLiteral("muted"));
    note->setWordWrap(true);
    layout->addWidget(note);

    if (m_orders.isEmpty()) {
        auto *empty = new QFrame(m_content);
        empty->setObjectName(QStringLiteral("noExecutingOrders"));
        empty->setProperty("card", true);
        auto *row = new QHBoxLayout(empty);
        auto *icon = new QLabel(empty);
        icon->setPixmap(icons::pixmap(QStringLiteral("hourglass_empty"), 28, theme::secondary));
        row->addWidget(icon);
        auto *text = new QLabel(QStringLiteral("NO HAY OT ASIGNADAS O EN EJECUCIÓN EN ESTE MOMENTO."),
                                empty);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        layout->addWidget(empty);
    }
    // Has to be in place before reset(): the callback inserts one before the last item, and
    // without the stretch the first card would land above the note.
    layout->addStretch(1);
    m_batches->reset(int(m_orders.size()), atLeast);
}

ExecutingOrderCard::ExecutingOrderCard(const AppUser &user, const WorkOrder &order,
                                       QWidget *parent)
    : QFrame(parent)
    , m_user(user)
    , m_order(order)
{
    // setOrder() leaves this name alone. It stays right because AdminHome gives a standing card
    // only an order with the id it already has.
    setObjectName(QStringLiteral("executingOrder_") + order.id);
    setProperty("card", true);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    auto *play = new QLabel(this);
    play->setPixmap(icons::pixmap(QStringLiteral("play_arrow"), 30, theme::primary));
    row->addWidget(play);

    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    m_number = new QLabel(this);
    m_number->setObjectName(QStringLiteral("orderNumber"));
    m_number->setStyleSheet(QStringLiteral("font-weight: 800;"));
    column->addWidget(m_number);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("orderTitle"));
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    m_details = new QLabel(this);
    m_details->setObjectName(QStringLiteral("orderDetails"));
    m_details->setWordWrap(true);
    m_details->setStyleSheet(QStringLiteral("color: #5F6F7D; font-size: 11px;"));
    column->addWidget(m_details);
    auto *progressRow = new QHBoxLayout;
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("orderProgress"));
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(7);
    progressRow->addWidget(m_progress, 1);
    m_percent = new QLabel(this);
    m_percent->setObjectName(QStringLiteral("orderPercent"));
    progressRow->addWidget(m_percent);
    column->addLayout(progressRow);
    row->addLayout(column, 1);

    auto *chevron = new QLabel(this);
    chevron->setPixmap(icons::pixmap(QStringLiteral("chevron_right"), 24, theme::muted));
    row->addWidget(chevron);
    fill();
}

void ExecutingOrderCard::setOrder(const AppUser &user, const WorkOrder &order)
{
    m_user = user;
    m_order = order;
    fill();
}

void ExecutingOrderCard::fill()
{
    const WorkOrder &order = m_order;
    m_number->setText(order.displayNumber());
    m_title->setText(order.title);
    const QString leader = order.leaderName.isEmpty() ? QStringLiteral("SIN JEFE/LÍDER") : order.leaderName;
    m_details->setText(leader + QStringLiteral(" · ") +
                       display_format::countText(order.memberCount, QStringLiteral("INTEGRANTE"),
                                                 QStringLiteral("INTEGRANTES")) +
                       QStringLiteral(" · ") + order.statusLabel());
    // The bar is held to its range of 0 to 100, but the label below shows the figure as stored:
    // 120 fills the bar and reads 120%.
    m_progress->setValue(int(std::clamp<qint64>(order.progressPercent, 0, 100)));
    m_percent->setText(QString::number(order.progressPercent) + QStringLiteral("%"));
}

void ExecutingOrderCard::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    // Qt sends the release to the card that was pressed even when the pointer has left it, so
    // dragging off the card before letting go cancels the opening.
    if (!rect().contains(event->position().toPoint()))
        return;
    // Directly connected slots run before the lines below, which still use the card's members, so
    // a slot must not delete the card. Outside a NavigationStack the signal is all that happens.
    emit opened();
    if (NavigationStack *stack = NavigationStack::of(this)) {
        stack->push(new AdminWorkOrderDetailPage(m_user, m_order));
    }
}
