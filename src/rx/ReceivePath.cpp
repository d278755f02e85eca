#include "rx/ReceivePath.h"

#include "core/Clock.h"
#include "core/SerialPortInterface.h"

#include <algorithm>

namespace mapvale {

ReceivePath::ReceivePath(SerialPortInterface& port, Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_timer(clock.createTimer()) {
    m_timer->setSingleShot(true);
    m_timer->setCallback([this] { onDeadline(); });
    connect(&port, &SerialPortInterface::bytesReceived, this, &ReceivePath::onBytesReceived);
}

ReceivePath::~ReceivePath() = default;

void ReceivePath::onBytesReceived(const QByteArray& bytes) {
    const qint64 now = m_clock.monotonicMs();
    std::vector<RxFrame> frames;
    const std::optional<qint64> due = m_assembler.deadline();
    if (m_freeSinceMs && now - *m_freeSinceMs > kWaitingReadMs && due && *due <= now) {
        // The loop has been free since its late timer, and these bytes came
        // after that: they were not waiting, so the line really was quiet
        // from the last byte to the deadline. What was pending ends first.
        frames = m_assembler.expire(now);
    } else {
        // Past the deadline and the timer has not ended the frame: the loop
        // was held up, and these bytes may have been waiting since before it.
        m_assembler.postponeDeadline(now);
    }
    m_freeSinceMs.reset();
    std::vector<RxFrame> fed = m_assembler.feed(bytes, now);
    frames.insert(frames.end(), fed.begin(), fed.end());
    armTimer();
    deliver(frames);
}

void ReceivePath::onDeadline() {
    const qint64 now = m_clock.monotonicMs();
    if (now - m_timerDueMs > kLateTimerMs) {
        // Held up: bytes may be waiting to be read. Let them in first.
        m_freeSinceMs = now;
        startTimer(kRecheckMs);
        return;
    }
    m_freeSinceMs.reset();
    const std::vector<RxFrame> frames = m_assembler.expire(now);
    armTimer();
    deliver(frames);
}

void ReceivePath::deliver(const std::vector<RxFrame>& frames) {
    for (const RxFrame& frame : frames) {
        emit monitorRow(frame.headerEchoRow());
        if (frame.textAccepted)
            emit monitorRow(QString::fromLatin1(frame.text));
        emit frameReceived(frame);
    }
}

void ReceivePath::armTimer() {
    const std::optional<qint64> due = m_assembler.deadline();
    if (!due) {
        m_timer->stop();
        return;
    }
    // Never more than the quiet gap away; a timer that fires early finds
    // nothing due and is armed again for the rest.
    startTimer(std::clamp<qint64>(*due - m_clock.monotonicMs(), 0, FrameAssembler::kQuietGapMs));
}

void ReceivePath::startTimer(qint64 waitMs) {
    m_timerDueMs = m_clock.monotonicMs() + waitMs;
    m_timer->start(static_cast<int>(waitMs));
}

} // namespace mapvale
