/*
 * Shows the vehicles assigned to a work order today and its pre-operational records, and lets the
 * person open, view, edit, close or delete them. refresh() reads the store into one Reading,
 * compares it with the one on display and calls draw() only when they differ. draw() rebuilds the
 * vehicle blocks but keeps the record rows whose data and user did not change. The actions open
 * dialogs that do not block; their callbacks write to the store and then call changed(), which
 * forces a new drawing and attempts a sync. Since the section may be destroyed while a dialog is
 * open, those callbacks hold a guarded pointer to it.
 */
#include "screens/hse/vehicle_preoperational_section.h"
#include "models/display_format.h"

#include "data/auth_store.h"
#include "data/commit_count.h"
#include "data/hse/hse_store.h"
#include "data/local_database.h"
#include "models/vehicle_preoperational_template.h"
#include "screens/hse/preoperational_content.h"
#include "screens/hse/vehicle_preoperational_close_dialog.h"
#include "screens/hse/vehicle_preoperational_editor_dialog.h"
#include "screens/hse/vehicle_preoperational_view_dialog.h"
#include "sync/sync_entry_points.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace {

// Green marks a vehicle with an associated pre-operational; amber marks one without, and the note
// under a record that cannot be edited.
const QColor kGreen{0x2E, 0x7D, 0x32};
const QColor kAmber{0x8A, 0x53, 0x00};

QLabel *plainLabel(const QString &text, const QString &objectName, QWidget *parent,
                   const QColor &colour = theme::onSurface, int pointDelta = 0, bool bold = false)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    // Names and plates come from stored data, so the text is fixed as plain: Qt would otherwise
    // guess and could render it as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    if (pointDelta != 0 || bold) {
        QFont font = label->font();
        if (pointDelta != 0)
            font.setPointSizeF(font.pointSizeF() + pointDelta);
        font.setBold(bold);
        label->setFont(font);
    }
    return label;
}

// One record of the order: a painted header (title, subtitle and a fold
// arrow) that folds the kilometres and the actions in and out. The folded part
// is built the first time it opens, so a long list costs one widget per record.
class RecordRow : public QWidget
{
public:
    // With `expanded` set, the detail is built inside this constructor, so makeDetail must already
    // be callable then. The owner passes true for a row that was open before it was rebuilt.
    RecordRow(const QString &title, const QString &subtitle, bool expanded,
              std::function<QWidget *()> makeDetail, std::function<void(bool)> toggled,
              QWidget *parent)
        : QWidget(parent)
        , m_title(title)
        , m_subtitle(subtitle)
        , m_makeDetail(std::move(makeDetail))
        , m_toggled(std::move(toggled))
    {
        setObjectName(QStringLiteral("preopRecordRow"));
        // The texts are painted and not held in child labels, so these properties are the way to
        // read them from outside.
        setProperty("title", title);
        setProperty("subtitle", subtitle);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        m_titleFont = font();
        m_titleFont.setBold(true);
        const QFontMetrics titleMetrics(m_titleFont);
        // This sum mirrors the offsets used in paintEvent() and must change along with them. With
        // a title 17 pixels high and a subtitle of 15, it is 10 + 17 + 2 + 15 + 10 = 54.
        m_headerHeight = kPadding + titleMetrics.height() + 2 + fontMetrics().height() + kPadding;
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // No layout while folded: a thousand folded rows post no layout work.
        if (expanded)
            setExpanded(true, false);
    }

    QSize sizeHint() const override
    {
        // Without a layout, QWidget has no size of its own to offer, so a row that was never
        // opened answers with its header height. Once the layout exists, its top margin already
        // includes the header.
        return m_layout ? QWidget::sizeHint() : QSize(240, m_headerHeight);
    }
    QSize minimumSizeHint() const override
    {
        return m_layout ? QWidget::minimumSizeHint() : QSize(120, m_headerHeight);
    }

    int headerHeight() const { return m_headerHeight; }
    bool isExpanded() const { return m_expanded; }

