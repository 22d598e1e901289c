/*
 * Paints a tappable form field and runs the modal sheet in which its value is picked. The field
 * keeps only a label, a value and its press and hover state; a click or a key ends in tapped(),
 * and the caller decides what to open and passes the result back through setValue(). The sheet
 * fills a list whose rows follow the entries, waits in its own event loop and returns the chosen
 * row. One delegate draws the entries, both in the sheet and in other lists given to
 * useEntryLook(), and reads the second line and the check mark from the two item data roles.
 */
#include "widgets/picker_field.h"

#include "widgets/bottom_sheet.h"
#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QHelpEvent>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

const QString kChooseText = QStringLiteral("SELECCIONAR");
constexpr int kRadius = 14;
constexpr int kSubtitleRole = picker::SubtitleRole;
constexpr int kSelectedRole = picker::SelectedRole;

// Works on its own copy of the font; without a positive pixelSize the size stays as it was.
QFont withWeight(QFont font, QFont::Weight weight, int pixelSize = -1)
{
    font.setWeight(weight);
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    return font;
}

// Draws one picker entry: the label in bold, the optional second line in grey,
// the check mark of the current choice and a thin indented divider below.
class PickerEntryDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool twoLines = !index.data(kSubtitleRole).toString().isEmpty();
        // These heights belong to the offsets in paint(): a two-line entry starts 12 px down and
        // puts 2 px between its lines, so larger fonts there need larger numbers here.
        return QSize(option.rect.width(), twoLines ? 68 : 52);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The view uses one painter for its entries, so pen, font and render hint are put back by
        // restore() at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus))
            painter->fillRect(r, QColor(0x35, 0x6F, 0x9F, 0x14));

        const bool selected = index.data(kSelectedRole).toBool();
        const QString subtitle = index.data(kSubtitleRole).toString();
        // A selected entry gives up 32 px: 24 for the check mark and 8 as a gap. With r.right() at
        // 359 the text ends at 303 and the mark starts at 311.
        const int right = r.right() - 24 - (selected ? 32 : 0);
        const QFont base = option.font;
        const QFont bold = withWeight(base, QFont::Bold, 15);
        const QFont small = withWeight(base, QFont::Normal, 13);
        const QFontMetrics boldMetrics(bold);
        const QFontMetrics smallMetrics(small);
        const int textWidth = qMax(0, right - (r.left() + 24));

        painter->setPen(theme::onSurface);
        painter->setFont(bold);
        // A single line is centred: an 18 px font in a 52 px entry starts 17 px down. With a
        // subtitle the first line starts at a fixed 12 px.
        int top = r.top() + (subtitle.isEmpty() ? (r.height() - boldMetrics.height()) / 2 : 12);
        painter->drawText(
            QRect(r.left() + 24, top, textWidth, boldMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            boldMetrics.elidedText(index.data().toString(), Qt::ElideRight, textWidth));
        if (!subtitle.isEmpty()) {
            top += boldMetrics.height() + 2;
            painter->setFont(small);
            painter->setPen(theme::muted);
            painter->drawText(QRect(r.left() + 24, top, textWidth, smallMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              smallMetrics.elidedText(subtitle, Qt::ElideRight, textWidth));
        }
        if (selected) {
            icons::icon(QStringLiteral("check_circle"), theme::primary)
                .paint(painter, QRect(r.right() - 24 - 24, r.center().y() - 12, 24, 24));
        }
        // The last entry gets no divider. The count is of top-level rows, which suits a flat list.
        if (index.row() + 1 < index.model()->rowCount()) {
            painter->setPen(QPen(theme::outlineLight, 1));
            painter->drawLine(QPointF(r.left() + 24, r.bottom() + 0.5),
                              QPointF(r.right(), r.bottom() + 0.5));
        }
        painter->restore();
    }
};

} // namespace

void picker::useEntryLook(QListView *list)
{
    // A view does not own its delegate, so the list is made its parent and deletes it. Entries
    // lacking the two roles read as an empty subtitle and not selected, and so are drawn on one
    // line without a mark.
    list->setItemDelegate(new PickerEntryDelegate(list));
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Entries are 52 or 68 px tall, so the view must not take the first one's height for the rest.
    list->setUniformItemSizes(false);
}

