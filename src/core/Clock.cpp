/*
 * Supplies real time for the core: a process-wide monotonic origin in nanoseconds, a SystemClock
 * that reports milliseconds since its own construction plus the local wall clock, and
 * QTimer-backed timers whose timeout runs the callback set through Timer.
 */
#include "core/Clock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace mapvale {

namespace {

class QtTimer final : public Timer {
public:
    QtTimer() {
        // Precise timers keep millisecond intervals rather than letting Qt coarsen them.
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { fire(); });
    }
    void start(int intervalMs) override { m_timer.start(intervalMs); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }
    int interval() const override { return m_timer.interval(); }
    void setSingleShot(bool singleShot) override { m_timer.setSingleShot(singleShot); }

private:
    QTimer m_timer;
};

qint64 monotonicNowNs() {
    // QElapsedTimer uses CLOCK_MONOTONIC where the platform has it.
    static const QElapsedTimer origin = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return origin.nsecsElapsed();
}

} // namespace

SystemClock::SystemClock() : m_startNs(monotonicNowNs()) {}

qint64 SystemClock::monotonicMs() const {
    // Integer division truncates, so 1,999,999 ns since construction reads as 1 ms.
    return (monotonicNowNs() - m_startNs) / 1000000;
}

QDateTime SystemClock::currentDateTime() const {
    return QDateTime::currentDateTime();
}

std::unique_ptr<Timer> SystemClock::createTimer() {
    return std::make_unique<QtTimer>();
}

} // namespace mapvale
