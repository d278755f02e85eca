#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace mapvale {

// Reads lines from a file descriptor (standard input) as they arrive,
// driven by the event loop: no thread, no blocking read. End of input is
// reported once, after the last line.
class LineReader final : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxLineLength = 64 * 1024;

    explicit LineReader(int fd, QObject* parent = nullptr);
    ~LineReader() override;

signals:
    void lineRead(const QByteArray& line);
    void endOfInput();

private:
    void readAvailable();
    void finish();

    int m_fd;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_buffer;
    bool m_discarding = false;
    bool m_finished = false;
};

} // namespace mapvale