// --- PickerField ---

PickerField::PickerField(const QString &label, const QString &value, QWidget *parent)
    : QFrame(parent)
    , m_label(label)
    , m_value(value)
{
    setObjectName(QStringLiteral("pickerField"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // With a fixed vertical policy the height from sizeHint() is binding, while the width may
    // grow.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(label);
}

void PickerField::setValue(const QString &value)
{
    // QString treats null and empty as equal, so isNull() is compared as well; otherwise a change
    // from one to the other would be dropped and value() would keep returning the old kind.
    if (value == m_value && value.isNull() == m_value.isNull())
        return;
    m_value = value;
    update();
}

bool PickerField::hasValue() const
{
    return !m_value.isNull() && !m_value.trimmed().isEmpty();
}

QString PickerField::displayText() const
{
    return hasValue() ? m_value : kChooseText;
}

// A field captioned above (no floating label) is drawn as the theme draws a
// line edit: as tall, in the same type, so it sits level with one beside it.
int PickerField::fieldHeight() const
{
    return m_label.isEmpty() ? fontMetrics().height() + 20 : 60;
}

QSize PickerField::sizeHint() const
{
    return QSize(240, fieldHeight());
}

QSize PickerField::minimumSizeHint() const
{
    return QSize(120, fieldHeight());
}

bool PickerField::event(QEvent *event)
{
    // Without a value there is nothing to show in full, and a tooltip set on the field takes
    // precedence; both cases go to the base class.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && hasValue()) {
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), m_value, this);
        return true;
    }
    return QFrame::event(event);
}

void PickerField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool captioned = m_label.isEmpty();
    // A floating label needs the outline 8 px down so that it can straddle the top edge; otherwise
    // 1 px is enough to keep the pen inside the widget.
    const QRectF box = QRectF(rect()).adjusted(1, captioned ? 1 : 8, -1, -1);
    QPainterPath outline;
    outline.addRoundedRect(box, captioned ? 12 : kRadius, captioned ? 12 : kRadius);

    // Fill, then the tap feedback clipped to the rounded corners.
    painter.fillPath(outline, theme::inputFill);
    if (m_pressed || m_hovered) {
        painter.fillPath(outline, QColor(0x35, 0x6F, 0x9F, m_pressed ? 0x24 : 0x10));
    }
    const bool focused = hasFocus();
    painter.setPen(QPen(focused ? theme::primary : theme::outline, focused ? 2 : 1));
    painter.drawPath(outline);

    // Floating label over the top edge of the outline (none when the form
    // captions the field above it).
    if (!m_label.isEmpty()) {
        QFont labelFont = font();
        labelFont.setPixelSize(12);
        const QFontMetrics labelMetrics(labelFont);
        const int labelWidth = labelMetrics.horizontalAdvance(m_label);
        const QRectF labelRect(14, 0, labelWidth + 8, labelMetrics.height());
        // Two patches hide the outline behind the label, so they come after drawPath() and before
        // the text. With a label 15 px high, the window colour covers y 4 to 13, across the edge
        // at 8, and the input colour then covers 9.5 to 15, inside the box.
        painter.fillRect(labelRect.adjusted(0, 4, 0, -2), palette().color(QPalette::Window));
        painter.fillRect(QRectF(labelRect.left(), box.top() + 1.5, labelRect.width(),
                                labelRect.bottom() - box.top() - 1.5),
                         theme::inputFill);
        painter.setFont(labelFont);
        painter.setPen(focused ? theme::primary : theme::muted);
        painter.drawText(labelRect, Qt::AlignCenter, m_label);
    }

    // Value line, one line, semi-bold, cut with an ellipsis.
    QFont valueFont = font();
    if (!captioned) {
        valueFont.setPixelSize(15);
        valueFont.setWeight(QFont::DemiBold);
    }
    const QFontMetrics valueMetrics(valueFont);
    const QRectF arrowRect(box.right() - 36, box.center().y() - 12, 24, 24);
    // The text ends 8 px before the arrow. In a field 240 px wide the box runs from 1 to 239, the
    // arrow starts at 203 and the text gets 203 - 8 - 15 = 180 px.
    const int textWidth = qMax(0, int(arrowRect.left() - 8 - (box.left() + 14)));
    painter.setFont(valueFont);
    painter.setPen(hasValue() ? theme::slate : theme::muted);
    painter.drawText(QRectF(box.left() + 14, box.top(), textWidth, box.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     valueMetrics.elidedText(displayText(), Qt::ElideRight, textWidth));
    icons::icon(QStringLiteral("arrow_drop_down"), theme::muted)
        .paint(&painter, arrowRect.toRect());
}

