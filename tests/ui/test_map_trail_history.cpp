// The selected vehicle's trail after a restart: a console over the database
// an earlier one wrote shows the last hours of the vehicle's reports from
// the history, joined with what this run hears, each dot with its time.

#include "BoardPlaces.h"
#include "app/ConsoleRecorder.h"
#include "app/HistoryTrails.h"
#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "map/MapSettings.h"
#include "map/Projection.h"
#include "map/ui/MapPanel.h"
#include "map/ui/MapView.h"
#include "store/Store.h"
#include "support/BoardRows.h"
#include "support/FakeSerialPort.h"
#include "support/StoreReads.h"
#include "unit/QStringPrinter.h"

#include <QApplication>
#include <QJsonArray>
#include <QMessageBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

// Reports every five minutes for three hours, the last five minutes ago.
constexpr int kReports = 36;
constexpr int kReportSecs = 300;

// Vehicle 300 drives north, 301 stands a few kilometres east of it.
QString locationOf(const QString& unit, int report) {
    const double minutes = 30.0 + 0.1 * report;
    return QStringLiteral("N39*%1 : W104*%2")
        .arg(minutes, 0, 'f', 4)
        .arg(unit == u"300" ? QStringLiteral("59.1376") : QStringLiteral("50.0000"));
}

mercator::LatLon placeOf(const QString& unit, int report) {
    return *parseBoardLocation(locationOf(unit, report));
}

QStringList rowOf(const QString& unit, const QString& location) {
    return {unit,
            QStringLiteral("12:00:00"),
            QStringLiteral("03/14/26"),
            location.isEmpty() ? QStringLiteral("Status") : QStringLiteral("Position"),
            {},
            {},
            {},
            {},
            {},
            location,
            QStringLiteral("    ")};
}

class MapTrailHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    }
    void TearDown() override { closeMessageBoxes(); }
    static void closeMessageBoxes() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget))
                widget->close();
    }
    QString dataDir() const { return dir.filePath(QStringLiteral("data")); }
    QDateTime reportTime(int report) const {
        return clock.currentDateTime().addSecs(-3 * 3600 + qint64(report) * kReportSecs);
    }

    // The history an earlier run left: both vehicles' reports as the
    // console records them, and for 300 a status row without a place.
    void writeHistory() {
        Store earlier(clock);
        ASSERT_TRUE(earlier.open(dataDir()));
        for (int i = 0; i < kReports; ++i) {
            for (const QString& unit : {QStringLiteral("300"), QStringLiteral("301")}) {
                const QStringList row = rowOf(unit, locationOf(unit, i));
                const mercator::LatLon place = placeOf(unit, i);
                HistoryEvent event;
                event.time = reportTime(i);
                event.unit = unit;
                event.kind = QStringLiteral("report");
                event.position = GeoPoint{place.lat, place.lon};
                event.status = QStringLiteral("Position");
                event.raw = QByteArrayLiteral("\x02\x33");
                earlier.record(event);
                earlier.noteHeard(unit, reportTime(i), row, event.position);
            }
        }
        HistoryEvent status;
        status.time = reportTime(30).addSecs(1);
        status.unit = QStringLiteral("300");
        status.kind = QStringLiteral("report");
        status.status = QStringLiteral("Status");
        earlier.record(status);
    }

    // Asks for the trail and waits for the history's answer.
    void awaitTrail(const QString& unit, double hours) {
        trailTimes(unit, hours);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !trails->isReading(); }, 10000));
    }

    // The console as the program wires it, over the data folder's database
    // (or, with no history, over a store that has no database).
    void start(bool withDatabase) {
        store = std::make_unique<Store>(clock);
        if (withDatabase) {
            ASSERT_TRUE(store->open(dataDir()));
        }
        console = std::make_unique<Console>(
            *settings, serial, clock, ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
        recorder = std::make_unique<ConsoleRecorder>(*console, *store);
        window = std::make_unique<MainWindow>(*console);
        trails = useHistoryTrails(*window->map(), *store);
        frontEnd = std::make_unique<WidgetOperator>(window.get());
        console->setOperator(frontEnd.get());
        window->show();
        ASSERT_TRUE(console->startUp());
        window->finishStartUp();
        recorder->restore();
        closeMessageBoxes();
        view = window->map()->view();
        view->setView(placeOf(QStringLiteral("300"), 24), 14);
    }

    void report(const QString& unit, const QString& location) {
        const auto place = parseBoardLocation(location);
        console->board().UpdateStatusBoard(
            test::reportOf(unit, place ? std::optional<GeoPoint>(GeoPoint{place->lat, place->lon})
                                       : std::nullopt),
            rowOf(unit, location));
    }
    // The tooltip of the trail's dot where a place is drawn.
    QString tooltipAt(mercator::LatLon place) const {
        return view->trailTooltipAt(view->toScreen(place));
    }
    static QString tooltip(const QString& unit, const QDateTime& time) {
        return unit + QStringLiteral("  ") + time.toString(QStringLiteral("HH:mm:ss"));
    }
    // The history gives its times back as local times, as the console's
    // own clock does.
    QString storedTooltip(const QString& unit, int report) const {
        return tooltip(unit, reportTime(report).toLocalTime());
    }
    QList<QDateTime> trailTimes(const QString& unit, double hours) const {
        QList<QDateTime> times;
        const QDateTime since = clock.currentDateTime().addSecs(-qint64(hours * 3600));
        for (const TrailPoint& point : trails->trail(unit, since))
            times << point.time;
        return times;
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    test::FakeSerialPort serial;
    ManualClock clock;
    std::unique_ptr<Store> store;
    std::unique_ptr<Console> console;
    std::unique_ptr<ConsoleRecorder> recorder;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WidgetOperator> frontEnd;
    HistoryTrailSource* trails = nullptr;
    MapView* view = nullptr;
};

TEST_F(MapTrailHistoryTest, AfterARestartTheTrailComesFromTheHistoryAndGrowsWithNewReports) {
    writeHistory();
    start(true);
    ASSERT_NE(trails, nullptr);
    const QString v300 = QStringLiteral("300");
    const QString v301 = QStringLiteral("301");
    view->selectVehicle(v300);
    awaitTrail(v300, 2);

    // The last two hours of 300's reports, oldest first; the status row
    // without a place is left out.
    QList<QDateTime> expected;
    for (int i = 12; i < kReports; ++i)
        expected << reportTime(i);
    EXPECT_EQ(trailTimes(v300, 2), expected);
    for (int i = 12; i < kReports; ++i)
        EXPECT_EQ(tooltipAt(placeOf(v300, i)), storedTooltip(v300, i)) << i;
    EXPECT_EQ(tooltipAt(placeOf(v300, 11)), QString());
    EXPECT_EQ(tooltipAt(placeOf(v301, 20)), QString());

    // Painting and tooltips do not read the database again.
    for (int frame = 0; frame < 3; ++frame)
        view->grab();
    EXPECT_EQ(trails->reads(), 1);

    // A report heard now, still waiting in the store's batch, extends it.
    report(v300, locationOf(v300, kReports));
    ASSERT_GT(store->pendingCount(), 0);
    view->grab();
    EXPECT_EQ(tooltipAt(placeOf(v300, kReports)), tooltip(v300, clock.currentDateTime()));
    expected << clock.currentDateTime();
    EXPECT_EQ(trailTimes(v300, 2), expected);
    EXPECT_EQ(trails->reads(), 1);

    // A longer trail reaches back into the history; the report of this run
    // is in it once.
    MapSettings longer = window->map()->settings();
    longer.trailHours = 4;
    window->map()->applySettings(longer);
    awaitTrail(v300, 4);
    EXPECT_EQ(tooltipAt(placeOf(v300, 0)), storedTooltip(v300, 0));
    EXPECT_EQ(trailTimes(v300, 4).size(), kReports + 1);
    EXPECT_EQ(trailTimes(v300, 4).count(clock.currentDateTime()), 1);
    EXPECT_EQ(trails->reads(), 2);

    // Another vehicle: its trail only.
    view->selectVehicle(v301);
    awaitTrail(v301, 4);
    EXPECT_EQ(tooltipAt(placeOf(v301, 20)), storedTooltip(v301, 20));
    EXPECT_EQ(tooltipAt(placeOf(v300, 20)), QString());

    // A report of 300 while 301 is selected, then 300 again: the reports
    // written and the one still waiting, each once, in order.
    clock.advance(60'000);
    report(v300, locationOf(v300, kReports + 1));
    ASSERT_GT(store->pendingCount(), 0);
    view->selectVehicle(v300);
    awaitTrail(v300, 4);
    EXPECT_EQ(tooltipAt(placeOf(v300, kReports + 1)), tooltip(v300, clock.currentDateTime()));
    EXPECT_EQ(trails->reads(), 4);
    // A minute on, the report of two hours ago has left the two-hour trail.
    expected << clock.currentDateTime();
    expected.removeFirst();
    EXPECT_EQ(trailTimes(v300, 2), expected);
}

TEST_F(MapTrailHistoryTest, WithoutADatabaseTheTrailIsWhatThisRunHeard) {
    start(false);
    ASSERT_FALSE(store->isOpen());
    const QString v300 = QStringLiteral("300");
    report(v300, locationOf(v300, 0));
    clock.advance(60'000);
    report(v300, locationOf(v300, 1));
    view->selectVehicle(v300);
    EXPECT_EQ(tooltipAt(placeOf(v300, 0)), tooltip(v300, clock.currentDateTime().addSecs(-60)));
    EXPECT_EQ(tooltipAt(placeOf(v300, 1)), tooltip(v300, clock.currentDateTime()));
    EXPECT_EQ(trailTimes(v300, 2).size(), 2);
    EXPECT_EQ(trails->reads(), 0);
}

} // namespace
