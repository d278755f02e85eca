// The manager's report over a span of history: distance, moving and
// stopped time, stops, status and silent time per vehicle and day; alarms
// and how fast they were acknowledged; what became of the commands.

#include "store/FleetReport.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace mapvale;
using namespace Qt::StringLiterals;

namespace {

// Local times, so that days and shifts do not depend on the zone the
// tests run in.
QDateTime at(int hour, int minute, int day = 14) {
    // The day defaults to the 14th, so at(0, 1, 15) is one minute past midnight on the following
    // day.
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute));
}

// Builds a "report" event; passing std::nullopt as place makes a report without a position.
HistoryEvent report(const QString& unit, const QDateTime& time, std::optional<GeoPoint> place,
                    double speedMph, const QString& status) {
    HistoryEvent event;
    event.time = time;
    event.unit = unit;
    event.kind = u"report"_s;
    event.position = place;
    event.speedMph = speedMph;
    event.status = status;
    return event;
}

// Builds any other kind of event, such as an alarm, acknowledgement or command. details carries
// the fields the report reads, such as "by" for who acknowledged, or a command's kind, state and
// type.
HistoryEvent event(const QString& unit, const QDateTime& time, const QString& kind,
                   const QJsonObject& details = {}) {
    HistoryEvent e;
    e.time = time;
    e.unit = unit;
    e.kind = kind;
    e.details = details;
    return e;
}

TEST(FleetReport, DistanceMovingStoppedStopsAndSilence) {
    QList<HistoryEvent> events;
    // 10:00-10:10 driving north, 0.01 degree a minute (about 67 km/h).
    for (int m = 0; m <= 10; ++m)
        events << report(u"101"_s, at(10, m), GeoPoint{39.0 + 0.01 * m, -105.0}, 40, u"Status 2"_s);
    // A bad fix far away and back: neither jump counts.
    events << report(u"101"_s, at(10, 10).addSecs(30), GeoPoint{49.0, -105.0}, 40, u"Status 2"_s);
    // 10:11-10:20 standing, 10:20-10:22 driving again.
    for (int m = 11; m <= 20; ++m)
        events << report(u"101"_s, at(10, m), GeoPoint{39.1, -105.0}, 0, u"Status 4"_s);
    // Covers ground from 39.10 to 39.11 at 40 mph, so the minute 10:20-10:21 counts as moving.
    events << report(u"101"_s, at(10, 21), GeoPoint{39.11, -105.0}, 40, u"Status 2"_s);
    // 0 mph in one place from 10:22 to 10:24: two minutes stopped, but too short to make a stop.
    events << report(u"101"_s, at(10, 22), GeoPoint{39.11, -105.0}, 0, u"Status 2"_s);
    events << report(u"101"_s, at(10, 24), GeoPoint{39.11, -105.0}, 0, u"Status 2"_s);
    // Silent for 40 minutes, then heard once more.
    events << report(u"101"_s, at(11, 4), GeoPoint{39.11, -105.0}, 0, u"Status 2"_s);
    // Another vehicle, on the next day too.
    events << report(u"77"_s, at(23, 59), std::nullopt, 0, u"Status 0"_s);
    // 77 reports without a place. The two-minute gap 23:59-00:01 is charged to the 14th, so the
    // 15th's day holds just this one report.
    events << report(u"77"_s, at(0, 1, 15), std::nullopt, 0, u"Status 0"_s);

    const FleetReport result = FleetReport::build(events);
    // Three vehicle days: 77 on the 14th, 77 on the 15th, and 101 on the 14th.
    ASSERT_EQ(result.days.size(), 3);
    // The order is numeric: "77" comes before "101", which a plain string comparison would put
    // first.
    EXPECT_EQ(result.days[0].unit, u"77"_s); // by unit number
    EXPECT_EQ(result.days[1].unit, u"77"_s);
    EXPECT_EQ(result.days[1].day, QDate(2026, 3, 15));
    EXPECT_EQ(result.days[0].stoppedSeconds, 120); // counted on the day it began

    const VehicleDay& day = result.days[2];
    EXPECT_EQ(day.unit, u"101"_s);
    // 0.01 degree of latitude along a meridian is about 1.112 km.
    const double step = FleetReport::distanceKm({39.0, -105.0}, {39.01, -105.0});
    EXPECT_NEAR(step, 1.112, 0.001);
    // Ten steps north, the step from 39.10 to the standing place (none: the
    // same place), one step at 10:21.
    EXPECT_NEAR(day.km, 11 * step, 0.01);
    // Two jumps: out to 49.0, and back to 39.1 at 10:11.
    EXPECT_EQ(day.jumpsLeftOut, 2);
    // 11 reports while driving, 1 bad fix, 10 standing, 3 at 39.11 and 1 after the silence make
    // 26; the bad fix counts as a report.
    EXPECT_EQ(day.reports, 26);
    EXPECT_EQ(day.firstReport, at(10, 0));
    EXPECT_EQ(day.lastReport, at(11, 4));
    // From 10:24 to 11:04. This gap is counted as silence, in neither moving nor stopped time.
    EXPECT_EQ(day.silentSeconds, 40 * 60);
    // Moving: 10:00-10:11 (the last minute reported 40 mph) and 10:20-10:22
    // (10:20-10:21 covered ground; 10:21-10:22 reported 40 mph).
    EXPECT_EQ(day.movingSeconds, 11 * 60 + 2 * 60);
    // Stopped time is 10:11-10:20 standing plus 10:22-10:24 at 0 mph.
    EXPECT_EQ(day.stoppedSeconds, 9 * 60 + 2 * 60);
    // Each gap in the status of the report that opened it: 10:11-10:21 in
    // Status 4; 10:00-10:11 and 10:21-10:24 in Status 2; not the silence.
    EXPECT_EQ(day.statusSeconds.value(u"Status 4"_s), 10 * 60);
    // The bad fix, which also reported Status 2, falls inside 10:10-10:11 and changes nothing
    // here.
    EXPECT_EQ(day.statusSeconds.value(u"Status 2"_s), 11 * 60 + 3 * 60);
    // One stop of nine minutes where it stood; the two minutes at 10:22 are
    // too short, and a silence ends a stop.
    ASSERT_EQ(day.stops.size(), 1);
    // The stop runs from the first standing report to the last one before moving, 10:11 to 10:20,
    // at the standing place.
    EXPECT_EQ(day.stops[0].from, at(10, 11));
    EXPECT_EQ(day.stops[0].to, at(10, 20));
    EXPECT_DOUBLE_EQ(day.stops[0].where.latitude, 39.1);
}

