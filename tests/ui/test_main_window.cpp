#include "board/BoardModel.h"
#include "board/ui/MainWindow.h"
#include "board/ui/WidgetOperator.h"
#include "config/SettingsStore.h"
#include "config/ui/CommSetupDialog.h"
#include "config/ui/ThemePalette.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "support/BoardRows.h"
#include "support/FakeSerialPort.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>

using namespace mapvale;

namespace {

// A console with its main window over a fake serial line and a settings
// file of its own.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    }
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget))
                widget->close();
    }

    void start(const QString& port = QStringLiteral("/dev/fake0")) {
        frontEnd.reset();
        window.reset();
        console.reset();
        console =
            std::make_unique<Console>(*store, serial, clock, ConsoleOptions{dir.path(), port});
        window = std::make_unique<MainWindow>(*console);
        frontEnd = std::make_unique<WidgetOperator>(window.get());
        console->setOperator(frontEnd.get());
        window->show();
        if (console->startUp())
            window->finishStartUp();
    }

    static QList<QMessageBox*> messageBoxes(const QString& text) {
        QList<QMessageBox*> boxes;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget);
                box && box->isVisible() && box->text() == text)
                boxes.append(box);
        return boxes;
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    test::FakeSerialPort serial;
    ManualClock clock;
    std::unique_ptr<Console> console;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WidgetOperator> frontEnd;
};

TEST_F(MainWindowTest, PortThatCannotOpenShowsOneErrorAndTheWindowStaysUp) {
    serial.setOpenFailure(QStringLiteral("No such file or directory"));
    start();

    EXPECT_EQ(messageBoxes(Console::portErrorMessage()).size(), 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Mapvale Dispatch Console"));
    // Receiving stays armed: bytes arriving later still reach the monitor.
    serial.feed(QByteArray::fromHex("8a012c200040000d"));
    EXPECT_EQ(console->monitor().rowText(0), QStringLiteral("8A 01 2C 20 00 40 "));
}

// The stored options are shown as stored whatever the port does.
TEST_F(MainWindowTest, StoredOptionsAreShownWhenThePortFailsAtStartUp) {
    store->SaveSetting(QStringLiteral("Options"), QStringLiteral("StatusBeep"),
                       QStringLiteral("False"));
    store->SaveSetting(QStringLiteral("Options"), QStringLiteral("DebugEnabled"),
                       QStringLiteral("True"));
    serial.setOpenFailure(QStringLiteral("No such file or directory"));
    start();
    auto* beep = window->findChild<QAction*>(QStringLiteral("mnuStatusBeep"));
    ASSERT_NE(beep, nullptr);
    EXPECT_FALSE(beep->isChecked());
    EXPECT_FALSE(console->statusBeep());
    auto* debug = window->findChild<QCheckBox*>(QStringLiteral("Check1"));
    ASSERT_NE(debug, nullptr);
    EXPECT_TRUE(debug->isChecked());
}

// No port chosen on this computer yet: the port tried is named and
// Communications Setup opens to choose one, whether it opened or not.
TEST_F(MainWindowTest, FirstStartNamesThePortTriedAndOpensCommunicationsSetup) {
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens);
        if (!opens)
            serial.setOpenFailure(QStringLiteral("No such file or directory"));
        start();
        window->askForPort();
        auto* setup = window->findChild<CommSetupDialog*>(QStringLiteral("frmComm"));
        ASSERT_NE(setup, nullptr);
        EXPECT_TRUE(setup->isVisible());
        const QString said = window->findChild<QLabel*>(QStringLiteral("portStatus"))->text();
        EXPECT_TRUE(said.contains(QStringLiteral("/dev/fake0"))) << said.toStdString();
        EXPECT_TRUE(said.contains(opens ? QStringLiteral("was opened")
                                        : QStringLiteral("could not be opened")))
            << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("Communications Setup")));
        setup->close();
        frontEnd.reset();
        window.reset();
        console.reset();
    }
}

