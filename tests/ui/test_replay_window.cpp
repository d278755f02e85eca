// The replay window over a real history: an hour of three vehicles played
// on the test's clock, beside a live console that goes on untouched.

#include "app/ConsoleRecorder.h"
#include "board/BoardModel.h"
#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "map/MapFleet.h"
#include "map/ui/MapPanel.h"
#include "map/ui/MapView.h"
#include "rx/ui/AlarmWindows.h"
#include "store/FleetReport.h"
#include "store/Store.h"
#include "store/ui/HistoryWindow.h"
#include "store/ui/ReplayLauncher.h"
#include "store/ui/ReplayTimelineBar.h"
#include "store/ui/ReplayWindow.h"
#include "store/ui/StoreMenus.h"
#include "support/BoardRows.h"
#include "support/FakeSerialPort.h"
#include "unit/QStringPrinter.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace mapvale;
using namespace Qt::StringLiterals;

namespace {

// Builds a whole live console over a fake serial port, plus a replay launcher over a store that
// writeHour fills first. The store is constructed from the clock, so the clock must be declared
// before it. The launcher is a raw pointer made in SetUp.
class ReplayWindowTest : public ::testing::Test {
protected:
    // The order matters. The history is written before the fixture's store opens the same folder.
    // The console exists before the recorder and main window, which take it by reference. The
    // operator is made from the window and only then handed to the console. Message boxes left
    // open by start-up are closed last.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The hour replayed ends ten minutes before now.
        clock.setWallClock(QDateTime(QDate(2026, 3, 14), QTime(11, 10)));
        // 11:10 less seventy minutes is 10:00, so minute(0) reads 10:00 on the wall clock and
        // minute(60) reads 11:00.
        hourStart = clock.currentDateTime().addSecs(-70 * 60);
        // Settings live in a file in the temporary directory, next to the recorded data.
        settings = SettingsStore::openFile(dir.filePath(u"settings.ini"_s));
        writeHour();
        // Opens the folder that writeHour has just filled and flushed.
        ASSERT_TRUE(store.open(dir.filePath(u"data"_s)));
        console = std::make_unique<Console>(*settings, serial, clock,
                                            ConsoleOptions{dir.path(), u"/dev/fake0"_s});
        recorder = std::make_unique<ConsoleRecorder>(*console, store);
        window = std::make_unique<MainWindow>(*console);
        launcher = new ReplayLauncher(*window, store, clock);
        installStoreMenus(*window, store, console->vehicles(), launcher);
        face = std::make_unique<WidgetOperator>(window.get());
        console->setOperator(face.get());
        launcher->addTo(*face->emergencyWindow());
        window->show();
        ASSERT_TRUE(console->startUp());
        window->finishStartUp();
        closeMessageBoxes();
    }
    // Closes leftover boxes, then destroys the main window explicitly. Members go in reverse
    // declaration order, so without this face would be destroyed before the window.
    void TearDown() override {
        closeMessageBoxes();
        window.reset();
    }
    // close() only hides each box. A box raised by one step would otherwise still be on screen for
    // the next.
    static void closeMessageBoxes() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget))
                widget->close();
    }

    // kmPerDegree is the distance of one degree along the meridian, so 300 moves (minute / 2) km
    // north. The integer division holds it still on odd minutes. Minute 10 gives 5 km and minute
    // 11 also gives 5 km, and minute 12 gives 6 km.
    static GeoPoint placeOf(const QString& unit, int minute) {
        // 300 drives north a kilometre every two minutes; the others stand.
        static const double kmPerDegree = FleetReport::distanceKm({0, 0}, {1, 0});
        if (unit == u"300")
            return {39.5 + (minute / 2) / kmPerDegree, -104.9};
        return unit == u"301" ? GeoPoint{39.6, -104.8} : GeoPoint{39.7, -104.7};
    }
    // The offset is taken from hourStart. minute(10, 40) is ten minutes forty seconds into the
    // hour, 10:10:40 on the wall clock.
    QDateTime minute(int m, int s = 0) const { return hourStart.addSecs(qint64(m) * 60 + s); }

    // An hour as an earlier run recorded it: every two minutes each
    // vehicle reports (302 falls silent from 20 to 40), 301 raises an
    // emergency at 10:00 acknowledged at 10:40.
    void writeHour() {
        // A second Store over the same folder plays the earlier run. It is flushed and destroyed
        // here, before the fixture's store opens the folder.
        Store earlier(clock);
        ASSERT_TRUE(earlier.open(dir.filePath(u"data"_s)));
        // Minutes 0 to 60 in steps of two give 31 reports a vehicle. 302 skips 22 through 38, nine
        // reports, leaving 22. That makes 84 reports, plus the raise and the acknowledgement.
        for (int m = 0; m <= 60; m += 2) {
            for (const QString& unit : {u"300"_s, u"301"_s, u"302"_s}) {
                if (unit == u"302" && m > 20 && m < 40)
                    continue;
                HistoryEvent event;
                event.time = minute(m);
                event.unit = unit;
                event.kind = u"report"_s;
                event.position = placeOf(unit, m);
                // 30 km/h expressed in mph, about 18.64. That is one kilometre every two minutes,
                // matching placeOf.
                event.speedMph = unit == u"300" ? 30.0 / 1.609344 : 0.0;
                event.heading = u"N  "_s;
                // Only 301's reports at minutes 10, 12, 14, 16 and 18 carry the emergency status.
                event.status = unit == u"301" && m >= 10 && m < 20 ? u"** EMERGENCY **"_s
                                                                    : u"Status 1"_s;
                earlier.record(event);
            }
        }
        HistoryEvent raised;
        raised.time = minute(10);
        raised.unit = u"301"_s;
        raised.kind = u"emergency"_s;
        earlier.record(raised);
        HistoryEvent ack;
        // Forty seconds after the raise, which is the openSeconds of 40 recorded below.
        ack.time = minute(10, 40);
        ack.unit = u"301"_s;
        ack.kind = u"ack"_s;
        ack.details = {{u"by"_s, u"North desk"_s}, {u"openSeconds"_s, 40}};
        earlier.record(ack);
        earlier.flush();
    }

    // Waits up to ten seconds for the window to finish loading. On a null window it fails the
    // expectation and returns null, so callers still ASSERT on the result.
    ReplayWindow* openAt(const QString& unit, const QDateTime& at) {
        launcher->openAt(unit, at);
        ReplayWindow* replay = launcher->window();
        EXPECT_NE(replay, nullptr);
        if (replay) {
            EXPECT_TRUE(QTest::qWaitFor([replay] { return !replay->isLoading(); }, 10000));
        }
        return replay;
    }
    // Finds the row whose first column equals the unit. A missing unit yields "(no row)", so the
    // comparison fails and shows readable text.
    static QString boardText(const ReplayWindow& replay, const QString& unit, int column) {
        const QAbstractItemModel* model =
            replay.findChild<QTableView*>(u"tblReplayBoard"_s)->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString() == unit)
                return model->index(row, column).data().toString();
        return u"(no row)"_s;
    }

    QTemporaryDir dir;
    ManualClock clock;
    QDateTime hourStart;
    std::unique_ptr<SettingsStore> settings;
    test::FakeSerialPort serial;
    Store store{clock};
    std::unique_ptr<Console> console;
    std::unique_ptr<ConsoleRecorder> recorder;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WidgetOperator> face;
    ReplayLauncher* launcher = nullptr;
};