TEST(FleetReport, AlarmsAndTheTimeToAcknowledgeThemPerConsoleAndShift) {
    const QList<HistoryEvent> events{
        event(u"101"_s, at(10, 0), u"emergency"_s),
        event(u"101"_s, at(10, 0).addSecs(20), u"emergency"_s), // a repeat while open
        event(u"101"_s, at(10, 2), u"ack"_s, {{u"by"_s, u"desk-2"_s}}),
        event(u"202"_s, at(15, 0), u"emergency"_s),
        event(u"202"_s, at(15, 10), u"ack"_s, {{u"by"_s, u"this console"_s}}),
        event(u"303"_s, at(16, 0), u"emergency"_s),
        event(u"303"_s, at(16, 4), u"ack"_s, {{u"by"_s, u"desk-2"_s}}),
        event(u"404"_s, at(5, 0), u"emergency"_s), // still open
        event(u"55"_s, at(9, 0), u"antenna"_s),
        event(u"55"_s, at(9, 1), u"antenna-ack"_s, {{u"by"_s, u"this console"_s}}),
        event(u"66"_s, at(9, 5), u"ack"_s, {{u"by"_s, u"desk-2"_s}}), // raised before the span
    };
    const FleetReport result = FleetReport::build(events);
    // Five alarms: 101's repeat while open joins the first one, and 66's acknowledgement, with no
    // alarm in the span, makes none.
    ASSERT_EQ(result.alarms.size(), 5);
    // Alarms come in the order raised: 404 at 05:00, the antenna alarm at 09:00, then 101 at
    // 10:00.
    EXPECT_EQ(result.alarms[0].unit, u"404"_s);
    EXPECT_FALSE(result.alarms[0].acknowledged.isValid());
    // -1 marks an alarm never acknowledged within the span.
    EXPECT_EQ(result.alarms[0].secondsToAcknowledge, -1);
    EXPECT_EQ(result.alarms[1].kind, u"antenna"_s);
    // 09:00 to 09:01.
    EXPECT_EQ(result.alarms[1].secondsToAcknowledge, 60);
    EXPECT_EQ(result.alarms[2].by, u"desk-2"_s);
    // 10:00 to 10:02: timed from the first raise, not from the repeat at 10:00:20.
    EXPECT_EQ(result.alarms[2].secondsToAcknowledge, 120);

    // Only consoles that acknowledged something appear; 404's open alarm belongs to none.
    ASSERT_EQ(result.byConsole.size(), 2);
    EXPECT_EQ(result.byConsole[0].key, u"desk-2"_s);
    EXPECT_EQ(result.byConsole[0].acknowledged, 2);
    // desk-2 took 120 s for 101 and 240 s for 303. The median of two is their mean, 180, and the
    // worst is 240.
    EXPECT_EQ(result.byConsole[0].medianSeconds, 180);
    EXPECT_EQ(result.byConsole[0].worstSeconds, 240);
    EXPECT_EQ(result.byConsole[1].key, u"this console"_s);
    // "this console" took 600 s for 202, more than the 60 s it took for the antenna alarm.
    EXPECT_EQ(result.byConsole[1].worstSeconds, 600);

    // 404's shift, 22:00-06:00, has no row because its alarm was never acknowledged.
    ASSERT_EQ(result.byShift.size(), 2);
    EXPECT_EQ(result.byShift[0].key, u"06:00-14:00"_s);
    // 120 is 101's emergency alone; the antenna alarm's 60 s at 09:00 does not enter this median.
    EXPECT_EQ(result.byShift[0].medianSeconds, 120);
    EXPECT_EQ(result.byShift[1].key, u"14:00-22:00"_s);
    // 202 took 600 s and 303 took 240 s, so their median is (600 + 240) / 2 = 420.
    EXPECT_EQ(result.byShift[1].medianSeconds, 420);

    const struct {
        int hour;
        const char* shift;
    } shifts[] = {{6, "06:00-14:00"},
                  {13, "06:00-14:00"},
                  {22, "22:00-06:00"},
                  {3, "22:00-06:00"},
                  {14, "14:00-22:00"}};
    // Shift starts are given as hours. An hour equal to a start (6, 14 or 22) opens that shift,
    // and 03:30 falls in the shift that wraps past midnight.
    for (const auto& s : shifts)
        EXPECT_EQ(FleetReport::shiftOf(at(s.hour, 30), {6, 14, 22}), QString::fromLatin1(s.shift))
            << s.hour;
}

