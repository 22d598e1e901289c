/*
 * Wraps items into rows within a given width. Measuring and placing share one pass, arrange():
 * heightForWidth() runs it without moving anything, setGeometry() runs it to place the items, so
 * the height reported for a width matches the rows drawn in it. The layout owns its items and
 * deletes those still held when it is destroyed.
 */
#include "screens/organization/flow_layout.h"

#include <QWidget>

FlowLayout::FlowLayout(QWidget *parent, int gap)
    : QLayout(parent)
    , m_gap(gap)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    // Returning nullptr for a bad index is also what ends the destructor's loop.
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    // The widest and tallest single item set the minimum, so the layout can shrink to one column.
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (QLayoutItem *item : m_items) {
        if (item->widget() && item->widget()->isHidden())
            continue;
        QSize hint = item->sizeHint();
        // An item wider than the row takes the row's width (and the height
        // its text needs there when it wraps).
        if (hint.width() > area.width()) {
            hint.setWidth(qMax(area.width(), item->minimumSize().width()));
            if (item->hasHeightForWidth())
                hint.setHeight(qMax(hint.height(), item->heightForWidth(hint.width())));
        }
        // The first item of a row never wraps, so no row stays empty. right() is x + width - 1,
        // hence the + 1. In width 100 with gap 8, items of 40 and 50 end at 98 and share a row; a
        // third of 30 would start at 106 and wraps.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + m_gap;
            rowHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_gap;
        rowHeight = qMax(rowHeight, hint.height());
    }
    return y + rowHeight - rect.y() + contentsMargins().bottom();
}
