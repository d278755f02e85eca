// The Vehicles and History windows over a real SQLite file.

#include "board/BoardModel.h"
#include "board/VehicleTable.h"
#include "board/ui/BoardStyleProxy.h"
#include "config/ui/ThemePalette.h"
#include "core/ManualClock.h"
#include "store/Store.h"
#include "store/ui/HistoryWindow.h"
#include "store/ui/VehiclesWindow.h"
#include "support/BoardRows.h"
#include "unit/QStringPrinter.h"

#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

// Each test gets a temporary folder, a Store opened on a file in it, and a VehicleTable that
// VehiclesWindow keeps in step with the store.
class StoreWindowsTest : public ::testing::Test {
protected:
    // Opening must succeed, or no test can run.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(store.open(dir.filePath(QStringLiteral("data"))));
    }
    // The file is closed when QFile goes out of scope, so the bytes are on disk before the
    // returned path is used.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // An unreadable or missing file reads as empty, so a check on it fails as a mismatch rather
    // than an error.
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QString problems(const QWidget& window) {
        return window.findChild<QLabel*>(QStringLiteral("lblProblems"))->text();
    }
    // Answers the Remove question, after checking it names the vehicles.
    static void answerRemove(QWidget& window, QMessageBox::StandardButton answer,
                             QStringView named) {
        // The box is window-modal and the click that raised it has returned, so it is answered
        // here while still open.
        auto* box = window.findChild<QMessageBox*>(QStringLiteral("msgRemove"));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(box->text().contains(named)) << box->text().toStdString();
        box->button(answer)->click();
        delete box; // closed; not left for the next question's search
    }
    // Starts an export and waits for its end.
    static bool exportHistory(HistoryWindow& window, const QString& path) {
        // The spy exists before the export starts, so an end that arrives at once is not missed.
        QSignalSpy ended(&window, &HistoryWindow::exportEnded);
        window.startExport(path);
        // An end already caught is counted first, because wait() would look only for a later one.
        return !ended.isEmpty() || ended.wait(20000);
    }

    // Members are destroyed in reverse order, so the folder goes last, after the store that has a
    // file in it.
    QTemporaryDir dir;
    ManualClock clock;
    Store store{clock};
    VehicleTable table;
};

TEST_F(StoreWindowsTest, VehiclesImportEditRemoveAndExport) {
    VehiclesWindow window(store, table);
    auto* grid = window.findChild<QTableWidget*>(QStringLiteral("grdVehicles"));
    ASSERT_NE(grid, nullptr);
    window.importFile(write(QStringLiteral("in.csv"), "ID,Name,Terminal,Group,Notes\n"
                                                      "4660,Truck 12,5510,North,\n"
                                                      "oops,Bad,,,\n"
                                                      "101,Van 1,4410,South,night shift\n"));
    EXPECT_TRUE(problems(window).contains(u"Line 3"));
    ASSERT_EQ(grid->rowCount(), 2);
    // Rows are sorted by ID, so 101 is row 0 and 4660 is row 1.
    EXPECT_EQ(grid->item(0, 0)->text(), u"101"); // by ID
    EXPECT_EQ(table.GetVehicleName(QStringLiteral("4660")), u"Truck 12");

    // An edited cell reaches the table and the store at once.
    grid->item(1, 1)->setText(QStringLiteral("Truck Twelve"));
    EXPECT_EQ(table.GetVehicleName(QStringLiteral("4660")), u"Truck Twelve");
    EXPECT_EQ(store.vehicle(QStringLiteral("4660"))->terminal, u"5510");
    // A terminal no vehicle has is refused and put back.
    grid->item(1, 2)->setText(QStringLiteral("9999"));
    EXPECT_EQ(store.vehicle(QStringLiteral("4660"))->terminal, u"5510");
    EXPECT_EQ(grid->item(1, 2)->text(), u"5510");
    EXPECT_TRUE(problems(window).contains(u"must be 4410, 5510 or empty"))
        << problems(window).toStdString();

    // Add: a row with an ID becomes a vehicle.
    window.findChild<QPushButton*>(QStringLiteral("cmdAdd"))->click();
    ASSERT_EQ(grid->rowCount(), 3);
    grid->item(2, 0)->setText(QStringLiteral("77"));
    EXPECT_TRUE(store.vehicle(QStringLiteral("77")).has_value());
    EXPECT_FALSE(grid->item(2, 0)->flags() & Qt::ItemIsEditable); // fixed once saved

    // Row 0 is vehicle 101. Yes takes it from the store and from the table.
    grid->selectRow(0);
    window.findChild<QPushButton*>(QStringLiteral("cmdRemove"))->click();
    answerRemove(window, QMessageBox::Yes, u"Remove vehicle 101 (Van 1) from the roster?");
    EXPECT_FALSE(store.vehicle(QStringLiteral("101")).has_value());
    EXPECT_EQ(table.vehicle(QStringLiteral("101")), nullptr);

    // Export writes CRLF line ends and rows in ID order. Vehicle 77 has only an ID, so its other
    // fields are empty.
    const QString out = dir.filePath(QStringLiteral("out.csv"));
    ASSERT_TRUE(window.exportFile(out));
    EXPECT_EQ(read(out), QByteArray("ID,Name,Terminal,Group,Notes\r\n"
                                    "4660,Truck Twelve,5510,North,\r\n"
                                    "77,,,,\r\n"));
    EXPECT_TRUE(problems(window).contains(u"Exported 2 vehicles to"))
        << problems(window).toStdString();
}