    // `tell` is false when the state comes from the owner, as in the constructor, and true when
    // the owner has to learn of a change.
    void setExpanded(bool expanded, bool tell)
    {
        m_expanded = expanded;
        // The detail is built once. Later folds only hide it, so the layout stays and sizeHint()
        // goes on using it.
        if (expanded && !m_detail) {
            m_layout = new QVBoxLayout(this);
            m_detail = m_makeDetail();
            m_layout->addWidget(m_detail);
        }
        if (m_detail)
            m_detail->setVisible(expanded);
        // The top margin keeps the detail clear of the painted header. The bottom margin drops to
        // 0 when folded: a hidden detail takes no room, so the row shrinks back to exactly the
        // header height.
        if (m_layout)
            m_layout->setContentsMargins(kPadding + 4, m_headerHeight, kPadding, expanded ? kPadding : 0);
        // The list's layout must learn of the new height, and the arrow must be painted again even
        // where the height stays the same.
        updateGeometry();
        update();
        if (tell && m_toggled)
            m_toggled(expanded);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The thicker outline is the only sign of keyboard focus, as nothing else in this painting
        // depends on it.
        painter.setPen(hasFocus() ? QPen(theme::primary, 2) : QPen(theme::outlineLight, 1));
        painter.setBrush(theme::surface);
        // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it from
        // being cut at the edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

        const int textLeft = kPadding + 4;
        // Text stops short of the arrow's room: a row 240 wide leaves 240 - 14 - 36 = 190 pixels.
        // A very narrow row gives 0 rather than a negative width.
        const int textWidth = qMax(0, width() - textLeft - kArrowRoom);
        painter.setFont(m_titleFont);
        painter.setPen(theme::onSurface);
        const QFontMetrics titleMetrics(m_titleFont);
        painter.drawText(QRect(textLeft, kPadding, textWidth, titleMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         titleMetrics.elidedText(m_title, Qt::ElideRight, textWidth));
        painter.setFont(font());
        painter.setPen(theme::muted);
        painter.drawText(QRect(textLeft, kPadding + titleMetrics.height() + 2, textWidth,
                               fontMetrics().height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(m_subtitle, Qt::ElideRight, textWidth));

        // The fold arrow: down while folded, up while open.
        const QPointF centre(width() - kArrowRoom / 2.0, m_headerHeight / 2.0);
        const qreal half = 5;
        // The sign of the tip turns the arrow round. With 3, the ends lie 3 above the centre and
        // the middle 3 below, which points down; with -3 it is the reverse.
        const qreal tip = m_expanded ? -3 : 3;
        painter.setPen(QPen(theme::primary, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF{centre + QPointF(-half, -tip), centre + QPointF(0, tip),
                                       centre + QPointF(half, -tip)});
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Clicks that the detail's widgets leave unhandled reach this row as well. The height test
        // keeps them from folding it, so only the header reacts.
        if (event->button() == Qt::LeftButton && event->position().y() < m_headerHeight)
            setExpanded(!m_expanded, true);
        QWidget::mouseReleaseEvent(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // The header is painted and is no real button, so the keys that would press one are
        // handled here.
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
            event->key() == Qt::Key_Enter) {
            setExpanded(!m_expanded, true);
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    static constexpr int kPadding = 10;
    static constexpr int kArrowRoom = 36;

    QString m_title;
    QString m_subtitle;
    QFont m_titleFont;
    std::function<QWidget *()> m_makeDetail;
    std::function<void(bool)> m_toggled;
    // Null until the first opening; the size hints use it to tell whether the row was ever built
    // out.
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_detail = nullptr;
    int m_headerHeight = 0;
    bool m_expanded = false;
};

QString dayToday()
{
    // The local date as yyyy-MM-dd, the form in which it is compared with a record's day_date.
    return QDate::currentDate().toString(Qt::ISODate);
}

bool sameRows(const QList<Row> &a, const QList<Row> &b)
{
    if (a.size() != b.size())
        return false;
    // The comparison goes by position, so the same rows in another order count as a change and the
    // list is drawn again in the new order.
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].columns() != b[i].columns() || a[i].values() != b[i].values())
            return false;
    }
    return true;
}

QPushButton *actionButton(const QString &text, const QString &variant, const QString &objectName,
                          QWidget *parent)
{
    QPushButton *button = ui::button(text, variant, objectName, QString(), parent);
    // Keeps Enter from pressing one of these buttons by default when the section lies inside a
    // dialog.
    button->setAutoDefault(false);
    return button;
}

// The scroll area the section lies in, if any.
QScrollArea *enclosingScrollArea(QWidget *widget)
{
    // The search starts at the parent, so the widget itself is never the answer. Null means that
    // there is no scroll position to keep.
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(w))
            return area;
    }
    return nullptr;
}

} // namespace

