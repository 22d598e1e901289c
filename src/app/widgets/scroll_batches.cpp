#include "widgets/scroll_batches.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

ScrollBatches::ScrollBatches(QScrollArea *scroll, int batchSize,
                             std::function<void(int first, int end)> build)
    : QObject(scroll)
    , m_scroll(scroll)
    , m_batchSize(qMax(1, batchSize))
    , m_build(std::move(build))
{
    // Checks run from a timer of 1 ms, not a queued call: the event loop runs
    // queued calls one after another while any is posted, and the window's
    // timers, input and paints would wait for a whole chain of batches.
    m_checkTimer = new QTimer(this);
    m_checkTimer->setSingleShot(true);
    m_checkTimer->setInterval(1);
    connect(m_checkTimer, &QTimer::timeout, this, &ScrollBatches::check);
    QScrollBar *bar = scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { scheduleCheck(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { scheduleCheck(); });
    scroll->viewport()->installEventFilter(this);
}

void ScrollBatches::reset(int count, int atLeast)
{
    m_count = qMax(0, count);
    m_built = 0;
    buildUpTo(qMax(m_batchSize, atLeast));
}

void ScrollBatches::buildMore()
{
    buildUpTo(m_built + m_batchSize);
}

bool ScrollBatches::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
        scheduleCheck();
    return QObject::eventFilter(watched, event);
}

void ScrollBatches::buildUpTo(int end)
{
    end = qMin(end, m_count);
    if (end > m_built) {
        // The count moves on before the call: a build that throws skips its
        // entries rather than being asked for them again forever.
        const int first = m_built;
        m_built = end;
        m_build(first, end);
    }
    scheduleCheck();
}

// Checks run from the event loop, after the layouts have placed the new cards
// and the scroll bar knows its range: one batch per turn, so the window keeps
// answering while a tall view fills.
void ScrollBatches::scheduleCheck()
{
    if (m_checkTimer->isActive() || m_built >= m_count)
        return;
    m_checkTimer->start();
}

void ScrollBatches::check()
{
    if (!m_scroll || !m_scroll->isVisible() || m_built >= m_count)
        return;
    // Cards made while the list was on screen may not be laid out yet, and
    // the scroll bar learns the new height only from the layout after theirs:
    // both run first, or a list already full would be taken for a short one.
    for (int round = 0; round < 3; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (!m_scroll || m_built >= m_count)
        return;
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    if (bar->maximum() - bar->value() > m_scroll->viewport()->height())
        return;
    buildMore();
    // The new cards are laid out now, before the window is painted or asked
    // anything: the content's new height reaches the scroll area in a second
    // request, posted while the first is handled.
    for (int round = 0; round < 3; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}
