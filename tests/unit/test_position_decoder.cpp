#include "rx/PositionDecoder.h"

#include "QStringPrinter.h"
#include "ScopedTimeZone.h"

#include <gtest/gtest.h>

namespace mapvale {
namespace {

using test::ScopedTimeZone;

// A unit's line: "00300>" and the RMC fields from the sentence name through
// the date, then the unit's own tail (odometer, input byte, ",,").
QByteArray unitLine(const char* rmc, const QByteArray& tail) {
    return QByteArrayLiteral("00300>") + rmc + tail;
}

constexpr const char* kFix = "GPRMC,125106,A,3854.5087,N,07726.4523,W,10.0,95.3,241011";

// --- Speed ---------------------------------------------------------------

struct SpeedCase {
    const char* status;
    const char* knots;
    const char16_t* mph;
};

TEST(PositionSpeed, KnotsBecomeAFourCharacterMphText) {
    const SpeedCase cases[] = {
        {"A", "10.0", u"11.5"},  // 11.507803 cut to four characters
        {"A", "1.0", u"1.15"},   //
        {"A", "100", u"115."},   // the cut keeps the point
        {"A", "869.0", u"1000"}, //
        {"A", "0.45", u"0.51"},  // 0.5178... rounds to 1: shown as cut
        {"A", "0.1", u"0"},      // rounds to 0
        {"A", "0.4", u"0"},      //
        {"A", "0.435", u"0"},    // 0.50058... is cut to "0.50", which rounds to even 0
        {"A", "0.0", u"0"},      //
        {"A", "000.0", u"0"},    //
        {"A", "-3.0", u"0"},     // below a whole mile
        {"V", "10.0", u"0"},     // no valid fix: 0 whatever the field says
        {"V", "", u"0"},         //
        {"A", "", u""},          // no speed given: unknown, not 0
        {"A", "fast", u""},      //
        {"", "10.0", u"11.5"},   // only "V" means no fix
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " / " + c.knots);
        EXPECT_EQ(speedMphText(c.status, c.knots), QString::fromUtf16(c.mph));
    }
}

// --- Heading -------------------------------------------------------------

TEST(PositionHeading, WholeDegreesPickTheCompassPoint) {
    const std::pair<const char*, const char16_t*> cases[] = {
        {"0", u"N  "},   {"22.9", u"N  "},   {"23", u"NE "},  {"67.99", u"NE "},
        {"68", u"E  "},  {"112.5", u"E  "},  {"113", u"SE "}, {"157.9", u"SE "},
        {"158", u"S  "}, {"202.7", u"S  "},  {"203", u"SW "}, {"247.1", u"SW "},
        {"248", u"W  "}, {"292.99", u"W  "}, {"293", u"NW "}, {"337.9", u"NW "},
        {"338", u"N  "}, {"359.88", u"N  "}, {"360", u"N  "}, {"360.9", u"N  "},
        {"361", u""},    {"-0.5", u""},      {"-1", u""},     {"", u""},
        {"north", u""},  {"095.30", u"E  "},
    };
    for (const auto& [course, point] : cases) {
        SCOPED_TRACE(course);
        EXPECT_EQ(compassPoint(course), QString::fromUtf16(point));
    }
}

// --- Mileage -------------------------------------------------------------

TEST(PositionMileage, OdometerFeetBecomeWholeMiles) {
    const std::pair<QByteArray, const char16_t*> cases[] = {
        {"#0001B0E0", u"20"},     // 110816 feet
        {"#0001B0E0\x05", u"20"}, // the input byte may follow the digits
        {"#01000A40", u"3178"},   // exactly 3178 miles, no loss on the way
        {"#000014A0", u"1"},      // 5280 feet
        {"#0000149F", u"0"},      // one foot short
        {"#FFFFFFFF", u"813440"}, //
        {"#00000000", u"0"},      //
        {"X00110816", u"211"},    // without "#": decimal digits, same arithmetic
        {"X0011081A", u""},       // ... and only decimal digits
        {"#0001b0e0", u""},       // units send upper-case hexadecimal only
        {"#0001G0E0", u""},       //
        {"#0001B0E", u""},        // fewer than eight digits
        {"", u""},                // no odometer: unknown, not 0
    };
    for (const auto& [field, miles] : cases) {
        SCOPED_TRACE(field.toStdString());
        EXPECT_EQ(mileageFromOdometer(field), QString::fromUtf16(miles));
    }
}

// --- Time and date -------------------------------------------------------

struct FixTimeCase {
    const char* zone;
    const char* utcTime;
    const char* utcDate;
    QDate localDate;
    QTime localTime;
};

TEST(PositionTime, TheUtcFixIsConvertedOnceToLocalDateAndTime) {
    const FixTimeCase cases[] = {
        // Early UTC hours west of Greenwich: the local day is not always the
        // day before (00:30 on the 15th here).
        {"America/Chicago", "063000", "150399", {1999, 3, 15}, {0, 30, 0}},
        {"America/Chicago", "030000", "010321", {2021, 2, 28}, {21, 0, 0}},
        {"America/Chicago", "055959", "010100", {1999, 12, 31}, {23, 59, 59}},
        // Daylight saving time starts and ends.
        {"America/Chicago", "075959", "140321", {2021, 3, 14}, {1, 59, 59}},
        {"America/Chicago", "080000", "140321", {2021, 3, 14}, {3, 0, 0}},
        {"America/Chicago", "065959", "071121", {2021, 11, 7}, {1, 59, 59}},
        {"America/Chicago", "070000", "071121", {2021, 11, 7}, {1, 0, 0}},
        // Seconds are characters 5-6, whatever follows them.
        {"America/Chicago", "125106.600", "241011", {2011, 10, 24}, {7, 51, 6}},
        {"America/Chicago", "125106", "241011\x07", {2011, 10, 24}, {7, 51, 6}},
        // Two-digit years: 80..99 are 19yy, 00..79 are 20yy.
        {"America/Chicago", "120000", "010180", {1980, 1, 1}, {6, 0, 0}},
        {"America/Chicago", "120000", "010179", {2079, 1, 1}, {6, 0, 0}},
        // A leap second is the first second of the next minute.
        {"America/Chicago", "235960", "311216", {2016, 12, 31}, {18, 0, 0}},
        // East of Greenwich the local day can be the next one.
        {"Asia/Kolkata", "200000", "311219", {2020, 1, 1}, {1, 30, 0}},
        {"Asia/Kolkata", "182959", "280224", {2024, 2, 28}, {23, 59, 59}},
        {"Asia/Kolkata", "183000", "280224", {2024, 2, 29}, {0, 0, 0}},
        {"Europe/Helsinki", "005959", "270316", {2016, 3, 27}, {2, 59, 59}},
        {"Europe/Helsinki", "010000", "270316", {2016, 3, 27}, {4, 0, 0}},
        {"UTC", "000000", "290200", {2000, 2, 29}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.utcTime + " " + c.utcDate);
        const ScopedTimeZone zone(c.zone);
        const auto fix = localFixTime(c.utcTime, c.utcDate);
        ASSERT_TRUE(fix.has_value());
        EXPECT_EQ(fix->date(), c.localDate);
        EXPECT_EQ(fix->time(), c.localTime);
    }
}

TEST(PositionTime, ATimeOrDateThatCannotBeFormedGivesNoFix) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "241011"},       {"125106", ""},       {"240000", "241011"}, {"126000", "241011"},
        {"125161", "241011"}, {"1251", "241011"},   {"12a106", "241011"}, {"-12510", "241011"},
        {"125106", "310299"}, {"125106", "290221"}, {"125106", "001011"}, {"125106", "241311"},
        {"125106", "2410"},   {"125106", "24 011"},
    };
    const ScopedTimeZone zone("America/Chicago");
    for (const auto& [time, date] : cases) {
        SCOPED_TRACE(std::string(time) + " / " + date);
        EXPECT_FALSE(localFixTime(time, date).has_value());
    }
}

