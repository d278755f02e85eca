#pragma once

#include "sim/ConsoleFrames.h"
#include "sim/FleetConfig.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace mapvale::sim {

// A scenario replays a situation exactly: which units there are and how they
// behave, what they send and when, and what the console is expected to send
// back. Its line format is described in docs/simulator.md; in short:
//
//   seed 42
//   traffic off
//   rates emergency=2 antenna=0.5
//   unit 1234 class=9
//   behaviour unit=77 nak
//   at 1.5 send unit=1234 type=emergency position
//   at 3 send unit=1234 type=5 status=2 lat=39.7392 lon=-104.9903 speed=23 course=45
//   expect by=20 command unit=4660 code=40
//   end 30
//
// Times are seconds of simulated time from the start of the fleet.

// One frame for a unit to send. Anything left unset comes from the unit's
// own simulated state (its class, status, position, inputs, odometer).
struct SendOrder {
    quint16 unit = 0;
    std::optional<int> messageClass;
    int messageType = 0;
    std::optional<int> digit; // status= or digit=
    std::optional<quint32> value;
    std::optional<QByteArray> body;
    bool withPosition = false; // message type 1: "@" and a position line
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> speedMph;
    std::optional<double> course;
    std::optional<bool> fixValid;
    std::optional<quint8> inputs;
};

struct ScenarioAction {
    enum class Kind { Send, Raw, Behaviour, Traffic };
    Kind kind = Kind::Send;
    qint64 atMs = 0;
    int line = 0;
    SendOrder send;          // Send
    QByteArray raw;          // Raw: bytes written as they are
    quint16 unit = 0;        // Behaviour
    UnitBehaviour behaviour; // Behaviour
    bool traffic = true;     // Traffic
};

// Something the console is expected to send, optionally by a given time.
struct Expectation {
    enum class Kind { Command, Text, Interface, Escape };
    Kind kind = Kind::Command;
    int line = 0;
    std::optional<quint16> unit;
    std::optional<quint8> code;
    std::optional<quint8> parameter;
    QByteArray text; // text frames: contained in the text; interface: the exact command text
    std::optional<qint64> byMs;

    // Outcome, filled in while the scenario plays.
    bool met = false;
    qint64 metAtMs = -1;

    bool matches(const ConsoleFrame& frame) const;
    // "line 7: command unit=4660 code=40 by 20 s"
    QString describe() const;
};

struct Scenario {
    std::optional<quint32> seed;
    std::optional<double> reportIntervalSeconds;
    std::optional<double> timeScale;
    std::optional<double> centreLatitude;
    std::optional<double> centreLongitude;
    std::optional<bool> traffic;
    QString rates; // "emergency=2,antenna=0.5", from the "rates" lines
    // Units declared with "unit" and "units"; behaviours given outside "at".
    std::vector<UnitConfig> units;
    std::vector<std::pair<quint16, UnitBehaviour>> behaviours;
    std::vector<ScenarioAction> actions;
    std::vector<Expectation> expectations;
    std::optional<qint64> endMs;
    // "line 3: unknown directive \"sned\"", one per line that was refused.
    QStringList errors;

    // Puts the scenario's settings and units into config: the declared
    // units replace the config's (or the default list is taken), and every
    // unit the scenario names anywhere joins the fleet (class 9 unless said).
    void applyTo(FleetConfig& config) const;
};

Scenario parseScenario(const QString& text);
// Reads and parses a file; false with error set when it cannot be read.
bool loadScenario(const QString& path, Scenario* scenario, QString* error);

// A message type by number (0 to 15) or by name: status, emergency, ack,
// nak, position, antenna, card, value, clock.
std::optional<int> messageTypeFromText(const QString& text);

} // namespace mapvale::sim
