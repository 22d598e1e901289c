/*
 * Builds the display pieces that the warehouse request screens share: conversions of quantities,
 * dates and times to text, a labelled value with a row that restacks itself, a grid of request
 * lines and a line showing the delivery photo. The text functions work from their arguments alone,
 * and the grid uses them for its cells. The value, the grid and the photo line fill themselves by
 * calling their own setter in the constructor; later calls compare with what is shown, so a
 * refresh costs little when nothing changed.
 */
#include "screens/warehouse/warehouse_order_tables.h"
#include "models/display_format.h"

#include "data/warehouse/warehouse_support.h"
#include "sync/files/file_archive.h"
#include "widgets/form_dialog.h"
#include "widgets/list_table.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QFileInfo>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidget>

#include <cmath>

namespace remissionText {

QString quantity(double value)
{
    return display_format::quantityText(value);
}

// The comparison is exact and case-sensitive. A code that matches none of the three, a blank one
// included, reads as a consumable.
QString lineKind(const QString &itemType)
{
    if (itemType == QLatin1String("TOOL"))
        return QStringLiteral("HERRAMIENTA");
    if (itemType == QLatin1String("EQUIPMENT"))
        return QStringLiteral("EQUIPO");
    if (itemType == QLatin1String("EQUIPMENT_TYPE"))
        return QStringLiteral("TIPO DE EQUIPO");
    return QStringLiteral("CONSUMIBLE");
}

// The ten characters taken from the creation time are its date part: "2026-03-02T14:05:00Z" gives
// "2026-03-02", which comes out as "02/03/2026". No time zone is applied here.
QString requestDate(const WarehouseRequest &request)
{
    QString text = request.requestDate.trimmed();
    if (text.isEmpty())
        text = request.createdAt.left(10).trimmed();
    // Anchored at the start only, so text after the day is accepted and dropped. It checks digits,
    // not the calendar.
    static const QRegularExpression isoDay(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})"));
    const QRegularExpressionMatch match = isoDay.match(text);
    if (!match.hasMatch())
        return text;
    return match.captured(3) + QLatin1Char('/') + match.captured(2) + QLatin1Char('/') +
           match.captured(1);
}

// Tries the forms in turn: ISO with milliseconds, plain ISO, then ISO with the surplus fraction
// digits cut off. That last try turns "2026-03-02T14:05:00.123456Z" into
// "2026-03-02T14:05:00.123Z". Qt takes a text without a zone as local time already, so the closing
// conversion only moves those that carry one.
QDateTime readTimestamp(const QString &text)
{
    const QString iso = text.trimmed();
    QDateTime moment = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!moment.isValid())
        moment = QDateTime::fromString(iso, Qt::ISODate);
    if (!moment.isValid()) {
        // Stored times carry microseconds, more digits than Qt reads: keep
        // the milliseconds and the zone.
        static const QRegularExpression micro(
            QStringLiteral("^(.*\\.\\d{3})\\d+(Z|[+-]\\d{2}:?\\d{2})?$"));
        const QRegularExpressionMatch match = micro.match(iso);
        if (match.hasMatch())
            moment = QDateTime::fromString(match.captured(1) + match.captured(2), Qt::ISODateWithMs);
    }
    return moment.isValid() ? moment.toLocalTime() : QDateTime();
}

// A stored time is returned as written, with no check of its format. Only a blank one falls back
// to the creation time, so "2026-03-02T14:05:00Z" reads "09:05" on a device five hours behind UTC.
QString requestTime(const WarehouseRequest &request)
{
    const QString stored = request.requestTime.trimmed();
    if (!stored.isEmpty())
        return stored;
    const QDateTime moment = readTimestamp(request.createdAt);
    return moment.isValid() ? moment.toString(QStringLiteral("HH:mm")) : QStringLiteral("--:--");
}

} // namespace remissionText