bool VehiclePreoperationalSection::Reading::operator==(const Reading &other) const
{
    // The cheap fields come first, so the rows are compared only when day, person and associations
    // already agree.
    return today == other.today && actorId == other.actorId && associated == other.associated &&
           sameRows(vehicles, other.vehicles) && sameRows(records, other.records);
}

VehiclePreoperationalSection::VehiclePreoperationalSection(const QString &workOrderId,
                                                           QWidget *parent)
    : QFrame(parent)
    , m_workOrderId(workOrderId)
{
    setObjectName(QStringLiteral("vehiclePreopSection"));
    setProperty("card", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 16);
    layout->setSpacing(10);
    layout->addWidget(plainLabel(kTitle, QStringLiteral("sectionTitle"), this, theme::onSurface, 3, true));
    layout->addWidget(plainLabel(kExplanation, QStringLiteral("sectionExplanation"), this, theme::muted));
    m_bodyLayout = new QVBoxLayout;
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_bodyLayout);
    // Room the page gives beyond the rows stays below them.
    layout->addStretch(1);
    // The first reading happens during construction. If the store throws, the body stays empty and
    // a later refresh() tries again.
    refresh();
}

// --- Reading -------------------------------------------------------------------------

VehiclePreoperationalSection::Reading VehiclePreoperationalSection::read()
{
    // Failures of the store are not caught here; they leave as exceptions, and refresh() turns
    // them into a message.
    LocalDatabase &db = LocalDatabase::instance();
    HseStore store = db.hse();
    Reading reading;
    reading.today = dayToday();
    // One user check stands for the edit and close rights of every record:
    // they belong to the record's creator while that person is active.
    if (const std::optional<AppUser> &current = db.currentUser()) {
        // The signed-in user is looked up again, because the account may have been deactivated
        // since. A super admin who is not found that way still acts under the session's id; anyone
        // else is left with an empty actorId, which canEdit() refuses.
        const std::optional<AppUser> fresh = db.auth().getActiveUserById(current->id);
        if (fresh)
            reading.actorId = fresh->id;
        else if (current->isSuperAdmin())
            reading.actorId = current->id;
    }
    QSet<QString> seen;
    for (const Row &vehicle : store.getAssignedVehicles(m_workOrderId, reading.today)) {
        // The same vehicle on two programme lines of the day shows once.
        const QString id = vehicle.text(QStringLiteral("id"));
        if (seen.contains(id))
            continue;
        seen.insert(id);
        reading.vehicles.append(vehicle);
        // The association is asked here once per vehicle, so that drawing needs no store access.
        reading.associated.insert(id, store.hasAssetPreoperational(id));
    }
    reading.records = store.getVehiclePreoperationals(m_workOrderId);
    ++m_reads;
    return reading;
}

void VehiclePreoperationalSection::refresh()
{
    // Nothing committed since the last reading, same day and same person: the
    // store would answer the same, so the card stays as it is.
    const quint64 writes = committedWriteCount(LocalDatabase::instance());
    // The user is part of the test because a change of person alters which buttons are offered
    // even when nothing was committed.
    const std::optional<AppUser> &current = LocalDatabase::instance().currentUser();
    const QString userId = current ? current->id : QString();
    // All four must hold to skip the reading. The day is tested as well because after midnight
    // another set of vehicles may apply without any write.
    if (m_drawn && writes == m_readAtWrites && userId == m_readForUser &&
        m_shown.today == dayToday())
        return;
    Reading reading;
    try {
        reading = read();
    } catch (const std::exception &error) {
        // Said once, not at every tick while the store stays unreadable.
        const QString message = ui::cleanError(error);
        // Only a message that differs from the last one is shown. The stamps are left as they
        // were, so the next call reads again, and whatever was drawn before stays in view.
        if (message != m_readError)
            ui::showSnack(this, message, true);
        m_readError = message;
        return;
    }
    // After a good reading the same error is news again and will be shown if it returns.
    m_readError.clear();
    // The count was taken before the reading. A commit that lands during it leaves a higher count
    // behind, so the next call reads again and does not miss it.
    m_readAtWrites = writes;
    m_readForUser = userId;
    // A commit that touched nothing shown here costs one reading but no drawing.
    if (m_drawn && reading == m_shown)
        return;
    m_shown = std::move(reading);
    draw();
}

