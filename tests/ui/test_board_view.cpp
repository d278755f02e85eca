/*
 * Builds the real MainWindow over a Console that runs on a fake serial port, a manual clock and a
 * settings file in a temporary directory, then puts rows straight into the console's board with
 * UpdateStatusBoard. The fixture's helpers read back through view->model(), the model the table
 * actually displays, so every check sees the sorted and filtered order the operator sees rather
 * than the board's own row order. Tests cover selection following its vehicle, emergency colouring
 * and marking, number- and moment-based sorting, names from a name source, and the filter with its
 * count label. The last test drives BoardSortProxy alone over a QStandardItemModel.
 */
#include "board/BoardModel.h"
#include "board/ui/BoardSortProxy.h"
#include "board/ui/MainWindow.h"
#include "config/SettingsStore.h"
#include "config/ui/ThemePalette.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "rx/AlarmCenter.h"
#include "support/BoardRows.h"
#include "support/FakeSerialPort.h"
#include "unit/QStringPrinter.h"

#include <QBrush>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace mapvale;

namespace {

// The status board as the operator sees it: the real view over the
// console's board, rows put there the way the decoders put them.
class BoardViewTest : public ::testing::Test {
protected:
    // The console holds the store, serial port and clock, so they are built first. The window is
    // built over the console and shown, and finishStartUp runs on it. Only after that is view
    // taken from window->board().
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
        console = std::make_unique<Console>(
            *store, serial, clock, ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
        window = std::make_unique<MainWindow>(*console);
        window->show();
        window->finishStartUp();
        view = window->board();
    }

    // Fills the first four cells with the unit, a fixed time, a fixed date and the status, then
    // pads with empty strings up to kColumnCount. For example, report("45") gives {"45",
    // "12:00:00", "03/14/26", "Status 0", "", ...}.
    void report(const QString& unit, const QString& status = QStringLiteral("Status 0")) {
        QStringList columns{unit, QStringLiteral("12:00:00"), QStringLiteral("03/14/26"), status};
        while (columns.size() < BoardModel::kColumnCount)
            columns << QString();
        console->board().UpdateStatusBoard(test::reportOf(unit), columns);
    }

    // A row with the given cells from the left; the rest empty.
    void put(QStringList columns) {
        const QString unit = columns.first();
        while (columns.size() < BoardModel::kColumnCount)
            columns << QString();
        console->board().UpdateStatusBoard(test::reportOf(unit), columns);
    }

