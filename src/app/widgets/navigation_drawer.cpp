/*
 * Covers its whole host with a translucent scrim and, at the left, a panel holding an optional
 * header above a scrolling column of tiles. NavigationTileGroup keeps the selection and reports a
 * choice, which first hides the drawer and is then passed on. No layout positions the drawer:
 * place() sets the geometry by hand on opening and on host resizes caught by the event filter.
 */
#include "widgets/navigation_drawer.h"

#include "widgets/theme.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

NavigationDrawer::NavigationDrawer(QWidget *host)
    : QWidget(host)
    , m_group(new NavigationTileGroup(this))
    , m_panel(new QFrame(this))
    , m_panelLayout(new QVBoxLayout(m_panel))
    , m_tiles(nullptr)
{
    setObjectName(QStringLiteral("navigationDrawer"));
    setFocusPolicy(Qt::StrongFocus);
    m_panel->setObjectName(QStringLiteral("navigationDrawerPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(QStringLiteral("QFrame#navigationDrawerPanel, "
                                          "QWidget#navigationDrawerContent { background: %1; }"
                                          "QFrame#navigationDrawerPanel { "
                                          "border-top-right-radius: 16px; "
                                          "border-bottom-right-radius: 16px; }")
                               .arg(theme::surface.name()));
    m_panelLayout->setContentsMargins(12, 16, 12, 12);
    m_panelLayout->setSpacing(8);

    auto *scroll = new QScrollArea(m_panel);
    scroll->setObjectName(QStringLiteral("navigationDrawerScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("navigationDrawerContent"));
    m_tiles = new QVBoxLayout(content);
    m_tiles->setContentsMargins(0, 0, 0, 0);
    m_tiles->setSpacing(2);
    // The trailing stretch takes the spare height, so tiles inserted before it stay packed at the
    // top.
    m_tiles->addStretch(1);
    scroll->setWidget(content);
    m_panelLayout->addWidget(scroll, 1);

    // Closing comes before the signal, so a directly connected slot already sees isOpen() as
    // false.
    connect(m_group, &NavigationTileGroup::destinationSelected, this, [this](int index) {
        closeDrawer();
        emit destinationSelected(index);
    });
    // The host is dereferenced here, so it must not be null.
    host->installEventFilter(this);
    hide();
}

void NavigationDrawer::setHeader(QWidget *header)
{
    // Deleting the old header also removes it from the panel's layout. A null argument leaves the
    // drawer without a header.
    delete m_header;
    m_header = header;
    if (m_header) {
        m_header->setParent(m_panel);
        m_panelLayout->insertWidget(0, m_header);
    }
}

void NavigationDrawer::setDestinations(const QList<NavigationDestination> &destinations)
{
    QWidget *content = m_tiles->parentWidget();
    const auto tiles = m_group->rebuild(destinations, NavigationTile::Shape::Row,
                                        QStringLiteral("navigationDrawerItem"), content);
    // Inserting at i keeps destination order and pushes the stretch to the end.
    for (int i = 0; i < tiles.size(); ++i)
        m_tiles->insertWidget(i, tiles.at(i));
}

NavigationTile *NavigationDrawer::tile(int index) const
{
    const auto &tiles = m_group->tiles();
    return index >= 0 && index < tiles.size() ? tiles.at(index) : nullptr;
}

void NavigationDrawer::openDrawer()
{
    // Host resizes are ignored while hidden, so the geometry is refreshed before showing. Focus is
    // taken so that Escape reaches keyPressEvent().
    place();
    show();
    raise();
    setFocus();
}

void NavigationDrawer::closeDrawer()
{
    hide();
}

void NavigationDrawer::place()
{
    if (QWidget *host = parentWidget())
        setGeometry(host->rect());
    // A host narrower than the panel shrinks it: at 280 px the panel is 280 wide and no scrim is
    // left to tap.
    m_panel->setGeometry(0, 0, qMin(kPanelWidth, width()), height());
}

bool NavigationDrawer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QWidget::eventFilter(watched, event);
}

void NavigationDrawer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 82));
}

void NavigationDrawer::mousePressEvent(QMouseEvent *event)
{
    // Presses that the panel's children leave unhandled propagate here too, so the position
    // decides whether the scrim was hit.
    if (!m_panel->geometry().contains(event->position().toPoint())) {
        event->accept();
        closeDrawer();
        return;
    }
    QWidget::mousePressEvent(event);
}

void NavigationDrawer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        closeDrawer();
        return;
    }
    QWidget::keyPressEvent(event);
}
