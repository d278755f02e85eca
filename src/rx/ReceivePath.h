#pragma once

#include "rx/FrameAssembler.h"

#include <QObject>
#include <QString>

#include <memory>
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
class ReceivePath final : public QObject {
    Q_OBJECT
public:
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

    Clock& m_clock;
    FrameAssembler m_assembler;
    std::unique_ptr<Timer> m_timer;
};

} // namespace mapvale
