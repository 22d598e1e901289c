#include "screens/shell/shell_base.h"

#include "screens/placeholder_page.h"
#include "widgets/clamped_text.h"
#include "widgets/icons.h"
#include "screens/shell/shell_common.h"
#include "widgets/navigation_drawer.h"
#include "widgets/navigation_rail.h"
#include "widgets/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

ShellBase::ShellBase(QWidget *parent)
    : QWidget(parent)
    , m_appBar(new QFrame(this))
    , m_appBarLayout(new QHBoxLayout(m_appBar))
    , m_pageHolder(new QWidget(this))
    , m_pageLayout(new QVBoxLayout(m_pageHolder))
{
    setAttribute(Qt::WA_StyledBackground);
    setProperty("page", true);

    m_appBar->setObjectName(QStringLiteral("appBar"));
    m_appBar->setAttribute(Qt::WA_StyledBackground);
    m_appBar->setStyleSheet(QStringLiteral(
        "QFrame#appBar { background: #FFFEFA; border-bottom: 1px solid #D5E3EF; }"));
    m_appBar->setMinimumHeight(64);
    m_appBarLayout->setContentsMargins(12, 8, 12, 8);
    m_appBarLayout->setSpacing(6);
    m_appBarLayout->addStretch(1);

    m_rootLayout = new QVBoxLayout(this);
    m_rootLayout->setContentsMargins(0, 0, 0, 0);
    m_rootLayout->setSpacing(0);
    m_rootLayout->addWidget(m_appBar);
    m_bodyLayout = new QHBoxLayout;
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    m_bodyLayout->addWidget(m_pageHolder, 1);
    m_rootLayout->addLayout(m_bodyLayout, 1);

    m_pageHolder->setObjectName(QStringLiteral("pageHolder"));
    m_pageLayout->setContentsMargins(0, 0, 0, 0);

    m_drawer = new NavigationDrawer(this);

    m_leftTimer = new QTimer(this);
    m_leftTimer->setSingleShot(true);
    m_leftTimer->setInterval(1);
    connect(m_leftTimer, &QTimer::timeout, this, &ShellBase::dropLeftPages);
}

QSize ShellBase::minimumSizeHint() const
{
    QSize least = QWidget::minimumSizeHint();
    if (m_sideNavigation || m_rearranging)
        least.setWidth(qMin(least.width(), kNarrowestWindow));
    return least;
}

void ShellBase::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int current = sizeClass();
    if (current != m_sizeClass) {
        m_sizeClass = current;
        // Until the new arrangement is laid out, the least size the old one
        // asked is stale: it must not grow the window the person is making
        // narrower.
        m_rearranging = true;
        rebuild();
        QTimer::singleShot(0, this, [this] {
            m_rearranging = false;
            updateGeometry();
        });
    }
    placeFloatingButton();
}

void ShellBase::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeFloatingButton();
}

void ShellBase::clearAppBar()
{
    shellCommon::retire(m_leading);
    m_leading = nullptr;
    shellCommon::retire(m_title);
    m_title = nullptr;
    for (const QPointer<QWidget> &action : std::as_const(m_actions))
        shellCommon::retire(action.data());
    m_actions.clear();
}

void ShellBase::setLeading(QWidget *widget)
{
    m_leading = widget;
    widget->setParent(m_appBar);
    m_appBarLayout->insertWidget(0, widget);
}

void ShellBase::setTitle(QWidget *widget)
{
    m_title = widget;
    widget->setParent(m_appBar);
    m_appBarLayout->insertWidget(m_leading ? 1 : 0, widget, 1);
}

void ShellBase::addKeptAction(QWidget *widget)
{
    if (widget->parentWidget() == m_appBar)
        m_appBarLayout->removeWidget(widget);
    else
        widget->setParent(m_appBar);
    m_appBarLayout->addWidget(widget);
    widget->show();
}

void ShellBase::addSyncButton(bool compact, std::function<void()> onSuccess)
{
    if (!m_syncButton || m_syncCompact != compact) {
        shellCommon::retire(m_syncButton.data());
        m_syncButton = shellCommon::createSyncStatusButton(std::move(onSuccess), compact, nullptr);
        m_syncCompact = compact;
    }
    addKeptAction(m_syncButton);
}

void ShellBase::addAction(QWidget *widget)
{
    widget->setParent(m_appBar);
    m_appBarLayout->addWidget(widget);
    m_actions.append(widget);
}

QToolButton *ShellBase::accountButton(QMenu *&menu, const QString &toolTip)
{
    QToolButton *button = shellCommon::appBarButton(
        QStringLiteral("accountMenuButton"), QStringLiteral("account_circle"), toolTip, m_appBar);
    button->setPopupMode(QToolButton::InstantPopup);
    menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("accountMenu"));
    button->setMenu(menu);
    return button;
}

void ShellBase::setDrawerLeading()
{
    QToolButton *menuButton = shellCommon::appBarButton(
        QStringLiteral("drawerButton"), QStringLiteral("menu"), QStringLiteral("MENÚ"), nullptr);
    connect(menuButton, &QToolButton::clicked, this, [this] { m_drawer->openDrawer(); });
    setLeading(menuButton);
}

