#pragma once

// The tables of the warehouse catalog pages: a model of rows as the store
// returns them, columns that turn a row into a cell, and a delegate that draws
// the buttons of a cell (actions, "EN CAMPO", checklist and observation) and
// reports which one was pressed. One view per page, no widget per cell: the
// icon buttons are drawn with the look of `WarehouseActionButton`, and the one
// under the mouse moves its colours the way that widget does.

#include "data/sqlite.h"
#include "screens/warehouse/warehouse_action_button.h"
#include "widgets/list_table.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QList>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

// A button drawn in a cell. Icon buttons show their label as tooltip;
// outlined and text buttons show it.
struct CatalogButton
{
    enum class Kind { Icon, Outlined, Text };
    QString key;   // the action it runs
    QString label; // tooltip of an icon button, text of the others
    QString icon;  // icon name, may be empty for outlined buttons
    Kind kind = Kind::Icon;
    bool destructive = false;
};

struct CatalogCell
{
    QString text;
    bool bold = false;
    bool centred = false;
    int maxLines = 1;
    QColor colour; // invalid: the page's text colour
    QString toolTip;
    QString icon; // an icon drawn instead of the text when set
    QList<CatalogButton> buttons;
    // As drawn (CatalogTableModel::drawnCell): the line under the text that
    // holds the columns folded into it, and the buttons at the cell's right
    // end rather than after the text.
    QString second;
    bool buttonsRight = false;
};

// An available quantity's cell: below zero (dispatched on two nodes beyond
// what is registered) bold in the error colour, what is missing in its tooltip.
CatalogCell availabilityCell(CatalogCell cell, const QVariant &available);

// A column: its title, wanted width and cell, and how the table shares its
// width with it (listTable: the name takes the spare width, numbers are
// right-aligned, actions keep the width their buttons need; below the compact
// width only the essential columns show, the rest of a row a tap away).
struct CatalogColumn
{
    QString title;
    int width = 140;
    std::function<CatalogCell(const Row &)> cell;
    listTable::Role role = listTable::Role::Text;
    bool essential = false;
    // Among the columns that may fold under the name, the lower folds first.
    int keep = 0;
};

class CatalogTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setContent(const QList<CatalogColumn> &columns, const QList<Row> &rows);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    const Row &row(int index) const { return m_rows.at(index); }
    const QList<Row> &rows() const { return m_rows; }
    const QList<CatalogColumn> &columns() const { return m_columns; }
    // The cell as drawn; worked out the first time it is asked for (the view
    // asks only for the rows it shows), then kept until the next refresh.
    const CatalogCell &cell(int row, int column) const;

    // The cell as drawn with the view's fit: the name with the columns folded
    // into its second line, an actions cell gathered into one "⋮" button.
    CatalogCell drawnCell(int row, int column) const;
    static inline const QString kMenuKey = QStringLiteral("actionsMenu");
    // How the view shares its width now (told by listTable::fit).
    void setFit(const listTable::Fit &fit);
    const listTable::Fit &fit() const { return m_fit; }
    int nameColumn() const;
    // "TITLE: text · TITLE: text" of the folded columns holding something.
    QString foldedLine(int row) const;

private:
    QList<CatalogColumn> m_columns;
    listTable::Fit m_fit;
    QList<Row> m_rows;
    mutable QList<QList<CatalogCell>> m_cells; // empty inner list: not worked out yet
};

class QTableView;
class CatalogButtonDelegate;

// A table view set up the way the warehouse pages show their rows: no
// selection or editing, 56 px rows, columns fitted to its width (listTable),
// a sideways bar only when even their floors do not fit and never over the
// last row, thin row separators, the button delegate and the model. Where
// columns are left out, a tap on a row outside its buttons shows the whole
// row ("catalogRowDetails").
struct CatalogTable
{
    QTableView *view = nullptr;
    CatalogTableModel *model = nullptr;
    CatalogButtonDelegate *delegate = nullptr;
};
CatalogTable makeCatalogTable(const QString &objectName);
// The width the buttons of a cell take, paddings included (with its text
// when it has one).
int catalogButtonsWidth(const CatalogCell &cell, const QFontMetrics &metrics);
// The whole row as "TITLE: text" lines, for the row's details.
QString catalogRowText(const CatalogTableModel &model, int row);
// Shows the rows and fits the columns to what they hold (listTable::fit),
// keeping the sideways position.
void showCatalogRows(const CatalogTable &table, const QList<CatalogColumn> &columns,
                     const QList<Row> &rows);

class CatalogButtonDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Follows the mouse over the view's rows so the icon button under it shows
    // its hover and press colours; forgets every state when the rows change.
    void watch(QAbstractItemView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // Where the buttons of a cell lie, in the cell's order.
    static QList<QRect> buttonRects(const QRect &cellRect, const CatalogCell &cell,
                                    const QFontMetrics &metrics);

    // The colours the icon button `button` of a cell is drawn with now.
    ActionButtonColours buttonColours(int row, int column, int button) const;

signals:
    void buttonPressed(int row, const QString &key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // An icon button of the table: its cell and its place in the cell.
    struct Spot
    {
        int row = -1;
        int column = -1;
        int button = -1;
        bool isValid() const { return row >= 0; }
        bool operator==(const Spot &other) const
        {
            return row == other.row && column == other.column && button == other.button;
        }
    };
    struct Moving
    {
        Spot spot;
        ActionColourTransition *transition;
    };

    // The row's buttons as a menu ("catalogActionsMenu") at `at`, closed
    // when the rows change.
    void openMenu(int row, const QList<CatalogButton> &buttons, const QPoint &at);
    Spot iconButtonAt(const QPoint &position) const;
    ActionButtonColours currentColours(const Spot &spot, bool destructive) const;
    void setHovered(const Spot &spot);
    void setPressed(const Spot &spot);
    // Points the hover or press at another button; false when it was there.
    bool moveSpot(Spot &which, const Spot &spot);
    void follow(const Spot &spot);
    void clearStates();
    bool isDestructive(const Spot &spot) const;

    QAbstractItemView *m_view = nullptr;
    std::optional<QPoint> m_mouse; // over the viewport, while it is there
    Spot m_hovered;
    Spot m_pressed;
    // Only buttons away from their resting colours, or on their way back.
    QList<Moving> m_moving;
};
