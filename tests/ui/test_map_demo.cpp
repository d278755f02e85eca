// The demo's fleet on the map: the simulated fleet at the far end of a
// pseudo-terminal, the real serial link and console, the main window; the
// vehicles' markers appear around downtown Denver and move. Real time, with
// timeouts, as the fleet paces itself at the line rate.

#include "app/DemoFleet.h"
#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/Clock.h"
#include "io/SerialLink.h"
#include "map/ui/MapPanel.h"
#include "map/ui/MapView.h"

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mapvale;

TEST(MapDemo, TheDemoFleetMovesOnTheMap) {
    QTemporaryDir dir;
    auto store = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    SystemClock clock;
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
    QTRY_VERIFY_WITH_TIMEOUT(fleet.size() >= 5, 20000);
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
    QTRY_VERIFY_WITH_TIMEOUT(moved(), 30000);
    serial.close();
}
