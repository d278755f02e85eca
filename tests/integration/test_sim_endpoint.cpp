// The simulator's end of a pseudo-terminal, read from the console's side as
// the console would open it: every byte value passes unchanged, and paced
// writes leave at the line rate, timed by the clock.

#include "core/ManualClock.h"
#include "sim/PtyEndpoint.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace mapvale;
using namespace mapvale::sim;

namespace {

// The console's side of the line, opened raw and non-blocking.
class ConsoleSide {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
    // O_NONBLOCK makes read() return at once when nothing waits, which read() below relies on to
    // stop. A failed open leaves m_fd negative, and isOpen() reports that.
    explicit ConsoleSide(const QString& path)
        : m_fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        if (m_fd >= 0) {
            termios t{};
            ::tcgetattr(m_fd, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(m_fd, TCSANOW, &t);
        }
    }
    ~ConsoleSide() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    // Everything that is there, waiting at most timeoutMs for the first byte.
    QByteArray read(int timeoutMs) {
        QByteArray out;
        pollfd p{m_fd, POLLIN, 0};
        // Waits the full timeout only for the first byte. After something has arrived, 20 ms of
        // quiet ends the read, so one call gathers a burst and then returns. A paced writer's next
        // second then stays for the next call.
        while (::poll(&p, 1, out.isEmpty() ? timeoutMs : 20) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // A zero or negative count ends the loop and returns what was gathered. On this
            // non-blocking descriptor that includes EAGAIN and a closed peer.
            if (n <= 0)
                break;
            out.append(buffer, n);
        }
        return out;
    }
    void write(const QByteArray& bytes) {
        EXPECT_EQ(::write(m_fd, bytes.constData(), static_cast<size_t>(bytes.size())),
                  bytes.size());
    }

private:
    int m_fd;
};

// All 256 byte values, 0 through 255, in order. A dropped, translated or reordered byte makes the
// comparison fail.
QByteArray everyByte() {
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(static_cast<char>(i));
    return bytes;
}

TEST(SimEndpoint, EveryByteValuePassesBothWays) {
    PtyEndpoint line;
    ASSERT_TRUE(line.openPseudoTerminal()) << qPrintable(line.errorString());
    ConsoleSide console(line.consoleSidePath());
    ASSERT_TRUE(console.isOpen());

    line.write(everyByte());
    EXPECT_EQ(console.read(1000), everyByte());

    // The spy exists before the console writes, so no bytesReceived emission is missed. The 256
    // bytes may come in several signals, and the wait loop joins them until at least 256 have
    // arrived.
    QSignalSpy received(&line, &PtyEndpoint::bytesReceived);
    console.write(everyByte());
    QByteArray got;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            while (!received.isEmpty())
                got += received.takeFirst().at(0).toByteArray();
            return got.size() >= 256;
        },
        2000));
    EXPECT_EQ(got, everyByte());
}

TEST(SimEndpoint, PacedWritesLeaveAtTheLineRate) {
    ManualClock clock;
    PtyEndpoint line;
    ASSERT_TRUE(line.openPseudoTerminal());
    // With the manual clock doing the pacing, nothing leaves until the test advances it. That is
    // why the first read, after 50 ms, must be empty.
    line.setPacing(PtyEndpoint::kLineRateBytesPerSecond, &clock);
    ConsoleSide console(line.consoleSidePath());
    ASSERT_TRUE(console.isOpen());

    QByteArray sent;
    for (int i = 0; i < 12; ++i)
        sent += everyByte(); // 3072 bytes
    // Traced at 960 bytes per clock second: after the first three seconds 960, 1920 and 2880 of
    // the 3072 bytes have arrived. The fourth second brings the last 192, after which pendingBytes
    // is zero.
    line.write(sent);
    EXPECT_TRUE(console.read(50).isEmpty()) << "nothing before the clock moves";

    QByteArray got;
    for (const int second : {1, 2, 3}) {
        SCOPED_TRACE(second);
        clock.advance(1000);
        got += console.read(1000);
        EXPECT_EQ(got.size(), std::min<qsizetype>(960 * second, sent.size()));
    }
    clock.advance(1000);
    got += console.read(1000);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(line.pendingBytes(), 0);
}

} // namespace
