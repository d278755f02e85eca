/*
 * Exercises the router layer from field splitting and speed rounding, through choosing between
 * decoded position text and the console clock, up to RouteMessage writing into recording sinks.
 * The fixtures pin the process time zone to America/Chicago, so the sample line's 12:51:06 UTC fix
 * reads as 07:51:06 local time. RouterTest builds one Router over its settings, a manual clock,
 * the vehicle table and a single RecordingSinks used in all three sink roles. The members the
 * router uses are declared before it, so they are already constructed when it is.
 */
#include "rx/Router.h"

#include "QStringPrinter.h"
#include "RecordingSinks.h"
#include "ScopedTimeZone.h"
#include "board/VehicleTable.h"
#include "config/AppSettings.h"
#include "core/ManualClock.h"
#include "rx/FrameAssembler.h"

#include <gtest/gtest.h>

namespace mapvale {
namespace {

using namespace Qt::StringLiterals;
using test::RecordingSinks;
using test::ScopedTimeZone;

// A class 9 unit's line: fix at 12:51:06 UTC on 24 Oct 2011, 10 knots at
// 95.3 degrees, odometer 110816 feet, input byte 5.
const QByteArray kLine9 = QByteArrayLiteral(
    "00300>GPRMC,125106,A,3854.5087,N,07726.4523,W,10.0,95.3,241011,#0001B0E0\x05,,");

// Unit 300 (0x01, 0x2C) with h5 zero; h6 is the byte hasPositionText checks for '@' on type 1
// reports.
RxHeaderBytes routedHeader(quint8 h1, quint8 h4, quint8 h6 = 0) {
    return {0, h1, 0x01, 0x2C, h4, 0x00, h6};
}

// --- GetField ------------------------------------------------------------

TEST(GetField, TakesTheTextBeforeTheNthDelimiter) {
    struct Case {
        QByteArray text;
        int n;
        QByteArray delimiter;
        QByteArray field;
    };
    // Fields count from 1, so n = 3 on "a,b,c," gives "c". A field needs its closing delimiter, so
    // "a,b,c" has no third field. An n of 0 or less, an empty delimiter or too few delimiters all
    // give empty, and bytes such as 0xFF pass through unchanged.
    const Case cases[] = {
        {"a,b,c,", 1, ",", "a"},  {"a,b,c,", 3, ",", "c"},
        {"a,b,c,", 4, ",", ""},   {"a,b,c", 3, ",", ""},
        {"a,b,c", 2, ",", "b"},   {",,", 1, ",", ""},
        {",,", 2, ",", ""},       {",,", 3, ",", ""},
        {"", 1, ",", ""},         {"abc", 1, ",", ""},
        {"a,b,", 0, ",", ""},     {"a,b,", -1, ",", ""},
        {"a::b::", 2, "::", "b"}, {"a::b:", 2, "::", ""},
        {"a,b,", 1, "", ""},      {"x\xFF,\x80,", 2, ",", "\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.text.toStdString() << " n=" << c.n);
        EXPECT_EQ(GetField(c.text, c.n, c.delimiter), c.field);
    }
}

// --- The board's speed ---------------------------------------------------

TEST(SpeedTextToInteger, HalvesGoToTheEvenNeighbour) {
    // Halves round to the even integer, so 11.5 and 12.5 both give 12; other fractions round to
    // the nearest integer. Empty text, non-numeric text and values beyond qint16, such as 40000,
    // give 0.
    const std::pair<const char16_t*, qint16> cases[] = {
        {u"11.5", 12}, {u"12.5", 12},  {u"0.5", 0},   {u"1.5", 2},       {u"2.5", 2},
        {u"0.57", 1},  {u"115.", 115}, {u"1.15", 1},  {u"9999", 9999},   {u"0", 0},
        {u"", 0},      {u"fast", 0},   {u"40000", 0}, {u"32767", 32767},
    };
    for (const auto& [text, speed] : cases) {
        SCOPED_TRACE(QString::fromUtf16(text).toStdString());
        EXPECT_EQ(speedTextToInteger(QString::fromUtf16(text)), speed);
    }
}

// --- Where the report fields come from ----------------------------------

TEST(HasPositionText, MessageType5OrType1WithAnAt) {
    // The type is the high nibble of h4. Any type 5 counts whatever h6 holds, type 1 counts only
    // when h6 is '@', and other types never count.
    EXPECT_TRUE(hasPositionText(routedHeader(0x99, 0x50)));
    EXPECT_TRUE(hasPositionText(routedHeader(0x99, 0x5F, 'x')));
    EXPECT_TRUE(hasPositionText(routedHeader(0x99, 0x10, '@')));
    EXPECT_FALSE(hasPositionText(routedHeader(0x99, 0x10, 'A')));
    EXPECT_FALSE(hasPositionText(routedHeader(0x99, 0x20, '@')));
    EXPECT_FALSE(hasPositionText(routedHeader(0x99, 0x00)));
}

class ReportFieldsTest : public ::testing::Test {
protected:
    ScopedTimeZone m_zone{"America/Chicago"};
    // A local QDateTime, shown in the fields as 21:05:09 and 03/14/26.
    const QDateTime m_now{QDate(2026, 3, 14), QTime(21, 5, 9)}; // the console's local clock
};

TEST_F(ReportFieldsTest, PositionTextOrConsoleClock) {
    struct Case {
        const char* what;
        RxHeaderBytes bytes;
        QByteArray text;
        ReportFields expected;
    };
    // 12:51:06 UTC on 24 Oct 2011 is 07:51:06 in Chicago daylight time. 10 knots is 11.507803 mph,
    // which is cut to "11.5" and rounded half-even to 12, and 95.3 degrees is "E  ".
    ReportFields decoded; // kLine9 as every class sees it
    decoded.time = u"07:51:06"_s;
    decoded.date = u"10/24/11"_s;
    decoded.location = u"N38*54.5087 : W077*26.4523"_s;
    decoded.heading = u"E  "_s;
    decoded.speed = 12;
    decoded.textFlag = true;
    decoded.longitude = u"-077*26.4523"_s;
    decoded.latitude = u"38*54.5087"_s;
    // Only the inputs and mileage vary by class. The odometer 0x0001B0E0 = 110816 feet gives "20"
    // miles where the class carries mileage, and "0" otherwise.
    const auto with = [&decoded](const QString& inputs, const QString& mileage) {
        ReportFields f = decoded;
        f.inputs = inputs;
        f.mileage = mileage;
        return f;
    };
    const auto consoleClock = [this] {
        ReportFields f;
        f.time = u"21:05:09"_s;
        f.date = u"03/14/26"_s;
        return f;
    };
    const auto undecodable = [](const QString& inputs) {
        ReportFields f;
        f.textFlag = true;
        f.inputs = inputs;
        return f;
    };
    // The type digit is h4's last decimal digit, not its low nibble: 0x53 = 83 gives "3", 0x11 =
    // 17 gives "7" and 0x52 = 82 gives "2". A rejected class 9 line leaves the inputs empty, while
    // classes 8 and 10 still take the digit.
    const Case cases[] = {
        {"class 9 type 5: input mask from the line", routedHeader(0x99, 0x50), kLine9,
         with(u"5"_s, u"20"_s)},
        {"class 9 type 1 with @", routedHeader(0x99, 0x13, '@'), kLine9, with(u"5"_s, u"20"_s)},
        {"class 8 type 5: the type digit, no mileage", routedHeader(0x88, 0x53), kLine9,
         with(u"3"_s, u"0"_s)},
        {"class 10 type 1 with @: the type digit", routedHeader(0xA9, 0x11, '@'), kLine9,
         with(u"7"_s, u"0"_s)},
        {"class 11 type 5: mileage", routedHeader(0xB9, 0x50), kLine9, with(u"0"_s, u"20"_s)},
        {"class 9 type 1 without @: console clock", routedHeader(0x99, 0x10, 'A'), kLine9,
         consoleClock()},
        {"class 9 type 0: console clock", routedHeader(0x99, 0x07), QByteArray(), consoleClock()},
        {"class 9 type 5, rejected line", routedHeader(0x99, 0x50), QByteArray(),
         undecodable(u""_s)},
        {"class 10 type 5, rejected line", routedHeader(0xA9, 0x53), QByteArray(),
         undecodable(u"3"_s)},
        {"class 8 type 5, no fix in the line", routedHeader(0x88, 0x52),
         QByteArrayLiteral("00300>GPRMC,,V,,,,,,,\x01,,"), undecodable(u"2"_s)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ReportFields f = buildReportFields(c.bytes, c.text, m_now);
        EXPECT_EQ(f.time, c.expected.time);
        EXPECT_EQ(f.date, c.expected.date);
        EXPECT_EQ(f.location, c.expected.location);
        EXPECT_EQ(f.heading, c.expected.heading);
        EXPECT_EQ(f.speed, c.expected.speed);
        EXPECT_EQ(f.field8, c.expected.field8);
        EXPECT_EQ(f.textFlag, c.expected.textFlag);
        EXPECT_EQ(f.inputs, c.expected.inputs);
        EXPECT_EQ(f.longitude, c.expected.longitude);
        EXPECT_EQ(f.latitude, c.expected.latitude);
        EXPECT_EQ(f.mileage, c.expected.mileage);
    }
}

// --- Routing -------------------------------------------------------------

class RouterTest : public ::testing::Test {
protected:
    RouterTest() {
        m_settings.M1On = u"1on"_s;
        m_settings.M1Off = u"1off"_s;
        m_settings.M2On = u"2on"_s;
        m_settings.M2Off = u"2off"_s;
        m_settings.M3On = u"3on"_s;
        m_settings.M3Off = u"3off"_s;
        m_settings.M4On = u"4on"_s;
        m_settings.M4Off = u"4off"_s;
        m_settings.M5On = u"5on"_s;
        m_settings.M5Off = u"5off"_s;
    }

    static RxFrame frame(const RxHeaderBytes& bytes, const QByteArray& text = {},
                         bool accepted = false) {
        RxFrame f;
        f.RxHeader = bytes;
        f.text = text;
        f.textAccepted = accepted;
        return f;
    }

    ScopedTimeZone m_zone{"America/Chicago"};
    AppSettings m_settings;
    ManualClock m_clock{QDateTime(QDate(2026, 3, 14), QTime(21, 5, 9))};
    VehicleTable m_vehicles;
    RecordingSinks m_sinks;
    Router m_router{m_settings, m_clock, m_vehicles, m_sinks, m_sinks, m_sinks};
};

TEST_F(RouterTest, OnlyClasses8To10ReachTheBoard) {
    // h1 = class x 16 + 9 with h4 0x11, an emergency. Only classes 8 to 10 produce a row and the
    // emergency call.
    for (int messageClass = 0; messageClass < 16; ++messageClass) {
        SCOPED_TRACE(messageClass);
        m_sinks.clear();
        m_router.RouteMessage(
            frame(routedHeader(static_cast<quint8>(messageClass * 16 + 9), 0x11)));
        const bool decoded = messageClass >= 8 && messageClass <= 10;
        EXPECT_EQ(m_sinks.rows.size(), decoded ? 1 : 0);
        EXPECT_EQ(m_sinks.calls, decoded ? QStringList{u"emergency 300"_s} : QStringList());
    }
}

TEST_F(RouterTest, PositionReportTakesTheFixTimeAndAnswersTheQueue) {
    // For an accepted class 9 type 5 line, the decoded fix replaces the console clock, and the
    // report is answered with a queue call but no beep.
    m_router.RouteMessage(frame(routedHeader(0x99, 0x50), kLine9, true));
    EXPECT_EQ(m_sinks.calls, QStringList{u"queue 300"_s});
    ASSERT_EQ(m_sinks.rows.size(), 1);
    EXPECT_EQ(m_sinks.rows.first(), u"300\n07:51:06\n10/24/11\nStatus 0\n1on\n2off\n3on\n4off\n"
                                    u"5off\nN38*54.5087 : W077*26.4523\nE   12"_s);
}

TEST_F(RouterTest, PlainStatusTakesTheConsoleClockAndBeeps) {
    // 61 seconds past 21:05:09 is 21:06:10, which shows the row reads the clock at routing time.
    m_clock.advance(61'000);
    m_router.RouteMessage(frame(routedHeader(0x99, 0x07)));
    EXPECT_EQ(m_sinks.calls, QStringList{u"beep"_s});
    ASSERT_EQ(m_sinks.rows.size(), 1);
    EXPECT_EQ(m_sinks.rows.first(),
              u"300\n21:06:10\n03/14/26\nStatus 7\n1off\n2off\n3off\n4off\n5off\n\n "_s);
}

TEST_F(RouterTest, RejectedLineStillSetsTheTextFlag) {
    // The assembler passes the rejected line's bytes on as not accepted.
    m_router.RouteMessage(frame(routedHeader(0x99, 0x50), kLine9, false));
    ASSERT_EQ(m_sinks.rows.size(), 1);
    // An unaccepted line is not decoded, so time, date, location and heading stay empty, while the
    // set textFlag still adds speed "0".
    EXPECT_EQ(m_sinks.rows.first(), u"300\n\n\nStatus 0\n1off\n2off\n3off\n4off\n5off\n\n 0"_s);
    EXPECT_EQ(m_sinks.calls, QStringList{u"queue 300"_s}); // no beep: it was a position report
}

} // namespace
} // namespace mapvale
