#include "capture/LineCapture.h"

#include "core/Clock.h"
#include "core/SerialPortInterface.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mapvale {

Q_LOGGING_CATEGORY(lcCapture, "mapvale.capture")

namespace {

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The first line of an existing file, and whether it ends with a line end;
// false when the file cannot be read.
bool readEnds(int fd, QByteArray* firstLine, bool* endsWithLf) {
    char buffer[256];
    ssize_t n;
    do {
        n = ::pread(fd, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    *firstLine = QByteArray(buffer, n);
    if (const qsizetype lf = firstLine->indexOf('\n'); lf >= 0)
        firstLine->truncate(lf);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    char last = '\n';
    if (info.st_size > 0) {
        do {
            n = ::pread(fd, &last, 1, info.st_size - 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1)
            return false;
    }
    *endsWithLf = last == '\n';
    return true;
}

} // namespace

LineCapture::LineCapture(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

LineCapture::~LineCapture() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool LineCapture::open(const QString& path) {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path = path;
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO named by mistake must not hold up the start.
    const int fd =
        ::open(name.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        m_errorString = QStringLiteral("%1: %2").arg(path, systemError());
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        m_errorString = QStringLiteral("%1 is not a regular file").arg(path);
        ::close(fd);
        return false;
    }
    QByteArray firstLine;
    bool endsWithLf = true;
    if (!readEnds(fd, &firstLine, &endsWithLf)) {
        m_errorString = QStringLiteral("%1: %2").arg(path, systemError());
        ::close(fd);
        return false;
    }
    m_fd = fd;
    bool written = true;
    if (info.st_size == 0) {
        written = writeAll(capture::headerLine());
    } else if (!capture::isHeaderLine(firstLine)) {
        m_errorString = QStringLiteral("%1 is not a capture; name a new file").arg(path);
        ::close(fd);
        m_fd = -1;
        return false;
    } else if (!endsWithLf) {
        // The last write of an earlier run was cut short: the next record
        // starts a line of its own.
        written = writeAll(QByteArrayLiteral("\n"));
    }
    if (!written) {
        m_errorString = QStringLiteral("%1: %2").arg(path, systemError());
        ::close(fd);
        m_fd = -1;
        return false;
    }
    m_startUtcMs = m_clock.currentDateTime().toMSecsSinceEpoch();
    m_startMonotonicMs = m_clock.monotonicMs();
    m_errorString.clear();
    return true;
}

void LineCapture::listenTo(SerialPortInterface& port) {
    connect(&port, &SerialPortInterface::bytesReceived, this, &LineCapture::recordReceived);
}

void LineCapture::recordReceived(const QByteArray& bytes) {
    record(CaptureRecord::Direction::Received, bytes);
}

void LineCapture::recordSent(const QByteArray& bytes) {
    record(CaptureRecord::Direction::Sent, bytes);
}

void LineCapture::record(CaptureRecord::Direction direction, const QByteArray& bytes) {
    if (m_fd < 0 || bytes.isEmpty())
        return;
    const qint64 utcMs = m_startUtcMs + (m_clock.monotonicMs() - m_startMonotonicMs);
    if (!writeAll(capture::recordLine({utcMs, direction, bytes})))
        stop(systemError());
}

bool LineCapture::writeAll(const QByteArray& bytes) {
    // One write() for the whole line: a regular file takes it whole or
    // fails; a short count (a disk filling up) is a failure too.
    ssize_t n;
    do {
        n = ::write(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    } while (n < 0 && errno == EINTR);
    if (n == bytes.size())
        return true;
    if (n >= 0)
        errno = ENOSPC;
    return false;
}

void LineCapture::stop(const QString& reason) {
    qCWarning(lcCapture).noquote() << "capture to" << m_path << "stopped:" << reason;
    ::close(m_fd);
    m_fd = -1;
    m_errorString = reason;
    emit failed(reason);
}

} // namespace mapvale
