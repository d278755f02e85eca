#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace mapvale {

// Reads lines from a file descriptor (standard input) as they arrive,
// driven by the event loop: no thread, no blocking read. End of input is
// reported once, after the last line.
//
// A flood of input must not starve the serial line: each turn of the event
// loop reads at most kReadPerTurn bytes, and stops reading once
// kLinesPerTurn lines have been handed on (finishing the chunk it has read,
// so at most kLinesPerTurn + kChunkBytes / 2 lines). The rest waits for the
// next turn, after the port and the timers have had theirs. A line longer than
// kMaxLineLength is no command: it is reported once with lineTooLong() and
// skipped up to its end, without ever being held whole.
class LineReader final : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxLineLength = 64 * 1024;
    static constexpr qsizetype kReadPerTurn = 64 * 1024;
    static constexpr int kLinesPerTurn = 1024;
    static constexpr int kChunkBytes = 4096;

    explicit LineReader(int fd, QObject* parent = nullptr);
    ~LineReader() override;

signals:
    void lineRead(const QByteArray& line);
    void lineTooLong();
    void endOfInput();

private:
    void readAvailable();
    void finish();
    // Hands on the lines in data; returns how many there were.
    int take(const char* data, qsizetype size);

    int m_fd;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_buffer;
    bool m_discarding = false;
    bool m_finished = false;
};

} // namespace mapvale
