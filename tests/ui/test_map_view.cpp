// The map beside the board: where markers are drawn and in what colour,
// selection kept in step with the board both ways, the command menu signal,
// the toolbar's pan and zoom buttons, an emergency brought into view, the
// map's own window and the trail's tooltips.

#include "BoardPlaces.h"
#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "map/MapSettings.h"
#include "map/Projection.h"
#include "map/TileRetry.h"
#include "map/TileSource.h"
#include "map/UrlTileSource.h"
#include "map/ui/MapPanel.h"
#include "map/ui/MapView.h"
#include "rx/AlarmCenter.h"
#include "support/BoardRows.h"
#include "support/FakeSerialPort.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

// The place vehicle 300 reports in reportFleet, as degrees: 44.7841 minutes / 60 = 0.7464017 and
// 59.1376 / 60 = 0.9856267, west made negative. Tests centre the view here and expect 300's marker
// at the middle.
const mercator::LatLon kDenver{39.746401666666664, -104.98562666666666};

// Counts the paint events a widget gets.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    // Returns false, so the paint still reaches the widget. The filter only counts and never
    // swallows the event.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Fixture: a console over a fake serial port and a manual clock, with settings in an ini file in a
// temporary folder. Tests may save MapSettings into that store before start(), because the console
// reads them while starting up. Every member below except the folder, store, port and clock is
// null until start() runs.
class MapViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    }
    // Closes leftover message boxes and the map's own top-level window, so none of them outlives
    // its test among the application's top-level widgets.
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget) || widget->objectName() == u"mapWindow")
                widget->close();
    }

    // Builds the console, its main window and the widget operator, shows the window and starts the
    // console. Message boxes raised during startup are closed so that nothing modal stays up. The
    // asserts make sure the map view exists, is shown and is wide enough for the pixel and
    // screen-position checks. A test may call it again after resetting frontEnd, window and
    // console, to get a new console over the same settings.
    void start() {
        console = std::make_unique<Console>(
            *store, serial, clock, ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
        window = std::make_unique<MainWindow>(*console);
        frontEnd = std::make_unique<WidgetOperator>(window.get());
        console->setOperator(frontEnd.get());
        window->show();
        ASSERT_TRUE(console->startUp());
        window->finishStartUp();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget))
                widget->close();
        view = window->map()->view();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(view->isVisible());
        ASSERT_GT(view->width(), 100);
    }

    // A position report's row on the board, as the report decoders put it.
    void report(const QString& unit, const QString& location, const QString& speed = {}) {
        // Eleven columns. The location goes in the tenth and the speed in the last. An empty speed
        // becomes four spaces, as in a row that has no speed.
        const QStringList columns{unit,
                                  QStringLiteral("12:00:00"),
                                  QStringLiteral("03/14/26"),
                                  QStringLiteral("Position"),
                                  {},
                                  {},
                                  {},
                                  {},
                                  {},
                                  location,
                                  speed.isEmpty() ? QStringLiteral("    ") : speed};
        // An unparsable location gives no place, so the report carries no position.
        const auto place = parseBoardLocation(location);
        // The speed string is split into a direction and a value: for "E   25", left(3) is "E  "
        // and mid(3).trimmed() is "25", giving 25.0. An empty speed gives 0 and an empty
        // direction.
        console->board().UpdateStatusBoard(
            test::reportOf(unit,
                           place ? std::optional<GeoPoint>(GeoPoint{place->lat, place->lon})
                                 : std::nullopt,
                           QStringView(speed).mid(3).trimmed().toDouble(), speed.left(3)),
            columns);
    }
    // 300 sits at kDenver. 301 has more minutes of latitude and fewer minutes of west longitude,
    // so it is north-east of 300. 302 is the opposite, south-west. Only 301 reports a speed.
    void reportFleet() {
        report(QStringLiteral("300"), QStringLiteral("N39*44.7841 : W104*59.1376"));
        report(QStringLiteral("301"), QStringLiteral("N39*44.8300 : W104*59.0000"),
               QStringLiteral("E   25"));
        report(QStringLiteral("302"), QStringLiteral("N39*44.7400 : W104*59.2500"));
    }
    // Maps the vehicle's stored world coordinate to the screen and rounds it to whole pixels. If
    // the unit is missing, the test is marked failed and QPoint() is returned, so the test goes
    // on.
    QPoint markerAt(const QString& unit) const {
        const auto* v = window->map()->fleet().find(unit);
        EXPECT_NE(v, nullptr) << unit.toStdString();
        return v ? view->worldToScreen(v->world).toPoint() : QPoint();
    }
    // Grabs a fresh render on each call, so it shows alarms, clock steps and reports made since
    // the last call.
    QColor pixel(QPoint at) const { return view->grab().toImage().pixelColor(at); }
    // The unit id from column 0 of the board's current row. Gives an empty string when the board
    // has no current index.
    QString boardSelection() const {
        const QModelIndex current = window->board()->currentIndex();
        return current.isValid() ? current.siblingAtColumn(0).data().toString() : QString();
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    test::FakeSerialPort serial;
    ManualClock clock;
    std::unique_ptr<Console> console;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WidgetOperator> frontEnd;
    // Owned by the map panel inside window, and valid only until window is reset.
    MapView* view = nullptr;
};

