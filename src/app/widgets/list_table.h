#pragma once

// The one way list tables of the program share their width among their
// columns. Every column has a role:
//   - Name: the column that says what the row is; it takes the width the
//     others leave, narrows to a floor (its text then elides, whole on hover)
//     and carries the folded columns on its second line;
//   - Text: a short text (code, unit, state), at the width of its widest cell
//     up to a cap, never narrower than its header;
//   - Number: a quantity, at its own width, right-aligned (header too);
//   - Actions: the row's buttons, always at the width they need, so they stay
//     in view wherever the other columns can give way.
// Widths are measured once per refresh from what the columns hold (`measure`).
// When the table is narrower than its columns, the name narrows to its floor,
// then the least needed columns (those not essential, from the right) fold
// into the row's second line, then the short texts narrow to their headers.
// Below `kCompactWidth` only the essential columns are shown (a table without
// one marked keeps them all); the page offers the rest of a row on a tap.
// From `kCompactWidth` up the table never scrolls sideways.

#include <QList>
#include <QObject>
#include <Qt>

#include <functional>

class QAbstractItemModel;
class QFont;
class QModelIndex;
class QTableView;

namespace listTable {

inline constexpr int kCompactWidth = 700;
// The least widths a Name and a Text column narrow to.
inline constexpr int kNameFloor = 150;
inline constexpr int kTextFloor = 72;
// The widest a Text column is measured: a longer text elides, whole on hover.
inline constexpr int kTextCap = 260;
// What a cell adds to its text's width on each side.
inline constexpr int kCellPadding = 9;

enum class Role { Text, Name, Number, Actions };

struct Column
{
    Role role = Role::Text;
    int width = 140; // wanted width in pixels
    bool essential = false;
    // The least width: its header whole (0: the role's floor).
    int least = 0;
    // Actions: the width of one button opening them as a menu, for when the
    // buttons do not fit (0: never a menu).
    int menuWidth = 0;
};

struct Fit
{
    QList<int> widths; // 0 for a column folded or left out
    QList<int> folded; // the columns shown on the name's second line
    QList<int> menus;  // the actions columns shown as one button with a menu
    bool operator==(const Fit &other) const = default;
};

// The width of each column in a table `available` pixels wide and the
// columns folded into the row's second line.
Fit fitColumns(const QList<Column> &columns, int available);
// The widths alone.
QList<int> fitWidths(const QList<Column> &columns, int available);

// Whether a table `available` pixels wide leaves columns out.
bool isCompact(const QList<Column> &columns, int available);

// How a cell and header of the role lay their text.
Qt::Alignment alignment(Role role);

// The width a header section needs to draw `title` whole in `font`.
int headerWidth(const QTableView *view, const QString &title);

// The columns sized from what they hold: each at least its header's width,
// a Text or Number column as wide as its widest cell (a Text column up to
// `kTextCap`), a column empty in every row at its header's width. `cellWidth`
// measures a cell's content (without padding); by default its display text
// in the view's font. Actions keep the width they were given. Reads every
// row up to `kMeasuredRows`.
inline constexpr int kMeasuredRows = 2000;
QList<Column> measure(const QTableView *view, QList<Column> columns,
                      const std::function<int(const QModelIndex &)> &cellWidth = {});

// Keeps the view's columns fitted to its viewport from now on: widths set
// and columns hidden as `fitColumns` says at every resize. `changed` is told
// whenever the columns folded into the second line or shown as a menu
// change (before the view repaints). Calling it again replaces the columns.
void fit(QTableView *view, const QList<Column> &columns,
         const std::function<void(const Fit &)> &changed = {});

// The columns the view was last fitted with, and how they are fitted now.
QList<Column> columnsOf(const QTableView *view);
Fit fitOf(const QTableView *view);

} // namespace listTable
