#pragma once

#include "sim/ConsoleFrames.h"
#include "sim/FleetConfig.h"
#include "sim/InterfaceUnit.h"
#include "sim/PositionLine.h"
#include "sim/Scenario.h"
#include "sim/SimScheduler.h"
#include "sim/UnitFrames.h"
#include "sim/Vehicle.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace mapvale {
class Clock;
}

namespace mapvale::sim {

// A frame the fleet put on the line.
struct SentFrame {
    qint64 clockMs = 0; // the clock's monotonic time
    qint64 simMs = 0;   // simulated time since the fleet started
    quint16 unit = 0;
    FrameKind kind = FrameKind::Status;
    QByteArray bytes;
};

// One simulated unit: its vehicle, and what it reports.
struct SimUnit {
    UnitConfig config;
    std::unique_ptr<Vehicle> vehicle;
    int status = 1; // status digit, 0 to 9
    bool clockedIn = false;
    quint32 driver = 0;        // badge number sent in clock reports
    std::mt19937 events;       // traffic: intervals and events
    std::mt19937 answers;      // answers to the console, kept apart so that
                               // the console's commands never change the traffic
    QByteArray pendingCommand; // the command frame being repeated to it
    int tries = 0;             // how often it has been heard
    bool stunned = false;
    QByteArray lastText;          // text field of the last text message it took
    quint32 odometerBaseFeet = 0; // what the odometer read when the run began
    // Where the receiver last had a fix: a unit without a fix goes on
    // reporting it, as receivers do.
    double lastFixLatitude = 0;
    double lastFixLongitude = 0;

    quint32 odometerFeet() const;

    quint8 inputs() const;
};

// A fleet of simulated vehicle units and the interface unit, talking to
// the console through bytes only: what the units send comes out of
// transmit(), what the console writes goes into receiveFromConsole(). No
// I/O here; PtyEndpoint (or a test) carries the bytes.
//
// Each unit drives its vehicle around a grid of streets and sends position
// reports at the configured interval (with jitter), status changes, clock
// in/out, card swipes, mileage reports and, rarely, emergencies and antenna
// faults. It answers the console's commands after a short radio turnaround:
// select call, horn honk, stun, enable and text messages with an
// acknowledgement (message type 2), poll GPS position and interrogate status
// with a position report carrying its status; per-unit behaviours make it
// silent, answer only the n-th try, answer with a negative acknowledgement,
// or report without a GPS fix.
//
// Everything random comes from generators seeded from the config's seed,
// one set per unit, and everything timed runs on the SimScheduler, so a run
// on a ManualClock is the same byte for byte every time.
class Fleet final : public QObject {
    Q_OBJECT
public:
    Fleet(FleetConfig config, Clock& clock, QObject* parent = nullptr);
    ~Fleet() override;

    // Starts the periodic traffic (when the config has it) and plays the
    // scenario given with play().
    void start();
    // Stops everything that was scheduled; answers and explicit sends still work.
    void stop();
    // Schedules a scenario's actions and watches for its expectations;
    // call before start() so that its time 0 is the start.
    void play(const Scenario& scenario);

    // Bytes the console wrote to the line.
    void receiveFromConsole(const QByteArray& bytes);

    // Sends a frame at once, on behalf of its unit.
    void send(const UnitFrame& frame);
    // The unit's position report with its current (simulated) fix.
    bool sendPosition(quint16 unit);
    // Position report with a given fix.
    bool sendPosition(quint16 unit, const Fix& fix, std::optional<int> status = std::nullopt);
    bool sendEmergency(quint16 unit, bool withPosition);
    // A header-only report of the given message type (status, ack, nak,
    // antenna, card) with the unit's status as the type digit unless given.
    bool sendReport(quint16 unit, int messageType, std::optional<int> digit = std::nullopt);
    // A scenario's send.
    bool send(const SendOrder& order);
    // Bytes as they are, not counted as frames.
    void sendRaw(const QByteArray& bytes);

    void setBehaviour(quint16 unit, const UnitBehaviour& behaviour);
    void setTraffic(bool on);

    // The unit's fix now: position, speed and course of its vehicle, the
    // simulated time, and status "V" when it has no fix.
    std::optional<Fix> currentFix(quint16 unit);

    const SimUnit* unit(quint16 id) const;
    std::vector<quint16> unitIds() const;
    SimScheduler& scheduler() { return m_scheduler; }
    // Simulated milliseconds since start() (since construction before it):
    // the time scale of scenarios and expectations.
    qint64 sinceStartMs() const { return m_scheduler.nowMs() - m_startSimMs; }
    QDateTime simulatedUtc() const;
    const InterfaceUnit& interfaceUnit() const { return m_interface; }

    // Everything heard from the console, in order.
    const std::vector<ConsoleFrame>& heard() const { return m_heard; }
    // Frames sent, by kind.
    int sentCount(FrameKind kind) const { return m_counts[static_cast<size_t>(kind)]; }
    int sentTotal() const;
    // The scenario's expectations with their outcome so far.
    const std::vector<Expectation>& expectations() const { return m_expectations; }
    bool allExpectationsMet() const;

signals:
    // Bytes for the line.
    void transmit(const QByteArray& bytes);
    void sent(const mapvale::sim::SentFrame& frame);
    void heardFrame(const mapvale::sim::ConsoleFrame& frame);
    // Something worth a line in a log: answers, ignored commands, scenario steps.
    void note(const QString& text);
    // The scenario's "end" time came.
    void scenarioEnded(bool allExpectationsMet);

private:
    SimUnit* findUnit(quint16 id);
    void onConsoleFrame(const ConsoleFrame& frame);
    void answer(SimUnit& unit, const ConsoleFrame& frame);
    void armParser();
    bool trafficStillOn(quint64 generation) const;

    void scheduleTraffic();
    void scheduleReport(SimUnit& unit, qint64 afterMs);
    void scheduleEvent(SimUnit& unit, int event, double perHour);
    void runEvent(SimUnit& unit, int event);
    UnitFrame positionFrame(SimUnit& unit, int messageType);
    QByteArray lineFor(SimUnit& unit, const Fix& fix);
    double uniform(std::mt19937& rng, double low, double high);

    FleetConfig m_config;
    Clock& m_clock;
    SimScheduler m_scheduler;
    std::unique_ptr<Timer> m_parserTimer;
    QDateTime m_startUtc;
    std::map<quint16, SimUnit> m_units;
    ConsoleFrameParser m_parser;
    InterfaceUnit m_interface;
    std::vector<ConsoleFrame> m_heard;
    std::vector<Expectation> m_expectations;
    std::vector<ScenarioAction> m_actions;
    std::optional<qint64> m_endMs;
    qint64 m_startSimMs = 0;
    std::array<int, kFrameKindCount> m_counts{};
    bool m_traffic = false;
    bool m_started = false;
    quint64 m_trafficGeneration = 0; // bumps when traffic stops, voiding its scheduled work
};

} // namespace mapvale::sim

Q_DECLARE_METATYPE(mapvale::sim::SentFrame)
Q_DECLARE_METATYPE(mapvale::sim::ConsoleFrame)
