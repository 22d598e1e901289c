#include "widgets/fitted_combo_boxes.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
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

// Draws the box as Qt does, its current text ending in an ellipsis where the
// field is narrower than the text.
void paintElided(QComboBox *box)
{
    QStylePainter painter(box);
    painter.setPen(box->palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    (box->*(&ComboAccess::initStyleOption))(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (box->currentIndex() < 0 && !box->placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = box->placeholderText();
    }
    const QRect field =
        box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    int room = field.width() - 2;
    if (!option.currentIcon.isNull())
        room -= option.iconSize.width() + 4;
    option.currentText = box->fontMetrics().elidedText(option.currentText, Qt::ElideRight, qMax(0, room));
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

class FittedComboFilter : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            auto *box = qobject_cast<QComboBox *>(watched);
            if (!box || box->isEditable() || !box->property("elidesText").toBool())
                return false;
            paintElided(box);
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

void install(QApplication &application)
{
    static QPointer<FittedComboFilter> filter;
    if (filter)
        return;
    filter = new FittedComboFilter(&application);
    application.installEventFilter(filter);
}

} // namespace fittedComboBoxes
