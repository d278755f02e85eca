// The console's receive path without I/O: bytes through frame assembly,
// routing, the report decoders and the status board, with a board of 5,000
// vehicles. Reported as frames per second.

#include "board/BoardModel.h"
#include "board/VehicleTable.h"
#include "config/AppSettings.h"
#include "core/ManualClock.h"
#include "events/ReportSinks.h"
#include "rx/FrameAssembler.h"
#include "rx/Router.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

namespace {

using namespace mapvale;

// Swallows every alarm, message and beep, so routing runs without any operator interface behind
// it.
class QuietAlarms final : public AlarmSink {
public:
    void EmergencyAlarm(const QString&) override {}
    void AntennaAlarm(const QString&) override {}
    void ShowOperatorMessage(const QString&, const QString&) override {}
    void Beep() override {}
};

constexpr int kVehicles = 5000;

// Builds one position frame: the unit goes in two bytes, high byte first (unit 4999 gives 0x13
// then 0x87), then a text line with the unit padded to five digits and the second, taken modulo
// 60, padded to two.
QByteArray positionFrame(int unit, int second) {
    QByteArray frame;
    frame.append(static_cast<char>(0x90));
    frame.append(static_cast<char>((unit >> 8) & 0xFF));
    frame.append(static_cast<char>(unit & 0xFF));
    frame.append(static_cast<char>(0x50));
    frame.append(3, '\0');
    frame.append('\r');
    frame.append(QStringLiteral("%1>GPRMC,1205%2,A,3944.3520,N,10459.4180,W,12.5,87.0,140326,"
                                "#0001B0E0")
                     .arg(unit, 5, 10, QLatin1Char('0'))
                     .arg(second % 60, 2, 10, QLatin1Char('0'))
                     .toLatin1());
    frame.append(static_cast<char>(0x05));
    frame.append(",,");
    return frame;
}

// A status frame carries the same two-byte unit but no text line after the carriage return.
QByteArray statusFrame(int unit) {
    QByteArray frame;
    frame.append(static_cast<char>(0x80));
    frame.append(static_cast<char>((unit >> 8) & 0xFF));
    frame.append(static_cast<char>(unit & 0xFF));
    frame.append(static_cast<char>(0x07));
    frame.append(3, '\0');
    frame.append('\r');
    return frame;
}

// A stream of position and status reports from every vehicle.
QByteArray trafficStream(int frames) {
    QByteArray stream;
    for (int i = 0; i < frames; ++i) {
        // 7919 and 5000 share no factor, so each run of 5000 consecutive frames names every unit
        // from 1 to 5000 exactly once; for example, i = 1 gives unit 2920.
        const int unit = 1 + (i * 7919) % kVehicles;
        // Every fourth frame (i = 3, 7, 11, …) is a status frame and the rest are position frames.
        stream += (i % 4 == 3) ? statusFrame(unit) : positionFrame(unit, i);
    }
    return stream;
}

void BM_CorePath(benchmark::State& state) {
    qputenv("TZ", "America/Denver");
    const AppSettings settings;
    ManualClock clock;
    VehicleTable vehicles;
    QuietAlarms alarms;
    NoQueueAnswers answers;
    BoardModel board;
    Router router(settings, clock, vehicles, alarms, answers, board);
    FrameAssembler assembler;

    // Fill the board with every vehicle first.
    const QByteArray warmUp = trafficStream(kVehicles * 2);
    for (const RxFrame& frame : assembler.feed(warmUp, clock.monotonicMs()))
        router.RouteMessage(frame);

    // The batch size comes from the Arg below, 1000 frames per iteration.
    const int framesPerBatch = static_cast<int>(state.range(0));
    const QByteArray stream = trafficStream(framesPerBatch);
    qint64 frames = 0;
    for (auto _ : state) {
        // Advances the manual clock so that each batch is fed with a later time than the one
        // before.
        clock.advance(1);
        const std::vector<RxFrame> out = assembler.feed(stream, clock.monotonicMs());
        for (const RxFrame& frame : out)
            router.RouteMessage(frame);
        frames += static_cast<qint64>(out.size());
    }
    // kIsRate divides the frame total by the measured time, which gives frames per second.
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    // The row count shows whether the warm-up really filled the board.
    state.counters["board_rows"] = board.rowCount();
}
BENCHMARK(BM_CorePath)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_FrameAssemblyOnly(benchmark::State& state) {
    FrameAssembler assembler;
    const QByteArray stream = trafficStream(1000);
    qint64 frames = 0;
    qint64 now = 0;
    for (auto _ : state) {
        // The counter gives each batch a later time, and the frames are assembled but never
        // routed.
        frames += static_cast<qint64>(assembler.feed(stream, ++now).size());
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameAssemblyOnly)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
