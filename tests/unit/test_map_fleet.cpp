#include "ConsoleHarness.h"
#include "map/MapFeed.h"
#include "map/MapFleet.h"
#include "rx/AlarmCenter.h"
#include "support/BoardRows.h"

#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

namespace mapvale {
namespace {

using mercator::LatLon;

TEST(MapFleet, MarkerStatesFollowAlarmsAndSilence) {
    MapFleet fleet;
    fleet.updatePosition(QStringLiteral("12"), {39.7, -105.0}, 90.0, 1000);
    fleet.updatePosition(QStringLiteral("13"), {39.8, -105.0}, std::nullopt, 0, false);
    const auto& v = *fleet.find(QStringLiteral("12"));
    EXPECT_EQ(fleet.stateOf(v), MapFleet::State::Normal);
    fleet.setSilent(QStringLiteral("12"));
    EXPECT_EQ(fleet.stateOf(v), MapFleet::State::Silent);
    EXPECT_EQ(fleet.stateOf(*fleet.find(QStringLiteral("13"))), MapFleet::State::NotHeardThisRun);

    // Each open rule alarm counts; the vehicle is marked until the last closes.
    fleet.setRuleAlarm(QStringLiteral("12"), true);
    fleet.setRuleAlarm(QStringLiteral("12"), true);
    fleet.setRuleAlarm(QStringLiteral("12"), false);
    EXPECT_EQ(fleet.stateOf(v), MapFleet::State::RuleAlarm);
    fleet.setAntennaFault(QStringLiteral("12"), true);
    EXPECT_EQ(fleet.stateOf(v), MapFleet::State::AntennaFault);
    QSignalSpy opened(&fleet, &MapFleet::emergencyOpened);
    fleet.setEmergency(QStringLiteral("12"), true);
    fleet.setEmergency(QStringLiteral("12"), true);
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(fleet.stateOf(v), MapFleet::State::Emergency);
    fleet.setEmergency(QStringLiteral("12"), false);
    fleet.setRuleAlarm(QStringLiteral("12"), false);
    // A new fix says the antenna works again, and the vehicle is heard.
    fleet.updatePosition(QStringLiteral("12"), {39.7, -105.0}, std::nullopt, 3000);
    EXPECT_EQ(fleet.stateOf(v), MapFleet::State::Normal);
    EXPECT_EQ(fleet.size(), 2);
}

TEST(MapFleet, VehiclesOfOnePlaceClusterWithACountButEmergenciesStandAlone) {
    MapFleet fleet;
    // Three vehicles within metres of each other, one across town, one far away.
    fleet.updatePosition(QStringLiteral("1"), {39.7400, -104.9900}, std::nullopt, 0);
    fleet.updatePosition(QStringLiteral("2"), {39.7401, -104.9901}, std::nullopt, 0);
    fleet.updatePosition(QStringLiteral("3"), {39.7402, -104.9899}, std::nullopt, 0);
    fleet.updatePosition(QStringLiteral("4"), {39.6500, -104.8000}, std::nullopt, 0);
    fleet.updatePosition(QStringLiteral("5"), {51.5, -0.12}, std::nullopt, 0);
    const QPointF a = mercator::toWorld({39.0, -106.0});
    const QPointF b = mercator::toWorld({40.5, -104.0});
    const QRectF colorado(QPointF(a.x(), b.y()), QPointF(b.x(), a.y()));

    auto counts = [&](double zoom, bool cluster) {
        std::vector<int> result;
        for (const MarkerGroup& g : groupMarkers(fleet, zoom, colorado, 40.0, cluster))
            result.push_back(g.count);
        std::sort(result.begin(), result.end());
        return result;
    };
    EXPECT_EQ(counts(10, true), (std::vector<int>{1, 3}));
    EXPECT_EQ(counts(10, false), (std::vector<int>{1, 1, 1, 1}));
    // Far enough in, the three stand apart.
    EXPECT_EQ(counts(20, true), (std::vector<int>{1, 1, 1, 1}));
    fleet.setEmergency(QStringLiteral("2"), true);
    EXPECT_EQ(counts(10, true), (std::vector<int>{1, 1, 2}));
}

// Five vehicles within metres of each other in Denver, clustered at zoom 10:
// who stands out of the cluster, in what order the markers are drawn and
// which state the cluster shows.
TEST(MapFleet, TheSelectedAndAlarmedStandOutOfClustersAndAreDrawnLast) {
    const QPointF a = mercator::toWorld({39.0, -106.0});
    const QPointF b = mercator::toWorld({40.5, -104.0});
    const QRectF colorado(QPointF(a.x(), b.y()), QPointF(b.x(), a.y()));
    using State = MapFleet::State;
    struct Case {
        const char* what;
        std::function<void(MapFleet&)> change;
        QString selected;
        // The cluster's count and state, then the vehicles drawn on top of
        // it, in drawing order.
        int clustered;
        State clusterState;
        QStringList onTop;
    };
    const std::vector<Case> cases = {
        {"all normal", [](MapFleet&) {}, {}, 5, State::Normal, {}},
        {"one silent greys the cluster",
         [](MapFleet& f) { f.setSilent(QStringLiteral("4")); },
         {},
         5,
         State::Silent,
         {}},
        {"a place from the last run does not outweigh a heard vehicle",
         [](MapFleet& f) {
             f.updatePosition(QStringLiteral("5"), {39.7402, -104.9897}, std::nullopt, 0, false);
         },
         {},
         5,
         State::Normal,
         {}},
        {"the selected vehicle stands out",
         [](MapFleet&) {},
         QStringLiteral("2"),
         4,
         State::Normal,
         {QStringLiteral("2")}},
        {"alarms stand out, an emergency above an antenna fault above the selected",
         [](MapFleet& f) {
             f.setEmergency(QStringLiteral("1"), true);
             f.setAntennaFault(QStringLiteral("3"), true);
             f.setSilent(QStringLiteral("5"));
         },
         QStringLiteral("4"),
         2,
         State::Silent,
         {QStringLiteral("4"), QStringLiteral("3"), QStringLiteral("1")}},
        {"of two emergencies the selected one on top",
         [](MapFleet& f) {
             f.setEmergency(QStringLiteral("1"), true);
             f.setEmergency(QStringLiteral("2"), true);
         },
         QStringLiteral("1"),
         3,
         State::Normal,
         {QStringLiteral("2"), QStringLiteral("1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapFleet fleet;
        for (int i = 1; i <= 5; ++i)
            fleet.updatePosition(QString::number(i), {39.7400 + i * 1e-4, -104.9900}, std::nullopt,
                                 0);
        c.change(fleet);
        const auto groups = groupMarkers(fleet, 10, colorado, 40.0, true, c.selected);
        ASSERT_EQ(groups.size(), size_t(1 + c.onTop.size()));
        // The cluster first: everything after it is drawn over it.
        EXPECT_EQ(groups[0].count, c.clustered);
        EXPECT_EQ(groups[0].state, c.clusterState);
        EXPECT_FALSE(groups[0].standsOut);
        QStringList onTop;
        for (size_t i = 1; i < groups.size(); ++i) {
            EXPECT_EQ(groups[i].count, 1);
            EXPECT_TRUE(groups[i].standsOut);
            const auto& v = fleet.vehicles()[static_cast<size_t>(groups[i].first)];
            EXPECT_EQ(groups[i].state, fleet.stateOf(v));
            onTop << v.id;
        }
        EXPECT_EQ(onTop, c.onTop);
    }
}

TEST(MapFleet, AClusterSplitsWhereItsVehiclesFallIntoDifferentCells) {
    const QRectF world(0, 0, 1, 1);
    struct Case {
        const char* what;
        double spreadDegrees; // between the two vehicles, east to west
        int zoom;
        int expected;
    };
    // Cells of 40 pixels: two vehicles d degrees of longitude apart, the
    // western one just east of a cell edge, part where d / 360 * 256 * 2^z
    // / 40 reaches 1, that is where 2^z >= 56.25 / d.
    const std::vector<Case> cases = {
        {"one place: apart only where clustering stops", 0.0, 5, 14},
        {"under a kilometre: 2^13 >= 5625", 0.01, 6, 13},
        {"four kilometres: 2^11 >= 1125", 0.05, 6, 11},
        {"a degree: the next level, 2^6 >= 56.25", 1.0, 5, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapFleet fleet;
        // 0.15625 of the world is 2^z cells of 40 pixels at every zoom z.
        const double west = mercator::fromWorld({0.15625 + 1e-9, 0.375}).lon;
        fleet.updatePosition(QStringLiteral("a"), {39.7, west}, std::nullopt, 0);
        fleet.updatePosition(QStringLiteral("b"), {39.7, west + c.spreadDegrees}, std::nullopt, 0);
        fleet.updatePosition(QStringLiteral("far"), {-30.0, 120.0}, std::nullopt, 0);
        const auto groups = groupMarkers(fleet, c.zoom, world, 40.0, true);
        const auto cluster = std::find_if(groups.begin(), groups.end(),
                                          [](const MarkerGroup& g) { return g.count == 2; });
        ASSERT_NE(cluster, groups.end());
        const int split = splitZoom(fleet, *cluster, c.zoom, 40.0, 14);
        EXPECT_EQ(split, c.expected);
        // At the split zoom they are two markers; one level short, still one.
        if (split < 14) {
            EXPECT_EQ(groupMarkers(fleet, split, world, 40.0, true).size(), 3u);
            EXPECT_EQ(groupMarkers(fleet, split - 1, world, 40.0, true).size(), 2u);
        }
    }
}

TEST(MapFleet, CrowdedLabelsGiveWayInOrder) {
    const std::vector<QRectF> labels = {
        {0, 0, 50, 10},   // placed
        {40, 5, 50, 10},  // overlaps the first: gives way
        {100, 0, 50, 10}, // free
        {60, 0, 30, 10},  // free of the first and the third (touching neither)
        {0, 200, 50, 10}, // far below
        {10, 205, 5, 2},  // inside the one above
    };
    EXPECT_EQ(placeLabels(labels), (std::vector<bool>{true, false, true, true, true, false}));
}

TEST(MapFleet, MemoryTrailGivesPointsSinceATime) {
    MemoryTrailSource trails;
    const QDateTime t0(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC);
    for (int i = 0; i < 5; ++i)
        trails.record(QStringLiteral("7"), t0.addSecs(i * 3600), {39.0 + i, -105.0});
    const auto last = trails.trail(QStringLiteral("7"), t0.addSecs(2 * 3600));
    ASSERT_EQ(last.size(), 3);
    EXPECT_EQ(last.first().place.lat, 41.0);
    EXPECT_TRUE(trails.trail(QStringLiteral("8"), t0).isEmpty());
    for (int i = 0; i < MemoryTrailSource::kMaxPointsPerVehicle + 10; ++i)
        trails.record(QStringLiteral("9"), t0.addSecs(i), {0, 0});
    EXPECT_EQ(trails.trail(QStringLiteral("9"), t0).size(),
              MemoryTrailSource::kMaxPointsPerVehicle);

    // The count goes on past the points kept, so a reader that remembers it
    // takes exactly the points that came since, the newest last.
    EXPECT_EQ(trails.recorded(QStringLiteral("9")), MemoryTrailSource::kMaxPointsPerVehicle + 10);
    EXPECT_EQ(trails.recorded(QStringLiteral("8")), 0);
    const auto since = trails.newest(QStringLiteral("7"), 2);
    ASSERT_EQ(since.size(), 2);
    EXPECT_EQ(since.at(0).place.lat, 42.0);
    EXPECT_EQ(since.at(1).place.lat, 43.0);
    EXPECT_EQ(trails.newest(QStringLiteral("7"), 99).size(), 5);
    EXPECT_TRUE(trails.newest(QStringLiteral("7"), 0).isEmpty());
    EXPECT_TRUE(trails.newest(QStringLiteral("8"), 3).isEmpty());
}

class MapFeedTest : public test::ConsoleHarness {};

QStringList boardRow(const QString& id, const QString& location, const QString& speed) {
    return QStringList{id,
                       QStringLiteral("12:00:00"),
                       QStringLiteral("03/14/26"),
                       QStringLiteral("Position"),
                       {},
                       {},
                       {},
                       {},
                       {},
                       location,
                       speed};
}

TEST_F(MapFeedTest, ReportsMoveVehiclesAndAlarmsColourThem) {
    createConsole();
    MapFleet fleet;
    MemoryTrailSource trails;
    MapFeed feed(*clock, fleet, trails);
    QObject::connect(console.get(), &Console::published, &feed, &MapFeed::onEvent);
    BoardModel& board = console->board();
    const QString v300 = QStringLiteral("300");
    board.UpdateStatusBoard(
        test::reportOf(v300, GeoPoint{39.746401666666664, -104.98562666666666}, 11.5,
                       QStringLiteral("NE ")),
        boardRow(v300, QStringLiteral("N39*44.7841 : W104*59.1376"), QStringLiteral("NE  12")));
    // A report without a position (its row shows the last location) moves nothing.
    board.UpdateStatusBoard(test::reportOf(QStringLiteral("301")),
                            boardRow(QStringLiteral("301"),
                                     QStringLiteral("N39*44.0000 : W104*59.0000"),
                                     QStringLiteral("    ")));
    ASSERT_EQ(fleet.size(), 1);
    const auto* v = fleet.find(v300);
    ASSERT_NE(v, nullptr);
    EXPECT_NEAR(v->place.lat, 39.746401666666664, 1e-9);
    EXPECT_EQ(v->headingDeg, 45.0);
    // Standing still: no arrow.
    board.UpdateStatusBoard(
        test::reportOf(v300, GeoPoint{39.7466666, -104.98562666666666}, 0.0, QStringLiteral("NE ")),
        boardRow(v300, QStringLiteral("N39*44.8000 : W104*59.1376"), QStringLiteral("NE  0")));
    EXPECT_FALSE(fleet.find(v300)->headingDeg.has_value());
    EXPECT_EQ(trails.trail(v300, QDateTime()).size(), 2);

    console->alarms().EmergencyAlarm(v300);
    EXPECT_TRUE(fleet.find(v300)->emergency);
    console->alarms().acknowledgeEmergency(v300);
    EXPECT_FALSE(fleet.find(v300)->emergency);
    console->alarms().AntennaAlarm(v300);
    EXPECT_TRUE(fleet.find(v300)->antennaFault);
}

// A row put back from the last run places its vehicle faded and starts no
// trail; the vehicle's first report this run makes it an ordinary one.
TEST_F(MapFeedTest, ARowPutBackFromTheLastRunIsFadedUntilTheVehicleIsHeard) {
    createConsole();
    MapFleet fleet;
    MemoryTrailSource trails;
    MapFeed feed(*clock, fleet, trails);
    QObject::connect(console.get(), &Console::published, &feed, &MapFeed::onEvent);
    BoardModel& board = console->board();
    const QString v300 = QStringLiteral("300");
    board.restoreRow(
        v300,
        boardRow(v300, QStringLiteral("N39*44.7841 : W104*59.1376"), QStringLiteral("NE  11.5")),
        QDateTime::fromSecsSinceEpoch(1700000000),
        GeoPoint{39.0 + 44.7841 / 60.0, -(104.0 + 59.1376 / 60.0)});
    const auto* v = fleet.find(v300);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(fleet.stateOf(*v), MapFleet::State::NotHeardThisRun);
    EXPECT_TRUE(trails.trail(v300, QDateTime()).isEmpty());

    board.UpdateStatusBoard(
        test::reportOf(v300, GeoPoint{39.7466666, -104.98562666666666}),
        boardRow(v300, QStringLiteral("N39*44.8000 : W104*59.1376"), QStringLiteral("NE  11.5")));
    EXPECT_EQ(fleet.stateOf(*fleet.find(v300)), MapFleet::State::Normal);
    EXPECT_EQ(trails.trail(v300, QDateTime()).size(), 1);
}

} // namespace
} // namespace mapvale