    // Sorts by the column, ascending, as two header clicks at most do.
    void sortAscending(int column) {
        clickHeader(column);
        if (view->horizontalHeader()->sortIndicatorOrder() != Qt::AscendingOrder)
            clickHeader(column);
        ASSERT_EQ(view->horizontalHeader()->sortIndicatorSection(), column);
        ASSERT_EQ(view->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    }

    // Reads from the model the view displays, not from console->board(). Rows therefore come in
    // on-screen order, and rows hidden by the filter are left out.
    QStringList shownColumn(int column) const {
        QStringList texts;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            texts << view->model()->index(row, column).data().toString();
        return texts;
    }
    QStringList shownIds() const { return shownColumn(BoardModel::VehicleId); }

    void select(const QString& unit) {
        // indexOf gives -1 when the unit is not shown, so the ASSERT_GE stops before selectRow
        // gets a bad row.
        const int row = static_cast<int>(shownIds().indexOf(unit));
        ASSERT_GE(row, 0);
        view->selectRow(row);
    }
    // selectedRows(column) only reports rows whose every cell is selected. selectRow produces such
    // rows, and one ID is returned per row.
    QStringList selectedIds() const {
        QStringList ids;
        for (const QModelIndex& index : view->selectionModel()->selectedRows(BoardModel::VehicleId))
            ids << index.data().toString();
        return ids;
    }

    // Clicks the middle of the section in viewport coordinates, so the header's own click handling
    // does the sorting exactly as a user's click would. sectionViewportPosition accounts for any
    // horizontal scroll.
    void clickHeader(int column) {
        QHeaderView* header = view->horizontalHeader();
        const QPoint centre(header->sectionViewportPosition(column) +
                                header->sectionSize(column) / 2,
                            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
    }

    // The members are declared in the order they depend on each other. Destruction runs in
    // reverse, so the window goes before the console, and the console before the clock, the port
    // and the store it uses.
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    test::FakeSerialPort serial;
    ManualClock clock;
    std::unique_ptr<Console> console;
    std::unique_ptr<MainWindow> window;
    // Points into the window's widgets. It is not owned here and stays valid only while window
    // lives.
    QTableView* view = nullptr;
};

// The test selects 45 and then inserts a row above it and replaces 45's own row. The selection
// must stay on vehicle 45 rather than on a fixed row index.
TEST_F(BoardViewTest, SelectionStaysOnItsVehicleWhenRowsAreAddedOrReplaced) {
    report(QStringLiteral("45"));
    report(QStringLiteral("100"));
    select(QStringLiteral("45"));
    ASSERT_EQ(selectedIds(), QStringList{QStringLiteral("45")});

    report(QStringLiteral("12")); // lands above 45
    EXPECT_EQ(shownIds(),
              (QStringList{QStringLiteral("12"), QStringLiteral("45"), QStringLiteral("100")}));
    EXPECT_EQ(selectedIds(), QStringList{QStringLiteral("45")});

    report(QStringLiteral("45"), QStringLiteral("Clock In"));
    EXPECT_EQ(selectedIds(), QStringList{QStringLiteral("45")});

    // Sorted by status, a new report of 45 moves its row: the selection goes
    // with it.
    clickHeader(BoardModel::EventStatus);
    report(QStringLiteral("45"), QStringLiteral("Status 9"));
    // "Status 9" sorts after the two "Status 0" rows, so 45 ends at index 2 when ascending and at
    // index 0 when descending. The indicator is read because one click may set either order.
    const bool ascending = view->horizontalHeader()->sortIndicatorOrder() == Qt::AscendingOrder;
    EXPECT_EQ(shownIds().indexOf(QStringLiteral("45")), ascending ? 2 : 0);
    EXPECT_EQ(selectedIds(), QStringList{QStringLiteral("45")});
}

TEST_F(BoardViewTest, AnOpenEmergencyKeepsItsRowRedAndMarkedAcrossLaterReports) {
    // red compares the ID cell's background colour with the theme's emergency row colour. marked
    // is true when the ID cell carries any non-null decoration icon.
    const auto shown = [this](const QString& unit) {
        const int row = static_cast<int>(shownIds().indexOf(unit));
        EXPECT_GE(row, 0) << unit.toStdString();
        const QModelIndex id = view->model()->index(row, BoardModel::VehicleId);
        const bool red = id.data(Qt::BackgroundRole).value<QBrush>().color() ==
                         themeColour(Theme::instance().row(Theme::Row::Emergency).background);
        const bool marked = !id.data(Qt::DecorationRole).value<QIcon>().isNull();
        return std::pair{red, marked};
    };
    const std::pair plain{false, false};
    const std::pair alarmed{true, true};
    report(QStringLiteral("45"));
    // The alarm is raised before the unit's emergency report arrives, so both the alarm centre and
    // the row agree that 1234 is in emergency.
    console->alarms().EmergencyAlarm(QStringLiteral("1234"));
    report(QStringLiteral("1234"), BoardModel::emergencyStatusText());
    EXPECT_EQ(shown(QStringLiteral("1234")), alarmed);
    // Later reports carry ordinary, repeated and empty statuses, and none of them may clear the
    // red row or the mark while the alarm is open.
    for (const char* status : {"Status 2", "Status 2", "", "Status 5"}) {
        report(QStringLiteral("1234"), QLatin1String(status));
        EXPECT_EQ(shown(QStringLiteral("1234")), alarmed) << status;
    }
    EXPECT_EQ(shown(QStringLiteral("45")), plain);
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("45"), QStringLiteral("1234")}))
        << "the mark leaves the vehicle ID's text alone";

