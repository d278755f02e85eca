#pragma once

#include <QObject>

#include <memory>

namespace mapvale {

class Clock;
class Timer;

// The replay's own time: where in the span it stands, and how fast it
// runs while playing (×1 to ×120 real time). It ticks on a timer of the
// console's clock, so a test drives it by hand; it never touches the live
// console.
class ReplayPlayer final : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 40;
    static constexpr int kMinSpeed = 1;
    static constexpr int kMaxSpeed = 120;

    explicit ReplayPlayer(Clock& clock, QObject* parent = nullptr);
    ~ReplayPlayer() override;

    // The span; the position is brought into it, and play stops.
    void setSpan(qint64 startMs, qint64 endMs);
    qint64 startMs() const { return m_startMs; }
    qint64 endMs() const { return m_endMs; }
    qint64 position() const { return m_positionMs; }
    // Moves to a moment (kept within the span); playing goes on from there.
    void seek(qint64 ms);

    void play();
    void pause();
    bool isPlaying() const { return m_playing; }
    void setSpeed(int times);
    int speed() const { return m_speed; }

signals:
    void positionChanged(qint64 ms);
    void playingChanged(bool playing);

private:
    void tick();

    Clock& m_clock;
    std::unique_ptr<Timer> m_timer;
    qint64 m_startMs = 0;
    qint64 m_endMs = 0;
    qint64 m_positionMs = 0;
    qint64 m_lastTickMs = 0;
    bool m_playing = false;
    int m_speed = 1;
};

} // namespace mapvale
