#pragma once

#include "core/Clock.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace mapvale {

struct AppSettings;

// The 4470 interface unit between the serial port and the base radio is
// configured over the same line as the radio traffic, by short text commands.
// Every command is one write: DLE (0x10), the text, then LF CR or CR alone.
// The stop command is ESC (0x1B) alone. Nothing is read back: the unit's
// answers, if any, arrive on the line like any other traffic.
//
//   10 50 54 54 3D 48 49 0A 0D     DLE "PTT=HI" LF CR
//   10 74 72 75 6E 6B 3D 6E 0D     DLE "trunk=n" CR
//   1B                             ESC (stop the test tone)

inline constexpr char kDle = 0x10;
inline constexpr char kEsc = 0x1B;

// The pause the unit needs between two configuration commands.
inline constexpr int kUnitCommandPauseMs = 250;

enum class UnitTerminator { LfCr, Cr };

// DLE + text + terminator, one byte per character of text.
QByteArray unitCommand(const QString& text, UnitTerminator terminator);
// ESC alone.
QByteArray unitStopCommand();

// The letters of "trunk=" and "valid=": "y" or "n" for the known values,
// nothing for anything else (the command then goes out without a letter).
QString trunkLetter(const QString& trunking);
QString validLetter(qint16 validateCor);

// The start-up set, in the order it is sent: "PTT=", "COR=", "CONSOLE=",
// "DELAY=", "SPEED=" (LF CR), then "trunk=" and "valid=" (CR). With a
// first run's settings: PTT=HI, COR=HI, CONSOLE=1, DELAY=0.5, SPEED=1200,
// trunk=n, valid=y. Stored values go out as stored, except that blanks
// around the console number are dropped.
QList<QByteArray> startUpCommands(const AppSettings& settings);

// Runs a list of steps spaced by pauses, without ever blocking: the first
// step runs at once, each later one from a timer of the console's clock, so
// receiving, the transmit queue and the windows go on between two steps (a
// queued frame may well go out between two configuration commands).
//
// The pauses are measured on the clock's monotonic timers: a pause that
// spans midnight, or a change of the wall clock, lasts its full length.
//
// A step that reports a failed write ends the sequence there; the steps after
// it never run. Stopping the sequence, or destroying it, drops the remaining
// steps.
class UnitCommandSequence {
public:
    struct Step {
        // Writes (and stores) what the step is for; false when a write failed.
        std::function<bool()> run;
        // The pause before the next step. Ignored after the last step.
        int pauseAfterMs = 0;
    };
    // Told once when the sequence ends: true when every step ran, false when
    // one failed. Not told when the sequence is stopped.
    using Finished = std::function<void(bool completed)>;

    explicit UnitCommandSequence(Clock& clock);
    ~UnitCommandSequence();
    UnitCommandSequence(const UnitCommandSequence&) = delete;
    UnitCommandSequence& operator=(const UnitCommandSequence&) = delete;

    // Starts the steps, stopping any sequence still running.
    void start(std::vector<Step> steps, Finished finished = {});
    void stop();
    bool isRunning() const { return m_running; }

private:
    void runSteps();

    std::unique_ptr<Timer> m_timer;
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    Finished m_finished;
    bool m_running = false;
    // Counts starts, so a step that restarts or stops the sequence from
    // inside its own run is noticed by the loop that called it.
    quint64 m_generation = 0;
};

// `ConfigureInterfaceUnit`: sends the start-up set with a pause of
// kUnitCommandPauseMs after each of the first five commands and none
// between "trunk=" and "valid=". A write that fails ends the set at that
// command and the port error is reported once; nothing is retried.
class InterfaceUnit {
public:
    using PortWriter = std::function<bool(const QByteArray&)>;
    using PortErrorReporter = std::function<void()>;

    InterfaceUnit(Clock& clock, PortWriter write, PortErrorReporter showPortError);

    // Takes the values from settings as they are now.
    void ConfigureInterfaceUnit(const AppSettings& settings);
    bool isConfiguring() const { return m_sequence.isRunning(); }

private:
    PortWriter m_write;
    PortErrorReporter m_showPortError;
    UnitCommandSequence m_sequence;
};

} // namespace mapvale
