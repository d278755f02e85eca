#pragma once

#include "sim/Fleet.h"
#include "sim/FleetConfig.h"
#include "sim/UnitFrames.h"

#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <random>
#include <vector>

namespace mapvale {
class Clock;
class Timer;
} // namespace mapvale

namespace mapvale::sim {

using FrameMix = std::array<int, kFrameKindCount>; // a weight per FrameKind

struct FloodConfig {
    int bytesPerSecond = 960; // 9600 baud, 8N1, with no gap between characters
    double durationSeconds = 10.0;
    quint32 seed = 1;
    std::vector<UnitConfig> units; // empty: the default fleet's 25 units
    FrameMix mix = defaultMix();
    bool keepLog = false;
    double centreLatitude = 39.7392;
    double centreLongitude = -104.9903;

    // Mostly positions, then status reports, acknowledgements, mileage,
    // clock and card reports; no emergencies, antenna faults or negative
    // acknowledgements, which would bury the operator in windows.
    static FrameMix defaultMix();
    // "position:6,status:2,emergency:1": kinds by the names of
    // frameKindName(); a kind without a weight counts 1. False, with error
    // set when given, on bad text.
    static bool parseMix(const QString& text, FrameMix* mix, QString* error);
};

// What a flood run put on the line, exactly.
struct FloodReport {
    FrameMix frames{}; // frames sent, by kind
    int frameCount = 0;
    qint64 bytes = 0;
    qint64 startedMs = 0; // clock time
    qint64 endedMs = 0;
    std::vector<SentFrame> log; // with clockMs from the start, when kept

    // "flood: 412 frames, 9597 bytes in 10.000 s (959.7 bytes/s)" and a line
    // per kind.
    QString summary() const;
};

// Writes valid frames of mixed kinds as fast as a given byte rate allows,
// for a given time, and keeps count of exactly what it wrote. Frames go out
// whole: at any moment the bytes sent are at most rate x time, and short of
// it by less than one frame. No I/O: the frames come out of transmit().
class Flood final : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 10;

    Flood(FloodConfig config, Clock& clock, QObject* parent = nullptr);
    ~Flood() override;

    void start();
    // Ends the run early; finished() follows.
    void stop();
    bool isRunning() const { return m_running; }
    const FloodReport& report() const { return m_report; }

signals:
    void transmit(const QByteArray& bytes);
    void finished();

private:
    void tick();
    void finish();
    UnitFrame makeFrame();
    FrameKind pickKind();

    FloodConfig m_config;
    Clock& m_clock;
    std::unique_ptr<Timer> m_timer;
    std::mt19937 m_rng;
    std::vector<UnitConfig> m_units;
    UnitFrame m_next;
    FloodReport m_report;
    bool m_running = false;
};

} // namespace mapvale::sim
