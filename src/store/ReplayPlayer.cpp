/*
 * Moves a replay position through a span on a timer taken from the clock. Each tick adds the real
 * milliseconds elapsed times the speed, and reaching the end stops there and pauses. Seeks are
 * kept within the span, and positionChanged fires only when the position moves.
 */
#include "store/ReplayPlayer.h"

#include "core/Clock.h"

#include <algorithm>

namespace mapvale {

ReplayPlayer::ReplayPlayer(Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_timer(clock.createTimer()) {
    m_timer->setCallback([this] { tick(); });
}

ReplayPlayer::~ReplayPlayer() = default;

void ReplayPlayer::setSpan(qint64 startMs, qint64 endMs) {
    pause();
    m_startMs = startMs;
    // An end before the start collapses the span to a single moment.
    m_endMs = std::max(startMs, endMs);
    seek(m_positionMs);
}

void ReplayPlayer::seek(qint64 ms) {
    const qint64 kept = std::clamp(ms, m_startMs, m_endMs);
    // Resetting the tick reference makes the next tick count from the seek, not from the tick
    // before it.
    m_lastTickMs = m_clock.monotonicMs();
    if (kept == m_positionMs)
        return;
    m_positionMs = kept;
    emit positionChanged(m_positionMs);
}

void ReplayPlayer::play() {
    if (m_playing)
        return;
    if (m_positionMs >= m_endMs)
        seek(m_startMs); // played to the end: from the start again
    m_playing = true;
    m_lastTickMs = m_clock.monotonicMs();
    m_timer->start(kTickMs);
    emit playingChanged(true);
}

void ReplayPlayer::pause() {
    if (!m_playing)
        return;
    m_playing = false;
    m_timer->stop();
    emit playingChanged(false);
}

void ReplayPlayer::setSpeed(int times) {
    m_speed = std::clamp(times, kMinSpeed, kMaxSpeed);
}

void ReplayPlayer::tick() {
    // By the time that has passed, not by the ticks counted: a late tick
    // does not slow the replay down.
    const qint64 now = m_clock.monotonicMs();
    const qint64 elapsed = now - m_lastTickMs;
    m_lastTickMs = now;
    // At ×10, a tick 40 ms after the last one moves 400 ms; a tick that comes 100 ms late moves
    // 1400 ms.
    const qint64 target = m_positionMs + elapsed * m_speed;
    if (target >= m_endMs) {
        if (m_positionMs != m_endMs) {
            m_positionMs = m_endMs;
            emit positionChanged(m_positionMs);
        }
        pause();
        return;
    }
    m_positionMs = target;
    emit positionChanged(m_positionMs);
}

} // namespace mapvale