// After the first report the view has zoomed in to 13. At zoom 16, 301 and 302 lie more than 30
// pixels from the centre in each direction. The colours compared below are the ones the view
// paints for a normal, antenna-alarm, emergency, flashing and silent marker.
TEST_F(MapViewTest, MarkersSitAtTheirPlacesInTheColourOfTheirState) {
    start();
    EXPECT_EQ(window->map()->fleet().size(), 0);
    reportFleet();
    // The first place heard opens the map on it.
    EXPECT_EQ(view->zoom(), 13);
    view->setView(kDenver, 16);
    const QPointF centre(view->width() / 2.0, view->height() / 2.0);
    EXPECT_LT(QLineF(view->toScreen(kDenver), centre).length(), 0.5);
    EXPECT_LT(QLineF(QPointF(markerAt(QStringLiteral("300"))), centre).length(), 1.0);
    // 301 is north-east of 300, 302 south-west: up-right and down-left on screen.
    EXPECT_GT(markerAt(QStringLiteral("301")).x(), centre.x() + 30);
    EXPECT_LT(markerAt(QStringLiteral("301")).y(), centre.y() - 30);
    EXPECT_LT(markerAt(QStringLiteral("302")).x(), centre.x() - 30);
    EXPECT_GT(markerAt(QStringLiteral("302")).y(), centre.y() + 30);
    for (const char* unit : {"300", "301", "302"})
        EXPECT_EQ(view->vehicleAt(markerAt(QLatin1String(unit))), QLatin1String(unit));

    EXPECT_EQ(pixel(markerAt(QStringLiteral("300"))), QColor(20, 90, 200));
    // Each alarm is raised on a different vehicle, so both alarm colours can be seen in one frame.
    console->alarms().AntennaAlarm(QStringLiteral("302"));
    console->alarms().EmergencyAlarm(QStringLiteral("300"));
    EXPECT_EQ(pixel(markerAt(QStringLiteral("302"))), QColor(255, 140, 0));
    EXPECT_EQ(pixel(markerAt(QStringLiteral("300"))), QColor(220, 0, 0));
    // An open emergency flashes.
    clock.advance(MapView::kFlashMs);
    EXPECT_EQ(pixel(markerAt(QStringLiteral("300"))), QColor(255, 255, 255));
    clock.advance(MapView::kFlashMs);
    EXPECT_EQ(pixel(markerAt(QStringLiteral("300"))), QColor(220, 0, 0));
    console->alarms().acknowledgeEmergency(QStringLiteral("300"));
    EXPECT_EQ(pixel(markerAt(QStringLiteral("300"))), QColor(20, 90, 200));
    // Not heard for the console's silent time: grey, as the board marks it,
    // and not a moment before the board does.
    console->silence().setSilentAfterMinutes(3);
    report(QStringLiteral("301"), QStringLiteral("N39*44.8300 : W104*59.0000"),
           QStringLiteral("E   25"));
    clock.advance(3 * 60 * 1000 - 1);
    console->silence().check();
    EXPECT_EQ(pixel(markerAt(QStringLiteral("301"))), QColor(20, 90, 200));
    clock.advance(SilenceWatch::kCheckIntervalMs);
    EXPECT_EQ(pixel(markerAt(QStringLiteral("301"))), QColor(140, 140, 140));
    // Its next report brings its colour back.
    report(QStringLiteral("301"), QStringLiteral("N39*44.8300 : W104*59.0000"),
           QStringLiteral("E   25"));
    EXPECT_EQ(pixel(markerAt(QStringLiteral("301"))), QColor(20, 90, 200));

    // Zoomed out, the three gather into one cluster, which selects no one;
    // but a vehicle with an open alarm stays out of it.
    view->setView(kDenver, 8);
    EXPECT_EQ(view->vehicleAt(view->toScreen(kDenver)), QStringLiteral("302"));
    report(QStringLiteral("302"), QStringLiteral("N39*44.7400 : W104*59.2500"));
    EXPECT_TRUE(view->vehicleAt(view->toScreen(kDenver)).isEmpty());
}

// 303 and 304 share 300's place, so at zoom 11 all five form a single cluster.
TEST_F(MapViewTest, TheSelectedVehicleAndAlarmsAreDrawnLargeOverTheCluster) {
    start();
    reportFleet();
    report(QStringLiteral("303"), QStringLiteral("N39*44.7841 : W104*59.1376"));
    report(QStringLiteral("304"), QStringLiteral("N39*44.7841 : W104*59.1376"));
    view->setView(kDenver, 11);
    auto layout = view->markerLayout();
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(layout[0].count, 5);

    window->map()->view()->selectVehicle(QStringLiteral("301"));
    console->alarms().EmergencyAlarm(QStringLiteral("302"));
    // The layout lists the cluster first, then the selected vehicle, then the alarmed one. Each
    // entry's `first` indexes fleet().vehicles(). An entry drawn later is painted over an earlier
    // one.
    layout = view->markerLayout();
    ASSERT_EQ(layout.size(), 3u);
    EXPECT_EQ(layout[0].count, 3);
    const auto& vehicles = window->map()->fleet().vehicles();
    EXPECT_EQ(vehicles[static_cast<size_t>(layout[1].first)].id, QStringLiteral("301"));
    EXPECT_EQ(vehicles[static_cast<size_t>(layout[2].first)].id, QStringLiteral("302"));
    // On screen: the emergency in its colour over the cluster, wider than an
    // ordinary marker (whose dot has a radius of 6), and it is what a click
    // there finds.
    const QPoint at = markerAt(QStringLiteral("302"));
    const QImage frame = view->grab().toImage();
    EXPECT_EQ(frame.pixelColor(at), QColor(220, 0, 0));
    // Six pixels right of the centre is still red. An ordinary dot has a radius of 6, so this
    // proves the emergency marker is drawn larger.
    EXPECT_EQ(frame.pixelColor(at + QPoint(6, 0)), QColor(220, 0, 0));
    EXPECT_EQ(view->vehicleAt(at), QStringLiteral("302"));
    EXPECT_EQ(view->vehicleAt(markerAt(QStringLiteral("301"))), QStringLiteral("301"));
    // Acknowledged and deselected, both go back into the cluster.
    console->alarms().acknowledgeEmergency(QStringLiteral("302"));
    window->map()->view()->selectVehicle({});
    layout = view->markerLayout();
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(layout[0].count, 5);
}

