#include "rx/FrameAssembler.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

using mapvale::FrameAssembler;
using mapvale::RxFrame;

namespace {

constexpr qint64 kGap = FrameAssembler::kQuietGapMs;

// An 8-character header: H1..H6, the seventh character, CR.
QByteArray header(quint8 h1, quint16 unit, quint8 h4, quint8 h5, quint8 h6, char seventh = 0) {
    QByteArray h;
    h.append(static_cast<char>(h1));
    h.append(static_cast<char>(unit >> 8));
    h.append(static_cast<char>(unit & 0xFF));
    h.append(static_cast<char>(h4));
    h.append(static_cast<char>(h5));
    h.append(static_cast<char>(h6));
    h.append(seventh);
    h.append('\r');
    return h;
}

// Class 8, message type 2: a plain status report, nothing follows the header.
QByteArray statusHeader(quint16 unit = 300) {
    return header(0x81, unit, 0x21, 0x00, 0x00);
}
// Class 9, message type 5: a position report, a text line follows.
QByteArray positionHeader(quint16 unit = 300) {
    return header(0x99, unit, 0x50, 0x00, 0x00);
}
// Class 9, message type 1: a text line follows only when H6 is '@'.
QByteArray typeOneHeader(quint8 h6, quint16 unit = 300) {
    return header(0x91, unit, 0x10, 0x00, h6);
}
// Class 10, message type 10: a counted body of `count` characters follows.
QByteArray countedHeader(quint8 count, quint16 unit = 300) {
    return header(0xA1, unit, 0xA0, 0x00, count);
}

const QByteArray kPositionLine =
    QByteArrayLiteral("00300>GPRMC,125106,A,3854.5087,N,07726.4523,W,0.0,0.0,241011,#0001B0E0,!,,");
// One character short at the front: '>' comes fifth, so the line is rejected.
const QByteArray kRejectedLine =
    QByteArrayLiteral("0300>GPRMC,125106,A,3854.5087,N,07726.4523,W,0.0,0.0,241011,#0001B0E0,!,,");

// A text line of `length` characters with '>' in sixth place and no ",,";
// the characters at the given 1-based positions are replaced.
QByteArray plainLine(int length, std::vector<std::pair<int, char>> at = {}) {
    QByteArray line = QByteArrayLiteral("00300>");
    for (int i = static_cast<int>(line.size()); i < length; ++i)
        line.append(static_cast<char>('A' + i % 26));
    for (const auto& [position, c] : at)
        line[position - 1] = c;
    return line;
}

RxFrame expected(const QByteArray& headerBytes, const QByteArray& acceptedText = {}) {
    RxFrame frame;
    for (int i = 1; i <= 6; ++i)
        frame.RxHeader[static_cast<size_t>(i)] = static_cast<quint8>(headerBytes.at(i - 1));
    frame.text = acceptedText;
    frame.textAccepted = !acceptedText.isEmpty();
    return frame;
}

std::string escaped(const QByteArray& bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte >= 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// One line per frame, so that a mismatch shows which frame differs and how.
std::vector<std::string> describe(const std::vector<RxFrame>& frames) {
    std::vector<std::string> lines;
    for (const RxFrame& f : frames) {
        std::string line = f.headerEchoRow().toStdString();
        line += f.textAccepted ? "| text \"" + escaped(f.text) + "\"" : "| no text";
        if (!f.textAccepted && !f.text.isEmpty())
            line += " but text bytes \"" + escaped(f.text) + "\"";
        lines.push_back(line);
    }
    return lines;
}

// Bytes that arrive together at one instant.
struct Burst {
    qint64 atMs;
    QByteArray bytes;
};

void append(std::vector<RxFrame>& to, std::vector<RxFrame> from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Drives the assembler as the receive path does: expire() exactly at each
// deadline that falls before the next burst, and at the end until nothing is
// pending. With timerOnTime false the deadlines in between are left to
// feed(), as when a timer event is delivered late. What was dropped goes to
// drops when given.
std::vector<RxFrame> run(const std::vector<Burst>& bursts, bool timerOnTime = true,
                         FrameAssembler::DropCounts* drops = nullptr) {
    FrameAssembler assembler;
    std::vector<RxFrame> frames;
    auto expireUntil = [&](std::optional<qint64> limit) {
        for (int guard = 0; guard < 1000; ++guard) {
            const std::optional<qint64> due = assembler.deadline();
            if (!due || (limit && *due > *limit))
                return;
            append(frames, assembler.expire(*due));
        }
        ADD_FAILURE() << "expire() at the deadline never left the pending state";
    };
    for (const Burst& burst : bursts) {
        if (timerOnTime)
            expireUntil(burst.atMs);
        append(frames, assembler.feed(burst.bytes, burst.atMs));
    }
    expireUntil(std::nullopt);
    if (drops)
        *drops = assembler.drops();
    return frames;
}

struct StreamCase {
    std::string name;
    std::vector<Burst> bursts;
    std::vector<RxFrame> frames;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

std::string caseName(const ::testing::TestParamInfo<StreamCase>& testCase) {
    return testCase.param.name;
}

class FrameAssemblerStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FrameAssemblerStream, GivesTheExpectedFrames) {
    const StreamCase& c = GetParam();
    for (const bool timerOnTime : {true, false}) {
        SCOPED_TRACE(timerOnTime ? "expire() called at each deadline" : "deadlines left to feed()");
        EXPECT_EQ(describe(run(c.bursts, timerOnTime)), describe(c.frames));
    }
}

// The receive line's edge cases, byte for byte. Every input is followed by a
// status frame in the same burst where that shows how many characters the
// tail took: a reader that takes one character too many or too few breaks it.
std::vector<StreamCase> edgeCases() {
    const QByteArray status = statusHeader(301);
    const QByteArray line77 = plainLine(77);
    const QByteArray line80 = plainLine(80, {{40, '\r'}, {50, '\n'}});
    const QByteArray allCr(8, '\r');
    return {
        {"EmptyLine", {}, {}},
        {"StatusHeaderAlone", {{0, status}}, {expected(status)}},
        {"SevenCharactersThenQuietAreLost",
         {{0, status.left(7)}, {500, status}},
         {expected(status)}},
        {"EightCharactersWithoutCrDrainTheWholeBurst",
         {{0, QByteArrayLiteral("ABCDEFGH") + status + positionHeader() + kPositionLine}},
         {}},
        {"EarlierCrIsAHeaderByte", {{0, allCr + status}}, {expected(allCr), expected(status)}},
        {"TypeOneWithoutAtReadsNoText",
         {{0, typeOneHeader('A') + status}},
         {expected(typeOneHeader('A')), expected(status)}},
        {"TypeOneWithAtReadsALine",
         {{0, typeOneHeader('@') + kPositionLine + status}},
         {expected(typeOneHeader('@'), kPositionLine), expected(status)}},
        {"CountedBodyOfFiveIsConsumedAndDropped",
         {{0, countedHeader(5) + QByteArrayLiteral("\r>,,\n") + status}},
         {expected(countedHeader(5)), expected(status)}},
        {"CountedBodyOfZeroDropsOnePromptCharacter",
         {{0, countedHeader(0) + QByteArrayLiteral("Z") + status}},
         {expected(countedHeader(0)), expected(status)}},
        {"LineEndsRightAfterTheDoubleComma",
         {{0, positionHeader() + kPositionLine + status}},
         {expected(positionHeader(), kPositionLine), expected(status)}},
        {"DoubleCommaCountsOnlyPastTenCharacters",
         {{0, positionHeader() + QByteArrayLiteral("ab,,e>ghijk") + status}},
         {expected(positionHeader(), QByteArrayLiteral("ab,,e>ghijk")), expected(status)}},
        {"RejectedLineIsConsumedWithoutText",
         {{0, positionHeader() + kRejectedLine + status}},
         {expected(positionHeader()), expected(status)}},
        {"LfAtSeventyEightDropsOneAndAppendsCr",
         {{0, positionHeader() + line77 + QByteArrayLiteral("\nX") + status}},
         {expected(positionHeader(), line77 + QByteArrayLiteral("\n\r")), expected(status)}},
        {"CrAtSeventyEightEndsTheLine",
         {{0, positionHeader() + line77 + QByteArrayLiteral("\r") + status}},
         {expected(positionHeader(), line77 + QByteArrayLiteral("\r")), expected(status)}},
        {"LineWithoutEndStopsAtEighty",
         {{0, positionHeader() + line80 + status}},
         {expected(positionHeader(), line80), expected(status)}},
        {"LfAtSeventyNineIsJustText",
         {{0, positionHeader() + plainLine(80, {{79, '\n'}}) + status}},
         {expected(positionHeader(), plainLine(80, {{79, '\n'}})), expected(status)}},
    };
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, FrameAssemblerStream, ::testing::ValuesIn(edgeCases()),
                         caseName);

// How the quiet gap ends things: a broken header, a drain, a tail cut short.
std::vector<StreamCase> quietGapCases() {
    const QByteArray status = statusHeader(302);
    const QByteArray position = positionHeader();
    return {
        {"PartialHeaderThenQuietThenFrame",
         {{0, status.left(5)}, {kGap, status}},
         {expected(status)}},
        {"PartialHeaderThenFrameJustInsideTheGapIsGarbled",
         {{0, status.left(5)}, {kGap - 1, status}},
         {}},
        {"DrainLastsUntilTheLineIsQuiet",
         {{0, QByteArrayLiteral("ABCDEFGH")},
          {kGap - 1, status},
          {2 * kGap - 2, status},
          {3 * kGap - 2, status}},
         {expected(status)}},
        {"TextLineCutShortGoesOutWithoutText",
         {{0, position + kPositionLine.left(20)}, {kGap + 20, status}},
         {expected(position), expected(status)}},
        {"AcceptedLookingLineCutShortGoesOutWithoutText",
         {{0, position + kPositionLine.left(73)}},
         {expected(position)}},
        {"CountedBodyCutShortEndsItsFrame",
         {{0, countedHeader(5) + QByteArrayLiteral("12")}, {kGap + 5, status}},
         {expected(countedHeader(5)), expected(status)}},
        {"SlowTailIsNotCutShort",
         {{0, position + kPositionLine.left(30)}, {kGap - 1, kPositionLine.mid(30)}},
         {expected(position, kPositionLine)}},
        {"ByteAfterLfAtSeventyEightIsKeptOnceQuiet",
         {{0, position + plainLine(77) + QByteArrayLiteral("\n")}, {kGap, status}},
         {expected(position, plainLine(77) + QByteArrayLiteral("\n\r")), expected(status)}},
        {"ByteAfterEmptyBodyIsDroppedWhenPrompt",
         {{0, countedHeader(0)}, {FrameAssembler::kEmptyBodyStrayMs - 1, status}},
         {expected(countedHeader(0))}},
        {"ByteAfterEmptyBodyIsKeptWhenLate",
         {{0, countedHeader(0)}, {FrameAssembler::kEmptyBodyStrayMs, status}},
         {expected(countedHeader(0)), expected(status)}},
    };
}

INSTANTIATE_TEST_SUITE_P(QuietGap, FrameAssemblerStream, ::testing::ValuesIn(quietGapCases()),
                         caseName);

std::string describe(const FrameAssembler::DropCounts& d) {
    return "out of step " + std::to_string(d.outOfStepBytes) + ", tails cut " +
           std::to_string(d.tailsCut) + ", lines rejected " + std::to_string(d.linesRejected) +
           ", headers cut " + std::to_string(d.headersCut);
}

// Each kind of loss is counted once, in its own count; what the protocol
// itself drops (the character after an empty body or after LF in 78th
// place) and frames that arrive whole are not losses.
TEST(FrameAssembler, CountsWhatItDrops) {
    using Counts = FrameAssembler::DropCounts;
    const QByteArray status = statusHeader(303);
    const QByteArray position = positionHeader();
    const struct {
        const char* name;
        std::vector<Burst> bursts;
        Counts counts;
    } cases[] = {
        {"whole frames and protocol strays",
         {{0, status + position + kPositionLine + countedHeader(0) + "Z" + position +
                  plainLine(77) + "\nX" + countedHeader(3) + "abc"}},
         {}},
        {"header cut short", {{0, status.left(5)}, {kGap, status}}, {0, 0, 0, 1}},
        {"bad header, then bytes until quiet",
         {{0, QByteArrayLiteral("ABCDEFGH")},
          {kGap - 1, status},
          {2 * kGap - 2, status},
          {3 * kGap - 2, status}},
         {24, 0, 0, 0}},
        {"text line cut short", {{0, position + kPositionLine.left(20)}}, {0, 1, 0, 0}},
        {"counted body cut short", {{0, countedHeader(5) + "12"}}, {0, 1, 0, 0}},
        {"rejected lines",
         {{0, position + kRejectedLine + typeOneHeader('@') + kRejectedLine}},
         {0, 0, 2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool timerOnTime : {true, false}) {
            Counts counts;
            run(c.bursts, timerOnTime, &counts);
            EXPECT_EQ(describe(counts), describe(c.counts));
        }
    }
}

// Every complete frame comes out on its last byte, not on a later call.
TEST(FrameAssembler, HandsEachFrameOutOnItsLastByte) {
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<qint64> pendingAfterMs; // what may still be pending afterwards
    };
    const Case cases[] = {
        {"status", statusHeader(), std::nullopt},
        {"position", positionHeader() + kPositionLine, std::nullopt},
        {"rejected line", positionHeader() + kRejectedLine, std::nullopt},
        {"type 1 with @", typeOneHeader('@') + kPositionLine, std::nullopt},
        {"counted body", countedHeader(200) + QByteArray(200, ','), std::nullopt},
        {"empty counted body", countedHeader(0), FrameAssembler::kEmptyBodyStrayMs},
        {"LF at 78", positionHeader() + plainLine(77) + QByteArrayLiteral("\n"), kGap},
        {"CR at 78", positionHeader() + plainLine(77) + QByteArrayLiteral("\r"), std::nullopt},
        {"80 characters", positionHeader() + plainLine(80), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameAssembler assembler;
        EXPECT_TRUE(assembler.feed(c.bytes.chopped(1), 0).empty());
        ASSERT_TRUE(assembler.deadline().has_value());
        EXPECT_EQ(assembler.deadline(), kGap);
        EXPECT_EQ(assembler.feed(c.bytes.right(1), 10).size(), 1u);
        if (c.pendingAfterMs)
            EXPECT_EQ(assembler.deadline(), 10 + *c.pendingAfterMs);
        else
            EXPECT_EQ(assembler.deadline(), std::nullopt);
    }
}

TEST(FrameAssembler, CutShortTailEndsExactlyOneGapAfterItsLastByte) {
    FrameAssembler assembler;
    EXPECT_TRUE(assembler.feed(positionHeader() + kPositionLine.left(10), 0).empty());
    EXPECT_TRUE(assembler.feed(kPositionLine.mid(10, 10), 40).empty());
    EXPECT_EQ(assembler.deadline(), 40 + kGap);

    EXPECT_TRUE(assembler.expire(40 + kGap - 1).empty());
    const std::vector<RxFrame> frames = assembler.expire(40 + kGap);
    EXPECT_EQ(describe(frames), describe({expected(positionHeader())}));
    EXPECT_EQ(assembler.deadline(), std::nullopt);
}

TEST(FrameAssembler, ResetDropsWhatIsPending) {
    FrameAssembler assembler;
    EXPECT_TRUE(assembler.feed(positionHeader() + kPositionLine.left(30), 0).empty());
    assembler.reset();
    EXPECT_EQ(assembler.deadline(), std::nullopt);
    EXPECT_EQ(describe(assembler.feed(statusHeader(), 1)), describe({expected(statusHeader())}));
}

TEST(RxFrame, DerivesClassTypeAndEchoRowFromTheHeader) {
    const RxFrame frame = expected(header(0x8A, 0x012C, 0x50, 0x00, 0x40));
    EXPECT_EQ(frame.messageClass(), 8);
    EXPECT_EQ(frame.messageType(), 5);
    EXPECT_EQ(frame.headerEchoRow(), QStringLiteral("8A 01 2C 50 00 40 "));
    EXPECT_EQ(expected(header(0xFF, 0xF00F, 0xA3, 0x0D, 0x09)).headerEchoRow(),
              QStringLiteral("FF F0 0F A3 0D 09 "));
}

// A long stream of every kind of frame, each followed only by what its tail
// rules consume, with the frames it must give.
struct MixedStream {
    QByteArray bytes;
    std::vector<RxFrame> frames;
};

MixedStream mixedStream() {
    MixedStream s;
    auto add = [&s](const QByteArray& bytes, std::optional<RxFrame> frame) {
        s.bytes += bytes;
        if (frame)
            s.frames.push_back(*frame);
    };
    for (quint16 unit = 1; unit <= 12; ++unit) {
        const QByteArray line =
            kPositionLine.left(2) + QByteArray::number(unit + 100) + kPositionLine.mid(5);
        add(statusHeader(unit), expected(statusHeader(unit)));
        add(positionHeader(unit) + line, expected(positionHeader(unit), line));
        add(positionHeader(unit) + kRejectedLine, expected(positionHeader(unit)));
        add(typeOneHeader('@', unit) + line, expected(typeOneHeader('@', unit), line));
        add(typeOneHeader(0x0D, unit), expected(typeOneHeader(0x0D, unit)));
        add(countedHeader(static_cast<quint8>(unit * 7), unit) + QByteArray(unit * 7, '\r'),
            expected(countedHeader(static_cast<quint8>(unit * 7), unit)));
        add(countedHeader(0, unit) + QByteArrayLiteral("\r"), expected(countedHeader(0, unit)));
        const QByteArray longLine = plainLine(77) + QByteArrayLiteral("\n");
        add(positionHeader(unit) + longLine + QByteArrayLiteral(">"),
            expected(positionHeader(unit), longLine + QByteArrayLiteral("\r")));
        add(positionHeader(unit) + plainLine(80, {{8, ','}}),
            expected(positionHeader(unit), plainLine(80, {{8, ','}})));
    }
    return s;
}

// The line delivers bytes in whatever pieces the operating system hands over;
// the frames must not depend on it.
TEST(FrameAssembler, FramesDoNotDependOnHowTheStreamIsCut) {
    const MixedStream stream = mixedStream();
    const std::vector<std::string> want = describe(stream.frames);
    ASSERT_GT(want.size(), 100u);

    // Its rejected lines are its only losses, however it is cut.
    const FrameAssembler::DropCounts wantDrops{0, 0, 12, 0};
    FrameAssembler::DropCounts drops;
    {
        SCOPED_TRACE("whole");
        EXPECT_EQ(describe(run({{0, stream.bytes}}, true, &drops)), want);
        EXPECT_EQ(describe(drops), describe(wantDrops));
    }

    {
        SCOPED_TRACE("one byte at a time at 1200 bit/s");
        std::vector<Burst> bursts;
        for (qsizetype i = 0; i < stream.bytes.size(); ++i)
            bursts.push_back({i * 25 / 3, stream.bytes.mid(i, 1)});
        EXPECT_EQ(describe(run(bursts, true, &drops)), want);
        EXPECT_EQ(describe(drops), describe(wantDrops));
    }

    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE("random chunks, seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::uniform_int_distribution<qsizetype> chunkSize(1, 64);
        // Pieces follow each other promptly: within the wait after an empty
        // counted body, so its stray character is still taken.
        std::uniform_int_distribution<qint64> pause(0, FrameAssembler::kEmptyBodyStrayMs - 1);
        std::vector<Burst> bursts;
        qint64 now = 0;
        for (qsizetype at = 0; at < stream.bytes.size();) {
            const qsizetype n = std::min(chunkSize(random), stream.bytes.size() - at);
            bursts.push_back({now, stream.bytes.mid(at, n)});
            at += n;
            now += pause(random);
        }
        EXPECT_EQ(describe(run(bursts, true, &drops)), want);
        EXPECT_EQ(describe(drops), describe(wantDrops));
    }
}

} // namespace
