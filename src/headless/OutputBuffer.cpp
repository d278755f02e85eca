#include "headless/OutputBuffer.h"

#include <QElapsedTimer>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mapvale {

OutputBuffer::OutputBuffer(int fd, qsizetype limitBytes, QObject* parent)
    : QObject(parent), m_fd(fd), m_limit(limitBytes) {
    struct stat what {};
    const bool regularFile = ::fstat(fd, &what) == 0 && S_ISREG(what.st_mode);
    if (!regularFile) {
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
        const int own = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            m_fd = own;
            m_ownFd = true;
        } else {
            m_originalFlags = ::fcntl(m_fd, F_GETFL);
            if (m_originalFlags >= 0)
                ::fcntl(m_fd, F_SETFL, m_originalFlags | O_NONBLOCK);
        }
    }
    m_notifier = new QSocketNotifier(static_cast<qintptr>(m_fd), QSocketNotifier::Write, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { flush(); });
}

OutputBuffer::~OutputBuffer() {
    // The console is ending: what is still waiting goes out now, for as long
    // as the reader takes it, but an absent reader does not hold up the end.
    QElapsedTimer waited;
    waited.start();
    while (!m_gone && !m_lines.empty() && waited.elapsed() < kFinalFlushMs) {
        if (flush())
            break;
        pollfd writable{m_fd, POLLOUT, 0};
        ::poll(&writable, 1, static_cast<int>(kFinalFlushMs - waited.elapsed()));
    }
    if (m_ownFd)
        ::close(m_fd);
    else if (m_originalFlags >= 0)
        ::fcntl(m_fd, F_SETFL, m_originalFlags);
}

OutputBuffer::Kind OutputBuffer::kindOfEvent(const QByteArray& jsonLine) {
    // Inside a JSON string every quote is escaped, so these exact texts can
    // only be the event's own name.
    if (jsonLine.contains(R"("event":"alarm")"))
        return Kind::Alarm;
    if (jsonLine.contains(R"("event":"monitor")"))
        return Kind::Monitor;
    if (jsonLine.contains(R"("event":"error")"))
        return Kind::Error;
    if (jsonLine.contains(R"("event":"board")") || jsonLine.contains(R"("event":"tx")"))
        return Kind::Board;
    return Kind::Kept;
}

qsizetype OutputBuffer::bytesOf(std::initializer_list<Kind> kinds) const {
    qsizetype bytes = 0;
    for (const Kind kind : kinds)
        bytes += m_kindBytes[static_cast<int>(kind)];
    return bytes;
}

void OutputBuffer::forget(const Line& line) {
    m_pendingBytes -= line.bytes.size();
    m_kindBytes[static_cast<int>(line.kind)] -= line.bytes.size();
}

void OutputBuffer::writeLine(const QByteArray& line, Kind kind) {
    if (m_gone)
        return;
    if (kind == Kind::Alarm && m_pendingBytes > kAlarmBacklogBytes)
        dropOldest(kAlarmBacklogBytes, {Kind::Monitor, Kind::Error});
    const std::initializer_list<Kind> victims = {Kind::Monitor, Kind::Error, Kind::Board};
    const qsizetype target = m_limit - m_limit / 4; // room for a while, not one line
    const bool droppable = kind == Kind::Monitor || kind == Kind::Error || kind == Kind::Board;
    if (droppable && m_pendingBytes + line.size() + 1 > m_limit &&
        m_pendingBytes - bytesOf(victims) > target) {
        // The lines that are never dropped are over the mark by themselves:
        // this one would go with every other that can, so it goes now.
        ++m_dropped[static_cast<int>(kind)];
        dropOldest(target, victims);
        return;
    }
    m_lines.push_back({line + '\n', kind});
    m_pendingBytes += m_lines.back().bytes.size();
    m_kindBytes[static_cast<int>(kind)] += m_lines.back().bytes.size();
    if (m_lines.size() == 1 && flush())
        return;
    if (m_pendingBytes > m_limit)
        dropOldest(target, victims);
}

bool OutputBuffer::flush() {
    while (!m_lines.empty()) {
        const QByteArray& bytes = m_lines.front().bytes;
        const qsizetype left = bytes.size() - m_frontWritten;
        const ssize_t n =
            ::write(m_fd, bytes.constData() + m_frontWritten, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_notifier->setEnabled(true);
            return false;
        }
        if (n < 0) {
            lose(); // EPIPE, or a descriptor that can take nothing any more
            return false;
        }
        m_frontWritten += n;
        m_pendingBytes -= n;
        m_kindBytes[static_cast<int>(m_lines.front().kind)] -= n;
        if (m_frontWritten == bytes.size()) {
            m_lines.pop_front();
            m_frontWritten = 0;
        }
    }
    m_notifier->setEnabled(false);
    if (m_dropped[0] > 0 || m_dropped[1] > 0 || m_dropped[2] > 0) {
        const qint64 monitor = m_dropped[0];
        const qint64 errors = m_dropped[1];
        const qint64 board = m_dropped[2];
        m_dropped[0] = m_dropped[1] = m_dropped[2] = 0;
        emit linesDropped(monitor, errors, board); // its own line comes back here
    }
    return true;
}

void OutputBuffer::dropOldest(qsizetype target, std::initializer_list<Kind> victims) {
    for (const Kind victim : victims) {
        // Nothing of this kind waits: no line needs looking at for it. (The
        // front line may be partly written already: it stays, and what is
        // left of it may be all there is.)
        const qsizetype frontLeft =
            !m_lines.empty() && m_frontWritten > 0 && m_lines.front().kind == victim
                ? m_lines.front().bytes.size() - m_frontWritten
                : 0;
        if (m_pendingBytes <= target)
            return;
        if (m_kindBytes[static_cast<int>(victim)] - frontLeft <= 0)
            continue;
        auto keep = m_lines.begin() + (m_frontWritten > 0 ? 1 : 0);
        for (auto it = keep; it != m_lines.end(); ++it) {
            ++m_examined;
            if (it->kind == victim && m_pendingBytes > target) {
                forget(*it);
                ++m_dropped[static_cast<int>(victim)];
                continue;
            }
            if (keep != it)
                *keep = std::move(*it);
            ++keep;
        }
        m_lines.erase(keep, m_lines.end());
        if (m_pendingBytes <= target)
            return;
    }
}

void OutputBuffer::lose() {
    m_gone = true;
    m_notifier->setEnabled(false);
    m_lines.clear();
    m_pendingBytes = 0;
    for (qsizetype& bytes : m_kindBytes)
        bytes = 0;
    emit readerWentAway();
}

} // namespace mapvale