void VehiclePreoperationalSection::redraw()
{
    // Clearing the flag defeats both shortcuts of refresh(), the one before the reading and the
    // one after it, so the card is drawn even if the data is equal.
    m_drawn = false;
    refresh();
}

// --- Drawing -------------------------------------------------------------------------

bool VehiclePreoperationalSection::canEdit(const Row &record) const
{
    // The test for an empty actor is needed: without it, a record with no driver would match a
    // session with no valid user.
    return !m_shown.actorId.isEmpty() && record.text(QStringLiteral("driver_id")) == m_shown.actorId;
}

bool VehiclePreoperationalSection::canClose(const Row &record) const
{
    return canEdit(record) && preopIsOpen(record);
}

void VehiclePreoperationalSection::draw()
{
    // The position is taken before anything is removed, because a shorter content would already
    // have moved the scroll bar.
    QScrollArea *area = enclosingScrollArea(this);
    const int scrolled = area ? area->verticalScrollBar()->value() : 0;

    // The body is created once and kept, so the record rows keep their parent from one drawing to
    // the next.
    if (!m_body) {
        m_body = new QWidget;
        m_body->setObjectName(QStringLiteral("preopSectionBody"));
        auto *created = new QVBoxLayout(m_body);
        created->setContentsMargins(0, 0, 0, 0);
        created->setSpacing(8);
        m_bodyLayout->addWidget(m_body);
    }
    auto *layout = static_cast<QVBoxLayout *>(m_body->layout());
    // Deleting a layout item does not delete its widget. This is what lets the rows in m_rows
    // survive and be placed again below.
    while (QLayoutItem *item = layout->takeAt(0))
        delete item;
    // What is drawn anew goes once the event that led here is over (it may
    // have come from one of its buttons).
    auto discard = [](QWidget *widget) {
        widget->hide();
        widget->deleteLater();
    };
    // Blocks and placeholder texts are always built anew; only record rows are kept.
    for (QWidget *widget : std::as_const(m_transient))
        discard(widget);
    m_transient.clear();
    m_vehicleBlocks.clear();

    if (m_shown.vehicles.isEmpty())
        m_transient.append(plainLabel(kNoVehicle, QStringLiteral("noVehicleText"), m_body, theme::muted));
    for (const Row &vehicle : m_shown.vehicles) {
        QWidget *block = makeVehicleBlock(vehicle);
        m_transient.append(block);
        m_vehicleBlocks.insert(vehicle.text(QStringLiteral("id")), block);
    }
    if (m_shown.records.isEmpty())
        m_transient.append(plainLabel(kNoRecords, QStringLiteral("noRecordsText"), m_body, theme::muted));
    for (QWidget *widget : std::as_const(m_transient)) {
        // The widget is placed before it is shown, since showing one that has no parent would open
        // it as a window of its own.
        layout->addWidget(widget);
        widget->show();
    }

    // A record row drawn before stays when neither the record nor the user
    // changed: a tick after one edit redraws one row, not the whole list.
    QHash<QString, ShownRow> rows;
    rows.reserve(m_shown.records.size());
    for (const Row &record : m_shown.records) {
        const QString id = record.text(QStringLiteral("id"));
        // Taking the row out of m_rows leaves behind only those whose record is no longer listed;
        // the loop after this one discards them.
        ShownRow shown = m_rows.take(id);
        // The user counts too, because the detail's buttons depend on who may edit. With three
        // records of which one was edited, two rows are kept and one is built.
        if (!shown.widget || shown.values != record.values() || shown.columns != record.columns() ||
            shown.actorId != m_shown.actorId) {
            if (shown.widget)
                discard(shown.widget);
            shown = ShownRow{record.columns(), record.values(), m_shown.actorId, makeRecordRow(record)};
        }
        // Kept and new rows are added in the order of the reading, so a record that moved in the
        // list moves on screen as well.
        layout->addWidget(shown.widget);
        shown.widget->show();
        rows.insert(id, shown);
    }
    for (const ShownRow &gone : std::as_const(m_rows))
        discard(gone.widget);
    m_rows = std::move(rows);
    m_drawn = true;
    ++m_draws;

    if (area && scrolled > 0) {
        // Put the view back where the person left it once the rows are laid out.
        QPointer<QScrollArea> guard(area);
        auto restore = [guard, scrolled] {
            if (guard)
                guard->verticalScrollBar()->setValue(scrolled);
        };
        // A scroll bar limits its value to its current range. Activating the layout first brings
        // the range up to date, or a far position could be cut short.
        if (QWidget *content = area->widget(); content && content->layout())
            content->layout()->activate();
        restore();
        // The position is set once more after the pending events, when the layout work they bring
        // has been done. With the area as context, the timer is dropped if the area is destroyed.
        QTimer::singleShot(0, area, restore);
    }
}