TEST_F(MainWindowTest, MissingHelpFileIsSaidOnce) {
    start();
    EXPECT_EQ(messageBoxes(Console::helpFileMissingMessage()).size(), 1);
    EXPECT_TRUE(messageBoxes(Console::portErrorMessage()).isEmpty());
}

// The window opens at the height the debug option chooses; after that the
// check box leaves the operator's height alone and the board takes the
// height the debug area gives up.
TEST_F(MainWindowTest, DebugCheckBoxKeepsTheHeightAndStoresItsState) {
    store->SaveSetting(QStringLiteral("Options"), QStringLiteral("DebugEnabled"),
                       QStringLiteral("True"));
    start();
    QCheckBox* check = window->findChild<QCheckBox*>(QStringLiteral("Check1"));
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isChecked());

    window->showNormal();
    const int chosenHeight = window->twipsToPixels(9435) + 150;
    window->resize(window->width(), chosenHeight);
    ASSERT_EQ(window->height(), chosenHeight);
    const int boardWithDebug = window->board()->height();
    QWidget* list2 = window->findChild<QWidget*>(QStringLiteral("List2"));
    ASSERT_NE(list2, nullptr);
    const int monitorHeight = list2->height();

    check->click();
    EXPECT_EQ(window->height(), chosenHeight);
    EXPECT_GT(window->board()->height(), boardWithDebug + monitorHeight);
    EXPECT_EQ(store->GetSetting(QStringLiteral("Options"), QStringLiteral("DebugEnabled"), {}),
              QStringLiteral("False"));

    check->click();
    EXPECT_EQ(window->height(), chosenHeight);
    EXPECT_EQ(window->board()->height(), boardWithDebug);
    EXPECT_EQ(list2->height(), monitorHeight);
    EXPECT_EQ(store->GetSetting(QStringLiteral("Options"), QStringLiteral("DebugEnabled"), {}),
              QStringLiteral("True"));
}

// The board takes all the height the debug area does not, ending where the
// debug area begins; the columns share the extra width, Location most.
TEST_F(MainWindowTest, BoardGrowsWithTheWindow) {
    store->SaveSetting(QStringLiteral("Options"), QStringLiteral("DebugEnabled"),
                       QStringLiteral("True"));
    start();
    window->showNormal();
    // From a window wider than the board's design and the map together.
    int designWidth = 0;
    for (int column = 0; column < BoardModel::kColumnCount; ++column)
        designWidth += window->columnBaseWidth(column);
    window->resize(designWidth + 800, window->height());
    QTableView* board = window->board();
    QWidget* check = window->findChild<QWidget*>(QStringLiteral("Check1"));
    QWidget* frame1 = window->findChild<QWidget*>(QStringLiteral("Frame1"));
    QWidget* list2 = window->findChild<QWidget*>(QStringLiteral("List2"));
    ASSERT_TRUE(check && frame1 && list2);
    const int monitorHeight = list2->height();
    const int boardHeight = board->height();
    const int locationWidth = board->columnWidth(BoardModel::Location);
    const int speedWidth = board->columnWidth(BoardModel::Speed);

    window->resize(window->width() + 400, window->height() + 300);
    EXPECT_EQ(board->height(), boardHeight + 300);
    EXPECT_EQ(list2->height(), monitorHeight);
    EXPECT_LT(board->geometry().bottom(), check->geometry().top());
    EXPECT_LE(frame1->geometry().bottom(), window->centralWidget()->height());

    const auto extra = [this, board](int column) {
        return board->columnWidth(column) - window->columnBaseWidth(column);
    };
    EXPECT_GT(board->columnWidth(BoardModel::Location), locationWidth);
    EXPECT_GT(board->columnWidth(BoardModel::Speed), speedWidth);
    for (int column = 0; column < BoardModel::kColumnCount; ++column) {
        if (column != BoardModel::Location) {
            EXPECT_GT(extra(BoardModel::Location), extra(column)) << column;
        }
    }
    int total = 0;
    for (int column = 0; column < BoardModel::kColumnCount; ++column)
        total += board->columnWidth(column);
    EXPECT_LE(total, board->viewport()->width());
    EXPECT_GT(total, board->viewport()->width() - BoardModel::kColumnCount);
}

