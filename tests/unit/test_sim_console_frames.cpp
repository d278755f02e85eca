// The simulator's ear: golden console frames, as the console writes them,
// must be heard as the command, text or interface-unit command they are, with
// the time they arrived, however the bytes are cut.

#include "sim/ConsoleFrames.h"

#include <gtest/gtest.h>

#include <random>

using namespace mapvale::sim;
using Kind = ConsoleFrame::Kind;

namespace {

QByteArray bytes(const char* hexText) {
    return QByteArray::fromHex(hexText);
}

// The 4410 text body, padded with blanks to 64 bytes.
QByteArray text4410() {
    return QByteArray("HELLO UNIT 18   ").leftJustified(64, ' ');
}

// The 5510 text body, padded to 240 bytes and followed by a 16-byte trailer, 256 bytes in all.
QByteArray text5510() {
    return QByteArray("RETURN TO BASE").leftJustified(240, ' ') + "03/14/26 03:07PM";
}

// What one wire frame must be heard as. The console, unit, code and parameter are checked only for
// frames that address a unit, and described is a substring that describe() must contain.
struct Golden {
    const char* name;
    QByteArray wire;
    Kind kind;
    int console;
    quint16 unit;
    quint8 code;
    quint8 parameter;
    QByteArray text;
    bool lfCr;
    const char* described;
};

// The stream test concatenates these in this order and matches its frames to them by index, so
// order matters.
std::vector<Golden> goldens() {
    return {
        {"horn honk, console 1, unit 4660",
         bytes("01181234400000"),
         Kind::Command,
         1,
         4660,
         0x40,
         0,
         {},
         false,
         "horn honk"},
        {"stun unit 77", bytes("0118004DC00100"), Kind::Command, 1, 77, 0xC0, 1, {}, false, "stun"},
        {"enable unit 65535 from console 9",
         bytes("0198FFFFC00000"),
         Kind::Command,
         9,
         65535,
         0xC0,
         0,
         {},
         false,
         "enable"},
        {"poll GPS position, console 15",
         bytes("01F80001900000"),
         Kind::Command,
         15,
         1,
         0x90,
         0,
         {},
         false,
         "poll GPS position"},
        {"interrogate status",
         bytes("01180012200000"),
         Kind::Command,
         1,
         18,
         0x20,
         0,
         {},
         false,
         "interrogate status"},
        {"select call",
         bytes("01180012300000"),
         Kind::Command,
         1,
         18,
         0x30,
         0,
         {},
         false,
         "select call"},
        {"4410 text", bytes("01180012800040") + text4410(), Kind::Text4410, 1, 18, 0x80, 0,
         text4410(), false, "HELLO UNIT 18"},
        {"5510 text, console 10", bytes("01A800128000FF") + text5510(), Kind::Text5510, 10, 18,
         0x80, 0, text5510(), false, "RETURN TO BASE"},
        {"PTT=HI, LF CR", QByteArray("\x10PTT=HI\n\r"), Kind::InterfaceCommand, 0, 0, 0, 0,
         "PTT=HI", true, "PTT=HI  (LF CR)"},
        {"trunk=n, CR", QByteArray("\x10trunk=n\r"), Kind::InterfaceCommand, 0, 0, 0, 0, "trunk=n",
         false, "trunk=n  (CR)"},
        {"valid= with an empty value", QByteArray("\x10valid=\r"), Kind::InterfaceCommand, 0, 0, 0,
         0, "valid=", false, "valid="},
        {"ESC", bytes("1B"), Kind::Escape, 0, 0, 0, 0, {}, false, "ESC"},
    };
}

// lfCr is compared only for interface commands, and the unit fields only when the parsed frame
// says it addresses a unit, so the zeros in other entries are never checked.
void expectGolden(const ConsoleFrame& got, const Golden& want) {
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.bytes, want.wire);
    EXPECT_EQ(got.text, want.text);
    if (want.kind == Kind::InterfaceCommand) {
        EXPECT_EQ(got.lfCr, want.lfCr);
    }
    if (got.addressesUnit()) {
        EXPECT_EQ(got.consoleNumber(), want.console);
        EXPECT_EQ(got.unit, want.unit);
        EXPECT_EQ(got.code, want.code);
        EXPECT_EQ(got.parameter, want.parameter);
    }
    EXPECT_TRUE(describe(got).contains(QLatin1String(want.described))) << qPrintable(describe(got));
}

// A fresh parser per frame: each wire must give exactly one frame stamped with the feed time and
// leave no deadline pending.
TEST(SimConsoleFrames, GoldenFramesAlone) {
    for (const Golden& g : goldens()) {
        SCOPED_TRACE(g.name);
        ConsoleFrameParser parser;
        const std::vector<ConsoleFrame> frames = parser.feed(g.wire, 1000);
        ASSERT_EQ(frames.size(), 1u);
        expectGolden(frames[0], g);
        EXPECT_EQ(frames[0].atMs, 1000);
        EXPECT_FALSE(parser.deadline()) << "nothing left pending";
    }
}

