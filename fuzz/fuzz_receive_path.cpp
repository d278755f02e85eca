// Fuzz target: any byte stream on the serial line, through frame assembly,
// routing and the report decoders, onto the status board. The first byte of
// the input picks how the stream is cut into reads and how much time passes
// between them, and whether the reader is held up (each read comes late, past
// the deadline, as after a busy event loop), so chunking, quiet gaps and late
// reads are explored too.

#include "board/BoardModel.h"
#include "board/VehicleTable.h"
#include "config/AppSettings.h"
#include "core/ManualClock.h"
#include "events/ReportSinks.h"
#include "rx/FrameAssembler.h"
#include "rx/Router.h"

#include <cstddef>
#include <cstdint>

namespace {

class CountingAlarms final : public mapvale::AlarmSink {
public:
    void EmergencyAlarm(const QString& id) override { count += id.size(); }
    void AntennaAlarm(const QString& id) override { count += id.size(); }
    void ShowOperatorMessage(const QString& text, const QString& caption) override {
        count += text.size() + caption.size();
    }
    void Beep() override { ++count; }
    qsizetype count = 0;
};

} // namespace

namespace {
void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

// Bad input is logged by the console; the fuzzer has no use for the lines.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const mapvale::AppSettings settings;

    const unsigned chunkSize = 1u + (data[0] & 0x3Fu);
    const qint64 gapMs = (data[0] & 0x80u) ? 150 : 1;
    const bool heldUp = (data[0] & 0x40u) != 0;
    ++data;
    --size;

    mapvale::ManualClock clock;
    mapvale::VehicleTable vehicles;
    CountingAlarms alarms;
    mapvale::NoQueueAnswers answers;
    mapvale::BoardModel board;
    mapvale::Router router(settings, clock, vehicles, alarms, answers, board);
    mapvale::FrameAssembler assembler;

    auto route = [&](const std::vector<mapvale::RxFrame>& frames) {
        for (const mapvale::RxFrame& frame : frames) {
            (void)frame.headerEchoRow();
            router.RouteMessage(frame);
        }
    };
    for (size_t offset = 0; offset < size; offset += chunkSize) {
        const size_t length = std::min<size_t>(chunkSize, size - offset);
        clock.advance(gapMs);
        if (heldUp)
            assembler.postponeDeadline(clock.monotonicMs());
        else
            route(assembler.expire(clock.monotonicMs()));
        route(assembler.feed(QByteArrayView(reinterpret_cast<const char*>(data + offset),
                                            static_cast<qsizetype>(length)),
                             clock.monotonicMs()));
    }
    clock.advance(1000);
    route(assembler.expire(clock.monotonicMs()));

    // Every row the board holds has its eleven columns.
    for (int row = 0; row < board.rowCount(); ++row)
        if (board.rowColumns(row).size() < mapvale::BoardModel::kColumnCount)
            __builtin_trap();
    return 0;
}
