// mapvale-sim: a simulated fleet of vehicle units and the interface unit at
// the far end of a serial line, for trying the console without hardware, for
// training, and for load runs. See docs/simulator.md.

#include "capture/CaptureFormat.h"
#include "core/Clock.h"
#include "sim/CaptureReplay.h"
#include "sim/Fleet.h"
#include "sim/Flood.h"
#include "sim/PtyEndpoint.h"
#include "sim/Scenario.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace mapvale;
using namespace mapvale::sim;

// Flushes after every line so output appears at once even when stdout is a pipe or a file.
void printLine(const QString& line) {
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Errors go to stderr with the program name in front, kept apart from the normal output on stdout.
void printError(const QString& line) {
    std::fprintf(stderr, "mapvale-sim: %s\n", qPrintable(line));
}

// Seconds with three decimals, right-aligned in nine characters: 1234 ms gives "    1.234", so
// columns stay aligned up to 99999.999 s.
QString stamp(qint64 simMs) {
    return QStringLiteral("%1").arg(static_cast<double>(simMs) / 1000.0, 9, 'f', 3);
}

// The header in hexadecimal, then the line or body as text:
// "90 04 D2 52 00 00 00 0D  01234>GPRMC,...,A,,".
QString frameText(const QByteArray& bytes) {
    // Only the first eight bytes, the header, are shown in hexadecimal.
    QString text = QString::fromLatin1(bytes.left(8).toHex(' ').toUpper());
    if (bytes.size() > 8) {
        text += QStringLiteral("  ");
        for (const char c : bytes.mid(8)) {
            const auto byte = static_cast<quint8>(c);
            // Bytes outside printable ASCII, such as CR or LF inside a body, are shown as '.'.
            text += byte >= 0x20 && byte < 0x7F ? QChar(static_cast<char16_t>(byte)) : QChar(u'.');
        }
    }
    return text;
}

struct Options {
    FleetConfig fleet;
    Scenario scenario;
    bool haveScenario = false;
    QString device;
    // 0 means no flood mode; main chooses flood mode only when this is above 0.
    int floodRate = 0;
    FloodConfig flood;
    // 0 means no time limit. Flood, replay and fleet modes all use this same value.
    double durationSeconds = 0;
    bool pace = false;
    bool verbose = false;
    bool waitForConsole = false;
    QString replayFile;
    double replaySpeed = 1.0;
    // Filled by loadReplay and moved out again by runReplay.
    std::vector<CaptureRecord> replayRecords;
};

// Reads the capture to replay; an error text when it cannot be played.
// Lines that cannot be read are reported and skipped.
QString loadReplay(Options& o) {
    // A file that cannot be read at all, or that the reader refuses as a whole, is an error.
    // Single bad lines only produce messages on stderr.
    CaptureReadResult capture;
    QString error;
    if (!loadCaptureFile(o.replayFile, &capture, &error))
        return error;
    if (!capture.refusal.isEmpty())
        return QStringLiteral("%1: %2").arg(o.replayFile, capture.refusal);
    for (const QString& problem : capture.errors)
        printError(QStringLiteral("%1: %2 (skipped)").arg(o.replayFile, problem));
    // errors lists only some of the bad lines. With errorCount 12 and ten lines listed, the rest
    // are reported as "2 more lines skipped".
    if (capture.errorCount > capture.errors.size())
        printError(QStringLiteral("%1: %2 more lines skipped")
                       .arg(o.replayFile)
                       .arg(capture.errorCount - capture.errors.size()));
    if (capture.cutShortAtEnd)
        printError(QStringLiteral("%1: the last line was cut short (skipped)").arg(o.replayFile));
    // The records are moved, leaving the read result empty.
    o.replayRecords = std::move(capture.records);
    return {};
}

// Accepts any number in the closed range from low to high, negatives included, as the latitude
// range -80 to 80 needs. *out is written only on success, so a rejected value leaves the default
// in place.
bool positive(const QString& text, double low, double high, double* out) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || value < low || value > high)
        return false;
    *out = value;
    return true;
}