// At zoom 10 the three vehicles of reportFleet form one cluster. Its state is the worst state of
// its members.
TEST_F(MapViewTest, AClusterShowsItsWorstStateAndAClickZoomsToWhereItSplits) {
    start();
    reportFleet();
    view->setView(kDenver, 10);
    auto layout = view->markerLayout();
    ASSERT_EQ(layout.size(), 1u);
    ASSERT_EQ(layout[0].count, 3);
    EXPECT_EQ(layout[0].state, MapFleet::State::Normal);
    // The cluster's ring, beside its count: blue while all are heard, grey
    // once one of them is silent.
    const QPoint ring = view->worldToScreen(layout[0].world).toPoint() + QPoint(9, 0);
    auto blueness = [&] {
        const QColor c = pixel(ring);
        return c.blue() - c.red();
    };
    EXPECT_GT(blueness(), 100);
    console->silence().setSilentAfterMinutes(3);
    // Everyone passes the three-minute silence. Then 300 and 302 report again, so when check()
    // runs only 301 is silent, and that alone turns the whole cluster Silent.
    clock.advance(3 * 60 * 1000 + SilenceWatch::kCheckIntervalMs);
    report(QStringLiteral("300"), QStringLiteral("N39*44.7841 : W104*59.1376"));
    report(QStringLiteral("302"), QStringLiteral("N39*44.7400 : W104*59.2500"));
    console->silence().check();
    layout = view->markerLayout();
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(layout[0].state, MapFleet::State::Silent);
    EXPECT_LT(std::abs(blueness()), 10);

    // A click on it: centred on it, at the zoom where it comes apart.
    const QPointF clusterWorld = layout[0].world;
    // The zoom at which this cluster, seen at zoom 10 with the view's cell size and cluster limit,
    // comes apart. The click must land exactly on it.
    const int split = splitZoom(window->map()->fleet(), layout[0], 10, MapView::kClusterCellPixels,
                                MapView::kClusterBelowZoom);
    ASSERT_GT(split, 10);
    QSignalSpy selected(view, &MapView::vehicleSelected);
    // Clicking three pixels off the centre still hits the cluster. The click zooms and centres and
    // emits no vehicleSelected signal.
    QTest::mouseClick(view, Qt::LeftButton, {},
                      view->worldToScreen(clusterWorld).toPoint() + QPoint(3, 3));
    EXPECT_EQ(view->zoom(), split);
    EXPECT_LT(QLineF(view->worldToScreen(clusterWorld),
                     QPointF(view->width() / 2.0, view->height() / 2.0))
                  .length(),
              0.5);
    EXPECT_GT(view->markerLayout().size(), 1u);
    EXPECT_EQ(selected.count(), 0);
}

// A roster change made through vehicles().updateVehicle must relabel the marker and repaint it,
// with no report arriving.
TEST_F(MapViewTest, NamesTypedInTheRosterReachTheMapAtOnce) {
    start();
    reportFleet();
    view->setView(kDenver, 16);
    const MapFleet& fleet = window->map()->fleet();
    EXPECT_EQ(view->labelOf(*fleet.find(QStringLiteral("301"))), QStringLiteral("301"));
    PaintCounter painted;
    view->installEventFilter(&painted);
    // Once this paint is done nothing else is left to paint: the next
    // paint is the rename's.
    view->update();
    // Waits for the pending paint, so that the next counted paint can only come from the rename.
    ASSERT_TRUE(QTest::qWaitFor([&] { return painted.paints > 0; }, 2000));
    // As the Vehicles window stores a row: no report comes in between.
    for (const QString& name :
         {QStringLiteral("Engine 7"), QStringLiteral("Ladder 2"), QString()}) {
        SCOPED_TRACE(name.toStdString());
        const int before = painted.paints;
        // A row as the Vehicles window stores it. The empty name in the last round checks that the
        // label falls back to the bare id.
        console->vehicles().updateVehicle({QStringLiteral("301"),
                                           name,
                                           QStringLiteral("car.bmp"),
                                           QStringLiteral("Type 1"),
                                           {},
                                           {},
                                           {}});
        const QString expected =
            name.isEmpty() ? QStringLiteral("301") : QStringLiteral("301 ") + name;
        EXPECT_EQ(view->labelOf(*fleet.find(QStringLiteral("301"))), expected);
        // And it is painted so, without waiting for a report.
        EXPECT_TRUE(QTest::qWaitFor([&] { return painted.paints > before; }, 2000));
        // The board, from the same roster, says the same.
        const QModelIndex row = window->board()
                                    ->model()
                                    ->match(window->board()->model()->index(0, 0), Qt::DisplayRole,
                                            QStringLiteral("301"))
                                    .value(0);
        // Looks up the board model's "name" role. key() gives -1 when no such role exists, and the
        // assert then stops the test.
        const int nameRole = window->board()->model()->roleNames().key("name", -1);
        ASSERT_GE(nameRole, 0);
        EXPECT_EQ(row.data(nameRole).toString(), name);
    }
}

