/*
 * Runs queued actions once the scaled clock time reaches them, on one single-shot timer that arm
 * points at the earliest entry. at inserts under a (time, sequence) key, so equal times keep their
 * scheduling order. runDue drains every due entry, re-reading the time on each pass, then re-arms.
 * While runDue is draining, at skips arming, because runDue arms when it finishes.
 */
#include "sim/SimScheduler.h"

#include "core/Clock.h"

#include <algorithm>
#include <cmath>

namespace mapvale::sim {

SimScheduler::SimScheduler(Clock& clock, double timeScale)
    : m_clock(clock), m_scale(timeScale > 0 ? timeScale : 1.0), m_originMs(clock.monotonicMs()),
      m_timer(clock.createTimer()) {
    m_timer->setSingleShot(true);
    m_timer->setCallback([this] { runDue(); });
}

SimScheduler::~SimScheduler() = default;

qint64 SimScheduler::nowMs() const {
    const auto realMs = static_cast<double>(m_clock.monotonicMs() - m_originMs);
    return static_cast<qint64>(std::floor(realMs * m_scale));
}

void SimScheduler::at(qint64 simMs, Action action) {
    m_actions.emplace(std::make_pair(simMs, ++m_sequence), std::move(action));
    if (!m_running)
        arm();
}

void SimScheduler::clear() {
    m_actions.clear();
    m_timer->stop();
}

void SimScheduler::arm() {
    if (m_actions.empty()) {
        m_timer->stop();
        return;
    }
    const qint64 dueMs = m_actions.begin()->first.first;
    const qint64 aheadMs = std::max<qint64>(0, dueMs - nowMs());
    // Rounded up, so that simulated time has reached the action when the
    // timer fires.
    const auto realMs = static_cast<qint64>(std::ceil(static_cast<double>(aheadMs) / m_scale));
    m_timer->start(static_cast<int>(std::min<qint64>(realMs, 24LL * 3600 * 1000)));
}

void SimScheduler::runDue() {
    m_running = true;
    while (!m_actions.empty() && m_actions.begin()->first.first <= nowMs()) {
        // Extracting the node before calling it lets the action add or clear entries without
        // disturbing the one being run.
        auto node = m_actions.extract(m_actions.begin());
        node.mapped()();
    }
    m_running = false;
    arm();
}

} // namespace mapvale::sim