// Returns an error text, or an empty string when the options are good.
QString readOptions(const QCommandLineParser& parser, Options& o) {
    // Each option is checked only when present, and the first problem found is returned without
    // looking at later options.
    const auto has = [&](const char* name) { return parser.isSet(QLatin1String(name)); };
    const auto value = [&](const char* name) { return parser.value(QLatin1String(name)); };
    double number = 0;
    if (has("units")) {
        if (!positive(value("units"), 1, 5000, &number))
            return QStringLiteral("--units takes a number from 1 to 5000");
        // The number is truncated, so --units 2.7 gives 2.
        o.fleet.unitCount = static_cast<int>(number);
    }
    if (has("seed")) {
        bool ok = false;
        // toUInt rejects negative numbers, non-numeric text and values too large for 32 bits.
        o.fleet.seed = value("seed").toUInt(&ok);
        if (!ok)
            return QStringLiteral("--seed takes a whole number");
    }
    if (has("time-scale")) {
        if (!positive(value("time-scale"), 0.01, 1000, &o.fleet.timeScale))
            return QStringLiteral("--time-scale takes a number from 0.01 to 1000");
    }
    if (has("interval")) {
        if (!positive(value("interval"), 0.1, 86400, &o.fleet.reportIntervalSeconds))
            return QStringLiteral("--interval takes seconds, from 0.1");
    }
    if (has("centre")) {
        // Exactly two comma-separated parts are required, latitude first and longitude second.
        const QStringList parts = value("centre").split(u',');
        if (parts.size() != 2 || !positive(parts[0], -80, 80, &o.fleet.centreLatitude) ||
            !positive(parts[1], -180, 180, &o.fleet.centreLongitude))
            return QStringLiteral("--centre takes LAT,LON in degrees, e.g. 39.7392,-104.9903");
    }
    if (has("no-traffic"))
        o.fleet.traffic = false;
    if (has("rates")) {
        QString error;
        if (!o.fleet.setRates(value("rates"), &error))
            return QStringLiteral("--rates: %1").arg(error);
    }
    if (has("scenario")) {
        QString error;
        if (!loadScenario(value("scenario"), &o.scenario, &error))
            return error;
        // A scenario that loads but reports errors is refused, with each error on its own indented
        // line.
        if (!o.scenario.errors.isEmpty())
            return QStringLiteral("%1:\n  %2")
                .arg(value("scenario"), o.scenario.errors.join(QStringLiteral("\n  ")));
        o.haveScenario = true;
    }
    // An empty device, which is the default, makes main open a pseudo-terminal instead.
    o.device = value("device");
    if (has("flood")) {
        if (!positive(value("flood"), 1, 1e7, &number))
            return QStringLiteral("--flood takes bytes per second");
        // Truncated to whole bytes per second.
        o.floodRate = static_cast<int>(number);
    }
    if (has("duration")) {
        if (!positive(value("duration"), 0.01, 1e7, &o.durationSeconds))
            return QStringLiteral("--duration takes seconds");
    }
    // Checked only after both values are read. A flood needs a time limit because its config
    // receives durationSeconds below.
    if (o.floodRate > 0 && o.durationSeconds <= 0)
        return QStringLiteral("--flood needs --duration");
    // The mix is parsed even without --flood, so a bad mix is an error in any mode.
    if (has("flood-mix")) {
        QString error;
        if (!FloodConfig::parseMix(value("flood-mix"), &o.flood.mix, &error))
            return QStringLiteral("--flood-mix: %1").arg(error);
    }
    // The flood config is filled last because it copies the seed, centre and unit count read
    // above. Moving this block earlier would give it the defaults instead.
    o.flood.bytesPerSecond = o.floodRate;
    o.flood.durationSeconds = o.durationSeconds;
    o.flood.seed = o.fleet.seed;
    o.flood.keepLog = has("flood-log");
    o.flood.centreLatitude = o.fleet.centreLatitude;
    o.flood.centreLongitude = o.fleet.centreLongitude;
    // The flood's unit ids come from FleetConfig::defaultUnits with the --units count.
    o.flood.units = FleetConfig::defaultUnits(o.fleet.unitCount);
    o.pace = has("pace");
    o.waitForConsole = has("wait");
    o.verbose = has("verbose");
    o.replayFile = value("replay");
    // An option given with an empty argument yields an empty value, which is refused here.
    if (has("replay") && o.replayFile.isEmpty())
        return QStringLiteral("--replay needs a capture file");
    if (has("speed")) {
        if (!has("replay"))
            return QStringLiteral("--speed goes with --replay");
        if (!positive(value("speed"), 0.01, 1000, &o.replaySpeed))
            return QStringLiteral("--speed takes a number from 0.01 to 1000");
    }
    // Replay excludes scenario and flood. Fleet options such as --units are still accepted but are
    // not used in replay mode.
    if (has("replay") && (o.haveScenario || o.floodRate > 0))
        return QStringLiteral("--replay plays a capture; leave out --scenario and --flood");
    // The capture is read last, after every other option has passed, so a bad option fails before
    // the file is opened.
    if (has("replay"))
        return loadReplay(o);
    return {};
}

