#include "widgets/list_table.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPointer>
#include <QStyle>
#include <QTableView>
#include <QTimer>

#include <algorithm>

namespace listTable {

namespace {

const QString kFitterName = QStringLiteral("listTableFitter");

int sumOf(const QList<int> &widths)
{
    int total = 0;
    for (int width : widths)
        total += width;
    return total;
}

int nameColumn(const QList<Column> &columns)
{
    for (int i = 0; i < columns.size(); ++i)
        if (columns.at(i).role == Role::Name)
            return i;
    return -1;
}

// Takes up to `excess` pixels off the shown columns `which` agrees to, each
// down to `floor` of it, in proportion to what each may give; returns what is
// left to take.
int narrow(const QList<Column> &columns, QList<int> &widths, int excess,
           const std::function<bool(const Column &)> &which, const std::function<int(const Column &)> &floor)
{
    if (excess <= 0)
        return excess;
    int room = 0;
    for (int i = 0; i < columns.size(); ++i)
        if (widths.at(i) > 0 && which(columns.at(i)))
            room += std::max(0, widths.at(i) - floor(columns.at(i)));
    if (room <= 0)
        return excess;
    const int taken = std::min(room, excess);
    int left = taken;
    for (int i = 0; i < columns.size(); ++i) {
        if (widths.at(i) <= 0 || !which(columns.at(i)))
            continue;
        const int give = std::max(0, widths.at(i) - floor(columns.at(i)));
        const int share = std::min(left, int(qint64(taken) * give / room));
        widths[i] -= share;
        left -= share;
    }
    // What rounding left over comes off the first columns that can still give.
    for (int i = 0; i < columns.size() && left > 0; ++i) {
        if (widths.at(i) <= 0 || !which(columns.at(i)))
            continue;
        const int give = std::min(left, std::max(0, widths.at(i) - floor(columns.at(i))));
        widths[i] -= give;
        left -= give;
    }
    return excess - taken;
}

// Hands `spare` pixels to the name; without one, to the last column before
// the actions, so the actions keep to the right edge.
void giveSpare(const QList<Column> &columns, QList<int> &widths, int spare)
{
    if (spare <= 0)
        return;
    int taker = nameColumn(columns);
    if (taker >= 0 && widths.at(taker) <= 0)
        taker = -1;
    for (int i = int(columns.size()) - 1; i >= 0 && taker < 0; --i)
        if (widths.at(i) > 0 && columns.at(i).role != Role::Actions)
            taker = i;
    if (taker >= 0)
        widths[taker] += spare;
}

class Fitter : public QObject
{
public:
    explicit Fitter(QTableView *view)
        : QObject(view)
        , m_view(view)
        , m_viewport(view->viewport())
    {
        setObjectName(kFitterName);
        m_viewport->installEventFilter(this);
    }

    void setColumns(const QList<Column> &columns, const std::function<void(const Fit &)> &changed)
    {
        m_columns = columns;
        m_changed = changed;
        m_fit = Fit();
        apply(true);
    }
    const QList<Column> &columns() const { return m_columns; }
    const Fit &current() const { return m_fit; }

    // Shares the viewport's width again (no measuring: the columns keep what
    // `fit` read of them).
    void apply(bool tell = false)
    {
        if (!m_view || !m_viewport)
            return;
        if (!m_view->model()) {
            m_fit = Fit(); // the model is gone: nothing to share
            return;
        }
        // Widths set here may show or hide a scroll bar, which resizes the
        // viewport again: that pass runs once this one is done, never inside it.
        if (m_applying) {
            m_again = true;
            return;
        }
        m_applying = true;
        for (int pass = 0; pass < 3; ++pass) {
            m_again = false;
            share(tell && pass == 0);
            if (!m_again || !m_view || !m_viewport)
                break;
        }
        m_applying = false;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && m_viewport && watched == m_viewport.data())
            apply();
        return false;
    }

private:
    void share(bool tell)
    {
        if (!m_view->model())
            return;
        const int count = std::min<int>(int(m_columns.size()), m_view->model()->columnCount());
        const Fit fit = fitColumns(m_columns.mid(0, count), m_viewport->width());
        const bool changed = tell || fit.folded != m_fit.folded || fit.menus != m_fit.menus
                             || fit.compact != m_fit.compact;
        m_fit = fit;
        if (changed && m_changed)
            m_changed(m_fit);
        for (int i = 0; i < count; ++i) {
            m_view->setColumnHidden(i, fit.widths.at(i) == 0);
            if (fit.widths.at(i) > 0 && m_view->columnWidth(i) != fit.widths.at(i))
                m_view->setColumnWidth(i, fit.widths.at(i));
        }
        // No sideways bar while the columns fit (a pixel of rounding is none).
        const Qt::ScrollBarPolicy sideways =
            sumOf(fit.widths) <= m_viewport->width() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
        if (m_view->horizontalScrollBarPolicy() != sideways)
            m_view->setHorizontalScrollBarPolicy(sideways);
        // Cards show no header.
        const bool cards = fit.compact && !fit.folded.isEmpty();
        if (m_view->horizontalHeader()->isHidden() != cards)
            m_view->horizontalHeader()->setHidden(cards);
        if (changed && m_viewport)
            m_viewport->update();
    }

