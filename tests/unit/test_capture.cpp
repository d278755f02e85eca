// The capture of the serial line: its file format both ways, and the
// recorder (appends, keeps its times monotonic, survives a failing disk).

#include "capture/CaptureFormat.h"
#include "capture/LineCapture.h"
#include "core/ManualClock.h"
#include "support/FakeSerialPort.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace mapvale;
using Direction = mapvale::CaptureRecord::Direction;

namespace {

// 2026-03-14T20:05:09.250Z
constexpr qint64 kT0 = 1773518709250;

// Converts to std::string so gtest prints mismatched bytes as readable text.
std::string text(const QByteArray& bytes) {
    return bytes.toStdString();
}

// A file that cannot be opened reads as empty, so a missing file shows up as a content mismatch
// rather than an error here.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each case is formatted and parsed back. -1 checks that a time before the epoch lands in the
// previous second rather than rounding toward zero; the leap day and the last millisecond of year
// 9999 test the ends of the calendar.
TEST(CaptureFormat, TimesAreUtcWithMillisecondsBothWays) {
    const struct {
        qint64 ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {kT0, "2026-03-14T20:05:09.250Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {951782400000, "2000-02-29T00:00:00.000Z"},
        {253402300799999, "9999-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text(capture::formatTime(c.ms)), c.text);
        qint64 back = 0;
        ASSERT_TRUE(capture::parseTime(c.text, &back));
        EXPECT_EQ(back, c.ms);
    }
    // Each rejected text breaks one rule: two fraction digits, no Z, a space for the T, February
    // 30, hour 24, minute 60, second 60, year 0000, a letter in the fraction, and nothing at all.
    for (const char* bad :
         {"2026-03-14T20:05:09.25Z", "2026-03-14T20:05:09.250", "2026-03-14 20:05:09.250Z",
          "2026-02-30T20:05:09.250Z", "2026-03-14T24:00:00.000Z", "2026-03-14T20:60:00.000Z",
          "2026-03-14T20:05:60.000Z", "0000-01-01T00:00:00.000Z", "2026-03-14T20:05:09.2x0Z", ""}) {
        qint64 ignored = 0;
        EXPECT_FALSE(capture::parseTime(bad, &ignored)) << bad;
    }
}

// One received record holds all 256 byte values and a sent record follows 12 ms later; the header
// plus both lines must read back as equal records.
TEST(CaptureFormat, EveryByteValueRoundTrips) {
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    const CaptureRecord rx{kT0, Direction::Received, all};
    const CaptureRecord tx{kT0 + 12, Direction::Sent, QByteArray::fromHex("01180065400000")};
    const QByteArray file =
        capture::headerLine() + capture::recordLine(rx) + capture::recordLine(tx);
    // A sent line is the time (12 ms after kT0, hence .262), "tx", then each byte as two uppercase
    // hex digits after one space.
    EXPECT_EQ(text(capture::recordLine(tx)), "2026-03-14T20:05:09.262Z tx 01 18 00 65 40 00 00\n");
    const CaptureReadResult read = readCapture(file);
    EXPECT_TRUE(read.ok()) << read.refusal.toStdString() << read.errors.join(u'\n').toStdString();
    EXPECT_EQ(read.records, (std::vector<CaptureRecord>{rx, tx}));
}

// What a reader meets in files written by hand, cut short or not captures
// at all: bad lines are named and skipped, the rest is read.
TEST(CaptureFormat, ReaderNamesBadLinesAndReadsTheRest) {
    const QByteArray header = capture::headerLine();
    // Per case: the expected record count, the exact error lines, whether the end is reported cut
    // short, and whether the whole file is refused.
    const struct {
        const char* name;
        QByteArray file;
        int records;
        QStringList errors;
        bool cutShort;
        bool refused;
    } cases[] = {
        {"empty file", "", 0, {}, false, true},
        {"no first line", "2026-03-14T20:05:09.250Z rx 0D\n", 0, {}, false, true},
        {"another version",
         "# mapvale-capture 2\n2026-03-14T20:05:09.250Z rx 0D\n",
         0,
         {},
         false,
         true},
        {"version 1 alone, CRLF, comments and blank lines",
         "# mapvale-capture 1\r\n# a comment\r\n\r\n  \r\n"
         "2026-03-14T20:05:09.250Z   rx\t0d 0A\r\n",
         1,
         {},
         false,
         false},
        {"bad lines",
         header + "2026-03-14T20:05:09.250Z rx 0D\n"
                  "2026-03-14T20:05:09.250 rx 0D\n"
                  "2026-03-14T20:05:09.250Z up 0D\n"
                  "2026-03-14T20:05:09.250Z tx 0D 1\n"
                  "2026-03-14T20:05:09.250Z tx 0DA\n"
                  "2026-03-14T20:05:09.250Z tx\n"
                  "2026-03-14T20:05:09.251Z tx 0D\n",
         2,
         {QStringLiteral("line 3: the time is not of the form 2026-03-14T20:05:09.250Z"),
          QStringLiteral("line 4: the direction must be rx or tx"),
          QStringLiteral("line 5: byte 2 is not two hexadecimal digits"),
          QStringLiteral("line 6: byte 1 is not two hexadecimal digits"),
          QStringLiteral("line 7: the record has no bytes")},
         false,
         false},
        {"last write cut short",
         header + "2026-03-14T20:05:09.250Z rx 0D\n2026-03-14T20:05:0",
         1,
         {},
         true,
         false},
        {"last line whole without its LF",
         header + "2026-03-14T20:05:09.250Z rx 0D 0A",
         1,
         {},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureReadResult read = readCapture(c.file);
        EXPECT_EQ(!read.refusal.isEmpty(), c.refused) << read.refusal.toStdString();
        EXPECT_EQ(static_cast<int>(read.records.size()), c.records);
        EXPECT_EQ(read.errors.join(u'\n').toStdString(), c.errors.join(u'\n').toStdString());
        // errorCount must match the number of named errors.
        EXPECT_EQ(read.errorCount, c.errors.size());
        EXPECT_EQ(read.cutShortAtEnd, c.cutShort);
    }
}

// Fixture for the recorder; dir is declared before path so the directory exists when path is built
// from it.
class LineCaptureTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("line.capture"));
    // The manual clock starts at kT0 in UTC, so every expected time below is kT0 plus the advances
    // made.
    ManualClock clock{QDateTime::fromMSecsSinceEpoch(kT0, Qt::UTC)};
};

// Received bytes are recorded from the port itself, sent ones as they are
// handed in; a second run appends under the same first line.
TEST_F(LineCaptureTest, RecordsBothWaysAndAppendsAcrossRuns) {
    test::FakeSerialPort port;
    {
        LineCapture capture(clock);
        ASSERT_TRUE(capture.open(path)) << capture.errorString().toStdString();
        // Bytes fed to the port are recorded as rx without the test calling recordReceived.
        capture.listenTo(port);
        port.feed(QByteArray::fromHex("8a012c200040000d"));
        clock.advance(1500);
        // 1500 ms after 09.250 gives the 10.750 time of the tx line.
        capture.recordSent(QByteArray::fromHex("0118012c400000"));
        // An empty send writes no line.
        capture.recordSent({}); // nothing crossed the line
    }
    clock.advance(250);
    {
        LineCapture capture(clock);
        ASSERT_TRUE(capture.open(path)) << capture.errorString().toStdString();
        // Reopening appends: the file ends up with one header, and this record falls 250 ms after
        // the tx one, at 11.000.
        capture.recordReceived("\xff");
    }
    EXPECT_EQ(text(readFile(path)), text(capture::headerLine()) +
                                        "2026-03-14T20:05:09.250Z rx 8A 01 2C 20 00 40 00 0D\n"
                                        "2026-03-14T20:05:10.750Z tx 01 18 01 2C 40 00 00\n"
                                        "2026-03-14T20:05:11.000Z rx FF\n");
}

// The wall clock is read once: a clock set back during the run does not
// make the records go back.
TEST_F(LineCaptureTest, TimesFollowTheMonotonicClock) {
    LineCapture capture(clock);
    ASSERT_TRUE(capture.open(path));
    clock.advance(1000);
    // The wall clock is set back an hour after a 1000 ms advance; the record must still carry kT0
    // + 1000.
    clock.setWallClock(QDateTime::fromMSecsSinceEpoch(kT0 - 3'600'000, Qt::UTC));
    capture.recordReceived("\x0d");
    const CaptureReadResult read = readCapture(readFile(path));
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records.front().utcMs, kT0 + 1000);
}

// A file whose first line is not a capture header is refused with an "is not a capture" message, a
// directory path is refused too, and the file's content is left untouched.
TEST_F(LineCaptureTest, RefusesAFileThatIsNotACapture) {
    QFile other(path);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("[Settings]\nComPort=1\n");
    other.close();
    LineCapture capture(clock);
    EXPECT_FALSE(capture.open(path));
    EXPECT_TRUE(capture.errorString().contains(u"is not a capture"))
        << capture.errorString().toStdString();
    EXPECT_FALSE(capture.open(dir.path()));
    EXPECT_EQ(text(readFile(path)), "[Settings]\nComPort=1\n");
}

// A disk that fills up: the record that does not fit ends the capture,
// once, and everything before it stays readable. The next run starts its
// records on a line of their own.
TEST_F(LineCaptureTest, AFailingWriteEndsTheCaptureOnce) {
    // A short record first, so the file already holds the header and one line before the limit is
    // set.
    LineCapture capture(clock);
    ASSERT_TRUE(capture.open(path));
    capture.recordReceived(QByteArray(4, '\x0d'));
    const qint64 sizeBefore = QFileInfo(path).size();

    int failures = 0;
    QObject::connect(&capture, &LineCapture::failed, [&failures] { ++failures; });
    {
        // The process may write 20 more bytes to any file: the next record
        // is cut short as on a full disk.
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        // SIGXFSZ is ignored so that going past the size limit makes the write fail instead of
        // ending the process; the previous handler is restored below.
        ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
        rlimit limit{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
        const rlimit saved = limit;
        // An 8-byte record line is 52 bytes (24 for the time, 3 for " rx", 3 per byte, 1 for the
        // newline), so only its first 20 bytes land.
        limit.rlim_cur = static_cast<rlim_t>(sizeBefore + 20);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        capture.recordReceived(QByteArray(8, '\x0d'));
        // The second record meets a capture that has already ended; failed must still fire only
        // once.
        capture.recordReceived(QByteArray(8, '\x0d'));
        // The saved limit is put back before any assertion below can write files.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        sigaction(SIGXFSZ, &previous, nullptr);
    }
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(capture.isActive());
    // Once ended, the capture writes nothing more: the size stays at the 20 extra bytes.
    capture.recordReceived(QByteArray(8, '\x0d'));
    EXPECT_EQ(QFileInfo(path).size(), sizeBefore + 20);

    CaptureReadResult read = readCapture(readFile(path));
    EXPECT_EQ(read.records.size(), 1u);
    // The 20-byte fragment is the partial line at the end, not counted as a record.
    EXPECT_TRUE(read.cutShortAtEnd);

    // A new run on the same file starts its record on a fresh line, so the fragment turns into one
    // bad line in the middle and the end is whole again.
    LineCapture again(clock);
    ASSERT_TRUE(again.open(path));
    again.recordReceived("\x0d");
    read = readCapture(readFile(path));
    EXPECT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.errorCount, 1); // the cut line, now in the middle
    EXPECT_FALSE(read.cutShortAtEnd);
}

} // namespace
