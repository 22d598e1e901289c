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

// A frame that paints its own rounded fill and border. Pages with many cards
// use it instead of a style sheet per frame, which Qt would apply to every
// widget inside it.
class ProgrammeBox : public QFrame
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
// ellipsis when the text needs more; its width follows the column.
class ProgramTableCell : public QWidget
{
    Q_OBJECT
public:
    // maxLines 0: no limit. The cell paints its own ground.
    ProgramTableCell(const QString &text, int maxLines, const QColor &ground = Qt::white,
                     QWidget *parent = nullptr);
    QString text() const { return m_text; }
    // The lines as drawn at the present width.
    QStringList shownLines() const { return linesFor(contentsRect().width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The lines at a width, broken once per width and font: a layout pass
    // asks a cell's height at several widths, and asks again at every pass.
    QStringList linesFor(int width) const;
    QStringList breakLines(int width) const;

    QString m_text;
    int m_maxLines = 0;
    QColor m_ground;
    mutable QHash<int, QStringList> m_lines;
};

// How the orders of a group are shown at a width.
enum class ProgramOrdersForm {
    Cards,      // narrow, without the side-by-side preference: compact cards
    Table,      // the table at the available width
    FixedTable, // side by side on a narrow width: a fixed-width table scrolling sideways
};
ProgramOrdersForm programOrdersFormFor(int width, bool preferHorizontal);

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

private:
    QWidget *buildTable(bool fixedWidth) const;
    QWidget *buildCards() const;
    QWidget *editButton(const WorkOrder &order) const;

    QList<WorkOrder> m_orders;
    QList<ProgramEntry> m_entries;
    bool m_personnel = false;
    std::function<void(const WorkOrder &)> m_onEdit;
};
