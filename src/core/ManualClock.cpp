/*
 * Drives timers from a counter that moves only in advance and advanceToNextTimer. Each ManualTimer
 * registers itself with its clock, and nextDue picks the active timer with the earliest due time,
 * with ties going to the one started or rescheduled first. The clock steps to each due time before
 * firing that timer.
 */
#include "core/ManualClock.h"

#include <algorithm>

namespace mapvale {

class ManualClock::ManualTimer final : public Timer {
public:
    explicit ManualTimer(ManualClock* clock) : m_clock(clock) { m_clock->m_timers.push_back(this); }
    ~ManualTimer() override {
        if (m_clock) {
            auto& timers = m_clock->m_timers;
            // Unregisters so the clock never walks a destroyed timer.
            timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
        }
    }

    void start(int intervalMs) override {
        m_interval = std::max(0, intervalMs);
        m_active = true;
        m_dueMs = m_clock->m_nowMs + m_interval;
        m_order = ++m_clock->m_sequence;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    int interval() const override { return m_interval; }
    void setSingleShot(bool singleShot) override { m_singleShot = singleShot; }

    void fireNow() {
        // State is settled before the callback runs, so a callback that stops or restarts the
        // timer has the last word.
        if (m_singleShot) {
            m_active = false;
        } else {
            // A periodic timer with interval 0 would fire forever at one instant.
            m_dueMs = m_clock->m_nowMs + std::max(1, m_interval);
            m_order = ++m_clock->m_sequence;
        }
        fire();
    }

    void detach() { m_clock = nullptr; }

    ManualClock* m_clock;
    bool m_active = false;
    bool m_singleShot = false;
    int m_interval = 0;
    qint64 m_dueMs = 0;
    quint64 m_order = 0;
};

ManualClock::ManualClock(QDateTime wallClockAtZero) : m_wallAtZero(std::move(wallClockAtZero)) {}

ManualClock::~ManualClock() {
    // Timers may outlive the clock; detaching keeps their destructors from touching it.
    for (auto* timer : m_timers)
        timer->detach();
}

QDateTime ManualClock::currentDateTime() const {
    return m_wallAtZero.addMSecs(m_nowMs).toLocalTime();
}

std::unique_ptr<Timer> ManualClock::createTimer() {
    return std::make_unique<ManualTimer>(this);
}

ManualClock::ManualTimer* ManualClock::nextDue() const {
    ManualTimer* best = nullptr;
    for (auto* timer : m_timers) {
        if (!timer->m_active)
            continue;
        if (!best || timer->m_dueMs < best->m_dueMs ||
            (timer->m_dueMs == best->m_dueMs && timer->m_order < best->m_order))
            best = timer;
    }
    return best;
}

void ManualClock::advance(qint64 ms) {
    const qint64 target = m_nowMs + std::max<qint64>(0, ms);
    while (ManualTimer* timer = nextDue()) {
        if (timer->m_dueMs > target)
            break;
        // A periodic 30 ms timer started at 0, followed by advance(100), fires at 30, 60 and 90;
        // its next due time, 120, is past the target, so time ends at 100.
        m_nowMs = std::max(m_nowMs, timer->m_dueMs);
        timer->fireNow();
    }
    m_nowMs = target;
}

bool ManualClock::advanceToNextTimer() {
    ManualTimer* timer = nextDue();
    if (!timer)
        return false;
    m_nowMs = std::max(m_nowMs, timer->m_dueMs);
    timer->fireNow();
    return true;
}

void ManualClock::setWallClock(const QDateTime& wallClockNow) {
    // Keeps currentDateTime equal to wallClockNow at the present count: at 5000 ms, a wall time of
    // 12:00:05 makes the zero point 12:00:00.
    m_wallAtZero = wallClockNow.addMSecs(-m_nowMs);
}

} // namespace mapvale
