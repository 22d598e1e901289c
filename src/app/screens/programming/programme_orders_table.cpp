/*
 * Shows work orders as a painted grid where the width allows it and as stacked cards where it does
 * not. WidthSwitch asks for the form at each resize and rebuilds its content when the answer
 * changes; ProgramOrdersTable supplies that choice and both builders. In the grid,
 * ProgramOrdersGrid derives one set of columns from the weights and the least widths of header and
 * rows, then places those parts, which paint their own cells. Lines, least widths and heights are
 * cached, so a font change must reach measuresChanged to drop them.
 */
#include "screens/programming/programme_orders_table.h"
#include "models/display_format.h"

#include "screens/organization/flow_layout.h"
#include "screens/programming/programme_groups.h"
#include "widgets/icons.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextLayout>
#include <QToolTip>
#include <QHelpEvent>
#include <QVBoxLayout>

#include <cmath>

// --- WidthSwitch --------------------------------------------------------------------

WidthSwitch::WidthSwitch(QWidget *parent)
    : QWidget(parent)
{
    // showMode adds each form to this layout, so it has to exist before setForms is called.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void WidthSwitch::setForms(std::function<int(int)> modeFor, std::function<QWidget *(int)> build,
                           int initialWidth)
{
    m_modeFor = std::move(modeFor);
    m_build = std::move(build);
    // Builds the first form at once for an expected width, without comparing modes; the first real
    // resize corrects the choice if the guess was wrong. Whatever the builder reads must therefore
    // be ready before this call.
    showMode(m_modeFor(initialWidth));
}

void WidthSwitch::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Resizes can come before setForms has given a function to ask, and a width of zero says
    // nothing about which form fits.
    if (m_modeFor && event->size().width() > 0) {
        const int mode = m_modeFor(event->size().width());
        if (mode != m_mode)
            showMode(mode);
    }
}

void WidthSwitch::showMode(int mode)
{
    // Set before the build, so that a resize arriving while the forms are swapped is compared with
    // the new mode.
    m_mode = mode;
    if (m_content) {
        // Hiding takes the old form out of the layout's sums at once. Its deletion waits for the
        // event loop, because the swap runs inside a resize and events for the old widgets may
        // still be under way.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = m_build(mode);
    layout()->addWidget(m_content);
}

// --- ProgrammeBox -------------------------------------------------------------------

ProgrammeBox::ProgrammeBox(const QColor &fill, const QColor &border, int radius, QWidget *parent)
    : QWidget(parent)
    , m_fill(fill)
    , m_border(border)
    , m_radius(radius)
{
}

void ProgrammeBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(m_border.isValid() ? QPen(m_border, 1) : QPen(Qt::NoPen));
    painter.setBrush(m_fill);
    // A pen one pixel wide is centred on its path, so half a pixel inwards keeps the whole outline
    // inside the widget. An invalid border colour draws no outline.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
}

void setLabelLook(QLabel *label, const QColor &colour, QFont::Weight weight, qreal pointSize)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    QFont font = label->font();
    font.setWeight(weight);
    // A size of zero or less keeps the label's own size.
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    label->setFont(font);
}

// --- Grid of orders ----------------------------------------------------------------