TEST(FleetReport, CommandsAreCountedByWhatBecameOfThem) {
    const auto command = [](const QString& unit, const QString& kind, const QString& state,
                            int type = -1) {
        QJsonObject details{{u"kind"_s, kind}, {u"state"_s, state}};
        if (type >= 0)
            details.insert(u"type"_s, type);
        // Every command is at the same time; only the kind, the state and, for answers, the type
        // differ.
        return event(unit, at(12, 0), u"command"_s, details);
    };
    const QList<HistoryEvent> events{
        command(u"101"_s, u"horn"_s, u"queued"_s),
        command(u"101"_s, u"horn"_s, u"sent"_s),
        command(u"101"_s, u"horn"_s, u"answered"_s, 2),
        command(u"101"_s, u"horn"_s, u"answered"_s, 3),
        command(u"101"_s, u"horn"_s, u"answered"_s, 5),
        command(u"101"_s, u"horn"_s, u"not-responding"_s),
        command(u"101"_s, u"stun"_s, u"refused"_s),
        command(u"122"_s, u"text-5510"_s, u"queued"_s), // under way: not counted
    };
    const FleetReport result = FleetReport::build(events);
    // 122's command was only queued and is still under way, so text-5510 gets no row.
    ASSERT_EQ(result.commands.size(), 2);
    const CommandCounts& horn = result.commands[0];
    EXPECT_EQ(horn.kind, u"horn"_s);
    // Each answer type goes to its own count: type 2 as acknowledged, 3 as refused by the unit, 5
    // as a report received. The queued and sent states count nothing.
    EXPECT_EQ(horn.acknowledged, 1);
    EXPECT_EQ(horn.refusedByUnit, 1);
    EXPECT_EQ(horn.reportReceived, 1);
    EXPECT_EQ(horn.notResponding, 1);
    EXPECT_EQ(result.commands[1].kind, u"stun"_s);
    // A "refused" state is counted apart from a refusal by the unit.
    EXPECT_EQ(result.commands[1].refused, 1);
}

