// mapvale_soak: days of traffic through the real console. Starts the real
// `mapvale --headless` process on a pseudo-terminal and plays a simulated
// fleet (500 units reporting every 30 s by default) at the other end, on a
// ManualClock that the driver moves on at a fixed multiple of real time
// (--speed, 100 by default: 24 hours of traffic in 14.4 minutes), never
// faster than the console takes the frames. That is far beyond what the
// 9600-baud line could carry: 500 units every 30 s are some 1.3 KB of frames
// a second already in real time, against the line's 960 bytes a second. It
// is on purpose: the run is about what the console does with a day's input,
// not about the line.
//
// On top of the fleet's own traffic (positions, status changes, clock and
// card reports, mileage, emergencies, antenna faults) the driver
//   - acknowledges every emergency alarm with "ack-emergency",
//   - sends horn and poll-gps commands (--command-every real seconds) to a
//     few more units on the line that send nothing unasked: most answer,
//     and every n-th command (--silent-every) goes to one that never does,
//     which the console must report " Is Not Responding.". The commanded
//     units keep no traffic of their own because the console takes any
//     position report from a unit as its answer, and under a clock a hundred
//     times too fast a reporting unit's next report would always come first.
//
// It counts what went in and what came out: frames sent, board events
// (every frame of class 8, 9 or 10 puts a row on the board, so the two must
// be equal), monitor rows, alarms, acknowledgements, commands and their
// outcome, the console's log lines on standard error by type, and samples
// the console's resident memory (VmRSS) every simulated hour. Exit status 0
// when nothing was lost and every command ended as it should.

#include "core/ManualClock.h"
#include "sim/Fleet.h"
#include "sim/PtyEndpoint.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

using namespace mapvale;
using namespace mapvale::sim;

// After the traffic, how long commands still queued in the console may take
// to be answered or reported: its queue sends one frame per tick, 3 to 15 s.
constexpr qint64 kDrainLimitMs = 300000;

void out(const QString& line) {
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct Options {
    QString console = QStringLiteral(MAPVALE_CONSOLE_EXECUTABLE);
    int units = 500;
    int answeringUnits = 8; // commanded units that answer
    int silentUnits = 4;    // commanded units that never answer
    double intervalSeconds = 30;
    double hours = 24;
    quint32 seed = 1;
    double speed = 100; // simulated seconds per real second at most; 0: no limit
    double wallLimitSeconds = 1200;
    int window = 256;                // frames on their way to the board at most
    double commandEverySeconds = 10; // wall time between two commands
    int silentEvery = 6;             // every n-th command goes to a silent unit
    bool trace = false;              // print every event but board and monitor rows
};

// Resident memory and CPU time of a process, from /proc.
struct ProcessSample {
    qint64 rssKb = -1;
    qint64 hwmKb = -1;
    double cpuSeconds = -1;
};

ProcessSample sampleProcess(qint64 pid) {
    ProcessSample sample;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const auto kb = [&line] { return line.simplified().split(' ').value(1).toLongLong(); };
            if (line.startsWith("VmRSS:"))
                sample.rssKb = kb();
            else if (line.startsWith("VmHWM:"))
                sample.hwmKb = kb();
        }
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The fields after the command name, which is in parentheses.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12) {
            const double ticks =
                static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong());
            sample.cpuSeconds = ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
        }
    }
    return sample;
}

class Soak final : public QObject {
public:
    Soak(QCoreApplication& app, Options options)
        : m_app(app), m_options(std::move(options)), m_fleet(fleetConfig(m_options), m_clock),
          m_commanded(commandedConfig(m_options), m_clock) {}

    bool start();

private:
    enum class Phase { Starting, Traffic, Draining, Quitting };

    static FleetConfig fleetConfig(const Options& o) {
        FleetConfig config;
        config.units = FleetConfig::defaultUnits(o.units);
        config.seed = o.seed;
        config.reportIntervalSeconds = o.intervalSeconds;
        return config;
    }

