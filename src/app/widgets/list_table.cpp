#include "widgets/list_table.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyleOptionHeader>
#include <QTableView>

#include <algorithm>

namespace listTable {

namespace {

const QString kFitterName = QStringLiteral("listTableFitter");

bool shown(const QList<Column> &columns, int index, bool compact)
{
    if (!compact)
        return true;
    const bool anyEssential =
        std::any_of(columns.cbegin(), columns.cend(), [](const Column &c) { return c.essential; });
    return !anyEssential || columns.at(index).essential;
}

int wantedOf(const Column &column)
{
    return std::max({1, column.width, column.least});
}

int floorOf(const Column &column)
{
    switch (column.role) {
    case Role::Name:
        return std::max(column.least, std::min(wantedOf(column), kNameFloor));
    case Role::Text:
        return std::max(column.least, std::min(wantedOf(column), kTextFloor));
    case Role::Number:
    case Role::Actions:
        return wantedOf(column);
    }
    return wantedOf(column);
}

// Takes up to `excess` pixels off the columns of `role`, in proportion to
// what each may give above `floor`; returns what is left to take.
int narrow(const QList<Column> &columns, QList<int> &widths, Role role, int excess,
           const std::function<int(const Column &)> &floor)
{
    int room = 0;
    for (int i = 0; i < columns.size(); ++i)
        if (widths.at(i) > 0 && columns.at(i).role == role)
            room += std::max(0, widths.at(i) - floor(columns.at(i)));
    if (room <= 0 || excess <= 0)
        return excess;
    const int taken = std::min(room, excess);
    int left = taken;
    int lastShrinkable = -1;
    for (int i = 0; i < columns.size(); ++i) {
        if (widths.at(i) <= 0 || columns.at(i).role != role)
            continue;
        const int give = widths.at(i) - floor(columns.at(i));
        if (give <= 0)
            continue;
        const int share = int(qint64(taken) * give / room);
        widths[i] -= share;
        left -= share;
        lastShrinkable = i;
    }
    // What rounding left over comes off the columns that can still give.
    for (int i = lastShrinkable; left > 0 && i >= 0; --i) {
        if (widths.at(i) <= 0 || columns.at(i).role != role)
            continue;
        const int give = std::min(left, widths.at(i) - floor(columns.at(i)));
        widths[i] -= give;
        left -= give;
    }
    return excess - taken;
}

int sumOf(const QList<int> &widths)
{
    int total = 0;
    for (int w : widths)
        total += w;
    return total;
}

// Hands `spare` pixels to the names; without one, to the last column before
// the actions, so the actions keep to the right edge.
void giveSpare(const QList<Column> &columns, QList<int> &widths, int spare)
{
    if (spare <= 0)
        return;
    QList<int> takers;
    for (int i = 0; i < columns.size(); ++i)
        if (widths.at(i) > 0 && columns.at(i).role == Role::Name)
            takers.append(i);
    if (takers.isEmpty()) {
        for (int i = int(columns.size()) - 1; i >= 0 && takers.isEmpty(); --i)
            if (widths.at(i) > 0 && columns.at(i).role != Role::Actions)
                takers.append(i);
    }
    for (int k = 0; k < takers.size(); ++k) {
        const int share = spare / int(takers.size() - k);
        widths[takers.at(k)] += share;
        spare -= share;
    }
}

// Actions that do not fit gather into their menu button; what they free goes
// back to the name. Returns what is left to take.
int gatherActions(const QList<Column> &columns, Fit &fit, int excess)
{
    for (int i = 0; i < columns.size() && excess > 0; ++i) {
        const Column &column = columns.at(i);
        if (column.role != Role::Actions || column.menuWidth <= 0 ||
            fit.widths.at(i) <= column.menuWidth)
            continue;
        excess -= fit.widths.at(i) - column.menuWidth;
        fit.widths[i] = column.menuWidth;
        fit.menus.append(i);
    }
    if (excess < 0) {
        giveSpare(columns, fit.widths, -excess);
        excess = 0;
    }
    return excess;
}

class Fitter : public QObject
{
public:
    Fitter(QTableView *view)
        : QObject(view)
        , m_view(view)
    {
        setObjectName(kFitterName);
        view->viewport()->installEventFilter(this);
    }

    void setColumns(const QList<Column> &columns, const std::function<void(const Fit &)> &changed)
    {
        m_columns = columns;
        m_changed = changed;
        m_fit = Fit();
        if (m_changed)
            m_changed(m_fit);
        apply();
    }
    const QList<Column> &columns() const { return m_columns; }
    const Fit &current() const { return m_fit; }

    void apply()
    {
        const int count = std::min<int>(int(m_columns.size()), m_view->model() ? m_view->model()->columnCount() : 0);
        const Fit fit = fitColumns(m_columns.mid(0, count), m_view->viewport()->width());
        for (int i = 0; i < count; ++i) {
            m_view->setColumnHidden(i, fit.widths.at(i) == 0);
            if (fit.widths.at(i) > 0 && m_view->columnWidth(i) != fit.widths.at(i))
                m_view->setColumnWidth(i, fit.widths.at(i));
        }
        if (fit.folded != m_fit.folded || fit.menus != m_fit.menus) {
            m_fit = fit;
            if (m_changed)
                m_changed(m_fit);
            m_view->viewport()->update();
        }
        m_fit = fit;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_view->viewport() && event->type() == QEvent::Resize)
            apply();
        return false;
    }

private:
    QTableView *m_view;
    QList<Column> m_columns;
    Fit m_fit;
    std::function<void(const Fit &)> m_changed;
};

Fitter *fitterOf(const QTableView *view)
{
    return view ? dynamic_cast<Fitter *>(view->findChild<QObject *>(kFitterName, Qt::FindDirectChildrenOnly))
                : nullptr;
}

} // namespace