// Only what a radio can send is added: one rule, said the same way as an
// import says it; an ID already on the roster is not added twice.
TEST_F(StoreWindowsTest, VehiclesAddOnlyIdsThatCanMatch) {
    VehiclesWindow window(store, table);
    auto* grid = window.findChild<QTableWidget*>(QStringLiteral("grdVehicles"));
    // Each case is typed into a new row's ID cell. "0" comes twice, so the second one is a
    // duplicate, and " 65535 " is trimmed before it is checked.
    const struct {
        const char* typed;
        bool kept;
        const char* said;
    } cases[] = {
        {"abc", false, "Vehicle ID must be a whole number from 0 to 65535 without leading zeros"},
        {"0102", false, "type 102, not \"0102\""},
        {"70000", false, "Vehicle ID must be a whole number from 0 to 65535"},
        {"0", true, ""},
        {"0", false, "Vehicle 0 is already on the roster"},
        {" 65535 ", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        window.findChild<QPushButton*>(QStringLiteral("cmdAdd"))->click();
        const int row = grid->rowCount() - 1;
        // The name goes in before the ID, so the vehicle carries that name once the ID makes it
        // one.
        grid->item(row, 1)->setText(QStringLiteral("Named first"));
        grid->item(row, 0)->setText(QString::fromLatin1(c.typed));
        const QString id = QString::fromLatin1(c.typed).trimmed();
        // The ID stays editable exactly when it was refused.
        EXPECT_EQ(bool(grid->item(row, 0)->flags() & Qt::ItemIsEditable), !c.kept);
        EXPECT_TRUE(problems(window).contains(QString::fromLatin1(c.said)))
            << problems(window).toStdString();
        if (c.kept) {
            EXPECT_EQ(store.vehicle(id)->name, u"Named first");
            EXPECT_EQ(table.GetVehicleName(id), u"Named first");
        } else {
            EXPECT_TRUE(problems(window).contains(u"was not added"))
                << problems(window).toStdString();
            // A refused row is removed, so the next Add's row is again the last.
            grid->removeRow(row);
        }
    }
    QStringList ids;
    for (const RosterEntry& entry : store.roster())
        ids << entry.id;
    // The roster holds only the two IDs kept.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("0"), QStringLiteral("65535")}));
}

// Remove names what it will take and takes nothing unless told to.
TEST_F(StoreWindowsTest, VehiclesRemoveAsksNamingTheVehicles) {
    VehiclesWindow window(store, table);
    // Vehicle 2 has no name, which puts it after the named ones in the grid.
    window.importFile(write(QStringLiteral("in.csv"), "ID,Name\n1,Engine 1\n2,\n3,Ladder 3\n"));
    auto* grid = window.findChild<QTableWidget*>(QStringLiteral("grdVehicles"));
    ASSERT_EQ(grid->rowCount(), 3);
    // With MultiSelection, the second selectRow adds to the selection instead of replacing it.
    grid->setSelectionMode(QAbstractItemView::MultiSelection);
    grid->selectRow(0); // named vehicles first: 1, 3, then 2
    grid->selectRow(1);
    auto* remove = window.findChild<QPushButton*>(QStringLiteral("cmdRemove"));
    remove->click();
    // Cancel leaves both the store and the grid with all three vehicles.
    answerRemove(window, QMessageBox::Cancel,
                 u"Remove these 2 vehicles from the roster: 1 (Engine 1), 3 (Ladder 3)?");
    EXPECT_EQ(store.roster().size(), 3);
    EXPECT_EQ(grid->rowCount(), 3);
    // Asked again, with the same list. Yes leaves only vehicle 2.
    remove->click();
    answerRemove(window, QMessageBox::Yes, u"1 (Engine 1), 3 (Ladder 3)");
    ASSERT_EQ(store.roster().size(), 1);
    EXPECT_EQ(store.roster().first().id, u"2");
    ASSERT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(grid->item(0, 0)->text(), u"2");
    EXPECT_EQ(table.vehicle(QStringLiteral("3")), nullptr);
}

// What Export writes, Import takes back whole and unchanged.
TEST_F(StoreWindowsTest, VehiclesExportImportsBackUnchanged) {
    VehiclesWindow window(store, table);
    // The fields are hard cases for CSV: spaces at the ends, a comma and a line break inside
    // quotes, and text starting with =, - or '. Whatever export does to them, import must undo.
    window.importFile(write(QStringLiteral("in.csv"),
                            "ID,Name,Terminal,Group,Notes\n"
                            "0,Base,,,\n"
                            "65535,\"  spaced  \",4410,\"North, East\",\"two\nlines\"\n"
                            "4660,=SUM(A1),5510,-night,'quoted\n"));
    ASSERT_EQ(store.roster().size(), 3);
    const QString out = dir.filePath(QStringLiteral("roster.csv"));
    ASSERT_TRUE(window.exportFile(out));

    // A second store in its own folder, so the import starts from an empty roster.
    QTemporaryDir other;
    Store second{clock};
    ASSERT_TRUE(second.open(other.filePath(QStringLiteral("data"))));
    VehicleTable secondTable;
    VehiclesWindow again(second, secondTable);
    again.importFile(out);
    EXPECT_TRUE(problems(again).startsWith(u"Imported 3 vehicles"))
        << problems(again).toStdString();
    const QList<RosterEntry> before = store.roster();
    const QList<RosterEntry> after = second.roster();
    ASSERT_EQ(after.size(), before.size());
    for (int i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(before[i].id.toStdString());
        EXPECT_EQ(after[i].id, before[i].id);
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].terminal, before[i].terminal);
        EXPECT_EQ(after[i].group, before[i].group);
        EXPECT_EQ(after[i].notes, before[i].notes);
    }
    const QString back = dir.filePath(QStringLiteral("back.csv"));
    ASSERT_TRUE(again.exportFile(back));
    // A second export of the re-imported roster matches the first one byte for byte.
    EXPECT_EQ(read(back), read(out));
}

