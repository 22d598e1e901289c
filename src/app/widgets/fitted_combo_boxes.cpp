#include "widgets/fitted_combo_boxes.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>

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

class FittedComboFilter : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Polish)
            return false;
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
