// The simulator's encoders, checked against the console's own receiver: every
// frame a simulated unit writes must come out of the FrameAssembler as one
// frame with the header and text it was built from, however the bytes are cut.

#include "rx/FrameAssembler.h"
#include "sim/PositionLine.h"
#include "sim/UnitFrames.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <random>

using namespace mapvale;
using namespace mapvale::sim;

namespace {

// A fixed instant, so the time and date fields of every golden line are predictable.
const QDateTime kFixTime(QDate(2026, 3, 14), QTime(20, 5, 9), Qt::UTC);

// A fix at a fixed central point. Speed and course can be varied, and the fix is valid unless a
// test clears it.
Fix denver(double knots = 20.0, double course = 45.0) {
    Fix fix;
    fix.utc = kFixTime;
    fix.latitude = 39.7392;
    fix.longitude = -104.9903;
    fix.speedKnots = knots;
    fix.courseDegrees = course;
    return fix;
}

// Uppercase hex with spaces, to match the golden header strings.
QByteArray hex(const QByteArray& bytes) {
    return bytes.toHex(' ').toUpper();
}

// ---- Headers ---------------------------------------------------------------

TEST(SimHeaders, GoldenHeaders) {
    struct Case {
        const char* name;
        UnitFrame frame;
        const char* bytes;
    };
    // The first byte follows the class: 0x80 for class 8, 0x90 for class 9, 0xA0 for class 10. The
    // next two bytes are the unit id, high byte first. For example, 300 gives 01 2C. A value
    // report puts the value's bytes in the header: 66051 shows 02 03 in bytes 5 and 6.
    const Case cases[] = {
        {"clock in, class 9, unit 300, body of 6", clockReport(300, 9, 1, "004512"),
         "90 01 2C A1 00 06 00 0D"},
        {"value 66051, class 9", valueReport(300, 9, 66051), "90 01 2C 91 02 03 00 0D"},
        {"emergency, header only", emergencyReport(1234, 9), "90 04 D2 10 00 00 00 0D"},
        {"status 7 of class 8", headerReport(4660, 8, MessageType::Status, 7),
         "80 12 34 07 00 00 00 0D"},
        {"antenna fault of unit 65535", headerReport(65535, 9, MessageType::Antenna, 0),
         "90 FF FF 64 00 00 00 0D"},
        {"negative ack of class 10", headerReport(77, 10, MessageType::NegativeAck, 3),
         "A0 00 4D 35 00 00 00 0D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(c.frame.bytes().left(8)), QByteArray(c.bytes));
    }
    EXPECT_EQ(clockReport(300, 9, 1, "004512").bytes().mid(8), QByteArray("004512"));
}

// The type digit is the last decimal digit of H4, so the low nibble has to
// be chosen per message type: for every type and digit there is one.
TEST(SimHeaders, EveryTypeCarriesEveryDigit) {
    // For example, type 5 with digit 2 must give H4 = 0x52, which is 82 and ends in 2.
    for (int type = 0; type < 16; ++type) {
        for (int digit = 0; digit < 10; ++digit) {
            SCOPED_TRACE(testing::Message() << "type " << type << " digit " << digit);
            const QByteArray header = encodeHeader(digitHeader(1, 9, type, digit));
            const auto h4 = static_cast<quint8>(header.at(3));
            EXPECT_EQ(h4 / 16, type);
            EXPECT_EQ(h4 % 10, digit);
        }
    }
}

TEST(SimHeaders, HeaderOnlyEmergencyNeverAnnouncesALine) {
    EXPECT_EQ(emergencyReport(5, 9).header.h6, 0);
    EXPECT_EQ(emergencyReport(5, 9).kind(), FrameKind::Emergency);
    // Giving a position line is what sets h6 to kTextAnnounce and turns the frame into an
    // emergency with a position.
    const UnitFrame withLine = emergencyReport(5, 9, positionLine(5, 9, denver(), 0, 0));
    EXPECT_EQ(withLine.header.h6, kTextAnnounce);
    EXPECT_EQ(withLine.kind(), FrameKind::EmergencyWithPosition);
}

// ---- The position line ----------------------------------------------------------

TEST(SimPositionLine, GoldenLines) {
    struct Case {
        const char* name;
        quint16 unit;
        int messageClass;
        Fix fix;
        quint32 odometer;
        quint8 inputs;
        const char* line;
    };
    Fix south = denver(0.0, 0.0);
    south.latitude = -33.8688;
    south.longitude = 151.2093;
    Fix noFix = denver(12.0, 200.0);
    noFix.valid = false;
    // Course 359.97 rounds to 360.0 and must print as 0.0. Speed 5.56 prints as 5.6.
    Fix carry = denver(5.56, 359.97);
    // 39.99999999° has 59.9999994 minutes, which rounds to 60.0000. The carry must give 4000.0000
    // rather than 3960.0000. The same applies to the longitude.
    carry.latitude = 39.99999999;
    carry.longitude = -104.99999999;
    // Classes 9 and 11 add a '#'-prefixed eight-digit hex odometer before the input character.
    // Classes 8 and 10 add only the input character. The input character appears to be 0x40 plus
    // the inputs: 0 gives '@', 1 'A', 2 'B', 31 '_'.
    const Case cases[] = {
        {"class 9 with odometer", 1234, 9, denver(), 0x0001B0E0, 1,
         "01234>GPRMC,200509,A,3944.3520,N,10459.4180,W,20.0,45.0,140326,#0001B0E0,A,,"},
        {"class 8: no odometer", 1234, 8, denver(), 0x0001B0E0, 0,
         "01234>GPRMC,200509,A,3944.3520,N,10459.4180,W,20.0,45.0,140326,@,,"},
        {"class 10, five inputs on", 7, 10, denver(), 0, 31,
         "00007>GPRMC,200509,A,3944.3520,N,10459.4180,W,20.0,45.0,140326,_,,"},
        {"south and east", 65535, 11, south, 0xFFFFFFFF, 2,
         "65535>GPRMC,200509,A,3352.1280,S,15112.5580,E,0.0,0.0,140326,#FFFFFFFF,B,,"},
        {"no fix", 77, 9, noFix, 10, 0,
         "00077>GPRMC,200509,V,3944.3520,N,10459.4180,W,12.0,200.0,140326,#0000000A,@,,"},
        {"minutes rounding to 60 carry into the degrees", 1, 9, carry, 0, 0,
         "00001>GPRMC,200509,A,4000.0000,N,10500.0000,W,5.6,0.0,140326,#00000000,@,,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray line = positionLine(c.unit, c.messageClass, c.fix, c.odometer, c.inputs);
        EXPECT_EQ(line, QByteArray(c.line));
        EXPECT_TRUE(positionLineProblem(line).isEmpty()) << qPrintable(positionLineProblem(line));
    }
}

// The input byte is never a character that would end the line early,
// whatever the inputs, and the longest line still fits.
TEST(SimPositionLine, StaysWithinTheReceiversRules) {
    // The widest values for every field: three-digit speed and course, southern and western
    // coordinates near the limits, and the largest unit id and odometer.
    Fix widest = denver(999.9, 359.9);
    widest.latitude = -89.9999;
    widest.longitude = -179.9999;
    // All 256 input bytes are tried. Only the low five bits must come through, so no input value
    // can produce a character that ends the line early.
    for (int inputs = 0; inputs < 256; ++inputs) {
        SCOPED_TRACE(inputs);
        const QByteArray line =
            positionLine(65535, 9, widest, 0xFFFFFFFF, static_cast<quint8>(inputs));
        EXPECT_TRUE(positionLineProblem(line).isEmpty()) << qPrintable(positionLineProblem(line));
        EXPECT_LE(line.size(), 80);
        // The input character is third from the end, just before the closing ",,".
        const auto byte = static_cast<quint8>(line.at(line.size() - 3));
        EXPECT_EQ(byte & 0x1F, inputs & 0x1F);
    }
}

// Each line breaks one rule: an empty latitude, a four-digit unit id, a missing final comma, or a
// length over 80.
TEST(SimPositionLine, ProblemsAreFound) {
    const struct {
        const char* line;
        const char* problem;
    } cases[] = {
        {"01234>GPRMC,200509,A,,N,10459.4180,W,20.0,45.0,140326,@,,", "before the end"},
        {"0123>GPRMC,200509,A,3944.3520,N,10459.4180,W,20.0,45.0,140326,@,,", "sixth"},
        {"01234>GPRMC,200509,A,3944.3520,N,10459.4180,W,20.0,45.0,140326,@,", "end with"},
        {"01234>GPRMC,200509,A,3944.3520,N,10459.4180,W,20.0,45.0,140326,#0001B0E0,A,"
         "XXXXXXXXXXXXXXXX,,",
         "longer than 80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_TRUE(positionLineProblem(QByteArray(c.line)).contains(QLatin1String(c.problem)))
            << qPrintable(positionLineProblem(QByteArray(c.line)));
    }
}

// ---- Round trip through the console's receiver ---------------------------------------

struct Sample {
    const char* name;
    UnitFrame frame;
};

// One sample of each kind of frame a unit can send, including every class of position line and
// both emergency forms.
std::vector<Sample> samples() {
    Fix noFix = denver();
    noFix.valid = false;
    return {
        {"position class 9", positionReport(1234, 9, 2, positionLine(1234, 9, denver(), 12345, 1))},
        {"position class 8", positionReport(300, 8, 0, positionLine(300, 8, denver(), 0, 0))},
        {"position class 10", positionReport(77, 10, 9, positionLine(77, 10, denver(), 0, 31))},
        {"position class 11",
         positionReport(65535, 11, 5, positionLine(65535, 11, denver(), 1, 3))},
        {"position without fix", positionReport(125, 9, 1, positionLine(125, 9, noFix, 0, 0))},
        {"emergency", emergencyReport(1234, 9)},
        {"emergency with position",
         emergencyReport(1234, 9, positionLine(1234, 9, denver(30, 300), 99, 4))},
        {"status", headerReport(101, 9, MessageType::Status, 7)},
        {"ack", headerReport(101, 9, MessageType::Ack, 1)},
        {"nak", headerReport(77, 10, MessageType::NegativeAck, 0)},
        {"antenna", headerReport(102, 9, MessageType::Antenna, 3)},
        {"card", headerReport(102, 9, MessageType::Card, 3)},
        {"value", valueReport(103, 8, 1048575)},
        {"clock in", clockReport(104, 9, 1, "004512")},
        {"clock out, long body with every byte value",
         clockReport(104, 9, 2,
                     [] {
                         QByteArray body;
                         for (int i = 0; i < 255; ++i)
                             body.append(static_cast<char>(i));
                         return body;
                     }())},
    };
}

// The six header bytes must match, with the receiver's array again starting at index 1. Text is
// expected only for positions and for emergencies that announce a line. For any other frame, such
// as a clock body, the receiver must report no text.
void expectFrame(const RxFrame& got, const UnitFrame& sent) {
    const QByteArray bytes = sent.bytes();
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(got.RxHeader[static_cast<size_t>(i)], static_cast<quint8>(bytes.at(i - 1)))
            << "header byte " << i;
    const bool hasLine =
        sent.header.messageType == MessageType::Position ||
        (sent.header.messageType == MessageType::Emergency && sent.header.h6 == kTextAnnounce);
    EXPECT_EQ(got.textAccepted, hasLine);
    EXPECT_EQ(got.text, hasLine ? sent.tail : QByteArray());
}

// Feeds the stream in the given chunk sizes, all at one instant, and
// collects the frames.
std::vector<RxFrame> assemble(const QByteArray& stream, const std::vector<qsizetype>& chunks) {
    FrameAssembler assembler;
    std::vector<RxFrame> frames;
    qsizetype at = 0;
    for (const qsizetype size : chunks) {
        for (RxFrame& f : assembler.feed(QByteArrayView(stream).sliced(at, size), 0))
            frames.push_back(std::move(f));
        at += size;
    }
    if (const std::optional<qint64> due = assembler.deadline())
        for (RxFrame& f : assembler.expire(*due))
            frames.push_back(std::move(f));
    return frames;
}

// Each sample is fed on its own in one chunk and must produce exactly one matching frame.
TEST(SimRoundTrip, EachFrameAloneComesOutWhole) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        const std::vector<RxFrame> frames = assemble(s.frame.bytes(), {s.frame.bytes().size()});
        ASSERT_EQ(frames.size(), 1u);
        expectFrame(frames[0], s.frame);
    }
}

// All samples are sent back to back and cut three ways: whole, one byte at a time, and random
// chunks of 1 to 40 bytes. Every cutting must give the same frames, in order.
TEST(SimRoundTrip, BackToBackStreamIsTheSameWhateverTheChunks) {
    const std::vector<Sample> all = samples();
    QByteArray stream;
    for (const Sample& s : all)
        stream += s.frame.bytes();

    // A fixed seed makes the random cutting the same on every run.
    std::mt19937 rng(7);
    const std::vector<std::pair<const char*, std::vector<qsizetype>>> cuttings = [&] {
        std::vector<qsizetype> whole{stream.size()};
        std::vector<qsizetype> single(static_cast<size_t>(stream.size()), 1);
        std::vector<qsizetype> random;
        for (qsizetype left = stream.size(); left > 0;) {
            const qsizetype n =
                std::min<qsizetype>(left, std::uniform_int_distribution<qsizetype>(1, 40)(rng));
            random.push_back(n);
            left -= n;
        }
        return std::vector<std::pair<const char*, std::vector<qsizetype>>>{
            {"whole", whole}, {"byte at a time", single}, {"random chunks", random}};
    }();
    for (const auto& [name, chunks] : cuttings) {
        SCOPED_TRACE(name);
        const std::vector<RxFrame> frames = assemble(stream, chunks);
        ASSERT_EQ(frames.size(), all.size());
        for (size_t i = 0; i < all.size(); ++i) {
            SCOPED_TRACE(all[i].name);
            expectFrame(frames[i], all[i].frame);
        }
    }
}

} // namespace
