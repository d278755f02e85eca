// The headless face's two pipe ends in-process: the output buffer over a pipe
// nobody reads, the line reader over a pipe the test writes.

#include "headless/LineReader.h"
#include "headless/OutputBuffer.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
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
    EXPECT_EQ(OutputBuffer::kindOfEvent(R"({"caption":"x","event":"alarm","kind":"emergency"})"),
              OutputBuffer::Kind::Alarm);
    for (const char* kept :
         {R"({"event":"ack","unit":"1"})", R"({"event":"command","state":"sent"})",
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

// Lines that are never dropped fill the buffer past its limit by
// themselves (command states for a reader that does not read): each line
// after them costs the same small work, however many wait, and every kept
// line still goes out, in order, once the reader is back.
TEST(OutputBuffer, WorkPerLineStaysConstantWhenKeptLinesFillTheBuffer) {
    Pipe pipe;
    constexpr qsizetype kLimit = 16 * 1024;
    OutputBuffer buffer(pipe.writeEnd(), kLimit);
    QSignalSpy dropped(&buffer, &OutputBuffer::linesDropped);
    int kept = 0;
    while (buffer.pendingBytes() < 2 * kLimit) // the pipe, then the buffer
        buffer.writeLine(event("command", kept++), OutputBuffer::Kind::Kept);
    const qint64 examinedBefore = buffer.linesExamined();
    constexpr int kLines = 20000;
    for (int i = 0; i < kLines; ++i) {
        const OutputBuffer::Kind kinds[] = {OutputBuffer::Kind::Monitor, OutputBuffer::Kind::Error,
                                            OutputBuffer::Kind::Board, OutputBuffer::Kind::Kept};
        const OutputBuffer::Kind kind = kinds[i % 4];
        buffer.writeLine(kind == OutputBuffer::Kind::Kept ? event("command", kept++)
                                                          : event("monitor", i),
                         kind);
    }
    // Without the constant work, each line looks at the hundreds that wait.
    EXPECT_LE(buffer.linesExamined() - examinedBefore, 2 * kLines);

    QByteArray out;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            out += pipe.drain();
            return buffer.pendingBytes() == 0 && !dropped.isEmpty();
        },
        5000));
    int lastKept = -1;
    int keptOut = 0;
    for (const QByteArray& line : out.split('\n')) {
        if (!line.contains(R"("command")"))
            continue;
        const int n = line.mid(line.indexOf(R"("n":)") + 4).chopped(1).toInt();
        EXPECT_EQ(n, lastKept + 1);
        lastKept = n;
        ++keptOut;
    }
    EXPECT_EQ(keptOut, kept);
    const qint64 droppedLines = dropped.first().at(0).toLongLong() +
                                dropped.first().at(1).toLongLong() +
                                dropped.first().at(2).toLongLong();
    EXPECT_EQ(droppedLines, kLines - kLines / 4);
}

// A slow reader with a megabyte of monitor rows and error replies waiting:
// an alarm goes out after at most kAlarmBacklogBytes of them, the oldest are
// the ones left out, board rows and kept lines ahead of it all stay, in order.
TEST(OutputBuffer, AlarmIsNotHeldBackBehindMonitorRowsAndErrorReplies) {
    Pipe pipe;
    OutputBuffer buffer(pipe.writeEnd(), OutputBuffer::kDefaultLimitBytes);
    QSignalSpy dropped(&buffer, &OutputBuffer::linesDropped);
    int n = 0;
    while (buffer.pendingBytes() == 0) // the pipe itself is full first
        buffer.writeLine(event("monitor", n++), OutputBuffer::Kind::Monitor);
    const int inPipe = n;
    for (int i = 0; buffer.pendingBytes() < 1024 * 1024; ++i) {
        buffer.writeLine(event(i % 2 ? "error" : "monitor", n++),
                         i % 2 ? OutputBuffer::Kind::Error : OutputBuffer::Kind::Monitor);
        if (i % 1000 == 0)
            buffer.writeLine(event(i % 2000 ? "board" : "ack", n++),
                             i % 2000 ? OutputBuffer::Kind::Board : OutputBuffer::Kind::Kept);
    }
    const int beforeAlarm = n;
    buffer.writeLine(event("alarm", n++), OutputBuffer::Kind::Alarm);
    EXPECT_LE(buffer.pendingBytes(), OutputBuffer::kAlarmBacklogBytes + 4096);
    buffer.writeLine(event("monitor", n++), OutputBuffer::Kind::Monitor);

    QByteArray out;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            out += pipe.drain();
            return buffer.pendingBytes() == 0 && !dropped.isEmpty();
        },
        5000));
    out += pipe.drain();
    const QByteArray alarm = event("alarm", beforeAlarm);
    const qsizetype at = out.indexOf(alarm);
    ASSERT_GE(at, 0);
    // What the pipe held already, then at most the backlog.
    const int pipeBytes = ::fcntl(pipe.writeEnd(), F_GETPIPE_SZ);
    ASSERT_GT(pipeBytes, 0);
    EXPECT_LE(at, pipeBytes + OutputBuffer::kAlarmBacklogBytes + 4096);
    int kept = 0, boards = 0, lines = 0, last = -1;
    for (const QByteArray& line : out.left(at).split('\n')) {
        if (line.isEmpty())
            continue;
        const int k = line.mid(line.indexOf(R"("n":)") + 4).chopped(1).toInt();
        EXPECT_GT(k, last);
        last = k;
        ++lines;
        kept += line.contains(R"("ack")");
        boards += line.contains(R"("board")");
    }
    // 1 MB of 30-byte lines with one board row or ack per thousand: all 35 of
    // each are still there.
    EXPECT_GE(kept, 17);
    EXPECT_GE(boards, 17);
    EXPECT_EQ(kept + boards, (beforeAlarm - inPipe + 999) / 1001);
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped.first().at(0).toLongLong() + dropped.first().at(1).toLongLong() + lines,
              beforeAlarm);
    EXPECT_EQ(dropped.first().at(2).toLongLong(), 0);
    // The newest line queued after the alarm is there too.
    EXPECT_TRUE(out.contains(event("monitor", n - 1)));
}