TEST_F(ReplayWindowTest, PlaysAnHourOfThreeVehiclesWhileTheLiveConsoleGoesOn) {
    ReplayWindow* replay = openAt(u"300"_s, minute(5));
    ASSERT_NE(replay, nullptr);
    // Streams the status label's text so that an empty timeline shows why it is empty.
    ASSERT_FALSE(replay->timeline().isEmpty())
        << replay->findChild<QLabel*>(u"lblStatus"_s)->text().toStdString();
    // All three recorded vehicles are on the timeline, not only the one asked for.
    EXPECT_EQ(replay->timeline().units(), (QStringList{u"300"_s, u"301"_s, u"302"_s}));
    EXPECT_EQ(replay->player().position(), minute(5).toMSecsSinceEpoch());
    EXPECT_EQ(replay->map()->selectedVehicle(), u"300"_s);

    // The live console meanwhile: a report on the board, bytes on the line.
    test::putRow(console->board(), u"401\n11:09:00\n03/14/26\nStatus 2\n\n\n\n\n\n\n"_s);
    const QStringList liveRow = console->board().columnsOf(u"401"_s);
    const QByteArray liveLine = serial.written();
    const int liveRows = console->board().rowCount();

    // Played at ×60 for five seconds of the test's clock: five minutes on.
    auto* speed = replay->findChild<QComboBox*>(u"cboSpeed"_s);
    // At ×60, the 5000 ms advanced below is 300 000 ms of history. Minute 5 plus five minutes is
    // minute 10.
    speed->setCurrentIndex(speed->findData(60));
    replay->findChild<QPushButton*>(u"cmdPlay"_s)->click();
    ASSERT_TRUE(replay->player().isPlaying());
    // Playback moves only as the manual clock is advanced.
    clock.advance(5000);
    EXPECT_EQ(replay->player().position(), minute(10).toMSecsSinceEpoch());

    // At 10:00 exactly: 300 on its report, 301 in its emergency.
    const MapFleet& fleet = replay->fleet();
    ASSERT_NE(fleet.find(u"300"_s), nullptr);
    // Minute 10 is an exact report of 300, so the position equals placeOf with no estimate.
    EXPECT_NEAR(fleet.find(u"300"_s)->place.lat, placeOf(u"300"_s, 10).latitude, 1e-9);
    EXPECT_TRUE(fleet.find(u"301"_s)->emergency);
    EXPECT_EQ(fleet.stateOf(*fleet.find(u"301"_s)), MapFleet::State::Emergency);
    // Columns 3 and 7 of the replay board: the recorded status text, and the state the map fleet
    // gives the vehicle.
    EXPECT_EQ(boardText(*replay, u"301"_s, 3), u"** EMERGENCY **"_s);
    EXPECT_EQ(boardText(*replay, u"301"_s, 7), u"Emergency"_s);

    // A minute on, 300 is half way to its next report, marked as estimated;
    // 301's emergency is acknowledged.
    clock.advance(1000);
    EXPECT_NEAR(FleetReport::distanceKm({placeOf(u"300"_s, 10)},
                                        {fleet.find(u"300"_s)->place.lat,
                                         fleet.find(u"300"_s)->place.lon}),
                0.5, 1e-3);
    // An interpolated position is shown with a leading ≈.
    EXPECT_TRUE(boardText(*replay, u"300"_s, 4).startsWith(u"≈"_s));
    // The acknowledgement at 10:40 comes before minute 11, so 301's emergency is over.
    EXPECT_FALSE(fleet.find(u"301"_s)->emergency);

    // Seeking into 302's silence: it stands where it was last heard, grey.
    replay->player().pause();
    // Minute 35 lies between 302's last report at 20 and its next at 40.
    replay->player().seek(minute(35).toMSecsSinceEpoch());
    EXPECT_TRUE(fleet.find(u"302"_s)->silent);
    EXPECT_EQ(fleet.stateOf(*fleet.find(u"302"_s)), MapFleet::State::Silent);
    EXPECT_EQ(boardText(*replay, u"302"_s, 7), u"Silent"_s);

    // The marks list jumps to the acknowledgement.
    auto* marks = replay->findChild<QListWidget*>(u"lstMarks"_s);
    const QList<QListWidgetItem*> acked =
        marks->findItems(u"acknowledged by North desk"_s, Qt::MatchContains);
    ASSERT_EQ(acked.size(), 1);
    // Emitting itemClicked directly stands in for a mouse click on the mark.
    emit marks->itemClicked(acked.first());
    EXPECT_EQ(replay->player().position(), minute(10, 40).toMSecsSinceEpoch());

    // The live console was never touched.
    EXPECT_EQ(console->board().columnsOf(u"401"_s), liveRow);
    EXPECT_EQ(console->board().rowCount(), liveRows);
    EXPECT_EQ(serial.written(), liveLine);
    EXPECT_EQ(console->board().columnsOf(u"300"_s), QStringList());
}

