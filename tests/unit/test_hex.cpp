/*
 * Checks the hexadecimal helpers used for unit IDs. HexToDec2 and HexToDec4 turn upper-case hex
 * text into decimal text, or into an empty string when the text is not valid. HexDigitValue gives
 * the value of one digit, and DecToHexDigit turns a decimal value into a digit. The exhaustive
 * test ties the two-digit and four-digit readers to the same padded form of every 16-bit value.
 */
#include "tx/Hex.h"

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

struct HexCase {
    const char* text;
    const char* expected; // "" when the text is not hexadecimal
};

TEST(HexToDec2, ConvertsOneOrTwoUpperCaseDigits) {
    // Unlike HexToDec4, empty text reads as 0 here. One lower-case letter, blank or sign anywhere
    // empties the whole result.
    const HexCase cases[] = {
        {"8", "8"},
        {"18", "24"},
        {"A8", "168"},
        {"FF", "255"},
        {"0F", "15"},
        {"00", "0"},
        {"", "0"},
        {"F", "15"},
        {"9", "9"},
        // Three or more characters: only the last one counts.
        {"123", "3"},
        {"ABC", "12"},
        // Not hexadecimal: lower case, other letters, signs, blanks.
        {"a8", ""},
        {"8a", ""},
        {"G", ""},
        {"1G", ""},
        {"-1", ""},
        {" 1", ""},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HexToDec2(QString::fromLatin1(c.text)).toStdString(), c.expected);
    }
}

TEST(HexToDec4, ConvertsExactlyFourDigits) {
    // Only exactly four upper-case digits are read, so "1234" is 1·4096 + 2·256 + 3·16 + 4 = 4660.
    // Three, five or no characters, a lower-case letter or a G give an empty string.
    const HexCase cases[] = {
        {"FFFF", "65535"}, {"0000", "0"},     {"0012", "18"}, {"1234", "4660"},
        {"0001", "1"},     {"8000", "32768"}, {"FFF", ""},    {"12345", ""},
        {"", ""},          {"00a0", ""},      {"00G0", ""},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HexToDec4(QString::fromLatin1(c.text)).toStdString(), c.expected);
    }
}

TEST(HexToDec4, ReadsEveryUnitIdBackFromItsPaddedHexForm) {
    // The address encoding relies on this for every 16-bit unit ID.
    for (int value = 0; value <= 0xFFFF; ++value) {
        // arg with width 4, base 16 and a '0' fill pads, so 18 becomes "0012". toUpper is needed
        // because arg writes lower-case letters, which the readers refuse.
        const QString hex = QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
        // ASSERT stops at the first failing value instead of reporting up to 65,536 failures.
        ASSERT_EQ(HexToDec4(hex), QString::number(value)) << hex.toStdString();
        // The left pair is the high byte and the right pair the low byte, so for 0x1234 they read
        // 18 and 52.
        ASSERT_EQ(HexToDec2(hex.left(2)), QString::number(value >> 8)) << hex.toStdString();
        ASSERT_EQ(HexToDec2(hex.right(2)), QString::number(value & 0xFF)) << hex.toStdString();
    }
}

TEST(HexDigitValue, KnowsUpperCaseLettersAndWholeNumbers) {
    struct Case {
        const char* text;
        std::optional<int> expected;
    };
    // A single letter A to F gives 10 to 15, and any other text is read as a whole decimal number,
    // so "12" is 12 and "" is 0. "AB", "1.5", "-" and lower case give no value.
    const Case cases[] = {
        {"A", 10},
        {"C", 12},
        {"F", 15},
        {"", 0},
        {"7", 7},
        {"0", 0},
        {"12", 12},
        {"a", std::nullopt},
        {"f", std::nullopt},
        {"G", std::nullopt},
        {"-", std::nullopt},
        {"AB", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HexDigitValue(QString::fromLatin1(c.text)), c.expected);
    }
}

TEST(DecToHexDigit, TurnsTenToFifteenIntoLettersAndPassesAllElse) {
    // Only the exact texts "10" to "15" become letters; "16", "010" with its leading zero, and
    // empty text come back unchanged.
    const HexCase cases[] = {
        {"10", "A"},  {"12", "C"}, {"15", "F"},    {"7", "7"}, {"0", "0"},
        {"16", "16"}, {"9", "9"},  {"010", "010"}, {"", ""},   {"1", "1"},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecToHexDigit(QString::fromLatin1(c.text)).toStdString(), c.expected);
    }
}

} // namespace
