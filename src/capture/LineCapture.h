#pragma once

#include "capture/CaptureFormat.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace mapvale {

class Clock;
class SerialPortInterface;

// Records every byte of the serial line, both directions, with its time,
// into a capture file (capture/CaptureFormat.h, docs/capture.md), for
// finding out afterwards what the line really carried and for playing it
// back (mapvale-sim --replay).
//
// Each read and each write of the console becomes one record, written as it
// happens with one write() on a descriptor opened with O_APPEND: nothing
// waits in this process, so a console killed at any moment leaves every
// record up to its last write whole in the file. The file is expected to be
// local; a record is a few hundred bytes at most, so the write takes
// microseconds and nothing blocks the event loop.
//
// Times are the wall clock (UTC) when the capture was opened plus the
// monotonic time since: they never go back, and the gaps between records
// are exact even when the computer's clock is set meanwhile.
//
// A write that fails (a full disk, a file system gone read-only) is logged
// once and ends the capture; the console goes on without it.
class LineCapture final : public QObject {
    Q_OBJECT
public:
    explicit LineCapture(Clock& clock, QObject* parent = nullptr);
    ~LineCapture() override;
    LineCapture(const LineCapture&) = delete;
    LineCapture& operator=(const LineCapture&) = delete;

    // Opens (or creates, for this user alone) the file for appending. A new
    // or empty file gets the format's first line; a file that has other
    // content than a capture is refused, so that nothing is appended to a
    // file named by mistake. False with errorString() set on failure.
    bool open(const QString& path);
    bool isActive() const { return m_fd >= 0; }
    QString errorString() const { return m_errorString; }

    // Records the port's received bytes as "rx". Call before anything else
    // listens to the port, so that the bytes are in the file before the
    // console acts on them: bytes that crash the console are kept.
    void listenTo(SerialPortInterface& port);

    // Bytes read from the line, and bytes the console wrote to it.
    void recordReceived(const QByteArray& bytes);
    void recordSent(const QByteArray& bytes);

signals:
    // The capture ended on a write error (emitted once).
    void failed(const QString& reason);

private:
    void record(CaptureRecord::Direction direction, const QByteArray& bytes);
    bool writeAll(const QByteArray& bytes);
    void stop(const QString& reason);

    Clock& m_clock;
    int m_fd = -1;
    QString m_path;
    QString m_errorString;
    qint64 m_startUtcMs = 0;
    qint64 m_startMonotonicMs = 0;
};

} // namespace mapvale
