#pragma once

#include <QDateTime>

#include <functional>
#include <memory>

namespace mapvale {

// A timer the console logic can start and stop without knowing whether real
// time or a test's hand-driven clock is behind it. Everything in the core that
// waits (the receive gap, the transmit queue's ticks, the interface-unit
// command spacing, the alarm sound patterns) waits on one of these.
class Timer {
public:
    virtual ~Timer() = default;

    // (Re)starts the timer: it fires intervalMs from now, then every
    // intervalMs unless it is single-shot.
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual int interval() const = 0;
    virtual void setSingleShot(bool singleShot) = 0;

    void setCallback(std::function<void()> callback) { m_callback = std::move(callback); }

protected:
    void fire() const {
        if (m_callback)
            m_callback();
    }

private:
    std::function<void()> m_callback;
};

// The console's view of time: a monotonic millisecond count for measuring
// gaps and pauses (it never jumps, not at midnight, not when the wall clock is
// set), the wall clock for what the operator reads, and timers.
class Clock {
public:
    virtual ~Clock() = default;

    virtual qint64 monotonicMs() const = 0;
    // Local wall-clock date and time, as shown to the operator.
    virtual QDateTime currentDateTime() const = 0;
    virtual std::unique_ptr<Timer> createTimer() = 0;
};

// Real time: QElapsedTimer, QDateTime::currentDateTime() and QTimer. Its
// timers fire from the event loop of the thread that created them.
class SystemClock final : public Clock {
public:
    SystemClock();
    qint64 monotonicMs() const override;
    QDateTime currentDateTime() const override;
    std::unique_ptr<Timer> createTimer() override;

private:
    qint64 m_startNs;
};

} // namespace mapvale