// --- The whole line ------------------------------------------------------

class DecodePositionTest : public ::testing::Test {
protected:
    ScopedTimeZone m_zone{"America/Chicago"};
};

TEST_F(DecodePositionTest, Class9LineGivesAllTenFields) {
    const auto p = DecodePosition(unitLine(kFix, ",#0001B0E0\x05,,"), 9);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->time, u"07:51:06");
    EXPECT_EQ(p->date, u"10/24/11");
    EXPECT_EQ(p->location, u"N38*54.5087 : W077*26.4523");
    EXPECT_EQ(p->heading, u"E  ");
    EXPECT_EQ(p->speed, u"11.5");
    EXPECT_EQ(p->longitude, u"-077*26.4523");
    EXPECT_EQ(p->latitude, u"38*54.5087");
    EXPECT_EQ(p->field8, u"");
    EXPECT_EQ(p->inputByte, u"5");
    EXPECT_EQ(p->mileage, u"20");
    EXPECT_EQ(p->toText(), u"07:51:06,10/24/11,N38*54.5087 : W077*26.4523,E  ,11.5,"
                           u"-077*26.4523,38*54.5087,,5,20,");
}

TEST_F(DecodePositionTest, ARealSentenceWithoutFix) {
    const auto p = DecodePosition(
        "00300>GPRMC,125106,V,3854.5087,N,07726.4523,W,0.0,0.0,241011,#0001B0E0\x05,,", 9);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->toText(), u"07:51:06,10/24/11,N38*54.5087 : W077*26.4523,N  ,0,-077*26.4523,"
                           u"38*54.5087,,5,20,");
}