// A made-up fortnight of three vehicles: driving, standing, silent spells,
// reports of one instant, reports without a place (some opening a day),
// jumps, status changes, stops across midnight, commands and alarms.
QList<HistoryEvent> madeUpHistory(quint32 seed, int days) {
    // The same seed gives the same events, so a failing seed can be replayed. Each of three units
    // starts within the first half hour of the 1st and reports until the midnight that ends the
    // last day.
    QRandomGenerator random(seed);
    QList<HistoryEvent> events;
    const QStringList statuses{u"Available"_s, u"En Route"_s, u"At Scene"_s};
    for (const QString& unit : {u"101"_s, u"102"_s, u"7"_s}) {
        QDateTime time = at(0, random.bounded(30), 1);
        const QDateTime end = at(0, 0, 1 + days);
        GeoPoint place{51.0 + random.bounded(100) / 1000.0, -1.0};
        QString status = statuses[0];
        bool driving = false;
        while (time < end) {
            // One roll per report picks the extras. Under 8 toggles driving, 8-11 changes status,
            // 40 is a far jump, 60-63 drops the place, and 70-77 add alarms, acknowledgements and
            // commands. Any other value adds nothing.
            const int pick = random.bounded(100);
            if (pick < 8)
                driving = !driving;
            if (pick >= 8 && pick < 12)
                status = statuses[random.bounded(statuses.size())];
            if (driving)
                place.latitude += 0.005 + random.bounded(10) / 1000.0;
            if (pick == 40)
                place.longitude += 3.0; // a fix no vehicle reaches
            std::optional<GeoPoint> where = place;
            // In the first 20 minutes of a day, every pick divisible by 3 also drops the place, so
            // some days open with a report without a place.
            const bool dayBegins = time.time() < QTime(0, 20);
            if ((pick >= 60 && pick < 64) || (dayBegins && pick % 3 == 0))
                where.reset();
            events << report(unit, time, where, driving ? 30.0 : 0.0, status);
            if (pick == 70)
                events << event(unit, time, u"emergency"_s);
            if (pick == 71 || pick == 72)
                events << event(unit, time, u"ack"_s, {{u"by"_s, u"Desk 2"_s}});
            if (pick == 73)
                events << event(unit, time, u"antenna"_s);
            if (pick == 74)
                events << event(unit, time, u"antenna-ack"_s);
            if (pick >= 75 && pick < 78)
                events << event(unit, time, u"command"_s,
                                {{u"kind"_s, pick == 75 ? u"poll"_s : u"horn"_s},
                                 {u"state"_s, pick == 77 ? u"not-responding"_s : u"answered"_s},
                                 {u"type"_s, 2}});
            // Sets the gap to the next report. Rolls 0-2 give 0 s (two reports at one instant),
            // 3-7 give 900 to 8099 s, 8-9 give six hours of silence, and the rest give 30 to 329
            // s.
            const int roll = random.bounded(100);
            const int seconds = roll < 3    ? 0
                                : roll < 8  ? 900 + random.bounded(7200)
                                : roll < 10 ? 6 * 3600
                                            : 30 + random.bounded(300);
            time = time.addSecs(seconds);
        }
    }
    // And one that stands across each midnight, then on the next day in
    // turn: drives off at once, stands on and drives later, stands all day,
    // or reports once.
    GeoPoint yard{52.0, 0.5};
    // Unit 9 stands in its yard at 23:52 and 23:58 on each day but the last. d % 4 then chooses
    // the pattern of the next day.
    for (int d = 1; d < days; ++d) {
        events << report(u"9"_s, at(23, 52, d), yard, 0, u"Available"_s)
               << report(u"9"_s, at(23, 58, d), yard, 0, u"Available"_s);
        QList<QPair<int, bool>> day; // minutes after midnight, driving from there
        switch (d % 4) {
        case 0:
            // Moves at 00:03 and 00:05 and stands at 00:07, so it drives off right after midnight.
            day = {{3, true}, {5, true}, {7, false}};
            break;
        case 1:
            // Stands at 00:03 and 00:09, moves at 00:14, and stands again at 00:16.
            day = {{3, false}, {9, false}, {14, true}, {16, false}};
            break;
        case 2:
            // A report every 7 minutes from 00:03 until before 23:50, never moving.
            for (int m = 3; m < 24 * 60 - 10; m += 7)
                day << QPair<int, bool>{m, false};
            break;
        default:
            day = {{3, false}};
            break;
        }
        for (const auto& [minute, driving] : day) {
            if (driving)
                yard.latitude += 0.02;
            events << report(u"9"_s, at(0, 0, d + 1).addSecs(minute * 60), yard,
                             driving ? 30.0 : 0.0, u"Available"_s);
        }
    }
    // A stable sort keeps events of one instant in the order they were made, so the history is the
    // same for a given seed. The ids then run 1, 2, ... in time order.
    std::stable_sort(events.begin(), events.end(),
                     [](const HistoryEvent& a, const HistoryEvent& b) { return a.time < b.time; });
    for (qsizetype i = 0; i < events.size(); ++i)
        events[i].id = i + 1;
    return events;
}

