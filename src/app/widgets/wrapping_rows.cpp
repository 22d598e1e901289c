#include "widgets/wrapping_rows.h"

#include <QListView>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace {

constexpr int kMinimumRowHeight = 40;

// Measures each row at the width of the list's viewport, wrapping its text.
class WrappingRowsDelegate : public QStyledItemDelegate
{
public:
    explicit WrappingRowsDelegate(QListView *list)
        : QStyledItemDelegate(list)
        , m_list(list)
    {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem wrapped = option;
        wrapped.rect.setWidth(qMax(1, m_list->viewport()->width() - 2 * m_list->spacing()));
        wrapped.features |= QStyleOptionViewItem::WrapText;
        QSize size = QStyledItemDelegate::sizeHint(wrapped, index);
        size.setWidth(qMin(size.width(), wrapped.rect.width()));
        // A row a finger can tap, its check box whole: padding above and
        // below the text, never under kMinimumRowHeight.
        size.setHeight(qMax(size.height() + 12, kMinimumRowHeight));
        return size;
    }

private:
    QListView *m_list;
};

} // namespace

void wrapListRows(QListView *list)
{
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideNone);
    list->setResizeMode(QListView::Adjust);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setItemDelegate(new WrappingRowsDelegate(list));
}