void ShellBase::setBrandTitle(const QString &subtitle)
{
    auto *title = new QWidget;
    title->setObjectName(QStringLiteral("shellTitle"));
    auto *row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(shellCommon::brandTile(42, title));
    auto *lines = new QVBoxLayout;
    lines->setSpacing(0);
    auto *name = new QLabel(QStringLiteral("VEKARO"), title);
    name->setObjectName(QStringLiteral("shellTitleName"));
    name->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 18px; color: #1E2A35;"));
    // A long branch name ends in an ellipsis, so the bar never holds the
    // window wider than the screen; a tap shows it whole.
    auto *under = new ClampedText(subtitle, 1, title);
    under->setObjectName(QStringLiteral("shellSubtitle"));
    under->setTapShowsWholeText(true);
    under->setStyleSheet(QStringLiteral("color: #5F6F7D; font-size: 11px;"));
    under->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(name);
    lines->addWidget(under);
    row->addLayout(lines, 1);
    setTitle(title);
}

void ShellBase::addServerSettingsAction()
{
    QToolButton *server =
        shellCommon::appBarButton(QStringLiteral("serverSettingsButton"), QStringLiteral("lan"),
                                  QStringLiteral("SERVIDOR Y SINCRONIZACIÓN"), nullptr);
    connect(server, &QToolButton::clicked, this, [this] { shellCommon::openSyncSettings(this); });
    addAction(server);
}

void ShellBase::addAccountMenu(const QString &name, bool separator, const QString &syncData,
                               const std::function<void()> &onLogout)
{
    QMenu *menu = nullptr;
    QToolButton *account = accountButton(menu, QStringLiteral("CUENTA"));
    QAction *who = menu->addAction(name);
    who->setObjectName(QStringLiteral("accountName"));
    who->setEnabled(false);
    QFont heavy = who->font();
    heavy.setBold(true);
    who->setFont(heavy);
    if (separator)
        menu->addSeparator();
    QAction *sync = menu->addAction(icons::icon(QStringLiteral("lan"), theme::primary),
                                    QStringLiteral("SERVIDOR Y SINCRONIZACIÓN"));
    sync->setObjectName(QStringLiteral("menuSyncSettings"));
    sync->setData(syncData);
    connect(sync, &QAction::triggered, this, [this] { shellCommon::openSyncSettings(this); });
    QAction *out = menu->addAction(icons::icon(QStringLiteral("logout"), theme::primary),
                                   QStringLiteral("CERRAR SESIÓN"));
    out->setObjectName(QStringLiteral("menuLogout"));
    out->setData(QStringLiteral("logout"));
    connect(out, &QAction::triggered, this, [onLogout] { onLogout(); });
    addAction(account);
}

void ShellBase::setSideNavigation(QWidget *navigation, bool separator)
{
    shellCommon::retire(m_sideNavigation.data());
    shellCommon::retire(m_separator.data());
    m_sideNavigation = navigation;
    if (navigation) {
        navigation->setParent(this);
        m_bodyLayout->insertWidget(0, navigation);
        if (separator) {
            auto *line = new QFrame(this);
            line->setObjectName(QStringLiteral("navigationSeparator"));
            line->setFixedWidth(1);
            line->setStyleSheet(QStringLiteral("background: #D5E3EF;"));
            m_separator = line;
            m_bodyLayout->insertWidget(1, line);
        }
    }
}

void ShellBase::setNavigationBadge(int index, int count)
{
    if (auto *rail = qobject_cast<NavigationRail *>(m_sideNavigation.data()))
        rail->setBadge(index, count);
    m_drawer->setBadge(index, count);
}

void ShellBase::showPage(const QString &key, const QString &identity,
                         const std::function<QWidget *()> &create,
                         const std::function<void(QWidget *)> &update, const QMargins &inset)
{
    showPage(
        key, identity, [&create](QWidget *) { return create(); }, update, inset);
}

void ShellBase::showPage(const QString &key, const QString &identity,
                         const std::function<QWidget *(QWidget *parent)> &create,
                         const std::function<void(QWidget *)> &update, const QMargins &inset)
{
    m_pageInset = inset;
    applyPageInset();
    if (m_page && key == m_pageKey && identity == m_pageIdentity) {
        if (update)
            update(m_page);
        return;
    }
    // Pages left before whose successor never painted go now.
    m_leftTimer->stop();
    dropLeftPages();
    // The page left is hidden and deleted once the new one has painted (or
    // kept for the next visit), so its teardown and the new page's first
    // paint are two steps of the window's thread, not one. It stays under the
    // holder meanwhile: taken out of the window, every one of its widgets
    // would have its style worked out again only to be thrown away.
    QPointer<QWidget> left = m_page;
    if (left) {
        left->hide();
        m_pageLayout->removeWidget(left);
        if (m_keepWhenLeft.contains(m_pageKey))
            m_keptPages.insert(m_pageKey, {left, m_pageIdentity});
        else
            m_leftPages.append(left);
    }
    // A page kept from an earlier visit comes back as it was left; one kept
    // for other arguments is done with.
    QWidget *kept = nullptr;
    if (m_keptPages.contains(key)) {
        const KeptPage page = m_keptPages.take(key);
        if (page.page && page.identity == identity)
            kept = page.page;
        else if (page.page)
            page.page->deleteLater();
    }
    m_page = kept ? kept : create(m_pageHolder);
    m_pageKey = key;
    m_pageIdentity = identity;
    if (m_page->parentWidget() != m_pageHolder)
        m_page->setParent(m_pageHolder);
    m_pageLayout->addWidget(m_page);
    m_page->installEventFilter(this);
    if (kept && update)
        update(m_page);
    m_page->show();
    // A kept page keeps its size and layout, so nothing else asks for its
    // title to be placed.
    if (kept)
        applyPageInset();
    // First among the holder's children, so a search of the shell's widgets
    // meets the page shown before the ones left or kept.
    m_page->lower();
}