    // Units 9001, 9002, ... that answer and 9501, 9502, ... that never do,
    // of every class in turn; no traffic of their own.
    static FleetConfig commandedConfig(const Options& o) {
        static constexpr int kClasses[] = {9, 8, 10};
        FleetConfig config;
        config.traffic = false;
        config.seed = o.seed;
        for (int i = 0; i < o.answeringUnits + o.silentUnits; ++i) {
            const bool silent = i >= o.answeringUnits;
            UnitConfig unit;
            unit.id = static_cast<quint16>(silent ? 9501 + i - o.answeringUnits : 9001 + i);
            unit.messageClass = kClasses[i % 3];
            unit.behaviour.silent = silent;
            config.units.push_back(unit);
        }
        return config;
    }

    qint64 inFlight() const { return m_boardRowsExpected - m_boardEvents; }
    double wallSeconds() const { return static_cast<double>(m_wall.elapsed()) / 1000.0; }
    double simHours() const { return static_cast<double>(m_fleet.sinceStartMs()) / 3600000.0; }

    void onStdout();
    void onEvent(const QJsonObject& event);
    void onStderr();
    void onFirstConsoleBytes();
    void pump();
    void onTick();
    void sendCommand();
    void finishTraffic(const QString& why);
    void quit();
    void report(int exitCode, QProcess::ExitStatus status);
    void sample(const QString& label);
    void sendLine(const QJsonObject& command) {
        m_console.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }

    QCoreApplication& m_app;
    Options m_options;
    ManualClock m_clock;
    PtyEndpoint m_line;
    Fleet m_fleet;     // the reporting fleet
    Fleet m_commanded; // the units commands go to
    QProcess m_console;
    QTemporaryDir m_dir;
    QTimer m_tick;
    QTimer m_commands;
    QElapsedTimer m_wall;
    qint64 m_trafficStartWallMs = 0;
    Phase m_phase = Phase::Starting;
    QString m_endReason;
    bool m_pumpQueued = false;

    QByteArray m_stdoutBuffer;
    QByteArray m_stderrBuffer;

    // What went in.
    qint64 m_framesSent = 0;
    qint64 m_bytesSent = 0;
    qint64 m_boardRowsExpected = 0;
    std::map<QString, qint64> m_framesByKind;
    qint64 m_emergencyFrames = 0;
    // What came out.
    qint64 m_boardEvents = 0;
    qint64 m_monitorRows = 0;
    qint64 m_txEvents = 0;
    qint64 m_emergencyAlarms = 0;
    qint64 m_antennaAlarms = 0;
    qint64 m_acksSent = 0;
    qint64 m_ackEvents = 0;
    qint64 m_otherNotices = 0;
    qint64 m_errors = 0;
    qint64 m_messages = 0;
    qint64 m_portEvents = 0;
    QStringList m_firstOddities; // errors and messages, the first few
    std::map<QString, qint64> m_stderrByType;
    QStringList m_firstStderr;
    qint64 m_lastBoardWallMs = 0;

    // Commands.
    std::vector<quint16> m_answering;
    std::vector<quint16> m_silent;
    qint64 m_commandsIssued = 0;
    qint64 m_commandsToAnswering = 0;
    qint64 m_commandsToSilent = 0;
    qint64 m_commandFramesHeard = 0;
    qint64 m_answersGiven = 0;
    qint64 m_notRespondingSilent = 0;
    qint64 m_notRespondingAnswering = 0; // must stay 0
    std::size_t m_silentNext = 0;
    std::size_t m_answeringNext = 0;

    // Memory over the run.
    struct Sample {
        QString label;
        double wall = 0;
        double simHours = 0;
        qint64 frames = 0;
        ProcessSample process;
    };
    std::vector<Sample> m_samples;
    qint64 m_nextSampleSimMs = 0;
    qint64 m_endSimMs = 0;
    double m_trafficWallSeconds = 0;
    double m_trafficSimHours = 0;
    qint64 m_drainStartWallMs = 0;
};

