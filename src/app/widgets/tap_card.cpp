/*
 * Turns a bordered frame into a clickable card that runs a stored callback on a left-button
 * release within its bounds.
 */
#include "widgets/tap_card.h"

#include <QMouseEvent>

TapCard::TapCard(std::function<void()> tap, QWidget *parent)
    : QFrame(parent)
    , m_tap(std::move(tap))
{
    setObjectName(QStringLiteral("card"));
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QFrame#card { border: 1px solid #D5DEE8; border-radius: 18px; "
                                 "background: white; }"));
}

void TapCard::tap()
{
    // Calling an empty std::function throws, so a card without an action does nothing.
    if (m_tap)
        m_tap();
}

void TapCard::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        tap();
}