TEST(SimConsoleFrames, StreamIsHeardTheSameWhateverTheChunks) {
    const std::vector<Golden> list = goldens();
    QByteArray stream;
    for (const Golden& g : list)
        stream += g.wire;

    // A fixed seed makes the random chunk sizes the same on every run. A maximum of 1 feeds byte
    // by byte, and 1000 may deliver the whole stream at once.
    std::mt19937 rng(3);
    for (const int maxChunk : {1, 2, 7, 64, 1000}) {
        SCOPED_TRACE(maxChunk);
        ConsoleFrameParser parser;
        std::vector<ConsoleFrame> frames;
        qint64 now = 0;
        for (qsizetype at = 0; at < stream.size();) {
            // The chunk size is random in 1..maxChunk, cut down to what is left of the stream.
            const qsizetype n = std::min<qsizetype>(
                stream.size() - at, std::uniform_int_distribution<qsizetype>(1, maxChunk)(rng));
            for (ConsoleFrame& f : parser.feed(QByteArrayView(stream).sliced(at, n), now))
                frames.push_back(std::move(f));
            at += n;
            now += 1; // a millisecond between chunks: never a quiet gap
        }
        ASSERT_EQ(frames.size(), list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            SCOPED_TRACE(list[i].name);
            expectGolden(frames[i], list[i]);
            // A frame's first byte can never arrive after the frame completes.
            EXPECT_LE(frames[i].firstByteMs, frames[i].atMs);
        }
    }
}

TEST(SimConsoleFrames, ArrivalTimesAreThoseOfTheFirstAndLastByte) {
    ConsoleFrameParser parser;
    // Three bytes at 100 ms are not yet a frame. The rest at 130 ms completes it, so firstByteMs
    // keeps 100 and atMs takes 130.
    EXPECT_TRUE(parser.feed(bytes("011812"), 100).empty());
    const auto frames = parser.feed(bytes("34400000"), 130);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].firstByteMs, 100);
    EXPECT_EQ(frames[0].atMs, 130);
}

TEST(SimConsoleFrames, StrayBytesAreOneUnknownRecordUpToTheNextFrame) {
    ConsoleFrameParser parser;
    // Bytes before a frame start come out as one Unknown frame ahead of the command that follows
    // them.
    const auto frames = parser.feed(bytes("4142") + bytes("01181234400000"), 5);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, Kind::Unknown);
    EXPECT_EQ(frames[0].bytes, QByteArray("AB"));
    EXPECT_EQ(frames[1].kind, Kind::Command);
    EXPECT_EQ(frames[1].unit, 4660);
}

// A frame whose bytes stop coming is dropped once the line has been quiet
// for the gap, and the next frame is heard as itself.
TEST(SimConsoleFrames, FrameCutShortIsDroppedAfterTheQuietGap) {
    ConsoleFrameParser parser;
    EXPECT_TRUE(parser.feed(bytes("01181234"), 0).empty());
    ASSERT_TRUE(parser.deadline());
    // The deadline is the first byte's time, 0, plus the quiet gap.
    EXPECT_EQ(*parser.deadline(), ConsoleFrameParser::kQuietGapMs);
    // One millisecond short of the deadline nothing expires.
    EXPECT_TRUE(parser.expire(ConsoleFrameParser::kQuietGapMs - 1).empty());

    // Feeding exactly at the deadline first drops the pending bytes as an Unknown frame, then
    // reads the new command on its own.
    const auto frames = parser.feed(bytes("0118004DC00100"), ConsoleFrameParser::kQuietGapMs);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, Kind::Unknown);
    EXPECT_EQ(frames[0].bytes, bytes("01181234"));
    EXPECT_EQ(frames[1].kind, Kind::Command);
    EXPECT_EQ(frames[1].unit, 77);
    EXPECT_EQ(frames[1].parameter, 1);
}

TEST(SimConsoleFrames, TextFrameCountsItsTextBytesEvenWhenTheyLookLikeFrameStarts) {
    // Text bytes 01, 10 and 1B inside a 4410 text are text, not new frames.
    QByteArray text = QByteArray("\x01\x10\x1b", 3).leftJustified(64, ' ');
    ConsoleFrameParser parser;
    // The trailing escape byte after the 64 text bytes must come out as its own Escape frame.
    const auto frames = parser.feed(bytes("01180012800040") + text + bytes("1B"), 0);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, Kind::Text4410);
    EXPECT_EQ(frames[0].text, text);
    EXPECT_EQ(frames[1].kind, Kind::Escape);
}

} // namespace