TEST_F(ReplayWindowTest, ReplayFromHereInTheVehicleMenuTheAlarmListAndHistoryRows) {
    // A vehicle's menu: the last hour, standing half an hour ago.
    test::putRow(console->board(), u"300\n11:09:00\n03/14/26\nStatus 1\n\n\n\n\n\n\n"_s);
    window->showUnitMenu(u"300"_s, QPoint(10, 10));
    auto* menu = window->findChild<QMenu*>(u"mnuUnit"_s);
    ASSERT_NE(menu, nullptr);
    auto* item = menu->findChild<QAction*>(u"mnuUnitReplay"_s);
    ASSERT_NE(item, nullptr);
    item->trigger();
    menu->close();
    ReplayWindow* replay = launcher->window();
    ASSERT_NE(replay, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([replay] { return !replay->isLoading(); }, 10000));
    // The replay spans the last hour up to now and starts half an hour back: 10:40 with the clock
    // at 11:10.
    EXPECT_EQ(replay->player().position(),
              clock.currentDateTime().addSecs(-30 * 60).toMSecsSinceEpoch());
    EXPECT_EQ(replay->player().endMs(), clock.currentDateTime().toMSecsSinceEpoch());
    EXPECT_EQ(replay->map()->selectedVehicle(), u"300"_s);

    // The alarm list: at the moment the alarm was raised.
    EmergencyWindow* alarms = face->emergencyWindow();
    ASSERT_NE(alarms, nullptr);
    // Raised on the live console with the clock unmoved, so the moment of raising is
    // currentDateTime.
    console->alarms().EmergencyAlarm(u"301"_s);
    ASSERT_EQ(alarms->list()->model()->rowCount(), 1) << "the emergency is listed";
    // Emits the context-menu request at the centre of the first alarm row, as a right-click there
    // would.
    emit alarms->list()->customContextMenuRequested(
        alarms->list()->visualRect(alarms->list()->model()->index(0, 0)).center());
    auto* alarmMenu = alarms->findChild<QMenu*>(u"mnuAlarmRow"_s);
    ASSERT_NE(alarmMenu, nullptr);
    alarmMenu->findChild<QAction*>(u"mnuAlarmReplay"_s)->trigger();
    alarmMenu->close();
    ASSERT_TRUE(QTest::qWaitFor([replay] { return !replay->isLoading(); }, 10000));
    // The launcher reuses its open window rather than making a second.
    EXPECT_EQ(launcher->window(), replay) << "one replay window";
    EXPECT_EQ(replay->map()->selectedVehicle(), u"301"_s);
    EXPECT_EQ(replay->player().position(), clock.currentDateTime().toMSecsSinceEpoch());

    // A History row: at the row's time.
    HistoryWindow history(store);
    addReplayTo(history, *launcher);
    history.search();
    auto* grid = history.findChild<QTableWidget*>(u"grdHistory"_s);
    ASSERT_TRUE(QTest::qWaitFor([&history] { return !history.isReading(); }, 10000));
    int row = 0;
    // Column 2 names the event kind. The only acknowledgement is the one writeHour recorded at
    // minute(10, 40).
    while (row < grid->rowCount() && grid->item(row, 2)->text() != u"Acknowledged"_s)
        ++row;
    ASSERT_LT(row, grid->rowCount());
    emit grid->customContextMenuRequested(grid->visualItemRect(grid->item(row, 0)).center());
    auto* rowMenu = history.findChild<QMenu*>(u"mnuHistoryRow"_s);
    ASSERT_NE(rowMenu, nullptr);
    rowMenu->findChild<QAction*>(u"mnuHistoryReplay"_s)->trigger();
    rowMenu->close();
    ASSERT_TRUE(QTest::qWaitFor([replay] { return !replay->isLoading(); }, 10000));
    EXPECT_EQ(replay->player().position(), minute(10, 40).toMSecsSinceEpoch());
    EXPECT_EQ(replay->map()->selectedVehicle(), u"301"_s);
}