// On a screen narrower than the board and the whole map, the window still
// opens on it with the filter and the count in view and a narrower map; the
// map's splitter widens the board's columns when it is moved.
TEST_F(MainWindowTest, OpensOnANarrowScreenWithTheFilterAndTheMapInView) {
    start();
    const QRect screen = window->screen()->availableGeometry();
    int designWidth = 0;
    for (int column = 0; column < BoardModel::kColumnCount; ++column)
        designWidth += window->columnBaseWidth(column);
    if (screen.width() >= designWidth + 480)
        GTEST_SKIP() << "this needs a narrow screen";
    EXPECT_LE(window->width(), screen.width());
    for (const char* name : {"boardFilter", "boardCount"}) {
        const QWidget* widget = window->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_LE(widget->geometry().right(), window->centralWidget()->width()) << name;
    }
    auto* splitter = window->findChild<QSplitter*>(QStringLiteral("boardAndMap"));
    ASSERT_NE(splitter, nullptr);
    EXPECT_GE(splitter->sizes().at(1), 240);
    EXPECT_LE(splitter->sizes().at(1), 480);
    // A board a little narrower than its design narrows its columns rather
    // than scrolling sideways.
    window->showNormal();
    window->resize(designWidth + 400, window->height());
    splitter->setSizes({designWidth - 60, 400});
    int narrowed = 0;
    for (int column = 0; column < BoardModel::kColumnCount; ++column)
        narrowed += window->board()->columnWidth(column);
    EXPECT_LE(narrowed, window->board()->viewport()->width());
    EXPECT_LT(narrowed, designWidth);

    // The map given back to the board: every column at its design width at
    // least, and nothing to scroll sideways.
    window->resize(designWidth + 600, window->height());
    splitter->setSizes({splitter->width(), 0});
    QTableView* board = window->board();
    int total = 0;
    for (int column = 0; column < BoardModel::kColumnCount; ++column) {
        EXPECT_GE(board->columnWidth(column), window->columnBaseWidth(column)) << column;
        EXPECT_GE(board->columnWidth(column), BoardModel::columnDesignWidth(column)) << column;
        total += board->columnWidth(column);
    }
    EXPECT_LE(total, board->viewport()->width());
    EXPECT_GT(total, board->viewport()->width() - BoardModel::kColumnCount);
}

TEST_F(MainWindowTest, DoubleClickOnMonitorClearsIt) {
    start();
    serial.feed(QByteArray::fromHex("8a012c200040000d"
                                    "9a012c200040000d"));
    ASSERT_EQ(console->monitor().rowCount(), 2);
    QListView* list2 = window->findChild<QListView*>(QStringLiteral("List2"));
    ASSERT_NE(list2, nullptr);
    QTest::mouseDClick(list2->viewport(), Qt::LeftButton);
    EXPECT_EQ(console->monitor().rowCount(), 0);
}

