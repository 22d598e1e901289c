#include "widgets/overlay_dialog.h"

#include "widgets/theme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kWindowMargin = 24;
// Marks a scroll area whose content changes the card already hears about.
constexpr char kWatched[] = "overlayWatched";

// A list or scrolling column whose rows the card may show whole: text fields
// scroll their own text, headers are part of their table.
bool growsWithContent(const QAbstractScrollArea *area)
{
    return area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && !qobject_cast<const QTextEdit *>(area)
           && !qobject_cast<const QPlainTextEdit *>(area) && !qobject_cast<const QHeaderView *>(area);
}

// The shown scroll areas under `root` that no other scroll area under it holds.
QList<QAbstractScrollArea *> outerScrollAreas(const QWidget *root)
{
    QList<QAbstractScrollArea *> outer;
    for (QAbstractScrollArea *area : root->findChildren<QAbstractScrollArea *>()) {
        if (area->window() != root->window() || !area->isVisibleTo(root) || !growsWithContent(area))
            continue;
        bool inner = false;
        for (const QWidget *w = area->parentWidget(); w && w != root && !inner; w = w->parentWidget())
            inner = qobject_cast<const QAbstractScrollArea *>(w) != nullptr;
        if (!inner)
            outer.append(area);
    }
    return outer;
}

// The height a layout gives a widget from its size hint, within its limits.
int hintedHeight(const QWidget *widget)
{
    return qBound(widget->minimumHeight(), widget->sizeHint().height(), widget->maximumHeight());
}

// The height the rows of an item view take, or -1 when the view's kind is
// not measured.
int rowsHeight(const QAbstractItemView *view)
{
    if (auto *table = qobject_cast<const QTableView *>(view)) {
        int height = table->verticalHeader()->length();
        if (!table->horizontalHeader()->isHidden())
            height += table->horizontalHeader()->sizeHint().height();
        return height;
    }
    auto *list = qobject_cast<const QListView *>(view);
    if (!list || !list->model() || list->isWrapping() || list->flow() != QListView::TopToBottom)
        return -1;
    const QAbstractItemModel *model = list->model();
    int height = 0;
    for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
        if (list->isRowHidden(row))
            continue;
        const QModelIndex index = model->index(row, list->modelColumn(), list->rootIndex());
        // Laid out, a row's rectangle holds its wrapped height; before, its hint.
        height += qMax(list->visualRect(index).height(), list->sizeHintForIndex(index).height())
                  + 2 * list->spacing();
    }
    return height;
}

int growthUnder(const QWidget *root);

// The height at which `area` shows all it holds without scrolling (its
// frame included), at its present width; -1 when it cannot be told.
int wholeHeight(const QAbstractScrollArea *area)
{
    // Around the rows: the frame and a bar that scrolls sideways (a table's
    // header is counted with its rows).
    int around = 2 * area->frameWidth();
    if (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn
        || (area->horizontalScrollBarPolicy() == Qt::ScrollBarAsNeeded
            && area->horizontalScrollBar()->isVisibleTo(area)))
        around += area->horizontalScrollBar()->sizeHint().height();
    if (auto *scroll = qobject_cast<const QScrollArea *>(area)) {
        const QWidget *content = scroll->widget();
        if (!content || !scroll->widgetResizable())
            return -1;
        // Measured at the width the content has with a bar beside it: a bar
        // once shown stays while the content is taller at that width, so at
        // this height it goes in any case and nothing scrolls.
        int width = area->contentsRect().width();
        if (area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
            width -= area->verticalScrollBar()->sizeHint().width();
        int height = content->hasHeightForWidth() && width > 0 ? content->heightForWidth(width)
                                                                : content->sizeHint().height();
        height = qMax(height, qMax(content->minimumSizeHint().height(), content->minimumHeight()));
        return height + growthUnder(content) + around;
    }
    if (auto *view = qobject_cast<const QAbstractItemView *>(area)) {
        const int rows = rowsHeight(view);
        return rows < 0 ? -1 : rows + around;
    }
    return -1;
}

// How much taller than its hint `area` must be to show all it holds, within
// its largest height.
int growthOf(const QAbstractScrollArea *area)
{
    const int whole = wholeHeight(area);
    return whole < 0 ? 0 : qMax(0, qMin(whole, area->maximumHeight()) - hintedHeight(area));
}

// How much taller than their hints the outer scroll areas under `root` must
// be to show all they hold.
int growthUnder(const QWidget *root)
{
    int growth = 0;
    for (const QAbstractScrollArea *area : outerScrollAreas(root))
        growth += growthOf(area);
    return growth;
}

// The box layout under `layout` that holds `widget` as an item, and where.
QBoxLayout *boxHolding(QLayout *layout, const QWidget *widget, int *index)
{
    if (!layout)
        return nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget() == widget) {
            *index = i;
            return qobject_cast<QBoxLayout *>(layout);
        }
        if (QBoxLayout *inner = boxHolding(item->layout(), widget, index))
            return inner;
    }
    return nullptr;
}

constexpr char kOwnStretch[] = "overlayOwnStretch";

} // namespace

