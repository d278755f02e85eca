/*
 * Drives the class 8 to 11 report decoders directly with hand-built header bytes and field sets,
 * then checks what lands in the recording sinks: the board row, the board id, and the beep, queue,
 * emergency, antenna and NAK calls. The fixture's decode step reads the header values, picks the
 * decoder by message class, and hands it one ReportContext that points the settings, the vehicle
 * table and a single RecordingSinks object at all three sink slots. The sinks accumulate across
 * calls, so table-driven cases clear them before each report. Later tests check the eleven-column
 * row layout, the input-mask labels, and how the vehicle table carries location, status and inputs
 * from one report to the next.
 */
#include "rx/ReportDecoders.h"

#include "QStringPrinter.h"
#include "RecordingSinks.h"
#include "board/VehicleTable.h"
#include "config/AppSettings.h"

#include <gtest/gtest.h>

namespace mapvale {
namespace {

using test::RecordingSinks;
using namespace Qt::StringLiterals;

// Expected call text for a negative acknowledgement from unit 300; it is compared verbatim, CR-LF
// included, against what the sinks record.
const QString kNak =
    QStringLiteral("notice [] Negative Acknowledgment Received\r\n(or No GPS Fix) for 300");

// Fields of a report that carried no position text: the console's clock.
ReportFields plainFields() {
    // Only time and date are set and textFlag stays false, so a row built from these fields
    // carries no speed and ends in " " rather than " 0".
    ReportFields f;
    f.time = QStringLiteral("21:05:09");
    f.date = QStringLiteral("03/14/26");
    return f;
}

// Fields of a decoded position report.
ReportFields positionFields(const QString& inputs) {
    // These values match what buildReportFields yields for the sample class 9 line in the router
    // tests; only the input mask varies per caller.
    ReportFields f;
    f.time = QStringLiteral("07:51:06");
    f.date = QStringLiteral("10/24/11");
    f.location = QStringLiteral("N38*54.5087 : W077*26.4523");
    f.heading = QStringLiteral("E  ");
    f.speed = 12;
    f.textFlag = true;
    f.inputs = inputs;
    f.longitude = QStringLiteral("-077*26.4523");
    f.latitude = QStringLiteral("38*54.5087");
    f.mileage = QStringLiteral("20");
    return f;
}

// The leading byte is zero. h2 and h3 form the unit number high byte first, so 0x01, 0x2C gives
// unit 300, the id in every expected row.
RxHeaderBytes header(quint8 h1, quint8 h2, quint8 h3, quint8 h4, quint8 h5 = 0, quint8 h6 = 0) {
    return {0, h1, h2, h3, h4, h5, h6};
}

class ReportDecoderTest : public ::testing::Test {
protected:
    // Each of the five inputs gets distinct on and off labels, so every input column in a row
    // shows which way its mask bit went.
    ReportDecoderTest() {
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

    // Hands one report to the decoder of the header's class.
    void decode(const RxHeaderBytes& bytes, const ReportFields& fields) {
        const HeaderValues values = readHeaderValues(bytes);
        // The same sinks object fills all three sink slots, so the calls and the row from one
        // report land in one recording.
        const ReportContext context{m_settings, m_vehicles, m_sinks, m_sinks, m_sinks};
        // A class without a decoder here fails the test instead of silently producing nothing.
        switch (values.messageClass) {
        case 8:
            DecodeReport8(values, fields, context);
            break;
        case 9:
            DecodeReport9(values, fields, context);
            break;
        case 10:
            DecodeReport10(values, fields, context);
            break;
        case 11:
            DecodeReport11(values, fields, context);
            break;
        default:
            FAIL() << "no decoder for class " << values.messageClass;
        }
    }

    AppSettings m_settings;
    VehicleTable m_vehicles;
    RecordingSinks m_sinks;
};

// --- Event tables --------------------------------------------------------

struct EventCase {
    quint8 h1;     // class in the high nibble
    quint8 h4;     // message type E (high nibble), type digit (last decimal digit)
    quint8 h5, h6; // report value N with the low nibble of h4
    // Selects positionFields over plainFields; for several types this decides whether a beep is
    // sent.
    bool withText;
    // Expected text of column 3, the status, of the resulting row.
    const char16_t* status;
    // Expected sink calls, in order.
    QStringList calls;
};

TEST_F(ReportDecoderTest, EveryEventRowSetsItsStatusAndActions) {
    const QString beep = QStringLiteral("beep");
    const QString queue = QStringLiteral("queue 300");
    const QString emergency = QStringLiteral("emergency 300");
    const QString antenna = QStringLiteral("antenna 300");
    // Worked value: h4 0x91 with h5 0x02 and h6 0x03 gives N = 0x10203 = 66051, and 0x9F, 0xFF,
    // 0xFF gives 0xFFFFF = 1048575. The "   " statuses for types 2 and 3 are the empty table's
    // default last status, as the last test in this file shows.
    const EventCase cases[] = {
        // Class 9.
        {0x99, 0x07, 0, 0, false, u"Status 7", {beep}},
        {0x99, 0x07, 0, 0, true, u"Status 7", {}},
        {0x99, 0x11, 0, 0, false, u"** EMERGENCY **", {emergency}},
        {0x99, 0x11, 0, 0, true, u"** EMERGENCY **", {emergency}},
        {0x99, 0x20, 0, 0, false, u"   ", {beep, queue}},
        {0x99, 0x20, 0, 0, true, u"   ", {queue}},
        {0x99, 0x30, 0, 0, false, u"   ", {kNak, queue}},
        {0x99, 0x40, 0, 0, false, u"Status 4", {beep}},
        {0x99, 0x50, 0, 0, false, u"Status 0", {beep, queue}},
        {0x99, 0x50, 0, 0, true, u"Status 0", {queue}},
        {0x99, 0x60, 0, 0, false, u"** ANTENNA ALERT **", {antenna}},
        {0x99, 0x70, 0, 0, false, u"Status 2", {beep}},
        {0x99, 0x80, 0, 0, false, u"Credit Card", {}},
        {0x99, 0x91, 0x02, 0x03, false, u"66051", {}},
        {0x99, 0x9F, 0xFF, 0xFF, false, u"1048575", {}},
        {0x99, 0x90, 0x00, 0x00, false, u"0", {}},
        {0x99, 0xA1, 0, 0, false, u"Clock In", {}},
        {0x99, 0xA2, 0, 0, false, u"Clock Out", {}},
        {0x99, 0xA3, 0, 0, false, u"Student ID Card", {}},
        {0x99, 0xA5, 0, 0, false, u"5", {}},
        {0x99, 0xA0, 0, 0, false, u"0", {}},
        {0x99, 0xB0, 0, 0, false, u"Status 6", {beep}},
        {0x99, 0xF0, 0, 0, false, u"Status 0", {beep}},
        // Class 8.
        {0x88, 0x07, 0, 0, false, u"Status 7", {beep}},
        {0x88, 0x07, 0, 0, true, u"Status 7", {}},
        {0x88, 0x11, 0, 0, false, u"** EMERGENCY **", {emergency}},
        {0x88, 0x20, 0, 0, false, u"   ", {beep, queue}},
        {0x88, 0x30, 0, 0, false, u"   ", {kNak, queue}},
        {0x88, 0x50, 0, 0, false, u"Status 0", {beep, queue}},
        {0x88, 0x60, 0, 0, false, u"Status 6", {beep}},
        {0x88, 0x80, 0, 0, false, u"Status 8", {beep}},
        {0x88, 0x91, 0x02, 0x03, false, u"Mileage = 66051", {}},
        {0x88, 0xA1, 0, 0, false, u"Status 1", {beep}},
        // Class 10: no beep in any case.
        {0xA9, 0x07, 0, 0, false, u"", {}},
        {0xA9, 0x11, 0, 0, false, u"** EMERGENCY **", {emergency}},
        {0xA9, 0x20, 0, 0, false, u"", {queue}},
        {0xA9, 0x30, 0, 0, false, u"Negative ACK", {kNak, queue}},
        {0xA9, 0x30, 0, 0, true, u"Negative ACK", {kNak, queue}},
        {0xA9, 0x50, 0, 0, false, u"", {queue}},
        {0xA9, 0x60, 0, 0, false, u"", {}},
        {0xA9, 0x91, 0x02, 0x03, false, u"", {}},
        {0xA9, 0xA1, 0, 0, false, u"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "H1 " << int(c.h1) << " H4 " << int(c.h4)
                                          << (c.withText ? " with text" : " without text"));
        m_sinks.clear();
        // This is h4's last decimal digit, for example 0x53 = 83 gives "3". Classes 8 and 10 take
        // this digit as their input mask, while class 9 position reports here carry the mask "5".
        const QString digit = QString::number(c.h4 % 10);
        decode(header(c.h1, 0x01, 0x2C, c.h4, c.h5, c.h6),
               c.withText ? positionFields(c.h1 == 0x99 ? QStringLiteral("5") : digit)
                          : plainFields());
        EXPECT_EQ(m_sinks.calls, c.calls);
        ASSERT_EQ(m_sinks.boardIds, QStringList{QStringLiteral("300")});
        // Every row must hold eleven columns before index 3 is read.
        ASSERT_EQ(m_sinks.lastRow().size(), 11);
        EXPECT_EQ(m_sinks.lastRow().at(3), QString::fromUtf16(c.status));
    }
}

TEST_F(ReportDecoderTest, Class11DoesNothing) {
    // Types that beep, queue or raise an alert in classes 8 to 10 produce no call and no row in
    // class 11, with or without position text.
    for (const int h4 : {0x11, 0x30, 0x50, 0x60, 0x07}) {
        decode(header(0xB9, 0x01, 0x2C, static_cast<quint8>(h4)),
               positionFields(QStringLiteral("1")));
        decode(header(0xB9, 0x01, 0x2C, static_cast<quint8>(h4)), plainFields());
    }
    EXPECT_TRUE(m_sinks.calls.isEmpty());
    EXPECT_TRUE(m_sinks.rows.isEmpty());
}

// --- Row layout ----------------------------------------------------------

TEST_F(ReportDecoderTest, RowsHoldElevenColumnsJoinedByLineFeeds) {
    struct Case {
        RxHeaderBytes bytes;
        ReportFields fields;
        QString row;
    };
    // Rows are eleven columns joined by line feeds: unit, time, date, status, five input labels,
    // location, then heading, a space and the speed. The speed appears only when textFlag is set,
    // so a plain report ends in " " and an undecodable position text ends in " 0".
    const Case cases[] = {
        // Class 9 with a position: the report's own time, inputs from the mask.
        {header(0x99, 0x01, 0x2C, 0x50), positionFields(QStringLiteral("5")),
         QStringLiteral("300\n07:51:06\n10/24/11\nStatus 0\n1on\n2off\n3on\n4off\n5off\n"
                        "N38*54.5087 : W077*26.4523\nE   12")},
        // Without: the console's time, no location yet, inputs all off, no speed.
        {header(0x99, 0x01, 0x2C, 0x07), plainFields(),
         QStringLiteral("300\n21:05:09\n03/14/26\nStatus 7\n1off\n2off\n3off\n4off\n5off\n\n ")},
        // Class 8: the five input columns stay empty.
        {header(0x88, 0x01, 0x2C, 0x53), positionFields(QStringLiteral("3")),
         QStringLiteral("300\n07:51:06\n10/24/11\nStatus 3\n\n\n\n\n\n"
                        "N38*54.5087 : W077*26.4523\nE   12")},
        // Class 10 with a position: the type digit is the mask.
        {header(0xA9, 0x01, 0x2C, 0x53), positionFields(QStringLiteral("3")),
         QStringLiteral("300\n07:51:06\n10/24/11\n\n1on\n2on\n3off\n4off\n5off\n"
                        "N38*54.5087 : W077*26.4523\nE   12")},
        // A position text that could not be decoded: empty fields, speed 0.
        {header(0x99, 0x01, 0x2C, 0x50),
         [] {
             // Default fields except for the text flag: the report had position text, but nothing
             // in it decoded.
             ReportFields f;
             f.textFlag = true;
             return f;
         }(),
         QStringLiteral("300\n\n\nStatus 0\n1off\n2off\n3off\n4off\n5off\n\n 0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.toStdString());
        m_sinks.clear();
        decode(c.bytes, c.fields);
        // Each report must yield exactly one row.
        ASSERT_EQ(m_sinks.rows.size(), 1);
        EXPECT_EQ(m_sinks.rows.first(), c.row);
    }
}

// Unit numbers are unsigned 16-bit values, so 0x80, 0x00 must give 32768 rather than a negative
// number. Type 0x11 is used because an emergency names the unit in its call.
TEST_F(ReportDecoderTest, UnitNumbersUseAllSixteenBits) {
    const std::pair<RxHeaderBytes, const char16_t*> cases[] = {
        {header(0x99, 0x00, 0x00, 0x11), u"0"},
        {header(0x99, 0x7F, 0xFF, 0x11), u"32767"},
        {header(0x99, 0x80, 0x00, 0x11), u"32768"},
        {header(0x99, 0xFF, 0xFF, 0x11), u"65535"},
    };
    for (const auto& [bytes, id] : cases) {
        SCOPED_TRACE(QString::fromUtf16(id).toStdString());
        m_sinks.clear();
        decode(bytes, plainFields());
        EXPECT_EQ(m_sinks.calls,
                  QStringList{QStringLiteral("emergency ") + QString::fromUtf16(id)});
        EXPECT_EQ(m_sinks.boardIds, QStringList{QString::fromUtf16(id)});
        EXPECT_EQ(m_sinks.lastRow().value(0), QString::fromUtf16(id));
    }
}

TEST_F(ReportDecoderTest, InputMaskBitsPickOnOrOffLabels) {
    // The mask is decimal text in which bit k-1 turns input k on. "5" is binary 101 and sets
    // inputs 1 and 3. "16" sets only input 5. "32" has only bit 5, beyond the five inputs, so all
    // five show off. Empty text counts as zero, while non-numeric text gives five empty labels.
    const std::pair<const char16_t*, QStringList> cases[] = {
        {u"5", {u"1on"_s, u"2off"_s, u"3on"_s, u"4off"_s, u"5off"_s}},
        {u"", {u"1off"_s, u"2off"_s, u"3off"_s, u"4off"_s, u"5off"_s}},
        {u"0", {u"1off"_s, u"2off"_s, u"3off"_s, u"4off"_s, u"5off"_s}},
        {u"31", {u"1on"_s, u"2on"_s, u"3on"_s, u"4on"_s, u"5on"_s}},
        {u"32", {u"1off"_s, u"2off"_s, u"3off"_s, u"4off"_s, u"5off"_s}}, // only five inputs
        {u"255", {u"1on"_s, u"2on"_s, u"3on"_s, u"4on"_s, u"5on"_s}},
        {u"16", {u"1off"_s, u"2off"_s, u"3off"_s, u"4off"_s, u"5on"_s}},
        {u"x", {u""_s, u""_s, u""_s, u""_s, u""_s}}, // not a mask: no labels
    };
    for (const auto& [inputs, labels] : cases) {
        SCOPED_TRACE(QString::fromUtf16(inputs).toStdString());
        EXPECT_EQ(inputLabels(QString::fromUtf16(inputs), m_settings), labels);
    }
}

// --- The vehicle table's memory ------------------------------------------

TEST_F(ReportDecoderTest, ReportsWithoutPositionShowWhatTheVehicleLastReported) {
    // Provisions unit 300 with a last location, the last status "Clock In" and the last inputs
    // "3", which turns inputs 1 and 2 on.
    m_vehicles.AddVehicle({QStringLiteral("300"),
                           QStringLiteral("Truck 3"),
                           {},
                           {},
                           QStringLiteral("N01*00.0000 : E002*00.0000"),
                           QStringLiteral("Clock In"),
                           QStringLiteral("3")});

    // An acknowledgement without position: previous status, location, inputs.
    decode(header(0x99, 0x01, 0x2C, 0x20), plainFields());
    // Type 2 (h4 0x20) carries no position, so the status, inputs and location all come from the
    // table entry rather than from the report.
    EXPECT_EQ(m_sinks.rows.last(),
              QStringLiteral("300\n21:05:09\n03/14/26\nClock In\n1on\n2on\n3off\n4off\n5off\n"
                             "N01*00.0000 : E002*00.0000\n "));

    // A position report updates what the table remembers.
    decode(header(0x99, 0x01, 0x2C, 0x80), positionFields(QStringLiteral("16")));
    // The class 9 type 8 report with position text stores its location, its mask "16" and its
    // status "Credit Card".
    EXPECT_EQ(m_vehicles.GetLastLocation(QStringLiteral("300")),
              QStringLiteral("N38*54.5087 : W077*26.4523"));
    EXPECT_EQ(m_vehicles.GetLastInputs(QStringLiteral("300")), QStringLiteral("16"));
    EXPECT_EQ(m_vehicles.GetLastStatusText(QStringLiteral("300")), QStringLiteral("Credit Card"));

    // Class 8 carries no inputs: the type digit it gets in their place is
    // not stored as the vehicle's mask.
    decode(header(0x88, 0x01, 0x2C, 0x07), plainFields());
    EXPECT_EQ(m_vehicles.GetLastInputs(QStringLiteral("300")), QStringLiteral("16"));
    EXPECT_EQ(m_vehicles.GetLastStatusText(QStringLiteral("300")), QStringLiteral("Status 7"));
    // The location column still shows the location stored from the class 9 report, because the
    // class 8 report carried none.
    EXPECT_EQ(m_sinks.lastRow().at(9), QStringLiteral("N38*54.5087 : W077*26.4523"));

    // Class 10 without position takes the stored inputs.
    decode(header(0xA9, 0x01, 0x2C, 0x60), plainFields());
    // Columns 4 to 8 are the input labels. The stored mask "16" turns on only input 5, even though
    // this class 10 report's type digit is 0.
    EXPECT_EQ(m_sinks.lastRow().mid(4, 5),
              (QStringList{u"1off"_s, u"2off"_s, u"3off"_s, u"4off"_s, u"5on"_s}));
}

TEST_F(ReportDecoderTest, WithoutProvisioningTheTableStaysAtItsDefaults) {
    // Unit 300 was never added, so nothing from this position report is kept. The plain report
    // that follows shows no location and all inputs off, and the table returns its default status
    // "   ".
    decode(header(0x99, 0x01, 0x2C, 0x80), positionFields(QStringLiteral("16")));
    decode(header(0x99, 0x01, 0x2C, 0x07), plainFields());
    EXPECT_EQ(m_sinks.lastRow().at(9), QString()); // no last location was kept
    EXPECT_EQ(m_sinks.lastRow().mid(4, 5),
              (QStringList{u"1off"_s, u"2off"_s, u"3off"_s, u"4off"_s, u"5off"_s}));
    EXPECT_EQ(m_vehicles.GetLastStatusText(QStringLiteral("300")), QStringLiteral("   "));
}

} // namespace
} // namespace mapvale