namespace remissionUi {

QLabel *label(const QString &name, const QString &style, QWidget *parent)
{
    auto *shown = new QLabel(parent);
    shown->setObjectName(name);
    shown->setWordWrap(true);
    if (!style.isEmpty())
        shown->setStyleSheet(style);
    return shown;
}

void setText(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

void setShownText(QLabel *label, const QString &text)
{
    setText(label, text);
    label->setVisible(!text.isEmpty());
}

// The dialog is returned unopened; opening it is the caller's part. The cancelling button is
// looked up by its object name, and if there is no such button the dialog keeps its own wording.
ConfirmDialog *backQuestion(QWidget *anchor, const QString &title, const QString &message,
                            const QString &confirmLabel, bool danger, const QString &objectName)
{
    auto *dialog = new ConfirmDialog(anchor, title, message, confirmLabel, danger, objectName);
    if (auto *back = dialog->findChild<QPushButton *>(QStringLiteral("dialogCancel")))
        back->setText(QStringLiteral("ATRÁS"));
    return dialog;
}

} // namespace remissionUi

// --- RemissionInfo ------------------------------------------------------------------

RemissionInfo::RemissionInfo(const QString &label, const QString &value, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
{
    setObjectName(QStringLiteral("remissionInfo"));
    setProperty("infoLabel", label);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("remissionInfoText"));
    m_text->setTextFormat(Qt::RichText);
    // A long value (an activity's name) wraps rather than running past the card.
    m_text->setWordWrap(true);
    layout->addWidget(m_text);
    setMinimumWidth(140);
    setMaximumWidth(420);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setValue(value);
}

void RemissionInfo::setValue(const QString &value)
{
    // On the first call, from the constructor, an empty value already equals m_value, so the
    // label's own text is checked too. Without that an empty value would leave the line blank,
    // with no heading.
    if (value == m_value && !m_text->text().isEmpty())
        return;
    m_value = value;
    // Both parts are escaped because the label reads rich text: a name such as "A<B" could
    // otherwise be taken for markup. The two-argument arg() fills both places in one pass, so a
    // "%2" inside the label stays as typed.
    m_text->setText(QStringLiteral("<b>%1: </b>%2").arg(m_label.toHtmlEscaped(), value.toHtmlEscaped()));
    m_text->setToolTip(text());
}

QString RemissionInfo::text() const
{
    return m_label + QStringLiteral(": ") + m_value;
}

// Lifts the limits and the wrapping that the constructor sets. With a fixed horizontal policy the
// layout gives the widget the width its text asks for.
void RemissionInfo::setShort()
{
    m_text->setWordWrap(false);
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void RemissionInfo::setFreeText()
{
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Wrapped text grows taller as it narrows; the flag marks the height as depending on the width
    // given.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// --- RemissionInfoRow --------------------------------------------------------------

RemissionInfoRow::RemissionInfoRow(const QList<RemissionInfo *> &shortValues, RemissionInfo *freeText,
                                   QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("remissionInfoRow"));
    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(kSpacing);
    m_shortValues = new QWidget(this);
    auto *shorts = new QHBoxLayout(m_shortValues);
    shorts->setContentsMargins(0, 0, 0, 0);
    shorts->setSpacing(kSpacing);
    for (RemissionInfo *info : shortValues) {
        info->setParent(m_shortValues);
        info->setShort();
        shorts->addWidget(info, 0, Qt::AlignTop);
    }
    // Takes the surplus when the row is stacked and as wide as the card, so the short values stay
    // together at the left.
    shorts->addStretch(1);
    freeText->setParent(this);
    freeText->setFreeText();
    m_layout->addWidget(m_shortValues, 0, Qt::AlignTop);
    m_layout->addWidget(freeText, 1, Qt::AlignTop);
}

bool RemissionInfoRow::isStacked() const
{
    return m_layout->direction() == QBoxLayout::TopToBottom;
}

// The breakpoint is the natural width of the short values plus the gap plus the floor of the free
// text. With 300 for the short values that is 300 + 18 + 280 = 598, so 597 stacks and 598 stands
// side by side. It uses their size hint, not their current width, which changes with the
// direction, so the choice does not flip back and forth.
void RemissionInfoRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool stacked = width() < m_shortValues->sizeHint().width() + kSpacing + kFreeTextFloor;
    if (stacked != isStacked()) {
        m_layout->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        // Side by side the short values keep their width; stacked, their row
        // is as wide as the free text under it.
        m_layout->setAlignment(m_shortValues, stacked ? Qt::Alignment() : Qt::AlignTop);
    }
}

// --- WarehouseOrderItemsTable -------------------------------------------------------

namespace {

constexpr int kColumns = 6;
// The quantities run from here to the last column, 4 and 5. The number must follow any change in
// the order of the headings in setLines().
constexpr int kFirstQuantity = 4;

} // namespace

WarehouseOrderItemsTable::WarehouseOrderItemsTable(const QList<WarehouseRequestItem> &lines,
                                                   const QString &requestTime, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("warehouseOrderItemsTable"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_table = new QTableWidget(0, kColumns, this);
    m_table->setObjectName(QStringLiteral("orderItemsGrid"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->verticalHeader()->hide();
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->horizontalHeader()->setTextElideMode(Qt::ElideRight);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->setWordWrap(false);
    m_table->setStyleSheet(QStringLiteral("QTableWidget { border: 1px solid %1; border-radius: 10px; "
                                          "gridline-color: %1; }"
                                          "QHeaderView::section { font-weight: 800; padding: 4px; }")
                               .arg(theme::outlineLight.name()));
    layout->addWidget(m_table);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setLines(lines, requestTime);
}

// Creates the cell at its first use and rewrites it afterwards. Alignment is set only at creation,
// since an item stays in its column.
void WarehouseOrderItemsTable::setCell(int row, int column, const QString &text)
{
    // A cell narrower than its text ends in an ellipsis and shows it whole on hover.
    QTableWidgetItem *item = m_table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem(text);
        item->setToolTip(text);
        // Quantities read right-aligned, as their headers.
        if (column >= kFirstQuantity)
            item->setTextAlignment(listTable::alignment(listTable::Role::Number));
        m_table->setItem(row, column, item);
        return;
    }
    if (item->text() != text) {
        item->setText(text);
        item->setToolTip(text);
    }
}

void WarehouseOrderItemsTable::setLines(const QList<WarehouseRequestItem> &lines,
                                        const QString &requestTime)
{
    // Null, not empty, picks the meaning of the first column: the default argument shows the kind
    // of each line, while an empty but non-null time still gives the time column, with blank
    // cells.
    const bool timed = !requestTime.isNull();
    const QStringList headers{timed ? QStringLiteral("HORA PEDIDO") : QStringLiteral("TIPO"),
                              QStringLiteral("CÓDIGO"),
                              QStringLiteral("DESCRIPCIÓN"),
                              QStringLiteral("UNIDAD"),
                              QStringLiteral("CANT. SOLICITADA"),
                              QStringLiteral("CANT. ENTREGADA")};
    for (int column = 0; column < kColumns; ++column) {
        // A title cut to its column ends in an ellipsis and shows whole on hover.
        QTableWidgetItem *header = m_table->horizontalHeaderItem(column);
        if (!header) {
            header = new QTableWidgetItem(headers[column]);
            m_table->setHorizontalHeaderItem(column, header);
        } else if (header->text() != headers[column]) {
            header->setText(headers[column]);
        }
        header->setToolTip(headers[column]);
        if (column >= kFirstQuantity)
            header->setTextAlignment(listTable::alignment(listTable::Role::Number));
    }
    const int count = int(lines.size());
    const bool resized = m_table->rowCount() != count;
    // Shrinking deletes the surplus items with their rows. Growing leaves the new rows without
    // items, and setCell() creates those.
    if (resized)
        m_table->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        const WarehouseRequestItem &line = lines[row];
        const QString code = line.catalogCode.trimmed();
        setCell(row, 0, timed ? requestTime : remissionText::lineKind(line.itemType));
        setCell(row, 1, code.isEmpty() ? QStringLiteral("—") : code);
        setCell(row, 2, line.itemName);
        setCell(row, 3, line.unit);
        setCell(row, 4, remissionText::quantity(line.quantity));
        setCell(row, 5, remissionText::quantity(line.dispatchedQuantity));
    }
    // Columns as wide as what they hold, the description taking the rest;
    // none folds (the cells are Qt's own), a narrow window's table scrolls.
    using listTable::Role;
    QList<listTable::Column> columns;
    for (const Role role : {Role::Text, Role::Text, Role::Name, Role::Text, Role::Number, Role::Number})
        columns.append(listTable::Column{.role = role, .essential = true, .card = true});
    listTable::fit(m_table, columns);
    if (resized)
        fitHeight();
}

QString WarehouseOrderItemsTable::cell(int row, int column) const
{
    const QTableWidgetItem *item =
        row < 0 ? m_table->horizontalHeaderItem(column) : m_table->item(row, column);
    return item ? item->text() : QString();
}

int WarehouseOrderItemsTable::rowCount() const
{
    return m_table->rowCount();
}

// Vertical scrolling is off, so the height must hold the header and the rows together. Room for
// the horizontal bar is kept whether or not it shows: with a 30 px header, three rows of 30 and a
// 12 px bar the result is 30 + 90 + 12 + 4 = 136. Rows are counted at the default section size, so
// a row given another height would not match the sum.
void WarehouseOrderItemsTable::fitHeight()
{
    const int rowHeight = m_table->verticalHeader()->defaultSectionSize();
    const int header = m_table->horizontalHeader()->sizeHint().height();
    const int scroll = m_table->horizontalScrollBar()->sizeHint().height();
    const int height = header + rowHeight * m_table->rowCount() + scroll + 4;
    m_table->setFixedHeight(height);
    setFixedHeight(height);
}

// --- DeliveryEvidenceLine -----------------------------------------------------------

namespace {

constexpr int kThumbWidth = 82;
constexpr int kThumbHeight = 62;

// The photo cropped to fill the thumbnail, with rounded corners. Decoding is
// scaled down by the reader and bounded, so a huge file costs little.
QPixmap thumbnailOf(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // In megabytes. A picture that needs more fails to read and ends as a null pixmap.
    reader.setAllocationLimit(256);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > 0 && size.height() > 0) {
        // Decodes at about twice the thumbnail, so the smooth scaling below has detail to work
        // with. The larger ratio is used, so both sides still cover the target: 4000 × 3000 gives
        // 164 / 4000 = 0.041 and 124 / 3000 = 0.0413, hence about 165 × 124. A smaller picture is
        // read at its own size.
        const double scale = std::max(double(kThumbWidth * 2) / size.width(),
                                      double(kThumbHeight * 2) / size.height());
        if (scale < 1.0)
            reader.setScaledSize(QSize(std::max(1, int(size.width() * scale)),
                                       std::max(1, int(size.height() * scale))));
    }
    const QImage image = reader.read();
    if (image.isNull())
        return QPixmap();
    // Scaled to cover the box, then cut evenly on both sides: a square photo becomes 82 × 82 and
    // the crop starts at y = (82 - 62) / 2 = 10.
    const QImage filled = image.scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatioByExpanding,
                                       Qt::SmoothTransformation);
    const QImage cropped = filled.copy((filled.width() - kThumbWidth) / 2,
                                       (filled.height() - kThumbHeight) / 2, kThumbWidth, kThumbHeight);
    QPixmap rounded(kThumbWidth, kThumbHeight);
    // A new pixmap has undefined content; clearing it keeps the corners outside the clip
    // transparent.
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, kThumbWidth, kThumbHeight), 10, 10);
    painter.setClipPath(clip);
    painter.drawImage(0, 0, cropped);
    return rounded;
}

} // namespace

