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
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

class StoreWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(store.open(dir.filePath(QStringLiteral("data"))));
    }
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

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
    EXPECT_TRUE(
        window.findChild<QLabel*>(QStringLiteral("lblProblems"))->text().contains(u"Line 3"));
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->item(0, 0)->text(), u"101"); // by ID
    EXPECT_EQ(table.GetVehicleName(QStringLiteral("4660")), u"Truck 12");

    // An edited cell reaches the table and the store at once.
    grid->item(1, 1)->setText(QStringLiteral("Truck Twelve"));
    EXPECT_EQ(table.GetVehicleName(QStringLiteral("4660")), u"Truck Twelve");
    EXPECT_EQ(store.vehicle(QStringLiteral("4660"))->terminal, u"5510");

    // Add: a row with an ID becomes a vehicle.
    window.findChild<QPushButton*>(QStringLiteral("cmdAdd"))->click();
    ASSERT_EQ(grid->rowCount(), 3);
    grid->item(2, 0)->setText(QStringLiteral("77"));
    EXPECT_TRUE(store.vehicle(QStringLiteral("77")).has_value());

    grid->selectRow(0);
    window.findChild<QPushButton*>(QStringLiteral("cmdRemove"))->click();
    EXPECT_FALSE(store.vehicle(QStringLiteral("101")).has_value());
    EXPECT_EQ(table.vehicle(QStringLiteral("101")), nullptr);

    const QString out = dir.filePath(QStringLiteral("out.csv"));
    ASSERT_TRUE(window.exportFile(out));
    EXPECT_EQ(read(out), QByteArray("ID,Name,Terminal,Group,Notes\r\n"
                                    "4660,Truck Twelve,5510,North,\r\n"
                                    "77,,,,\r\n"));
}

TEST_F(StoreWindowsTest, HistoryFiltersPagesAndExportsWhatIsShown) {
    const QDateTime start = clock.currentDateTime();
    const int total = HistoryWindow::kPageSize + 50;
    for (int i = 0; i < total; ++i) {
        store.record(start.addSecs(i), QStringLiteral("101"), QStringLiteral("report"),
                     {{QStringLiteral("n"), i}});
        store.record(start.addSecs(i), QStringLiteral("202"), QStringLiteral("notice"), {});
    }
    HistoryWindow window(store);
    // Each page comes from the store's worker.
    QSignalSpy pages(&window, &HistoryWindow::pageShown);
    const auto page = [&pages](const auto& ask) {
        pages.clear();
        ask();
        return pages.wait(10000);
    };
    ASSERT_TRUE(pages.wait(10000)); // the first, asked when the window opens
    window.unitEdit()->setText(QStringLiteral("101"));
    window.kindBox()->setCurrentIndex(window.kindBox()->findText(QStringLiteral("report")));
    ASSERT_TRUE(page([&] { window.search(); }));
    ASSERT_EQ(window.shown().size(), HistoryWindow::kPageSize);
    EXPECT_EQ(window.shown().first().details.value(QStringLiteral("n")).toInt(), total - 1);

    ASSERT_TRUE(page([&] { window.olderPage(); }));
    ASSERT_EQ(window.shown().size(), 50);
    EXPECT_EQ(window.shown().first().details.value(QStringLiteral("n")).toInt(), 49);
    EXPECT_EQ(window.shown().last().details.value(QStringLiteral("n")).toInt(), 0);
    ASSERT_TRUE(page([&] { window.newerPage(); }));
    EXPECT_EQ(window.shown().first().details.value(QStringLiteral("n")).toInt(), total - 1);

    // A time range: [start + 10 s, start + 13 s).
    window.fromCheck()->setChecked(true);
    window.fromEdit()->setDateTime(start.addSecs(10));
    window.toCheck()->setChecked(true);
    window.toEdit()->setDateTime(start.addSecs(13));
    ASSERT_TRUE(page([&] { window.search(); }));
    ASSERT_EQ(window.shown().size(), 3);
    const QString out = dir.filePath(QStringLiteral("history.csv"));
    ASSERT_TRUE(window.exportFile(out));
    const QList<QByteArray> lines = read(out).split('\n');
    EXPECT_EQ(lines.first(), QByteArray("Time,Vehicle,Kind,Details\r"));
    EXPECT_EQ(lines.size(), 5); // header, 3 events, empty after the last line end
    EXPECT_TRUE(lines[1].contains(",101,report,\"{\"\"n\"\":12}\""));
}

