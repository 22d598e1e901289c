#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <utility>

// Wakes a waiting coroutine when one of the watched signals fires or when its
// deadline passes. Watched signals reach it through queued connections, so the
// coroutine never resumes inside the sender's own signal and may delete the
// sender freely; queued wakes die with this object. Create it with new and let
// the owner delete it later.
class ReplyWait : public QObject
{
    Q_OBJECT

public:
    explicit ReplyWait(std::chrono::milliseconds timeout, QObject *parent = nullptr)
        : QObject(parent)
        , m_timeout(timeout)
    {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            m_timedOut = true;
            wake();
        });
    }

    template <typename Sender, typename Signal> void watch(Sender *sender, Signal signal)
    {
        connect(sender, signal, this, &ReplyWait::wake, Qt::QueuedConnection);
    }

    // Starts (or restarts) the deadline; a negative time-out never runs out.
    void restartDeadline()
    {
        m_timedOut = false;
        if (m_timeout.count() >= 0)
            m_deadline.start(m_timeout);
    }
    bool timedOut() const { return m_timedOut; }
    // The time-out of the deadlines started from now on.
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // co_await next(): resumes at the next watched signal or at the deadline.
    // One coroutine waits at a time; a wake with nobody waiting is dropped.
    struct Awaiter
    {
        ReplyWait *wait;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { wait->m_waiting = handle; }
        void await_resume() const noexcept {}
    };
    Awaiter next() { return Awaiter{this}; }

public slots:
    void wake()
    {
        if (std::coroutine_handle<> waiting = std::exchange(m_waiting, nullptr))
            waiting.resume();
    }

private:
    std::chrono::milliseconds m_timeout;
    QTimer m_deadline;
    bool m_timedOut = false;
    std::coroutine_handle<> m_waiting;
};