    // Acknowledging clears the colour and the mark at once. The next ordinary report must not
    // bring them back.
    ASSERT_TRUE(console->alarms().acknowledgeEmergency(QStringLiteral("1234")));
    EXPECT_EQ(shown(QStringLiteral("1234")), plain);
    report(QStringLiteral("1234"), QStringLiteral("Status 2"));
    EXPECT_EQ(shown(QStringLiteral("1234")), plain);
}

TEST_F(BoardViewTest, NoSelectionStaysNone) {
    // Rows are both inserted and replaced here, and neither kind of change may create a selection
    // where there was none.
    report(QStringLiteral("45"));
    report(QStringLiteral("12"));
    report(QStringLiteral("45"), QStringLiteral("Clock Out"));
    EXPECT_TRUE(selectedIds().isEmpty());
}

TEST_F(BoardViewTest, BoardOrderStandsUntilAHeaderIsClickedAndIdsSortAsNumbers) {
    // Each status is "Status " plus the ID's last digit. So 100 and 1000 get "Status 0", 12 gets
    // "Status 2", 7 gets "Status 7" and 45 gets "Status 5".
    for (const char* unit : {"100", "12", "1000", "7", "45"})
        report(QString::fromLatin1(unit), QStringLiteral("Status ") + QLatin1String(unit).back());
    const QStringList ascending{QStringLiteral("7"), QStringLiteral("12"), QStringLiteral("45"),
                                QStringLiteral("100"), QStringLiteral("1000")};
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    // Before any header click, the board's own order already matches numeric ascending order.
    EXPECT_EQ(shownIds(), ascending);

    // Two clicks on "Vehicle ID": both orders, by number (text would put
    // "100" and "1000" before "12").
    QHeaderView* header = view->horizontalHeader();
    clickHeader(BoardModel::VehicleId);
    ASSERT_EQ(header->sortIndicatorSection(), BoardModel::VehicleId);
    // The test records which order the first click produced and expects the other order after the
    // second click.
    const Qt::SortOrder first = header->sortIndicatorOrder();
    EXPECT_EQ(shownIds(), first == Qt::AscendingOrder ? ascending : descending);
    clickHeader(BoardModel::VehicleId);
    ASSERT_NE(header->sortIndicatorOrder(), first);
    EXPECT_EQ(shownIds(), first == Qt::AscendingOrder ? descending : ascending);

    // A new vehicle takes its place in the chosen order.
    report(QStringLiteral("50"));
    QStringList withNew{QStringLiteral("7"),  QStringLiteral("12"),  QStringLiteral("45"),
                        QStringLiteral("50"), QStringLiteral("100"), QStringLiteral("1000")};
    if (header->sortIndicatorOrder() == Qt::DescendingOrder)
        std::reverse(withNew.begin(), withNew.end());
    EXPECT_EQ(shownIds(), withNew);

    // Any other column sorts by its text.
    clickHeader(BoardModel::EventStatus);
    ASSERT_EQ(header->sortIndicatorSection(), BoardModel::EventStatus);
    QStringList statuses{QStringLiteral("Status 0"), QStringLiteral("Status 0"),
                         QStringLiteral("Status 0"), QStringLiteral("Status 2"),
                         QStringLiteral("Status 5"), QStringLiteral("Status 7")};
    if (header->sortIndicatorOrder() == Qt::DescendingOrder)
        std::reverse(statuses.begin(), statuses.end());
    EXPECT_EQ(shownColumn(BoardModel::EventStatus), statuses);
}

TEST_F(BoardViewTest, ClearEmptiesTheBoardAndItFillsAgain) {
    report(QStringLiteral("12"));
    report(QStringLiteral("45"));
    select(QStringLiteral("45"));
    console->board().clear();
    EXPECT_TRUE(shownIds().isEmpty());
    EXPECT_TRUE(selectedIds().isEmpty());
    report(QStringLiteral("45"));
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("45")});
}