bool Soak::start() {
    for (const quint16 id : m_commanded.unitIds()) {
        const SimUnit* unit = m_commanded.unit(id);
        (unit->config.behaviour.silent ? m_silent : m_answering).push_back(id);
    }
    m_endSimMs = static_cast<qint64>(m_options.hours * 3600.0 * 1000.0);

    if (!m_line.openPseudoTerminal()) {
        out(QStringLiteral("soak: cannot make a pseudo-terminal: %1").arg(m_line.errorString()));
        return false;
    }
    connect(&m_line, &PtyEndpoint::bytesReceived, this, [this](const QByteArray& bytes) {
        if (m_phase == Phase::Starting)
            onFirstConsoleBytes();
        m_fleet.receiveFromConsole(bytes);
        m_commanded.receiveFromConsole(bytes);
    });
    connect(&m_line, &PtyEndpoint::failed, this, [this](const QString& reason) {
        finishTraffic(QStringLiteral("line failed: %1").arg(reason));
    });
    for (Fleet* fleet : {&m_fleet, &m_commanded}) {
        connect(fleet, &Fleet::transmit, &m_line, &PtyEndpoint::write);
        connect(fleet, &Fleet::sent, this, [this](const SentFrame& frame) {
            ++m_framesSent;
            m_bytesSent += frame.bytes.size();
            ++m_framesByKind[frameKindName(frame.kind)];
            const int messageClass = static_cast<quint8>(frame.bytes.at(0)) >> 4;
            if (messageClass >= 8 && messageClass <= 10)
                ++m_boardRowsExpected;
            if (frame.kind == FrameKind::Emergency ||
                frame.kind == FrameKind::EmergencyWithPosition)
                ++m_emergencyFrames;
        });
    }
    connect(&m_commanded, &Fleet::heardFrame, this, [this](const ConsoleFrame& frame) {
        if (frame.kind == ConsoleFrame::Kind::Command)
            ++m_commandFramesHeard;
    });
    connect(&m_commanded, &Fleet::note, this, [this](const QString& text) {
        if (text.contains(QLatin1String(" acknowledges ")) ||
            text.contains(QLatin1String(" with a position report")))
            ++m_answersGiven;
    });

    connect(&m_console, &QProcess::readyReadStandardOutput, this, &Soak::onStdout);
    connect(&m_console, &QProcess::readyReadStandardError, this, &Soak::onStderr);
    connect(&m_console, &QProcess::finished, this, &Soak::report);
    connect(&m_console, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            out(QStringLiteral("soak: cannot start %1").arg(m_options.console));
            m_app.exit(2);
        }
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Every log line with its type, so that warnings can be counted.
    environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"),
                       QStringLiteral("%{type} %{category}: %{message}"));
    m_console.setProcessEnvironment(environment);
    m_console.start(m_options.console, {QStringLiteral("--headless"), QStringLiteral("--settings"),
                                        m_dir.filePath(QStringLiteral("settings.ini")),
                                        QStringLiteral("--port"), m_line.consoleSidePath()});

    m_tick.setInterval(10);
    connect(&m_tick, &QTimer::timeout, this, &Soak::onTick);
    m_commands.setInterval(static_cast<int>(m_options.commandEverySeconds * 1000.0));
    connect(&m_commands, &QTimer::timeout, this, &Soak::sendCommand);
    m_wall.start();
    out(QStringLiteral("soak: %1 units reporting every %2 s, %3 h of traffic at x%4 (0: as fast "
                       "as the console takes it), seed %5; commands every %6 s to %7 units that "
                       "answer and %8 that never do; console %9 on %10")
            .arg(m_fleet.unitIds().size())
            .arg(m_options.intervalSeconds)
            .arg(m_options.hours)
            .arg(m_options.speed)
            .arg(m_options.seed)
            .arg(m_options.commandEverySeconds)
            .arg(m_answering.size())
            .arg(m_silent.size())
            .arg(m_options.console, m_line.consoleSidePath()));
    return true;
}

// The console writes its first bytes (the interface unit's configuration)
// once it has the port open; whatever was on the line before it opened is
// dropped, so the fleet starts now.
void Soak::onFirstConsoleBytes() {
    m_phase = Phase::Traffic;
    sample(QStringLiteral("start"));
    m_fleet.start();
    m_commanded.start();
    m_trafficStartWallMs = m_lastBoardWallMs = m_wall.elapsed();
    m_nextSampleSimMs = 3600 * 1000;
    m_tick.start();
    m_commands.start();
    pump();
}

