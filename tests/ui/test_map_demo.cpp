// The demo's fleet on the map: the simulated fleet at the far end of a
// pseudo-terminal, the real serial link and console, the main window; the
// vehicles' markers appear around downtown Denver and move. The fleet, its
// pacing at the line rate and the console run on a manual clock, moved on
// 50 ms at a time (well inside the line's quiet gap) while the real
// pseudo-terminal carries the bytes.

#include "app/DemoFleet.h"
#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "io/SerialLink.h"
#include "map/ui/MapPanel.h"
#include "map/ui/MapView.h"

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace mapvale;

TEST(MapDemo, TheDemoFleetMovesOnTheMap) {
    QTemporaryDir dir;
    auto store = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    ManualClock clock;
    DemoFleet demo(clock);
    ASSERT_TRUE(demo.open()) << demo.errorString().toStdString();
    SerialLink serial;
    Console console(*store, serial, clock, ConsoleOptions{dir.path(), demo.consoleSidePath()});
    QObject::connect(&console, &Console::portOpened, &console, [&demo] { demo.start(); });
    MainWindow window(console);
    WidgetOperator frontEnd(&window);
    console.setOperator(&frontEnd);
    window.show();
    ASSERT_TRUE(console.startUp());
    window.finishStartUp();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget))
            widget->close();

    MapFleet& fleet = window.map()->fleet();
    // Simulated time goes on in steps while the line's bytes are read; at
    // most ten simulated minutes.
    const auto within = [&clock](const std::function<bool()>& done) {
        int steps = 0;
        return QTest::qWaitFor(
            [&] {
                if (done())
                    return true;
                if (++steps > 12000)
                    return false;
                clock.advance(50);
                return done();
            },
            60000);
    };
    ASSERT_TRUE(within([&] { return fleet.size() >= 5; })) << fleet.size();
    // The map opened on the fleet, over the graticule (no tiles are set).
    MapView* view = window.map()->view();
    EXPECT_EQ(view->tileSource(), nullptr);
    EXPECT_NEAR(view->center().lat, 39.74, 0.2);
    EXPECT_NEAR(view->center().lon, -104.99, 0.2);
    // A vehicle reports again from another place.
    QHash<QString, mercator::LatLon> first;
    for (const auto& v : fleet.vehicles())
        first.insert(v.id, v.place);
    auto moved = [&] {
        for (const auto& v : fleet.vehicles())
            if (first.contains(v.id) && !(first.value(v.id) == v.place))
                return true;
        return false;
    };
    EXPECT_TRUE(within(moved));
    serial.close();
}