TEST_F(StoreWindowsTest, HistoryFiltersAndPages) {
    const QDateTime start = clock.currentDateTime();
    // Each second, 101 sends a report and 202 sends a notice, kPageSize + 50 times. Each report
    // carries its own count as "n", so the newest has n = total - 1.
    const int total = HistoryWindow::kPageSize + 50;
    for (int i = 0; i < total; ++i) {
        store.record(start.addSecs(i), QStringLiteral("101"), QStringLiteral("report"),
                     {{QStringLiteral("n"), i}});
        store.record(start.addSecs(i), QStringLiteral("202"), QStringLiteral("notice"), {});
    }
    HistoryWindow window(store);
    // Each page comes from the store's worker.
    QSignalSpy pages(&window, &HistoryWindow::pageShown);
    // Clears the spy, makes the request, and waits up to 10 seconds for the page. It returns false
    // if none comes.
    const auto page = [&pages](const auto& ask) {
        pages.clear();
        ask();
        return pages.wait(10000);
    };
    // The window asks for its first page when it is made.
    ASSERT_TRUE(pages.wait(10000)); // the first, asked when the window opens
    window.unitEdit()->setText(QStringLiteral("101"));
    // Kinds are offered by what a dispatcher calls them.
    const int reports = window.kindBox()->findData(QStringLiteral("report"));
    ASSERT_GE(reports, 0);
    EXPECT_EQ(window.kindBox()->itemText(reports), u"Report");
    window.kindBox()->setCurrentIndex(reports);
    ASSERT_TRUE(page([&] { window.search(); }));
    // A full page, newest first.
    ASSERT_EQ(window.shown().size(), HistoryWindow::kPageSize);
    EXPECT_EQ(window.shown().first().details.value(QStringLiteral("n")).toInt(), total - 1);

    // The older page holds the remaining 50 reports, n from 49 down to 0.
    ASSERT_TRUE(page([&] { window.olderPage(); }));
    ASSERT_EQ(window.shown().size(), 50);
    EXPECT_EQ(window.shown().first().details.value(QStringLiteral("n")).toInt(), 49);
    EXPECT_EQ(window.shown().last().details.value(QStringLiteral("n")).toInt(), 0);
    // Going newer returns to the first page.
    ASSERT_TRUE(page([&] { window.newerPage(); }));
    EXPECT_EQ(window.shown().first().details.value(QStringLiteral("n")).toInt(), total - 1);

    // A time range: [start + 10 s, start + 13 s).
    window.fromCheck()->setChecked(true);
    window.fromEdit()->setDateTime(start.addSecs(10));
    window.toCheck()->setChecked(true);
    window.toEdit()->setDateTime(start.addSecs(13));
    ASSERT_TRUE(page([&] { window.search(); }));
    // The filter still asks for 101's reports. Seconds 10, 11 and 12 fall in the range, 13 does
    // not, so 3 events are shown.
    ASSERT_EQ(window.shown().size(), 3);
}