// The report of whole days [first, first + count) joined from each day's
// pieces (kept as CBOR and read back), as the store makes it.
FleetReport joinedReport(const QMap<QDate, QList<HistoryEvent>>& byDay, int first, int count,
                         const ReportSettings& settings, int* notJoined) {
    // Pieces are made with stopMinutes 0, so the stop length under test is applied only by the
    // joining builder.
    ReportSettings forPieces = settings;
    forPieces.stopMinutes = 0;
    FleetReportBuilder joined(settings);
    for (int d = first; d < first + count; ++d) {
        const QList<HistoryEvent> events = byDay.value(QDate(2026, 3, d));
        FleetReportBuilder pieces(forPieces);
        for (const HistoryEvent& e : events)
            pieces.add(e);
        for (const VehicleDayPiece& made : pieces.takePieces()) {
            // Each piece goes through CBOR and back before joining, so the joined report uses only
            // what the encoding keeps.
            const std::optional<VehicleDayPiece> piece = VehicleDayPiece::fromCbor(made.toCbor());
            EXPECT_TRUE(piece);
            // A piece that failed to decode has already failed the test and is skipped. For a
            // piece the builder will not join, that unit's raw events of the day are used instead.
            if (!piece || joined.addPiece(*piece))
                continue;
            // Counted so the test can check that this fallback ran at least once.
            ++*notJoined;
            for (const HistoryEvent& e : events)
                if (e.unit == piece->day.unit && (e.kind == u"report"_s || e.kind == u"command"_s))
                    joined.add(e);
        }
        // Alarms, acknowledgements and every other kind are added as events for each day, whether
        // or not its pieces joined.
        for (const HistoryEvent& e : events)
            if (e.kind != u"report"_s && e.kind != u"command"_s)
                joined.add(e);
    }
    return joined.finish();
}