TEST_F(BoardViewTest, SpeedSortsByTheNumberThenTheHeadingAndTimeAndDateByTheMoment) {
    // Each row's report; the cells are made from it as the decoders make
    // them, but the order comes from the report.
    const auto putReport = [this](const char* unit, const char* utc, std::optional<double> mph,
                                  const char* heading) {
        Report report = test::reportOf(QString::fromLatin1(unit), std::nullopt, mph,
                                       QString::fromLatin1(heading));
        report.at = QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODate);
        QStringList columns{report.unitId(), report.at.toString(QStringLiteral("hh:mm:ss")),
                            report.at.toString(QStringLiteral("MM/dd/yy"))};
        while (columns.size() < BoardModel::kColumnCount)
            columns << QString();
        if (mph)
            columns[BoardModel::Speed] =
                QStringLiteral("%1 %2").arg(QString::fromLatin1(heading)).arg(*mph);
        console->board().UpdateStatusBoard(report, columns);
    };
    putReport("1", "2025-12-31T23:59:59Z", 100, "S  ");
    putReport("2", "2026-01-01T00:00:01Z", 23, "E  ");
    putReport("3", "2026-03-14T09:00:00Z", 9, "N  ");
    putReport("4", "2026-03-14T10:00:00Z", 23, "NE ");
    // Unit 5 has no speed and shares the 10:00:00 moment with unit 4, so it tests both the
    // empty-speed case and a tie on time.
    putReport("5", "2026-03-14T10:00:00Z", std::nullopt, "");
    putReport("6", "1999-12-31T08:30:00Z", 0, "NW ");

    // By text "100" would come before "23" and "9", and "E" before "NE".
    sortAscending(BoardModel::Speed);
    // The row without a speed comes first, then 0, 9 and 23 mph. Between the two 23 mph rows, NE
    // (unit 4) comes before E (unit 2), which is the order text sorting would reverse.
    EXPECT_EQ(shownIds(),
              (QStringList{QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("3"),
                           QStringLiteral("4"), QStringLiteral("2"), QStringLiteral("1")}));

    // By text "00:00:01" would come first and "12/31/25" last.
    const QStringList byMoment{QStringLiteral("6"), QStringLiteral("1"), QStringLiteral("2"),
                               QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")};
    sortAscending(BoardModel::Time);
    EXPECT_EQ(shownIds(), byMoment);
    sortAscending(BoardModel::Date);
    EXPECT_EQ(shownIds(), byMoment);

    // A new report takes its place by its moment.
    putReport("7", "2025-12-31T23:00:00Z", 5, "W  ");
    // 2025-12-31T23:00:00 falls after unit 6's 1999 moment and before unit 1's 23:59:59, so unit 7
    // lands at index 1 while the board stays sorted by Date.
    EXPECT_EQ(shownIds().indexOf(QStringLiteral("7")), 1);
}

TEST_F(BoardViewTest, ANamedVehicleSortsAndIsCommandedByItsUnitNumber) {
    // Only 101 and 4660 get names. For every other unit the source returns an empty string, and
    // the cell shows the bare number.
    console->board().setNameSource([](const QString& unit) {
        return unit == u"101" ? QStringLiteral("Truck 12")
                              : (unit == u"4660" ? QStringLiteral("Bus") : QString());
    });
    for (const char* unit : {"5000", "4660", "200", "101"})
        report(QString::fromLatin1(unit));
    // The cells show the names; the order is by number, both ways.
    sortAscending(BoardModel::VehicleId);
    // The shown text includes the name, but the order follows the unit numbers 101, 200, 4660 and
    // 5000.
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("101 Truck 12"), QStringLiteral("200"),
                                       QStringLiteral("4660 Bus"), QStringLiteral("5000")}));
    clickHeader(BoardModel::VehicleId);
    EXPECT_EQ(shownIds().first(), QStringLiteral("5000"));

    select(QStringLiteral("101 Truck 12"));
    // selectedUnit gives the bare unit number even though the selected cell's text is "101 Truck
    // 12".
    EXPECT_EQ(window->selectedUnit(), QStringLiteral("101"));
}

