#include "screens/warehouse/catalog_table.h"

#include "screens/shell/shell_icons.h"
#include "widgets/theme.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {

// The table keeps a strip under its last row so the sideways bar never covers it.
class CatalogTableView : public QTableView
{
public:
    CatalogTableView() { setViewportMargins(0, 0, 0, 14); }
};

constexpr int kIconButton = 36;
constexpr int kGap = 6;
constexpr int kPadding = 8;

QColor buttonColour(const CatalogButton &button)
{
    return button.destructive ? theme::error : theme::primary;
}

int buttonWidth(const CatalogButton &button, const QFontMetrics &metrics)
{
    if (button.kind == CatalogButton::Kind::Icon)
        return kIconButton;
    const int iconSpace = button.icon.isEmpty() ? 0 : 22;
    return metrics.horizontalAdvance(button.label) + 24 + iconSpace;
}

// A few icons the shell does not draw.
void drawGlyph(QPainter *painter, const QString &name, const QRect &box, const QColor &colour)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 2);
    painter->setPen(pen);
    const QRectF r = QRectF(box).adjusted(3, 3, -3, -3);
    if (name == QLatin1String("add")) {
        painter->drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
        painter->drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
    } else if (name == QLatin1String("edit")) {
        painter->drawLine(r.bottomLeft(), r.topRight());
        painter->drawLine(QPointF(r.left(), r.bottom()), QPointF(r.left() + 4, r.bottom()));
    } else if (name == QLatin1String("delete") || name == QLatin1String("remove")) {
        painter->drawRect(r.adjusted(2, 3, -2, 0));
        painter->drawLine(QPointF(r.left(), r.top() + 1), QPointF(r.right(), r.top() + 1));
        if (name == QLatin1String("remove"))
            painter->drawLine(QPointF(r.left() + 4, r.center().y() + 1),
                              QPointF(r.right() - 4, r.center().y() + 1));
    } else if (name == QLatin1String("warning") || name == QLatin1String("error") ||
               name == QLatin1String("error_outline")) {
        QPainterPath path;
        if (name == QLatin1String("warning")) {
            path.moveTo(r.center().x(), r.top());
            path.lineTo(r.bottomRight());
            path.lineTo(r.bottomLeft());
            path.closeSubpath();
        } else {
            path.addEllipse(r);
        }
        if (name == QLatin1String("error_outline"))
            painter->drawPath(path);
        else
            painter->fillPath(path, colour);
        painter->setPen(QPen(name == QLatin1String("error_outline") ? colour : QColor(Qt::white), 2));
        painter->drawLine(QPointF(r.center().x(), r.top() + r.height() * 0.3),
                          QPointF(r.center().x(), r.top() + r.height() * 0.62));
        painter->drawPoint(QPointF(r.center().x(), r.top() + r.height() * 0.8));
    } else if (name == QLatin1String("check")) {
        QPainterPath path;
        path.addEllipse(r);
        painter->fillPath(path, colour);
        painter->setPen(QPen(Qt::white, 2));
        painter->drawLine(QPointF(r.left() + r.width() * 0.28, r.center().y()),
                          QPointF(r.left() + r.width() * 0.45, r.bottom() - r.height() * 0.3));
        painter->drawLine(QPointF(r.left() + r.width() * 0.45, r.bottom() - r.height() * 0.3),
                          QPointF(r.right() - r.width() * 0.25, r.top() + r.height() * 0.3));
    } else if (name == QLatin1String("maintenance")) {
        painter->drawEllipse(r.adjusted(3, 3, -3, -3));
        painter->drawLine(r.topLeft(), r.center());
    } else if (name == QLatin1String("visibility")) {
        painter->drawEllipse(r.adjusted(0, r.height() * 0.25, 0, -r.height() * 0.25));
        painter->drawEllipse(QRectF(r.center().x() - 2.5, r.center().y() - 2.5, 5, 5));
    } else if (name == QLatin1String("comment")) {
        painter->drawRoundedRect(r.adjusted(0, 0, 0, -4), 3, 3);
    } else {
        painter->drawPixmap(box, shellIcons::pixmap(name, box.width(), colour));
    }
    painter->restore();
}

} // namespace

// --- Model ------------------------------------------------------------------------

void CatalogTableModel::setContent(const QList<CatalogColumn> &columns, const QList<Row> &rows)
{
    beginResetModel();
    m_columns = columns;
    m_rows = rows;
    m_cells.clear();
    m_cells.resize(rows.size());
    endResetModel();
}

int CatalogTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CatalogTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

const CatalogCell &CatalogTableModel::cell(int row, int column) const
{
    QList<CatalogCell> &cells = m_cells[row];
    if (cells.isEmpty()) {
        cells.reserve(m_columns.size());
        for (const CatalogColumn &c : m_columns)
            cells.append(c.cell(m_rows.at(row)));
    }
    return cells.at(column);
}

QVariant CatalogTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_cells.size())
        return {};
    const CatalogCell &c = cell(index.row(), index.column());
    switch (role) {
    case Qt::DisplayRole:
        return c.text;
    case Qt::ToolTipRole:
        return c.toolTip.isEmpty() ? QVariant() : QVariant(c.toolTip);
    case Qt::TextAlignmentRole:
        return int((c.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant CatalogTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < m_columns.size())
        return m_columns.at(section).title;
    return {};
}

// --- Delegate ---------------------------------------------------------------------

QList<QRect> CatalogButtonDelegate::buttonRects(const QRect &cellRect, const CatalogCell &cell,
                                                const QFontMetrics &metrics)
{
    QList<QRect> rects;
    if (cell.buttons.isEmpty())
        return rects;
    // Buttons follow the text (when there is one) and wrap onto a second line
    // only when the cell is too narrow.
    int x = cellRect.left() + kPadding;
    if (!cell.text.isEmpty()) {
        const int textWidth = std::min(metrics.horizontalAdvance(cell.text),
                                       cellRect.width() - kPadding * 2 - kIconButton - kGap);
        x += std::max(0, textWidth) + kGap;
    }
    const int height = kIconButton;
    const int y = cellRect.center().y() - height / 2;
    for (const CatalogButton &button : cell.buttons) {
        const int width = buttonWidth(button, metrics);
        rects.append(QRect(x, y, width, height));
        x += width + kGap;
    }
    return rects;
}

void CatalogButtonDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    const auto *model = qobject_cast<const CatalogTableModel *>(index.model());
    if (!model) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const CatalogCell &cell = model->cell(index.row(), index.column());
    painter->save();
    painter->setClipRect(option.rect);
    QFont font = option.font;
    font.setBold(cell.bold);
    painter->setFont(font);
    const QFontMetrics metrics(font);
    const QRect inner = option.rect.adjusted(kPadding, 4, -kPadding, -4);
    if (!cell.icon.isEmpty()) {
        const int left = cell.centred ? inner.center().x() - 11 : inner.left();
        const QRect box(left, inner.center().y() - 11, 22, 22);
        drawGlyph(painter, cell.icon, box, cell.colour.isValid() ? cell.colour : theme::primary);
    } else if (!cell.text.isEmpty()) {
        const int reserved = cell.buttons.isEmpty() ? 0 : kIconButton + kGap;
        QRect textRect = inner.adjusted(0, 0, -reserved, 0);
        if (!cell.buttons.isEmpty())
            textRect.setWidth(std::min(textRect.width(), metrics.horizontalAdvance(cell.text)));
        painter->setPen(cell.colour.isValid() ? cell.colour : theme::onSurface);
        // Up to maxLines lines, the last one cut with an ellipsis.
        const int lineHeight = metrics.lineSpacing();
        const int lines = std::max(1, std::min(cell.maxLines, textRect.height() / lineHeight));
        QString shown = cell.text;
        if (lines == 1) {
            shown = metrics.elidedText(cell.text, Qt::ElideRight, textRect.width());
            painter->drawText(textRect,
                              int((cell.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter),
                              shown);
        } else {
            const QRect bounded(textRect.left(), textRect.center().y() - lines * lineHeight / 2,
                                textRect.width(), lines * lineHeight);
            const QRect needed = metrics.boundingRect(bounded, Qt::TextWordWrap, shown);
            if (needed.height() > bounded.height()) {
                // Drop words until the text plus the ellipsis fits.
                while (!shown.isEmpty() &&
                       metrics.boundingRect(bounded, Qt::TextWordWrap, shown + QStringLiteral("…"))
                               .height() > bounded.height())
                    shown.chop(1);
                shown += QStringLiteral("…");
            }
            painter->drawText(bounded,
                              int((cell.centred ? Qt::AlignHCenter : Qt::AlignLeft) |
                                  Qt::AlignVCenter | Qt::TextWordWrap),
                              shown);
        }
    }
    QFont buttonFont = option.font;
    buttonFont.setBold(true);
    painter->setFont(buttonFont);
    const QFontMetrics buttonMetrics(buttonFont);
    const QList<QRect> rects = buttonRects(option.rect, cell, buttonMetrics);
    painter->setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < rects.size(); ++i) {
        const CatalogButton &button = cell.buttons.at(i);
        const QRect &rect = rects.at(i);
        const QColor colour = buttonColour(button);
        if (button.kind == CatalogButton::Kind::Icon) {
            // A 36 px square with rounded corners: red on pale red when it
            // deletes, else the primary colour on its pale container.
            QColor ground = button.destructive ? theme::errorContainer : QColor(0xD2, 0xE4, 0xF5);
            if (!button.destructive)
                ground.setAlphaF(0.45);
            painter->setPen(Qt::NoPen);
            painter->setBrush(ground);
            painter->drawRoundedRect(QRectF(rect), 8, 8);
        } else if (button.kind == CatalogButton::Kind::Outlined) {
            painter->setPen(QPen(theme::outline, 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        }
        int textLeft = rect.left() + 12;
        if (!button.icon.isEmpty()) {
            const int size = 20;
            const QRect box = button.kind == CatalogButton::Kind::Icon
                                  ? QRect(rect.center().x() - size / 2, rect.center().y() - size / 2,
                                          size, size)
                                  : QRect(rect.left() + 10, rect.center().y() - size / 2, size, size);
            drawGlyph(painter, button.icon, box, colour);
            textLeft = box.right() + 4;
        }
        if (button.kind != CatalogButton::Kind::Icon) {
            painter->setPen(colour);
            painter->drawText(QRect(textLeft, rect.top(), rect.right() - textLeft, rect.height()),
                              int(Qt::AlignLeft | Qt::AlignVCenter), button.label);
        }
    }
    painter->restore();
}

bool CatalogButtonDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                        const QStyleOptionViewItem &option,
                                        const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto *catalog = qobject_cast<const CatalogTableModel *>(model);
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (!catalog || mouse->button() != Qt::LeftButton)
        return false;
    const CatalogCell &cell = catalog->cell(index.row(), index.column());
    QFont buttonFont = option.font;
    buttonFont.setBold(true);
    const QList<QRect> rects = buttonRects(option.rect, cell, QFontMetrics(buttonFont));
    for (int i = 0; i < rects.size(); ++i) {
        if (rects.at(i).contains(mouse->position().toPoint())) {
            emit buttonPressed(index.row(), cell.buttons.at(i).key);
            return true;
        }
    }
    return false;
}

bool CatalogButtonDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                      const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const auto *catalog = qobject_cast<const CatalogTableModel *>(index.model());
    if (catalog && event->type() == QEvent::ToolTip) {
        const CatalogCell &cell = catalog->cell(index.row(), index.column());
        QFont buttonFont = option.font;
        buttonFont.setBold(true);
        const QList<QRect> rects = buttonRects(option.rect, cell, QFontMetrics(buttonFont));
        for (int i = 0; i < rects.size(); ++i) {
            if (rects.at(i).contains(event->pos())) {
                QToolTip::showText(event->globalPos(), cell.buttons.at(i).label, view);
                return true;
            }
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

CatalogTable makeCatalogTable(const QString &objectName)
{
    CatalogTable table;
    table.view = new CatalogTableView;
    table.view->setObjectName(objectName);
    table.model = new CatalogTableModel(table.view);
    table.delegate = new CatalogButtonDelegate(table.view);
    QTableView *view = table.view;
    view->setModel(table.model);
    view->setItemDelegate(table.delegate);
    view->setMouseTracking(true);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setFocusPolicy(Qt::NoFocus);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(56);
    view->horizontalHeader()->setStretchLastSection(true);
    view->horizontalHeader()->setHighlightSections(false);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setShowGrid(false);
    view->setStyleSheet(QStringLiteral("QTableView { border: none; background: transparent; } "
                                       "QTableView::item { border-bottom: 1px solid %1; }")
                            .arg(theme::outlineLight.name()));
    return table;
}

void showCatalogRows(const CatalogTable &table, const QList<CatalogColumn> &columns,
                     const QList<Row> &rows)
{
    // The sideways position belongs to the page and survives the new rows.
    const int sideways = table.view->horizontalScrollBar()->value();
    table.model->setContent(columns, rows);
    for (int i = 0; i < columns.size(); ++i)
        table.view->setColumnWidth(i, columns.at(i).width);
    table.view->horizontalScrollBar()->setValue(sideways);
}