QWidget *VehiclePreoperationalSection::makeVehicleBlock(const Row &vehicle)
{
    const QString vehicleId = vehicle.text(QStringLiteral("id"));
    // An id that is not in the map reads as false, so the block then shows the vehicle as not
    // associated.
    const bool associated = m_shown.associated.value(vehicleId);
    QFrame *block = ui::card(QStringLiteral("preopVehicleBlock"));
    block->setProperty("vehicleId", vehicleId);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);
    const QString code = vehicle.text(QStringLiteral("code")).trimmed();
    layout->addWidget(plainLabel(code.isEmpty() ? QStringLiteral("SIN PLACA") : code,
                                 QStringLiteral("vehiclePlate"), block, theme::onSurface, 2, true));
    layout->addWidget(plainLabel(associated ? QStringLiteral("PREOPERACIONAL DE VEHÍCULO")
                                            : QStringLiteral("SIN PREOPERACIONAL ASOCIADO POR HSE"),
                                 QStringLiteral("associationLine"), block,
                                 associated ? kGreen : kAmber, 0, true));

    // Today's record of the vehicle: the first of the list (newest day, then
    // newest creation) of that vehicle and day.
    const Row *today = nullptr;
    // The records are already sorted, so the first match is the one wanted and the search stops
    // there. A record of another day never counts here; it appears only in the list below.
    for (const Row &record : m_shown.records) {
        if (record.text(QStringLiteral("vehicle_id")) == vehicleId &&
            record.text(QStringLiteral("day_date")) == m_shown.today) {
            today = &record;
            break;
        }
    }
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    if (!today) {
        QPushButton *open = actionButton(QStringLiteral("ABRIR PREOPERACIONAL"),
                                         QStringLiteral("filled"), QStringLiteral("openPreopButton"),
                                         block);
        // The button stays visible but disabled for a vehicle without an association, and the line
        // above says why.
        open->setEnabled(associated);
        // The vehicle is captured by value, because the rows in m_shown are replaced by the next
        // reading while the button may still be clicked.
        connect(open, &QPushButton::clicked, this, [this, vehicle] { create(vehicle); });
        actions->addWidget(open);
    } else {
        // `today` points into m_shown, which a later refresh replaces. The buttons therefore
        // capture this copy and not the pointer.
        const Row record = *today;
        const bool open = preopIsOpen(record);
        actions->addWidget(ui::chip(open ? QStringLiteral("PREOPERACIONAL ABIERTO")
                                            : QStringLiteral("PREOPERACIONAL CERRADO"),
                                       QStringLiteral("preopStateChip"),
                                       open ? QStringLiteral("lock_open") : QStringLiteral("verified"),
                                       block));
        QPushButton *viewButton = actionButton(QStringLiteral("VER"), QStringLiteral("outlined"),
                                               QStringLiteral("viewPreopButton"), block);
        connect(viewButton, &QPushButton::clicked, this, [this, record] { view(record); });
        actions->addWidget(viewButton);
        const bool editable = canEdit(record);
        // The template code limits editing only: a driver's own record under another code can
        // still be closed while open, and deleted.
        const bool offersEdit =
            editable && record.text(QStringLiteral("template_code")) == kVehiclePreoperationalTemplateCode;
        if (offersEdit) {
            QPushButton *editButton = actionButton(QStringLiteral("EDITAR"), QStringLiteral("outlined"),
                                                   QStringLiteral("editPreopButton"), block);
            connect(editButton, &QPushButton::clicked, this,
                    [this, record, vehicle] { edit(record, vehicle); });
            actions->addWidget(editButton);
        }
        if (canClose(record)) {
            QPushButton *closeButton = actionButton(QStringLiteral("CERRAR · KM FINAL"),
                                                    QStringLiteral("filled"),
                                                    QStringLiteral("closePreopButton"), block);
            connect(closeButton, &QPushButton::clicked, this, [this, record] { close(record); });
            actions->addWidget(closeButton);
        }
        // Deleting does not depend on the state, so the driver is offered it for a closed record
        // as well.
        if (editable) {
            auto *deleteButton = new QPushButton(
                icons::icon(QStringLiteral("delete_forever"), theme::error), QString(), block);
            deleteButton->setObjectName(QStringLiteral("deletePreopButton"));
            deleteButton->setToolTip(QStringLiteral("ELIMINAR PREOPERACIONAL"));
            deleteButton->setProperty("variant", QStringLiteral("text"));
            deleteButton->setAutoDefault(false);
            connect(deleteButton, &QPushButton::clicked, this, [this, record] { remove(record); });
            actions->addWidget(deleteButton);
        }
        if (open && !offersEdit)
            layout->addWidget(plainLabel(kOwnerOnly, QStringLiteral("ownerOnlyNote"), block, kAmber));
    }
    actions->addStretch(1);
    layout->addLayout(actions);
    return block;
}

