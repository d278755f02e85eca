/*
 * Opens either a pseudo-terminal pair or a serial device as a raw, non-blocking descriptor, and
 * moves bytes through it with Qt socket notifiers. Both open paths first close anything already
 * open and end in setUp(). setUp() installs a read notifier and a write notifier that flush()
 * enables only while bytes wait. write() queues bytes straight for flush() or, when paced, into a
 * second buffer that a clock timer releases by accumulated credit. A read or write failure goes
 * through fail(), which closes everything before emitting failed().
 */
#include "sim/PtyEndpoint.h"

#include "core/Clock.h"

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace mapvale::sim {

namespace {

constexpr int kPaceTickMs = 10;

QString systemError(const char* what) {
    return QString::fromLocal8Bit(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(errno));
}

bool makeRaw(int fd, bool setLineRate) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    ::cfmakeraw(&settings);
    // Only for a real device; a pseudo-terminal has no line rate to set.
    if (setLineRate) {
        // 9600 8N1, no flow control, ignore modem control lines.
        settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
        settings.c_cflag |= CS8 | CLOCAL | CREAD;
        settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        ::cfsetispeed(&settings, B9600);
        ::cfsetospeed(&settings, B9600);
    }
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

PtyEndpoint::PtyEndpoint(QObject* parent) : QObject(parent) {}

PtyEndpoint::~PtyEndpoint() {
    close();
}

bool PtyEndpoint::openPseudoTerminal() {
    close();
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        m_errorString = systemError("openpty");
        return false;
    }
    if (!makeRaw(master, false) || !makeRaw(slave, false)) {
        m_errorString = systemError("raw mode");
        ::close(master);
        ::close(slave);
        return false;
    }
    m_heldConsoleSide = slave;
    return setUp(master, QString::fromLocal8Bit(name));
}

bool PtyEndpoint::openDevice(const QString& path) {
    close();
    // O_NOCTTY keeps the device from becoming this process's controlling terminal.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        m_errorString = systemError(qPrintable(path));
        return false;
    }
    if (!makeRaw(fd, true)) {
        m_errorString = systemError("line settings");
        ::close(fd);
        return false;
    }
    ::tcflush(fd, TCIOFLUSH);
    return setUp(fd, path);
}

bool PtyEndpoint::setUp(int fd, const QString& consolePath) {
    if (!setNonBlocking(fd)) {
        m_errorString = systemError("non-blocking mode");
        ::close(fd);
        // The held console side of a pseudo-terminal is closed here as well, since
        // openPseudoTerminal() just returns the false.
        if (m_heldConsoleSide >= 0)
            ::close(m_heldConsoleSide);
        m_heldConsoleSide = -1;
        return false;
    }
    m_fd = fd;
    m_consolePath = consolePath;
    m_errorString.clear();
    m_readNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &PtyEndpoint::onReadable);
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
    // Off until flush() leaves bytes behind; a notifier on a writable descriptor would otherwise
    // fire constantly.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &PtyEndpoint::onWritable);
    return true;
}

void PtyEndpoint::close() {
    // The notifiers go before the descriptor they watch is closed. Pending bytes are dropped, and
    // m_errorString is kept so that fail() can still report it.
    m_readNotifier.reset();
    m_writeNotifier.reset();
    if (m_paceTimer)
        m_paceTimer->stop();
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_heldConsoleSide >= 0)
        ::close(m_heldConsoleSide);
    m_fd = m_heldConsoleSide = -1;
    m_outgoing.clear();
    m_paced.clear();
}

void PtyEndpoint::setPacing(int bytesPerSecond, Clock* clock) {
    // Whatever was waiting for its turn goes out under the new rule.
    m_outgoing += m_paced;
    m_paced.clear();
    // Without a clock, pacing is off whatever the rate; a negative rate counts as 0.
    m_rate = clock ? std::max(0, bytesPerSecond) : 0;
    m_clock = clock;
    m_paceTimer.reset();
    if (m_rate > 0) {
        m_paceTimer = m_clock->createTimer();
        m_paceTimer->setCallback([this] { onPaceTick(); });
    }
    flush();
}

void PtyEndpoint::write(const QByteArray& bytes) {
    if (m_fd < 0 || bytes.isEmpty())
        return;
    if (m_rate > 0) {
        if (m_paced.isEmpty()) {
            // Restarting the credit when nothing is queued keeps idle time from being saved up as
            // a burst.
            m_lastPaceMs = m_clock->monotonicMs();
            m_credit = 0;
        }
        m_paced += bytes;
        if (!m_paceTimer->isActive())
            m_paceTimer->start(kPaceTickMs);
        return;
    }
    m_outgoing += bytes;
    flush();
}

void PtyEndpoint::onPaceTick() {
    const qint64 now = m_clock->monotonicMs();
    // Credit in thousandths of a byte, so that no rounding is ever lost.
    m_credit += (now - m_lastPaceMs) * m_rate;
    m_lastPaceMs = now;
    const auto release = std::min<qsizetype>(m_paced.size(), m_credit / 1000);
    if (release > 0) {
        m_outgoing += m_paced.left(release);
        m_paced.remove(0, release);
        m_credit -= release * 1000;
        flush();
    }
    // The timer stops once the queue drains; write() starts it again.
    if (m_paced.isEmpty())
        m_paceTimer->stop();
}

void PtyEndpoint::flush() {
    while (m_fd >= 0 && !m_outgoing.isEmpty()) {
        const ssize_t n =
            ::write(m_fd, m_outgoing.constData(), static_cast<size_t>(m_outgoing.size()));
        if (n > 0) {
            // A partial write removes just what went out, and the loop tries again with the rest.
            m_outgoing.remove(0, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break; // the other side is behind; the write notifier says when to go on
        } else {
            fail(systemError("write"));
            return;
        }
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_outgoing.isEmpty());
}

void PtyEndpoint::onWritable() {
    flush();
}

void PtyEndpoint::onReadable() {
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0 && errno == EIO && m_heldConsoleSide >= 0)
            break; // a pseudo-terminal between two opens of the console side
        // On end of file or an error, the bytes read so far are still handed on before the
        // endpoint closes.
        if (!bytes.isEmpty())
            emit bytesReceived(bytes);
        fail(n == 0 ? QStringLiteral("end of file") : systemError("read"));
        return;
    }
    if (!bytes.isEmpty())
        emit bytesReceived(bytes);
}

void PtyEndpoint::fail(const QString& reason) {
    m_errorString = reason;
    close();
    emit failed(reason);
}

} // namespace mapvale::sim
