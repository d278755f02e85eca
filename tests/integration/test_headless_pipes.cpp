// The headless face's pipes under a reader that stalls, a writer that
// floods, and an input that ends while commands are still queued: the real
// executable over a pseudo-terminal, with the test holding the pipe ends.

#include "sim/UnitFrames.h"
#include "support/ConsoleProcess.h"
#include "support/Pty.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace mapvale;
using namespace mapvale::test;

namespace {

constexpr quint16 kUnit = 1234;

// A pipe whose ends the test holds; one end becomes a standard descriptor of
// the console.
struct StdPipe {
    int read = -1;
    int write = -1;
    StdPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~StdPipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

// Reads JSON lines from a descriptor as they come.
class EventReader {
public:
    explicit EventReader(int fd) : m_fd(fd) {
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    // Reads what is there; false when the writer has gone.
    bool poll() {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n > 0) {
                m_buffer.append(chunk, n);
                continue;
            }
            if (n == 0)
                return false;
            break;
        }
        // Megabytes can come at once: the lines are taken in one pass and
        // the buffer is shortened once.
        qsizetype start = 0;
        qsizetype end;
        while ((end = m_buffer.indexOf('\n', start)) >= 0) {
            events.append(QJsonDocument::fromJson(m_buffer.mid(start, end - start)).object());
            start = end + 1;
        }
        m_buffer.remove(0, start);
        return true;
    }
    int count(const QString& name) const {
        int n = 0;
        for (const QJsonObject& event : events)
            n += event.value(QStringLiteral("event")).toString() == name;
        return n;
    }
    bool waitForCount(const QString& name, int wanted, int timeoutMs) {
        return QTest::qWaitFor(
            [&] {
                poll();
                return count(name) >= wanted;
            },
            timeoutMs);
    }
    QList<QJsonObject> events;

private:
    int m_fd;
    QByteArray m_buffer;
};

QByteArray statusFrame() {
    return sim::headerReport(kUnit, 8, 0).bytes();
}

// A reader of standard output that stops reading for 3 s while frames keep
// arriving: the console goes on reading the line (the far end can write all
// of it), and once the reader is back every frame is there.
TEST(HeadlessPipes, StalledReaderLosesNoFrameAndTheLineIsStillRead) {
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    StdPipe out;
    ASSERT_GE(out.read, 0);
    ConsoleProcess console;
    const int outFd = out.write;
    console.process().setChildProcessModifier([outFd] { ::dup2(outFd, STDOUT_FILENO); });
    ASSERT_TRUE(console.start({QStringLiteral("--port"), pty.slavePath()}));
    out.closeWrite();
    EventReader reader(out.read);
    ASSERT_TRUE(reader.waitForCount(QStringLiteral("tx"), 7, 10000))
        << console.standardError().constData();
    while (!pty.readMaster(200).isEmpty()) {
    }

    // Far more output than a pipe holds, and far more line input than the
    // terminal's buffers hold, while nobody reads standard output.
    constexpr int kFrames = 12000;
    constexpr int kStallMs = 3000;
    const QByteArray frame = statusFrame();
    QElapsedTimer stall;
    stall.start();
    int sent = 0;
    bool lineRead = true;
    // Paced over at least kStallMs; a slower console (a sanitizer build)
    // makes the stall last as long as the frames take to go out.
    while (sent < kFrames) {
        const int due = static_cast<int>(
            std::min<qint64>(kFrames, kFrames * (stall.elapsed() + 100) / kStallMs));
        QByteArray batch;
        for (; sent < due; ++sent)
            batch += frame;
        if (!batch.isEmpty() && !pty.writeMaster(batch)) {
            lineRead = false; // the terminal's buffer stayed full for 5 s
            break;
        }
        QTest::qWait(20);
    }
    EXPECT_TRUE(lineRead) << "the console stopped reading the line after " << sent << " frames";
    EXPECT_EQ(sent, kFrames);

    EXPECT_TRUE(reader.waitForCount(QStringLiteral("monitor"), sent, 30000))
        << reader.count(QStringLiteral("monitor")) << " of " << sent << "\n"
        << console.standardError().constData();
    EXPECT_EQ(reader.count(QStringLiteral("monitor")), sent);
    EXPECT_EQ(reader.count(QStringLiteral("dropped")), 0);

    console.send({{QStringLiteral("cmd"), QStringLiteral("quit")}});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !reader.poll(); }, 10000));
    EXPECT_TRUE(console.waitForExit());
    EXPECT_EQ(console.exitCode(), 0);
}