QWidget *VehiclePreoperationalSection::makeRecordRow(const Row &record)
{
    const QString id = record.text(QStringLiteral("id"));
    const QString title = record.text(QStringLiteral("vehicle_label")) + QStringLiteral(" · ") +
                          display_format::dayText(record.text(QStringLiteral("day_date"))) + QStringLiteral(" · ") +
                          (preopIsOpen(record) ? QStringLiteral("ABIERTO") : QStringLiteral("CERRADO"));
    // Only NO_FINDINGS counts as clear. Any other result, an empty one included, is announced as
    // needing a review.
    const QString subtitle =
        record.text(QStringLiteral("driver_name")) + QStringLiteral(" · ") +
        (record.text(QStringLiteral("result")) == QLatin1String("NO_FINDINGS")
             ? QStringLiteral("SIN HALLAZGOS")
             : QStringLiteral("REQUIERE REVISIÓN"));
    QPointer<VehiclePreoperationalSection> self(this);
    // m_expanded remembers open rows by record id and not by widget, so a row rebuilt after an
    // edit opens again. Both callbacks test the guarded pointer, and the detail falls back to an
    // empty widget because the row adds whatever it gets to its layout.
    auto *row = new RecordRow(
        title, subtitle, m_expanded.contains(id),
        [self, record]() -> QWidget * { return self ? self->makeRecordDetail(record) : new QWidget; },
        [self, id](bool expanded) {
            if (!self)
                return;
            if (expanded)
                self->m_expanded.insert(id);
            else
                self->m_expanded.remove(id);
        },
        m_body);
    row->setProperty("recordId", id);
    return row;
}