    QPointer<QTableView> m_view;
    QPointer<QWidget> m_viewport;
    QList<Column> m_columns;
    Fit m_fit;
    std::function<void(const Fit &)> m_changed;
    bool m_applying = false;
    bool m_again = false;
};

// What a header section needs to draw its title whole, as the header measures
// it (bold, with the style's margins), hidden or not.
struct HeaderAccess : QHeaderView
{
    using QHeaderView::sectionSizeFromContents;
};

int headerWidth(const QHeaderView *header, int logical)
{
    const int wanted = (header->*(&HeaderAccess::sectionSizeFromContents))(logical).width();
    return std::clamp(wanted, header->minimumSectionSize(), header->maximumSectionSize());
}

// Holds a view at the height of its rows.
class RowsHeight : public QObject
{
public:
    explicit RowsHeight(QTableView *view)
        : QObject(view)
        , m_view(view)
    {
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        view->horizontalHeader()->installEventFilter(this);
        setObjectName(QStringLiteral("listTableRowsHeight"));
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        if (QAbstractItemModel *model = view->model()) {
            connect(model, &QAbstractItemModel::modelReset, this, [this] { later(); });
            connect(model, &QAbstractItemModel::rowsInserted, this, [this] { later(); });
            connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { later(); });
        }
        later();
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
        case QEvent::LayoutRequest:
            later();
            break;
        default:
            break;
        }
        return false;
    }

private:
    // Once the view has laid out its viewport for what changed: measured
    // inside its own resize, the viewport still has its former size.
    void later()
    {
        if (m_pending)
            return;
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            apply();
        });
    }

    void apply()
    {
        if (!m_view || !m_view->model())
            return;
        // What lies around the rows (frame, header, margins, a sideways bar)
        // as the view lays it out now.
        int height = m_view->height() - m_view->viewport()->height();
        const QHeaderView *rows = m_view->verticalHeader();
        for (int r = 0; r < m_view->model()->rowCount(); ++r)
            height += rows->sectionSize(r);
        if (m_view->height() != height || m_view->minimumHeight() != height)
            m_view->setFixedHeight(height);
    }

    QPointer<QTableView> m_view;
    bool m_pending = false;
};

Fitter *fitterOf(const QTableView *view)
{
    return view ? dynamic_cast<Fitter *>(view->findChild<QObject *>(kFitterName, Qt::FindDirectChildrenOnly))
                : nullptr;
}

} // namespace

int wanted(const Column &column)
{
    switch (column.role) {
    case Role::Text:
        return std::max(column.header, std::min(column.content, kTextCap));
    case Role::Name:
    case Role::Number:
    case Role::Actions:
        break;
    }
    return std::max({1, column.header, column.content});
}

int least(const Column &column)
{
    if (column.role == Role::Name)
        return std::max(column.header, std::min(wanted(column), kNameFloor));
    return wanted(column);
}