// What the receive side drops is counted beside the monitor's caption, in
// the debug area, and shows and hides with it.
TEST_F(MainWindowTest, DropCountsShowBesideTheMonitor) {
    start();
    QLabel* drops = window->findChild<QLabel*>(QStringLiteral("lblDrops"));
    ASSERT_NE(drops, nullptr);
    EXPECT_EQ(drops->text(), QStringLiteral("Dropped - out of step: 0 bytes, cut tails: 0, "
                                            "rejected lines: 0, cut headers: 0"));
    serial.feed("GARBAGE!?");
    clock.advance(200);
    serial.feed(QByteArray::fromHex("900066"));
    clock.advance(200);
    EXPECT_EQ(drops->text(), QStringLiteral("Dropped - out of step: 9 bytes, cut tails: 0, "
                                            "rejected lines: 0, cut headers: 1"));

    QCheckBox* check1 = window->debugCheck();
    for (const bool on : {true, false}) {
        if (check1->isChecked() != on)
            check1->click();
        EXPECT_EQ(drops->isVisible(), on);
    }
    check1->click();
    QWidget* caption = window->findChild<QWidget*>(QStringLiteral("List2Caption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(drops->y(), caption->y()) << "on the caption's line";
    EXPECT_GE(drops->width(), drops->sizeHint().width()) << "the counts are cut off";
}

TEST_F(MainWindowTest, BoardAndMonitorFollowTheWindowWidth) {
    start();
    window->showNormal();
    window->resize(window->twipsToPixels(15000), window->height());
    // The board shares its place with the map, in a splitter.
    QWidget* list1 = window->findChild<QWidget*>(QStringLiteral("boardAndMap"));
    QWidget* list2 = window->findChild<QWidget*>(QStringLiteral("List2"));
    QWidget* frame1 = window->findChild<QWidget*>(QStringLiteral("Frame1"));
    ASSERT_TRUE(list1 && list2 && frame1);
    EXPECT_EQ(list1->width(), window->width() - window->twipsToPixels(100));
    EXPECT_EQ(list2->width(), window->width() - window->twipsToPixels(100));
    EXPECT_EQ(frame1->width(), window->width() - window->twipsToPixels(350));
}

// A port that stays open and silent gets a hint in the status bar after
// 30 s of silence, timed from the last byte; the next byte clears it.
TEST_F(MainWindowTest, SilentPortIsNamedInTheStatusBarUntilDataComes) {
    start();
    QLabel* status = window->findChild<QLabel*>(QStringLiteral("portStatus"));
    ASSERT_NE(status, nullptr);
    const QString open = QStringLiteral("Serial port /dev/fake0 open");
    const auto hintSince = [](const QDateTime& at) {
        return QStringLiteral("No data received on /dev/fake0 since %1")
            .arg(at.toString(QStringLiteral("HH:mm:ss")));
    };
    const QDateTime openedAt = clock.currentDateTime();
    EXPECT_EQ(status->text(), open);

    clock.advance(Console::kSilenceHintMs - 1);
    EXPECT_EQ(status->text(), open);
    clock.advance(1);
    EXPECT_EQ(status->text(), hintSince(openedAt));
    EXPECT_EQ(console->silenceHint(), hintSince(openedAt));

    serial.feed(QByteArray::fromHex("8a012c200040000d"));
    EXPECT_EQ(status->text(), open);
    EXPECT_TRUE(console->silenceHint().isEmpty());

    // Bytes within the gap keep the hint away; it counts from the last one.
    clock.advance(20000);
    const QDateTime lastDataAt = clock.currentDateTime();
    serial.feed(QByteArray::fromHex("8a012c200040000d"));
    clock.advance(20000);
    EXPECT_EQ(status->text(), open);
    clock.advance(Console::kSilenceHintMs - 20000);
    EXPECT_EQ(status->text(), hintSince(lastDataAt));

    // A lost port says so instead, and the hint is gone.
    serial.failDevice(QStringLiteral("unplugged"));
    EXPECT_TRUE(console->silenceHint().isEmpty());
    EXPECT_TRUE(status->text().contains(u"LOST")) << qPrintable(status->text());
}

// A flood of reports paints the board together, at most every
// kBoardPaintIntervalMs; when that time is up the board paints again.
TEST_F(MainWindowTest, BoardPaintingHeldForAFloodResumes) {
    start();
    QTableView* board = window->board();
    ASSERT_TRUE(board->updatesEnabled());
    serial.feed(QByteArray::fromHex("90123407000000"
                                    "0d"));
    EXPECT_FALSE(board->updatesEnabled()) << "a report holds the painting";
    QTimer* hold = nullptr;
    for (QTimer* timer : window->findChildren<QTimer*>())
        if (timer->isSingleShot() && timer->interval() == MainWindow::kBoardPaintIntervalMs)
            hold = timer;
    ASSERT_NE(hold, nullptr);
    ASSERT_TRUE(hold->isActive());
    hold->stop();
    ASSERT_TRUE(QMetaObject::invokeMethod(hold, "timeout"));
    EXPECT_TRUE(board->updatesEnabled()) << "the board paints again once the hold is over";
}

// ---- The window on the screen ---------------------------------------------
// These run on whatever screen the platform gives; ctest runs them again on a
// 1920x1080 screen and on the same screen at scale 2 (tests/CMakeLists.txt).

class MainWindowScreenTest : public MainWindowTest {
protected:
    QRect available() const { return window->screen()->availableGeometry(); }
    QSplitter* splitter() const {
        return window->findChild<QSplitter*>(QStringLiteral("boardAndMap"));
    }
};

// The first start fills the screen's free area; on a wide screen the board
// shows every column and the map has more than its least width.
TEST_F(MainWindowScreenTest, FirstStartFillsTheScreen) {
    start();
    const QRect screen = available();
    RecordProperty("screen", QStringLiteral("%1x%2 at scale %3")
                                 .arg(window->screen()->size().width())
                                 .arg(window->screen()->size().height())
                                 .arg(window->devicePixelRatio())
                                 .toStdString());
    const QRect frame = window->frameGeometry();
    EXPECT_GE(frame.width(), screen.width() * 9 / 10) << screen.width();
    EXPECT_GE(frame.height(), screen.height() * 9 / 10) << screen.height();
    EXPECT_TRUE(screen.adjusted(-8, -8, 8, 8).contains(frame));

    QTableView* board = window->board();
    const int rows = board->viewport()->height() / board->verticalHeader()->defaultSectionSize();
    EXPECT_GE(rows, (screen.height() - 300) / board->verticalHeader()->defaultSectionSize())
        << "the board takes the height";
    if (screen.width() >= 1900) {
        EXPECT_EQ(board->horizontalScrollBar()->maximum(), 0) << "every column in view";
        EXPECT_GE(splitter()->sizes().at(1), 480) << "the map has room";
    }
}

// However narrow the board, ID (with the name), time, date and status stay
// whole at its left; the columns beyond scroll into view.
TEST_F(MainWindowScreenTest, ANarrowWindowKeepsIdTimeAndStatusInView) {
    start();
    window->showNormal();
    QTableView* board = window->board();
    QHeaderView* header = board->horizontalHeader();
    for (const int width : {std::max(available().width() / 2, 640), 640}) {
        SCOPED_TRACE(width);
        window->resize(width, window->height());
        int total = 0;
        for (int column = 0; column < BoardModel::kColumnCount; ++column)
            total += board->columnWidth(column);
        for (int column = BoardModel::VehicleId; column <= BoardModel::EventStatus; ++column) {
            EXPECT_GE(board->columnWidth(column), window->columnBaseWidth(column)) << column;
            EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column),
                      board->viewport()->width())
                << column;
        }
        if (total > board->viewport()->width()) {
            EXPECT_GT(board->horizontalScrollBar()->maximum(), 0) << "the rest scrolls";
        }
    }
}