void ShellBase::dropLeftPages()
{
    const QList<QPointer<QWidget>> left = std::exchange(m_leftPages, {});
    for (const QPointer<QWidget> &page : left)
        if (page)
            page->deleteLater();
}

void ShellBase::keepPageWhenLeft(const QString &key)
{
    m_keepWhenLeft.insert(key);
}

void ShellBase::showPlaceholder(const QString &key, const QString &identity, const QString &title,
                                const QStringList &arguments, const QMargins &inset)
{
    showPage(
        key, identity,
        [title, arguments](QWidget *parent) {
            return new PlaceholderPage(title, arguments, parent);
        },
        [arguments](QWidget *page) {
            if (auto *placeholder = qobject_cast<PlaceholderPage *>(page))
                placeholder->setArguments(arguments);
        },
        inset);
}

void ShellBase::setBottomBar(QWidget *bar)
{
    shellCommon::retire(m_bottomBar.data());
    m_bottomBar = bar;
    if (bar) {
        bar->setParent(this);
        m_rootLayout->addWidget(bar);
    }
}

void ShellBase::setFloatingButton(QWidget *button)
{
    shellCommon::retire(m_floating.data());
    m_floating = button;
    if (button) {
        // Drawn over the page on purpose; the page leaves room to scroll its
        // last controls out from under it.
        button->setProperty("overlay", true);
        button->setParent(this);
        button->show();
        placeFloatingButton();
    }
    applyPageInset();
}

int ShellBase::floatingReserve() const
{
    if (!m_floating)
        return 0;
    return qMax(m_floating->height(), m_floating->sizeHint().height()) + kFloatingMargin +
           kFloatingGap;
}

QLabel *ShellBase::pageTitle(QWidget *page)
{
    constexpr int kNearTop = 140;
    constexpr int kHeadlineSize = 18;
    QLabel *title = nullptr;
    QPoint titleAt;
    for (QLabel *label : page->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(page) || label->text().isEmpty() || (label->alignment() & Qt::AlignHCenter)
            || QFontInfo(label->font()).pixelSize() < kHeadlineSize)
            continue;
        const QPoint at = label->mapTo(page, QPoint(0, 0));
        if (at.y() > kNearTop)
            continue;
        if (!title || at.y() < titleAt.y() || (at.y() == titleAt.y() && at.x() < titleAt.x())) {
            title = label;
            titleAt = at;
        }
    }
    return title;
}

bool ShellBase::eventFilter(QObject *watched, QEvent *event)
{
    // The page shown has painted: the pages left go in a step of their own,
    // from a timer, so the window's input and its next frame come first.
    if (watched == m_page && event->type() == QEvent::Paint && !m_leftPages.isEmpty()
        && !m_leftTimer->isActive())
        m_leftTimer->start();
    // A page laid out anew may have moved its title: placed again once the
    // layouts have settled.
    if (watched == m_page && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
        && !m_insetQueued) {
        m_insetQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_insetQueued = false;
            applyPageInset();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void ShellBase::applyPageInset()
{
    // The page ends above the floating button, so the button never lies over
    // a card's buttons or the last rows of a list.
    QMargins margins = m_pageInset;
    margins.setBottom(qMax(margins.bottom(), floatingReserve()));
    // Its title begins kTitleIndent px right of the inset whatever margins
    // the page gives it; the other side takes the same, so the page stays
    // centred.
    if (QLabel *title = m_page ? pageTitle(m_page) : nullptr) {
        const int offset = title->mapTo(m_page, title->contentsRect().topLeft()).x() + qMax(0, title->margin())
                           + qMax(0, title->indent());
        const int shift = kTitleIndent - offset;
        margins.setLeft(qMax(0, m_pageInset.left() + shift));
        margins.setRight(qMax(0, m_pageInset.right() + shift));
    }
    if (m_pageLayout->contentsMargins() != margins)
        m_pageLayout->setContentsMargins(margins);
}

void ShellBase::placeFloatingButton()
{
    if (!m_floating)
        return;
    m_floating->adjustSize();
    m_floating->move(width() - m_floating->width() - kFloatingMargin,
                     height() - m_floating->height() - kFloatingMargin);
    m_floating->raise();
    if (m_drawer->isOpen())
        m_drawer->raise();
}
