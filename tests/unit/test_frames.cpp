/*
 * Checks the transmit side: how a unit number becomes address bytes, how a console number becomes
 * the console byte, how command frames and the two text frame layouts are built, how the send date
 * and time are stamped, and how SendCommand and SendText queue frames on a TxQueue. Expected
 * frames are written as hex strings and compared through hexOf, so a mismatch shows the exact byte
 * that differs. The queue test runs on a ManualClock, so nothing reaches the port until the clock
 * is advanced.
 */
#include "core/ManualClock.h"
#include "events/ReportSinks.h"
#include "tx/Frames.h"
#include "tx/TxQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mapvale;

namespace {

// Gives upper-case hex pairs separated by spaces, e.g. bytes 0x01 0x18 become "01 18", the form
// the expected strings use.
std::string hexOf(const QByteArray& bytes) {
    return bytes.toHex(' ').toUpper().toStdString();
}

// The reverse of hexOf: QByteArray::fromHex skips characters that are not hex digits, so the
// spaces in "01 18" are ignored and two bytes result.
QByteArray bytesOf(const char* hexText) {
    return QByteArray::fromHex(QByteArray(hexText));
}

// 4660 is 0x1234, so the address bytes are 12 34; console "1" gives 0x18; HornHonk puts 0x40 in
// the fifth byte and the parameter 0 in the sixth.
TEST(CommandFrame, WorkedExampleHornHonkToUnit4660FromConsole1) {
    const UnitAddress address = EncodeAddress(4660);
    EXPECT_EQ(address.unit, QStringLiteral("4660"));
    EXPECT_EQ(hexOf(BuildCommandFrame(ConsoleByte(QStringLiteral("1")), address,
                                      CommandCode::HornHonk, 0)),
              "01 18 12 34 40 00 00");
}

TEST(EncodeAddress, SendsHighByteFirstAndKeepsTheUnitWithoutLeadingZeros) {
    struct Case {
        quint16 unitId;
        quint8 high;
        quint8 low;
        const char* unit;
    };
    // The values straddle the byte boundaries: 255 to 256 carries into the high byte, 32768 sets
    // its top bit and 65535 is the largest unit.
    const Case cases[] = {
        {0, 0x00, 0x00, "0"},         {1, 0x00, 0x01, "1"},         {18, 0x00, 0x12, "18"},
        {255, 0x00, 0xFF, "255"},     {256, 0x01, 0x00, "256"},     {4660, 0x12, 0x34, "4660"},
        {32768, 0x80, 0x00, "32768"}, {65535, 0xFF, 0xFF, "65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unitId);
        const UnitAddress address = EncodeAddress(c.unitId);
        EXPECT_EQ(address.high, c.high);
        EXPECT_EQ(address.low, c.low);
        EXPECT_EQ(address.unit.toStdString(), c.unit);
    }
}

TEST(ConsoleByte, PutsTheConsoleNumberInTheHighNibble) {
    struct Case {
        const char* consoleNum;
        quint8 expected;
    };
    // Console n from 1 to 15 goes in the high nibble over a fixed low nibble of 8, so 10 gives
    // 0xA8; surrounding spaces are trimmed.
    const Case cases[] = {
        {"1", 0x18},
        {"9", 0x98},
        {"10", 0xA8},
        {"12", 0xC8},
        {"15", 0xF8},
        {" 3 ", 0x38},
        // Not a console number: the default console 1.
        {"", 0x18},
        {"0", 0x18},
        {"16", 0x18},
        {"-2", 0x18},
        {"x", 0x18},
        {"1.5", 0x18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.consoleNum);
        EXPECT_EQ(ConsoleByte(QString::fromLatin1(c.consoleNum)), c.expected);
    }
}

TEST(CommandFrame, IsSevenBytesForEveryCommandAndHighBytesPassUnchanged) {
    struct Case {
        quint8 code;
        quint8 parameter;
        const char* expected;
    };
    // Console 15 and unit 65535 fill the header with 0xF8 FF FF, showing that bytes with the top
    // bit set come out unaltered.
    const Case cases[] = {
        {CommandCode::SelectCall, 0, "01 F8 FF FF 30 00 00"},
        {CommandCode::InterrogateStatus, 0, "01 F8 FF FF 20 00 00"},
        {CommandCode::HornHonk, 0, "01 F8 FF FF 40 00 00"},
        {CommandCode::PollGpsPosition, 0, "01 F8 FF FF 90 00 00"},
        {CommandCode::Tolvan, 1, "01 F8 FF FF C0 01 00"},
        {CommandCode::Tolvan, 0, "01 F8 FF FF C0 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const QByteArray frame = BuildCommandFrame(ConsoleByte(QStringLiteral("15")),
                                                   EncodeAddress(65535), c.code, c.parameter);
        EXPECT_EQ(frame.size(), kFrameHeaderLength);
        EXPECT_EQ(hexOf(frame), c.expected);
    }
}

TEST(Text4410Frame, CarriesTheHeaderAndExactlySixtyFourTextBytes) {
    const UnitAddress address = EncodeAddress(18);
    // The first two text bytes are 0xE9 and 0xFF, above 0x7F, to show that such bytes are carried
    // as they are.
    const QByteArray text = QByteArray(64, 'x').replace(0, 2, "\xE9\xFF");
    const QByteArray frame = BuildText4410Frame(0x18, address, text);
    ASSERT_EQ(frame.size(), 71);
    // 71 bytes are the 7-byte header plus 64 text bytes; the seventh header byte, 0x40, is 64.
    EXPECT_EQ(hexOf(frame.left(7)), "01 18 00 12 80 00 40");
    EXPECT_EQ(frame.mid(7), text);

    // A field given short or long is still sent as 64 bytes.
    EXPECT_EQ(BuildText4410Frame(0x18, address, "HELLO").mid(7),
              QByteArray("HELLO") + QByteArray(59, ' '));
    // A 70-byte field is cut to 64, so the frame is still 71 bytes.
    EXPECT_EQ(BuildText4410Frame(0x18, address, QByteArray(70, 'y')).size(), 71);
}

TEST(Text5510Frame, EndsWithTheSendDateOneSpaceAndTheSendTime) {
    const QDateTime sendTime(QDate(2026, 3, 14), QTime(15, 7, 42));
    const QByteArray frame = BuildText5510Frame(0xA8, EncodeAddress(4660), QByteArray(), sendTime);
    // 263 = 7 header bytes + a 240-byte space-padded text field + the 8-character date, one space
    // and the 7-character time.
    ASSERT_EQ(frame.size(), 263);
    EXPECT_EQ(hexOf(frame.left(7)), "01 A8 12 34 80 00 FF");
    EXPECT_EQ(frame.mid(7, 240), QByteArray(240, ' '));
    EXPECT_EQ(frame.mid(247).toStdString(), "03/14/26 03:07PM");
}

TEST(SendStamps, UseTwoDigitFieldsAndTheTwelveHourClock) {
    struct Case {
        QTime time;
        const char* expected;
    };
    // Hour 0 shows as 12AM, hour 12 as 12PM and hour 13 as 01PM.
    const Case times[] = {
        {QTime(0, 0), "12:00AM"},   {QTime(0, 59), "12:59AM"}, {QTime(9, 5), "09:05AM"},
        {QTime(11, 59), "11:59AM"}, {QTime(12, 0), "12:00PM"}, {QTime(12, 30), "12:30PM"},
        {QTime(13, 0), "01:00PM"},  {QTime(15, 7), "03:07PM"}, {QTime(23, 59), "11:59PM"},
    };
    for (const Case& c : times) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FormatSendTime(QDateTime(QDate(2026, 1, 1), c.time)).toStdString(), c.expected);
    }