QWidget *VehiclePreoperationalSection::makeRecordDetail(const Row &record)
{
    auto *detail = new QWidget;
    detail->setObjectName(QStringLiteral("recordDetail"));
    auto *layout = new QVBoxLayout(detail);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The final reading falls back to the odometer column. When neither column holds a value,
    // PENDIENTE is passed as the text to show.
    QVariant final = record.value(QStringLiteral("odometer_final"));
    if (!final.isValid() || final.isNull())
        final = record.value(QStringLiteral("odometer"));
    layout->addWidget(plainLabel(
        QStringLiteral("KM INICIAL: ") + preopOdometerText(record.value(QStringLiteral("odometer_initial"))) +
            QStringLiteral(" · KM FINAL: ") + preopOdometerText(final, QStringLiteral("PENDIENTE")),
        QStringLiteral("recordKilometres"), detail, theme::onSurface));
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    QPushButton *viewButton = actionButton(QStringLiteral("VISUALIZAR"), QStringLiteral("outlined"),
                                           QStringLiteral("recordViewButton"), detail);
    connect(viewButton, &QPushButton::clicked, this, [this, record] { view(record); });
    actions->addWidget(viewButton);
    const bool editable = canEdit(record);
    // The same conditions as in the vehicle block, so both places offer the same actions for a
    // record.
    if (editable && record.text(QStringLiteral("template_code")) == kVehiclePreoperationalTemplateCode) {
        QPushButton *editButton = actionButton(QStringLiteral("EDITAR"), QStringLiteral("outlined"),
                                               QStringLiteral("recordEditButton"), detail);
        // The vehicle is looked up at the click and not when the detail is built: a row can
        // outlive several readings, and the assigned vehicles may have changed meanwhile.
        connect(editButton, &QPushButton::clicked, this,
                [this, record] { edit(record, vehicleForRecord(record)); });
        actions->addWidget(editButton);
    }
    if (canClose(record)) {
        QPushButton *closeButton = actionButton(QStringLiteral("CERRAR"), QStringLiteral("filled"),
                                                QStringLiteral("recordCloseButton"), detail);
        connect(closeButton, &QPushButton::clicked, this, [this, record] { close(record); });
        actions->addWidget(closeButton);
    }
    if (editable) {
        QPushButton *deleteButton = actionButton(QStringLiteral("ELIMINAR"), QStringLiteral("danger"),
                                                 QStringLiteral("recordDeleteButton"), detail);
        connect(deleteButton, &QPushButton::clicked, this, [this, record] { remove(record); });
        actions->addWidget(deleteButton);
    }
    actions->addStretch(1);
    layout->addLayout(actions);
    return detail;
}

Row VehiclePreoperationalSection::vehicleForRecord(const Row &record) const
{
    const QString vehicleId = record.text(QStringLiteral("vehicle_id"));
    // Only the vehicles assigned today are known here, so a record of an earlier day may well find
    // none.
    for (const Row &vehicle : m_shown.vehicles) {
        if (vehicle.text(QStringLiteral("id")) == vehicleId)
            return vehicle;
    }
    return Row({QStringLiteral("id"), QStringLiteral("code")},
               {vehicleId, record.value(QStringLiteral("vehicle_label"))});
}

QWidget *VehiclePreoperationalSection::vehicleBlock(const QString &vehicleId) const
{
    // Null when the vehicle has no block in the current drawing. The pointer holds only until the
    // next draw(), which replaces every block.
    return m_vehicleBlocks.value(vehicleId);
}

QWidget *VehiclePreoperationalSection::recordRow(const QString &recordId) const
{
    return m_rows.value(recordId).widget;
}

void VehiclePreoperationalSection::setExpanded(const QString &recordId, bool expanded)
{
    // The cast holds because m_rows receives only widgets made by makeRecordRow(). An id that is
    // not listed does nothing, and telling the owner keeps m_expanded in step.
    if (auto *row = static_cast<RecordRow *>(m_rows.value(recordId).widget))
        row->setExpanded(expanded, true);
}

// --- Actions -------------------------------------------------------------------------

void VehiclePreoperationalSection::showError(const std::exception &error)
{
    ui::showSnack(this, ui::cleanError(error), true);
}

void VehiclePreoperationalSection::changed()
{
    // Drawing comes first, so the saved state is on screen whatever the sync does. An exception
    // from the sync is swallowed, since it does not undo the local write.
    redraw();
    try {
        syncEntry::instance().attempt();
    } catch (const std::exception &) {
        // The automatic sync tries again on its own.
    }
}

