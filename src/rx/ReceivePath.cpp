#include "rx/ReceivePath.h"

#include "core/Clock.h"
#include "core/SerialPortInterface.h"

#include <algorithm>

namespace mapvale {

ReceivePath::ReceivePath(SerialPortInterface& port, Clock& clock, QObject* parent)
    : QObject(parent), m_port(port), m_clock(clock), m_timer(clock.createTimer()) {
    m_timer->setSingleShot(true);
    m_timer->setCallback([this] { onDeadline(); });
    connect(&port, &SerialPortInterface::bytesReceived, this, &ReceivePath::onBytesReceived);
}

ReceivePath::~ReceivePath() = default;

void ReceivePath::onBytesReceived(const QByteArray& bytes) {
    const qint64 now = m_clock.monotonicMs();
    const FrameAssembler::DropCounts before = m_assembler.drops();
    // Past the deadline and the timer has not ended the frame: the loop was
    // held up, and these bytes were waiting. They continue what was pending.
    if (const std::optional<qint64> due = m_assembler.deadline(); due && *due <= now)
        m_assembler.postponeDeadline(now);
    const std::vector<RxFrame> frames = m_assembler.feed(bytes, now);
    armTimer();
    deliver(frames, before);
}

void ReceivePath::onDeadline() {
    if (m_port.bytesWaiting() > 0) {
        // Bytes came in while the loop was held up: the line was not quiet.
        // They are read first; the timer looks again after them.
        m_timer->start(kRecheckMs);
        return;
    }
    const FrameAssembler::DropCounts before = m_assembler.drops();
    const std::vector<RxFrame> frames = m_assembler.expire(m_clock.monotonicMs());
    armTimer();
    deliver(frames, before);
}

void ReceivePath::deliver(const std::vector<RxFrame>& frames,
                          const FrameAssembler::DropCounts& before) {
    for (const RxFrame& frame : frames) {
        emit monitorRow(frame.headerEchoRow());
        if (frame.textAccepted)
            emit monitorRow(QString::fromLatin1(frame.text));
        emit frameReceived(frame);
    }
    if (m_assembler.drops() != before)
        emit dropsChanged();
}

void ReceivePath::armTimer() {
    const std::optional<qint64> due = m_assembler.deadline();
    if (!due) {
        m_timer->stop();
        return;
    }
    // Never more than the quiet gap away; a timer that fires early finds
    // nothing due and is armed again for the rest.
    m_timer->start(static_cast<int>(
        std::clamp<qint64>(*due - m_clock.monotonicMs(), 0, FrameAssembler::kQuietGapMs)));
}

} // namespace mapvale
