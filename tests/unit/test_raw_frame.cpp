/*
 * Checks that BuildRawFrame turns up to six hexadecimal text boxes into a frame made of a 0x01
 * start byte and then one byte per box, and that one unreadable box stops the whole frame. A
 * result is read through accepted(), frame and refusal together: an accepted result carries the
 * seven bytes, while a refused one has an empty frame and a message naming the box.
 */
#include "tx/RawFrame.h"

#include <gtest/gtest.h>

#include <string>

using namespace mapvale;

namespace {

TEST(BuildRawFrame, SendsStartByteThenTheSixBoxesInOrder) {
    struct Case {
        QStringList boxes;
        const char* frame;
    };
    // Boxes that are empty or absent count as 00, so an empty list still gives seven bytes, and
    // {"18","12"} gives 01 18 12 followed by four zero bytes; a single digit such as "7" becomes
    // 07.
    const Case cases[] = {
        {{QStringLiteral("00"), QStringLiteral("00"), QStringLiteral("00"), QStringLiteral("00"),
          QStringLiteral("00"), QStringLiteral("00")},
         "01 00 00 00 00 00 00"},
        {{QStringLiteral("41"), QStringLiteral("00"), QStringLiteral("1B"), QString(),
          QStringLiteral("FF"), QStringLiteral("7")},
         "01 41 00 1B 00 FF 07"},
        // Lower case is read as upper case; blanks around the digits are ignored.
        {{QStringLiteral("ff"), QStringLiteral("a"), QStringLiteral(" 7 "), QStringLiteral("c8"),
          QStringLiteral("0"), QStringLiteral("80")},
         "01 FF 0A 07 C8 00 80"},
        {{}, "01 00 00 00 00 00 00"},
        {{QStringLiteral("18"), QStringLiteral("12")}, "01 18 12 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const RawFrameResult result = BuildRawFrame(c.boxes);
        // The refusal text is streamed into the failure so a wrongly refused case shows its
        // reason.
        ASSERT_TRUE(result.accepted()) << result.refusal.toStdString();
        EXPECT_EQ(result.frame.toHex(' ').toUpper().toStdString(), c.frame);
    }
}

TEST(BuildRawFrame, ABoxThatIsNotHexadecimalStopsTheSendAndIsNamed) {
    struct Case {
        int badBox; // 1 to 6
        QString text;
    };
    // Each text fails differently: "123" has too many digits for one byte, "1 2" has an inner
    // blank, and "-1" and "0x" carry characters that are not digits.
    const Case cases[] = {
        {3, QStringLiteral("G1")}, {1, QStringLiteral("123")}, {6, QStringLiteral("-1")},
        {2, QStringLiteral("0x")}, {4, QStringLiteral("1 2")}, {5, QStringLiteral(u"\u0661")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // All other boxes hold a valid "00", so only the box under test can cause the refusal;
        // badBox counts from 1, hence the minus one.
        QStringList boxes(kRawFrameBoxCount, QStringLiteral("00"));
        boxes[c.badBox - 1] = c.text;
        const RawFrameResult result = BuildRawFrame(boxes);
        EXPECT_FALSE(result.accepted());
        EXPECT_EQ(result.refusal,
                  QStringLiteral("Byte %1 Is Not A Hexadecimal Value").arg(c.badBox));
        EXPECT_TRUE(result.frame.isEmpty());
    }
}

TEST(BuildRawFrame, NamesTheFirstBadBoxAndRefusesASeventhBox) {
    const QStringList twoBad = {QStringLiteral("00"), QStringLiteral("ZZ"), QStringLiteral("00"),
                                QStringLiteral("QQ"), QStringLiteral("00"), QStringLiteral("00")};
    EXPECT_EQ(BuildRawFrame(twoBad).refusal, QStringLiteral("Byte 2 Is Not A Hexadecimal Value"));
    // Seven boxes are refused even though each one holds a valid value.
    EXPECT_FALSE(BuildRawFrame(QStringList(7, QStringLiteral("00"))).accepted());
}

} // namespace
