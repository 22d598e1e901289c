#pragma once

// The geometry walk's reading of tables by what they draw: the view's cells
// and its header are painted into a device that keeps every text, picture and
// shape the painter is asked for (where, in which font, which text), as a
// person would see them, whatever the widgets say of themselves.

#include <QList>
#include <QPair>
#include <QSize>
#include <QString>

class QTableView;
class QWidget;

namespace geometryCheck::tables {

using Found = QList<QPair<const QWidget *, QString>>;

// A header section or a cell drawing its text (or a button's picture) past
// its edge, so cut without an ellipsis; a text drawn ending in an ellipsis
// whose whole is not offered on hover (its tooltip). Every row is read, the
// view scrolled to each screenful and put back.
Found drawnFaults(QTableView *view);

// A table whose columns leave a large part of its width unused, or give a
// column (other than the free text that takes the rest) far more than the
// widest text or buttons it draws, header included.
Found shareFaults(QTableView *view);

// The text a widget of our own paints itself, its children left out: a line
// drawn past the widget's edge (cut there), two runs drawn on one baseline
// over each other (one cell's text running under the next), a line ending in
// an ellipsis whose whole is not offered on hover (the tooltip shown where
// the line lies). Empty when the widget draws no text.
Found paintedFaults(QWidget *widget);

// A row's actions (the "ACCIONES" column, or the column the kit's table
// marks as actions) outside the visible viewport, in a window wider than
// 700 px.
Found actionFaults(const QTableView *view, QSize window);

} // namespace geometryCheck::tables
