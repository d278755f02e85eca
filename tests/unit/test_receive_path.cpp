/*
 * Drives ReceivePath with bytes pushed through a fake serial port and with time moved by a manual
 * clock, and records its monitorRow, frameReceived and dropsChanged signals in one ordered log.
 * Each frame first echoes its header as a row of hex bytes, then shows its text row only if that
 * text was accepted, and then hands the frame on. A quiet-gap timer ends frames whose tail stops
 * short and brings a stream that is out of step back in line. Drop counts are announced after the
 * frames of the same delivery.
 */
#include "rx/ReceivePath.h"

#include "core/ManualClock.h"
#include "support/FakeSerialPort.h"
#include "support/ReceiveLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mapvale::FrameAssembler;
using mapvale::ManualClock;
using mapvale::ReceivePath;
using mapvale::RxFrame;
using mapvale::test::FakeSerialPort;
using mapvale::test::kGap;
using mapvale::test::kPositionHeader;
using mapvale::test::kPositionLine;
using mapvale::test::kStatusHeader;

namespace {

// Everything the receive path says, in the order it says it: monitor rows as
// "row <text>", frames as "frame <echo row>|<text>" (UTF-8, for readable
// failures).
class ReceivePathTest : public ::testing::Test {
protected:
    // Connecting in the constructor catches every signal from the first fed byte; using path as
    // the context object ties the connections to its lifetime.
    ReceivePathTest() {
        QObject::connect(&path, &ReceivePath::monitorRow, &path,
                         [this](const QString& row) { log.push_back("row " + row.toStdString()); });
        QObject::connect(&path, &ReceivePath::frameReceived, &path, [this](const RxFrame& frame) {
            log.push_back("frame " + frame.headerEchoRow().toStdString() + "|" +
                          QString::fromLatin1(frame.text).toStdString());
            frames.push_back(frame);
        });
    }

    ManualClock clock;
    FakeSerialPort port;
    // Declared after clock and port because it is built from references to them; moving it above
    // them would hand it objects that are not yet constructed.
    ReceivePath path{port, clock};
    std::vector<std::string> log;
    std::vector<RxFrame> frames;
};

TEST_F(ReceivePathTest, EchoesHeaderThenAcceptedTextThenHandsTheFrameOn) {
    QByteArray rejected = kPositionLine;
    // Changing the sixth character of the line makes the path reject the text: no text row is
    // shown and the frame carries empty text. The trailing status header comes out at once as a
    // frame with no text.
    rejected[5] = '<';
    port.feed(kPositionHeader + kPositionLine + kPositionHeader + rejected + kStatusHeader);

    const std::string line = kPositionLine.toStdString();
    EXPECT_EQ(log, (std::vector<std::string>{
                       "row 99 01 2C 50 00 00 ",
                       "row " + line,
                       "frame 99 01 2C 50 00 00 |" + line,
                       "row 99 01 2C 50 00 00 ",
                       "frame 99 01 2C 50 00 00 |",
                       "row 81 01 2C 21 00 00 ",
                       "frame 81 01 2C 21 00 00 |",
                   }));
}

// The row maps each byte to exactly one Latin-1 character, so its length matches the line and the
// bytes 0xE9, 0xFF and 0x01 show unchanged, while the frame keeps the raw bytes.
TEST_F(ReceivePathTest, ShowsEachTextByteAsOneLatin1Character) {
    const QByteArray line = QByteArrayLiteral("00300>caf\xE9 \xFF\x01,,");
    QString shown;
    QObject::connect(&path, &ReceivePath::monitorRow, &path,
                     [&shown](const QString& row) { shown = row; });
    port.feed(kPositionHeader + line);

    const QString expected = QStringLiteral("00300>caf") + QChar(0xE9) + QLatin1Char(' ') +
                             QChar(0xFF) + QChar(0x01) + QStringLiteral(",,");
    EXPECT_EQ(shown.toStdString(), expected.toStdString());
    EXPECT_EQ(shown.size(), line.size());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames.front().text, line);
}

