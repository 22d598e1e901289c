/*
 * Measures and paints a two-column table inside one widget, with the titles handled as an extra
 * first row. Row heights depend on how the texts wrap at the current width, so the layout's
 * question in heightForWidth() and the drawing in paintEvent() both go through rowHeight(), which
 * keeps the reserved height equal to the painted one. Totals are cached per width in m_heights.
 * The cache relies on m_rows staying as the constructor received them; a font change is what
 * empties it.
 */
#include "widgets/people_table.h"

#include "widgets/theme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QTextOption>

#include <algorithm>

namespace {

constexpr int kPadX = 8;
constexpr int kPadY = 6;
const QColor kHeaderFill{0xEE, 0xF2, 0xF6};
const QColor kMarkedFill{0xE8, 0xF0, 0xFE};
const QColor kRule{0xE3, 0xE8, 0xEE};

int textHeight(const QFont &font, const QString &text, int width)
{
    const QFontMetrics metrics(font);
    // Whole words first; a word wider than the column is broken anywhere.
    const int wordFlags = Qt::AlignLeft | Qt::TextWordWrap;
    // The very tall rectangle leaves the width as the only limit on wrapping; max() keeps that
    // width positive when the padding uses up a narrow column.
    QRect bounds = metrics.boundingRect(QRect(0, 0, std::max(1, width), 100000), wordFlags, text);
    if (bounds.width() > width)
        bounds = metrics.boundingRect(QRect(0, 0, std::max(1, width), 100000),
                                      Qt::AlignLeft | Qt::TextWrapAnywhere, text);
    // Empty text still takes one line, so a person without a role gets a row of normal height.
    return std::max(bounds.height(), metrics.height());
}

} // namespace

PeopleTable::PeopleTable(const QList<PeopleTableRow> &rows, QWidget *parent)
    : QWidget(parent)
    , m_rows(rows)
{
    setObjectName(QStringLiteral("peopleTable"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList PeopleTable::texts() const
{
    QStringList all{QStringLiteral("NOMBRE"), QStringLiteral("CARGO")};
    for (const PeopleTableRow &row : m_rows)
        all << row.name << row.role;
    return all;
}

int PeopleTable::nameWidth(int width)
{
    // At 420 px the name gets 420 * 14 / 24 = 245 px and the role the remaining 175, so rounding
    // leaves no gap.
    return width * 14 / 24;
}

QFont PeopleTable::cellFont(bool heavy) const
{
    QFont cell = font();
    cell.setWeight(heavy ? QFont::Black : QFont::Bold);
    return cell;
}

int PeopleTable::rowHeight(const QString &name, const QString &role, bool heavy, int width) const
{
    const int left = nameWidth(width);
    const int nameHeight = textHeight(cellFont(heavy), name, left - 2 * kPadX);
    const int roleHeight = textHeight(font(), role, width - left - 2 * kPadX);
    // The taller cell sets the height; the extra 1 is the rule at the row's foot. paintEvent()
    // subtracts the same 2 * kPadY + 1 to get the text area, so change them together.
    return std::max(nameHeight, roleHeight) + 2 * kPadY + 1;
}

int PeopleTable::heightForWidth(int width) const
{
    if (const auto known = m_heights.constFind(width); known != m_heights.constEnd())
        return *known;
    int height = rowHeight(QStringLiteral("NOMBRE"), QStringLiteral("CARGO"), true, width);
    for (const PeopleTableRow &row : m_rows)
        height += rowHeight(row.name, row.role, row.marked, width);
    m_heights.insert(width, height);
    return height;
}

QSize PeopleTable::sizeHint() const
{
    const int width = 420;
    return {width, heightForWidth(width)};
}

QSize PeopleTable::minimumSizeHint() const
{
    const int width = 2 * (2 * kPadX + QFontMetrics(font()).averageCharWidth() * 6);
    return {width, heightForWidth(width)};
}

void PeopleTable::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        // Heights measured with the old font no longer hold; the cache has to be empty before the
        // layout asks again.
        m_heights.clear();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

void PeopleTable::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const int width = this->width();
    const int left = nameWidth(width);
    const QRect visible = event->rect();
    QTextOption wrapping(Qt::AlignLeft | Qt::AlignVCenter);
    wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    int y = 0;
    const auto drawRow = [&](const QString &name, const QString &role, bool heavy,
                             const QColor &fill, const QFont &roleFont) {
        // Rows outside the exposed area are still measured, because y has to advance past them,
        // but they are not drawn.
        const int height = rowHeight(name, role, heavy, width);
        if (y + height >= visible.top() && y <= visible.bottom()) {
            if (fill.isValid())
                painter.fillRect(QRect(0, y, width, height), fill);
            painter.setPen(theme::onSurface);
            painter.setFont(cellFont(heavy));
            painter.drawText(QRectF(kPadX, y + kPadY, left - 2 * kPadX, height - 2 * kPadY - 1),
                             name, wrapping);
            painter.setFont(roleFont);
            painter.drawText(
                QRectF(left + kPadX, y + kPadY, width - left - 2 * kPadX, height - 2 * kPadY - 1),
                role, wrapping);
            painter.fillRect(QRect(0, y + height - 1, width, 1), kRule);
        }
        y += height;
    };
    QFont heavyRole = font();
    heavyRole.setWeight(QFont::Black);
    drawRow(QStringLiteral("NOMBRE"), QStringLiteral("CARGO"), true, kHeaderFill, heavyRole);
    for (const PeopleTableRow &row : std::as_const(m_rows))
        drawRow(row.name, row.role, row.marked, row.marked ? kMarkedFill : QColor(), font());
}