namespace {

// The colour of the rules. No line is drawn: each part fills itself with this colour and paints
// its cells over it, leaving gaps one pixel wide.
const QColor kGridRule(0xD8, 0xE5, 0xF0);
const QColor kHeaderGround(0xF1, 0xF6, 0xFA);
const QColor kCellInk(0x1F, 0x2D, 0x3D);
// A cell's padding around its text.
constexpr int kPadX = 6;
constexpr int kPadY = 5;
// The edit control beside an order's number, and its room on the right.
constexpr int kEditSide = 26;
constexpr int kEditRight = 2;

// The least width of a cell of a column other than the number's: a cell of
// one line (a date, the progress) is short and read whole (cut, "17/12/20…"
// says nothing); others wrap between words, never inside one.
int leastCellWidth(const QString &text, int maxLines, const QFontMetrics &metrics)
{
    // With words 25 and 70 pixels wide, a cell that may wrap needs 70 + 12 + 1 = 83 pixels, while
    // a cell of one line needs the full text plus the same 13. An empty text still asks for those
    // 13.
    int least = 0;
    if (maxLines == 1) {
        least = metrics.horizontalAdvance(text);
    } else {
        for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            least = std::max(least, metrics.horizontalAdvance(word));
    }
    return least + 2 * kPadX + 1;
}

// Draws a cell's lines from the top of `area`, one line spacing each.
void drawLines(QPainter &painter, const QRect &area, const QStringList &lines, int spacing)
{
    int y = area.top();
    for (const QString &line : lines) {
        painter.drawText(QRect(area.left(), y, area.width(), spacing), Qt::AlignLeft | Qt::AlignVCenter,
                         line);
        y += spacing;
    }
}

int cellHeight(qsizetype lines, const QFont &font)
{
    // An empty cell has no lines but keeps the height of one. Two lines at a spacing of 15 give 30
    // + 10 = 40.
    return int(std::max<qsizetype>(1, lines)) * QFontMetrics(font).lineSpacing() + 2 * kPadY;
}

// A part of the grid whose font changed: its texts' lines are measured
// again, and the grid's widths and heights with them.
void fontChanged(const QList<ProgramCellText> &texts, QWidget *part)
{
    // The kept lines are found by width alone, so nothing else would tell that they belong to the
    // old font.
    for (const ProgramCellText &text : texts)
        text.forget();
    // A part not yet handed to a grid has nobody to tell; the grid measures it later anyway.
    if (auto *grid = qobject_cast<ProgramOrdersGrid *>(part->parentWidget()))
        grid->measuresChanged();
}

// The whole texts of a title or row's cells, in order.
QStringList wholeTexts(const QList<ProgramCellText> &cells)
{
    QStringList texts;
    for (const ProgramCellText &cell : cells)
        texts.append(cell.text());
    return texts;
}

} // namespace

ProgramCellText::ProgramCellText(const QString &text, int maxLines)
    : m_text(text)
    , m_maxLines(maxLines)
{
}

// The cache does not know the font, so a cell must be asked with the same font until forget() is
// called. The measuring and the painting code both take it from titleFont() or cellFont() for that
// reason.
QStringList ProgramCellText::linesFor(int width, const QFont &font) const
{
    const auto known = m_lines.constFind(width);
    if (known != m_lines.constEnd())
        return *known;
    // A window resized by dragging passes through many widths.
    if (m_lines.size() >= 16)
        m_lines.clear();
    return *m_lines.insert(width, breakLines(width, font));
}

QStringList ProgramCellText::breakLines(int width, const QFont &font) const
{
    QStringList lines;
    // An empty text has no lines. A text with no room at all comes back whole as one line, since
    // there is no width to break it at.
    if (m_text.isEmpty() || width <= 0)
        return m_text.isEmpty() ? lines : QStringList{m_text};
    const QFontMetrics metrics(font);
    QTextLayout layout(m_text, font);
    QTextOption option;
    // Breaks fall between words; a word is split just when it is wider than the line by itself.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(m_text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    if (m_maxLines > 0 && lines.size() > m_maxLines) {
        // The last shown line takes the rest of the text and is cut with "…".
        qsizetype start = 0;
        // The lines still carry their trailing spaces, so their sizes add up to a position in the
        // text. With two lines allowed and "CAMBIO DE ", "POSTE EN ", "LA VIA", start is 10 and
        // "POSTE EN LA VIA" is what gets cut to the width.
        for (int i = 0; i < m_maxLines - 1; ++i)
            start += lines.at(i).size();
        lines = lines.mid(0, m_maxLines - 1);
        lines.append(metrics.elidedText(m_text.mid(start).simplified(), Qt::ElideRight, width));
    }
    // Trimming has to come last, because the sum above relies on the untrimmed sizes.
    for (QString &line : lines)
        line = line.trimmed();
    return lines;
}

// --- ProgramTableHeader ---

ProgramTableHeader::ProgramTableHeader(const QStringList &titles, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("programOrdersHeader"));
    // Qt then leaves the background unpainted before paintEvent, which must cover the whole widget
    // itself; the fill at its start does so.
    setAttribute(Qt::WA_OpaquePaintEvent);
    for (const QString &title : titles)
        m_titles.append(ProgramCellText(title, 0));
    // Painted, the titles are still named to readers of the window.
    setAccessibleName(titles.join(QStringLiteral(" · ")));
}

QStringList ProgramTableHeader::titles() const
{
    return wholeTexts(m_titles);
}

QFont ProgramTableHeader::titleFont() const
{
    // Taken from the widget's current font each time, so a change of family is followed while the
    // size stays 11. ProgramOrdersTable::leastTableWidth builds the same font by hand and must
    // change along with this.
    QFont bold = font();
    bold.setBold(true);
    bold.setPointSize(11);
    return bold;
}

