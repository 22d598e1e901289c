#pragma once

// What a person feels of the window's thread: a 5 ms timer on it records the
// longest gap between its ticks (what the person sees as a frozen window),
// the longest stretch of the thread's CPU time inside one gap (the same pause
// without the machine's other load), and the share of time the thread works.
// A condition given to start() is tried at every tick: the first tick that
// finds it true is when the content showed.

#include "screens/chat/chat_registration.h"
#include "screens/shell/shell_common.h"
#include "screens/sync/sync_registration.h"
#include "screens/workorders/work_order_notifications_source.h"
#include "widgets/operation_notifications_button.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace bench_pauses {

inline qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Figures
{
    double longestGapMs = 0;
    double longestBusyMs = 0;
    double busyShare = 0; // 0..1
    // From start() to the first tick that found the condition true; -1 when
    // none did (or no condition was given).
    double contentMs = -1;
};

class PauseMeter : public QObject
{
public:
    PauseMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_clock.start();
        m_timer.start();
    }

    void start(std::function<bool()> shown = {})
    {
        m_figures = {};
        m_shown = std::move(shown);
        m_startWall = m_lastWall = m_clock.nsecsElapsed();
        m_startCpu = m_lastCpu = threadCpuNanoseconds();
    }

    Figures figures() const
    {
        Figures figures = m_figures;
        const qint64 wall = m_clock.nsecsElapsed() - m_startWall;
        figures.busyShare = wall > 0 ? double(threadCpuNanoseconds() - m_startCpu) / double(wall) : 0;
        return figures;
    }

private:
    void tick()
    {
        const qint64 wall = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNanoseconds();
        m_figures.longestGapMs = qMax(m_figures.longestGapMs, (wall - m_lastWall) / 1e6);
        m_figures.longestBusyMs = qMax(m_figures.longestBusyMs, (cpu - m_lastCpu) / 1e6);
        if (m_trace && (cpu - m_lastCpu) > 10000000)
            std::printf("    tick: %.1f ms of the thread's time since the last\n", (cpu - m_lastCpu) / 1e6);
        m_lastWall = wall;
        m_lastCpu = cpu;
        if (m_shown && m_figures.contentMs < 0 && m_shown())
            m_figures.contentMs = (m_clock.nsecsElapsed() - m_startWall) / 1e6;
    }

    // VEKARO_BENCH_TRACE: a tick after more than 10 ms of work says so.
    const bool m_trace = !qEnvironmentVariableIsEmpty("VEKARO_BENCH_TRACE");
    QTimer m_timer;
    QElapsedTimer m_clock;
    Figures m_figures;
    std::function<bool()> m_shown;
    qint64 m_startWall = 0;
    qint64 m_lastWall = 0;
    qint64 m_startCpu = 0;
    qint64 m_lastCpu = 0;
};

// The look and the services the application installs before its first page.
inline void installShellServices(QApplication &app)
{
    theme::apply(app);
    OperationNotificationsSource::setDefaultSource(std::make_shared<WorkOrderNotificationsSource>());
    shellCommon::registerNotificationsButton([](const AppUser &user, QWidget *parent) -> QWidget * {
        return new OperationNotificationsButton(user, nullptr, parent);
    });
    registerSyncScreensAndServices();
    registerChatScreensAndServices();
}

inline void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace bench_pauses
