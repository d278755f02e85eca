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
// The line is judged quiet only while the console is watching it. When the
// event loop is held up (a burst of work, a slow disk, the process not
// scheduled) for longer than the quiet gap, bytes that came in meanwhile wait
// unread, and once the loop is free they and the late timer come in either
// order. Neither is taken as a quiet line: bytes read after the deadline
// passed continue what was pending, and a timer that fires late only looks
// again kRecheckMs later, once waiting bytes have had their turn. Bytes read
// more than kWaitingReadMs after that late timer were not waiting: they came
// after a real quiet gap, so a stale fragment before them ends first instead
// of being joined to them. Otherwise a
// frame split across the pause would be cut short, its tail taken for a
// broken header, and every byte after it dropped until the line next went
// quiet, which on a busy line can be many frames.
class ReceivePath final : public QObject {
    Q_OBJECT
public:
    // A timer that fires more than this after its time was held up.
    static constexpr qint64 kLateTimerMs = 5;
    // After a late timer the line is looked at again this much later.
    static constexpr int kRecheckMs = 10;
    // Bytes read within this of a late timer may have been waiting through
    // the hold-up; bytes read later came in while the loop was free again.
    static constexpr qint64 kWaitingReadMs = 2;

    ReceivePath(SerialPortInterface& port, Clock& clock, QObject* parent = nullptr);
    ~ReceivePath() override;

signals:
    void monitorRow(const QString& row);
    void frameReceived(const mapvale::RxFrame& frame);

private:
    void onBytesReceived(const QByteArray& bytes);
    void onDeadline();
    void deliver(const std::vector<RxFrame>& frames);
    void armTimer();
    void startTimer(qint64 waitMs);

    Clock& m_clock;
    FrameAssembler m_assembler;
    std::unique_ptr<Timer> m_timer;
    qint64 m_timerDueMs = 0; // when the timer was asked to fire
    // When a late timer found the loop free again; empty otherwise.
    std::optional<qint64> m_freeSinceMs;
};

} // namespace mapvale
