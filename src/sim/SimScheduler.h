#pragma once

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace mapvale {
class Clock;
class Timer;
} // namespace mapvale

namespace mapvale::sim {

// Simulated time over a mapvale::Clock: runs actions at given simulated
// times, on one single-shot timer that always stands at the next one.
// Simulated time is the clock's time since construction multiplied by the
// time scale, so with a scale of 10 a report every 15 simulated seconds goes
// out every 1.5 real seconds. Under a ManualClock nothing runs until the
// test advances the clock, and then everything runs at its exact time.
//
// Actions due at the same time run in the order they were scheduled; an
// action may schedule further actions, and those already due run in the same
// pass. An action scheduled for a time already past runs as soon as the
// timer fires: at the next turn of the event loop, or the next advance of a
// ManualClock.
class SimScheduler {
public:
    using Action = std::function<void()>;

    SimScheduler(Clock& clock, double timeScale);
    ~SimScheduler();
    SimScheduler(const SimScheduler&) = delete;
    SimScheduler& operator=(const SimScheduler&) = delete;

    // Simulated milliseconds since the scheduler was made.
    qint64 nowMs() const;
    double timeScale() const { return m_scale; }
    Clock& clock() const { return m_clock; }

    void at(qint64 simMs, Action action);
    void after(qint64 delayMs, Action action) { at(nowMs() + delayMs, std::move(action)); }
    // Drops every scheduled action.
    void clear();
    bool isIdle() const { return m_actions.empty(); }

private:
    void arm();
    void runDue();

    Clock& m_clock;
    double m_scale;
    qint64 m_originMs;
    std::unique_ptr<Timer> m_timer;
    // Keyed by (due time, order of scheduling).
    std::map<std::pair<qint64, quint64>, Action> m_actions;
    quint64 m_sequence = 0;
    bool m_running = false;
};

} // namespace mapvale::sim