TEST_F(MapViewTest, TheHomeViewIsSetInMapSettingsAndOpensANewConsole) {
    start();
    QAction* home = window->findChild<QAction*>(QStringLiteral("mnuMapHome"));
    ASSERT_NE(home, nullptr);
    // Disabled while no home view is stored.
    EXPECT_FALSE(home->isEnabled());
    const mercator::LatLon place{39.7, -105.1};
    view->setView(place, 12);

    window->findChild<QAction*>(QStringLiteral("mnuMapSettings"))->trigger();
    auto* dialog = window->findChild<QDialog*>(QStringLiteral("mapSettings"));
    ASSERT_NE(dialog, nullptr);
    // setHome takes the view's current centre and zoom. The label shows them with five decimals
    // followed by the zoom.
    dialog->findChild<QPushButton*>(QStringLiteral("setHome"))->click();
    EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("homeView"))
                    ->text()
                    .startsWith(QStringLiteral("39.70000, -105.10000 at zoom 12")));
    dialog->accept();
    const MapSettings stored = MapSettings::load(*store);
    ASSERT_TRUE(stored.home.has_value());
    EXPECT_NEAR(stored.home->lat, place.lat, 1e-6);
    EXPECT_NEAR(stored.home->lon, place.lon, 1e-6);
    EXPECT_EQ(stored.home->zoom, 12);
    EXPECT_TRUE(home->isEnabled());

    // Elsewhere, then home again.
    view->setView({51.5, -0.12}, 6);
    // Going home sets both the zoom and the centre back to the stored home.
    home->trigger();
    EXPECT_EQ(view->zoom(), 12);
    EXPECT_NEAR(view->center().lat, place.lat, 1e-6);
    EXPECT_NEAR(view->center().lon, place.lon, 1e-6);

    // A new console opens there, and stays there when the first vehicle is
    // heard.
    frontEnd.reset();
    window.reset();
    console.reset();
    start();
    EXPECT_EQ(view->zoom(), 12);
    EXPECT_NEAR(view->center().lat, place.lat, 1e-6);
    reportFleet();
    // With a home view set, the first vehicle heard does not move the map. Without one, the view
    // opens on the first place, as at zoom 13 in the markers test.
    EXPECT_EQ(view->zoom(), 12);
    EXPECT_NEAR(view->center().lon, place.lon, 1e-6);

    // Cleared, it is gone from the settings.
    window->findChild<QAction*>(QStringLiteral("mnuMapSettings"))->trigger();
    dialog = window->findChild<QDialog*>(QStringLiteral("mapSettings"));
    ASSERT_NE(dialog, nullptr);
    // Clearing removes the home from the stored settings and disables the Home action again.
    dialog->findChild<QPushButton*>(QStringLiteral("clearHome"))->click();
    dialog->accept();
    EXPECT_FALSE(MapSettings::load(*store).home.has_value());
    EXPECT_FALSE(window->findChild<QAction*>(QStringLiteral("mnuMapHome"))->isEnabled());
}

TEST_F(MapViewTest, OverlayTextsTakeThePalettesColours) {
    start();
    report(QStringLiteral("300"), QStringLiteral("N39*44.7841 : W104*59.1376"));
    view->setView(kDenver, 16);
    // Only the tooltip roles are changed, so the label and hint boxes must take their colours from
    // these roles.
    QPalette dark = view->palette();
    dark.setColor(QPalette::ToolTipBase, QColor(30, 30, 30));
    dark.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
    view->setPalette(dark);
    const QImage frame = view->grab().toImage();
    // The label's box just right of the marker, before its text starts, and
    // the hint's box above its text: dark, as the palette says.
    const QPoint label = markerAt(QStringLiteral("300")) + QPoint(10, 0);
    // Ten pixels right of the marker falls in the label's box, before its text. Five pixels below
    // the top centre falls in the hint's box.
    EXPECT_LT(frame.pixelColor(label).lightness(), 80);
    EXPECT_LT(frame.pixelColor(view->width() / 2, 5).lightness(), 80);
    // Somewhere in the hint, its light text.
    int light = 0;
    // Scans a band 120 pixels wide and one font-height tall under the hint's box edge. More than
    // 20 light pixels means its text uses ToolTipText.
    for (int x = view->width() / 2 - 60; x < view->width() / 2 + 60; ++x)
        for (int y = 6; y < 6 + view->fontMetrics().height(); ++y)
            light += frame.pixelColor(x, y).lightness() > 180 ? 1 : 0;
    EXPECT_GT(light, 20);
}

TEST_F(MapViewTest, SelectionFollowsTheBoardAndTheBoardFollowsTheMap) {
    start();
    reportFleet();
    view->setView(kDenver, 16);
    // A click on a marker selects the vehicle on the map and on the board alike.
    QTest::mouseClick(view, Qt::LeftButton, {}, markerAt(QStringLiteral("301")));
    EXPECT_EQ(view->selectedVehicle(), QStringLiteral("301"));
    EXPECT_EQ(boardSelection(), QStringLiteral("301"));

    const QModelIndex row302 =
        window->board()
            ->model()
            ->match(window->board()->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("302"))
            .value(0);
    ASSERT_TRUE(row302.isValid());
    window->board()->selectRow(row302.row());
    EXPECT_EQ(view->selectedVehicle(), QStringLiteral("302"));

    // A click on empty map changes nothing; a drag moves the map, not the selection.
    const auto before = view->center();
    // Starts on empty map at (10,10). The drag moves the map by (50,30), so more of the west and
    // north comes into view: the centre's longitude falls and its latitude rises.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(view, QPoint(60, 40));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(60, 40));
    EXPECT_EQ(view->selectedVehicle(), QStringLiteral("302"));
    EXPECT_LT(view->center().lon, before.lon);
    EXPECT_GT(view->center().lat, before.lat);
}

