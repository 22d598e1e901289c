/*
 * Switches labels from guessed to plain text through one event filter on the application, acting
 * at each label's polish event and letting every event continue.
 */
#include "widgets/plain_text_labels.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>

namespace plainTextLabels {

namespace {

class PlainTextFilter : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Polish)
            return false;
        auto *label = qobject_cast<QLabel *>(watched);
        // Tooltips decide their own format from the text the code gives them.
        if (label && label->textFormat() == Qt::AutoText && !label->inherits("QTipLabel"))
            label->setTextFormat(Qt::PlainText);
        return false;
    }
};

} // namespace

void install(QApplication &application)
{
    // The application owns the filter; QPointer turns null when it is deleted, so repeated calls
    // do nothing while it lives.
    static QPointer<PlainTextFilter> filter;
    if (filter)
        return;
    filter = new PlainTextFilter(&application);
    application.installEventFilter(filter);
}

} // namespace plainTextLabels
