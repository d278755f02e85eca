#pragma once

#include "rx/FrameAssembler.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace mapvale {

class Clock;
class SerialPortInterface;
class Timer;

// The receive side of the serial line: bytes from the port go through the
// frame assembler as they arrive, and every frame is handed on the moment its
// last byte is in. A single-shot timer stands at the assembler's deadline so
// that a line going quiet ends a frame cut short, or drops a broken header,
// without waiting for the next byte.
//
// For each frame, in order: monitorRow() with the header echo, monitorRow()
// with the text line when one was accepted (each byte one Latin-1 character),
// then frameReceived().
//
// The line is judged quiet by the driver, not by the clock alone. When the
// event loop is held up (a burst of work, a slow disk, the process not
// scheduled) for longer than the quiet gap, bytes that came in meanwhile wait
// unread, and once the loop is free they and the late timer come in either
// order. A timer that finds bytes waiting in the driver ends nothing: they
// are read first and continue what was pending, and it looks again
// kRecheckMs later. A timer that finds none ends the frame, late or not:
// nothing has come since the last byte, so the line was quiet. Bytes read
// after the deadline, before the timer has run, were waiting too, and
// continue what was pending. Otherwise a frame split across the pause would
// be cut short, its tail taken for a broken header, and every byte after it
// dropped until the line next went quiet, which on a busy line can be many
// frames.
class ReceivePath final : public QObject {
    Q_OBJECT
public:
    // A timer that found bytes waiting looks again this much later.
    static constexpr int kRecheckMs = 10;

    ReceivePath(SerialPortInterface& port, Clock& clock, QObject* parent = nullptr);
    ~ReceivePath() override;

    // What the frame assembler has dropped so far (see FrameAssembler).
    const FrameAssembler::DropCounts& drops() const { return m_assembler.drops(); }

signals:
    void monitorRow(const QString& row);
    void frameReceived(const mapvale::RxFrame& frame);
    // drops() has grown; emitted after the frames of the same bytes.
    void dropsChanged();

private:
    void onBytesReceived(const QByteArray& bytes);
    void onDeadline();
    void deliver(const std::vector<RxFrame>& frames, const FrameAssembler::DropCounts& before);
    void armTimer();

    SerialPortInterface& m_port;
    Clock& m_clock;
    FrameAssembler m_assembler;
    std::unique_ptr<Timer> m_timer;
};

} // namespace mapvale
