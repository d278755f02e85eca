/*
 * Wraps an openpty() pair for tests that drive a serial device. The constructor opens both ends,
 * makes them raw and puts the master in non-blocking mode, and records any failure in
 * m_errorString. writeMaster() and readMaster() work only on the master and bound every wait with
 * poll(); waitForSlaveInput() polls the pair's own slave descriptor. closeMaster() closes both
 * descriptors and marks them -1, after which the read and write calls return false or empty.
 */
#include "support/Pty.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace mapvale::test {
namespace {

// Must be called right after the failing call, before anything else can change errno.
QString systemError(const char* what) {
    return QString::fromLocal8Bit(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(errno));
}

// cfmakeraw turns off echo, line editing and byte translation, so bytes pass unchanged in both
// directions.
bool makeRaw(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    ::cfmakeraw(&settings);
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

} // namespace

Pty::Pty() {
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_errorString = systemError("openpty");
        // Both are set to -1, so isValid() and every other call treat the pair as absent.
        m_master = m_slave = -1;
        return;
    }
    m_slavePath = QString::fromLocal8Bit(name);
    // Reads from the master are bounded by poll(), never by a blocking read.
    const int flags = ::fcntl(m_master, F_GETFL);
    // A failure in any setup step closes both ends, leaving the object invalid.
    if (flags < 0 || ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0 || !makeRaw(m_master) ||
        !makeRaw(m_slave)) {
        m_errorString = systemError("pty setup");
        closeMaster();
    }
}

Pty::~Pty() {
    closeMaster();
}

bool Pty::writeMaster(const QByteArray& bytes) {
    if (m_master < 0)
        return false;
    // Loops until every byte is out; after a short write, it continues from the offset reached.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(m_master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // The slave's input queue is full; wait until it drains a little.
            pollfd pfd{m_master, POLLOUT, 0};
            // Gives up when the master does not become writable within 5 s.
            if (::poll(&pfd, 1, 5000) <= 0)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

QByteArray Pty::readMaster(int timeoutMs) {
    QByteArray bytes;
    if (m_master < 0)
        return bytes;
    pollfd pfd{m_master, POLLIN, 0};
    // Returns empty on timeout, or when poll reports only an error or a hang-up.
    if (::poll(&pfd, 1, timeoutMs) <= 0 || !(pfd.revents & POLLIN))
        return bytes;
    char buffer[4096];
    // Reads until the non-blocking master has nothing left, so one call returns everything already
    // queued.
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0)
            bytes.append(buffer, n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // EAGAIN: drained; EIO: no slave open
    }
    return bytes;
}

bool Pty::waitForSlaveInput(int timeoutMs) {
    if (m_slave < 0)
        return false;
    pollfd pfd{m_slave, POLLIN, 0};
    // Does not read, so the bytes stay queued for the code under test.
    return ::poll(&pfd, 1, timeoutMs) > 0 && (pfd.revents & POLLIN);
}

void Pty::closeMaster() {
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    // With both set to -1, a second call, such as the destructor's, closes nothing.
    m_slave = m_master = -1;
}

} // namespace mapvale::test
