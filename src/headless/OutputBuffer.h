#pragma once

#include <QByteArray>
#include <QObject>

#include <deque>
#include <initializer_list>

class QSocketNotifier;

namespace mapvale {

// Standard output of the headless face, written without ever blocking: a
// reader that stalls must not hold up the serial line, whose bytes are lost
// once the driver's buffer is full.
//
// Lines are written at once while the reader keeps up. What it cannot take
// yet waits here, and is written when the descriptor becomes writable again.
// The wait is bounded: past the limit the oldest receive monitor rows are
// dropped first, then the oldest error replies (a flood of bad input makes
// one per line), then the oldest board rows and transmit echoes; alarms,
// acknowledgements, command states, notices, messages and port events are
// never dropped. Once everything waiting has been written,
// linesDropped() says how many lines were left out.
//
// An alarm does not wait behind a backlog of lines that matter less: when
// more than kAlarmBacklogBytes wait ahead of it, the oldest monitor rows and
// error replies ahead of it are dropped (and counted) until no more than that
// does. A reader that is slow, or a flood of bad input that makes an error
// reply per line, would otherwise put megabytes between the radio and the
// alarm.
//
// The work per line is constant (amortised): the bytes of each kind that
// wait are counted, a line is never looked at again while there is nothing
// to drop, and a line that would only be dropped at once (the lines that
// are never dropped fill the buffer by themselves) is dropped on arrival.
//
// A reader that has gone away (EPIPE; SIGPIPE must be ignored) is reported
// once with readerGone(); later lines are discarded.
//
// Writes go through a non-blocking descriptor of their own: a pipe or a
// terminal is opened again (through /proc/self/fd), so that standard error,
// which often shares standard output's terminal or open file, stays blocking
// and loses no log line. Where that cannot be done (a socket) the descriptor
// itself is switched to non-blocking for the buffer's life and back when the
// buffer is destroyed; a regular file is written as it is (it never blocks).
// On destruction, what still waits is written for at most kFinalFlushMs.
class OutputBuffer final : public QObject {
    Q_OBJECT
public:
    // In the order they are dropped; Kept and Alarm lines never are.
    enum class Kind { Monitor, Error, Board, Kept, Alarm };
    static constexpr qsizetype kDefaultLimitBytes = 4 * 1024 * 1024;
    // At most this much waits ahead of an alarm, unless it is lines that are
    // never dropped or board rows.
    static constexpr qsizetype kAlarmBacklogBytes = 64 * 1024;
    // On destruction, what waits is still written for at most this long.
    static constexpr qint64 kFinalFlushMs = 5000;

    OutputBuffer(int fd, qsizetype limitBytes, QObject* parent = nullptr);
    ~OutputBuffer() override;

    // Writes one line and its line end, or keeps it for later.
    void writeLine(const QByteArray& line, Kind kind);
    // The kind of a headless JSON event line.
    static Kind kindOfEvent(const QByteArray& jsonLine);

    qsizetype pendingBytes() const { return m_pendingBytes; }
    // Waiting lines looked at while choosing what to drop, since the start.
    qint64 linesExamined() const { return m_examined; }
    bool readerGone() const { return m_gone; }

signals:
    // Everything waiting has been written; so many lines of each kind had
    // been dropped since the last report.
    void linesDropped(qint64 monitorRows, qint64 errors, qint64 boardRows);
    void readerWentAway();

private:
    struct Line {
        QByteArray bytes; // with its line end
        Kind kind;
    };
    // Writes what is waiting; false when the descriptor cannot take more now.
    bool flush();
    // Drops the oldest lines of the given kinds, in that order, until no
    // more than target bytes wait.
    void dropOldest(qsizetype target, std::initializer_list<Kind> victims);
    void lose();
    void forget(const Line& line);
    qsizetype bytesOf(std::initializer_list<Kind> kinds) const;

    int m_fd;                 // what is written to
    bool m_ownFd = false;     // m_fd was opened here and is closed here
    int m_originalFlags = -1; // to put back on the caller's descriptor
    qsizetype m_limit;
    QSocketNotifier* m_notifier = nullptr;
    std::deque<Line> m_lines;
    qsizetype m_frontWritten = 0; // bytes of the front line already written
    qsizetype m_pendingBytes = 0;
    qint64 m_dropped[3] = {0, 0, 0};            // by Kind: Monitor, Error, Board
    qsizetype m_kindBytes[5] = {0, 0, 0, 0, 0}; // waiting, by Kind
    qint64 m_examined = 0;
    bool m_gone = false;
};

} // namespace mapvale
