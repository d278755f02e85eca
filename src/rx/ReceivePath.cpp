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
    const std::vector<RxFrame> frames = m_assembler.feed(bytes, m_clock.monotonicMs());
    armTimer();
    deliver(frames);
}

void ReceivePath::onDeadline() {
    const std::vector<RxFrame> frames = m_assembler.expire(m_clock.monotonicMs());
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
    const qint64 waitMs =
        std::clamp<qint64>(*due - m_clock.monotonicMs(), 0, FrameAssembler::kQuietGapMs);
    m_timer->start(static_cast<int>(waitMs));
}

} // namespace mapvale
