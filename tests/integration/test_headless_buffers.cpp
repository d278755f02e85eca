// The headless face's two pipe ends in-process: the output buffer over a pipe
// nobody reads, the line reader over a pipe the test writes.

#include "headless/LineReader.h"
#include "headless/OutputBuffer.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace mapvale;

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        for (const int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    int readEnd() const { return fds[0]; }
    int writeEnd() const { return fds[1]; }
    QByteArray drain() const {
        ::fcntl(readEnd(), F_SETFL, ::fcntl(readEnd(), F_GETFL) | O_NONBLOCK);
        QByteArray all;
        char chunk[65536];
        ssize_t n;
        while ((n = ::read(readEnd(), chunk, sizeof chunk)) > 0)
            all.append(chunk, n);
        return all;
    }
};

QByteArray event(const char* name, int n) {
    return QByteArray(R"({"event":")") + name + R"(","n":)" + QByteArray::number(n) + '}';
}

TEST(OutputBuffer, EventNamesDecideWhatMayBeDropped) {
    EXPECT_EQ(OutputBuffer::kindOfEvent(R"({"event":"monitor","row":"8A 01 "})"),
              OutputBuffer::Kind::Monitor);
    EXPECT_EQ(OutputBuffer::kindOfEvent(R"({"columns":["a"],"event":"board","unit":"1"})"),
              OutputBuffer::Kind::Board);
    EXPECT_EQ(OutputBuffer::kindOfEvent(R"({"event":"tx","hex":"01"})"), OutputBuffer::Kind::Board);
    for (const char* kept :
         {R"({"caption":"x","event":"alarm","kind":"emergency"})", R"({"event":"ack","unit":"1"})",
          R"({"event":"command","state":"sent"})",
          // A row whose text quotes an event name is still a message.
          R"({"event":"message","text":"\"event\":\"monitor\""})"}) {
        SCOPED_TRACE(kept);
        EXPECT_EQ(OutputBuffer::kindOfEvent(kept), OutputBuffer::Kind::Kept);
    }
}

// Nobody reads: the pipe fills, the buffer reaches its limit, the oldest
// monitor rows go first, then board rows; alarms are all kept, in order, and
// the reader is told how many lines were left out once it is back.
TEST(OutputBuffer, FullBufferDropsOldestMonitorRowsThenBoardRowsNeverAlarms) {
    Pipe pipe;
    constexpr qsizetype kLimit = 16 * 1024;
    OutputBuffer buffer(pipe.writeEnd(), kLimit);
    QSignalSpy dropped(&buffer, &OutputBuffer::linesDropped);
    int written = 0;
    // Fill the pipe itself first: writes never block.
    while (buffer.pendingBytes() == 0)
        buffer.writeLine(event("monitor", written++), OutputBuffer::Kind::Monitor);
    for (int i = 0; i < 2000; ++i) {
        buffer.writeLine(event("monitor", 100000 + i), OutputBuffer::Kind::Monitor);
        buffer.writeLine(event("board", i), OutputBuffer::Kind::Board);
        if (i % 10 == 0)
            buffer.writeLine(event("alarm", i), OutputBuffer::Kind::Kept);
        EXPECT_LE(buffer.pendingBytes(), kLimit + 200 * 20);
    }
    EXPECT_EQ(dropped.count(), 0); // not yet: nobody has read

    // The reader comes back.
    QByteArray out;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            out += pipe.drain();
            return buffer.pendingBytes() == 0 && !dropped.isEmpty();
        },
        5000));
    out += pipe.drain();
    ASSERT_EQ(dropped.count(), 1);
    const qint64 monitorDropped = dropped.first().at(0).toLongLong();
    EXPECT_EQ(dropped.first().at(1).toLongLong(), 0); // no errors were written
    const qint64 boardDropped = dropped.first().at(2).toLongLong();
    EXPECT_GT(monitorDropped, 0);

    const QList<QByteArray> lines = out.split('\n');
    int alarms = 0, monitors = 0, boards = 0, lastAlarm = -1, lastMonitor = -1;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        const int n = line.mid(line.indexOf(R"("n":)") + 4).chopped(1).toInt();
        if (line.contains(R"("alarm")")) {
            EXPECT_GT(n, lastAlarm);
            lastAlarm = n;
            ++alarms;
        } else if (line.contains(R"("monitor")")) {
            EXPECT_GT(n, lastMonitor);
            lastMonitor = n;
            ++monitors;
        } else {
            ++boards;
        }
    }
    EXPECT_EQ(alarms, 200);
    EXPECT_EQ(monitors + monitorDropped, written + 2000);
    EXPECT_EQ(boards + boardDropped, 2000);
    // What was kept of the monitor rows is the newest: the oldest went first.
    EXPECT_EQ(lastMonitor, 100000 + 1999);
}

TEST(OutputBuffer, ReaderThatGoesAwayIsReportedOnce) {
    std::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    OutputBuffer buffer(pipe.writeEnd(), 1024);
    QSignalSpy gone(&buffer, &OutputBuffer::readerWentAway);
    ::close(pipe.fds[0]);
    pipe.fds[0] = -1;
    buffer.writeLine(event("alarm", 1), OutputBuffer::Kind::Kept);
    buffer.writeLine(event("alarm", 2), OutputBuffer::Kind::Kept);
    EXPECT_EQ(gone.count(), 1);
    EXPECT_TRUE(buffer.readerGone());
}

// A line of 1 MB is one "line too long", skipped up to its end; the lines
// around it come through whole.
TEST(LineReader, OverLongLineIsReportedOnceAndSkippedToItsEnd) {
    Pipe pipe;
    LineReader reader(pipe.readEnd());
    QSignalSpy lines(&reader, &LineReader::lineRead);
    QSignalSpy tooLong(&reader, &LineReader::lineTooLong);
    QSignalSpy ended(&reader, &LineReader::endOfInput);
    std::thread writer([fd = pipe.writeEnd()] {
        const QByteArray input = QByteArray("first\n") + QByteArray(1024 * 1024, 'x') +
                                 "\nsecond\r\n" + QByteArray(LineReader::kMaxLineLength, 'y') +
                                 "\nlast";
        qsizetype done = 0;
        while (done < input.size()) {
            const ssize_t n =
                ::write(fd, input.constData() + done, static_cast<size_t>(input.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        ::close(fd);
    });
    pipe.fds[1] = -1;
    const bool finished = QTest::qWaitFor([&] { return !ended.isEmpty(); }, 10000);
    writer.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(tooLong.count(), 1);
    ASSERT_EQ(lines.count(), 4);
    EXPECT_EQ(lines.at(0).at(0).toByteArray(), QByteArray("first"));
    EXPECT_EQ(lines.at(1).at(0).toByteArray(), QByteArray("second"));
    // Exactly the longest line allowed still counts as a line.
    EXPECT_EQ(lines.at(2).at(0).toByteArray().size(), LineReader::kMaxLineLength);
    EXPECT_EQ(lines.at(3).at(0).toByteArray(), QByteArray("last"));
}

} // namespace
