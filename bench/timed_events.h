#pragma once

// An application that times every event its event loop hands out on the
// window's thread (the thread that made it): the slowest since the last reset
// names what held the thread (a queued call names the object it was queued
// to). VEKARO_BENCH_TRACE prints every event of 10 ms or more as it ends.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QThread>

#include <cstdio>

namespace bench_events {

template <class Base>
class TimedApplication : public Base
{
public:
    using Base::Base;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0 || QThread::currentThread() != this->thread())
            return Base::notify(receiver, event);
        // Read before: the event may delete its receiver.
        const QString what = QStringLiteral("%1 \"%2\" event %3")
                                 .arg(QString::fromLatin1(receiver->metaObject()->className()),
                                      receiver->objectName())
                                 .arg(int(event->type()));
        ++m_depth;
        QElapsedTimer clock;
        clock.start();
        const bool handled = Base::notify(receiver, event);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        --m_depth;
        if (m_trace && ms >= 10)
            std::printf("      %.1f ms in %s\n", ms, what.toLocal8Bit().constData());
        if (ms > m_slowestMs) {
            m_slowestMs = ms;
            m_slowest = what;
        }
        return handled;
    }

    void resetSlowest()
    {
        m_slowestMs = 0;
        m_slowest.clear();
    }
    QString slowest() const
    {
        return QStringLiteral("%1 ms in %2").arg(m_slowestMs, 0, 'f', 1).arg(m_slowest);
    }

    static TimedApplication *instance()
    {
        return static_cast<TimedApplication *>(QCoreApplication::instance());
    }

private:
    int m_depth = 0;
    const bool m_trace = !qEnvironmentVariableIsEmpty("VEKARO_BENCH_TRACE");
    double m_slowestMs = 0;
    QString m_slowest;
};

} // namespace bench_events