void Soak::onStdout() {
    m_stdoutBuffer += m_console.readAllStandardOutput();
    qsizetype start = 0;
    for (qsizetype end; (end = m_stdoutBuffer.indexOf('\n', start)) >= 0; start = end + 1) {
        const QJsonDocument document = QJsonDocument::fromJson(
            QByteArray::fromRawData(m_stdoutBuffer.constData() + start, end - start));
        onEvent(document.object());
    }
    m_stdoutBuffer.remove(0, start);
    if (m_phase == Phase::Traffic && !m_pumpQueued && inFlight() < m_options.window) {
        m_pumpQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_pumpQueued = false;
            pump();
        });
    }
}

void Soak::onEvent(const QJsonObject& event) {
    const QString name = event.value(QStringLiteral("event")).toString();
    if (m_options.trace && name != QLatin1String("board") && name != QLatin1String("monitor"))
        out(QStringLiteral("  %1 s  %2")
                .arg(wallSeconds(), 7, 'f', 1)
                .arg(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact))));
    if (name == QLatin1String("board")) {
        ++m_boardEvents;
        m_lastBoardWallMs = m_wall.elapsed();
    } else if (name == QLatin1String("monitor")) {
        ++m_monitorRows;
    } else if (name == QLatin1String("tx")) {
        ++m_txEvents;
    } else if (name == QLatin1String("alarm")) {
        if (event.value(QStringLiteral("kind")).toString() == QLatin1String("emergency")) {
            ++m_emergencyAlarms;
            // The dispatcher acknowledges each emergency as it comes.
            sendLine({{QStringLiteral("cmd"), QStringLiteral("ack-emergency")},
                      {QStringLiteral("unit"), event.value(QStringLiteral("unit"))}});
            ++m_acksSent;
        } else {
            ++m_antennaAlarms;
        }
    } else if (name == QLatin1String("ack")) {
        ++m_ackEvents;
    } else if (name == QLatin1String("notice")) {
        const QString text = event.value(QStringLiteral("text")).toString();
        static const QString suffix = QStringLiteral(" Is Not Responding.");
        if (text.startsWith(QLatin1String("ID ")) && text.endsWith(suffix)) {
            const auto unit =
                static_cast<quint16>(text.mid(3, text.size() - 3 - suffix.size()).toUInt());
            if (std::find(m_silent.begin(), m_silent.end(), unit) != m_silent.end())
                ++m_notRespondingSilent;
            else
                ++m_notRespondingAnswering;
        } else {
            ++m_otherNotices;
        }
    } else if (name == QLatin1String("error") || name == QLatin1String("message")) {
        ++(name == QLatin1String("error") ? m_errors : m_messages);
        if (m_firstOddities.size() < 10)
            m_firstOddities << QStringLiteral("%1: %2").arg(
                name, event.value(QStringLiteral("text")).toString());
    } else if (name == QLatin1String("port")) {
        ++m_portEvents;
    }
}

void Soak::onStderr() {
    m_stderrBuffer += m_console.readAllStandardError();
    qsizetype start = 0;
    for (qsizetype end; (end = m_stderrBuffer.indexOf('\n', start)) >= 0; start = end + 1) {
        const QString line = QString::fromLocal8Bit(m_stderrBuffer.mid(start, end - start));
        ++m_stderrByType[line.section(u' ', 0, 0)];
        if (m_firstStderr.size() < 10)
            m_firstStderr << line;
    }
    m_stderrBuffer.remove(0, start);
}

// Moves simulated time on, one scheduled fleet action after another, up to
// `speed` times the real time since the traffic started and only while the
// console keeps up: at most `window` frames between the fleet and the board.
// A bounded batch per call lets the console's events in between.
void Soak::pump() {
    if (m_phase != Phase::Traffic)
        return;
    const auto allowedMs = static_cast<qint64>(
        m_options.speed * static_cast<double>(m_wall.elapsed() - m_trafficStartWallMs));
    for (int batch = 0; batch < 2000 && inFlight() < m_options.window; ++batch) {
        if (m_options.speed > 0 && m_fleet.sinceStartMs() >= allowedMs)
            break;
        if (m_fleet.sinceStartMs() >= m_endSimMs) {
            finishTraffic(QStringLiteral("all %1 h of traffic sent").arg(m_options.hours));
            return;
        }
        if (!m_clock.advanceToNextTimer())
            m_clock.advance(1000);
        if (m_fleet.sinceStartMs() >= m_nextSampleSimMs) {
            sample(QStringLiteral("%1 h").arg(m_nextSampleSimMs / 3600000));
            m_nextSampleSimMs += 3600 * 1000;
        }
    }
}