TEST_F(MapViewTest, DoubleAndRightClickOnAMarkerAskForItsCommandMenu) {
    start();
    reportFleet();
    view->setView(kDenver, 16);
    QSignalSpy menu(window->map(), &MapPanel::unitMenuRequested);
    // The signal carries the unit and the marker's position in global coordinates. A double-click
    // also selects the vehicle on the board.
    QTest::mouseDClick(view, Qt::LeftButton, {}, markerAt(QStringLiteral("302")));
    ASSERT_EQ(menu.count(), 1);
    EXPECT_EQ(menu.at(0).at(0).toString(), QStringLiteral("302"));
    EXPECT_EQ(menu.at(0).at(1).toPoint(), view->mapToGlobal(markerAt(QStringLiteral("302"))));
    EXPECT_EQ(boardSelection(), QStringLiteral("302"));

    // A mouse-kind context-menu event is sent straight to the view, as a right click would deliver
    // it.
    QContextMenuEvent right(QContextMenuEvent::Mouse, markerAt(QStringLiteral("301")),
                            view->mapToGlobal(markerAt(QStringLiteral("301"))));
    QApplication::sendEvent(view, &right);
    ASSERT_EQ(menu.count(), 2);
    EXPECT_EQ(menu.at(1).at(0).toString(), QStringLiteral("301"));
    // Nowhere near a marker: no menu.
    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(menu.count(), 2);
}

