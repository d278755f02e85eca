#include "rx/SoundPattern.h"

#include "core/Clock.h"

namespace mapvale {

SoundPattern::SoundPattern(Clock& clock, std::vector<SoundStep> steps, bool repeat, Player player)
    : m_steps(std::move(steps)), m_repeat(repeat), m_player(std::move(player)),
      m_timer(clock.createTimer()) {
    m_timer->setSingleShot(true);
    m_timer->setCallback([this] { playDueSteps(); });
}

SoundPattern::~SoundPattern() = default;

void SoundPattern::start() {
    m_timer->stop();
    m_next = 0;
    m_running = true;
    playDueSteps();
}

void SoundPattern::stop() {
    m_timer->stop();
    m_running = false;
}

void SoundPattern::playDueSteps() {
    // Every step up to the next pause sounds now. A cycle holds at most
    // m_steps.size() steps, so a pattern without any pause cannot spin.
    for (std::size_t played = 0; played < m_steps.size(); ++played) {
        if (m_next >= m_steps.size())
            break; // a single run whose last pause is over
        const SoundStep step = m_steps[m_next++];
        if (m_repeat && m_next == m_steps.size())
            m_next = 0;
        if (m_player)
            m_player(step.sound);
        if (!m_running)
            return; // stopped while the sound was handed out
        if (step.pauseAfterMs > 0) {
            m_timer->start(step.pauseAfterMs);
            return;
        }
    }
    m_running = false;
}

} // namespace mapvale