// Rows are sentences; the frame and what was recorded are in the pane
// under the list, for the row selected.
TEST_F(StoreWindowsTest, HistoryRowsReadAsSentencesAndTheFrameIsInTheDetails) {
    // The name is set in both the table and the store's roster.
    table.updateVehicle({QStringLiteral("4660"), QStringLiteral("Truck 12"), {}, {}, {}, {}, {}});
    RosterEntry truck;
    truck.id = QStringLiteral("4660");
    truck.name = QStringLiteral("Truck 12");
    store.saveVehicle(truck);
    HistoryEvent status;
    status.time = clock.currentDateTime();
    status.unit = QStringLiteral("4660");
    status.kind = QStringLiteral("report");
    status.status = QStringLiteral("Status 4");
    // 0.742667° is 44.56′ and 0.978667° is 58.72′. 25.5 mph × 1.609344 is 41.04, shown as 41 km/h.
    // The heading's trailing spaces are dropped.
    status.position = GeoPoint{39.742667, -104.978667};
    status.speedMph = 25.5;
    status.heading = QStringLiteral("W  ");
    // Six bytes, one of them zero, so the length is given. The details show each byte as two hex
    // digits with spaces between.
    status.raw = QByteArray("\x01\x12\x34\x90\x00\x0D", 6);
    store.record(status);
    HistoryWindow window(store);
    QSignalSpy pages(&window, &HistoryWindow::pageShown);
    ASSERT_TRUE(pages.wait(10000));
    auto* grid = window.findChild<QTableWidget*>(QStringLiteral("grdHistory"));
    ASSERT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(grid->item(0, 1)->text(), u"4660 Truck 12");
    EXPECT_EQ(grid->item(0, 2)->text(), u"Report");
    EXPECT_EQ(grid->item(0, 3)->text(), u"Status 4 at N39°44.56′ W104°58.72′, 41 km/h W");
    auto* details = window.findChild<QPlainTextEdit*>(QStringLiteral("txtDetails"));
    ASSERT_NE(details, nullptr);
    // The details pane stays empty until a row is selected.
    EXPECT_TRUE(details->toPlainText().isEmpty());
    grid->selectRow(0);
    EXPECT_TRUE(details->toPlainText().contains(u"Frame: 01 12 34 90 00 0D"))
        << details->toPlainText().toStdString();
}

