#pragma once

#include "capture/CaptureFormat.h"

#include <QByteArray>
#include <QObject>

#include <memory>
#include <vector>

namespace mapvale {
class Clock;
class Timer;
} // namespace mapvale

namespace mapvale::sim {

// Plays a capture's received bytes ("rx" records) back onto a line, at the
// times they came, so that a console on the other end reads what the
// captured console read. Its own writes ("tx" records) are not played:
// the console on the other end makes its own.
//
// The first rx record goes out at start(); each later one when the time
// between it and the rx record before it, divided by the speed, has passed.
// The console tells frames apart by the line's quiet gaps
// (FrameAssembler::kQuietGapMs), so a gap keeps its side of that line
// whatever the speed: a gap that was shorter than the quiet gap is never
// stretched (slowed down it would cut a frame short), and one that was
// longer is never shortened below kQuietKeptMs (sped up, two frames would
// run together). tx records are given a time between their neighbours in
// the same way, only to be shown.
//
// Everything runs on the Clock's timers: on a ManualClock a replay takes no
// real time and is exact to the millisecond.
class CaptureReplay final : public QObject {
    Q_OBJECT
public:
    // A quiet gap of the capture is at least this long in the replay: well
    // past the console's quiet gap, with room for a late timer.
    static constexpr qint64 kQuietKeptMs = 200;

    // speed > 0: 1 plays in real time, 10 ten times as fast.
    CaptureReplay(std::vector<CaptureRecord> records, double speed, Clock& clock,
                  QObject* parent = nullptr);
    ~CaptureReplay() override;

    // When each record is due, in milliseconds after start(), by the rules
    // above; never decreasing.
    static std::vector<qint64> schedule(const std::vector<CaptureRecord>& records, double speed);

    void start();
    bool isFinished() const { return m_finished; }
    const std::vector<CaptureRecord>& records() const { return m_records; }
    // When the last record is due, in milliseconds after start().
    qint64 lengthMs() const { return m_due.empty() ? 0 : m_due.back(); }
    int playedRecords() const { return m_playedRecords; }
    qint64 playedBytes() const { return m_playedBytes; }

signals:
    // Every record at its time, rx and tx (for showing), before an rx
    // record's bytes go out.
    void recordDue(const mapvale::CaptureRecord& record, qint64 sinceStartMs);
    // An rx record's bytes, for the line.
    void transmit(const QByteArray& bytes);
    // Every record has been played.
    void finished();

private:
    void onTimer();

    std::vector<CaptureRecord> m_records;
    std::vector<qint64> m_due;
    Clock& m_clock;
    std::unique_ptr<Timer> m_timer;
    qint64 m_startMs = 0;
    size_t m_next = 0;
    int m_playedRecords = 0;
    qint64 m_playedBytes = 0;
    bool m_finished = false;
};

} // namespace mapvale::sim
