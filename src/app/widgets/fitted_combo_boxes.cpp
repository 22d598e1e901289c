#include "widgets/fitted_combo_boxes.h"

#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QIcon>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace fittedComboBoxes {

namespace {

const char *const kFitted = "fittedToContentsLength";

void showWholeText(QComboBox *box)
{
    // A tooltip the page set itself is left alone.
    if (!box->toolTip().isEmpty() && box->toolTip() != box->property(kFitted).toString())
        return;
    box->setToolTip(box->currentText());
    box->setProperty(kFitted, box->currentText());
}

struct ComboAccess : QComboBox
{
    using QComboBox::initStyleOption;
};

QStyleOptionComboBox optionOf(const QComboBox *box)
{
    QStyleOptionComboBox option;
    (box->*(&ComboAccess::initStyleOption))(&option);
    if (box->currentIndex() < 0 && !box->placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = box->placeholderText();
    }
    return option;
}

// The width the label has inside the box's field, past its icon.
int labelRoom(const QComboBox *box, const QStyleOptionComboBox &option)
{
    const QRect field =
        box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    int room = field.width() - 2;
    if (!option.currentIcon.isNull())
        room -= option.iconSize.width() + 4;
    return qMax(0, room);
}

bool elides(const QComboBox *box)
{
    return !box->isEditable() && box->property("elidesText").toBool();
}

// The drop-down arrow from the icon font, centred in the drop-down area. The
// style sheet gives that area no frame of its own (the field's rounded
// border is the whole box), and with that Qt draws no arrow either.
void paintArrow(QComboBox *box, QPainter &painter)
{
    static constexpr int kArrowSize = 22;
    static const QIcon arrow = icons::icon(QStringLiteral("arrow_drop_down"), theme::muted);
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.subControls = QStyle::SC_All;
    const QRect dropDown =
        box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, box);
    const int side = qMin(kArrowSize, dropDown.height());
    QRect place(0, 0, side, side);
    place.moveCenter(dropDown.center());
    arrow.paint(&painter, place, Qt::AlignCenter,
                box->isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

// Draws the box as Qt does, its current text ending in an ellipsis where the
// field is narrower than the text, and the arrow over it.
void paintBox(QComboBox *box, QPaintEvent *event)
{
    if (!elides(box)) {
        // Qt's own drawing (an editable box's field is its line edit).
        box->event(event);
        QPainter painter(box);
        paintArrow(box, painter);
        return;
    }
    QStylePainter painter(box);
    painter.setPen(box->palette().color(QPalette::Text));
    QStyleOptionComboBox option = optionOf(box);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = shownText(box);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    paintArrow(box, painter);
}

class FittedComboFilter : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            auto *box = qobject_cast<QComboBox *>(watched);
            if (!box)
                return false;
            paintBox(box, static_cast<QPaintEvent *>(event));
            return true;
        }
        if (event->type() != QEvent::Polish)
            return false;
        if (auto *box = qobject_cast<QComboBox *>(watched); box && !box->property("elidesText").isValid())
            box->setProperty("elidesText", true);
        auto *box = qobject_cast<QComboBox *>(watched);
        if (!box || box->property(kFitted).isValid()
            || box->sizeAdjustPolicy() != QComboBox::AdjustToContentsOnFirstShow)
            return false;
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(kContentsLength);
        // The least width may already have been measured from the items; a
        // style change has the box measure both of its sizes again.
        QEvent restyled(QEvent::StyleChange);
        QCoreApplication::sendEvent(box, &restyled);
        showWholeText(box);
        QObject::connect(box, &QComboBox::currentTextChanged, box, [box] { showWholeText(box); });
        return false;
    }
};

} // namespace

QString shownText(const QComboBox *box)
{
    const QStyleOptionComboBox option = optionOf(box);
    if (!elides(box))
        return option.currentText;
    return box->fontMetrics().elidedText(option.currentText, Qt::ElideRight,
                                         labelRoom(box, option));
}

void install(QApplication &application)
{
    static QPointer<FittedComboFilter> filter;
    if (filter)
        return;
    filter = new FittedComboFilter(&application);
    application.installEventFilter(filter);
}

} // namespace fittedComboBoxes