TEST_F(MapViewTest, ToolbarPansByAThirdAndZoomsByALevel) {
    start();
    view->setView(kDenver, 12);
    const QPointF centre(view->width() / 2.0, view->height() / 2.0);
    struct Case {
        const char* key;
        QPointF moves; // where the old centre is drawn afterwards, from the centre
    };
    // Panning right moves the view east, so the old centre is then drawn a third of the width to
    // the left. The other three cases mirror this.
    const Case cases[] = {
        {"Pan Right", {-view->width() / 3.0, 0}},
        {"Pan Left", {view->width() / 3.0, 0}},
        {"Pan Down", {0, -view->height() / 3.0}},
        {"Pan Up", {0, view->height() / 3.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        view->setView(kDenver, 12);
        window->toolbarButton(QLatin1String(c.key))->trigger();
        const QPointF drawn = view->toScreen(kDenver) - centre;
        EXPECT_NEAR(drawn.x(), c.moves.x(), 0.5);
        EXPECT_NEAR(drawn.y(), c.moves.y(), 0.5);
        EXPECT_EQ(view->zoom(), 12);
    }
    view->setView(kDenver, 12);
    // 12 → 13 → 12 → 11. Each zoom keeps kDenver at the centre within half a pixel.
    window->toolbarButton(QStringLiteral("Zoom In"))->trigger();
    EXPECT_EQ(view->zoom(), 13);
    window->toolbarButton(QStringLiteral("Zoom Out"))->trigger();
    window->toolbarButton(QStringLiteral("Zoom Out"))->trigger();
    EXPECT_EQ(view->zoom(), 11);
    EXPECT_LT(QLineF(view->toScreen(kDenver), centre).length(), 0.5);
}

TEST_F(MapViewTest, ANewEmergencyIsBroughtIntoViewUnlessTheSettingIsOff) {
    // Each round saves the setting before start(), so the new console reads it. London puts 301
    // far off screen before its emergency is raised.
    for (const bool follow : {true, false}) {
        SCOPED_TRACE(follow);
        MapSettings settings;
        settings.followEmergency = follow;
        settings.save(*store);
        start();
        reportFleet();
        view->setView({51.5, -0.12}, 12);
        console->alarms().EmergencyAlarm(QStringLiteral("301"));
        const bool inView = QRect(QPoint(), view->size()).contains(markerAt(QStringLiteral("301")));
        EXPECT_EQ(inView, follow);
        // Dropping the console and window lets the next round's start() build new ones that read
        // the other setting.
        window.reset();
        console.reset();
    }
}

TEST_F(MapViewTest, FollowKeepsTheSelectedVehicleInView) {
    start();
    reportFleet();
    view->setView(kDenver, 15);
    // Follow must be on before the selection. The first report after it moves 301 several minutes
    // of arc north-east, yet it stays in view.
    window->findChild<QAction*>(QStringLiteral("mnuMapFollow"))->setChecked(true);
    QTest::mouseClick(view, Qt::LeftButton, {}, markerAt(QStringLiteral("301")));
    report(QStringLiteral("301"), QStringLiteral("N39*50.0000 : W104*50.0000"),
           QStringLiteral("NE  40"));
    EXPECT_TRUE(QRect(QPoint(), view->size()).contains(markerAt(QStringLiteral("301"))));
    // Not following: the map stays where it is.
    window->findChild<QAction*>(QStringLiteral("mnuMapFollow"))->setChecked(false);
    // With Follow off, a report half a degree further north leaves the marker outside the view.
    report(QStringLiteral("301"), QStringLiteral("N40*30.0000 : W104*50.0000"),
           QStringLiteral("N   40"));
    EXPECT_FALSE(QRect(QPoint(), view->size()).contains(markerAt(QStringLiteral("301"))));
}

TEST_F(MapViewTest, TheMapGoesToItsOwnWindowAndComesBack) {
    start();
    window->findChild<QAction*>(QStringLiteral("mnuMapWindow"))->trigger();
    QWidget* own = window->map()->ownWindow();
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->isVisible());
    EXPECT_EQ(view->window(), own);
    // Closing the separate window puts the view back into the map panel.
    own->close();
    EXPECT_EQ(view->parentWidget(), window->map());
}

// Two reports a minute apart. The first, at kDenver, gets a tooltip with its own time, 60 seconds
// before now. A point 40 pixels off in each direction hits no dot.
TEST_F(MapViewTest, TheTrailShowsEachReportWithItsTime) {
    start();
    report(QStringLiteral("300"), QStringLiteral("N39*44.7841 : W104*59.1376"));
    clock.advance(60000);
    report(QStringLiteral("300"), QStringLiteral("N39*44.9000 : W104*59.1376"));
    view->setView(kDenver, 16);
    QTest::mouseClick(view, Qt::LeftButton, {}, markerAt(QStringLiteral("300")));
    const QPoint first = view->toScreen(kDenver).toPoint();
    EXPECT_EQ(view->trailTooltipAt(first),
              QStringLiteral("300  ") +
                  clock.currentDateTime().addSecs(-60).toString(QStringLiteral("HH:mm:ss")));
    EXPECT_TRUE(view->trailTooltipAt(first + QPoint(40, 40)).isEmpty());
}

TEST_F(MapViewTest, WithoutTilesTheMapShowsTheHintAndTheScaleBar) {
    start();
    EXPECT_EQ(view->tileSource(), nullptr);
    const QImage image = view->grab().toImage();
    // The scale bar's black line near the bottom-left corner.
    EXPECT_EQ(image.pixelColor(12, view->height() - 10), QColor(Qt::black));
}

// An MBTiles file of one tile, filled with one colour, at Denver's z12 tile.
QString writeOneTileMbTiles(const QString& path, const QColor& colour) {
    // One 256-pixel tile in a single colour, stored as PNG bytes in the tile_data column.
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const auto tile = mercator::tileAt(kDenver, 12);
    {
        // An inner scope, so the QSqlDatabase handle is gone before removeDatabase is called for
        // the "ui" connection name.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("ui"));
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        q.exec(QStringLiteral("CREATE TABLE metadata (name text, value text)"));
        q.exec(QStringLiteral("CREATE TABLE tiles (zoom_level integer, tile_column integer, "
                              "tile_row integer, tile_data blob)"));
        // The unique index on zoom, column and row is part of the layout the reader accepts. A
        // file without it is refused, as the hint-line test shows.
        q.exec(QStringLiteral("CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, "
                              "tile_row)"));
        q.exec(QStringLiteral("INSERT INTO metadata VALUES ('attribution', 'Survey of the City')"));
        q.prepare(QStringLiteral("INSERT INTO tiles VALUES (12, ?, ?, ?)"));
        q.addBindValue(tile.x);
        // MBTiles counts rows in the TMS scheme, from the south, so the tile's XYZ row is turned
        // into that scheme.
        q.addBindValue(mercator::tmsRow(12, tile.y));
        q.addBindValue(png);
        EXPECT_TRUE(q.exec());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("ui"));
    return path;
}

// The file is named in settings before start(), so the console opens it during startup.
TEST_F(MapViewTest, TilesFromTheMbTilesFileTheSettingsNameAreDrawn) {
    MapSettings settings;
    settings.tileSource =
        writeOneTileMbTiles(dir.filePath(QStringLiteral("city.mbtiles")), QColor(10, 200, 30));
    settings.save(*store);
    start();
    ASSERT_NE(view->tileSource(), nullptr);
    // The file is opened on the reader's thread: what it says arrives later.
    QTRY_COMPARE(view->tileSource()->attribution(), QStringLiteral("Survey of the City"));
    // The centre of Denver's tile, where no marker is.
    const auto tile = mercator::tileAt(kDenver, 12);
    // The tile one step east and one step south has its north-west corner at this tile's
    // south-east corner. The midpoint of the two corners is the tile's middle.
    const mercator::LatLon nw = mercator::tileNorthWest(tile);
    const mercator::LatLon se = mercator::tileNorthWest({12, tile.x + 1, tile.y + 1});
    const mercator::LatLon middle{(nw.lat + se.lat) / 2, (nw.lon + se.lon) / 2};
    view->setView(middle, 12);
    const QPoint centre(view->width() / 2, view->height() / 2);
    // The tile arrives from the event loop, never inside a paint.
    EXPECT_NE(pixel(centre), QColor(10, 200, 30));
    QTRY_COMPARE(pixel(centre), QColor(10, 200, 30));
    EXPECT_EQ(view->cachedTiles(), 1);
}

TEST_F(MapViewTest, MapSettingsRefusesAPathThatIsNoReadableMbTilesFile) {
    QTemporaryDir files;
    const QString text = files.filePath(QStringLiteral("notes.mbtiles"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("these are not tiles\n");
    }
    // An SQLite file, but no tiles in it: found out on the reader's thread.
    const QString empty = files.filePath(QStringLiteral("empty.mbtiles"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("e"));
        db.setDatabaseName(empty);
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec(QStringLiteral("CREATE TABLE metadata (name text, value text)"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("e"));
    const QString good =
        writeOneTileMbTiles(files.filePath(QStringLiteral("city.mbtiles")), QColor(10, 200, 30));
    struct Case {
        QString path;
        QString why; // empty: accepted
    };
    // Each path carries the reason the dialog must show. An empty reason means the path is
    // accepted and stored.
    const std::vector<Case> cases = {
        {files.filePath(QStringLiteral("gone.mbtiles")), QStringLiteral("there is no such file")},
        {files.path(), QStringLiteral("it is a folder, not a file")},
        {text, QStringLiteral("it is not an MBTiles file (not an SQLite database)")},
        {empty, QStringLiteral("it has no tiles table")},
        {good, {}},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        window->findChild<QAction*>(QStringLiteral("mnuMapSettings"))->trigger();
        // Deleted once closed.
        const QPointer<QDialog> dialog = window->findChild<QDialog*>(QStringLiteral("mapSettings"));
        ASSERT_NE(dialog.data(), nullptr);
        auto* problem = dialog->findChild<QLabel*>(QStringLiteral("tileSourceProblem"));
        ASSERT_NE(problem, nullptr);
        dialog->findChild<QLineEdit*>(QStringLiteral("tileSource"))->setText(c.path);
        // Accepting a bad path keeps the dialog open. The reason may come later, from the reader's
        // thread, so the test waits for it.
        dialog->accept();
        if (c.why.isEmpty()) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog || !dialog->isVisible(); }));
            EXPECT_EQ(MapSettings::load(*store).tileSource, c.path);
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return problem->text().contains(c.why); }))
            << problem->text().toStdString();
        // Still open, saying what to do, and nothing stored.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(problem->isVisibleTo(dialog));
        EXPECT_TRUE(problem->text().contains(QStringLiteral("Choose an .mbtiles file")));
        EXPECT_TRUE(MapSettings::load(*store).tileSource.isEmpty());
        // Rejecting closes the dialog. The test waits for it to be gone so the next round's
        // findChild cannot find it.
        dialog->reject();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->findChild<QDialog*>(QStringLiteral("mapSettings")) == nullptr; }));
    }
}