// Size, place, splitter and column widths are written to the console's
// settings and stand at the next start.
TEST_F(MainWindowScreenTest, SizeSplitterAndColumnWidthsComeBack) {
    start();
    window->showNormal();
    const QRect screen = available();
    const QSize size(std::min(900, screen.width() - 40), std::min(640, screen.height() - 60));
    window->resize(size);
    window->move(screen.topLeft() + QPoint(20, 10));
    splitter()->setSizes({size.width() - 300, 260});
    const QList<int> sizes = splitter()->sizes();
    window->board()->horizontalHeader()->resizeSection(BoardModel::Location, 333);
    std::array<int, BoardModel::kColumnCount> widths{};
    for (int column = 0; column < BoardModel::kColumnCount; ++column)
        widths[static_cast<size_t>(column)] = window->columnBaseWidth(column);
    EXPECT_EQ(widths[BoardModel::Location], 333) << "the operator's width stands";
    const QPoint place = window->pos();
    window->close();
    EXPECT_FALSE(
        store->GetSetting(QStringLiteral("Window"), QStringLiteral("Geometry"), {}).isEmpty());

    start();
    EXPECT_FALSE(window->isMaximized());
    EXPECT_EQ(window->size(), size);
    EXPECT_LE((window->pos() - place).manhattanLength(), 16) << "within the frame's margins";
    EXPECT_EQ(splitter()->sizes(), sizes);
    for (int column = 0; column < BoardModel::kColumnCount; ++column)
        EXPECT_EQ(window->columnBaseWidth(column), widths[static_cast<size_t>(column)]) << column;
}

