// The history as a log book: one sentence for every kind of event the
// console records, made from what is recorded with it.

#include "store/HistoryText.h"

#include "QStringPrinter.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace mapvale {
namespace {

using namespace Qt::StringLiterals;

// Every event shares one fixed time and the unit "4660"; the silent cases compare the heard time
// against this time to decide whether a date is shown.
HistoryEvent logEvent(const QString& kind, const QJsonObject& details = {}) {
    HistoryEvent made;
    made.time = QDateTime(QDate(2026, 12, 13), QTime(22, 15, 0));
    made.unit = u"4660"_s;
    made.kind = kind;
    made.details = details;
    return made;
}

// Fills the report fields the sentence reads. The class and type in the details never reach the
// sentence, but they return in the Recorded line and in the exported file.
HistoryEvent logReport(const QString& status, std::optional<GeoPoint> place,
                       std::optional<double> mph, const QString& heading) {
    HistoryEvent made = logEvent(u"report"_s, {{u"class"_s, 9}, {u"type"_s, 4}});
    made.status = status;
    made.position = place;
    made.speedMph = mph;
    made.heading = heading;
    return made;
}

// The id, kind, state, try and tries are the fields every command sentence draws on.
HistoryEvent logCommand(const QString& kind, const QString& state, int tryNumber, int tries,
                        const QJsonObject& more = {}) {
    QJsonObject details{{u"id"_s, 7},
                        {u"kind"_s, kind},
                        {u"state"_s, state},
                        {u"try"_s, tryNumber},
                        {u"tries"_s, tries}};
    // QJsonObject::insert replaces an existing key, so the entries in `more` can override a
    // default as well as add text or type.
    for (auto it = more.begin(); it != more.end(); ++it)
        details.insert(it.key(), it.value());
    return logEvent(u"command"_s, details);
}

// Takes the event by value and returns the changed copy, so it can wrap another builder's result
// in place.
HistoryEvent logWithRaw(HistoryEvent made, const QByteArray& raw) {
    made.raw = raw;
    return made;
}

HistoryEvent logPlaced(HistoryEvent made, const GeoPoint& place) {
    made.position = place;
    return made;
}

TEST(HistoryText, EveryKindReadsAsASentence) {
    // Worked numbers: 0.742667° × 60 = 44.56′ and 0.978667° × 60 = 58.72′, which give N39°44.56′
    // W104°58.72′ in the expected sentences.
    const GeoPoint denver{39.742667, -104.978667};
    // Reports: 25.5 mph × 1.609 ≈ 41 km/h, and the padded heading "W  " is trimmed to W. 0.1 mph
    // reads as stopped. -33.86 reads S with 0.86 × 60 = 51.60′, and 0.0833 × 60 ≈ 4.998 rounds to
    // 05.00′ with its leading zero.
    const struct {
        const char* what;
        // A row kept without its report is read from the columns array: index 3 gives the status
        // and index 9 the place, so it reads "Status 3 at Main St". An emergency names the place
        // it was last placed at, or says no position is known.
        HistoryEvent event;
        // An acknowledgement shows 130 open seconds as 2 min 10 s, and leaves the span out when it
        // is 1e300 or absent. A queued command shows no try, and a sent one shows "try n of m". A
        // text detail on a sent command adds "not written (text)". A command that is not
        // responding counts its tries, and a refused one quotes the console's text.
        QString sentence;
        // A tx event counts its four space-separated hex pairs as 4 bytes, and a frame event
        // counts its 9 raw bytes. The antenna sentence is fixed and ignores the recorded text. A
        // notice joins caption and text and turns the line break into a space. A heard time on the
        // event's own day shows only the clock time, and an earlier day adds the date. An unknown
        // kind reads as "kind: text" and serves as its own caption.
        QString kind;
    } cases[] = {
        {"report with place, speed and heading", logReport(u"Status 4"_s, denver, 25.5, u"W  "_s),
         u"Status 4 at N39°44.56′ W104°58.72′, 41 km/h W"_s, u"Report"_s},
        {"report standing still", logReport(u"Clock In"_s, denver, 0.1, u"N  "_s),
         u"Clock In at N39°44.56′ W104°58.72′, stopped"_s, u"Report"_s},
        {"report without a place", logReport(u"Status 2"_s, std::nullopt, std::nullopt, {}),
         u"Status 2"_s, u"Report"_s},
        {"report south and east, minutes padded", logReport({}, GeoPoint{-33.86, 151.0833}, {}, {}),
         u"Report at S33°51.60′ E151°05.00′"_s, u"Report"_s},
        {"row kept without its report",
         logEvent(u"report"_s,
                  {{u"columns"_s,
                    QJsonArray{u"4660"_s, u"22:15:00"_s, u"12/13/26"_s, u"Status 3"_s, u"Off"_s,
                               u"Off"_s, u"Off"_s, u"Off"_s, u"Off"_s, u"Main St"_s, u"10"_s}}}),
         u"Status 3 at Main St"_s, u"Report"_s},
        {"emergency where last placed", logPlaced(logEvent(u"emergency"_s), denver),
         u"EMERGENCY raised at N39°44.56′ W104°58.72′"_s, u"Emergency"_s},
        {"emergency with no place known", logEvent(u"emergency"_s),
         u"EMERGENCY raised; no position known"_s, u"Emergency"_s},
        {"acknowledged by another desk",
         logEvent(u"ack"_s, {{u"by"_s, u"desk-2"_s}, {u"openSeconds"_s, 130}}),
         u"Emergency acknowledged by desk-2 after 2 min 10 s"_s, u"Acknowledged"_s},
        {"acknowledged, a span no console wrote",
         logEvent(u"ack"_s, {{u"by"_s, u"desk-2"_s}, {u"openSeconds"_s, 1e300}}),
         u"Emergency acknowledged by desk-2"_s, u"Acknowledged"_s},
        {"acknowledged here, how long unknown", logEvent(u"ack"_s, {{u"by"_s, u"this console"_s}}),
         u"Emergency acknowledged by this console"_s, u"Acknowledged"_s},
        {"command queued", logCommand(u"horn"_s, u"queued"_s, 0, 3), u"Horn Honk queued"_s,
         u"Command"_s},
        {"command sent", logCommand(u"horn"_s, u"sent"_s, 2, 3), u"Horn Honk sent, try 2 of 3"_s,
         u"Command"_s},
        {"command try not written",
         logCommand(u"stun"_s, u"sent"_s, 1, 3, {{u"text"_s, u"port closed"_s}}),
         u"Stun Tolvan sent, try 1 of 3: not written (port closed)"_s, u"Command"_s},
        {"command acknowledged", logCommand(u"horn"_s, u"answered"_s, 1, 3, {{u"type"_s, 2}}),
         u"Horn Honk: Acknowledged after try 1 of 3"_s, u"Command"_s},
        {"command refused by the unit",
         logCommand(u"poll-gps"_s, u"answered"_s, 2, 3, {{u"type"_s, 3}}),
         u"Poll GPS Position: Refused by the unit after try 2 of 3"_s, u"Command"_s},
        {"command not responding", logCommand(u"interrogate"_s, u"not-responding"_s, 3, 3),
         u"Interrogate Status: not responding after 3 tries"_s, u"Command"_s},
        {"command refused by the console",
         logCommand(u"text-4410"_s, u"refused"_s, 0, 0,
                    {{u"text"_s, u"Line 2 Is Longer Than 16 Characters"_s}}),
         u"Text Message 4410 refused by the console: Line 2 Is Longer Than 16 Characters"_s,
         u"Command"_s},
        {"antenna fault", logEvent(u"antenna"_s, {{u"text"_s, u"4660 has a faulty antenna"_s}}),
         u"GPS antenna disconnected or faulty: check the antenna is connected to the unit"_s,
         u"Antenna fault"_s},
        {"silent", logEvent(u"silent"_s, {{u"heard"_s, u"2026-12-13T22:05:00"_s}}),
         u"Not heard since 22:05:00"_s, u"Silent"_s},
        {"silent since the day before",
         logEvent(u"silent"_s, {{u"heard"_s, u"2026-12-12T23:55:00"_s}}),
         u"Not heard since 2026-12-12 23:55:00"_s, u"Silent"_s},
        {"port opened",
         logEvent(u"port"_s, {{u"state"_s, u"open"_s}, {u"port"_s, u"/dev/ttyS0"_s}}),
         u"Serial port /dev/ttyS0 opened"_s, u"Serial port"_s},
        {"port lost",
         logEvent(u"port"_s, {{u"state"_s, u"lost"_s},
                              {u"port"_s, u"/dev/ttyUSB0"_s},
                              {u"reason"_s, u"the device was unplugged"_s}}),
         u"Serial port /dev/ttyUSB0 lost: the device was unplugged"_s, u"Serial port"_s},
        {"frame sent", logEvent(u"tx"_s, {{u"hex"_s, u"99 01 2C 50"_s}}),
         u"Frame of 4 bytes sent to the radio"_s, u"Frame sent"_s},
        {"frame with no row",
         logWithRaw(logEvent(u"frame"_s), QByteArray("\x01\x2C\x80\x00\x00\x0D$GP", 9)),
         u"Frame of 9 bytes received that put no row on the board"_s, u"Other frame"_s},
        {"board cleared", logEvent(u"board-cleared"_s), u"Status board cleared"_s,
         u"Board cleared"_s},
        {"console message",
         logEvent(u"message"_s, {{u"text"_s, u"Connected to the broker at mqtt://hq:1883."_s}}),
         u"Connected to the broker at mqtt://hq:1883."_s, u"Console message"_s},
        {"notice",
         logEvent(u"notice"_s,
                  {{u"caption"_s, u"Broker"_s}, {u"text"_s, u"The broker\nis away."_s}}),
         u"Broker: The broker is away."_s, u"Notice"_s},
        {"kind of a newer console", logEvent(u"geofence"_s, {{u"text"_s, u"left the yard"_s}}),
         u"geofence: left the yard"_s, u"geofence"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HistoryText::sentence(c.event), c.sentence);
        EXPECT_EQ(HistoryText::kindCaption(c.event.kind), c.kind);
    }
}

TEST(HistoryText, PlacesRoundToHundredthsOfAMinuteAndDurationsReadShort) {
    // 59.9999′ rounds up into the next degree, never to 60.00′.
    EXPECT_EQ(HistoryText::place(GeoPoint{10.9999999, -0.0000001}), u"N11°00.00′ E0°00.00′"_s);
    // 0.5 × 60 = 30.00′ under S, and 0.99 × 60 = 59.4 gives 179°59.40′.
    EXPECT_EQ(HistoryText::place(GeoPoint{-0.5, 179.99}), u"S0°30.00′ E179°59.40′"_s);
    // Zero parts drop out: 60 s reads "1 min", 3600 reads "1 h", and 3900 = 3600 + 300 reads "1 h
    // 5 min". A negative span reads as 0 s.
    const struct {
        qint64 seconds;
        QString text;
    } durations[] = {{0, u"0 s"_s},          {45, u"45 s"_s},  {60, u"1 min"_s},
                     {130, u"2 min 10 s"_s}, {3600, u"1 h"_s}, {3900, u"1 h 5 min"_s},
                     {-3, u"0 s"_s}};
    for (const auto& d : durations)
        EXPECT_EQ(HistoryText::duration(d.seconds), d.text) << d.seconds;
}

// The frame and everything recorded stay out of the sentence and are in
// the details and the exported line.
TEST(HistoryText, FrameAndRecordedDetailsAreInTheDetailsAndTheFile) {
    // The frame is 6 bytes plus the 11 characters of text, 17 in all. The literal is split after
    // \x0D because a hex escape takes every hex digit after it and would swallow the zeros that
    // follow.
    HistoryEvent made = logWithRaw(logReport(u"Status 4"_s, GeoPoint{39.5, -104.5}, 10.0, u"E  "_s),
                                   QByteArray("\x01\x12\x34\x90\x00\x0D"
                                              "00300>GPRMC",
                                              17));
    const QString sentence = HistoryText::sentence(made);
    EXPECT_FALSE(sentence.contains(u"01 12"_s));
    const QString details = HistoryText::details(made);
    // The details begin with the sentence and a line break, and the lines checked below come after
    // it.
    EXPECT_TRUE(details.startsWith(sentence + u'\n'));
    EXPECT_TRUE(details.contains(u"Frame: 01 12 34 90 00 0D 30 30"_s)) << details.toStdString();
    // Bytes that are not printable text show as dots in the frame text line.
    EXPECT_TRUE(details.contains(u"Frame text: ..4...00300>GPRMC"_s)) << details.toStdString();
    EXPECT_TRUE(details.contains(u"Recorded: {\"class\":9,\"type\":4}"_s)) << details.toStdString();
    // The position also appears as raw degrees with six decimals.
    EXPECT_TRUE(details.contains(u"(39.500000, -104.500000)"_s));

    // Worked numbers: 10 mph × 1.609 ≈ 16 km/h, and 0.5° × 60 gives 30.00′ for both coordinates.
    // The literal below is split wherever a hex escape is followed by a hex digit.
    const QByteArray line = historyCsvLine(made);
    // The fields are: the time with milliseconds, the unit, the kind caption, and the quoted
    // sentence. Then come the latitude, the negative longitude with a leading apostrophe, the
    // speed with one decimal, and the trimmed heading. Last are the status, the recorded JSON with
    // its quotes doubled inside a quoted field, and the frame in hex. The line ends in CR LF.
    EXPECT_EQ(line, QByteArray("2026-12-13 22:15:00.000,4660,Report,\"Status 4 at N39\xC2\xB0"
                               "30.00\xE2\x80\xB2 W104\xC2\xB0"
                               "30.00\xE2\x80\xB2, 16 km/h E\","
                               "39.500000,'-104.500000,10.0,E,Status 4,"
                               "\"{\"\"class\"\":9,\"\"type\"\":4}\","
                               "01 12 34 90 00 0D 30 30 33 30 30 3E 47 50 52 4D 43\r\n"));
    // The header's first columns name the first four fields of each line.
    EXPECT_TRUE(historyCsvHeader().startsWith("Time,Vehicle,Kind,Event,"));
}

} // namespace
} // namespace mapvale