// Starts at once, or with --wait once the console has written its first
// byte: it configures the interface unit as soon as it has the port open, and
// whatever is written before that is dropped by the console when it opens.
void startWhenReady(const Options& o, PtyEndpoint& line, std::function<void()> start) {
    // Without --wait, start runs right away, before the caller enters the event loop.
    if (!o.waitForConsole) {
        start();
        return;
    }
    printLine(QStringLiteral("waiting for the console"));
    // once is a throwaway context object owned by line. Deleting it breaks the connection, so
    // later bytes from the console do not call start again.
    auto* once = new QObject(&line);
    QObject::connect(&line, &PtyEndpoint::bytesReceived, once, [once, start] {
        once->deleteLater();
        start();
    });
}

int runFlood(QCoreApplication& app, const Options& o, Clock& clock, PtyEndpoint& line) {
    // Flood output goes straight to the line; nothing the console sends is passed to the flood.
    Flood flood(o.flood, clock);
    QObject::connect(&flood, &Flood::transmit, &line, &PtyEndpoint::write);
    QTimer drained;
    // When the flood finishes, the log and summary are printed at once, but quitting waits for the
    // line to drain.
    QObject::connect(&flood, &Flood::finished, &app, [&] {
        const FloodReport& report = flood.report();
        if (o.flood.keepLog) {
            for (const SentFrame& frame : report.log)
                printLine(QStringLiteral("%1  %2  unit %3  %4")
                              .arg(stamp(frame.clockMs))
                              .arg(frameKindName(frame.kind), -18)
                              .arg(frame.unit)
                              .arg(frameText(frame.bytes)));
        }
        printLine(report.summary().trimmed());
        // The run ends once the line has taken every byte.
        QObject::connect(&drained, &QTimer::timeout, &app, [&] {
            // Polled every 50 ms. A closed line also ends the run, so a console that has gone away
            // cannot keep it waiting.
            if (line.pendingBytes() == 0 || !line.isOpen())
                app.quit();
        });
        drained.start(50);
    });
    startWhenReady(o, line, [&flood] { flood.start(); });
    // flood and drained live in this stack frame, which outlives the event loop, so the references
    // the lambdas capture stay valid.
    return app.exec();
}

