// Fuzz target: any bytes as a capture file (mapvale-sim --replay reads them
// from wherever the operator points it). Reading must never crash; every
// record it keeps has bytes and a time it can write again; writing the
// records out and reading them again gives the same records with nothing
// refused or skipped; and the replay's timetable for them never goes back,
// whatever the speed the first byte picks.

#include "capture/CaptureFormat.h"
#include "sim/CaptureReplay.h"

#include <cstddef>
#include <cstdint>

namespace {
void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // 0.01 to 1000 on a rough logarithmic scale.
    const double speed = 0.01 * static_cast<double>(1u << (data[0] % 17));
    ++data;
    --size;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const mapvale::CaptureReadResult read = mapvale::readCapture(input);
    if (!read.refusal.isEmpty() && !read.records.empty())
        __builtin_trap();
    if (read.errors.size() > mapvale::CaptureReadResult::kMaxErrorTexts ||
        read.errorCount < read.errors.size())
        __builtin_trap();

    QByteArray written = mapvale::capture::headerLine();
    for (const mapvale::CaptureRecord& record : read.records) {
        if (record.bytes.isEmpty() || mapvale::capture::formatTime(record.utcMs).isEmpty())
            __builtin_trap();
        written += mapvale::capture::recordLine(record);
    }
    const mapvale::CaptureReadResult again = mapvale::readCapture(written);
    if (!again.ok() || again.cutShortAtEnd || again.records != read.records)
        __builtin_trap();

    const std::vector<qint64> due = mapvale::sim::CaptureReplay::schedule(read.records, speed);
    if (due.size() != read.records.size())
        __builtin_trap();
    for (size_t i = 0; i < due.size(); ++i)
        if (due[i] < 0 || (i > 0 && due[i] < due[i - 1]))
            __builtin_trap();
    return 0;
}
