#pragma once

#include <QObject>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <chrono>

// Wakes a waiting coroutine when one of the watched signals fires or when its
// deadline passes. Watched signals reach it through queued connections, so the
// coroutine never resumes inside the sender's own signal and may delete the
// sender freely. Create it with new and let the owner delete it later.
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
            emit woke();
        });
    }

    template<typename Sender, typename Signal>
    void watch(Sender *sender, Signal signal)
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

    // Resumes at the next watched signal or at the deadline.
    QCoro::Task<void> next() { co_await qCoro(this, &ReplyWait::woke); }

public slots:
    void wake() { emit woke(); }

signals:
    void woke();

private:
    std::chrono::milliseconds m_timeout;
    QTimer m_deadline;
    bool m_timedOut = false;
};
