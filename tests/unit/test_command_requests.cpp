/*
 * Tests the pure request builders that turn operator input into serial frames. CheckUnitId decides
 * whether a unit ID is accepted and which refusal text is given. BuildUnitCommand and the two text
 * builders rely on that check and return a FrameRequest, which is either accepted (frame bytes,
 * normalized unit, padded lines) or refused (refusal text with an empty frame). The text builders
 * encode one ISO-8859-1 byte per character, count characters rather than UTF-16 units, and pad
 * each line with spaces to a fixed width. Frames are compared as spaced hex so that a failure
 * shows the bytes.
 */
#include "tx/CommandRequests.h"
#include "tx/Frames.h"

#include <gtest/gtest.h>

#include <string>

using namespace mapvale;

namespace {

// Uppercase hex bytes separated by spaces, e.g. "01 18 12 34".
std::string hex(const QByteArray& bytes) {
    return bytes.toHex(' ').toUpper().toStdString();
}

// The console number passed to most builders; the frames expected below depend on it.
const QString kConsole1 = QStringLiteral("1");

// Surrounding spaces and leading zeros are accepted. Text that looks numeric but is not a whole
// number from 0 to 65535 (a sign, a fraction, an exponent, too many digits) gets the range
// message. Anything else, including empty input, a lone "-" or ".", hex, inner spaces or commas,
// gets the not-a-number message. A 30-digit value is refused, not wrapped.
TEST(CheckUnitId, AcceptsWholeNumbersFrom0To65535AndRefusesTheRest) {
    struct Case {
        const char* text;
        // Accepted cases have an empty refusal string.
        int expectedUnit; // -1: refused
        const char* refusal;
    };
    const char* notANumber = "Vehicle ID Must Be A Number";
    const char* range = "Vehicle ID Must Be A Whole Number From 0 To 65535";
    const Case cases[] = {
        {"18", 18, ""},
        {"0018", 18, ""},
        {"00000000000000000018", 18, ""},
        {"0", 0, ""},
        {"00000", 0, ""},
        {"65535", 65535, ""},
        {" 42 ", 42, ""},
        {"65536", -1, range},
        {"99999", -1, range},
        {"123456789012345678901234567890", -1, range},
        {"-1", -1, range},
        {"-0", -1, range},
        {"+5", -1, range},
        {"1.5", -1, range},
        {"18.0", -1, range},
        {".5", -1, range},
        {"1e3", -1, range},
        {"", -1, notANumber},
        {"   ", -1, notANumber},
        {"abc", -1, notANumber},
        {"12a", -1, notANumber},
        {"0x12", -1, notANumber},
        {"1 8", -1, notANumber},
        {"-", -1, notANumber},
        {".", -1, notANumber},
        {"1,000", -1, notANumber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const UnitIdCheck check = CheckUnitId(QString::fromLatin1(c.text));
        if (c.expectedUnit < 0) {
            EXPECT_FALSE(check.unitId.has_value());
        } else {
            ASSERT_TRUE(check.unitId.has_value());
            EXPECT_EQ(*check.unitId, c.expectedUnit);
        }
        // Accepted IDs must come back with an empty refusal.
        EXPECT_EQ(check.refusal.toStdString(), c.refusal);
    }
}

TEST(CheckUnitId, DigitsOfOtherScriptsAreNotAUnitId) {
    // Arabic-Indic "18": a number to some readers, but not one the frame can carry.
    const UnitIdCheck check = CheckUnitId(QStringLiteral(u"\u0661\u0668"));
    EXPECT_FALSE(check.unitId.has_value());
    EXPECT_EQ(check.refusal, kUnitIdNotANumberMessage);
}

// Each of the six modes has its own frame. The unit ID 4660 appears as 12 34 in bytes 2 and 3, and
// the mode changes byte 4. Stun and Enable share byte 4 and differ only in byte 5. Neither of
// those two has a help key.
TEST(CommandModes, EachModeHasItsCaptionCommandAndHelpKey) {
    struct Case {
        int mode;
        const char* caption;
        const char* frame; // unit 4660, console 1
        const char* helpKey;
    };
    const Case cases[] = {
        {1, "Select Call 4410", "01 18 12 34 30 00 00", "~VEHICLENUM_SELECTCALL"},
        {2, "Interrogate Status", "01 18 12 34 20 00 00", "~VEHICLENUM_INTERROGATE"},
        {3, "Horn Honk", "01 18 12 34 40 00 00", "~VEHICLENUM_HORNHONK"},
        {4, "Poll GPS Position", "01 18 12 34 90 00 00", "~VEHICLENUM_POLLGPS"},
        {5, "Stun Tolvan", "01 18 12 34 C0 01 00", ""},
        {6, "Enable Tolvan", "01 18 12 34 C0 00 00", ""},
    };
    // The size check means the table lists every mode. FindCommandMode returns null just outside
    // the range, for 0 and 7.
    ASSERT_EQ(CommandModes().size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const CommandModeInfo* info = FindCommandMode(c.mode);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->caption.toStdString(), c.caption);
        EXPECT_EQ(info->helpKey.toStdString(), c.helpKey);

        const FrameRequest request = BuildUnitCommand(c.mode, QStringLiteral("4660"), kConsole1);
        ASSERT_TRUE(request.accepted()) << request.refusal.toStdString();
        EXPECT_EQ(hex(request.frame), c.frame);
        EXPECT_EQ(request.unit, QStringLiteral("4660"));
    }
    EXPECT_EQ(FindCommandMode(0), nullptr);
    EXPECT_EQ(FindCommandMode(7), nullptr);
}

// The frame holds the number, not the typed text, so "0018" and "18" build identical bytes, and
// the unit is reported as "18" (bytes 00 12).
TEST(BuildUnitCommand, LeadingZerosGiveTheSameFrameAndUnit) {
    const FrameRequest plain = BuildUnitCommand(3, QStringLiteral("18"), kConsole1);
    const FrameRequest padded = BuildUnitCommand(3, QStringLiteral("0018"), kConsole1);
    ASSERT_TRUE(padded.accepted());
    EXPECT_EQ(padded.frame, plain.frame);
    EXPECT_EQ(padded.unit, QStringLiteral("18"));
    EXPECT_EQ(hex(padded.frame), "01 18 00 12 40 00 00");
}

// Here the console setting is "12", and byte 1 differs from the 18 seen in the console "1" frames
// above.
TEST(BuildUnitCommand, UsesTheConsoleNumberSetting) {
    const FrameRequest request = BuildUnitCommand(2, QStringLiteral("1"), QStringLiteral("12"));
    EXPECT_EQ(hex(request.frame), "01 C8 00 01 20 00 00");
}

// A refusal leaves both frame and unit empty, whether it comes from the unit ID or from an unknown
// mode.
TEST(BuildUnitCommand, RefusalBuildsNoFrame) {
    struct Case {
        int mode;
        const char* unit;
        QString refusal;
    };
    const Case cases[] = {
        {3, "", kUnitIdNotANumberMessage},     {3, "ab", kUnitIdNotANumberMessage},
        {3, "70000", kUnitIdRangeMessage},     {3, "-4", kUnitIdRangeMessage},
        {7, "18", kUnknownCommandModeMessage}, {0, "18", kUnknownCommandModeMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        const FrameRequest request =
            BuildUnitCommand(c.mode, QString::fromLatin1(c.unit), kConsole1);
        EXPECT_FALSE(request.accepted());
        EXPECT_EQ(request.refusal, c.refusal);
        EXPECT_TRUE(request.frame.isEmpty());
        EXPECT_TRUE(request.unit.isEmpty());
    }
}

// Characters in ISO-8859-1 keep their code as the byte, and any other character becomes one "?".
// An emoji is a single character, and a lone surrogate becomes one "?". A base letter plus
// combining accent counts as one character when a composed form exists ("e" plus acute gives
// 0xE9). Without one, "q" plus accent stays two characters.
TEST(OperatorText, BecomesOneIso8859_1BytePerCharacter) {
    struct Case {
        QString text;
        QByteArray bytes;
        qsizetype characters;
    };
    const Case cases[] = {
        {QStringLiteral("Go to gate 4"), "Go to gate 4", 12},
        {QStringLiteral(u"Caf\u00e9"), "Caf\xE9", 4},
        {QStringLiteral(u"\u00ff\u00a0"), "\xFF\xA0", 2},
        // Outside ISO-8859-1: one "?" per character.
        {QStringLiteral(u"5 \u20ac"), "5 ?", 3},
        {QStringLiteral(u"\u65e5\u672c"), "??", 2},
        {QStringLiteral(u"ok \U0001F600"), "ok ?", 4}, // one character, two UTF-16 units
        // A combining accent joins its letter: one character, one byte.
        {QStringLiteral(u"Cafe\u0301"), "Caf\xE9", 4},
        // A combining mark with no composed form stays a character of its own.
        {QStringLiteral(u"q\u0301"), "q?", 2},
        {QString(QChar(0xD800)), "?", 1}, // a lone surrogate
        {QString(), QByteArray(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Comparing hex keeps bytes such as 0xE9 readable in a failure.
        EXPECT_EQ(hex(OperatorTextToBytes(c.text)), hex(c.bytes));
        EXPECT_EQ(CharacterCount(c.text), c.characters);
    }
}

// PadLine only adds spaces up to the width and never cuts, so seventeen characters stay seventeen.
// The width is counted in characters: an emoji plus fifteen spaces makes sixteen.
TEST(PadLine, AppendsSpacesUpToTheWidthInCharacters) {
    EXPECT_EQ(PadLine(QString(), 16), QString(16, u' '));
    EXPECT_EQ(PadLine(QStringLiteral("HELLO"), 16), QStringLiteral("HELLO") + QString(11, u' '));
    EXPECT_EQ(PadLine(QStringLiteral("0123456789ABCDEF"), 16), QStringLiteral("0123456789ABCDEF"));
    EXPECT_EQ(PadLine(QStringLiteral("0123456789ABCDEFG"), 16),
              QStringLiteral("0123456789ABCDEFG"));
    // A character outside the basic plane is two UTF-16 units but one character.
    EXPECT_EQ(CharacterCount(PadLine(QStringLiteral(u"\U0001F600"), 16)), 16);
}

// The frame is 71 bytes: a 7-byte header followed by four 16-byte lines. Missing lines become
// blank lines, so an empty list still gives 64 spaces.
TEST(BuildText4410, PadsFourLinesOfSixteenIntoTheTextField) {
    struct Case {
        const char* name;
        QStringList lines;
        QByteArray text;
    };
    const QByteArray sixteen = "0123456789ABCDEF";
    const Case cases[] = {
        {"five letters and three empty lines",
         {QStringLiteral("HELLO"), QString(), QString(), QString()},
         QByteArray("HELLO") + QByteArray(59, ' ')},
        {"all empty", {QString(), QString(), QString(), QString()}, QByteArray(64, ' ')},
        {"no lines at all", {}, QByteArray(64, ' ')},
        {"full lines sent unchanged",
         {QString::fromLatin1(sixteen), QString::fromLatin1(sixteen), QStringLiteral("x"),
          QString::fromLatin1(sixteen)},
         sixteen + sixteen + "x" + QByteArray(15, ' ') + sixteen},
        {"each line in its own sixteen",
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")},
         "A" + QByteArray(15, ' ') + "B" + QByteArray(15, ' ') + "C" + QByteArray(15, ' ') + "D" +
             QByteArray(15, ' ')},
        {"characters outside the set keep the line length",
         {QStringLiteral(u"\u20ac\U0001F600") + QString(14, u'.')},
         "??" + QByteArray(14, '.') + QByteArray(48, ' ')},
        {"a combining accent at a full line's start stays in its line",
         {QStringLiteral("0123456789ABCDEe"), QStringLiteral(u"\u0301")},
         "0123456789ABCDEe?" + QByteArray(15, ' ') + QByteArray(32, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameRequest request = BuildText4410(QStringLiteral("0018"), c.lines, kConsole1);
        ASSERT_TRUE(request.accepted()) << request.refusal.toStdString();
        ASSERT_EQ(request.frame.size(), 71);
        EXPECT_EQ(hex(request.frame.left(7)), "01 18 00 12 80 00 40");
        EXPECT_EQ(request.frame.mid(7).toStdString(), c.text.toStdString());
        // The reported unit is the normalized number, "18", not the typed "0018".
        EXPECT_EQ(request.unit, QStringLiteral("18"));
        ASSERT_EQ(request.paddedLines.size(), 4);
        for (const QString& line : request.paddedLines)
            EXPECT_EQ(CharacterCount(line), 16) << line.toStdString();
    }
}

// paddedLines holds the text exactly as sent, e.g. "HELLO" plus eleven spaces, and then three
// lines of sixteen spaces.
TEST(BuildText4410, PaddedLinesAreWhatTheBoxesShowAfterTheSend) {
    const FrameRequest request = BuildText4410(
        QStringLiteral("7"), {QStringLiteral("HELLO"), QString(), QString(), QString()}, kConsole1);
    EXPECT_EQ(request.paddedLines,
              (QStringList{QStringLiteral("HELLO           "), QString(16, u' '), QString(16, u' '),
                           QString(16, u' ')}));
}

// One refusal table shape shared by the 4410 and 5510 tests.
struct TextRefusalCase {
    const char* name;
    QString unit;
    QStringList lines;
    QString refusal;
};

// The unit ID is checked before the lines, so "x" with a too-long line is refused as not a number.
// Line numbers in the messages count from 1. A fifth line is refused even if it is short. A
// refusal leaves paddedLines empty as well as the frame.
TEST(BuildText4410, RefusesBadUnitIdsAndOverlongMessages) {
    const QString seventeen = QStringLiteral("0123456789ABCDEFG");
    const TextRefusalCase cases[] = {
        {"empty unit ID", QString(), {QStringLiteral("HI")}, kUnitIdNotANumberMessage},
        {"two digits and a letter",
         QStringLiteral("12a"),
         {QStringLiteral("HI")},
         kUnitIdNotANumberMessage},
        {"unit ID checked before the lines",
         QStringLiteral("x"),
         {seventeen},
         kUnitIdNotANumberMessage},
        {"unit ID too large", QStringLiteral("65536"), {}, kUnitIdRangeMessage},
        {"line too long",
         QStringLiteral("18"),
         {QString(), seventeen},
         QStringLiteral("Line 2 Is Longer Than 16 Characters")},
        {"too many lines",
         QStringLiteral("18"),
         {QString(), QString(), QString(), QString(), QStringLiteral("E")},
         QStringLiteral("Message Has More Than 4 Lines")},
    };
    for (const TextRefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameRequest request = BuildText4410(c.unit, c.lines, kConsole1);
        EXPECT_EQ(request.refusal, c.refusal);
        EXPECT_TRUE(request.frame.isEmpty());
        EXPECT_TRUE(request.paddedLines.isEmpty());
    }
}

// Two emoji plus fourteen "x" make 18 UTF-16 units but 16 characters, so the line fits. Each emoji
// is sent as a single "?".
TEST(BuildText4410, ALineLimitCountsCharactersNotCodeUnits) {
    // Sixteen characters, eighteen UTF-16 units: still one line.
    const QString line = QStringLiteral(u"\U0001F600\U0001F600") + QString(14, u'x');
    ASSERT_EQ(line.size(), 18);
    const FrameRequest request = BuildText4410(QStringLiteral("1"), {line}, kConsole1);
    ASSERT_TRUE(request.accepted()) << request.refusal.toStdString();
    EXPECT_EQ(request.frame.mid(7, 16), "??" + QByteArray(14, 'x'));
}

// The 263 bytes are a 7-byte header, six 40-character lines (240 bytes), and 16 bytes of
// month/day/two-digit-year, a space and a 12-hour time. 15:07:30 is shown as 03:07PM, without
// seconds. The unit ID 4660 appears as 12 34.
TEST(BuildText5510, SixLinesOfFortyThenDateSpaceAndTime) {
    const QDateTime sendTime(QDate(2026, 3, 14), QTime(15, 7, 30));
    struct Case {
        const char* name;
        QStringList lines;
        QByteArray linesField;
    };
    const QByteArray forty(40, '#');
    const Case cases[] = {
        {"all lines empty", {}, QByteArray(240, ' ')},
        {"first line only",
         {QStringLiteral("  Return to base")},
         QByteArray("  Return to base") + QByteArray(224, ' ')},
        {"full lines unchanged", QStringList(6, QString::fromLatin1(forty)), forty.repeated(6)},
        {"accented text",
         {QString(), QStringLiteral(u"\u00c0 bient\u00f4t")},
         QByteArray(40, ' ') + "\xC0 bient\xF4t" + QByteArray(31, ' ') + QByteArray(160, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameRequest request =
            BuildText5510(QStringLiteral("4660"), c.lines, QStringLiteral("10"), sendTime);
        ASSERT_TRUE(request.accepted()) << request.refusal.toStdString();
        ASSERT_EQ(request.frame.size(), 263);
        EXPECT_EQ(hex(request.frame.left(7)), "01 A8 12 34 80 00 FF");
        EXPECT_EQ(request.frame.mid(7, 240).toStdString(), c.linesField.toStdString());
        EXPECT_EQ(request.frame.mid(247).toStdString(), "03/14/26 03:07PM");
        EXPECT_EQ(request.unit, QStringLiteral("4660"));
        ASSERT_EQ(request.paddedLines.size(), 6);
        for (const QString& line : request.paddedLines)
            EXPECT_EQ(CharacterCount(line), 40);
    }
}

// "12.5" gets the range message, not the not-a-number message. A 41-character sixth line is
// refused, and so are seven lines even when all are empty.
TEST(BuildText5510, RefusesBadUnitIdsAndOverlongMessages) {
    const QDateTime sendTime(QDate(2026, 3, 14), QTime(9, 0));
    const QString fortyOne(41, u'w');
    const TextRefusalCase cases[] = {
        {"empty unit ID", QString(), {}, kUnitIdNotANumberMessage},
        {"fraction", QStringLiteral("12.5"), {}, kUnitIdRangeMessage},
        {"line too long",
         QStringLiteral("18"),
         {QString(), QString(), QString(), QString(), QString(), fortyOne},
         QStringLiteral("Line 6 Is Longer Than 40 Characters")},
        {"too many lines", QStringLiteral("18"), QStringList(7, QString()),
         QStringLiteral("Message Has More Than 6 Lines")},
    };
    for (const TextRefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameRequest request = BuildText5510(c.unit, c.lines, kConsole1, sendTime);
        EXPECT_EQ(request.refusal, c.refusal);
        EXPECT_TRUE(request.frame.isEmpty());
    }
}

} // namespace