DeliveryEvidenceLine::DeliveryEvidenceLine(const QString &path, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("deliveryEvidence"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_thumbnail = new QLabel(this);
    m_thumbnail->setObjectName(QStringLiteral("deliveryEvidenceThumbnail"));
    m_thumbnail->setFixedSize(kThumbWidth, kThumbHeight);
    m_thumbnail->hide();
    layout->addWidget(m_thumbnail);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("deliveryEvidenceText"));
    m_text->setWordWrap(true);
    m_text->setStyleSheet(QStringLiteral("font-weight: 700;"));
    layout->addWidget(m_text, 1);
    // A blank path yields Pending and an empty stamp, just what the members start with, so without
    // this value setPath() would return early and leave the label without text.
    m_path = QStringLiteral("\x01"); // forces the first read
    setPath(path);
}

// The marker is tested before the archive lookup, so a marker is never looked up as a path.
DeliveryEvidenceLine::State DeliveryEvidenceLine::stateOf(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return State::Pending;
    if (isSyncFileMarker(trimmed))
        return State::Marker;
    return archivedFilePath(trimmed).isNull() ? State::Missing : State::Present;
}

// Works out the state and, for an archived file, a stamp of path, size and modification time.
// Decoding is skipped only when path, state and stamp are all unchanged, so a photo that arrives
// later under the same path, or is replaced there, is picked up at the next call.
void DeliveryEvidenceLine::setPath(const QString &path)
{
    const QString trimmed = path.trimmed();
    const State state = stateOf(trimmed);
    QString stamp;
    QString archived;
    if (state == State::Present) {
        archived = archivedFilePath(trimmed);
        const QFileInfo info(archived);
        stamp = archived + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|') +
                QString::number(info.lastModified().toMSecsSinceEpoch());
    }
    if (trimmed == m_path && state == m_state && stamp == m_fileStamp)
        return;
    m_path = trimmed;
    m_fileStamp = stamp;
    m_state = state;
    QPixmap thumbnail;
    if (state == State::Present)
        thumbnail = thumbnailOf(archived);
    m_thumbnail->setPixmap(thumbnail);
    m_thumbnail->setVisible(!thumbnail.isNull());
    switch (state) {
    case State::Pending:
        m_text->setText(QStringLiteral("EVIDENCIA: PENDIENTE"));
        break;
    case State::Marker:
        m_text->setText(QStringLiteral("EVIDENCIA: REGISTRADA · PENDIENTE DE DESCARGA LOCAL"));
        break;
    case State::Missing:
        m_text->setText(QStringLiteral("EVIDENCIA: REGISTRADA"));
        break;
    case State::Present:
        // A file that is in the archive but does not read as a picture still
        // counts as a registered photo.
        m_text->setText(thumbnail.isNull() ? QStringLiteral("EVIDENCIA: REGISTRADA")
                                           : QStringLiteral("EVIDENCIA FOTOGRÁFICA DE LA ENTREGA"));
        break;
    }
}

QString DeliveryEvidenceLine::text() const
{
    return m_text->text();
}

// Asks whether the label itself was hidden, not whether it is on screen, so the answer also holds
// before the parent is shown.
bool DeliveryEvidenceLine::hasThumbnail() const
{
    return !m_thumbnail->isHidden();
}
