/*
 * Reads standard input in non-blocking chunks whenever the socket notifier reports it readable.
 * take splits the bytes into lines and keeps a partial line in m_buffer from one read to the next.
 * readAvailable limits how much each turn reads and treats end of file or a hard read error as the
 * end of input. finish then hands on any unterminated last line before endOfInput.
 */
#include "headless/LineReader.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace mapvale {

LineReader::LineReader(int fd, QObject* parent) : QObject(parent), m_fd(fd) {
    // Non-blocking reads let the loop drain the descriptor until EAGAIN without stalling the event
    // loop. If the flags cannot be read, they are left as they are.
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    m_notifier = new QSocketNotifier(static_cast<qintptr>(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LineReader::readAvailable);
}

LineReader::~LineReader() = default;

void LineReader::readAvailable() {
    char chunk[kChunkBytes];
    qsizetype readThisTurn = 0;
    int linesThisTurn = 0;
    while (readThisTurn < kReadPerTurn && linesThisTurn < kLinesPerTurn) {
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n > 0) {
            readThisTurn += n;
            linesThisTurn += take(chunk, static_cast<qsizetype>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        finish(); // 0: end of input; other errors end input as well
        return;
    }
    // More may be waiting: the notifier fires again on the next turn.
}

int LineReader::take(const char* data, qsizetype size) {
    int lines = 0;
    const char* const end = data + size;
    while (data < end) {
        const char* newline =
            static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(end - data)));
        if (m_discarding) {
            // The rest of an over-long line: dropped up to its end.
            if (!newline)
                return lines;
            m_discarding = false;
            data = newline + 1;
            continue;
        }
        const char* const stop = newline ? newline : end;
        m_buffer.append(data, static_cast<qsizetype>(stop - data));
        // The length is checked after appending, so a line is dropped once its held part passes
        // kMaxLineLength, even when its newline is in this chunk. m_discarding is set only when
        // the newline has not yet arrived.
        if (m_buffer.size() > kMaxLineLength) {
            m_buffer.clear();
            m_discarding = !newline;
            emit lineTooLong();
            data = newline ? newline + 1 : end;
            continue;
        }
        if (!newline)
            return lines;
        QByteArray line;
        line.swap(m_buffer);
        // A CRLF line end loses its carriage return as well.
        if (line.endsWith('\r'))
            line.chop(1);
        emit lineRead(line);
        ++lines;
        data = newline + 1;
    }
    return lines;
}

void LineReader::finish() {
    if (m_finished)
        return;
    m_finished = true;
    m_notifier->setEnabled(false);
    // While discarding, the buffer was cleared, so the tail of an over-long line is never handed
    // on as a line.
    if (!m_buffer.isEmpty() && !m_discarding)
        emit lineRead(m_buffer);
    m_buffer.clear();
    emit endOfInput();
}

} // namespace mapvale
