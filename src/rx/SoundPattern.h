#pragma once

#include "rx/SoundInterface.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace mapvale {

class Clock;
class Timer;

// One sound of a pattern and the pause that follows it. A pause of 0 lets
// the next step sound at the same moment.
struct SoundStep {
    AlarmSound sound;
    int pauseAfterMs;
};

// A fixed sequence of sounds played on a clock timer, once or over and over.
// The first sound plays the moment the pattern starts; nothing ever waits, so
// the console keeps receiving and the operator keeps working while it plays.
// A single run counts as running until the pause after its last sound ends.
class SoundPattern {
public:
    using Player = std::function<void(AlarmSound)>;

    SoundPattern(Clock& clock, std::vector<SoundStep> steps, bool repeat, Player player);
    ~SoundPattern();
    SoundPattern(const SoundPattern&) = delete;
    SoundPattern& operator=(const SoundPattern&) = delete;

    // Starts from the first step; a running pattern starts over.
    void start();
    void stop();
    bool isRunning() const { return m_running; }

private:
    void playDueSteps();

    std::vector<SoundStep> m_steps;
    bool m_repeat;
    Player m_player;
    std::unique_ptr<Timer> m_timer;
    std::size_t m_next = 0;
    bool m_running = false;
};

} // namespace mapvale