TEST_F(ReceivePathTest, FrameSpreadOverManyDeliveriesComesOutOnItsLastByte) {
    const QByteArray bytes = kPositionHeader + kPositionLine;
    // One byte at a time at 1200 bit/s: each pause far below the quiet gap.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        EXPECT_TRUE(frames.empty()) << "frame out before byte " << i;
        port.feed(bytes.mid(i, 1));
        // Moving the clock by 9 between bytes stays under the quiet gap, so the frame must
        // complete on its last byte rather than on the timer.
        clock.advance(9);
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames.front().textAccepted);
    EXPECT_EQ(frames.front().text, kPositionLine);
}

TEST_F(ReceivePathTest, TailCutShortEndsOnTheTimerOneGapAfterTheLastByte) {
    port.feed(kPositionHeader + kPositionLine.left(20));
    // The timer is measured from the last byte received, not from the first, so the 30 units of
    // time before the second delivery do not count.
    clock.advance(30);
    port.feed(kPositionLine.mid(20, 10));

    clock.advance(kGap - 1);
    EXPECT_TRUE(log.empty());

    // At exactly one gap the cut frame comes out with textAccepted false and no text row.
    clock.advance(1);
    EXPECT_EQ(log,
              (std::vector<std::string>{"row 99 01 2C 50 00 00 ", "frame 99 01 2C 50 00 00 |"}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames.front().textAccepted);

    // Nothing is left pending: later bytes start a new frame.
    EXPECT_FALSE(clock.advanceToNextTimer());
    port.feed(kStatusHeader);
    EXPECT_EQ(frames.size(), 2u);
}

TEST_F(ReceivePathTest, QuietLineBringsTheStreamBackInStep) {
    struct Case {
        const char* name;
        QByteArray before; // bytes that leave the assembler out of step
    };
    const Case cases[] = {
        {"header cut short", kStatusHeader.left(5)},
        {"eight characters without CR", QByteArrayLiteral("ABCDEFGH") + kStatusHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frames.clear();
        port.feed(c.before);
        // The first call fires the gap timer; the second must find no timer, showing the timer is
        // not rearmed once the line goes quiet.
        EXPECT_TRUE(clock.advanceToNextTimer());
        EXPECT_FALSE(clock.advanceToNextTimer()) << "timer left running on a quiet line";
        port.feed(kStatusHeader);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames.front().headerEchoRow(), QStringLiteral("81 01 2C 21 00 00 "));
    }
}

// The counts are announced once per delivery that changed them, after the
// frames of the same bytes, and never for bytes that lost nothing.
TEST_F(ReceivePathTest, AnnouncesWhatItDroppedAfterTheFrames) {
    // Each entry lists outOfStepBytes, tailsCut, linesRejected and headersCut, in that order.
    QObject::connect(&path, &ReceivePath::dropsChanged, &path, [this] {
        const FrameAssembler::DropCounts& d = path.drops();
        log.push_back("drops " + std::to_string(d.outOfStepBytes) + " " +
                      std::to_string(d.tailsCut) + " " + std::to_string(d.linesRejected) + " " +
                      std::to_string(d.headersCut));
    });
    QByteArray rejected = kPositionLine;
    rejected[5] = '<';
    // This delivery rejects one line, so "drops 0 0 1 0" follows both of its frames; the next
    // delivery loses nothing and logs no drops, and the cut tail is counted only when the timer
    // ends it.
    port.feed(kPositionHeader + rejected + kStatusHeader);
    port.feed(kStatusHeader);
    port.feed(kPositionHeader + kPositionLine.left(20));
    clock.advance(kGap);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "row 99 01 2C 50 00 00 ",
                       "frame 99 01 2C 50 00 00 |",
                       "row 81 01 2C 21 00 00 ",
                       "frame 81 01 2C 21 00 00 |",
                       "drops 0 0 1 0",
                       "row 81 01 2C 21 00 00 ",
                       "frame 81 01 2C 21 00 00 |",
                       "row 99 01 2C 50 00 00 ",
                       "frame 99 01 2C 50 00 00 |",
                       "drops 0 1 1 0",
                   }));
}

} // namespace