void Soak::onTick() {
    const qint64 now = m_wall.elapsed();
    if (m_phase == Phase::Traffic) {
        if (wallSeconds() > m_options.wallLimitSeconds) {
            finishTraffic(
                QStringLiteral("wall-time limit of %1 s").arg(m_options.wallLimitSeconds));
            return;
        }
        if (inFlight() > 0 && now - m_lastBoardWallMs > 20000) {
            finishTraffic(QStringLiteral("stalled: %1 frames without a board row for 20 s, %2 "
                                         "bytes not yet taken by the pseudo-terminal")
                              .arg(inFlight())
                              .arg(m_line.pendingBytes()));
            return;
        }
        pump();
        return;
    }
    if (m_phase == Phase::Draining) {
        // Answers to commands still queued come in simulated time.
        m_clock.advance(1000);
        const bool commandsSettled =
            m_notRespondingSilent + m_notRespondingAnswering >= m_commandsToSilent &&
            m_answersGiven >= m_commandsToAnswering;
        if ((inFlight() == 0 && commandsSettled) || now - m_drainStartWallMs > kDrainLimitMs)
            quit();
    }
}

void Soak::sendCommand() {
    if (m_phase != Phase::Traffic || m_answering.empty())
        return;
    const bool toSilent = !m_silent.empty() && m_options.silentEvery > 0 &&
                          (m_commandsIssued % m_options.silentEvery) == m_options.silentEvery - 1;
    quint16 unit = 0;
    if (toSilent) {
        unit = m_silent[m_silentNext++ % m_silent.size()];
        ++m_commandsToSilent;
    } else {
        unit = m_answering[m_answeringNext++ % m_answering.size()];
        ++m_commandsToAnswering;
    }
    const QString command =
        (m_commandsIssued % 2) == 0 ? QStringLiteral("horn") : QStringLiteral("poll-gps");
    ++m_commandsIssued;
    sendLine({{QStringLiteral("cmd"), command}, {QStringLiteral("unit"), QString::number(unit)}});
    if (m_options.trace)
        out(QStringLiteral("  %1 s  %2 %3").arg(wallSeconds(), 7, 'f', 1).arg(command).arg(unit));
}

void Soak::finishTraffic(const QString& why) {
    if (m_phase != Phase::Traffic)
        return;
    m_endReason = why;
    m_trafficWallSeconds = wallSeconds();
    m_trafficSimHours = simHours();
    out(QStringLiteral("soak: traffic ends (%1) after %2 s: %3 h of traffic, %4 frames; draining")
            .arg(why)
            .arg(m_trafficWallSeconds, 0, 'f', 1)
            .arg(m_trafficSimHours, 0, 'f', 2)
            .arg(m_framesSent));
    m_phase = Phase::Draining;
    m_commands.stop();
    m_fleet.setTraffic(false);
    m_drainStartWallMs = m_wall.elapsed();
}

void Soak::quit() {
    m_phase = Phase::Quitting;
    m_tick.stop();
    sample(QStringLiteral("end"));
    sendLine({{QStringLiteral("cmd"), QStringLiteral("quit")}});
    QTimer::singleShot(30000, this, [this] {
        if (m_console.state() != QProcess::NotRunning)
            m_console.kill();
    });
}

void Soak::sample(const QString& label) {
    Sample s;
    s.label = label;
    s.wall = wallSeconds();
    s.simHours = m_phase == Phase::Starting ? 0.0 : simHours();
    s.frames = m_framesSent;
    s.process = sampleProcess(m_console.processId());
    m_samples.push_back(s);
    out(QStringLiteral("soak: %1  wall %2 s  traffic %3 h  frames %4  board %5  VmRSS %6 kB  "
                       "cpu %7 s")
            .arg(label, 6)
            .arg(s.wall, 7, 'f', 1)
            .arg(s.simHours, 5, 'f', 2)
            .arg(m_framesSent, 8)
            .arg(m_boardEvents, 8)
            .arg(s.process.rssKb)
            .arg(s.process.cpuSeconds, 0, 'f', 1));
}