TEST_F(BoardViewTest, FilterShowsMatchingVehiclesCountsThemAndEscClearsIt) {
    report(QStringLiteral("12"), QStringLiteral("Status 0"));
    report(QStringLiteral("45"), QStringLiteral("Clock In"));
    report(QStringLiteral("123"), QStringLiteral("Status 5"));
    QLineEdit* filter = window->boardFilter();
    QLabel* count = window->boardCount();
    ASSERT_TRUE(filter && count);
    EXPECT_EQ(count->text(), QStringLiteral("3 of 3 vehicles shown"));

    // Each case shows a rule. "12" matches 12 and 123 as a substring. "clock" matches "Clock In"
    // and "STATUS 5" matches "Status 5" regardless of case. "03/14" matches nothing even though
    // every row's date cell holds "03/14/26".
    const struct {
        const char* typed;
        QStringList shown;
    } cases[] = {
        {"12", {QStringLiteral("12"), QStringLiteral("123")}},
        {"clock", {QStringLiteral("45")}},
        {"STATUS 5", {QStringLiteral("123")}},
        {"03/14", {}}, // the date is not searched
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        filter->clear();
        QTest::keyClicks(filter, QString::fromLatin1(c.typed));
        EXPECT_EQ(shownIds(), c.shown);
        EXPECT_EQ(count->text(), QStringLiteral("%1 of 3 vehicles shown").arg(c.shown.size()));
    }

    // The roster's name finds its vehicle too (shown beside the ID).
    console->board().setNameSource([](const QString& unit) {
        return unit == QLatin1String("45") ? QStringLiteral("Tow Truck") : QString();
    });
    filter->setText(QStringLiteral("tow"));
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("45 Tow Truck")});
    console->board().setNameSource({});

    // A vehicle that reports while the filter is on shows when it matches.
    filter->setText(QStringLiteral("12"));
    report(QStringLiteral("512"));
    report(QStringLiteral("77"));
    EXPECT_EQ(shownIds(),
              (QStringList{QStringLiteral("12"), QStringLiteral("123"), QStringLiteral("512")}));
    EXPECT_EQ(count->text(), QStringLiteral("3 of 5 vehicles shown"));

    // Escape both empties the filter box and brings every row back.
    QTest::keyClick(filter, Qt::Key_Escape);
    EXPECT_TRUE(filter->text().isEmpty());
    EXPECT_EQ(shownIds().size(), 5);
    EXPECT_EQ(count->text(), QStringLiteral("5 of 5 vehicles shown"));
}

// The filter finds a vehicle by its name when the board's model has a role
// called "name".
TEST(BoardSortProxyTest, FilterMatchesTheNameRole) {
    QStandardItemModel source(0, BoardModel::kColumnCount);
    // The name is kept under a custom role number, UserRole + 7, and that role is registered under
    // the name "name" in the model's role names.
    source.setItemRoleNames({{Qt::DisplayRole, "display"}, {Qt::UserRole + 7, "name"}});
    // The names share no text with the IDs, so any match can only come through the name role.
    for (const auto& [id, name] : {std::pair{"12", "Ambulance North"}, std::pair{"45", "Tow 3"}}) {
        auto* item = new QStandardItem(QString::fromLatin1(id));
        item->setData(QString::fromLatin1(name), Qt::UserRole + 7);
        source.appendRow({item});
    }
    BoardSortProxy proxy;
    proxy.setSourceModel(&source);
    // The search text is lower case while the name starts with a capital, so the match must ignore
    // case.
    proxy.setFilterText(QStringLiteral("ambulance"));
    ASSERT_EQ(proxy.rowCount(), 1);
    EXPECT_EQ(proxy.index(0, 0).data().toString(), QStringLiteral("12"));
    proxy.setFilterText(QStringLiteral("tow"));
    ASSERT_EQ(proxy.rowCount(), 1);
    EXPECT_EQ(proxy.index(0, 0).data().toString(), QStringLiteral("45"));
}

} // namespace
