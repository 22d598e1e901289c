#include "widgets/list_table.h"

#include <QEvent>
#include <QHeaderView>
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

int floorOf(const Column &column)
{
    switch (column.role) {
    case Role::Name:
        return std::min(column.width, kNameFloor);
    case Role::Text:
        return std::min(column.width, kTextFloor);
    case Role::Number:
    case Role::Actions:
        return column.width;
    }
    return column.width;
}

// Takes up to `excess` pixels off the columns of `role`, in proportion to
// what each may give; returns what is left to take.
int narrow(const QList<Column> &columns, QList<int> &widths, Role role, int excess)
{
    int room = 0;
    for (int i = 0; i < columns.size(); ++i)
        if (widths.at(i) > 0 && columns.at(i).role == role)
            room += widths.at(i) - floorOf(columns.at(i));
    if (room <= 0 || excess <= 0)
        return excess;
    const int taken = std::min(room, excess);
    int left = taken;
    int lastShrinkable = -1;
    for (int i = 0; i < columns.size(); ++i) {
        if (widths.at(i) <= 0 || columns.at(i).role != role)
            continue;
        const int give = widths.at(i) - floorOf(columns.at(i));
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
        const int give = std::min(left, widths.at(i) - floorOf(columns.at(i)));
        widths[i] -= give;
        left -= give;
    }
    return excess - taken;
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

    void setColumns(const QList<Column> &columns)
    {
        m_columns = columns;
        apply();
    }
    const QList<Column> &columns() const { return m_columns; }

    void apply()
    {
        const int count = std::min<int>(int(m_columns.size()), m_view->model() ? m_view->model()->columnCount() : 0);
        const QList<int> widths = fitWidths(m_columns.mid(0, count), m_view->viewport()->width());
        for (int i = 0; i < count; ++i) {
            m_view->setColumnHidden(i, widths.at(i) == 0);
            if (widths.at(i) > 0 && m_view->columnWidth(i) != widths.at(i))
                m_view->setColumnWidth(i, widths.at(i));
        }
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

QList<int> fitWidths(const QList<Column> &columns, int available)
{
    const bool compact = available < kCompactWidth;
    QList<int> widths;
    widths.reserve(columns.size());
    int total = 0;
    for (int i = 0; i < columns.size(); ++i) {
        const int width = shown(columns, i, compact) ? std::max(1, columns.at(i).width) : 0;
        widths.append(width);
        total += width;
    }
    if (total <= available) {
        // The spare width goes to the names; without one, to the last column
        // before the actions, so the actions keep to the right edge.
        QList<int> takers;
        for (int i = 0; i < columns.size(); ++i)
            if (widths.at(i) > 0 && columns.at(i).role == Role::Name)
                takers.append(i);
        if (takers.isEmpty()) {
            for (int i = int(columns.size()) - 1; i >= 0 && takers.isEmpty(); --i)
                if (widths.at(i) > 0 && columns.at(i).role != Role::Actions)
                    takers.append(i);
        }
        if (takers.isEmpty())
            return widths;
        int spare = available - total;
        for (int k = 0; k < takers.size(); ++k) {
            const int share = spare / int(takers.size() - k);
            widths[takers.at(k)] += share;
            spare -= share;
        }
        return widths;
    }
    // Too wide: the short texts give way first, then the name, which says
    // what the row is.
    int excess = total - available;
    excess = narrow(columns, widths, Role::Text, excess);
    narrow(columns, widths, Role::Name, excess);
    return widths;
}

Qt::Alignment alignment(Role role)
{
    return (role == Role::Number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

void fit(QTableView *view, const QList<Column> &columns)
{
    if (!view)
        return;
    view->horizontalHeader()->setStretchLastSection(false);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Fitter *fitter = fitterOf(view);
    if (!fitter)
        fitter = new Fitter(view);
    fitter->setColumns(columns);
}

QList<Column> columnsOf(const QTableView *view)
{
    const Fitter *fitter = fitterOf(view);
    return fitter ? fitter->columns() : QList<Column>();
}

} // namespace listTable