// A place saved on a screen no longer attached comes back onto one.
TEST_F(MainWindowScreenTest, APlaceOffEveryScreenComesBackOnOne) {
    start();
    window->showNormal();
    const QRect screen = available();
    window->resize(700, 500);
    window->move(screen.right() + 3000, screen.bottom() + 2000);
    window->close();

    start();
    const QRect shown = window->geometry();
    EXPECT_TRUE(screen.intersects(shown)) << shown.x() << "," << shown.y();
    EXPECT_EQ(MainWindow::fitOnScreens(shown, {screen}), shown);
}

// Stored values that do not read leave the window as on a first start.
TEST_F(MainWindowScreenTest, UnreadableLayoutValuesAreIgnored) {
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } values[] = {
        {"Window", "Geometry", "not base64 at all!"},
        {"Window", "Columns", "100,abc,75"},
        {"Window", "Splitter", "AAAA"},
        {"Options", "Theme", "Purple"},
    };
    for (const auto& v : values)
        store->SaveSetting(QLatin1String(v.section), QLatin1String(v.key), QLatin1String(v.value));
    start();
    EXPECT_GE(window->frameGeometry().width(), available().width() * 9 / 10);
    for (int column = 0; column < BoardModel::kColumnCount; ++column)
        EXPECT_GE(window->columnBaseWidth(column), BoardModel::columnDesignWidth(column)) << column;
    EXPECT_EQ(Theme::instance().choice(), Theme::Choice::Desktop);
    store->SaveSetting(QStringLiteral("Window"), QStringLiteral("Columns"),
                       QStringLiteral("1,2,3,4,5,6,7,8,9,10,-11"));
    start();
    EXPECT_EQ(window->columnBaseWidth(BoardModel::VehicleId), BoardModel::columnDesignWidth(0));
}