// The vehicle field takes a number, part of a name or a group's name.
TEST_F(StoreWindowsTest, HistoryVehicleFilterTakesANumberANameOrAGroup) {
    // The groups "North" and "north" differ only in case, vehicle 12 has no group, and unit 99
    // below is heard but not on the roster.
    const struct {
        const char* id;
        const char* name;
        const char* group;
    } fleet[] = {{"1", "Engine One", "North"},
                 {"2", "Ladder 2", "north"},
                 {"3", "Medic 3", "South"},
                 {"12", "Engine Twelve", ""}};
    const QDateTime start = clock.currentDateTime();
    int second = 0;
    for (const auto& vehicle : fleet) {
        RosterEntry entry;
        entry.id = QString::fromLatin1(vehicle.id);
        entry.name = QString::fromLatin1(vehicle.name);
        entry.group = QString::fromLatin1(vehicle.group);
        store.saveVehicle(entry);
        // One notice per vehicle, a second apart, so newest first is the reverse of the order they
        // were recorded.
        store.record(start.addSecs(++second), entry.id, QStringLiteral("notice"), {});
    }
    store.record(start.addSecs(++second), QStringLiteral("99"), QStringLiteral("notice"), {});
    HistoryWindow window(store);
    QSignalSpy pages(&window, &HistoryWindow::pageShown);
    ASSERT_TRUE(pages.wait(10000));
    // Five events: the four roster vehicles and 99.
    EXPECT_EQ(window.shown().size(), 5);
    const struct {
        const char* typed;
        QStringList units; // newest first
    } cases[] = {
        {"12", {QStringLiteral("12")}},
        {"99", {QStringLiteral("99")}}, // heard, not on the roster
        {"engine", {QStringLiteral("12"), QStringLiteral("1")}},
        {" NORTH ", {QStringLiteral("2"), QStringLiteral("1")}},
        {"medic 3", {QStringLiteral("3")}},
        {"nobody", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        window.unitEdit()->setText(QString::fromLatin1(c.typed));
        pages.clear();
        window.search();
        // search() may show the page before returning, so an end already caught counts.
        ASSERT_TRUE(!pages.isEmpty() || pages.wait(10000));
        QStringList units;
        for (const HistoryEvent& event : window.shown())
            units << event.unit;
        // A number matches one ID exactly: "12" does not match 1. Names and groups match ignoring
        // case and outer spaces, so "engine" finds 12 and 1, and " NORTH " finds 2 and 1.
        EXPECT_EQ(units, c.units);
        const auto* note = window.findChild<QLabel*>(QStringLiteral("lblFilter"));
        // The note is shown exactly when nothing matches.
        EXPECT_EQ(note->isVisibleTo(&window), c.units.isEmpty());
        if (c.units.isEmpty()) {
            EXPECT_TRUE(note->text().contains(u"No vehicle on the roster"))
                << note->text().toStdString();
        }
    }
}

// Export writes every event the filter matches, page after page, not
// only those on screen, and says where.
TEST_F(StoreWindowsTest, HistoryExportsEveryMatchingEventNotOnlyThePage) {
    const QDateTime start = clock.currentDateTime();
    // Two full export pages and 7 more for 101. Every tenth second also has a report from 202,
    // which the filter must leave out.
    const int total = Store::kExportPage * 2 + 7;
    for (int i = 0; i < total; ++i) {
        store.record(start.addSecs(i), QStringLiteral("101"), QStringLiteral("report"),
                     {{QStringLiteral("n"), i}});
        if (i % 10 == 0)
            store.record(start.addSecs(i), QStringLiteral("202"), QStringLiteral("report"), {});
    }
    HistoryWindow window(store);
    QSignalSpy pages(&window, &HistoryWindow::pageShown);
    ASSERT_TRUE(pages.wait(10000));
    window.unitEdit()->setText(QStringLiteral("101"));
    // Store reports progress a page at a time, so three pages give at least two signals.
    QSignalSpy progress(&store, &Store::exportProgress);
    const QString out = dir.filePath(QStringLiteral("history.csv"));
    ASSERT_TRUE(exportHistory(window, out));
    EXPECT_GE(progress.size(), 2); // a page at a time
    // Splitting on '\n' gives the header, one line per event, and an empty piece after the last
    // line end.
    const QList<QByteArray> lines = read(out).split('\n');
    ASSERT_EQ(lines.size(), total + 2); // header, the events, empty after the last line end
    EXPECT_TRUE(lines.first().startsWith("Time,Vehicle,Kind,Event,"));
    // The newest event, n = total - 1, comes first. Its details are written as JSON in a quoted
    // field, with each quote doubled.
    EXPECT_TRUE(lines[1].contains(
        QByteArray(",\"{\"\"n\"\":%1}\"").replace("%1", QByteArray::number(total - 1))))
        << lines[1].data();
    EXPECT_TRUE(lines[total].contains(",\"{\"\"n\"\":0}\"")) << lines[total].data();
    for (int i = 1; i <= total; ++i)
        ASSERT_TRUE(lines[i].contains(",101,Report,")) << i;
    const QString said = window.findChild<QLabel*>(QStringLiteral("lblExport"))->text();
    // %L1 writes the count with the locale's digit grouping, and the path uses the platform's
    // separators.
    EXPECT_EQ(
        said,
        QStringLiteral("Wrote %L1 events to %2").arg(total).arg(QDir::toNativeSeparators(out)));
}

// Export Track is one vehicle's: disabled, saying why, unless the vehicle
// field names exactly one; then that vehicle's reports with a position over
// the From/To span are written, and the window says how many went where.
TEST_F(StoreWindowsTest, HistoryTrackExportIsOneVehiclesTrackOfTheSpan) {
    // Both vehicles are in group North, so typing "north" matches two.
    for (const auto& [id, name] : {std::pair{"101", "Engine 1"}, {"102", "Engine 2"}}) {
        RosterEntry entry;
        entry.id = QLatin1String(id);
        entry.name = QLatin1String(name);
        entry.group = QStringLiteral("North");
        store.saveVehicle(entry);
    }
    const QDateTime start(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC);
    // Each vehicle reports once a minute for ten minutes, moving 0.01 degrees north each time.
    for (int i = 0; i < 10; ++i) {
        for (const char* unit : {"101", "102"}) {
            HistoryEvent event;
            event.time = start.addSecs(60 * i);
            event.unit = QLatin1String(unit);
            event.kind = QStringLiteral("report");
            event.position = GeoPoint{39.0 + i * 0.01, -105.0};
            store.record(event);
        }
    }
    HistoryWindow window(store);
    QSignalSpy pages(&window, &HistoryWindow::pageShown);
    ASSERT_TRUE(pages.wait(10000));
    auto* button = window.findChild<QPushButton*>(QStringLiteral("cmdExportTrack"));
    ASSERT_NE(button, nullptr);
    const struct {
        const char* typed;
        bool enabled;
        const char* tip;
    } cases[] = {{"", false, "type its number or name"},
                 {"north", false, "matches 2 vehicles (101, 102)"},
                 {"nobody", false, "matches no vehicle"},
                 {"engine 2", true, "The track of 102 Engine 2"},
                 {" 101 ", true, "The track of 101 Engine 1"}};
    for (const auto& c : cases) {
        // The button's state and tooltip follow the text as soon as it is typed, with no search
        // needed.
        window.unitEdit()->setText(QLatin1String(c.typed));
        EXPECT_EQ(button->isEnabled(), c.enabled) << c.typed;
        EXPECT_TRUE(button->toolTip().contains(QLatin1String(c.tip)))
            << c.typed << ": " << button->toolTip().toStdString();
    }

    // Minutes 2 to 6 of 101: From inclusive, To exclusive.
    window.fromCheck()->setChecked(true);
    window.fromEdit()->setDateTime(start.addSecs(120));
    window.toCheck()->setChecked(true);
    window.toEdit()->setDateTime(start.addSecs(420));
    const QString out = dir.filePath(QStringLiteral("track.geojson"));
    QSignalSpy ended(&window, &HistoryWindow::exportEnded);
    window.startTrackExport(out, TrackFormat::GeoJson);
    // The button stays disabled until exportEnded.
    EXPECT_FALSE(button->isEnabled()); // one export at a time
    ASSERT_TRUE(ended.wait(20000));
    EXPECT_TRUE(button->isEnabled());
    const QJsonArray features =
        QJsonDocument::fromJson(read(out)).object().value(QStringLiteral("features")).toArray();
    QList<double> latitudes;
    // Only Point features are collected; features with any other geometry are skipped.
    for (const QJsonValue feature : features) {
        const QJsonObject geometry = feature[QStringLiteral("geometry")].toObject();
        if (geometry.value(QStringLiteral("type")).toString() == u"Point") {
            EXPECT_EQ(feature[QStringLiteral("properties")][QStringLiteral("vehicle")].toString(),
                      u"101");
            latitudes << geometry.value(QStringLiteral("coordinates"))[1].toDouble();
        }
    }
    EXPECT_EQ(latitudes, (QList<double>{39.02, 39.03, 39.04, 39.05, 39.06}));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("lblExport"))->text(),
              QStringLiteral("Wrote the track of 101, 5 points, to %1")
                  .arg(QDir::toNativeSeparators(out)));

    // The button asks for a file: the type chosen gives the format and the
    // suffix of a name typed without one.
    button->click();
    // The file dialog is a child of the window and is left open, so the test can fill it in.
    auto* chooser = window.findChild<QFileDialog*>();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->nameFilters(),
              (QStringList{QStringLiteral("GPX files (*.gpx)"), QStringLiteral("KML files (*.kml)"),
                           QStringLiteral("GeoJSON files (*.geojson *.json)")}));
    chooser->selectNameFilter(QStringLiteral("KML files (*.kml)"));
    // The signal is sent by hand so the window sees the type chosen, as it would from a user.
    emit chooser->filterSelected(QStringLiteral("KML files (*.kml)"));
    chooser->selectFile(dir.filePath(QStringLiteral("mine")));
    static_cast<QDialog*>(chooser)->accept(); // as the Save button does
    ASSERT_TRUE(ended.wait(20000));
    // "mine" had no suffix, so the KML type chosen gave both the format and ".kml".
    const QByteArray kml = read(dir.filePath(QStringLiteral("mine.kml")));
    EXPECT_TRUE(kml.contains("<kml xmlns=\"http://www.opengis.net/kml/2.2\">"))
        << kml.left(200).data();
}

