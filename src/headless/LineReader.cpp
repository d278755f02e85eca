#include "headless/LineReader.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace mapvale {

LineReader::LineReader(int fd, QObject* parent) : QObject(parent), m_fd(fd) {
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    m_notifier = new QSocketNotifier(static_cast<qintptr>(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LineReader::readAvailable);
}

LineReader::~LineReader() = default;

void LineReader::readAvailable() {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n > 0) {
            m_buffer.append(chunk, static_cast<qsizetype>(n));
            qsizetype end;
            while ((end = m_buffer.indexOf('\n')) >= 0) {
                QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                if (m_discarding)
                    m_discarding = false; // the tail of an over-long line
                else
                    emit lineRead(line);
            }
            if (m_buffer.size() > kMaxLineLength) {
                // A line this long is no command; drop it up to its end.
                m_buffer.clear();
                m_discarding = true;
                emit lineRead(QByteArray("<line too long>"));
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        finish(); // 0: end of input; other errors end input as well
        return;
    }
}

void LineReader::finish() {
    if (m_finished)
        return;
    m_finished = true;
    m_notifier->setEnabled(false);
    if (!m_buffer.isEmpty() && !m_discarding)
        emit lineRead(m_buffer);
    m_buffer.clear();
    emit endOfInput();
}

} // namespace mapvale