void Soak::report(int exitCode, QProcess::ExitStatus status) {
    onStdout();
    onStderr();
    const qint64 lost = m_boardRowsExpected - m_boardEvents;
    const bool crashed = status != QProcess::NormalExit;
    QStringList lines;
    lines << QStringLiteral("soak: end (%1)").arg(m_endReason);
    lines << QStringLiteral("  traffic          %1 h simulated in %2 s wall (x%3)")
                 .arg(m_trafficSimHours, 0, 'f', 2)
                 .arg(m_trafficWallSeconds, 0, 'f', 1)
                 .arg(m_trafficSimHours * 3600.0 / std::max(0.001, m_trafficWallSeconds), 0, 'f',
                      1);
    lines << QStringLiteral(
                 "  frames sent      %1 (%2 bytes, %3 bytes/s wall; the line carries 960)")
                 .arg(m_framesSent)
                 .arg(m_bytesSent)
                 .arg(static_cast<double>(m_bytesSent) / std::max(0.001, m_trafficWallSeconds), 0,
                      'f', 0);
    QStringList kinds;
    for (const auto& [kind, count] : m_framesByKind)
        kinds << QStringLiteral("%1 %2").arg(kind).arg(count);
    lines << QStringLiteral("    by kind        %1").arg(kinds.join(QStringLiteral(", ")));
    lines << QStringLiteral("  board events     %1 of %2 expected: %3 lost")
                 .arg(m_boardEvents)
                 .arg(m_boardRowsExpected)
                 .arg(lost);
    lines << QStringLiteral("  monitor rows     %1").arg(m_monitorRows);
    lines << QStringLiteral("  emergencies      %1 frames, %2 alarms raised, %3 acknowledged "
                            "(ack-emergency sent %4)")
                 .arg(m_emergencyFrames)
                 .arg(m_emergencyAlarms)
                 .arg(m_ackEvents)
                 .arg(m_acksSent);
    lines << QStringLiteral("  antenna alarms   %1").arg(m_antennaAlarms);
    lines << QStringLiteral("  commands         %1 sent: %2 to answering units (%3 answered), %4 "
                            "to silent units (%5 \"Is Not Responding.\"); %6 command frames on "
                            "the line; %7 not-responding notices for answering units")
                 .arg(m_commandsIssued)
                 .arg(m_commandsToAnswering)
                 .arg(m_answersGiven)
                 .arg(m_commandsToSilent)
                 .arg(m_notRespondingSilent)
                 .arg(m_commandFramesHeard)
                 .arg(m_notRespondingAnswering);
    lines << QStringLiteral("  other events     %1 tx, %2 other notices, %3 errors, %4 messages, "
                            "%5 port events")
                 .arg(m_txEvents)
                 .arg(m_otherNotices)
                 .arg(m_errors)
                 .arg(m_messages)
                 .arg(m_portEvents);
    for (const QString& oddity : m_firstOddities)
        lines << QStringLiteral("    %1").arg(oddity);
    QStringList logTypes;
    for (const auto& [type, count] : m_stderrByType)
        logTypes << QStringLiteral("%1 %2").arg(type).arg(count);
    lines << QStringLiteral("  console log      %1")
                 .arg(logTypes.isEmpty() ? QStringLiteral("nothing")
                                         : logTypes.join(QStringLiteral(", ")));
    for (const QString& line : m_firstStderr)
        lines << QStringLiteral("    %1").arg(line);
    if (m_samples.size() >= 2) {
        const Sample& first = m_samples.front();
        const Sample& last = m_samples.back();
        const Sample& hourOne = m_samples.size() > 2 ? m_samples[1] : first;
        lines << QStringLiteral("  VmRSS            start %1 kB, 1 h %2 kB, end %3 kB, peak "
                                "(VmHWM) %4 kB; console CPU %5 s")
                     .arg(first.process.rssKb)
                     .arg(hourOne.process.rssKb)
                     .arg(last.process.rssKb)
                     .arg(last.process.hwmKb)
                     .arg(last.process.cpuSeconds, 0, 'f', 1);
    }
    lines << QStringLiteral("  console exit     %1")
                 .arg(crashed ? QStringLiteral("crashed") : QString::number(exitCode));
    for (const QString& line : lines)
        out(line);

    const bool ok = !crashed && exitCode == 0 && lost == 0 && m_notRespondingAnswering == 0 &&
                    m_notRespondingSilent == m_commandsToSilent &&
                    m_answersGiven >= m_commandsToAnswering && m_ackEvents == m_emergencyAlarms &&
                    !m_endReason.startsWith(QLatin1String("stalled"));
    out(ok ? QStringLiteral("soak: PASS") : QStringLiteral("soak: FAIL"));
    m_app.exit(ok ? 0 : 1);
}

