/*
 * Draws catalog rows as a table whose buttons are painted rather than being widgets, and turns
 * mouse input over them into signals. showCatalogRows hands columns and rows to the model,
 * measures the cells and passes the resulting fit back to the model. From then on the delegate
 * paints what drawnCell returns, which is the cached cell reshaped by that fit. Painting, clicks,
 * tooltips, hover and the details dialog get their button positions from buttonRects, so they
 * agree as long as they pass the same cell and bold metrics. The delegate also keeps the hovered
 * and pressed spots and the running colour transitions, and drops them when the model resets.
 * makeCatalogTable wires these parts together and has to run first.
 */
#include "screens/warehouse/catalog_table.h"

#include "screens/warehouse/catalog_texts.h"
#include "widgets/text_dialog.h"
#include "widgets/theme.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTableView>
#include <QToolTip>

namespace {

constexpr int kIconButton = actionButtonLook::kSize;
// The gap and the padding enter both the painted positions and the widths given to the column fit,
// so changing them moves both together.
constexpr int kGap = 6;
constexpr int kPadding = 8;

// The table keeps a strip under its last row so the sideways bar never covers
// it. Where columns are left out, a tap on a row outside its buttons shows the
// whole row.
class CatalogTableView : public QTableView
{
public:
    CatalogTableView()
    {
        setViewportMargins(0, 0, 0, 14);
        connect(this, &QTableView::clicked, this, [this](const QModelIndex &index) { showDetails(index); });
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Stored before the base class runs, because the base handler emits clicked from inside
        // this call and showDetails then reads the position.
        m_release = event->position().toPoint();
        QTableView::mouseReleaseEvent(event);
    }

private:
    void showDetails(const QModelIndex &index)
    {
        const auto *catalog = qobject_cast<const CatalogTableModel *>(model());
        // With neither the compact layout nor folded columns, the row already shows what the
        // dialog would, so the tap does nothing.
        if (!catalog || !index.isValid() || (!catalog->fit().compact && catalog->fit().folded.isEmpty()))
            return;
        // The delegate measures its buttons in bold. Plain metrics here would give narrower
        // rectangles, and a tap near the end of a button with a label would open the details as
        // well as run the action.
        QFont bold = font();
        bold.setBold(true);
        const CatalogCell cell = catalog->drawnCell(index.row(), index.column());
        for (const QRect &rect : CatalogButtonDelegate::buttonRects(visualRect(index), cell, QFontMetrics(bold)))
            if (rect.contains(m_release))
                return; // the button ran its action
        QString title;
        // The first Name column holding text in this row gives the title. Without one, the first
        // column does.
        for (int c = 0; c < catalog->columns().size() && title.isEmpty(); ++c)
            if (catalog->columns().at(c).role == listTable::Role::Name)
                title = catalog->cell(index.row(), c).text;
        if (title.isEmpty())
            title = catalog->cell(index.row(), 0).text;
        // open() returns at once, so the dialog lives on the heap and deletes itself when closed.
        auto *dialog = new TextDialog(this, title, catalogRowText(*catalog, index.row()), 420);
        dialog->setObjectName(QStringLiteral("catalogRowDetails"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    }

    QPoint m_release;
};

using actionButtonLook::drawGlyph;

QColor buttonColour(const CatalogButton &button)
{
    return button.destructive ? theme::error : theme::primary;
}

ActionButtonColours restingColours(bool destructive)
{
    return actionButtonLook::colours(destructive, ActionButtonState::Rest);
}

int buttonWidth(const CatalogButton &button, const QFontMetrics &metrics)
{
    // An icon button has a fixed size whatever its label, which shows only as a tooltip. The
    // others take the label's width plus 24 for the sides and 22 more for an icon: a 60 px label
    // with an icon gives 60 + 24 + 22 = 106.
    if (button.kind == CatalogButton::Kind::Icon)
        return kIconButton;
    const int iconSpace = button.icon.isEmpty() ? 0 : 22;
    return metrics.horizontalAdvance(button.label) + 24 + iconSpace;
}

QFontMetrics boldMetrics(const QFont &font)
{
    QFont bold = font;
    bold.setBold(true);
    return QFontMetrics(bold);
}

} // namespace

// --- Model ------------------------------------------------------------------------

void CatalogTableModel::setContent(const QList<CatalogColumn> &columns, const QList<Row> &rows)
{
    beginResetModel();
    m_columns = columns;
    m_rows = rows;
    // Each row starts with an empty list, which cell() takes as not worked out yet. The fit goes
    // back to its default because its folded and menu entries are column positions, and those of
    // the previous columns could point at the wrong ones here. It all happens inside the reset, so
    // views never see new rows with old cells.
    m_cells.clear();
    m_cells.resize(rows.size());
    m_fit = listTable::Fit();
    endResetModel();
}

void CatalogTableModel::setFit(const listTable::Fit &fit)
{
    // The cached cells hold no trace of the fit: drawnCell and foldedLine apply it on each call.
    // That is why the cache can stay as it is when the fit changes.
    m_fit = fit;
}

int CatalogTableModel::nameColumn() const
{
    for (int c = 0; c < m_columns.size(); ++c)
        if (m_columns.at(c).role == listTable::Role::Name)
            return c;
    // No real column is -1, so the comparisons in drawnCell and data fail and no folded line is
    // added.
    return -1;
}

QString CatalogTableModel::foldedLine(int row) const
{
    QStringList parts;
    for (int c : m_fit.folded) {
        // A column without a title has nothing to stand before its text, so it is left out, as is
        // a position beyond the present columns.
        if (c >= m_columns.size() || m_columns.at(c).title.isEmpty())
            continue;
        const CatalogCell &folded = cell(row, c);
        // A cell without text, such as one showing an icon, is represented by its tooltip.
        // simplified() turns line breaks into spaces, which keeps the result on one line.
        const QString text = (folded.text.isEmpty() ? folded.toolTip : folded.text).simplified();
        // Dashes stand for no value. With "Peso" holding "12 kg" and "Lote" holding "—", the line
        // reads "Peso: 12 kg".
        if (text.isEmpty() || text == QStringLiteral("—") || text == QStringLiteral("---"))
            continue;
        parts.append(m_columns.at(c).title + QStringLiteral(": ") + text);
    }
    return parts.join(QStringLiteral(" · "));
}

CatalogCell CatalogTableModel::drawnCell(int row, int column) const
{
    // A copy, so the reshaping below never reaches the cached cell. openMenu depends on that: it
    // is given the full button list from cell().
    CatalogCell drawn = cell(row, column);
    // A single button stays as it is, since a menu of one entry would only add a tap. The gathered
    // button takes the default kind and so is an icon button that is not destructive, even when
    // one of its actions is.
    if (m_fit.menus.contains(column) && drawn.buttons.size() > 1) {
        drawn.buttons = {CatalogButton{kMenuKey, QStringLiteral("ACCIONES"), QStringLiteral("more_vert")}};
        return drawn;
    }
    if (column == nameColumn() && !m_fit.folded.isEmpty()) {
        drawn.second = foldedLine(row);
        // The buttons move to the right end only when there is a second line. If the folded
        // columns hold nothing, the cell keeps its usual layout with the buttons after the text.
        drawn.buttonsRight = !drawn.second.isEmpty();
    }
    return drawn;
}

int CatalogTableModel::rowCount(const QModelIndex &parent) const
{
    // The rows have no children, so a valid parent reports none. columnCount does the same.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CatalogTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

const CatalogCell &CatalogTableModel::cell(int row, int column) const
{
    // The whole row is worked out on the first request for one of its cells, one call per column.
    // Row and column must be in range, as nothing here checks them. The returned reference points
    // into the cache and is no longer good after the next setContent, so code that may run past a
    // reset needs a copy.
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
    case Qt::ToolTipRole: {
        // A text the cell cuts with an ellipsis is read whole on hover; the
        // name's with the line of the columns folded under it.
        QString tip = c.toolTip.isEmpty() ? c.text : c.toolTip;
        if (index.column() == nameColumn() && !m_fit.folded.isEmpty()) {
            const QString second = foldedLine(index.row());
            if (!second.isEmpty())
                tip += QLatin1Char('\n') + second;
        }
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::TextAlignmentRole:
        // The column's role comes before the cell's own `centred`, so numbers line up down the
        // column.
        if (m_columns.at(index.column()).role == listTable::Role::Number)
            return int(listTable::alignment(listTable::Role::Number));
        return int((c.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant CatalogTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // A title cut to the column's width ends in an ellipsis; the whole title
    // shows under the pointer.
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        && section < m_columns.size())
        return m_columns.at(section).title;
    // The title follows the role of its column. A cell's `centred` plays no part here.
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole && section < m_columns.size())
        return int(listTable::alignment(m_columns.at(section).role));
    return {};
}

// --- Delegate ---------------------------------------------------------------------

QList<QRect> CatalogButtonDelegate::buttonRects(const QRect &cellRect, const CatalogCell &cell,
                                                const QFontMetrics &metrics)
{
    // Expects bold metrics, the font the button labels are drawn in. The rectangles share the
    // coordinates of cellRect and match cell.buttons index for index, which callers use to get
    // from a hit back to its button.
    QList<QRect> rects;
    if (cell.buttons.isEmpty())
        return rects;
    // Buttons follow the text (when there is one), or keep to the cell's right
    // end beside two lines of text.
    int x = cellRect.left() + kPadding;
    if (cell.buttonsRight) {
        int total = kGap * int(cell.buttons.size() - 1);
        for (const CatalogButton &button : cell.buttons)
            total += buttonWidth(button, metrics);
        // QRect::right() is the last pixel inside, hence the + 1. In a cell spanning 0 to 199 with
        // buttons totalling 80, x is 200 - 8 - 80 = 112 and the last button ends at 191, leaving 8
        // px free. When the buttons do not fit, they start at the left padding instead.
        x = std::max(x, cellRect.right() + 1 - kPadding - total);
    } else if (!cell.text.isEmpty()) {
        // Long text is counted only up to the point that still leaves room for one icon button and
        // its gap, the same room paint() reserves. In a very narrow cell this goes below zero, so
        // the next step raises it to 0.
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
    const CatalogCell cell = model->drawnCell(index.row(), index.column());
    painter->save();
    // Buttons wider than their cell would otherwise be drawn over the neighbouring column.
    painter->setClipRect(option.rect);
    QFont font = option.font;
    font.setBold(cell.bold);
    painter->setFont(font);
    const QFontMetrics metrics(font);
    const QRect inner = option.rect.adjusted(kPadding, 4, -kPadding, -4);
    const bool number = model->columns().at(index.column()).role == listTable::Role::Number;
    const Qt::Alignment across = number ? Qt::AlignRight : (cell.centred ? Qt::AlignHCenter : Qt::AlignLeft);
    if (!cell.icon.isEmpty()) {
        // The icon takes the place of the text and follows the same alignment. Its 22 px are also
        // what cellWidth in showCatalogRows counts for an icon cell, so the two have to change
        // together.
        const int left = number ? inner.right() - 22 : cell.centred ? inner.center().x() - 11 : inner.left();
        const QRect box(left, inner.center().y() - 11, 22, 22);
        drawGlyph(painter, cell.icon, box, cell.colour.isValid() ? cell.colour : theme::primary);
    } else if (!cell.second.isEmpty()) {
        // The text on one line, the columns folded under it on the next, each
        // ending in an ellipsis when cut (whole on hover), left of the buttons.
        QFont buttonFont = option.font;
        buttonFont.setBold(true);
        const QList<QRect> rects = buttonRects(option.rect, cell, QFontMetrics(buttonFont));
        // Both lines stop one gap before the first button, or at the padding when the cell has
        // none. The width is held at 0 because the buttons may leave no room at all.
        const int right = rects.isEmpty() ? inner.right() : rects.first().left() - kGap;
        const int width = std::max(0, right - inner.left() + 1);
        QFont plainFont = option.font;
        plainFont.setBold(false);
        const QFontMetrics plainMetrics(plainFont);
        const int first = metrics.lineSpacing();
        // Centres the two lines as one block. With the centre at 27 and two lines of 16 px, the
        // first starts at 27 - 16 = 11 and the second at 27.
        const int top = inner.center().y() - (first + plainMetrics.lineSpacing()) / 2;
        painter->setPen(cell.colour.isValid() ? cell.colour : theme::onSurface);
        painter->drawText(QRect(inner.left(), top, width, first), int(Qt::AlignLeft | Qt::AlignVCenter),
                          metrics.elidedText(cell.text, Qt::ElideRight, width));
        painter->setFont(plainFont);
        painter->setPen(theme::muted);
        painter->drawText(QRect(inner.left(), top + first, width, plainMetrics.lineSpacing()),
                          int(Qt::AlignLeft | Qt::AlignVCenter),
                          plainMetrics.elidedText(cell.second, Qt::ElideRight, width));
    } else if (!cell.text.isEmpty()) {
        const int reserved = cell.buttons.isEmpty() ? 0 : kIconButton + kGap;
        QRect textRect = inner.adjusted(0, 0, -reserved, 0);
        // buttonRects places the buttons after text that starts at the left padding. Shrinking the
        // rectangle to the text keeps a centred or right alignment from pushing it away from
        // there.
        if (!cell.buttons.isEmpty())
            textRect.setWidth(std::min(textRect.width(), metrics.horizontalAdvance(cell.text)));
        painter->setPen(cell.colour.isValid() ? cell.colour : theme::onSurface);
        // Up to maxLines lines, the last one cut with an ellipsis.
        const int lineHeight = metrics.lineSpacing();
        // Limited by the row height as well as by maxLines, and never below one. A 56 px row
        // leaves 48 px inside, so with 16 px lines a cell allowing 4 lines gets 3.
        const int lines = std::max(1, std::min(cell.maxLines, textRect.height() / lineHeight));
        QString shown = cell.text;
        if (lines == 1) {
            shown = metrics.elidedText(cell.text, Qt::ElideRight, textRect.width());
            painter->drawText(textRect, int(across | Qt::AlignVCenter), shown);
        } else {
            const QRect bounded(textRect.left(), textRect.center().y() - lines * lineHeight / 2,
                                textRect.width(), lines * lineHeight);
            // Measured with the same wrapping the drawing below uses, so text that fits is drawn
            // unchanged.
            const QRect needed = metrics.boundingRect(bounded, Qt::TextWordWrap, shown);
            if (needed.height() > bounded.height()) {
                // Drop words until the text plus the ellipsis fits.
                while (!shown.isEmpty() &&
                       metrics.boundingRect(bounded, Qt::TextWordWrap, shown + QStringLiteral("…"))
                               .height() > bounded.height())
                    shown.chop(1);
                // The cut goes one character at a time, so the ellipsis may follow part of a word.
                // If nothing fits, the ellipsis stands alone.
                shown += QStringLiteral("…");
            }
            painter->drawText(bounded, int(across | Qt::AlignVCenter | Qt::TextWordWrap), shown);
        }
    }
    QFont buttonFont = option.font;
    // Labels are bold whatever the cell's own font, which matches the metrics used for hit
    // testing.
    buttonFont.setBold(true);
    painter->setFont(buttonFont);
    const QFontMetrics buttonMetrics(buttonFont);
    const QList<QRect> rects = buttonRects(option.rect, cell, buttonMetrics);
    painter->setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < rects.size(); ++i) {
        const CatalogButton &button = cell.buttons.at(i);
        const QRect &rect = rects.at(i);
        if (button.kind == CatalogButton::Kind::Icon) {
            // The colours come from the button's running transition when it has one, so each
            // repaint shows the current step of the change.
            actionButtonLook::paint(painter, rect, button.icon,
                                    currentColours(Spot{index.row(), index.column(), i},
                                                   button.destructive));
            continue;
        }
        const QColor colour = buttonColour(button);
        if (button.kind == CatalogButton::Kind::Outlined) {
            painter->setPen(QPen(theme::outline, 1));
            painter->setBrush(Qt::NoBrush);
            // The half pixel inset puts the 1 px pen on whole pixels and keeps the outline inside
            // the button's rectangle.
            painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        }
        int textLeft = rect.left() + 12;
        if (!button.icon.isEmpty()) {
            const int size = actionButtonLook::kIconSize;
            const QRect box(rect.left() + 10, rect.center().y() - size / 2, size, size);
            drawGlyph(painter, button.icon, box, colour);
            textLeft = box.right() + 4;
        }
        painter->setPen(colour);
        painter->drawText(QRect(textLeft, rect.top(), rect.right() - textLeft, rect.height()),
                          int(Qt::AlignLeft | Qt::AlignVCenter), button.label);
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
    // Other mouse buttons run no action. Returning false leaves the event to the view.
    if (!catalog || mouse->button() != Qt::LeftButton)
        return false;
    const CatalogCell cell = catalog->drawnCell(index.row(), index.column());
    const QList<QRect> rects = buttonRects(option.rect, cell, boldMetrics(option.font));
    for (int i = 0; i < rects.size(); ++i) {
        if (!rects.at(i).contains(mouse->position().toPoint()))
            continue;
        // The menu is filled from cell(), as the drawn cell holds only the gathered button. Its
        // own key is not reported through buttonPressed while there is a view to open the menu on.
        if (cell.buttons.at(i).key == CatalogTableModel::kMenuKey && m_view)
            openMenu(index.row(), catalog->cell(index.row(), index.column()).buttons,
                     m_view->viewport()->mapToGlobal(rects.at(i).bottomLeft()));
        else
            emit buttonPressed(index.row(), cell.buttons.at(i).key);
        // Marks the event as used, yet the view still emits clicked for this release. That is why
        // showDetails tests the button rectangles again.
        return true;
    }
    return false;
}

void CatalogButtonDelegate::openMenu(int row, const QList<CatalogButton> &buttons, const QPoint &at)
{
    // popup() returns before a choice is made, so the menu belongs to the view and deletes itself
    // on closing. Each action keeps its own copy of the row and key, since `buttons` refers to a
    // list inside the model's cache.
    auto *menu = new QMenu(m_view);
    menu->setObjectName(QStringLiteral("catalogActionsMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const CatalogButton &button : buttons) {
        QAction *action = menu->addAction(button.label);
        action->setData(button.key);
        connect(action, &QAction::triggered, this, [this, row, key = button.key] { emit buttonPressed(row, key); });
    }
    // A row index means nothing once the rows are read again.
    const QPointer<QMenu> guard(menu);
    // The signal comes before the rows change, so the menu is told to close while its row number
    // still holds. With the menu as context, the connection ends when the menu is destroyed.
    connect(m_view->model(), &QAbstractItemModel::modelAboutToBeReset, menu, [guard] {
        if (guard)
            guard->close();
    });
    menu->popup(at);
}

bool CatalogButtonDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                      const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const auto *catalog = qobject_cast<const CatalogTableModel *>(index.model());
    // Over a button its label wins over the cell's tooltip. Anywhere else the base class shows
    // what the model returns for ToolTipRole.
    if (catalog && event->type() == QEvent::ToolTip) {
        const CatalogCell cell = catalog->drawnCell(index.row(), index.column());
        const QList<QRect> rects = buttonRects(option.rect, cell, boldMetrics(option.font));
        for (int i = 0; i < rects.size(); ++i) {
            if (rects.at(i).contains(event->pos())) {
                QToolTip::showText(event->globalPos(), cell.buttons.at(i).label, view);
                return true;
            }
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// --- Hover and press of the icon buttons -------------------------------------------

void CatalogButtonDelegate::watch(QAbstractItemView *view)
{
    // Call this after the view has its model: the reset is connected only to the model set at this
    // moment, and without it hover states would outlive their rows.
    m_view = view;
    // The filter sits on the viewport, because that is the widget that receives the mouse events
    // over the rows.
    view->viewport()->installEventFilter(this);
    if (view->model())
        connect(view->model(), &QAbstractItemModel::modelReset, this,
                &CatalogButtonDelegate::clearStates);
    // Rows sliding under a still mouse change which button it is over.
    const auto underStillMouse = [this] {
        if (m_mouse)
            setHovered(iconButtonAt(*m_mouse));
    };
    // Queued, as is every repaint below: they run from the event loop, where
    // the view is whole, never from inside its teardown.
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, underStillMouse,
            Qt::QueuedConnection);
    connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, underStillMouse,
            Qt::QueuedConnection);
}

ActionButtonColours CatalogButtonDelegate::buttonColours(int row, int column, int button) const
{
    const Spot spot{row, column, button};
    return currentColours(spot, isDestructive(spot));
}

ActionButtonColours CatalogButtonDelegate::currentColours(const Spot &spot, bool destructive) const
{
    // A button without an entry in m_moving is at rest, so its colours need no stored state.
    for (const Moving &moving : m_moving)
        if (moving.spot == spot)
            return moving.transition->current();
    return restingColours(destructive);
}

bool CatalogButtonDelegate::isDestructive(const Spot &spot) const
{
    const auto *catalog = m_view ? qobject_cast<const CatalogTableModel *>(m_view->model()) : nullptr;
    // A spot is just three numbers and may be asked about after the table has shrunk, so each is
    // checked against the present content. One out of range counts as not destructive.
    if (!catalog || spot.row >= catalog->rowCount() || spot.column >= catalog->columnCount())
        return false;
    const CatalogCell cell = catalog->drawnCell(spot.row, spot.column);
    return spot.button < cell.buttons.size() && cell.buttons.at(spot.button).destructive;
}

CatalogButtonDelegate::Spot CatalogButtonDelegate::iconButtonAt(const QPoint &position) const
{
    // Positions here are in viewport coordinates, as indexAt and visualRect expect. An invalid
    // spot means that no icon button lies there: outlined and text buttons have no hover state.
    const QModelIndex index = m_view->indexAt(position);
    const auto *catalog = qobject_cast<const CatalogTableModel *>(m_view->model());
    if (!index.isValid() || !catalog)
        return {};
    const CatalogCell cell = catalog->drawnCell(index.row(), index.column());
    if (cell.buttons.isEmpty())
        return {};
    const QList<QRect> rects =
        buttonRects(m_view->visualRect(index), cell, boldMetrics(m_view->font()));
    for (int i = 0; i < rects.size(); ++i)
        if (cell.buttons.at(i).kind == CatalogButton::Kind::Icon && rects.at(i).contains(position))
            return {index.row(), index.column(), i};
    return {};
}

bool CatalogButtonDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_view || watched != m_view->viewport())
        return QStyledItemDelegate::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove:
        m_mouse = static_cast<QMouseEvent *>(event)->position().toPoint();
        setHovered(iconButtonAt(*m_mouse));
        break;
    case QEvent::MouseButtonPress:
    // Qt sends a double click in place of the second press, so without this case a quick second
    // press would not show as pressed.
    case QEvent::MouseButtonDblClick: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            const Spot spot = iconButtonAt(mouse->position().toPoint());
            // Hover goes first because follow() shows a button as pressed only when it is also the
            // hovered one. A press may arrive with no move before it.
            setHovered(spot);
            setPressed(spot);
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        // Let go before the action runs: it may open a dialog or redraw the rows.
        setPressed({});
        break;
    case QEvent::Leave:
        m_mouse.reset();
        setPressed({});
        setHovered({});
        break;
    default:
        break;
    }
    // The events are only observed. Returning true would keep them from the view, and with them
    // the clicks that run the actions.
    return false;
}

void CatalogButtonDelegate::setHovered(const Spot &spot)
{
    if (!moveSpot(m_hovered, spot))
        return;
    // The hand of a button, as over a standalone one.
    if (spot.isValid())
        m_view->viewport()->setCursor(Qt::PointingHandCursor);
    else
        m_view->viewport()->unsetCursor();
}

void CatalogButtonDelegate::setPressed(const Spot &spot)
{
    moveSpot(m_pressed, spot);
}

bool CatalogButtonDelegate::moveSpot(Spot &which, const Spot &spot)
{
    if (spot == which)
        return false;
    // `which` refers to m_hovered or m_pressed, and follow() reads both. The new value must be in
    // place before either call, and the old spot is kept aside so that its button can be sent back
    // towards rest.
    const Spot before = which;
    which = spot;
    follow(before);
    follow(spot);
    return true;
}

// Starts the button's colours towards its state: pressed while held and under
// the mouse, hovered while under it, else at rest.
void CatalogButtonDelegate::follow(const Spot &spot)
{
    if (!spot.isValid() || !m_view)
        return;
    ActionButtonState state = ActionButtonState::Rest;
    // Sliding off a held button makes it rest although m_pressed still names it. Sliding back on
    // shows it pressed again.
    if (spot == m_hovered)
        state = spot == m_pressed ? ActionButtonState::Pressed : ActionButtonState::Hovered;
    const bool destructive = isDestructive(spot);
    const ActionButtonColours target = actionButtonLook::colours(destructive, state);
    for (const Moving &moving : std::as_const(m_moving)) {
        if (moving.spot == spot) {
            moving.transition->moveTo(target);
            return;
        }
    }
    // With no transition, currentColours already gives the resting colours, so there is nothing to
    // move.
    if (state == ActionButtonState::Rest)
        return;
    auto *transition = new ActionColourTransition(restingColours(destructive), this);
    // Added before moveTo() starts it, so that a repaint or the finished handler can find the
    // entry. There is at most one per button, because the loop above reuses an existing one.
    m_moving.append({spot, transition});
    connect(
        transition, &ActionColourTransition::changed, this,
        [this, spot] {
            if (m_view)
                m_view->viewport()->update(
                    m_view->visualRect(m_view->model()->index(spot.row, spot.column)));
        },
        Qt::QueuedConnection);
    // Back at rest the button needs no transition of its own any more.
    connect(transition, &ActionColourTransition::finished, this, [this, transition, destructive] {
        // Reaching the hover or press colours finishes a transition too. Its entry has to stay
        // then, or currentColours would fall back to the resting colours with the mouse still on
        // the button.
        if (transition->target() != restingColours(destructive))
            return;
        for (qsizetype i = 0; i < m_moving.size(); ++i) {
            if (m_moving.at(i).transition == transition) {
                m_moving.removeAt(i);
                // Deleted later because this runs inside a signal of the transition itself.
                transition->deleteLater();
                return;
            }
        }
    });
    transition->moveTo(target);
}

void CatalogButtonDelegate::clearStates()
{
    for (const Moving &moving : std::as_const(m_moving)) {
        // The transitions live on until the event loop deletes them. Disconnecting first keeps
        // what they emit in the meantime from acting on spots that now name other rows.
        disconnect(moving.transition, nullptr, this, nullptr);
        moving.transition->deleteLater();
    }
    m_moving.clear();
    // m_mouse is kept, since the pointer has not moved: the next scroll or mouse move finds the
    // button now under it.
    m_hovered = {};
    m_pressed = {};
    if (m_view)
        m_view->viewport()->unsetCursor();
}

CatalogTable makeCatalogTable(const QString &objectName)
{
    CatalogTable table;
    // The view has no parent yet, so the caller must place it in a layout or own it. The model and
    // the delegate are its children and go with it.
    table.view = new CatalogTableView;
    table.view->setObjectName(objectName);
    table.model = new CatalogTableModel(table.view);
    table.delegate = new CatalogButtonDelegate(table.view);
    QTableView *view = table.view;
    view->setModel(table.model);
    view->setItemDelegate(table.delegate);
    table.delegate->watch(view);
    // Without tracking, moves arrive only while a mouse button is held, and hovering would show
    // nothing.
    view->setMouseTracking(true);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    // This stops cell editors only. Mouse releases still reach the delegate's editorEvent, which
    // runs the buttons.
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setFocusPolicy(Qt::NoFocus);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(56);
    view->horizontalHeader()->setStretchLastSection(false);
    view->horizontalHeader()->setHighlightSections(false);
    // A title wider than its column ends in an ellipsis (its tooltip holds it whole).
    view->horizontalHeader()->setTextElideMode(Qt::ElideRight);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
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
    // Must come before the measuring below, which reads the new cells. The reset also closes an
    // open actions menu and clears the hover states.
    table.model->setContent(columns, rows);
    QList<listTable::Column> fitted;
    for (const CatalogColumn &column : columns) {
        // One entry per column in the same order, so the positions in the resulting fit can be
        // used directly on the model's columns.
        listTable::Column shaped;
        shaped.role = column.role;
        shaped.essential = column.essential;
        shaped.keep = column.keep;
        shaped.menu = column.role == listTable::Role::Actions;
        // A card keeps the code or plate, which tells rows of like names apart.
        shaped.card = &column == &columns.first();
        fitted.append(shaped);
    }
    // What each cell holds, read once for every row: its widest line (in bold
    // when drawn bold), an icon, or its buttons after its text.
    QFont plainFont = table.view->font();
    plainFont.setBold(false);
    QFont boldFont = plainFont;
    boldFont.setBold(true);
    const QFontMetrics plain(plainFont);
    const QFontMetrics bold(boldFont);
    const CatalogTableModel *model = table.model;
    const auto cellWidth = [model, &plain, &bold](const QModelIndex &index) {
        const CatalogCell &cell = model->cell(index.row(), index.column());
        // Checked in the order buttons, icon, text, as buttons count their text themselves. For
        // text with lines of 40 and 70 px the result is 70 + 16 + 2 = 88.
        if (!cell.buttons.isEmpty())
            return catalogButtonsWidth(cell, bold);
        if (!cell.icon.isEmpty())
            return 22 + 2 * kPadding;
        if (cell.text.isEmpty())
            return 0;
        int widest = 0;
        for (const QString &line : cell.text.split(QLatin1Char('\n')))
            widest = std::max(widest, (cell.bold ? bold : plain).horizontalAdvance(line));
        return widest + 2 * kPadding + 2;
    };
    // Held weakly, so the callback does nothing once the model is gone.
    const QPointer<CatalogTableModel> told(table.model);
    listTable::fit(table.view, fitted, cellWidth, [told](const listTable::Fit &fit) {
        if (told)
            told->setFit(fit);
    });
    // Set only after the fit, because the bar's range depends on the column widths and a value
    // beyond it would be cut.
    table.view->horizontalScrollBar()->setValue(sideways);
}

int catalogButtonsWidth(const CatalogCell &cell, const QFontMetrics &metrics)
{
    if (cell.buttons.isEmpty())
        return 0;
    // Has to mirror the spacing in buttonRects, or a fitted column would clip its buttons. Takes
    // bold metrics. Three buttons of 40 px need 16 + 12 + 120 = 148, and a 50 px text before them
    // adds 50 + 6 for 204.
    int width = kPadding * 2 + kGap * int(cell.buttons.size() - 1);
    for (const CatalogButton &button : cell.buttons)
        width += buttonWidth(button, metrics);
    if (!cell.text.isEmpty())
        width += metrics.horizontalAdvance(cell.text) + kGap;
    return width;
}

QString catalogRowText(const CatalogTableModel &model, int row)
{
    QStringList lines;
    for (int c = 0; c < model.columns().size(); ++c) {
        // Reads the cell before the fit is applied, so folded columns get lines of their own. A
        // cell that has only buttons and no tooltip is skipped as empty.
        const CatalogCell &cell = model.cell(row, c);
        QString text = cell.text.isEmpty() ? cell.toolTip : cell.text;
        text = text.simplified();
        if (text.isEmpty() || model.columns().at(c).title.isEmpty())
            continue;
        lines.append(model.columns().at(c).title + QStringLiteral(": ") + text);
    }
    return lines.join(QLatin1Char('\n'));
}

CatalogCell availabilityCell(CatalogCell cell, const QVariant &available)
{
    const QString oversold = catalogText::oversoldText(available);
    // An empty text means nothing is oversold, and the cell comes back as it was given. Otherwise
    // the bold, colour and tooltip set by the caller are replaced.
    if (!oversold.isEmpty()) {
        cell.bold = true;
        cell.colour = theme::error;
        cell.toolTip = oversold;
    }
    return cell;
}