TEST(MainWindowPlace, FitOnScreensMovesOnlyAnUnreachableTitleBar) {
    const QRect left(0, 0, 1920, 1080);
    const QRect right(1920, 0, 1280, 1024);
    struct Case {
        const char* what;
        QRect frame;
        QList<QRect> screens;
        QRect fitted;
    };
    const Case cases[] = {
        {"on the screen", {100, 100, 800, 600}, {left}, {100, 100, 800, 600}},
        {"mostly off, title bar in reach", {1700, 900, 800, 600}, {left}, {1700, 900, 800, 600}},
        {"on the second screen", {2000, 50, 800, 600}, {left, right}, {2000, 50, 800, 600}},
        {"on a screen now gone", {2000, 50, 800, 600}, {left}, {560, 240, 800, 600}},
        {"title bar above the top", {100, -500, 800, 600}, {left}, {560, 240, 800, 600}},
        {"only a sliver in view", {1860, 100, 800, 600}, {left}, {560, 240, 800, 600}},
        {"larger than the screen", {-4000, 0, 2500, 1400}, {left}, {0, 0, 1920, 1080}},
        {"no screens known", {-4000, 0, 800, 600}, {}, {-4000, 0, 800, 600}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainWindow::fitOnScreens(c.frame, c.screens), c.fitted) << c.what;
}

// ---- The look --------------------------------------------------------------

// Dark is chosen in Configure > Theme, applied at once to the palette, the
// board's rows and the status bar, kept in the settings and used at the
// next start; Follow the Desktop gives the desktop's palette back.
TEST_F(MainWindowTest, DarkThemeAppliesAtOnceAndStays) {
    const QPalette desktop = QApplication::palette();
    start();
    EXPECT_EQ(Theme::instance().choice(), Theme::Choice::Desktop);
    test::putRow(console->board(), QStringLiteral("77\n10:00:00"));
    console->board().setEmergencyOpen(QStringLiteral("77"), true);
    const auto rowBackground = [this] {
        return window->board()
            ->model()
            ->index(0, 0)
            .data(Qt::BackgroundRole)
            .value<QBrush>()
            .color();
    };
    auto* dark = window->findChild<QAction*>(QStringLiteral("mnuThemeDark"));
    ASSERT_NE(dark, nullptr);
    dark->trigger();
    EXPECT_TRUE(dark->isChecked());
    EXPECT_TRUE(Theme::instance().isDark());
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
    // The windows take the new palette from the event loop.
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return window->board()->palette().color(QPalette::Base).lightness() < 128; }));
    EXPECT_EQ(rowBackground(), themeColour(Theme::row(Theme::Row::Emergency, true).background));
    EXPECT_EQ(store->GetSetting(QStringLiteral("Options"), QStringLiteral("Theme"), {}),
              QStringLiteral("Dark"));
    // A plain row's text on the dark board is as readable as the rest.
    const QPalette board = window->board()->palette();
    EXPECT_GE(Theme::contrast(board.color(QPalette::Text).rgb() & 0xffffff,
                              board.color(QPalette::Base).rgb() & 0xffffff),
              4.5);
    auto* noSound = window->findChild<QLabel*>(QStringLiteral("lblNoSound"));
    ASSERT_NE(noSound, nullptr);
    EXPECT_EQ(noSound->styleSheet(), themeStyleSheet(Theme::alert(Theme::Alert::Fault, true)));

    start();
    EXPECT_EQ(Theme::instance().choice(), Theme::Choice::Dark);
    EXPECT_TRUE(window->findChild<QAction*>(QStringLiteral("mnuThemeDark"))->isChecked());
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);

    window->findChild<QAction*>(QStringLiteral("mnuThemeDesktop"))->trigger();
    EXPECT_EQ(QApplication::palette(), desktop);
    EXPECT_EQ(Theme::instance().choice(), Theme::Choice::Desktop);
    EXPECT_EQ(store->GetSetting(QStringLiteral("Options"), QStringLiteral("Theme"), {}),
              QStringLiteral("Desktop"));
}

// ---- The toolbar -------------------------------------------------------------

// Every button says what it does; none says there is no map.
TEST_F(MainWindowTest, ToolbarTipsSayWhatTheButtonsDo) {
    start();
    const QList<QAction*> buttons = window->toolbar()->actions();
    int counted = 0;
    for (QAction* button : buttons) {
        if (button->isSeparator())
            continue;
        ++counted;
        const QString tip = button->toolTip();
        EXPECT_TRUE(tip.startsWith(button->data().toString() + u':')) << qPrintable(tip);
        EXPECT_FALSE(tip.contains(u"no map", Qt::CaseInsensitive)) << qPrintable(tip);
        EXPECT_FALSE(button->icon().isNull()) << qPrintable(tip);
    }
    EXPECT_EQ(counted, 13);
    for (const char* key : {"Pan Up", "Pan Down", "Pan Left", "Pan Right"})
        EXPECT_TRUE(window->toolbarButton(QLatin1String(key))->toolTip().contains(u"map"));
}

} // namespace