QList<int> ProgramTableHeader::leastWidths() const
{
    // A title wraps between its words, never inside one.
    const QFontMetrics metrics(titleFont());
    QList<int> widths;
    for (const ProgramCellText &title : m_titles) {
        int widestWord = 0;
        for (const QString &word : title.text().split(QLatin1Char(' ')))
            widestWord = std::max(widestWord, metrics.horizontalAdvance(word));
        // A widest word of 80 pixels gives 80 + 12 + 2 = 94.
        widths.append(widestWord + 2 * kPadX + 2);
    }
    return widths;
}

int ProgramTableHeader::heightFor(const ProgramGridColumns &columns) const
{
    const QFont bold = titleFont();
    int height = 0;
    // The tallest title sets the height. The width asked for here is the one paintEvent asks for,
    // so the lines measured are the lines drawn and come from the cache.
    for (int c = 0; c < m_titles.size() && c < columns.width.size(); ++c)
        height = std::max(height,
                          cellHeight(m_titles[c].linesFor(columns.width[c] - 2 * kPadX, bold).size(), bold));
    return height;
}

void ProgramTableHeader::setColumns(const ProgramGridColumns &columns)
{
    // The grid hands out columns at each placement; equal ones need no repaint.
    if (columns.x == m_columns.x && columns.width == m_columns.width)
        return;
    m_columns = columns;
    update();
}

void ProgramTableHeader::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fontChanged(m_titles, this);
}

void ProgramTableHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The ground stays visible between the cells, because columnsFor leaves one pixel after each
    // column.
    painter.fillRect(rect(), kGridRule);
    const QFont bold = titleFont();
    painter.setFont(bold);
    painter.setPen(kCellInk);
    const int spacing = QFontMetrics(bold).lineSpacing();
    for (int c = 0; c < m_titles.size() && c < m_columns.x.size(); ++c) {
        const QRect cell(m_columns.x[c], 0, m_columns.width[c], height());
        painter.fillRect(cell, kHeaderGround);
        const QRect area = cell.adjusted(kPadX, kPadY, -kPadX, -kPadY);
        drawLines(painter, area, m_titles[c].linesFor(area.width(), bold), spacing);
    }
}

// --- ProgramTableRow ---

ProgramTableRow::ProgramTableRow(const QStringList &texts, const QList<int> &maxLines, QWidget *edit,
                                 QWidget *parent)
    : QWidget(parent)
    , m_edit(edit)
{
    setObjectName(QStringLiteral("programOrderRow"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A column beyond the given limits gets 0, which means no limit.
    for (int c = 0; c < texts.size(); ++c)
        m_cells.append(ProgramCellText(texts[c], c < maxLines.size() ? maxLines[c] : 0));
    // The row owns the control from here on. It may be null, and then no room is kept for it.
    if (m_edit)
        m_edit->setParent(this);
    setAccessibleName(texts.join(QStringLiteral(" · ")));
}

QStringList ProgramTableRow::texts() const
{
    return wholeTexts(m_cells);
}

QFont ProgramTableRow::cellFont(int column) const
{
    if (column > 0)
        return font();
    // The order's number in bold.
    QFont bold = font();
    bold.setBold(true);
    return bold;
}

int ProgramTableRow::textWidth(int column, int columnWidth) const
{
    // In a number column of 150 pixels the control takes 26 + 2, which leaves 150 - 28 - 12 = 110
    // for the text; any other column of that width leaves 138.
    const int control = column == 0 && m_edit ? kEditSide + kEditRight : 0;
    return columnWidth - control - 2 * kPadX;
}

QRect ProgramTableRow::textRect(int column) const
{
    // Before the first setColumns there are no places, and the answer is an empty rectangle.
    if (column >= m_columns.x.size())
        return {};
    return QRect(m_columns.x[column] + kPadX, kPadY, textWidth(column, m_columns.width[column]),
                 height() - 2 * kPadY);
}

QStringList ProgramTableRow::shownLines(int column) const
{
    if (column < 0 || column >= m_cells.size())
        return {};
    // Without columns yet, the row's own width stands in, so the lines can be asked for before the
    // grid has placed the row.
    const int width = column < m_columns.width.size() ? textWidth(column, m_columns.width[column])
                                                      : std::max(0, this->width() - 2 * kPadX);
    return m_cells[column].linesFor(width, cellFont(column));
}

int ProgramTableRow::leastNumberWidth() const
{
    if (m_cells.isEmpty())
        return 0;
    // An order's number is read whole on one line, never broken.
    return QFontMetrics(cellFont(0)).horizontalAdvance(m_cells[0].text()) + 2 * kPadX + 1 +
           (m_edit ? kEditSide + kEditRight : 0);
}

int ProgramTableRow::leastWholeWidth(int column) const
{
    // The number column is measured by leastNumberWidth, so it answers 0 here, as does a column
    // the row lacks; the grid takes the maximum, which 0 does not change.
    if (column <= 0 || column >= m_cells.size())
        return 0;
    return leastCellWidth(m_cells[column].text(), m_cells[column].maxLines(),
                          QFontMetrics(cellFont(column)));
}

int ProgramTableRow::heightFor(const ProgramGridColumns &columns) const
{
    // Starts from the control's side so that it is not cut: one line at a spacing of 15 needs 25
    // pixels, but a row with a control gets 26.
    int height = m_edit ? kEditSide : 0;
    for (int c = 0; c < m_cells.size() && c < columns.width.size(); ++c) {
        const QFont font = cellFont(c);
        height = std::max(height,
                          cellHeight(m_cells[c].linesFor(textWidth(c, columns.width[c]), font).size(), font));
    }
    return height;
}

void ProgramTableRow::setColumns(const ProgramGridColumns &columns)
{
    if (columns.x == m_columns.x && columns.width == m_columns.width)
        return;
    m_columns = columns;
    // The number column may have changed its width without the row changing its size, so no resize
    // event would move the control.
    placeEdit();
    update();
}

void ProgramTableRow::placeEdit()
{
    if (!m_edit || m_columns.x.isEmpty())
        return;
    // With the number column at 0 and 150 wide, right is 148 and the control covers 122 to 148,
    // centred in the row's height.
    const int right = m_columns.x[0] + m_columns.width[0] - kEditRight;
    m_edit->setGeometry(right - kEditSide, (height() - kEditSide) / 2, kEditSide, kEditSide);
}

void ProgramTableRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Covers the opposite case to setColumns: the height changed while the columns stayed equal.
    placeEdit();
}

void ProgramTableRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fontChanged(m_cells, this);
}