bool isCompact(const QList<Column> &columns, int available)
{
    if (available >= kCompactWidth)
        return false;
    return std::any_of(columns.cbegin(), columns.cend(), [](const Column &c) { return c.essential; });
}

Fit fitColumns(const QList<Column> &columns, int available)
{
    const bool compact = available < kCompactWidth;
    Fit fit;
    QList<int> &widths = fit.widths;
    widths.reserve(columns.size());
    bool named = false;
    for (int i = 0; i < columns.size(); ++i) {
        widths.append(shown(columns, i, compact) ? wantedOf(columns.at(i)) : 0);
        named = named || (widths.last() > 0 && columns.at(i).role == Role::Name);
    }
    int excess = sumOf(widths) - available;
    if (excess <= 0) {
        giveSpare(columns, widths, -excess);
        return fit;
    }
    const auto floorAt = [](const Column &c) { return floorOf(c); };
    if (compact) {
        // Only the essentials show: the short texts give way first, then the
        // name, which says what the row is.
        excess = narrow(columns, widths, Role::Text, excess, floorAt);
        excess = narrow(columns, widths, Role::Name, excess, floorAt);
        gatherActions(columns, fit, excess);
        return fit;
    }
    // The name narrows to its floor (it elides, whole on hover) ...
    excess = narrow(columns, widths, Role::Name, excess, floorAt);
    // ... then the least needed columns, from the right, fold into the row's
    // second line under the name, which takes back what they leave ...
    for (int i = int(columns.size()) - 1; i >= 0 && excess > 0 && named; --i) {
        const Column &column = columns.at(i);
        if (widths.at(i) == 0 || column.essential || column.role == Role::Name ||
            column.role == Role::Actions)
            continue;
        excess -= widths.at(i);
        widths[i] = 0;
        fit.folded.prepend(i);
    }
    if (excess < 0) {
        giveSpare(columns, widths, -excess);
        return fit;
    }
    // ... then the short texts narrow down to their headers, and last the
    // name down to its header.
    excess = narrow(columns, widths, Role::Text, excess, floorAt);
    excess = gatherActions(columns, fit, excess);
    narrow(columns, widths, Role::Name, excess,
           [](const Column &c) { return std::max(c.least, std::min(wantedOf(c), 80)); });
    return fit;
}

QList<int> fitWidths(const QList<Column> &columns, int available)
{
    return fitColumns(columns, available).widths;
}

Qt::Alignment alignment(Role role)
{
    return (role == Role::Number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

int headerWidth(const QTableView *view, const QString &title)
{
    const QHeaderView *header = view->horizontalHeader();
    // What the style keeps around a label, read off a wide section.
    QStyleOptionHeader option;
    option.initFrom(header);
    option.orientation = Qt::Horizontal;
    option.rect = QRect(0, 0, 1000, std::max(header->height(), 30));
    option.text = title;
    const QRect label = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header);
    const int margins = std::max(0, option.rect.width() - label.width());
    // Measured bold: a header drawn bold by a style sheet still fits.
    QFont font = header->font();
    font.setBold(true);
    int widest = 0;
    const QFontMetrics metrics(font);
    for (const QString &line : title.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest + margins + 4;
}

QList<Column> measure(const QTableView *view, QList<Column> columns,
                      const std::function<int(const QModelIndex &)> &cellWidth)
{
    const QAbstractItemModel *model = view ? view->model() : nullptr;
    if (!model)
        return columns;
    const QFontMetrics metrics(view->font());
    const int rows = std::min(model->rowCount(), kMeasuredRows);
    const int count = std::min<int>(int(columns.size()), model->columnCount());
    for (int c = 0; c < count; ++c) {
        Column &column = columns[c];
        column.least = headerWidth(view, model->headerData(c, Qt::Horizontal).toString());
        if (column.role == Role::Actions) {
            column.width = std::max(column.width, column.least);
            continue;
        }
        int widest = 0;
        for (int r = 0; r < rows; ++r) {
            const QModelIndex index = model->index(r, c);
            widest =
                std::max(widest, cellWidth ? cellWidth(index)
                                           : metrics.horizontalAdvance(index.data().toString()));
        }
        const int content = widest + 2 * kCellPadding;
        column.width = std::max(column.least,
                                column.role == Role::Text ? std::min(content, kTextCap) : content);
    }
    return columns;
}

void fit(QTableView *view, const QList<Column> &columns,
         const std::function<void(const Fit &)> &changed)
{
    if (!view)
        return;
    view->horizontalHeader()->setStretchLastSection(false);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Fitter *fitter = fitterOf(view);
    if (!fitter)
        fitter = new Fitter(view);
    fitter->setColumns(columns, changed);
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

} // namespace listTable
