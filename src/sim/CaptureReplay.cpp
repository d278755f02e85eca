#include "sim/CaptureReplay.h"

#include "core/Clock.h"
#include "rx/FrameAssembler.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace mapvale::sim {

namespace {

bool isReceived(const CaptureRecord& record) {
    return record.direction == CaptureRecord::Direction::Received;
}

qint64 scaled(qint64 gapMs, double speed) {
    return std::llround(static_cast<double>(gapMs) / speed);
}

} // namespace

CaptureReplay::CaptureReplay(std::vector<CaptureRecord> records, double speed, Clock& clock,
                             QObject* parent)
    : QObject(parent), m_records(std::move(records)), m_due(schedule(m_records, speed)),
      m_clock(clock), m_timer(clock.createTimer()) {
    m_timer->setSingleShot(true);
    m_timer->setCallback([this] { onTimer(); });
}

CaptureReplay::~CaptureReplay() = default;

std::vector<qint64> CaptureReplay::schedule(const std::vector<CaptureRecord>& records,
                                            double speed) {
    if (!(speed > 0))
        speed = 1;
    std::vector<qint64> due(records.size(), 0);
    // The rx records first: each after the one before by its gap, scaled,
    // on the same side of the quiet gap as in the capture.
    std::optional<size_t> previous;
    for (size_t i = 0; i < records.size(); ++i) {
        if (!isReceived(records[i]))
            continue;
        if (previous) {
            const qint64 gap = std::max<qint64>(0, records[i].utcMs - records[*previous].utcMs);
            qint64 wait = scaled(gap, speed);
            if (gap < FrameAssembler::kQuietGapMs)
                wait = std::min(wait, gap);
            else
                wait = std::max(wait, std::min(gap, kQuietKeptMs));
            due[i] = due[*previous] + wait;
        }
        previous = i;
    }
    // The tx records between their rx neighbours, by their own time scaled;
    // in a capture of writes alone, by their time since the first.
    std::vector<std::optional<size_t>> nextReceived(records.size());
    for (size_t i = records.size(); i-- > 1;)
        nextReceived[i - 1] = isReceived(records[i]) ? std::optional<size_t>(i) : nextReceived[i];
    const bool anyReceived = previous.has_value();
    std::optional<size_t> before;
    for (size_t i = 0; i < records.size(); ++i) {
        if (isReceived(records[i])) {
            before = i;
            continue;
        }
        qint64 at = 0;
        if (before)
            at = due[*before] +
                 scaled(std::max<qint64>(0, records[i].utcMs - records[*before].utcMs), speed);
        else if (!anyReceived)
            at = scaled(std::max<qint64>(0, records[i].utcMs - records.front().utcMs), speed);
        if (nextReceived[i])
            at = std::min(at, due[*nextReceived[i]]);
        due[i] = at;
    }
    // Times that go back in the file (a clock set back between two runs
    // appending to it) play at once.
    for (size_t i = 1; i < due.size(); ++i)
        due[i] = std::max(due[i], due[i - 1]);
    return due;
}

void CaptureReplay::start() {
    m_startMs = m_clock.monotonicMs();
    m_next = 0;
    m_playedRecords = 0;
    m_playedBytes = 0;
    m_finished = false;
    // Even the first records go out from the timer, so that whoever started
    // the replay has returned before anything is played or finished.
    m_timer->start(0);
}

void CaptureReplay::onTimer() {
    const qint64 now = m_clock.monotonicMs() - m_startMs;
    while (m_next < m_records.size() && m_due[m_next] <= now) {
        const CaptureRecord& record = m_records[m_next];
        ++m_next;
        emit recordDue(record, now);
        if (isReceived(record)) {
            ++m_playedRecords;
            m_playedBytes += record.bytes.size();
            emit transmit(record.bytes);
        }
    }
    if (m_next < m_records.size()) {
        m_timer->start(static_cast<int>(std::min<qint64>(m_due[m_next] - now, 1 << 30)));
        return;
    }
    m_finished = true;
    emit finished();
}

} // namespace mapvale::sim