bool ProgramTableRow::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // A cell cut to its lines offers its whole text.
        auto *help = static_cast<QHelpEvent *>(event);
        for (int c = 0; c < m_cells.size() && c < m_columns.x.size(); ++c) {
            // The full cell counts, padding included. It is also passed to the tooltip, which goes
            // away when the mouse leaves that rectangle. A point on a rule belongs to no cell and
            // hides the tip.
            const QRect cell(m_columns.x[c], 0, m_columns.width[c], height());
            if (!cell.contains(help->pos()))
                continue;
            // Depends on the column having a limit, not on the text being cut, so a short text in
            // such a column also shows its tip.
            if (m_cells[c].maxLines() > 0) {
                QToolTip::showText(help->globalPos(), m_cells[c].text(), this, cell);
                return true;
            }
            break;
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void ProgramTableRow::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(rect(), kGridRule);
    painter.setPen(kCellInk);
    for (int c = 0; c < m_cells.size() && c < m_columns.x.size(); ++c) {
        const QRect cell(m_columns.x[c], 0, m_columns.width[c], height());
        // Cells outside the exposed part are skipped, which spares looking up and drawing their
        // lines.
        if (!event->rect().intersects(cell))
            continue;
        painter.fillRect(cell, Qt::white);
        const QFont font = cellFont(c);
        painter.setFont(font);
        // This width equals the one heightFor measured with, so the lines fit the row's height and
        // are already in the cache.
        const QRect area = textRect(c);
        drawLines(painter, area, m_cells[c].linesFor(area.width(), font),
                  QFontMetrics(font).lineSpacing());
    }
}

// --- ProgramOrdersGrid ---