void VehiclePreoperationalSection::create(const Row &vehicle)
{
    const QString vehicleId = vehicle.text(QStringLiteral("id"));
    try {
        // The association is asked from the store again, because the button reflects the last
        // reading and may be out of date by the time of the click.
        if (!LocalDatabase::instance().hse().hasAssetPreoperational(vehicleId)) {
            ui::showSnack(this, kNotAssociated);
            return;
        }
    } catch (const std::exception &error) {
        showError(error);
        return;
    }
    // The editor does not block, so the section can be destroyed before it is answered; the
    // callback then does nothing.
    QPointer<VehiclePreoperationalSection> self(this);
    showVehiclePreoperationalEditorDialog(
        this, vehicle, std::nullopt,
        [self, vehicleId](std::optional<VehiclePreoperationalEditorResult> result) {
            if (!self || !result)
                return;
            try {
                // The day is taken when the form is saved, not when it was opened: one opened at
                // 23:58 and saved at 00:05 is stored under the new day.
                LocalDatabase::instance().hse().saveVehiclePreoperational(
                    self->m_workOrderId, vehicleId, dayToday(), result->odometerInitial,
                    result->checks, result->findings, result->notes);
                self->changed();
            } catch (const std::exception &error) {
                // A refusal by the store appears as a message, and changed() is skipped because
                // nothing new has to be drawn or synced.
                self->showError(error);
            }
        });
}

void VehiclePreoperationalSection::edit(const Row &record, const Row &vehicle)
{
    QPointer<VehiclePreoperationalSection> self(this);
    // Only the id is kept for the callback; the values to write all come from the editor's result.
    const QString id = record.text(QStringLiteral("id"));
    showVehiclePreoperationalEditorDialog(
        this, vehicle, record, [self, id](std::optional<VehiclePreoperationalEditorResult> result) {
            if (!self || !result)
                return;
            try {
                // odometerFinal is empty unless the record was edited as a closed one, so editing
                // an open record passes on no final reading.
                LocalDatabase::instance().hse().updateVehiclePreoperational(
                    id, result->odometerInitial, result->odometerFinal, result->checks,
                    result->findings, result->notes);
                self->changed();
            } catch (const std::exception &error) {
                self->showError(error);
            }
        });
}

void VehiclePreoperationalSection::close(const Row &record)
{
    QPointer<VehiclePreoperationalSection> self(this);
    const QString id = record.text(QStringLiteral("id"));
    // The record is read again first, so the closing steps get the joined vehicle columns that the
    // listed row lacks. No input comes back if either the form or the signature was cancelled, and
    // then nothing is written.
    showVehiclePreoperationalCloseDialog(this, withVehicle(record), [self, id](std::optional<VehicleCloseInput> input) {
        if (!self || !input)
            return;
        try {
            LocalDatabase::instance().hse().closeVehiclePreoperational(
                id, input->odometerFinal, signatureToJson(input->signature), input->notes);
            self->changed();
        } catch (const std::exception &error) {
            self->showError(error);
        }
    });
}

void VehiclePreoperationalSection::remove(const Row &record)
{
    auto *dialog = new ConfirmDialog(
        this, QStringLiteral("ELIMINAR PREOPERACIONAL"),
        QStringLiteral("¿ESTÁS SEGURO DE ELIMINAR EL PREOPERACIONAL DEL ") +
            display_format::dayText(record.text(QStringLiteral("day_date"))) +
            QStringLiteral("?\n\nESTA ACCIÓN QUEDARÁ REGISTRADA EN TRAZABILIDAD."),
        QStringLiteral("ELIMINAR"), true, QStringLiteral("deletePreopConfirm"));
    QPointer<VehiclePreoperationalSection> self(this);
    const QString id = record.text(QStringLiteral("id"));
    openDialog(dialog, [self, id](int code) {
        // Anything but an explicit acceptance leaves the record alone.
        if (!self || code != QDialog::Accepted)
            return;
        try {
            // After the deletion, changed() reads the list again; the row is then no longer
            // claimed by any record and draw() discards it.
            LocalDatabase::instance().hse().deleteVehiclePreoperational(id);
            self->changed();
        } catch (const std::exception &error) {
            self->showError(error);
        }
    });
}

void VehiclePreoperationalSection::view(const Row &record)
{
    showVehiclePreoperationalViewDialog(this, withVehicle(record));
}

Row VehiclePreoperationalSection::withVehicle(const Row &record)
{
    // The list leaves out the joined vehicle columns (the plate as the
    // catalog holds it now) that the view and the signature step show.
    try {
        // A record that is no longer found falls through to the listed row just as a failed
        // reading does, so the caller gets a usable row in every case.
        if (std::optional<Row> found =
                LocalDatabase::instance().hse().getVehiclePreoperationalById(record.text(QStringLiteral("id"))))
            return *found;
    } catch (const std::exception &) {
        // The listed row still serves.
    }
    return record;
}