// Standard error often shares standard output's pipe or terminal (2>&1, or
// a terminal): the buffer writes without blocking, yet the shared descriptor
// stays blocking, so a log line written to it meanwhile is never refused.
// Output to a regular file opened for appending goes on at its end.
TEST(OutputBuffer, TheSharedDescriptorStaysBlockingAndAFileIsAppendedTo) {
    Pipe pipe;
    {
        OutputBuffer buffer(pipe.writeEnd(), 64 * 1024);
        for (int i = 0; i < 20000; ++i) // far more than the pipe holds: never blocks
            buffer.writeLine(event("monitor", i), OutputBuffer::Kind::Monitor);
        EXPECT_GT(buffer.pendingBytes(), 0);
        EXPECT_EQ(::fcntl(pipe.writeEnd(), F_GETFL) & O_NONBLOCK, 0);
        // The reader goes: what waits is not written, and the end is quick.
        std::signal(SIGPIPE, SIG_IGN);
        ::close(pipe.fds[0]);
        pipe.fds[0] = -1;
    }
    EXPECT_EQ(::fcntl(pipe.writeEnd(), F_GETFL) & O_NONBLOCK, 0);

    QTemporaryDir dir;
    const QByteArray path = dir.filePath(QStringLiteral("out.jsonl")).toLocal8Bit();
    const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "before\n", 7), 7);
    {
        OutputBuffer buffer(file, 1024);
        buffer.writeLine(event("alarm", 1), OutputBuffer::Kind::Alarm);
        EXPECT_EQ(buffer.pendingBytes(), 0);
    }
    ASSERT_EQ(::write(file, "after\n", 6), 6);
    ::close(file);
    QFile written(QString::fromLocal8Bit(path));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("before\n") + event("alarm", 1) + "\nafter\n");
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

// A pipe full of short lines is taken a bounded number of lines per turn of
// the event loop, so the port and the timers get theirs in between, and
// every line still arrives, in order.
TEST(LineReader, FloodOfShortLinesIsTakenABoundedNumberPerTurn) {
    Pipe pipe;
    LineReader reader(pipe.readEnd());
    QByteArray input;
    int total = 0;
    for (; input.size() < 60000; ++total)
        input += QByteArray::number(total % 10) + '\n';
    ASSERT_EQ(::write(pipe.writeEnd(), input.constData(), static_cast<size_t>(input.size())),
              input.size());

    QList<int> perTurn{0};
    int taken = 0;
    bool inOrder = true;
    QObject::connect(&reader, &LineReader::lineRead, [&](const QByteArray& line) {
        inOrder = inOrder && line.toInt() == taken % 10;
        ++taken;
        ++perTurn.back();
    });
    for (int turn = 0; turn < 100 && taken < total; ++turn) {
        QCoreApplication::processEvents();
        perTurn.append(0);
    }
    EXPECT_EQ(taken, total);
    EXPECT_TRUE(inOrder);
    EXPECT_GT(perTurn.size(), 2);
    for (const int n : perTurn)
        EXPECT_LE(n, LineReader::kLinesPerTurn + LineReader::kChunkBytes / 2);
}
