#pragma once

#include "models/program_entry.h"
#include "models/work_order.h"

#include <QFont>
#include <QFrame>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

// A widget that shows one of several forms of its content by its own width:
// `modeFor(width)` names the form, `build(mode)` makes it. The form is made
// again only when a resize changes the mode. `initialWidth` is the width the
// host expects, so the first form is usually the right one.
class WidthSwitch : public QWidget
{
    Q_OBJECT
public:
    explicit WidthSwitch(QWidget *parent = nullptr);
    void setForms(std::function<int(int)> modeFor, std::function<QWidget *(int)> build,
                  int initialWidth);
    int mode() const { return m_mode; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showMode(int mode);

    std::function<int(int)> m_modeFor;
    std::function<QWidget *(int)> m_build;
    QWidget *m_content = nullptr;
    int m_mode = -1;
};

class QLabel;

// A box that paints its own rounded fill and border. Pages with many cards
// use it instead of a style sheet per frame, which Qt would apply to every
// widget inside it; a plain widget, not a frame, whose making asks the
// application's style sheet for the frame's margins.
class ProgrammeBox : public QWidget
{
    Q_OBJECT
public:
    ProgrammeBox(const QColor &fill, const QColor &border, int radius, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QColor m_border;
    int m_radius;
};

// A label's colour, weight and size set through its palette and font.
void setLabelLook(QLabel *label, const QColor &colour, QFont::Weight weight = QFont::Normal,
                  qreal pointSize = 0);

// A cell text cut to a number of lines, the last shown line ending in an
// ellipsis when the text needs more. The lines are broken once per width:
// a layout pass asks a row's height at several widths, and asks again at
// every pass. Whoever draws the text forgets them when its font changes.
class ProgramCellText
{
public:
    // maxLines 0: no limit.
    ProgramCellText(const QString &text, int maxLines);
    const QString &text() const { return m_text; }
    int maxLines() const { return m_maxLines; }
    QStringList linesFor(int width, const QFont &font) const;
    void forget() const { m_lines.clear(); }

private:
    QStringList breakLines(int width, const QFont &font) const;

    QString m_text;
    int m_maxLines = 0;
    mutable QHash<int, QStringList> m_lines;
};

// The columns of an orders grid as placed at its width: where each starts
// and how wide it is, in the coordinates of its header and rows.
struct ProgramGridColumns
{
    QList<int> x;
    QList<int> width;
};

// The titles of an orders grid, painted by one widget in their columns.
class ProgramTableHeader : public QWidget
{
    Q_OBJECT
public:
    explicit ProgramTableHeader(const QStringList &titles, QWidget *parent = nullptr);
    QStringList titles() const;
    // The least width of each column: its widest word on one line.
    QList<int> leastWidths() const;
    int heightFor(const ProgramGridColumns &columns) const;
    void setColumns(const ProgramGridColumns &columns);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QFont titleFont() const;

    QList<ProgramCellText> m_titles;
    ProgramGridColumns m_columns;
};

// One order of an orders grid, painted by one widget: its cells' texts in
// their columns, the number in bold with the edit control beside it. A cell
// cut to its lines offers its whole text on hover.
class ProgramTableRow : public QWidget
{
    Q_OBJECT
public:
    // `maxLines` per cell, 0 for no limit; the edit control is made a child.
    ProgramTableRow(const QStringList &texts, const QList<int> &maxLines, QWidget *edit,
                    QWidget *parent = nullptr);
    QStringList texts() const;
    // The lines of a cell as drawn at the present columns.
    QStringList shownLines(int column) const;
    // The least width of the number's column: the number whole and the control.
    int leastNumberWidth() const;
    // The least width of a column's cell: a one-line cell's text whole, the
    // widest word of others (a word is never broken).
    int leastWholeWidth(int column) const;
    int heightFor(const ProgramGridColumns &columns) const;
    void setColumns(const ProgramGridColumns &columns);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QFont cellFont(int column) const;
    // Where a cell's text lies: the cell less its padding (and the control).
    QRect textRect(int column) const;
    int textWidth(int column, int columnWidth) const;
    void placeEdit();

    QList<ProgramCellText> m_cells;
    QWidget *m_edit = nullptr;
    ProgramGridColumns m_columns;
};

// The grid of a group's orders: a header and a row per order, laid out in
// shared columns weighted by `weights`, each column at least as wide as its
// title's widest word (and the number's whole). One-pixel rules between the
// cells in the grid's colour.
class ProgramOrdersGrid : public QWidget
{
    Q_OBJECT
public:
    ProgramOrdersGrid(ProgramTableHeader *header, const QList<ProgramTableRow *> &rows,
                      const QList<double> &weights, QWidget *parent = nullptr);
    ProgramTableHeader *header() const { return m_header; }
    const QList<ProgramTableRow *> &rows() const { return m_rows; }
    ProgramGridColumns columnsFor(int width) const;
    // A title's or a row's measures changed (its font): laid out anew.
    void measuresChanged();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    QList<int> leastWidths() const;

    ProgramTableHeader *m_header = nullptr;
    QList<ProgramTableRow *> m_rows;
    QList<double> m_weights;
    mutable QList<int> m_least;
    mutable QHash<int, int> m_heights;
    int m_placedWidth = 0;
};

// How the orders of a group are shown at a width.
enum class ProgramOrdersForm {
    Cards, // narrow: compact cards
    Table, // the table at the available width
};
// The table where it fits whole (every column at least its widest word, so no
// word is broken and nothing scrolls sideways) and the width is a desktop's,
// or a narrower one the window prefers side by side; cards otherwise.
ProgramOrdersForm programOrdersFormFor(int width, bool preferHorizontal, int leastTableWidth = 0);

// The work orders of one programme group: a table with room (or with the
// side-by-side preference), compact cards otherwise. The personnel form, for
// inspector groups, shows who is programmed on each order in place of dates
// and progress. Each order offers "EDITAR OT", handed to `onEditOrder`.
class ProgramOrdersTable : public WidthSwitch
{
    Q_OBJECT
public:
    ProgramOrdersTable(const QList<WorkOrder> &workOrders, const QList<ProgramEntry> &entries,
                       bool showPersonnel, bool preferHorizontal,
                       std::function<void(const WorkOrder &)> onEditOrder, int initialWidth,
                       QWidget *parent = nullptr);
    ProgramOrdersForm form() const { return ProgramOrdersForm(mode()); }
    // The least width at which the table shows every column whole.
    int leastTableWidth() const;

private:
    QWidget *buildTable() const;
    QStringList rowTexts(const WorkOrder &order) const;
    QWidget *buildCards() const;
    QWidget *editButton(const WorkOrder &order) const;

    QList<WorkOrder> m_orders;
    QList<ProgramEntry> m_entries;
    bool m_personnel = false;
    std::function<void(const WorkOrder &)> m_onEdit;
};
