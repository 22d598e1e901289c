#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <functional>

namespace testSupport {

// Processes events until the condition holds; false when the time runs out.
// With deferred deletes on, widgets closed meanwhile are deleted as the
// window's event loop would delete them.
inline bool processEventsUntil(const std::function<bool()> &condition, int milliseconds = 3000,
                               bool deferredDeletes = true)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (deferredDeletes)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace testSupport