TEST_F(MapViewTest, TheSettingsDialogStoresTheMapSection) {
    start();
    window->findChild<QAction*>(QStringLiteral("mnuMapSettings"))->trigger();
    auto* dialog = window->findChild<QDialog*>(QStringLiteral("mapSettings"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    // A URL template with {z}/{x}/{y}, on a port where the hint-line test expects the server not
    // to be reachable.
    dialog->findChild<QLineEdit*>(QStringLiteral("tileSource"))
        ->setText(QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"));
    dialog->findChild<QLineEdit*>(QStringLiteral("attribution"))
        ->setText(QStringLiteral("(c) Example"));
    dialog->findChild<QSpinBox*>(QStringLiteral("cacheMB"))->setValue(0);
    dialog->findChild<QDoubleSpinBox*>(QStringLiteral("trailHours"))->setValue(4);
    dialog->findChild<QCheckBox*>(QStringLiteral("followEmergency"))->setChecked(false);
    dialog->accept();
    const MapSettings stored = MapSettings::load(*store);
    EXPECT_EQ(stored.tileSource, QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"));
    EXPECT_EQ(stored.attribution, QStringLiteral("(c) Example"));
    EXPECT_EQ(stored.cacheMB, 0); // no disk cache
    EXPECT_EQ(stored.trailHours, 4.0);
    EXPECT_FALSE(stored.followEmergency);
    // The flag is stored in the settings' Map section as the text "False".
    EXPECT_EQ(store->GetSetting(QStringLiteral("Map"), QStringLiteral("FollowEmergency"), {}),
              QStringLiteral("False"));
    // Applied at once: a tile server source (nothing fetched while no map area
    // is painted with it) and the setting.
    ASSERT_NE(view->tileSource(), nullptr);
    EXPECT_EQ(view->tileSource()->attribution(), QStringLiteral("(c) Example"));
    EXPECT_FALSE(view->followEmergency());
}

TEST_F(MapViewTest, TheHintLineSaysWhyTheTilesAreMissing) {
    QTemporaryDir files;
    // Tiles without an index: refused when the file is opened.
    const QString path = files.filePath(QStringLiteral("slow.mbtiles"));
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("noindex"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        q.exec(QStringLiteral("CREATE TABLE metadata (name text, value text)"));
        q.exec(QStringLiteral("CREATE TABLE tiles (zoom_level integer, tile_column integer, "
                              "tile_row integer, tile_data blob)"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("noindex"));
    MapSettings settings;
    settings.tileSource = path;
    settings.save(*store);
    start();
    // The file is checked off the GUI thread, so the hint is still empty right after start().
    EXPECT_TRUE(view->hintLine().isEmpty());
    QTRY_VERIFY(view->hintLine().startsWith(QStringLiteral("MBTiles file refused (slow.mbtiles)")));

    // A tile server that cannot be reached.
    settings.tileSource = QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png");
    settings.cacheMB = 0;
    // Switching to a URL source with no disk cache. A grab is needed, because requests are only
    // made when map area is painted with the source.
    window->map()->applySettings(settings);
    view->setView(kDenver, 12);
    view->grab();
    QTRY_VERIFY(view->hintLine().contains(QStringLiteral("not reachable")));
}

// A tile server on 127.0.0.1 that answers every tile with the bytes a
// function gives.
class PngServer : public QObject {
public:
    // Listens on the loopback address with a port the system picks. Every accepted socket gets its
    // request read and answered on each readyRead.
    explicit PngServer(std::function<QByteArray(mercator::TileId)> body) : m_body(std::move(body)) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        });
    }
    QString urlTemplate() const {
        return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(m_server.serverPort());
    }

private:
    void read(QTcpSocket* socket) {
        const QByteArray head = socket->readAll();
        // The request line "GET /12/x/y.png HTTP/1.1" splits on spaces into the path, then on '/'
        // into "", "12", "x" and "y.png". This is why the indexes start at 1, and why the last
        // part loses its ".png".
        const QList<QByteArray> path = head.split(' ').value(1).split('/');
        const QByteArray body = m_body({path.value(1).toInt(), path.value(2).toInt(),
                                        path.value(3).split('.').value(0).toInt()});
        // Content-Length tells the client where the body ends.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }
    std::function<QByteArray(mercator::TileId)> m_body;
    QTcpServer m_server;
};

// Encodes an image as PNG bytes in memory.
QByteArray pngOf(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

TEST(MapViewTiles, HugeTilesAreRefusedAndTheTileCacheIsBoundedInBytes) {
    // 4096 pixels square, red: a few kilobytes of PNG, 64 MB once decoded.
    QImage huge(4096, 4096, QImage::Format_Mono);
    huge.setColorTable({qRgb(255, 0, 0), qRgb(255, 0, 0)});
    huge.fill(0);
    const QByteArray hugePng = pngOf(huge);
    ASSERT_LT(hugePng.size(), 1024 * 1024);
    QImage normal(256, 256, QImage::Format_RGB32);
    normal.fill(QColor(10, 200, 30));
    const QByteArray normalPng = pngOf(normal);
    const auto middle = mercator::tileAt(kDenver, 12);
    // Only Denver's z12 tile is the huge one; every other tile is the normal green.
    PngServer server([&](mercator::TileId tile) { return tile == middle ? hugePng : normalPng; });

    MapFleet fleet;
    ManualClock clock;
    // A bare view, fleet and clock with no console. Everything here runs against a real local HTTP
    // server.
    MapView view(fleet, clock);
    view.resize(512, 512);
    UrlTileSource::Options options;
    options.urlTemplate = server.urlTemplate();
    options.clock = &clock;
    UrlTileSource source(options);
    const mercator::LatLon nw = mercator::tileNorthWest(middle);
    const mercator::LatLon se = mercator::tileNorthWest({12, middle.x + 1, middle.y + 1});
    // A 512-pixel view centred on the middle tile covers that tile, 128 pixels on each side into
    // its neighbours. That makes 3 × 3 = 9 tiles requested.
    view.setView({(nw.lat + se.lat) / 2, (nw.lon + se.lon) / 2}, 12);
    view.setTileSource(&source);
    view.grab();
    const int shown = view.tilesAwaited();
    ASSERT_EQ(shown, 9);
    QTRY_COMPARE_WITH_TIMEOUT(view.tilesAwaited(), 0, 10000);
    // 256 × 256 pixels × 4 bytes for RGB32 = 262,144 bytes per decoded tile.
    constexpr qsizetype kTileBytes = 256 * 256 * 4;
    EXPECT_FALSE(view.holdsTile(middle));
    // The huge tile is refused, so the cache holds the other 8, at 8 × 262,144 = 2,097,152 bytes.
    EXPECT_EQ(view.cachedTiles(), shown - 1);
    EXPECT_EQ(view.cachedTileBytes(), (shown - 1) * kTileBytes);
    const QImage frame = view.grab().toImage();
    // (256,200) lies in the middle tile, which is not drawn red. (20,60) lies in a corner
    // neighbour, which is green.
    EXPECT_NE(frame.pixelColor(256, 200), QColor(255, 0, 0));
    EXPECT_EQ(frame.pixelColor(20, 60), QColor(10, 200, 30));

    // A memory cache of two tiles' bytes holds two tiles, however many are shown.
    view.setTileCacheBytes(2 * kTileBytes);
    // Setting the source again makes the view ask for the tiles once more, under the new two-tile
    // byte limit.
    view.setTileSource(&source);
    view.grab();
    QTRY_COMPARE_WITH_TIMEOUT(view.tilesAwaited(), 0, 10000);
    EXPECT_EQ(view.cachedTiles(), 2);
    EXPECT_LE(view.cachedTileBytes(), 2 * kTileBytes);
    // source is declared after view, so it is destroyed first. The view is detached from it before
    // that happens.
    view.setTileSource(nullptr);
}

// A tile source that has no tiles: every request fails, later.
class FailingSource final : public TileSource {
public:
    // Every request is answered on the event loop, after requestTile returns, so failures never
    // come back during a paint.
    QString attribution() const override { return QStringLiteral("none"); }
    void requestTile(mercator::TileId tile) override {
        ++requests;
        QTimer::singleShot(0, this, [this, tile] {
            ++answered;
            emit tileFailed(tile);
        });
    }
    int requests = 0;
    int answered = 0;
};

TEST_F(MapViewTest, FailedTilesAreAskedForAgainOnlyAfterABackoff) {
    start();
    FailingSource source;
    view->setTileSource(&source);
    view->setView(kDenver, 12);
    view->grab();
    // Each tile shown is asked for once on the first grab.
    const int shown = source.requests;
    ASSERT_GT(shown, 0);
    // Drawing goes on without them, and asks nothing more while they wait.
    QTRY_COMPARE(source.answered, shown);
    for (int i = 0; i < 3; ++i)
        view->grab();
    EXPECT_EQ(source.requests, shown);
    // After the first failures, no clock time passes until this step. At kFirstDelayMs - 10
    // nothing is asked. Twenty more milliseconds goes past the delay, and every tile is asked for
    // again.
    clock.advance(TileRetry::kFirstDelayMs - 10);
    view->grab();
    EXPECT_EQ(source.requests, shown);
    clock.advance(20);
    view->grab();
    EXPECT_EQ(source.requests, 2 * shown);
    // The second wait is twice the first.
    QTRY_COMPARE(source.answered, 2 * shown);
    // The second round failed at about kFirstDelayMs + 10. Another kFirstDelayMs + 20 is still
    // short of the doubled wait. Adding kFirstDelayMs more passes it, and a third round of
    // requests follows.
    clock.advance(TileRetry::kFirstDelayMs + 20);
    view->grab();
    EXPECT_EQ(source.requests, 2 * shown);
    clock.advance(TileRetry::kFirstDelayMs);
    view->grab();
    EXPECT_EQ(source.requests, 3 * shown);
    // The view belongs to the fixture's window and outlives this local source, so it is detached
    // before the source goes out of scope.
    view->setTileSource(nullptr);
}

} // namespace
