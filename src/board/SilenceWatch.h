#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

namespace mapvale {

class BoardModel;
class Clock;
class Timer;

// Marks a vehicle on the board silent once it has not been heard for a
// while, and says so once per silence: the mark goes with its next report.
// Looks every kCheckIntervalMs on a Clock timer, so nothing waits.
class SilenceWatch final : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultSilentMinutes = 10;
    static constexpr int kCheckIntervalMs = 15000;

    SilenceWatch(Clock& clock, BoardModel& board, QObject* parent = nullptr);
    ~SilenceWatch() override;

    // Zero or less turns the watch off.
    void setSilentAfterMinutes(int minutes);
    int silentAfterMinutes() const { return m_minutes; }
    // Looks at every vehicle's last heard time now.
    void check();

signals:
    void vehicleSilent(const QString& vehicleId, const QDateTime& lastHeard);

private:
    Clock& m_clock;
    BoardModel& m_board;
    std::unique_ptr<Timer> m_timer;
    int m_minutes = kDefaultSilentMinutes;
};

} // namespace mapvale