// A file that cannot be written is said in a message box, with the
// system's reason; a file there before stays as it was.
TEST_F(StoreWindowsTest, HistoryExportToAnUnwritablePlaceSaysWhy) {
    store.record(clock.currentDateTime(), QStringLiteral("101"), QStringLiteral("notice"), {});
    HistoryWindow window(store);
    QSignalSpy pages(&window, &HistoryWindow::pageShown);
    ASSERT_TRUE(pages.wait(10000));
    const QString nowhere = dir.filePath(QStringLiteral("no-such-folder/history.csv"));
    // exportHistory is true because the export ended, having failed.
    ASSERT_TRUE(exportHistory(window, nowhere));
    auto* box = window.findChild<QMessageBox*>(QStringLiteral("msgExportFailed"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(box->text().contains(QDir::toNativeSeparators(nowhere)))
        << box->text().toStdString();
    // The reason is the one the system gives for the missing folder.
    EXPECT_TRUE(box->text().contains(u"No such file or directory")) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains(u"export again")) << box->text().toStdString();
    box->button(QMessageBox::Ok)->click();
    delete box;
    // No file was made at the path that could not be written.
    EXPECT_FALSE(QFile::exists(nowhere));
}

// Canceled: the file already there is kept as it was. (The export is long
// enough, twenty pages, that Cancel comes before its last page.)
TEST_F(StoreWindowsTest, HistoryExportCanceledLeavesTheFileAsItWas) {
    const QDateTime start = clock.currentDateTime();
    // Twenty export pages, a millisecond apart.
    for (int i = 0; i < Store::kExportPage * 20; ++i)
        store.record(start.addMSecs(i), QStringLiteral("101"), QStringLiteral("report"), {});
    HistoryWindow window(store);
    QSignalSpy pages(&window, &HistoryWindow::pageShown);
    ASSERT_TRUE(pages.wait(20000));
    const QString kept = write(QStringLiteral("kept.csv"), "before\n");
    QSignalSpy ended(&window, &HistoryWindow::exportEnded);
    window.startExport(kept);
    // The export is running as soon as startExport returns, so Cancel comes while it runs.
    EXPECT_TRUE(window.isExporting());
    window.cancelExport();
    ASSERT_TRUE(ended.wait(20000));
    EXPECT_FALSE(window.isExporting());
    // The file that was there before is left byte for byte as it was.
    EXPECT_EQ(read(kept), QByteArray("before\n"));
    EXPECT_TRUE(
        window.findChild<QLabel*>(QStringLiteral("lblExport"))->text().contains(u"canceled"));
}

// A status text from the air or a southern latitude that a spreadsheet
// would take for a formula is exported as text.
TEST_F(StoreWindowsTest, HistoryExportShowsFormulasAsText) {
    const QDateTime start = clock.currentDateTime();
    HistoryEvent status;
    status.time = start;
    status.unit = QStringLiteral("101");
    status.kind = QStringLiteral("report");
    // A status that starts with "=".
    status.status = QStringLiteral("=HYPERLINK(\"http://x\")");
    store.record(status);
    HistoryEvent south = status;
    south.time = start.addSecs(1);
    south.status.clear();
    // -33.5 is S33°30.00′ and 151.25 is E151°15.00′. The latitude field starts with "-", so it too
    // gets a leading quote.
    south.position = GeoPoint{-33.5, 151.25};
    store.record(south);
    HistoryWindow window(store);
    QSignalSpy pages(&window, &HistoryWindow::pageShown);
    ASSERT_TRUE(pages.wait(10000));
    ASSERT_EQ(window.shown().size(), 2);
    const QString out = dir.filePath(QStringLiteral("history.csv"));
    ASSERT_TRUE(exportHistory(window, out));
    const QList<QByteArray> lines = read(out).split('\n');
    // The header, two events and the empty piece after the last line end.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[1].contains(",101,Report,Report at S33\xC2\xB0"
                                  "30.00\xE2\x80\xB2 E151\xC2\xB0"
                                  "15.00\xE2\x80\xB2,'-33.500000,151.250000,"))
        << lines[1].data();
    // The status gets a leading ' and, since it holds quotes, is quoted with its inner quotes
    // doubled. It appears twice: in the event text and in its own column.
    EXPECT_TRUE(lines[2].contains(",101,Report,\"'=HYPERLINK(\"\"http://x\"\")\",,,,,"
                                  "\"'=HYPERLINK(\"\"http://x\"\")\","))
        << lines[2].data();
}