Fit fitColumns(const QList<Column> &given, int available)
{
    Fit fit;
    fit.compact = available < kCompactWidth;
    const int name = nameColumn(given);
    // Cards (where some column folds under the name) show no header: a title
    // need not stay whole.
    QList<Column> columns = given;
    const bool cards = fit.compact && name >= 0 && std::any_of(given.cbegin(), given.cend(), [](const Column &c) {
                           return !c.card && (c.role == Role::Text || c.role == Role::Number);
                       });
    if (cards)
        for (Column &column : columns)
            column.header = 0;
    QList<int> &widths = fit.widths;
    for (const Column &column : columns)
        widths.append(wanted(column));
    // The columns that may fold under the name, the least needed first.
    QList<int> foldable;
    for (int i = 0; i < columns.size() && name >= 0; ++i)
        if (!columns.at(i).essential && (columns.at(i).role == Role::Text || columns.at(i).role == Role::Number))
            foldable.append(i);
    std::stable_sort(foldable.begin(), foldable.end(), [&columns](int a, int b) {
        if (columns.at(a).keep != columns.at(b).keep)
            return columns.at(a).keep < columns.at(b).keep;
        return a > b;
    });
    const auto foldAway = [&](int i) {
        widths[i] = 0;
        fit.folded.append(i);
    };
    // Cards: only what the card keeps in the row, the rest under the name.
    for (int i = 0; i < columns.size() && fit.compact && name >= 0; ++i)
        if (!columns.at(i).card && (columns.at(i).role == Role::Text || columns.at(i).role == Role::Number))
            foldAway(i);

    int excess = sumOf(widths) - available;
    const auto done = [&] {
        std::sort(fit.folded.begin(), fit.folded.end());
        giveSpare(columns, widths, -excess);
        return fit;
    };
    if (excess <= 0)
        return done();
    const auto isName = [](const Column &c) { return c.role == Role::Name; };
    // The name gives way to its floor (it wraps or elides, whole on hover) ...
    excess = narrow(columns, widths, excess, isName, [](const Column &c) { return least(c); });
    // ... then the least needed columns fold under it ...
    for (int i : foldable) {
        if (excess <= 0)
            break;
        if (widths.at(i) == 0)
            continue;
        excess -= widths.at(i);
        foldAway(i);
    }
    if (excess <= 0)
        return done();
    // ... then the actions gather into their menu ...
    for (int i = 0; i < columns.size() && excess > 0; ++i) {
        const Column &column = columns.at(i);
        const int menu = std::max(column.header, kMenuWidth);
        if (column.role != Role::Actions || !column.menu || widths.at(i) <= menu)
            continue;
        excess -= widths.at(i) - menu;
        widths[i] = menu;
        fit.menus.append(i);
    }
    if (excess <= 0)
        return done();
    // ... then the short texts narrow to their headers (their cells elide)
    // and the name to its header. A header is never cut: past that the table
    // is wider than its room and scrolls.
    // (A card's own columns, a code, keep their width: the name gives way.)
    const bool compact = fit.compact;
    const auto isText = [compact](const Column &c) { return c.role == Role::Text && !(compact && c.card); };
    excess = narrow(columns, widths, excess, isText, [](const Column &c) { return std::max(1, c.header); });
    excess = narrow(columns, widths, excess, isName,
                    [compact](const Column &c) { return std::max(c.header, compact ? 48 : 1); });
    return done();
}

Qt::Alignment alignment(Role role)
{
    return (role == Role::Number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

void fit(QTableView *view, const QList<Column> &columns, const CellWidth &cellWidth,
         const std::function<void(const Fit &)> &changed)
{
    if (!view)
        return;
    QHeaderView *header = view->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setTextElideMode(Qt::ElideRight);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QList<Column> measured = columns;
    if (const QAbstractItemModel *model = view->model()) {
        const int count = std::min<int>(int(measured.size()), model->columnCount());
        const int rows = model->rowCount();
        // A styled cell keeps the focus frame's margin on each side of its text.
        const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 2;
        const QFontMetrics metrics(view->font());
        for (int c = 0; c < count; ++c) {
            Column &column = measured[c];
            // The header whole, as the header measures it (bold, with its margins).
            column.header = headerWidth(header, c);
            int widest = 0;
            for (int r = 0; r < rows; ++r) {
                const QModelIndex index = model->index(r, c);
                if (cellWidth) {
                    widest = std::max(widest, cellWidth(index));
                    continue;
                }
                const QString text = index.data().toString();
                if (text.isEmpty())
                    continue;
                int line = 0;
                for (const QString &part : text.split(QLatin1Char('\n')))
                    line = std::max(line, metrics.horizontalAdvance(part));
                widest = std::max(widest, line + margin);
            }
            column.content = widest;
        }
    }
    Fitter *fitter = fitterOf(view);
    if (!fitter)
        fitter = new Fitter(view);
    fitter->setColumns(measured, changed);
}

QList<Column> columnsOf(const QTableView *view)
{
    const Fitter *fitter = fitterOf(view);
    return fitter ? fitter->columns() : QList<Column>();
}

Fit fitOf(const QTableView *view)
{
    const Fitter *fitter = fitterOf(view);
    return fitter ? fitter->current() : Fit();
}

bool isCompact(const QTableView *view)
{
    return fitOf(view).compact;
}

void keepRowsInView(QTableView *view)
{
    if (view && !view->findChild<QObject *>(QStringLiteral("listTableRowsHeight"), Qt::FindDirectChildrenOnly))
        new RowsHeight(view);
}

} // namespace listTable