ProgramOrdersGrid::ProgramOrdersGrid(ProgramTableHeader *header, const QList<ProgramTableRow *> &rows,
                                     const QList<double> &weights, QWidget *parent)
    : QWidget(parent)
    , m_header(header)
    , m_rows(rows)
    , m_weights(weights)
{
    setObjectName(QStringLiteral("programOrdersGrid"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask heightForWidth just when the size policy announces it; without this the wrapped
    // lines would not count in the grid's height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_header->setParent(this);
    for (ProgramTableRow *row : m_rows)
        row->setParent(this);
}

QList<int> ProgramOrdersGrid::leastWidths() const
{
    // An empty list means not measured yet; measuresChanged empties it to have this done again.
    // The header gives the first figures, columns without a title start at 0, and each row can
    // then raise a column but not lower it.
    if (m_least.isEmpty()) {
        m_least = m_header->leastWidths();
        while (m_least.size() < m_weights.size())
            m_least.append(0);
        for (const ProgramTableRow *row : m_rows) {
            m_least[0] = std::max(m_least[0], row->leastNumberWidth());
            for (qsizetype c = 1; c < m_least.size(); ++c)
                m_least[c] = std::max(m_least[c], row->leastWholeWidth(int(c)));
        }
    }
    return m_least;
}

ProgramGridColumns ProgramOrdersGrid::columnsFor(int width) const
{
    // The width less the rules is shared by weight; a column whose share is
    // below its least width takes that, and the rest is shared again among
    // the others.
    const QList<int> least = leastWidths();
    const qsizetype count = m_weights.size();
    QList<int> widths(count, 0);
    QList<bool> fixed(count, false);
    // Two pixels go to the frame and one to each rule between columns. With four equal weights and
    // a width of 605, space is 600 and each share 150. If the first column needs 240, it is fixed
    // there and the other 360 is shared again as 120 each. Each further pass has fixed at least
    // one more column, so the loop ends.
    int space = width - 2 - int(std::max<qsizetype>(0, count - 1));
    for (bool again = true; again;) {
        again = false;
        double weights = 0;
        for (qsizetype c = 0; c < count; ++c)
            if (!fixed[c])
                weights += m_weights[c];
        double carried = 0;
        for (qsizetype c = 0; c < count; ++c) {
            if (fixed[c])
                continue;
            // The rounding error passes to the next column, so the widths add up to the space: 100
            // over three equal columns gives 33, 34 and 33. When the least widths have used up
            // more than there is, the open columns get 0 here and are raised to their least below.
            carried += weights > 0 ? std::max(0, space) * m_weights[c] / weights : 0;
            widths[c] = int(std::lround(carried));
            carried -= widths[c];
        }
        for (qsizetype c = 0; c < count; ++c) {
            if (!fixed[c] && widths[c] < least[c]) {
                widths[c] = least[c];
                fixed[c] = true;
                space -= least[c];
                again = true;
            }
        }
    }
    ProgramGridColumns columns;
    // Places count from the left edge of the header and rows, which the grid sets one pixel in
    // from its own. Widths of 240 and 120 give places 0 and 241, the next being 362.
    int x = 0;
    for (qsizetype c = 0; c < count; ++c) {
        columns.x.append(x);
        columns.width.append(widths[c]);
        x += widths[c] + 1;
    }
    return columns;
}

int ProgramOrdersGrid::heightForWidth(int width) const
{
    const auto known = m_heights.constFind(width);
    if (known != m_heights.constEnd())
        return *known;
    if (m_heights.size() >= 16)
        m_heights.clear();
    const ProgramGridColumns columns = columnsFor(width);
    // These sums must match the steps in place(). A header of 40 and two rows of 30 give 2 + 40 +
    // 31 + 31 = 104, where the 2 is the frame's top and bottom and each row adds the rule above
    // it.
    int height = 2 + m_header->heightFor(columns);
    for (const ProgramTableRow *row : m_rows)
        height += 1 + row->heightFor(columns);
    m_heights.insert(width, height);
    return height;
}

QSize ProgramOrdersGrid::minimumSizeHint() const
{
    // The frame, the rules and the least widths: the same total that
    // ProgramOrdersTable::leastTableWidth works out before there is a grid.
    int width = 2 + int(std::max<qsizetype>(0, m_weights.size() - 1));
    for (int least : leastWidths())
        width += least;
    return {width, heightForWidth(width)};
}

QSize ProgramOrdersGrid::sizeHint() const
{
    // The cells ask no width of their own: the grid's hint is its least
    // width, or the width it is held at. Its height is the one of the width
    // it was last laid out at (known already), else of its least width.
    const QSize least = minimumSizeHint();
    int width = least.width();
    // Equal minimum and maximum mean a fixed width. One below the least width is not followed, so
    // the hint does not ask for columns too narrow for their words.
    if (minimumWidth() == maximumWidth())
        width = std::max(width, minimumWidth());
    else if (m_placedWidth > 0)
        return {width, heightForWidth(m_placedWidth)};
    return {width, width == least.width() ? least.height() : heightForWidth(width)};
}

void ProgramOrdersGrid::place()
{
    // Remembered for sizeHint, which then answers with the height of the width in use and finds it
    // in the cache.
    m_placedWidth = width();
    const ProgramGridColumns columns = columnsFor(width());
    const int inner = std::max(0, width() - 2);
    int y = 1;
    const int headerHeight = m_header->heightFor(columns);
    m_header->setGeometry(1, y, inner, headerHeight);
    m_header->setColumns(columns);
    y += headerHeight;
    for (ProgramTableRow *row : std::as_const(m_rows)) {
        y += 1;
        const int rowHeight = row->heightFor(columns);
        // The geometry is set before the columns, because setColumns centres the edit control in
        // the row's height and needs the new one.
        row->setGeometry(1, y, inner, rowHeight);
        row->setColumns(columns);
        y += rowHeight;
    }
}

void ProgramOrdersGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void ProgramOrdersGrid::measuresChanged()
{
    // Both caches go before updateGeometry, since the layout will then ask for hints that must
    // come from the new font.
    m_least.clear();
    m_heights.clear();
    updateGeometry();
    // If the new hints leave the grid at its old size, no resize event follows, so a visible grid
    // places its parts itself.
    if (isVisible())
        place();
}

void ProgramOrdersGrid::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // What stays visible of this fill is the frame and the rule above each row; the children cover
    // the rest.
    painter.fillRect(event->rect(), kGridRule);
}

// --- ProgramOrdersTable -------------------------------------------------------------

namespace {

constexpr int kCompactBelow = 850;
const QString kGrid = QStringLiteral("#D8E5F0");

struct Column
{
    QString title;
    double weight;
    int maxLines; // 0: no limit
};

QString orNone(const QString &text, const QString &none)
{
    // A text of blanks counts as none, but any other text is returned as it is, untrimmed.
    return text.trimmed().isEmpty() ? none : text;
}

// A small rounded tag painted by itself: a style sheet per tag would be
// parsed and matched for each of the four tags of every order shown.
class MiniTag : public QLabel
{
public:
    explicit MiniTag(const QString &text)
        : QLabel(text)
    {
        setObjectName(QStringLiteral("programMiniTag"));
        setTextFormat(Qt::PlainText);
        // The margins keep the text off the painted ground's rounded ends and enter the label's
        // size hint, so the tag grows with its text.
        setContentsMargins(8, 2, 8, 2);
        setLabelLook(this, QColor(QStringLiteral("#53677C")), QFont::Bold, 10);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // The inner block ends this painter before QLabel opens its own, because a widget
            // takes just one active painter at a time. The order also puts the ground beneath the
            // text.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xEA, 0xF3, 0xFA));
            painter.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        QLabel::paintEvent(event);
    }
};

QLabel *miniTag(const QString &text)
{
    return new MiniTag(text);
}

// The personnel cell of an order: names joined, or none.
QString personnelText(const WorkOrder &order, const QList<ProgramEntry> &entries)
{
    return personnelForOrder(order.id, entries).join(QStringLiteral(" · "));
}

} // namespace

ProgramOrdersForm programOrdersFormFor(int width, bool preferHorizontal, int leastTableWidth)
{
    // With a least width of 700, a width of 690 gives cards in either case, 800 gives the table
    // just when horizontal is preferred, and 850 gives the table in either case.
    if (width < leastTableWidth || (width < kCompactBelow && !preferHorizontal))
        return ProgramOrdersForm::Cards;
    return ProgramOrdersForm::Table;
}

ProgramOrdersTable::ProgramOrdersTable(const QList<WorkOrder> &workOrders,
                                       const QList<ProgramEntry> &entries, bool showPersonnel,
                                       bool preferHorizontal,
                                       std::function<void(const WorkOrder &)> onEditOrder,
                                       int initialWidth, QWidget *parent)
    : WidthSwitch(parent)
    , m_orders(workOrders)
    , m_entries(entries)
    , m_personnel(showPersonnel)
    , m_onEdit(std::move(onEditOrder))
{
    setObjectName(QStringLiteral("programOrdersTable"));
    // Measured once and captured by value, so the choice at each resize is a mere comparison and
    // does not go through the orders again.
    const int least = leastTableWidth();
    // Comes last in the constructor, because it builds the first form at once and the builders
    // read the orders, the entries, the personnel flag and the edit handler.
    setForms([preferHorizontal, least](
                 int width) { return int(programOrdersFormFor(width, preferHorizontal, least)); },
             [this](int mode) {
                 return ProgramOrdersForm(mode) == ProgramOrdersForm::Cards ? buildCards()
                                                                            : buildTable();
             },
             initialWidth);
}

QWidget *ProgramOrdersTable::editButton(const WorkOrder &order) const
{
    auto *edit = new QPushButton;
    edit->setObjectName(QStringLiteral("editOrderButton"));
    edit->setProperty("workOrderId", order.id);
    edit->setToolTip(QStringLiteral("EDITAR OT"));
    edit->setIcon(icons::icon(QStringLiteral("edit"), QColor(QStringLiteral("#2F76AD"))));
    edit->setProperty("variant", QStringLiteral("icon"));
    edit->setFlat(true);
    edit->setCursor(Qt::PointingHandCursor);
    // The same side as kEditSide; a fixed size wins over the geometry placeEdit sets, so the two
    // must agree.
    edit->setFixedSize(26, 26);
    // The click works on copies of the handler and the order, so it does not reach back into the
    // table. An empty handler makes the button do nothing.
    const auto onEdit = m_onEdit;
    connect(edit, &QPushButton::clicked, edit, [onEdit, order] {
        if (onEdit)
            onEdit(order);
    });
    return edit;
}

static QList<Column> programColumns(bool personnel)
{
    // Number and order of the columns must match what rowTexts appends: six with personnel, eight
    // without. The weights matter relative to each other: they add up to 9.95 with personnel, so
    // the 2.4 of PERSONAL ASOCIADO is about a quarter of the space.
    return personnel ? QList<Column>{{QStringLiteral("OT"), 1.05, 0},
                                     {QStringLiteral("TIPO"), 1.25, 2},
                                     {QStringLiteral("DESCRIPCIÓN DE ACTIVIDAD"), 2.35, 2},
                                     {QStringLiteral("UBICACIÓN"), 1.85, 2},
                                     {QStringLiteral("PERSONAL ASOCIADO"), 2.4, 3},
                                     {QStringLiteral("ESTADO"), 1.05, 2}}
                     : QList<Column>{{QStringLiteral("OT"), 1.15, 0},
                                     {QStringLiteral("TIPO"), 1.35, 2},
                                     {QStringLiteral("DESCRIPCIÓN DE ACTIVIDAD"), 2.6, 2},
                                     {QStringLiteral("UBICACIÓN"), 2.0, 2},
                                     {QStringLiteral("FECHA INICIAL"), 1.15, 1},
                                     {QStringLiteral("FECHA FIN"), 1.15, 1},
                                     {QStringLiteral("ESTADO"), 1.25, 2},
                                     {QStringLiteral("AVANCE"), 0.8, 1}};
}

QStringList ProgramOrdersTable::rowTexts(const WorkOrder &order) const
{
    // Both leastTableWidth and buildTable take their texts from here, so the width measured in
    // advance is that of the texts later drawn.
    QStringList texts;
    // The table shows the official number whenever it is set, blank or not.
    texts.append(order.officialNumber.isNull() ? order.internalCode : order.officialNumber);
    texts.append(order.typeLabel());
    texts.append(order.title);
    texts.append(orNone(order.location, QStringLiteral("SIN UBICACIÓN")));
    if (m_personnel) {
        texts.append(
            orNone(personnelText(order, m_entries), QStringLiteral("SIN PERSONAL ASOCIADO")));
        texts.append(order.statusLabel());
    } else {
        texts.append(orNone(display_format::dayText(order.startDate), QStringLiteral("—")));
        texts.append(orNone(display_format::dayText(order.endDate), QStringLiteral("—")));
        texts.append(order.statusLabel());
        texts.append(QString::number(order.progressPercent) + QLatin1Char('%'));
    }
    return texts;
}

int ProgramOrdersTable::leastTableWidth() const
{
    // As the grid measures its columns (ProgramOrdersGrid::leastWidths), in
    // the fonts its header and rows draw with.
    const QList<Column> columns = programColumns(m_personnel);
    // Measured by hand, because the form is chosen before any header or row exists. A result below
    // the grid's own would let the table be chosen at a width its columns do not fit.
    QFont titleFont = font();
    titleFont.setBold(true);
    titleFont.setPointSize(11);
    const QFontMetrics titles(titleFont);
    const QFontMetrics cells(font());
    QFont numberFont = font();
    numberFont.setBold(true);
    const QFontMetrics numbers(numberFont);
    QList<int> least;
    for (const Column &column : columns) {
        int widest = 0;
        for (const QString &word : column.title.split(QLatin1Char(' ')))
            widest = std::max(widest, titles.horizontalAdvance(word));
        least.append(widest + 2 * kPadX + 2);
    }
    for (const WorkOrder &order : m_orders) {
        const QStringList texts = rowTexts(order);
        // The control's room is added for each order, as buildTable gives each row an edit button.
        least[0] = std::max(least[0], numbers.horizontalAdvance(texts.first()) + 2 * kPadX + 1 +
                                          kEditSide + kEditRight);
        for (qsizetype c = 1; c < columns.size() && c < texts.size(); ++c)
            least[c] =
                std::max(least[c], leastCellWidth(texts.at(c), columns.at(c).maxLines, cells));
    }
    // Six columns of 100 pixels come to 2 + 5 + 600 = 607.
    int width = 2 + int(std::max<qsizetype>(0, columns.size() - 1));
    for (int column : std::as_const(least))
        width += column;
    return width;
}

QWidget *ProgramOrdersTable::buildTable() const
{
    const QList<Column> columns = programColumns(m_personnel);

    // One painted widget for the titles and one per order: a widget per
    // cell made a card's table most of what showing a card cost.
    QStringList titles;
    // Titles, limits and weights run in parallel, one entry per column, and are matched by
    // position in the header, the rows and the grid.
    QList<int> maxLines;
    QList<double> weights;
    for (const Column &column : columns) {
        titles.append(column.title);
        maxLines.append(column.maxLines);
        weights.append(column.weight);
    }
    QList<ProgramTableRow *> rows;
    for (const WorkOrder &order : m_orders) {
        const QStringList texts = rowTexts(order);
        auto *row = new ProgramTableRow(texts, maxLines, editButton(order));
        row->setProperty("workOrderId", order.id);
        rows.append(row);
    }
    // Header and rows are made without a parent; the grid's constructor adopts them, and
    // showMode's layout then adopts the grid.
    return new ProgramOrdersGrid(new ProgramTableHeader(titles), rows, weights);
}

QWidget *ProgramOrdersTable::buildCards() const
{
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("programOrderCards"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Without orders the column stays empty, and no text takes the place of the cards.
    for (const WorkOrder &order : m_orders) {
        auto *card = new ProgrammeBox(QColor(QStringLiteral("#F7FAFD")), QColor(kGrid), 12);
        card->setObjectName(QStringLiteral("programOrderCard"));
        card->setProperty("workOrderId", order.id);
        auto *row = new QHBoxLayout(card);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto *title = new QLabel(order.displayNumber() + QStringLiteral(" · ") + order.title);
        title->setObjectName(QStringLiteral("programOrderTitle"));
        title->setWordWrap(true);
        setLabelLook(title, QColor(QStringLiteral("#1F2D3D")), QFont::Bold);
        texts->addWidget(title);
        auto *place = new QLabel(orNone(order.location, QStringLiteral("SIN UBICACIÓN")));
        place->setObjectName(QStringLiteral("programOrderLocation"));
        place->setWordWrap(true);
        setLabelLook(place, QColor(QStringLiteral("#5F6F7D")));
        texts->addWidget(place);
        if (m_personnel) {
            const QString people = personnelText(order, m_entries);
            auto *personnel = new QLabel(
                QStringLiteral("PERSONAL: ") +
                (people.isEmpty() ? QStringLiteral("SIN PERSONAL ASOCIADO") : people));
            personnel->setObjectName(QStringLiteral("programOrderPersonnel"));
            personnel->setWordWrap(true);
            // The colour is also kept as a property, where it can be read back without looking
            // into the palette: red for nobody, green for somebody.
            personnel->setProperty("colour", people.isEmpty() ? QStringLiteral("#C43E3E")
                                                              : QStringLiteral("#1E6F50"));
            setLabelLook(personnel, QColor(personnel->property("colour").toString()), QFont::Bold,
                         11);
            texts->addWidget(personnel);
        }
        auto *tagRow = new QWidget;
        tagRow->setObjectName(QStringLiteral("programOrderTags"));
        auto *tags = new FlowLayout(tagRow, 6);
        tags->addWidget(miniTag(order.typeLabel()));
        // The dates and the progress appear just without personnel, as in the table's columns, so
        // a card has two tags with personnel and four without.
        if (!m_personnel)
            tags->addWidget(miniTag(display_format::daySpanText(order.startDate, order.endDate,
                                                                QStringLiteral("SIN INICIO"),
                                                                QStringLiteral("SIN FIN"))));
        tags->addWidget(miniTag(order.statusLabel()));
        if (!m_personnel)
            tags->addWidget(miniTag(QStringLiteral("AVANCE ") +
                                    QString::number(order.progressPercent) + QLatin1Char('%')));
        texts->addWidget(tagRow);
        // The stretch gives the texts all the spare width, and the fixed edit button stays at the
        // right, centred in height.
        row->addLayout(texts, 1);
        row->addWidget(editButton(order), 0, Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(card);
    }
    return column;
}