bool readNumber(const QCommandLineParser& parser, const char* name, double low, double high,
                double* value) {
    if (!parser.isSet(QLatin1String(name)))
        return true;
    bool ok = false;
    const double number = parser.value(QLatin1String(name)).toDouble(&ok);
    if (!ok || number < low || number > high) {
        out(QStringLiteral("mapvale_soak: --%1 takes a number from %2 to %3")
                .arg(QLatin1String(name))
                .arg(low)
                .arg(high));
        return false;
    }
    *value = number;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Days of simulated fleet traffic through the real headless console."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("console"), QStringLiteral("The mapvale executable."),
         QStringLiteral("PATH")},
        {QStringLiteral("units"), QStringLiteral("Units in the fleet (default 500)."),
         QStringLiteral("N")},
        {QStringLiteral("answering"),
         QStringLiteral("Commanded units that answer (default 8; no traffic of their own)."),
         QStringLiteral("N")},
        {QStringLiteral("silent"), QStringLiteral("Commanded units that never answer (default 4)."),
         QStringLiteral("N")},
        {QStringLiteral("speed"),
         QStringLiteral("Simulated seconds per real second at most (default 100; 0: as fast as "
                        "the console takes the frames)."),
         QStringLiteral("F")},
        {QStringLiteral("interval"),
         QStringLiteral("Seconds between a unit's position reports (default 30)."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("hours"), QStringLiteral("Hours of traffic (default 24)."),
         QStringLiteral("HOURS")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the fleet (default 1)."),
         QStringLiteral("S")},
        {QStringLiteral("wall-limit"),
         QStringLiteral("Stop the traffic after this many real seconds (default 1200)."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("window"),
         QStringLiteral("Frames on their way to the board at most (default 256)."),
         QStringLiteral("N")},
        {QStringLiteral("command-every"),
         QStringLiteral("Real seconds between two commands (default 10)."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("trace"),
         QStringLiteral(
             "Print every console event but board and monitor rows, and every command.")},
        {QStringLiteral("silent-every"),
         QStringLiteral("Every n-th command goes to a silent unit (default 6)."),
         QStringLiteral("N")},
    });
    parser.process(app);

    Options options;
    if (parser.isSet(QStringLiteral("console")))
        options.console = parser.value(QStringLiteral("console"));
    double units = options.units;
    double silent = options.silentUnits;
    double answering = options.answeringUnits;
    double seed = options.seed;
    double window = options.window;
    double silentEvery = options.silentEvery;
    if (!readNumber(parser, "units", 1, 5000, &units) ||
        !readNumber(parser, "answering", 1, 400, &answering) ||
        !readNumber(parser, "silent", 0, 400, &silent) ||
        !readNumber(parser, "speed", 0, 1e6, &options.speed) ||
        !readNumber(parser, "interval", 1, 86400, &options.intervalSeconds) ||
        !readNumber(parser, "hours", 0.01, 24 * 365, &options.hours) ||
        !readNumber(parser, "seed", 0, 4294967295.0, &seed) ||
        !readNumber(parser, "wall-limit", 1, 1e7, &options.wallLimitSeconds) ||
        !readNumber(parser, "window", 1, 100000, &window) ||
        !readNumber(parser, "command-every", 0.1, 3600, &options.commandEverySeconds) ||
        !readNumber(parser, "silent-every", 0, 1000, &silentEvery))
        return 2;
    options.trace = parser.isSet(QStringLiteral("trace"));
    options.units = static_cast<int>(units);
    options.answeringUnits = static_cast<int>(answering);
    options.silentUnits = static_cast<int>(silent);
    options.seed = static_cast<quint32>(seed);
    options.window = static_cast<int>(window);
    options.silentEvery = static_cast<int>(silentEvery);

    Soak soak(app, options);
    if (!soak.start())
        return 2;
    return app.exec();
}
