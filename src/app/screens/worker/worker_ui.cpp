/*
 * Makes the styled labels, buttons, cards and scrolling body that worker pages are put together
 * from, and a page header that rearranges itself by width. The namespace functions keep no state:
 * each builds a new widget under the given parent and sets its look on the spot. The header does
 * keep state, its layout and its optional action, and runs arrange once at construction and again
 * at each resize.
 */
#include "screens/worker/worker_ui.h"

#include "widgets/ui_kit.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace workerUi {

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("pageHeading"));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 24px;"));
    return label;
}

QLabel *greyText(const QString &text, QWidget *parent, bool bold)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(bold ? QStringLiteral("color: #5F6F7D; font-weight: 700;")
                              : QStringLiteral("color: #5F6F7D;"));
    return label;
}

QLabel *heavyText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-weight: 900;"));
    return label;
}

QLabel *chip(const QString &text, QWidget *parent)
{
    // The ui:: qualifier is needed: inside this namespace a plain chip would find this
    // two-argument function, which hides the shared one.
    return ui::chip(text, QStringLiteral("chip"), QString(), parent);
}

QPushButton *outlinedButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("variant", QStringLiteral("outlined"));
    return button;
}

// The page must not have a layout yet, since Qt refuses a second one on the same widget. The
// column returned lies on the inner body, so its parentWidget() is the right parent for the page's
// content.
QVBoxLayout *scrollingColumn(QWidget *page, int spacing)
{
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(page);
    // Lets the body follow the viewport's width, so wrapped labels break to fit it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    // Made without a parent because the scroll area takes ownership in setWidget.
    auto *body = new QWidget;
    scroll->setWidget(body);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(spacing);
    return column;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #DDE3EA;"));
    return line;
}

QFrame *card(QVBoxLayout **layout, QWidget *parent, int radius, int borderWidth,
             const QString &borderColour)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("card"));
    // Each arg fills the lowest marker left, so the order must stay width, colour, radius. The
    // defaults give "1px solid #D5DEE8" and a radius of 18px. The rule matches the name "card", so
    // a caller that renames the frame has to give it a style sheet of its own.
    frame->setStyleSheet(QStringLiteral("QFrame#card { border: %1px solid %2; border-radius: %3px; "
                                        "background: white; }")
                             .arg(borderWidth)
                             .arg(borderColour)
                             .arg(radius));
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);
    // A caller that does not need the column may pass null.
    if (layout)
        *layout = column;
    return frame;
}

QString failureText(const std::exception &error) { return ui::cleanError(error); }

QLabel *failureLine(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("pageFailure"));
    label->setProperty("role", QStringLiteral("error"));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #BA1A1A; font-weight: 700;"));
    return label;
}

} // namespace workerUi

WorkerPageHeader::WorkerPageHeader(const QString &title, QWidget *action, QWidget *parent)
    : QWidget(parent)
    , m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this))
    , m_action(action)
{
    setObjectName(QStringLiteral("workerPageHeader"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(workerUi::heading(title, this), 1);
    // The action may be null, which leaves a heading alone. Otherwise the header becomes its
    // parent and deletes it with itself.
    if (m_action) {
        m_action->setParent(this);
        m_layout->addWidget(m_action, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Gives a first arrangement from the provisional width; resizeEvent corrects it once the real
    // one is known.
    arrange(width());
}

// Read from the layout itself, so there is no separate flag to keep in step.
bool WorkerPageHeader::isStacked() const
{
    return m_layout->direction() == QBoxLayout::TopToBottom;
}

void WorkerPageHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(event->size().width());
}

void WorkerPageHeader::arrange(int width)
{
    // A width of 559 stacks, 560 keeps one row.
    const bool stacked = width < 560;
    m_layout->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_layout->setSpacing(stacked ? 10 : 12);
    // Changing the direction leaves an item's alignment as it was, so it is set again: left under
    // the heading, right at the end of the row.
    if (m_action)
        m_layout->setAlignment(m_action, stacked ? Qt::AlignLeft : (Qt::AlignRight | Qt::AlignVCenter));
}
