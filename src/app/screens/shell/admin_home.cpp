#include "screens/shell/admin_home.h"

#include "data/commit_count.h"
#include "data/local_database.h"
#include "data/work_order_store.h"
#include "screens/navigation_stack.h"
#include "screens/shell/shell_common.h"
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
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

AdminHome::AdminHome(const AppUser &user, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
{
    setObjectName(QStringLiteral("adminHome"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("adminHomeScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *canvas = new QWidget;
    canvas->setProperty("page", true);
    canvas->setAttribute(Qt::WA_StyledBackground);
    m_list = new QVBoxLayout(canvas);
    m_list->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(canvas);
    outer->addWidget(scroll);
    m_batches = new ScrollBatches(scroll, kCardBatch, [this](int first, int end) {
        // The cards go above the closing stretch.
        for (int i = first; i < end; ++i)
            m_contentLayout->insertWidget(
                m_contentLayout->count() - 1,
                new ExecutingOrderCard(m_user, m_orders.at(i), m_content));
    });
    refresh();
}

void AdminHome::setUser(const AppUser &user)
{
    // The shell hands the user over at each of its rebuilds (a new window
    // size among them): read again only when something could have changed.
    const bool sameUser = user.id == m_user.id && user.fullName == m_user.fullName
                          && user.branchId == m_user.branchId
                          && user.branchName == m_user.branchName
                          && user.companyName == m_user.companyName;
    m_user = user;
    if (sameUser && committedWriteCount(LocalDatabase::instance()) == m_readAtWrites)
        return;
    refresh();
}

void AdminHome::refresh()
{
    m_readAtWrites = committedWriteCount(LocalDatabase::instance());
    try {
        m_orders = m_user.branchId.isEmpty()
                       ? QList<WorkOrder>()
                       : LocalDatabase::instance().workOrders().getExecutingWorkOrders(
                             m_user.branchId);
    } catch (const std::exception &) {
        m_orders.clear();
    }

    // A refresh keeps as many cards as were shown, so the page keeps its place.
    const int shown = m_batches->built();
    m_batches->reset(0);
    delete m_content;
    m_content = new QWidget;
    m_list->addWidget(m_content);
    auto *layout = new QVBoxLayout(m_content);
    m_contentLayout = layout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *hello = new QLabel(QStringLiteral("HOLA, ") + m_user.fullName.toUpper(), m_content);
    hello->setObjectName(QStringLiteral("adminHomeGreeting"));
    hello->setProperty("role", QStringLiteral("headline"));
    hello->setWordWrap(true);
    layout->addWidget(hello);

    // Long company and branch names end in an ellipsis; a tap shows them whole.
    auto *where = new ClampedText(m_user.companyName + QStringLiteral(" · ") + m_user.branchName, 1,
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
    heading->addWidget(ui::chip(QStringLiteral("%1 EN CURSO").arg(m_orders.size()),
                                QStringLiteral("executingCountChip"), QStringLiteral("play_arrow"),
                                m_content));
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
    layout->addStretch(1);
    m_batches->reset(int(m_orders.size()), shown);
}

ExecutingOrderCard::ExecutingOrderCard(const AppUser &user, const WorkOrder &order,
                                       QWidget *parent)
    : QFrame(parent)
    , m_user(user)
    , m_order(order)
{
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
    auto *number = new QLabel(order.displayNumber(), this);
    number->setObjectName(QStringLiteral("orderNumber"));
    number->setStyleSheet(QStringLiteral("font-weight: 800;"));
    column->addWidget(number);
    auto *title = new QLabel(order.title, this);
    title->setObjectName(QStringLiteral("orderTitle"));
    title->setWordWrap(true);
    column->addWidget(title);
    const QString leader = order.leaderName.isEmpty() ? QStringLiteral("SIN JEFE/LÍDER") : order.leaderName;
    auto *details = new QLabel(leader + QStringLiteral(" · ") + QString::number(order.memberCount)
                                   + QStringLiteral(" INTEGRANTE(S) · ") + order.statusLabel(),
                               this);
    details->setObjectName(QStringLiteral("orderDetails"));
    details->setWordWrap(true);
    details->setStyleSheet(QStringLiteral("color: #5F6F7D; font-size: 11px;"));
    column->addWidget(details);
    auto *progressRow = new QHBoxLayout;
    auto *bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("orderProgress"));
    bar->setRange(0, 100);
    bar->setValue(int(std::clamp<qint64>(order.progressPercent, 0, 100)));
    bar->setTextVisible(false);
    bar->setFixedHeight(7);
    progressRow->addWidget(bar, 1);
    auto *percent = new QLabel(QString::number(order.progressPercent) + QStringLiteral("%"), this);
    percent->setObjectName(QStringLiteral("orderPercent"));
    progressRow->addWidget(percent);
    column->addLayout(progressRow);
    row->addLayout(column, 1);

    auto *chevron = new QLabel(this);
    chevron->setPixmap(icons::pixmap(QStringLiteral("chevron_right"), 24, theme::muted));
    row->addWidget(chevron);
}

void ExecutingOrderCard::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    if (!rect().contains(event->position().toPoint()))
        return;
    emit opened();
    if (NavigationStack *stack = NavigationStack::of(this)) {
        stack->push(new AdminWorkOrderDetailPage(m_user, m_order));
    }
}
