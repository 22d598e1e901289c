#pragma once

// The one way list tables of the program share their width among their
// columns. Every column has a role:
//   - Name: the free text that says what the row is; it takes the width the
//     others leave, wraps or elides (whole on hover) and carries on its second
//     line the columns folded into it;
//   - Text: a short text (code, unit, state, a person), as wide as its widest
//     cell up to `kTextCap` (a longer one elides, whole on hover);
//   - Number: a quantity, as wide as its widest cell, right-aligned (header
//     too);
//   - Actions: the row's buttons, at the width they need, or one "⋮" button
//     opening them as a menu where they do not fit.
// A column is never narrower than its header whole, and one empty in every
// row is as wide as its header. What the columns hold is measured once, when
// the rows are set (`fit`); a resize only shares the width again.
//
// As the table narrows: the name gives way to its floor, then the least
// needed columns fold into the name's second line ("TITLE: text · ..."),
// then the actions gather into their menu, then the short texts narrow
// towards their headers (eliding), then the name to its header; a header is
// never cut (past that the table scrolls sideways). Below `kCompactWidth` a
// table with a name shows cards: the columns marked `card`, the name and the
// actions in the row, the rest on the name's second line ("TITLE: text"), no
// header, the whole row a tap away. From
// `kCompactWidth` up the table never scrolls sideways.

#include <QList>
#include <QObject>
#include <Qt>

#include <functional>

class QModelIndex;
class QTableView;

namespace listTable {

inline constexpr int kCompactWidth = 700;
// The width a name gives way to before other columns fold.
inline constexpr int kNameFloor = 180;
// The widest a Text column is made: a longer text elides, whole on hover.
inline constexpr int kTextCap = 240;
// The width of the "⋮" button that opens a row's actions, with its paddings.
inline constexpr int kMenuWidth = 52;

enum class Role { Text, Name, Number, Actions };

struct Column
{
    Role role = Role::Text;
    // Never folded: it tells one row from another (a code, a plate, a state).
    bool essential = false;
    // Among the others, the lower folds first (the rightmost first on ties).
    int keep = 0;
    // Measured by `fit` from what the column holds: its header whole, and its
    // widest cell with the cell's paddings (0: empty in every row).
    int header = 0;
    int content = 0;
    // Actions: whether more than one button may gather into a menu.
    bool menu = false;
    // Kept in the row of a card (below `kCompactWidth`) beside the name and
    // the actions, where every other column folds under the name.
    bool card = false;
};

// How the columns share a width.
struct Fit
{
    QList<int> widths; // 0 for a column folded
    QList<int> folded; // the columns shown on the name's second line
    QList<int> menus;  // the actions columns shown as one "⋮" button
    bool compact = false;
    bool operator==(const Fit &other) const = default;
};

// The width a column asks for in a table that has room.
int wanted(const Column &column);
// The least width of a column before what it shows is cut.
int least(const Column &column);
// How `columns` (measured) share `available` pixels.
Fit fitColumns(const QList<Column> &columns, int available);

// How a cell and header of the role lay their text.
Qt::Alignment alignment(Role role);

// A cell's content width (paddings included) as `fit` measures it.
using CellWidth = std::function<int(const QModelIndex &)>;

// Measures what the view's columns hold (every row the model holds, headers
// as the header draws them) and keeps the view fitted to its viewport from now
// on: widths set and folded columns hidden at every resize of the viewport,
// `changed` told (before the repaint) whenever the folded or menu columns
// change. `cellWidth` measures a cell; by default its display text in the
// view's font with the style's margins. Call it again when the rows change.
void fit(QTableView *view, const QList<Column> &columns, const CellWidth &cellWidth = {},
         const std::function<void(const Fit &)> &changed = {});

// The columns the view was last fitted with (measured), and how they share
// its width now.
QList<Column> columnsOf(const QTableView *view);
Fit fitOf(const QTableView *view);
// Whether the view shows cards (below `kCompactWidth`).
bool isCompact(const QTableView *view);

// Keeps a view laid inside a card as tall as its rows (its header when shown,
// a sideways bar when shown), so it never scrolls up and down on its own:
// followed at every resize and whenever the header shows or hides.
void keepRowsInView(QTableView *view);

} // namespace listTable