TEST_F(DecodePositionTest, InputByteAndMileageDependOnTheClass) {
    struct Case {
        int messageClass;
        QByteArray tail;
        const char16_t* inputByte;
        const char16_t* mileage;
    };
    const Case cases[] = {
        {9, ",#0001B0E0\x05,,", u"5", u"20"},
        {11, ",#0001B0E0\x05,,", u"5", u"20"},
        {9, ",#0001B0E0,\x05,,", u"5", u"20"}, // the byte in a field of its own
        {9, QByteArray(",#0001B0E0\xFF,,"), u"255", u"20"},
        {9, QByteArray(",#0001B0E0\x80,,"), u"128", u"20"},
        {9, QByteArray(",#0001B0E0\0,,", 13), u"0", u"20"},
        {9, "\x05,,", u"5", u""}, // no odometer: mileage unknown
        {10, "\x1F,,", u"31", u"0"},
        {8, "\x1F,,", u"0", u"0"},           // class 8: always 0 and 0
        {8, ",#0001B0E0\x1F,,", u"0", u"0"}, //
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "class " << c.messageClass << " tail " << c.tail.toHex(' ').toStdString());
        const auto p = DecodePosition(unitLine(kFix, c.tail), c.messageClass);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->inputByte, QString::fromUtf16(c.inputByte));
        EXPECT_EQ(p->mileage, QString::fromUtf16(c.mileage));
        EXPECT_EQ(p->date, u"10/24/11"); // the input byte after the date is no part of it
    }
}

TEST_F(DecodePositionTest, HemispheresSignTheCoordinates) {
    struct Case {
        const char* rmc;
        const char16_t* location;
        const char16_t* latitude;
        const char16_t* longitude;
    };
    const Case cases[] = {
        {"GPRMC,125106,A,3354.5087,S,15112.3456,E,0.0,0.0,241011", u"S33*54.5087 : E151*12.3456",
         u"-33*54.5087", u"151*12.3456"},
        {"GPRMC,125106,A,0000.0000,N,00000.0000,E,0.0,0.0,241011", u"N00*00.0000 : E000*00.0000",
         u"00*00.0000", u"000*00.0000"},
        // A position that is not there stays unknown: no "N* : W*", no zero.
        {"GPRMC,125106,V,,,,,0.0,0.0,241011", u"", u"", u""},
        {"GPRMC,125106,A,3854.5087,N,,,0.0,0.0,241011", u"", u"38*54.5087", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rmc);
        const auto p = DecodePosition(unitLine(c.rmc, "\x01,,"), 9);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->location, QString::fromUtf16(c.location));
        EXPECT_EQ(p->latitude, QString::fromUtf16(c.latitude));
        EXPECT_EQ(p->longitude, QString::fromUtf16(c.longitude));
    }
}

TEST_F(DecodePositionTest, NoUsableFixGivesNothing) {
    const QByteArray lines[] = {
        "",                                    // the reader rejected the line
        ",,",                                  //
        unitLine("GPRMC,,V,,,,,,,", "\x01,,"), // receiver without a fix yet
        unitLine("GPRMC,125106,A,3854.5087,N,07726.4523,W,10.0,95.3,", "\x01,,"),
        unitLine("GPRMC,255106,A,3854.5087,N,07726.4523,W,10.0,95.3,241011", "\x01,,"),
        "00300>GPRMC,125106,A,3854.5087,N,07726.4523,W,10.0,95.3,241011", // no comma after the date
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_FALSE(DecodePosition(line, 9).has_value());
    }
}

} // namespace
} // namespace mapvale