    struct DateCase {
        QDate date;
        const char* expected;
    };
    // Only the last two digits of the year are kept, so 2000 gives "00".
    const DateCase dates[] = {
        {QDate(2026, 3, 14), "03/14/26"},
        {QDate(1999, 12, 31), "12/31/99"},
        {QDate(2000, 1, 5), "01/05/00"},
    };
    for (const DateCase& c : dates) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FormatSendDate(QDateTime(c.date, QTime(8, 0))).toStdString(), c.expected);
    }
}

// Counts operator messages only; the other alarms are ignored.
class NoticeCounter final : public AlarmSink {
public:
    void EmergencyAlarm(const QString&) override {}
    void AntennaAlarm(const QString&) override {}
    void ShowOperatorMessage(const QString&, const QString&) override { ++notices; }
    void Beep() override {}
    int notices = 0;
};

TEST(SendCommand, QueuesTheFrameForItsUnitAndReportsAFullQueue) {
    ManualClock clock;
    NoticeCounter alarms;
    std::vector<QByteArray> written;
    // The writer records every frame it is given and reports success, so each write can be checked
    // afterwards.
    TxQueue queue(
        clock,
        [&written](const QByteArray& bytes) {
            written.push_back(bytes);
            return true;
        },
        alarms, [](const QString& unit) { return QStringLiteral("ID ") + unit; }, [] { return 1; });

    const QByteArray command = bytesOf("01 18 12 34 40 00 00");
    ASSERT_TRUE(SendCommand(queue, command, QStringLiteral("4660")));
    EXPECT_EQ(queue.QueuePeek().frame, command);
    EXPECT_EQ(queue.QueuePeek().unit, QStringLiteral("4660"));
    EXPECT_TRUE(written.empty()) << "nothing goes to the port before the queue's tick";

    // After 1000 ms the queued command is the one frame that has been written.
    clock.advance(1000);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.front(), command);

    // Fills the queue with text frames until QueueNextFree passes kCapacity, after which both
    // SendCommand and SendText return false.
    while (queue.QueueNextFree() <= TxQueue::kCapacity)
        ASSERT_TRUE(SendText(queue, QByteArray(71, 't'), QStringLiteral("7")));
    EXPECT_FALSE(SendCommand(queue, command, QStringLiteral("4660")));
    EXPECT_FALSE(SendText(queue, QByteArray(71, 't'), QStringLiteral("7")));
}

} // namespace
