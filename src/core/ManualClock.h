#pragma once

#include "core/Clock.h"

#include <vector>

namespace mapvale {

// A clock that moves only when told to. Tests and the simulator's fast
// replays advance it; due timers fire in time order, each seeing the clock at
// its own due time, so a 15-second retry interval takes no real time at all.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime wallClockAtZero = QDateTime(QDate(2026, 3, 14),
                                                               QTime(12, 0, 0), Qt::UTC));
    ~ManualClock() override;

    qint64 monotonicMs() const override { return m_nowMs; }
    QDateTime currentDateTime() const override;
    std::unique_ptr<Timer> createTimer() override;

    // Moves time forward by ms, firing every timer that falls due on the way.
    void advance(qint64 ms);
    // Moves time to the next due timer and fires it; false when none is active.
    bool advanceToNextTimer();
    void setWallClock(const QDateTime& wallClockNow);

private:
    class ManualTimer;
    friend class ManualTimer;

    ManualTimer* nextDue() const;

    qint64 m_nowMs = 0;
    QDateTime m_wallAtZero;
    std::vector<ManualTimer*> m_timers;
    quint64 m_sequence = 0;
};

} // namespace mapvale