// A file that is not UTF-8 changes nothing and says why.
TEST_F(StoreWindowsTest, VehiclesRefuseAFileThatIsNotUtf8AndCutALongName) {
    VehiclesWindow window(store, table);
    // The name holds a Latin-1 byte that is not valid UTF-8, so the whole file is refused and no
    // vehicle is added.
    window.importFile(write(QStringLiteral("latin1.csv"), "ID,Name\n4660,Caf\xE9\n"));
    const QString said = window.findChild<QLabel*>(QStringLiteral("lblProblems"))->text();
    EXPECT_TRUE(said.contains(u"was not imported")) << said.toStdString();
    EXPECT_TRUE(said.contains(u"Line 2: the file is not UTF-8")) << said.toStdString();
    EXPECT_FALSE(store.vehicle(QStringLiteral("4660")).has_value());

    // A name typed longer than a board row carries is cut, and said.
    window.importFile(write(QStringLiteral("ok.csv"), "ID,Name\n4660,Truck\n"));
    auto* grid = window.findChild<QTableWidget*>(QStringLiteral("grdVehicles"));
    ASSERT_EQ(grid->rowCount(), 1);
    // 5009 characters typed in are cut to 64, both in the store and in the cell.
    grid->item(0, 1)->setText(QString(5009, u'n'));
    EXPECT_EQ(store.vehicle(QStringLiteral("4660"))->name, QString(64, u'n'));
    EXPECT_EQ(grid->item(0, 1)->text(), QString(64, u'n'));
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("lblProblems"))
                    ->text()
                    .contains(u"The name of 4660 was cut to 64 characters"));
}