// A flood of lines on standard input does not hold back the serial line: an
// emergency that arrives meanwhile reaches the board while the flood goes on.
// The flood is of bad lines, each answered with an error event, so that
// standard output is flooded too.
TEST(HeadlessPipes, EmergencyReachesTheBoardDuringAnInputFlood) {
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    StdPipe in;
    StdPipe out;
    ASSERT_GE(in.read, 0);
    ASSERT_GE(out.read, 0);
    ConsoleProcess console;
    const int inFd = in.read;
    const int outFd = out.write;
    console.process().setChildProcessModifier([inFd, outFd] {
        ::dup2(inFd, STDIN_FILENO);
        ::dup2(outFd, STDOUT_FILENO);
    });
    ASSERT_TRUE(console.start({QStringLiteral("--port"), pty.slavePath()}));
    in.closeRead();
    out.closeWrite();
    ::fcntl(out.read, F_SETFL, ::fcntl(out.read, F_GETFL) | O_NONBLOCK);
    // Standard output read raw, as fast as it comes, looking for texts.
    QByteArray tail;
    auto waitForOutput = [&](QList<QByteArray> texts, int timeoutMs) {
        qsizetype longest = 0;
        for (const QByteArray& text : texts)
            longest = std::max(longest, text.size());
        return QTest::qWaitFor(
            [&] {
                char chunk[1 << 16];
                ssize_t n;
                while (!texts.isEmpty() && (n = ::read(out.read, chunk, sizeof chunk)) > 0) {
                    tail.append(chunk, n);
                    texts.removeIf([&](const QByteArray& text) { return tail.contains(text); });
                    tail = tail.right(longest);
                }
                return texts.isEmpty();
            },
            timeoutMs);
    };
    ASSERT_TRUE(waitForOutput({R"("state":"open")"}, 10000)) << console.standardError().constData();

    std::atomic<bool> stop{false};
    std::atomic<qint64> flooded{0};
    const int writeFd = in.write;
    ::fcntl(writeFd, F_SETFL, ::fcntl(writeFd, F_GETFL) | O_NONBLOCK);
    std::thread flood([&] {
        const QByteArray lines = QByteArray("x\n").repeated(32768);
        while (!stop) {
            const ssize_t n =
                ::write(writeFd, lines.constData(), static_cast<size_t>(lines.size()));
            if (n > 0) {
                flooded += n;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd writable{writeFd, POLLOUT, 0};
                ::poll(&writable, 1, 100);
            } else if (n < 0 && errno != EINTR) {
                break;
            }
        }
    });
    QTest::qWait(500);
    const qint64 before = flooded;

    ASSERT_TRUE(pty.writeMaster(sim::emergencyReport(kUnit, 9).bytes()));
    // The alarm goes out ahead of the error replies still waiting, and the
    // row with it.
    const bool onTheBoard = waitForOutput({R"("event":"alarm")", R"("event":"board")"}, 10000);
    const qint64 during = flooded;
    stop = true;
    flood.join();
    in.closeWrite();
    EXPECT_TRUE(onTheBoard) << "no alarm and board row while " << (during - before)
                            << " bytes were flooded";
    EXPECT_GT(during, before) << "the flood had stopped";
    console.process().terminate();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            char chunk[1 << 16];
            return ::read(out.read, chunk, sizeof chunk) == 0;
        },
        20000));
    ASSERT_TRUE(console.waitForExit(20000));
    EXPECT_EQ(console.exitCode(), 0);
}

// The end of input comes right after a command: the command is sent and runs
// to its outcome before the console ends (printf '{"cmd":"horn",...}\n' |
// mapvale --headless).
TEST(HeadlessPipes, EndOfInputSendsTheQueuedCommandFirst) {
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    ConsoleProcess console;
    ASSERT_TRUE(console.start({QStringLiteral("--port"), pty.slavePath()}));
    console.send({{QStringLiteral("cmd"), QStringLiteral("horn")},
                  {QStringLiteral("unit"), QStringLiteral("1234")}});
    console.closeInput();

    // The horn command reaches the wire after the start-up configuration.
    QByteArray wire;
    const bool sent = QTest::qWaitFor(
        [&] {
            wire += pty.readMaster(0);
            return wire.contains(QByteArray::fromHex("011804d2400000"));
        },
        10000);
    ASSERT_TRUE(sent) << wire.toHex(' ').constData() << console.standardError().constData();
    EXPECT_EQ(console.process().state(), QProcess::Running);
    // The unit answers; with nothing left to do the console ends.
    ASSERT_TRUE(pty.writeMaster(sim::headerReport(kUnit, 8, 2).bytes()));
    ASSERT_TRUE(console.waitForExit(10000));
    EXPECT_EQ(console.exitCode(), 0);
}

// The reader of standard output goes away: the console is not killed by
// SIGPIPE but ends cleanly, saying why on standard error.
TEST(HeadlessPipes, ReaderThatGoesAwayEndsTheConsoleCleanly) {
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    StdPipe out;
    ASSERT_GE(out.read, 0);
    ConsoleProcess console;
    const int outFd = out.write;
    console.process().setChildProcessModifier([outFd] { ::dup2(outFd, STDOUT_FILENO); });
    out.closeRead(); // nobody will ever read
    ASSERT_TRUE(console.start({QStringLiteral("--port"), pty.slavePath()}));
    out.closeWrite();
    ASSERT_TRUE(console.waitForExit(10000));
    EXPECT_EQ(console.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console.exitCode(), 0);
    EXPECT_TRUE(console.standardError().contains("standard output was closed"))
        << console.standardError().constData();
}

} // namespace