OverlayDialog::OverlayDialog(QWidget *anchor)
    : QDialog(anchor ? anchor->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint)
    , m_anchor(anchor)
    , m_panel(new QFrame(this))
    , m_content(new QVBoxLayout(m_panel))
{
    setModal(true);
    setAttribute(Qt::WA_TranslucentBackground);
    m_panel->setObjectName(QStringLiteral("overlayPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(
        QStringLiteral("QFrame#overlayPanel { background: %1; border-radius: 24px; }")
            .arg(theme::pageBackground.name()));
    m_content->setContentsMargins(24, 22, 24, 16);
    m_content->setSpacing(14);
    m_panel->installEventFilter(this);
    // The scrim follows its window when the window is resized or moved while
    // the dialog is open.
    if (anchor)
        anchor->window()->installEventFilter(this);
    coverAnchorWindow();
}

void OverlayDialog::coverAnchorWindow()
{
    QRect area;
    if (m_anchor && m_anchor->window()->isVisible())
        area = m_anchor->window()->geometry();
    else if (QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        setGeometry(area);
}

int OverlayDialog::naturalHeight(int width) const
{
    int height = qMax(m_panel->sizeHint().height(), m_panel->minimumSizeHint().height());
    if (m_panel->hasHeightForWidth())
        height = qMax(height, m_panel->heightForWidth(width));
    // Scroll areas ask for a few lines whatever they hold; the card takes
    // what they hold, measured from their content's hints (never from the
    // height they were last given, so placing the card again changes nothing).
    return height + growthUnder(m_panel);
}

int OverlayDialog::heightLimit() const
{
    return m_panel->maximumHeight();
}

QRect OverlayDialog::panelGeometry() const
{
    const QSize room(qMax(0, width() - 2 * kWindowMargin), qMax(0, height() - 2 * kWindowMargin));
    QSize wanted = m_panel->sizeHint().expandedTo(m_panel->minimumSizeHint());
    if (m_contentWidth > 0) {
        const QMargins margins = m_content->contentsMargins();
        wanted.setWidth(m_contentWidth + margins.left() + margins.right());
    }
    wanted.setWidth(qMin(qMin(wanted.width(), room.width()), m_panel->maximumWidth()));
    wanted.setHeight(qMin(qMin(naturalHeight(wanted.width()), room.height()),
                          qMin(heightLimit(), m_panel->maximumHeight())));
    return QRect(QPoint((width() - wanted.width()) / 2, (height() - wanted.height()) / 2), wanted);
}

void OverlayDialog::setContentWidth(int width)
{
    m_contentWidth = qMax(0, width);
    placePanel();
}

void OverlayDialog::placePanel()
{
    watchScrolledContent();
    shareGrowth();
    // A second round measures the content at the width the first one gave
    // (a shown card lays its content out at once when resized); heights are
    // measured from hints, so the rounds end.
    for (int round = 0; round < 2; ++round) {
        const QRect target = panelGeometry();
        if (m_panel->geometry() == target)
            break;
        const bool widthChanged = m_panel->width() != target.width();
        m_panel->setGeometry(target);
        if (!widthChanged)
            break;
    }
}

void OverlayDialog::shareGrowth()
{
    // The height the card takes past its content's hints goes to the scroll
    // areas that need it, each its own share: their stretch in the layout
    // that holds them is what they need (their own stretch once they need
    // nothing more).
    for (QAbstractScrollArea *area : outerScrollAreas(m_panel)) {
        int index = -1;
        QBoxLayout *box = boxHolding(area->parentWidget() ? area->parentWidget()->layout() : nullptr, area, &index);
        if (!box)
            continue;
        if (!area->property(kOwnStretch).isValid())
            area->setProperty(kOwnStretch, box->stretch(index));
        const int growth = growthOf(area);
        const int stretch = growth > 0 ? growth : area->property(kOwnStretch).toInt();
        if (box->stretch(index) != stretch)
            box->setStretch(index, stretch);
    }
}

void OverlayDialog::watchScrolledContent()
{
    for (QAbstractScrollArea *area : m_panel->findChildren<QAbstractScrollArea *>()) {
        if (area->property(kWatched).toBool() || !growsWithContent(area))
            continue;
        area->setProperty(kWatched, true);
        // A scrolling column's content changing its hints is told to the
        // viewport it lies in; an item view's rows are told by its model.
        area->viewport()->installEventFilter(this);
        if (auto *view = qobject_cast<QAbstractItemView *>(area)) {
            if (QAbstractItemModel *model = view->model()) {
                const auto later = [this] { QTimer::singleShot(0, this, &OverlayDialog::placePanel); };
                connect(model, &QAbstractItemModel::rowsInserted, this, later);
                connect(model, &QAbstractItemModel::rowsRemoved, this, later);
                connect(model, &QAbstractItemModel::modelReset, this, later);
                connect(model, &QAbstractItemModel::layoutChanged, this, later);
            }
        }
    }
}

bool OverlayDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The card follows its content: an error line shown later makes it taller.
    // So does it when what a scroll area in it holds changes.
    if (event->type() == QEvent::LayoutRequest
        && (watched == m_panel
            || (watched->parent() && watched->parent()->property(kWatched).toBool() && isVisible())))
        placePanel();
    if (m_anchor && watched == m_anchor->window() && isVisible()
        && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        coverAnchorWindow();
    return QDialog::eventFilter(watched, event);
}

void OverlayDialog::showEvent(QShowEvent *event)
{
    coverAnchorWindow();
    placePanel();
    QDialog::showEvent(event);
}

void OverlayDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    placePanel();
}

void OverlayDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 82));
}

void OverlayDialog::mousePressEvent(QMouseEvent *event)
{
    if (!m_panel->geometry().contains(event->position().toPoint())) {
        event->accept();
        if (m_dismissible)
            reject();
        return;
    }
    QDialog::mousePressEvent(event);
}