TEST(BoardStyle, NameBesideTheIdRestoredRowsGreyAndTheAgeInTheTooltip) {
    ManualClock clock;
    BoardModel board;
    // The board and the style proxy read the same manual clock, so ages agree.
    board.setTimeSource([&clock] { return clock.currentDateTime(); });
    // Only 4660 has a name.
    board.setNameSource(
        [](const QString& id) { return id == u"4660" ? QStringLiteral("Truck 12") : QString(); });
    BoardStyleProxy style;
    style.setTimeSource([&clock] { return clock.currentDateTime(); });
    style.setSourceModel(&board);
    const QStringList columns{QStringLiteral("4660"), QStringLiteral("10:00:00")};
    // A row brought back from earlier, last heard 300 s before now: "(5 min ago)", with NotHeard
    // colours.
    board.restoreRow(QStringLiteral("4660"), columns, clock.currentDateTime().addSecs(-300));
    // 77 is heard now and has no name, so it shows its ID alone and no colours.
    test::putRow(board, QStringLiteral("77\n10:05:00"));

    const QModelIndex restored = style.index(board.findRow(QStringLiteral("4660")), 0);
    const QModelIndex heard = style.index(board.findRow(QStringLiteral("77")), 0);
    const auto colour = [](const QModelIndex& index, int role) {
        return index.data(role).value<QBrush>().color();
    };
    const Theme::Colours notHeard = Theme::instance().row(Theme::Row::NotHeard);
    EXPECT_EQ(style.data(restored, Qt::DisplayRole).toString(), u"4660 Truck 12");
    EXPECT_EQ(style.data(heard, Qt::DisplayRole).toString(), u"77");
    EXPECT_EQ(colour(restored, Qt::ForegroundRole), themeColour(notHeard.text));
    EXPECT_EQ(colour(restored, Qt::BackgroundRole), themeColour(notHeard.background));
    // A heard row gives no colour, so the view uses its own.
    EXPECT_FALSE(style.data(heard, Qt::ForegroundRole).isValid());
    EXPECT_FALSE(style.data(heard, Qt::BackgroundRole).isValid());
    EXPECT_TRUE(style.data(restored, Qt::ToolTipRole).toString().contains(u"(5 min ago)"));
    EXPECT_TRUE(style.data(restored, Qt::ToolTipRole).toString().contains(u"not heard since"));
    EXPECT_EQ(style.rowState(restored), Theme::Row::NotHeard);
    EXPECT_EQ(style.rowState(heard), Theme::Row::Normal);
}

// A silent vehicle is shaded, in italics, unlike one not heard since
// start-up, and its time cell says for how long it has been quiet; the
// board's own text stays as it is.
TEST(BoardStyle, SilentRowsAreShadedAndSayTheirAge) {
    ManualClock clock;
    BoardModel board;
    board.setTimeSource([&clock] { return clock.currentDateTime(); });
    BoardStyleProxy style;
    style.setTimeSource([&clock] { return clock.currentDateTime(); });
    style.setSourceModel(&board);
    test::putRow(board, QStringLiteral("77\n10:05:00"));
    board.restoreRow(QStringLiteral("4660"), {QStringLiteral("4660"), QStringLiteral("09:00:00")},
                     clock.currentDateTime().addSecs(-3600));
    // 750 s is 12 min 30 s, shown as 12 min because part of a minute is dropped.
    clock.advance(12 * 60 * 1000 + 30 * 1000);
    board.setSilent(QStringLiteral("77"), true);

    const int row = board.findRow(QStringLiteral("77"));
    const QModelIndex time = style.index(row, BoardModel::Time);
    const QModelIndex restoredTime =
        style.index(board.findRow(QStringLiteral("4660")), BoardModel::Time);
    EXPECT_EQ(style.rowState(time), Theme::Row::Silent);
    EXPECT_EQ(time.data().toString(), u"10:05:00  silent 12 min");
    // The board's own cell keeps its text; only the proxy adds the age.
    EXPECT_EQ(board.index(row, BoardModel::Time).data().toString(), u"10:05:00");
    // The restored row is not silent, so its time gets no age.
    EXPECT_EQ(restoredTime.data().toString(), u"09:00:00") << "not silent: no age";
    // Only the silent row's cell is in italics.
    EXPECT_TRUE(time.data(Qt::FontRole).value<QFont>().italic());
    EXPECT_FALSE(restoredTime.data(Qt::FontRole).isValid());
    const Theme::Colours silent = Theme::instance().row(Theme::Row::Silent);
    EXPECT_EQ(time.data(Qt::BackgroundRole).value<QBrush>().color(),
              themeColour(silent.background));
    // The silent shade differs from the restored row's NotHeard shade.
    EXPECT_NE(time.data(Qt::BackgroundRole).value<QBrush>().color(),
              restoredTime.data(Qt::BackgroundRole).value<QBrush>().color());

    // The age moves on with the clock; a report ends it.
    clock.advance(3 * 3600 * 1000);
    // Three more hours: 3 h 12 min, since anything from 2 hours on is shown in hours and minutes.
    EXPECT_EQ(time.data().toString(), u"10:05:00  silent 3 h 12 min");
    board.setSilent(QStringLiteral("77"), false);
    // Clearing silent removes the age.
    EXPECT_EQ(time.data().toString(), u"10:05:00");

    const struct {
        qint64 seconds;
        const char* text;
    } ages[] = {{0, "silent 0 min"},      {59, "silent 0 min"},       {600, "silent 10 min"},
                {7199, "silent 119 min"}, {7200, "silent 2 h 0 min"}, {-5, "silent 0 min"}};
    for (const auto& age : ages)
        EXPECT_EQ(BoardStyleProxy::silentAge(age.seconds), QLatin1String(age.text)) << age.seconds;
}

} // namespace