QString hexText(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// --replay: the capture's received bytes go back onto the line at their
// times (divided by --speed); its own writes are only shown (--verbose).
int runReplay(QCoreApplication& app, Options& o, Clock& clock, PtyEndpoint& line) {
    // The records are moved out of the options, so o.replayRecords is empty afterwards.
    CaptureReplay replay(std::move(o.replayRecords), o.replaySpeed, clock);
    printLine(QStringLiteral("replay: %1 records (%2 received) over %3 s at speed %4")
                  .arg(replay.records().size())
                  .arg(std::count_if(replay.records().begin(), replay.records().end(),
                                     [](const CaptureRecord& r) {
                                         return r.direction == CaptureRecord::Direction::Received;
                                     }))
                  .arg(static_cast<double>(replay.lengthMs()) / 1000.0, 0, 'f', 3)
                  .arg(o.replaySpeed));
    QObject::connect(&replay, &CaptureReplay::transmit, &line, &PtyEndpoint::write);
    // Bytes from the console are only counted, never interpreted.
    qint64 heardBytes = 0;
    QObject::connect(&line, &PtyEndpoint::bytesReceived, &app,
                     [&](const QByteArray& bytes) { heardBytes += bytes.size(); });
    if (o.verbose) {
        QObject::connect(
            &replay, &CaptureReplay::recordDue, &app,
            [](const CaptureRecord& record, qint64 sinceStartMs) {
                const bool received = record.direction == CaptureRecord::Direction::Received;
                printLine(QStringLiteral("%1  %2  %3  %4")
                              .arg(stamp(sinceStartMs),
                                   received ? QStringLiteral("rx played  ")
                                            : QStringLiteral("tx captured"),
                                   QString::fromLatin1(capture::formatTime(record.utcMs)),
                                   hexText(record.bytes)));
            });
    }
    QTimer drained;
    bool finishing = false;
    // finish can be reached both when the replay ends and from the --duration timer. std::exchange
    // makes any second call return at once, so the summary prints once and the drain timer is
    // connected once.
    const auto finish = [&] {
        if (std::exchange(finishing, true))
            return;
        printLine(QStringLiteral("replayed %1 records, %2 bytes; heard %3 bytes from the console")
                      .arg(replay.playedRecords())
                      .arg(replay.playedBytes())
                      .arg(heardBytes));
        // The run ends once the line has taken every byte.
        QObject::connect(&drained, &QTimer::timeout, &app, [&] {
            if (line.pendingBytes() == 0 || !line.isOpen())
                app.quit();
        });
        // The same drain wait as flood mode: quit once nothing is pending or the line is closed.
        drained.start(50);
    };
    QObject::connect(&replay, &CaptureReplay::finished, &app, finish);
    // The duration timer starts together with the replay, so time spent waiting for the console
    // under --wait does not count against it.
    startWhenReady(o, line, [&] {
        replay.start();
        if (o.durationSeconds > 0)
            QTimer::singleShot(static_cast<int>(o.durationSeconds * 1000.0), &app, finish);
    });
    return app.exec();
}

int runFleet(QCoreApplication& app, Options& o, Clock& clock, PtyEndpoint& line) {
    // The scenario's settings go into the config first, so the Fleet is built with them.
    if (o.haveScenario)
        o.scenario.applyTo(o.fleet);
    Fleet fleet(o.fleet, clock);
    QObject::connect(&fleet, &Fleet::transmit, &line, &PtyEndpoint::write);
    QObject::connect(&line, &PtyEndpoint::bytesReceived, &fleet, &Fleet::receiveFromConsole);
    // Heard frames and notes are stamped with fleet.sinceStartMs() at the moment they are printed.
    QObject::connect(&fleet, &Fleet::heardFrame, &app, [&](const ConsoleFrame& frame) {
        printLine(
            QStringLiteral("%1  heard  %2").arg(stamp(fleet.sinceStartMs()), describe(frame)));
    });
    QObject::connect(&fleet, &Fleet::note, &app, [&](const QString& text) {
        printLine(QStringLiteral("%1  sim    %2").arg(stamp(fleet.sinceStartMs()), text));
    });
    if (o.verbose) {
        // Only with --verbose. Each sent frame carries its own simMs, so the stamp is the frame's
        // time rather than the time of printing.
        QObject::connect(&fleet, &Fleet::sent, &app, [](const SentFrame& frame) {
            printLine(QStringLiteral("%1  sent   unit %2  %3  %4")
                          .arg(stamp(frame.simMs))
                          .arg(frame.unit)
                          .arg(frameKindName(frame.kind), -18)
                          .arg(frameText(frame.bytes)));
        });
    }
    int exitCode = 0;
    // Counts are printed in enum order and kinds with no frames are left out, giving for example
    // "position 40, status 3".
    const auto finish = [&](bool expectationsMet) {
        QStringList counts;
        for (int i = 0; i < kFrameKindCount; ++i) {
            const int n = fleet.sentCount(static_cast<FrameKind>(i));
            if (n > 0)
                counts
                    << QStringLiteral("%1 %2").arg(frameKindName(static_cast<FrameKind>(i))).arg(n);
        }
        printLine(QStringLiteral("sent %1 frames (%2); heard %3 from the console")
                      .arg(fleet.sentTotal())
                      .arg(counts.join(QStringLiteral(", ")))
                      .arg(fleet.heard().size()));
        // Exit code 1 marks unmet expectations. quit() makes exec return 0, so runFleet picks up
        // this code afterwards.
        exitCode = expectationsMet ? 0 : 1;
        app.quit();
    };
    // The bool carried by scenarioEnded becomes expectationsMet.
    QObject::connect(&fleet, &Fleet::scenarioEnded, &app, finish);
    printLine(QStringLiteral("fleet: %1 units, seed %2, report every %3 s, time x%4")
                  .arg(fleet.unitIds().size())
                  .arg(o.fleet.seed)
                  .arg(o.fleet.reportIntervalSeconds)
                  .arg(o.fleet.timeScale));
    // The scenario is handed over before start; under --wait, start comes only after the console's
    // first byte.
    if (o.haveScenario)
        fleet.play(o.scenario);
    startWhenReady(o, line, [&] {
        fleet.start();
        if (o.durationSeconds > 0) {
            // At the time limit, the result is whatever fleet.allExpectationsMet() reports at that
            // moment.
            QTimer::singleShot(static_cast<int>(o.durationSeconds * 1000.0), &app,
                               [&] { finish(fleet.allExpectationsMet()); });
        }
    });
    const int code = app.exec();
    // A nonzero code from the event loop, such as app.exit(1) after a line failure, takes
    // precedence over the expectations result.
    return code != 0 ? code : exitCode;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mapvale-sim"));
    // MAPVALE_VERSION must expand to a string literal, because QStringLiteral needs one.
    QCoreApplication::setApplicationVersion(QStringLiteral(MAPVALE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated fleet of vehicle units and the interface unit at the far end of a serial "
        "line.\nWithout --device it makes a pseudo-terminal and prints its console side; start "
        "the console with --port on that path."));
    parser.addHelpOption();
    // --centre also answers to --center.
    parser.addOptions({
        {QStringLiteral("units"), QStringLiteral("Number of units (default 25)."),
         QStringLiteral("N")},
        {QStringLiteral("seed"), QStringLiteral("Seed of every random choice (default 1)."),
         QStringLiteral("S")},
        {QStringLiteral("time-scale"),
         QStringLiteral("Simulated seconds per real second (default 1)."), QStringLiteral("F")},
        {{QStringLiteral("centre"), QStringLiteral("center")},
         QStringLiteral("Centre of the street grid (default 39.7392,-104.9903)."),
         QStringLiteral("LAT,LON")},
        {QStringLiteral("interval"),
         QStringLiteral("Seconds between a unit's position reports (default 15)."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("no-traffic"),
         QStringLiteral("No periodic reports or random events; units only answer.")},
        {QStringLiteral("rates"),
         QStringLiteral("Events per unit and hour, e.g. emergency=2,antenna=0.5 (status, clock, "
                        "card, mileage, emergency, antenna)."),
         QStringLiteral("RATES")},
        {QStringLiteral("scenario"), QStringLiteral("Play a scenario file."),
         QStringLiteral("FILE")},
        {QStringLiteral("device"),
         QStringLiteral("Use this serial device instead of a new pseudo-terminal."),
         QStringLiteral("PATH")},
        {QStringLiteral("pace"),
         QStringLiteral("Let bytes out no faster than the real line (960 bytes/s).")},
        {QStringLiteral("flood"),
         QStringLiteral("Flood mode: write valid mixed frames at this rate."),
         QStringLiteral("BYTES_PER_SECOND")},
        {QStringLiteral("flood-mix"),
         QStringLiteral("Frame kinds and weights of the flood, e.g. position:6,status:2,ack:1."),
         QStringLiteral("MIX")},
        {QStringLiteral("flood-log"),
         QStringLiteral("Print every frame of the flood with its send time.")},
        {QStringLiteral("wait"),
         QStringLiteral("Start once the console has written its first byte.")},
        {QStringLiteral("duration"), QStringLiteral("Stop after this many seconds."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("verbose"),
         QStringLiteral("Print every frame the units send (with --replay: every record).")},
        {QStringLiteral("replay"),
         QStringLiteral("Play the received bytes of a capture (mapvale --capture) back to the "
                        "console at their times."),
         QStringLiteral("FILE")},
        {QStringLiteral("speed"),
         QStringLiteral("With --replay: play N times as fast (default 1)."), QStringLiteral("N")},
    });
    // QCommandLineParser::process handles --help itself and exits on an unknown option or a
    // missing option value.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        printError(QStringLiteral("unexpected argument: %1")
                       .arg(parser.positionalArguments().constFirst()));
        // Usage errors exit with 2; failing to open the line exits with 1.
        return 2;
    }

    Options options;
    if (const QString error = readOptions(parser, options); !error.isEmpty()) {
        printError(error);
        return 2;
    }

    SystemClock clock;
    PtyEndpoint line;
    // Without --device a new pseudo-terminal is made. Its console-side path is printed below so
    // the console can be started on it.
    const bool opened =
        options.device.isEmpty() ? line.openPseudoTerminal() : line.openDevice(options.device);
    if (!opened) {
        printError(line.errorString());
        return 1;
    }
    printLine(QStringLiteral("console side: %1").arg(line.consoleSidePath()));
    // Pacing limits writes to the line's byte rate, timed by the same clock the simulation uses.
    if (options.pace)
        line.setPacing(PtyEndpoint::kLineRateBytesPerSecond, &clock);
    // A line failure at any time ends the event loop with code 1, whichever mode is running.
    QObject::connect(&line, &PtyEndpoint::failed, &app, [&app](const QString& reason) {
        printError(QStringLiteral("line failed: %1").arg(reason));
        app.exit(1);
    });

    // Replay takes precedence over flood, and flood over the fleet; readOptions has already
    // refused replay combined with flood or a scenario.
    if (!options.replayFile.isEmpty())
        return runReplay(app, options, clock, line);
    if (options.floodRate > 0)
        return runFlood(app, options, clock, line);
    return runFleet(app, options, clock, line);
}
