// Replaying a span of the history: where each vehicle stood and in what
// state at any moment, the marks of what happened, and the replay's own
// clock at ×1 to ×120.

#include "core/ManualClock.h"
#include "store/FleetReport.h"
#include "store/ReplayPlayer.h"
#include "store/ReplayTimeline.h"
#include "unit/QStringPrinter.h"

#include <QJsonObject>
#include <QSignalSpy>

#include <algorithm>

#include <gtest/gtest.h>

using namespace mapvale;
using namespace Qt::StringLiterals;

namespace {

const QDateTime kStart(QDate(2026, 3, 14), QTime(9, 0), Qt::UTC);

QDateTime at(int minutes, int seconds = 0) {
    return kStart.addSecs(qint64(minutes) * 60 + seconds);
}
qint64 ms(int minutes, int seconds = 0) {
    return at(minutes, seconds).toMSecsSinceEpoch();
}

HistoryEvent report(const QString& unit, int minute, std::optional<GeoPoint> place,
                    std::optional<double> speedMph, const QString& status = u"Status 1"_s) {
    HistoryEvent event;
    event.time = at(minute);
    event.unit = unit;
    event.kind = u"report"_s;
    event.position = place;
    event.speedMph = speedMph;
    event.status = status;
    event.heading = u"N  "_s;
    return event;
}

HistoryEvent happened(const QString& unit, int minute, int second, const QString& kind,
                      QJsonObject details = {}) {
    HistoryEvent event;
    event.time = at(minute, second);
    event.unit = unit;
    event.kind = kind;
    event.details = std::move(details);
    return event;
}

// An hour of three vehicles: 300 drives north 1 km every two minutes at
// 30 km/h (18.64 mph), 301 stands and raises an emergency acknowledged
// 40 s later, 302 reports without speed and then goes silent for 20
// minutes, with an antenna fault nobody acknowledges.
QList<HistoryEvent> recordedHour() {
    QList<HistoryEvent> events;
    const double kmPerDegree = FleetReport::distanceKm({0.0, 0.0}, {1.0, 0.0});
    for (int minute = 0; minute <= 60; minute += 2) {
        const double lat = 39.5 + (minute / 2) / kmPerDegree;
        events << report(u"300"_s, minute, GeoPoint{lat, -104.9}, 30.0 / 1.609344);
        events << report(u"301"_s, minute, GeoPoint{39.6, -104.8}, 0.0,
                         minute >= 10 && minute < 20 ? u"** EMERGENCY **"_s : u"Status 1"_s);
        if (minute <= 20 || minute >= 40)
            events << report(u"302"_s, minute, GeoPoint{39.7 + minute * 0.001, -104.7},
                             std::nullopt);
    }
    events << happened(u"301"_s, 10, 0, u"emergency"_s);
    events << happened(u"301"_s, 10, 40, u"ack"_s,
                       {{u"by"_s, u"North desk"_s}, {u"openSeconds"_s, 40}});
    events << happened(u"302"_s, 5, 0, u"antenna"_s, {{u"text"_s, u"antenna"_s}});
    events << happened(u"300"_s, 30, 5, u"command"_s,
                       {{u"kind"_s, u"Poll GPS"_s}, {u"state"_s, u"answered"_s}});
    events << happened(u"300"_s, 29, 0, u"command"_s,
                       {{u"kind"_s, u"Poll GPS"_s}, {u"state"_s, u"sent"_s}});
    events << happened(
        {}, 45, 0, u"port"_s,
        {{u"state"_s, u"lost"_s}, {u"port"_s, u"/dev/ttyS0"_s}, {u"reason"_s, u"unplugged"_s}});
    // Ids in the order written; read back newest first, as the history is.
    for (qsizetype i = 0; i < events.size(); ++i)
        events[i].id = i + 1;
    std::reverse(events.begin(), events.end());
    return events;
}

TEST(ReplayTimeline, VehiclesStandWhereTheyReportedAndMoveOnlyAsTheirSpeedAllows) {
    const ReplayTimeline timeline(recordedHour(), at(0), at(60), {});
    EXPECT_EQ(timeline.units(), (QStringList{u"300"_s, u"301"_s, u"302"_s}));
    EXPECT_EQ(timeline.startMs(), ms(0));
    EXPECT_EQ(timeline.endMs(), ms(60));
    const double kmPerDegree = FleetReport::distanceKm({0.0, 0.0}, {1.0, 0.0});

    // On a report: its own place, not interpolated.
    ReplayState driving = timeline.stateAt(u"300"_s, ms(10));
    ASSERT_TRUE(driving.place);
    EXPECT_NEAR(driving.place->latitude, 39.5 + 5 / kmPerDegree, 1e-9);
    EXPECT_FALSE(driving.interpolated);
    EXPECT_EQ(driving.lastReportMs, ms(10));

    // Between reports: along the line at the speed reported (half way after
    // a minute at 30 km/h towards a place 1 km on), marked as such.
    driving = timeline.stateAt(u"300"_s, ms(11));
    ASSERT_TRUE(driving.place);
    EXPECT_NEAR(FleetReport::distanceKm({39.5 + 5 / kmPerDegree, -104.9}, *driving.place), 0.5,
                1e-3);
    EXPECT_TRUE(driving.interpolated);
    EXPECT_FALSE(driving.silent);

    // No speed reported: it stays where it was until the next report.
    const ReplayState still = timeline.stateAt(u"302"_s, ms(3));
    ASSERT_TRUE(still.place);
    EXPECT_DOUBLE_EQ(still.place->latitude, 39.702);
    EXPECT_FALSE(still.interpolated);

    // Before its first report a vehicle has no place; after its last it
    // stays at its last.
    EXPECT_FALSE(timeline.stateAt(u"300"_s, ms(0) - 1).place);
    EXPECT_NEAR(timeline.stateAt(u"300"_s, ms(60)).place->latitude, 39.5 + 30 / kmPerDegree, 1e-9);
}

TEST(ReplayTimeline, AlarmsAndSilenceAtEachMoment) {
    const ReplayTimeline timeline(recordedHour(), at(0), at(60), {});
    const struct {
        const char* unit;
        int minute;
        int second;
        bool emergency;
        bool antenna;
        bool silent;
    } cases[] = {
        {"301", 9, 59, false, false, false}, {"301", 10, 0, true, false, false},
        {"301", 10, 39, true, false, false}, {"301", 10, 40, false, false, false},
        {"302", 5, 0, false, true, false},   {"302", 5, 59, false, true, false},
        {"302", 6, 0, false, false, false},  {"302", 30, 0, false, false, false},
        {"302", 30, 1, false, false, true},  {"302", 39, 59, false, false, true},
        {"302", 40, 0, false, false, false},
    };
    for (const auto& c : cases) {
        const ReplayState state =
            timeline.stateAt(QString::fromLatin1(c.unit), ms(c.minute, c.second));
        SCOPED_TRACE(std::string(c.unit) + " at " + std::to_string(c.minute) + ":" +
                     std::to_string(c.second));
        EXPECT_EQ(state.emergency, c.emergency);
        EXPECT_EQ(state.antennaFault, c.antenna);
        EXPECT_EQ(state.silent, c.silent);
    }
    // A silent vehicle is not moved on towards the place it reports next.
    const ReplayState silent = timeline.stateAt(u"302"_s, ms(35));
    EXPECT_DOUBLE_EQ(silent.place->latitude, 39.72);
    EXPECT_FALSE(silent.interpolated);
}

TEST(ReplayTimeline, MarksInTimeOrderWithWhoAndWhat) {
    const ReplayTimeline timeline(recordedHour(), {}, {}, {});
    QStringList marks;
    for (const ReplayMark& mark : timeline.marks())
        marks << QDateTime::fromMSecsSinceEpoch(mark.ms, Qt::UTC).toString(u"mm:ss"_s) + u' ' +
                     mark.text;
    EXPECT_EQ(marks, (QStringList{
                         u"05:00 302: antenna fault"_s,
                         u"10:00 301: ** EMERGENCY ** (was Status 1)"_s,
                         u"10:00 301: emergency"_s,
                         u"10:40 301: emergency acknowledged by North desk after 40 s"_s,
                         u"20:00 301: Status 1 (was ** EMERGENCY **)"_s,
                         u"30:05 300: Poll GPS answered"_s,
                         u"45:00 Port /dev/ttyS0 lost: unplugged"_s,
                     }));
    // Without from and to, the span is the first and last event.
    EXPECT_EQ(timeline.startMs(), ms(0));
    EXPECT_EQ(timeline.firstEventMs(), ms(0));
    EXPECT_EQ(ReplayTimeline(recordedHour(), at(-30), at(60), {}).firstEventMs(), ms(0));
    EXPECT_EQ(timeline.endMs(), ms(60));
}

TEST(ReplayTimeline, StepsGoFromReportToReportAndMarkToMark) {
    const ReplayTimeline timeline(recordedHour(), at(0), at(60), {});
    EXPECT_EQ(timeline.nextMoment(ms(10)), ms(10, 40));
    EXPECT_EQ(timeline.nextMoment(ms(10, 40)), ms(12));
    EXPECT_EQ(timeline.nextMoment(ms(30), u"300"_s), ms(30, 5));
    EXPECT_EQ(timeline.previousMoment(ms(30, 5), u"300"_s), ms(30));
    EXPECT_EQ(timeline.previousMoment(ms(12)), ms(10, 40));
    EXPECT_EQ(timeline.nextMoment(ms(60)), ms(60));
    EXPECT_EQ(timeline.previousMoment(ms(0)), ms(0));
    // The track up to a moment, for the trail.
    EXPECT_EQ(timeline.track(u"300"_s, ms(10), ms(15)).size(), 3);
}

TEST(ReplayPlayer, PlaysAtItsSpeedOnTheClockAndStopsAtTheEnd) {
    ManualClock clock;
    ReplayPlayer player(clock);
    player.setSpan(ms(0), ms(60));
    EXPECT_EQ(player.position(), ms(0));
    QSignalSpy moved(&player, &ReplayPlayer::positionChanged);

    player.setSpeed(60);
    player.play();
    clock.advance(1000);
    EXPECT_EQ(player.position(), ms(1));
    ASSERT_FALSE(moved.isEmpty());

    // Seeking while playing goes on from there; the speed may change.
    player.seek(ms(30));
    player.setSpeed(500); // at most ×120
    EXPECT_EQ(player.speed(), ReplayPlayer::kMaxSpeed);
    clock.advance(10'000);
    EXPECT_EQ(player.position(), ms(50));

    // At the end it stops there; playing again starts over.
    clock.advance(60'000);
    EXPECT_EQ(player.position(), ms(60));
    EXPECT_FALSE(player.isPlaying());
    player.play();
    EXPECT_EQ(player.position(), ms(0));
    player.pause();
    clock.advance(10'000);
    EXPECT_EQ(player.position(), ms(0));

    // Seeking stays within the span.
    player.seek(ms(90));
    EXPECT_EQ(player.position(), ms(60));
    player.seek(ms(-5));
    EXPECT_EQ(player.position(), ms(0));
}

} // namespace