void PickerField::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    QFrame::mousePressEvent(event);
}

void PickerField::mouseReleaseEvent(QMouseEvent *event)
{
    // The press is cleared before tapped() is emitted: a slot may open the modal sheet and return
    // only when it closes, and the field would look pressed all that time.
    const bool wasPressed = m_pressed;
    m_pressed = false;
    update();
    // Letting go outside the field cancels the tap.
    if (event->button() == Qt::LeftButton && wasPressed &&
        rect().contains(event->position().toPoint()))
        emit tapped();
    QFrame::mouseReleaseEvent(event);
}

void PickerField::keyPressEvent(QKeyEvent *event)
{
    // These keys stop here. The base class would ignore them and pass them to the parent, where
    // Return could trigger a dialog's default button.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        emit tapped();
        return;
    }
    QFrame::keyPressEvent(event);
}

void PickerField::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QFrame::enterEvent(event);
}

void PickerField::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QFrame::leaveEvent(event);
}

// --- Picker sheet ---

std::optional<int> showPickerSheetEntries(QWidget *context, const QList<PickerSheetEntry> &entries,
                                          const QString &title)
{
    BottomSheet sheet(context, 0.62);
    sheet.setObjectName(QStringLiteral("pickerSheet"));
    sheet.setWindowTitle(title);

    // Heading, divider and list are children of the panel, so they go away with the sheet, which
    // lives on this function's stack.
    auto *heading = new QLabel(title, sheet.panel());
    heading->setObjectName(QStringLiteral("pickerSheetTitle"));
    // The title is shown as written, even when it contains tags.
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 900; color: %1; "
                                          "padding: 8px 24px 12px 24px;")
                               .arg(theme::onSurface.name()));
    auto *divider = new QFrame(sheet.panel());
    divider->setObjectName(QStringLiteral("pickerSheetDivider"));
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(theme::outlineLight.name()));

    auto *list = new QListWidget(sheet.panel());
    list->setObjectName(QStringLiteral("pickerSheetList"));
    list->setFrameShape(QFrame::NoFrame);
    // Moves are reported without a button held, which the hover tint of the entries relies on.
    list->setMouseTracking(true);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setUniformItemSizes(false);
    list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; border: none; }"));
    list->setItemDelegate(new PickerEntryDelegate(list));
    for (const PickerSheetEntry &entry : entries) {
        // Constructing the item with the list appends it. The list is not sorted, so an item's row
        // is its index in `entries`, and that is what gets returned.
        auto *item = new QListWidgetItem(entry.label, list);
        item->setData(kSubtitleRole, entry.subtitle);
        item->setData(kSelectedRole, entry.selected);
        // The delegate cuts long lines with an ellipsis; the tooltip gives both in full.
        item->setToolTip(entry.subtitle.isEmpty()
                             ? entry.label
                             : entry.label + QLatin1Char('\n') + entry.subtitle);
    }

    sheet.contentLayout()->addWidget(heading);
    sheet.contentLayout()->addWidget(divider);
    sheet.contentLayout()->addWidget(list, 1);

    std::optional<int> chosen;
    // Capturing by reference is fine because exec() below blocks until the sheet closes, so
    // `chosen` and `sheet` outlive the calls.
    auto choose = [&](const QModelIndex &index) {
        if (!index.isValid())
            return;
        chosen = index.row();
        sheet.accept();
    };
    // clicked covers the mouse and activated the Enter key. Where a single click also activates,
    // both fire for one tap and store the same row.
    QObject::connect(list, &QListWidget::clicked, &sheet, choose);
    QObject::connect(list, &QListWidget::activated, &sheet, choose);
    // Arrow keys work at once, without a click into the list.
    list->setFocus();
    if (sheet.exec() != QDialog::Accepted)
        return std::nullopt;
    return chosen;
}