// Compares every vehicle-day field, but alarms only by their times, shifts only by median, and
// commands by kind, acknowledged and not-responding counts. An ASSERT_EQ failing here returns from
// this helper only, and the caller checks HasFailure to stop.
void expectSameReport(const FleetReport& a, const FleetReport& b) {
    ASSERT_EQ(a.days.size(), b.days.size());
    for (qsizetype i = 0; i < a.days.size(); ++i) {
        const VehicleDay& x = a.days[i];
        const VehicleDay& y = b.days[i];
        SCOPED_TRACE((x.unit + u' ' + x.day.toString(Qt::ISODate)).toStdString());
        EXPECT_EQ(x.unit, y.unit);
        EXPECT_EQ(x.day, y.day);
        // EXPECT_DOUBLE_EQ accepts a difference of up to 4 ULPs, so sums added up in a different
        // grouping can still match.
        EXPECT_DOUBLE_EQ(x.km, y.km);
        EXPECT_EQ(x.movingSeconds, y.movingSeconds);
        EXPECT_EQ(x.stoppedSeconds, y.stoppedSeconds);
        EXPECT_EQ(x.silentSeconds, y.silentSeconds);
        EXPECT_EQ(x.statusSeconds, y.statusSeconds);
        EXPECT_EQ(x.firstReport, y.firstReport);
        EXPECT_EQ(x.lastReport, y.lastReport);
        EXPECT_EQ(x.reports, y.reports);
        EXPECT_EQ(x.jumpsLeftOut, y.jumpsLeftOut);
        ASSERT_EQ(x.stops.size(), y.stops.size());
        for (qsizetype s = 0; s < x.stops.size(); ++s) {
            EXPECT_EQ(x.stops[s].from, y.stops[s].from);
            EXPECT_EQ(x.stops[s].to, y.stops[s].to);
            EXPECT_DOUBLE_EQ(x.stops[s].where.latitude, y.stops[s].where.latitude);
            EXPECT_DOUBLE_EQ(x.stops[s].where.longitude, y.stops[s].where.longitude);
        }
    }
    ASSERT_EQ(a.alarms.size(), b.alarms.size());
    for (qsizetype i = 0; i < a.alarms.size(); ++i) {
        EXPECT_EQ(a.alarms[i].raised, b.alarms[i].raised);
        EXPECT_EQ(a.alarms[i].acknowledged, b.alarms[i].acknowledged);
        EXPECT_EQ(a.alarms[i].secondsToAcknowledge, b.alarms[i].secondsToAcknowledge);
    }
    ASSERT_EQ(a.byShift.size(), b.byShift.size());
    for (qsizetype i = 0; i < a.byShift.size(); ++i)
        EXPECT_EQ(a.byShift[i].medianSeconds, b.byShift[i].medianSeconds);
    ASSERT_EQ(a.commands.size(), b.commands.size());
    for (qsizetype i = 0; i < a.commands.size(); ++i) {
        EXPECT_EQ(a.commands[i].kind, b.commands[i].kind);
        EXPECT_EQ(a.commands[i].acknowledged, b.commands[i].acknowledged);
        EXPECT_EQ(a.commands[i].notResponding, b.commands[i].notResponding);
    }
}

// Uses three seeds of 12 days, three spans (all 12 days, the 2nd alone, and the 4th to the 9th)
// and two stop lengths. Each report built straight from a span's events must equal the one joined
// from its day pieces.
TEST(FleetReport, WholeDaysJoinedFromTheirPiecesReportAsTheEventsDo) {
    int notJoined = 0;
    for (const quint32 seed : {1u, 2u, 3u}) {
        const QList<HistoryEvent> events = madeUpHistory(seed, 12);
        QMap<QDate, QList<HistoryEvent>> byDay;
        for (const HistoryEvent& e : events)
            byDay[e.time.date()] << e;
        for (const auto& [first, count] : {std::pair{1, 12}, {2, 1}, {4, 6}}) {
            for (const int stopMinutes : {5, 30}) {
                SCOPED_TRACE(QStringLiteral("seed %1, days %2+%3, stops of %4 min")
                                 .arg(seed)
                                 .arg(first)
                                 .arg(count)
                                 .arg(stopMinutes)
                                 .toStdString());
                ReportSettings settings;
                settings.stopMinutes = stopMinutes;
                QList<HistoryEvent> span;
                // Days are appended in date order and each day is already in time order, so the
                // span stays sorted.
                for (int d = first; d < first + count; ++d)
                    span << byDay.value(QDate(2026, 3, d));
                expectSameReport(FleetReport::build(span, settings),
                                 joinedReport(byDay, first, count, settings, &notJoined));
                // Stops at the first failing combination of the eighteen, so a mismatch gives one
                // set of failures; this also skips the final notJoined check.
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
    EXPECT_GT(notJoined, 0) << "no day began without a place after one with a place";
}

TEST(FleetReport, APieceThatIsNotWhatWasWrittenIsRefused) {
    // Neither an empty input nor a lone byte decodes as a piece.
    EXPECT_FALSE(VehicleDayPiece::fromCbor(QByteArray()));
    EXPECT_FALSE(VehicleDayPiece::fromCbor(QByteArray::fromHex("a1")));
    FleetReportBuilder pieces;
    pieces.add(report(u"101"_s, at(10, 0), GeoPoint{51, -1}, 0, u"Available"_s));
    // A day with one report gives one piece, and its encoding is the known-good input.
    const QByteArray good = pieces.takePieces().value(0).toCbor();
    ASSERT_TRUE(VehicleDayPiece::fromCbor(good));
    // A good piece cut short by its last 3 bytes must be refused, not read as a shorter piece.
    EXPECT_FALSE(VehicleDayPiece::fromCbor(good.left(good.size() - 3)));
}

} // namespace