// A status text from the air or a southern latitude that a spreadsheet
// would take for a formula is exported as text.
TEST_F(StoreWindowsTest, HistoryExportShowsFormulasAsText) {
    const QDateTime start = clock.currentDateTime();
    HistoryEvent status;
    status.time = start;
    status.unit = QStringLiteral("101");
    status.kind = QStringLiteral("report");
    status.status = QStringLiteral("=HYPERLINK(\"http://x\")");
    store.record(status);
    HistoryEvent south = status;
    south.time = start.addSecs(1);
    south.status.clear();
    south.position = GeoPoint{-33.5, 151.25};
    store.record(south);
    HistoryWindow window(store);
    QSignalSpy pages(&window, &HistoryWindow::pageShown);
    ASSERT_TRUE(pages.wait(10000));
    ASSERT_EQ(window.shown().size(), 2);
    const QString out = dir.filePath(QStringLiteral("history.csv"));
    ASSERT_TRUE(window.exportFile(out));
    const QList<QByteArray> lines = read(out).split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[1].endsWith(",101,report,\"'-33.500000, 151.250000\"\r")) << lines[1].data();
    EXPECT_TRUE(lines[2].endsWith(",101,report,\"'=HYPERLINK(\"\"http://x\"\")\"\r"))
        << lines[2].data();
}

// A file that is not UTF-8 changes nothing and says why.
TEST_F(StoreWindowsTest, VehiclesRefuseAFileThatIsNotUtf8AndCutALongName) {
    VehiclesWindow window(store, table);
    window.importFile(write(QStringLiteral("latin1.csv"), "ID,Name\n4660,Caf\xE9\n"));
    const QString said = window.findChild<QLabel*>(QStringLiteral("lblProblems"))->text();
    EXPECT_TRUE(said.contains(u"was not imported")) << said.toStdString();
    EXPECT_TRUE(said.contains(u"Line 2: the file is not UTF-8")) << said.toStdString();
    EXPECT_FALSE(store.vehicle(QStringLiteral("4660")).has_value());

    // A name typed longer than a board row carries is cut, and said.
    window.importFile(write(QStringLiteral("ok.csv"), "ID,Name\n4660,Truck\n"));
    auto* grid = window.findChild<QTableWidget*>(QStringLiteral("grdVehicles"));
    ASSERT_EQ(grid->rowCount(), 1);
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
    board.setTimeSource([&clock] { return clock.currentDateTime(); });
    board.setNameSource(
        [](const QString& id) { return id == u"4660" ? QStringLiteral("Truck 12") : QString(); });
    BoardStyleProxy style;
    style.setTimeSource([&clock] { return clock.currentDateTime(); });
    style.setSourceModel(&board);
    const QStringList columns{QStringLiteral("4660"), QStringLiteral("10:00:00")};
    board.restoreRow(QStringLiteral("4660"), columns, clock.currentDateTime().addSecs(-300));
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
    clock.advance(12 * 60 * 1000 + 30 * 1000);
    board.setSilent(QStringLiteral("77"), true);

    const int row = board.findRow(QStringLiteral("77"));
    const QModelIndex time = style.index(row, BoardModel::Time);
    const QModelIndex restoredTime =
        style.index(board.findRow(QStringLiteral("4660")), BoardModel::Time);
    EXPECT_EQ(style.rowState(time), Theme::Row::Silent);
    EXPECT_EQ(time.data().toString(), u"10:05:00  silent 12 min");
    EXPECT_EQ(board.index(row, BoardModel::Time).data().toString(), u"10:05:00");
    EXPECT_EQ(restoredTime.data().toString(), u"09:00:00") << "not silent: no age";
    EXPECT_TRUE(time.data(Qt::FontRole).value<QFont>().italic());
    EXPECT_FALSE(restoredTime.data(Qt::FontRole).isValid());
    const Theme::Colours silent = Theme::instance().row(Theme::Row::Silent);
    EXPECT_EQ(time.data(Qt::BackgroundRole).value<QBrush>().color(),
              themeColour(silent.background));
    EXPECT_NE(time.data(Qt::BackgroundRole).value<QBrush>().color(),
              restoredTime.data(Qt::BackgroundRole).value<QBrush>().color());

    // The age moves on with the clock; a report ends it.
    clock.advance(3 * 3600 * 1000);
    EXPECT_EQ(time.data().toString(), u"10:05:00  silent 3 h 12 min");
    board.setSilent(QStringLiteral("77"), false);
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
