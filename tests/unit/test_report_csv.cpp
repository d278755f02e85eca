// The manager's report as a CSV file: every figure of a small report, made
// from surveyed points whose distances are worked out here on their own,
// known statuses and known alarm times.

#include "ScopedTimeZone.h"
#include "store/ReportCsv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace mapvale;
using namespace Qt::StringLiterals;

namespace {

constexpr double kEarthKm = 6371.0088;
constexpr double kRadians = std::numbers::pi / 180.0;

// Two points on one meridian: the arc is the difference of latitudes.
double meridianKm(double lat1, double lat2) {
    return kEarthKm * std::abs(lat2 - lat1) * kRadians;
}

// Two points on one parallel, by the spherical law of cosines.
double parallelKm(double lat, double lon1, double lon2) {
    const double phi = lat * kRadians;
    const double c = std::sin(phi) * std::sin(phi) +
                     std::cos(phi) * std::cos(phi) * std::cos((lon2 - lon1) * kRadians);
    return kEarthKm * std::acos(std::min(1.0, c));
}

QDateTime local(int hour, int minute, int second = 0) {
    return QDateTime(QDate(2026, 3, 14), QTime(hour, minute, second));
}

HistoryEvent reportAt(const QString& unit, const QDateTime& time, GeoPoint place, double mph,
                      const QString& status) {
    HistoryEvent event;
    event.time = time;
    event.unit = unit;
    event.kind = u"report"_s;
    event.position = place;
    event.speedMph = mph;
    event.status = status;
    return event;
}

HistoryEvent eventAt(const QString& unit, const QDateTime& time, const QString& kind,
                     const QJsonObject& details = {}) {
    HistoryEvent event;
    event.time = time;
    event.unit = unit;
    event.kind = kind;
    event.details = details;
    return event;
}

TEST(ReportCsv, EveryFigureOfASmallReport) {
    // Mountain Daylight Time on that day.
    const test::ScopedTimeZone zone("America/Denver");
    // Civic Center, Denver; 0.009 degrees north of it; then east along
    // that parallel.
    const GeoPoint a{39.7392, -104.9903};
    const GeoPoint b{39.7482, -104.9903};
    const GeoPoint c{39.7482, -104.9786};
    const double km =
        meridianKm(a.latitude, b.latitude) + parallelKm(b.latitude, b.longitude, c.longitude);
    ASSERT_NEAR(km, 2.0, 0.1); // the points are what they were meant to be

    QList<HistoryEvent> events;
    // 101 drives 10:00-10:02, stands 10:02-10:09, is silent until 10:30.
    events << reportAt(u"101"_s, local(10, 0), a, 30, u"En route"_s);
    events << reportAt(u"101"_s, local(10, 1), b, 30, u"En route"_s);
    for (int minute = 2; minute <= 9; ++minute)
        events << reportAt(u"101"_s, local(10, minute), c, 0, u"On scene"_s);
    events << reportAt(u"101"_s, local(10, 30), c, 0, u"On scene"_s);
    // 202 stands with a bad fix between: two jumps left out. Its status
    // would be a formula in a spreadsheet.
    events << reportAt(u"202"_s, local(12, 0), a, 0, u"=1+1"_s);
    events << reportAt(u"202"_s, local(12, 1), GeoPoint{40.7392, -104.9903}, 0, u"=1+1"_s);
    events << reportAt(u"202"_s, local(12, 2), a, 0, u"=1+1"_s);
    // Alarms: one acknowledged by a console whose name needs guarding and
    // quoting, one here, one antenna fault never acknowledged.
    events << eventAt(u"101"_s, local(10, 5), u"emergency"_s);
    events << eventAt(u"101"_s, local(10, 6, 30), u"ack"_s, {{u"by"_s, u"+Desk, 2"_s}});
    events << eventAt(u"202"_s, local(12, 0, 10), u"antenna"_s);
    events << eventAt(u"202"_s, local(13, 0), u"emergency"_s);
    events << eventAt(u"202"_s, local(13, 2), u"ack"_s);
    // Commands.
    events << eventAt(u"101"_s, local(11, 0), u"command"_s,
                      {{u"state"_s, u"answered"_s}, {u"kind"_s, u"poll"_s}, {u"type"_s, 2}});
    events << eventAt(u"101"_s, local(11, 1), u"command"_s,
                      {{u"state"_s, u"not-responding"_s}, {u"kind"_s, u"poll"_s}});
    events << eventAt(u"101"_s, local(11, 2), u"command"_s,
                      {{u"state"_s, u"refused"_s}, {u"kind"_s, u"horn"_s}});

    const FleetReport report = FleetReport::build(events);
    const QString metres = QString::number(std::llround(km * 1000.0));
    const QString kmText = QString::number(km, 'f', 1);
    const QString expected =
        u"Days\r\n"
        "Unit,Day,Distance (m),Distance (km),Moving (s),Stopped (s),Silent (s),First report,"
        "Last report,Reports,Jumps left out,Stops\r\n"
        "101,2026-03-14,"_s +
        metres + u","_s + kmText +
        u",120,420,1260,2026-03-14T10:00:00-06:00,2026-03-14T10:30:00-06:00,11,0,1\r\n"
        "202,2026-03-14,0,0.0,0,120,0,2026-03-14T12:00:00-06:00,2026-03-14T12:02:00-06:00,3,2,0\r\n"
        "\r\n"
        "Stops\r\n"
        "Unit,Day,Latitude,Longitude,From,To,Stopped (s)\r\n"
        "101,2026-03-14,39.748200,-104.978600,2026-03-14T10:02:00-06:00,"
        "2026-03-14T10:09:00-06:00,420\r\n"
        "\r\n"
        "Statuses\r\n"
        "Unit,Day,Status,Seconds\r\n"
        "101,2026-03-14,En route,120\r\n"
        "101,2026-03-14,On scene,420\r\n"
        "202,2026-03-14,'=1+1,120\r\n"
        "\r\n"
        "Alarms\r\n"
        "Unit,Alarm,Raised,Acknowledged,By,To acknowledge (s)\r\n"
        "101,emergency,2026-03-14T10:05:00-06:00,2026-03-14T10:06:30-06:00,\"'+Desk, 2\",90\r\n"
        "202,antenna,2026-03-14T12:00:10-06:00,,,\r\n"
        "202,emergency,2026-03-14T13:00:00-06:00,2026-03-14T13:02:00-06:00,,120\r\n"
        "\r\n"
        "Emergencies acknowledged by console\r\n"
        "Console,Acknowledged,Median (s),Worst (s)\r\n"
        "\"'+Desk, 2\",1,90,90\r\n"
        "this console,1,120,120\r\n"
        "\r\n"
        "Emergencies acknowledged by shift\r\n"
        "Shift,Acknowledged,Median (s),Worst (s)\r\n"
        "06:00-14:00,2,105,120\r\n"
        "\r\n"
        "Commands\r\n"
        "Unit,Command,Acknowledged,Refused by unit,Report received,Not responding,Refused\r\n"
        "101,horn,0,0,0,0,1\r\n"
        "101,poll,1,0,0,1,0\r\n"_s;
    EXPECT_EQ(QString::fromUtf8(reportCsv(report)), expected);
}

TEST(ReportCsv, TimesCarryTheirOffsetFromUtc) {
    struct Case {
        const char* zone;
        QDateTime utc;
        const char* shown;
    };
    const Case cases[] = {
        {"America/Denver", QDateTime(QDate(2026, 1, 10), QTime(18, 0), Qt::UTC),
         "2026-01-10T11:00:00-07:00"},
        {"UTC", QDateTime(QDate(2026, 1, 10), QTime(18, 0), Qt::UTC), "2026-01-10T18:00:00+00:00"},
        {"Asia/Kolkata", QDateTime(QDate(2026, 1, 10), QTime(18, 0), Qt::UTC),
         "2026-01-10T23:30:00+05:30"},
        {"UTC", QDateTime(), ""},
    };
    for (const Case& c : cases) {
        const test::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(reportTime(c.utc), QString::fromLatin1(c.shown)) << c.zone;
    }
}

} // namespace