TEST_F(ReplayWindowTest, TheReplayTakesTheMapsPlaceBesideTheBoardAndGivesItBack) {
    ReplayWindow* replay = openAt(u"300"_s, minute(5));
    ASSERT_NE(replay, nullptr);
    auto* place = replay->findChild<QPushButton*>(u"cmdBeside"_s);
    ASSERT_NE(place, nullptr);
    auto* splitter = window->findChild<QSplitter*>(u"boardAndMap"_s);
    QWidget* liveMap = window->map();

    // The resize comes before boardWidth is read, so the width compared is the one at this size.
    window->resize(1600, 900); // room for the board and the replay
    const int boardWidth = splitter->sizes().value(0);
    place->click();
    EXPECT_EQ(replay->parentWidget(), splitter);
    // The board keeps its width, giving up only what the replay needs
    // beyond the map's.
    EXPECT_GE(splitter->sizes().value(0),
              std::min(boardWidth, splitter->width() - replay->minimumSizeHint().width() -
                                       2 * splitter->handleWidth()));
    EXPECT_FALSE(replay->isWindow());
    EXPECT_TRUE(replay->isVisible());
    EXPECT_FALSE(liveMap->isVisible());
    EXPECT_EQ(place->text(), u"In a Window"_s);
    // It goes on replaying where it stands.
    replay->player().seek(minute(10).toMSecsSinceEpoch());
    EXPECT_TRUE(replay->fleet().find(u"301"_s)->emergency);

    // A second click puts it back in its own window. The live map returns and nothing is left
    // beside the board.
    place->click();
    EXPECT_TRUE(replay->isWindow());
    EXPECT_TRUE(replay->isVisible());
    EXPECT_TRUE(liveMap->isVisible());
    EXPECT_EQ(window->besideBoard(), nullptr);

    // Closed while beside the board: the live map comes back.
    place->click();
    ASSERT_FALSE(liveMap->isVisible());
    delete replay;
    EXPECT_TRUE(liveMap->isVisible());
}

} // namespace
