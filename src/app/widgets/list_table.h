#pragma once

// The one way list tables of the program share their width among their
// columns. Every column has a role:
//   - Name: the column that says what the row is; it takes the width the
//     others leave, and gives way after the short texts when the table is
//     narrow;
//   - Text: a short text (code, unit, state), at its own width, narrowed down
//     to a floor before the table scrolls sideways;
//   - Number: a quantity, at its own width, right-aligned (header too);
//   - Actions: the row's buttons, always at the width they need, so they stay
//     in view wherever the other columns can give way.
// Below `kCompactWidth` only the essential columns are shown (a table without
// one marked keeps them all); the page offers the rest of a row on a tap.
// The table scrolls sideways only when even the floors do not fit.

#include <QList>
#include <QObject>
#include <Qt>

class QTableView;

namespace listTable {

inline constexpr int kCompactWidth = 700;
// The least widths a Name and a Text column narrow to.
inline constexpr int kNameFloor = 150;
inline constexpr int kTextFloor = 72;

enum class Role { Text, Name, Number, Actions };

struct Column
{
    Role role = Role::Text;
    int width = 140; // wanted width in pixels
    bool essential = false;
};

// The width of each column in a table `available` pixels wide; 0 for a
// column left out. The shown widths add up to `available` unless even the
// floors are wider.
QList<int> fitWidths(const QList<Column> &columns, int available);

// Whether a table `available` pixels wide leaves columns out.
bool isCompact(const QList<Column> &columns, int available);

// How a cell and header of the role lay their text.
Qt::Alignment alignment(Role role);

// Keeps the view's columns fitted to its viewport from now on: widths set
// and columns hidden as `fitWidths` says at every resize, the sideways bar
// shown only when needed. Calling it again replaces the columns.
void fit(QTableView *view, const QList<Column> &columns);

// The columns the view was last fitted with, and which of them it hides now.
QList<Column> columnsOf(const QTableView *view);

} // namespace listTable
