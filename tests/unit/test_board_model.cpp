#include "board/BoardModel.h"

#include "QStringPrinter.h"
#include "support/BoardRows.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using mapvale::BoardModel;

namespace {

// A row text as the decoders build it: eleven columns joined by LF.
QString rowText(const QString& unit, const QString& status) {
    QStringList columns{unit, QStringLiteral("12:00:00"), QStringLiteral("03/14/26"), status};
    while (columns.size() < BoardModel::kColumnCount)
        columns << QString();
    return columns.join(u'\n');
}

QStringList boardIds(const BoardModel& board) {
    QStringList ids;
    for (int row = 0; row < board.rowCount(); ++row)
        ids << board.rowColumns(row).value(BoardModel::VehicleId);
    return ids;
}

void report(BoardModel& board, const QString& unit,
            const QString& status = QStringLiteral("Status 0")) {
    mapvale::test::putRow(board, rowText(unit, status));
}

// A row's identity is the report's unit, never a text in the row.
TEST(BoardModel, ARowBelongsToTheUnitOfItsReportWhateverItsFirstColumnSays) {
    BoardModel board;
    board.UpdateStatusBoard(
        mapvale::test::reportOf(QStringLiteral("101")),
        rowText(QStringLiteral("999"), QStringLiteral("Status 1")).split(u'\n'));
    EXPECT_EQ(board.findRow(QStringLiteral("101")), 0);
    EXPECT_EQ(board.findRow(QStringLiteral("999")), -1);
    ASSERT_TRUE(board.lastReport(QStringLiteral("101")).has_value());
    EXPECT_EQ(board.lastReport(QStringLiteral("101"))->unit, 101);
}

TEST(BoardModel, AReportAddsItsVehiclesRowOrReplacesIt) {
    BoardModel board;
    QSignalSpy put(&board, &BoardModel::rowPut);
    report(board, QStringLiteral("300"), QStringLiteral("Status 1"));
    report(board, QStringLiteral("300"), QStringLiteral("Clock In"));

    ASSERT_EQ(board.rowCount(), 1);
    EXPECT_EQ(board.rowText(0), rowText(QStringLiteral("300"), QStringLiteral("Clock In")));
    EXPECT_EQ(board.data(board.index(0, BoardModel::EventStatus), Qt::DisplayRole).toString(),
              QStringLiteral("Clock In"));
    EXPECT_EQ(put.count(), 2);
}

TEST(BoardModel, RowsStandInAscendingNumericOrderOfTheVehicleId) {
    BoardModel board;
    for (const char* unit : {"100", "12", "45", "7", "1000", "45"})
        report(board, QString::fromLatin1(unit));
    EXPECT_EQ(boardIds(board),
              (QStringList{QStringLiteral("7"), QStringLiteral("12"), QStringLiteral("45"),
                           QStringLiteral("100"), QStringLiteral("1000")}));
    EXPECT_EQ(board.findRow(QStringLiteral(" 45 ")), 2);
    EXPECT_EQ(board.findRow(QStringLiteral("46")), -1);
}

TEST(BoardModel, ClearEmptiesTheBoardButTheRowCacheAndLastUnitStay) {
    BoardModel board;
    report(board, QStringLiteral("12"), QStringLiteral("Status 3"));
    report(board, QStringLiteral("45"));
    board.clear();

    EXPECT_EQ(board.rowCount(), 0);
    EXPECT_EQ(board.GetBoardRowText(QStringLiteral("12")),
              rowText(QStringLiteral("12"), QStringLiteral("Status 3")));
    EXPECT_EQ(board.lastUnit(), QStringLiteral("45"));

    // The next report of a vehicle puts its row back.
    report(board, QStringLiteral("12"), QStringLiteral("Clock Out"));
    EXPECT_EQ(boardIds(board), QStringList{QStringLiteral("12")});
    EXPECT_EQ(board.rowColumns(0).value(BoardModel::EventStatus), QStringLiteral("Clock Out"));
}

TEST(BoardModel, EveryUnitGetsARowWithoutACapAndTheLastOneHeardIsShown) {
    BoardModel board;
    QSignalSpy lastUnit(&board, &BoardModel::lastUnitChanged);
    constexpr int kUnits = 600;
    for (int unit = kUnits; unit >= 1; --unit)
        report(board, QString::number(unit));

    ASSERT_EQ(board.rowCount(), kUnits);
    for (int row = 0; row < kUnits; ++row)
        ASSERT_EQ(board.rowColumns(row).value(BoardModel::VehicleId), QString::number(row + 1));
    EXPECT_EQ(board.lastUnit(), QStringLiteral("1"));
    EXPECT_EQ(lastUnit.count(), kUnits);
    EXPECT_FALSE(board.GetBoardRowText(QStringLiteral("600")).isEmpty());
}

TEST(BoardModel, AnOpenEmergencyMarksItsVehiclesRowUntilClosed) {
    BoardModel board;
    const auto marked = [&board](const QString& unit) {
        return board.data(board.index(board.findRow(unit), 0), BoardModel::EmergencyOpenRole)
            .toBool();
    };
    // The alarm opens before the decoder puts the row on the board.
    board.setEmergencyOpen(QStringLiteral("1234"), true);
    report(board, QStringLiteral("1234"), BoardModel::emergencyStatusText());
    report(board, QStringLiteral("77"), BoardModel::emergencyStatusText());
    EXPECT_TRUE(marked(QStringLiteral("1234")));
    EXPECT_FALSE(marked(QStringLiteral("77")));

    // Later routine reports do not end the mark: only the acknowledgement
    // does.
    for (const char* status : {"Status 2", "", "Status 5", "Status 2"}) {
        report(board, QStringLiteral("1234"), QLatin1String(status));
        EXPECT_TRUE(marked(QStringLiteral("1234"))) << status;
    }
    EXPECT_FALSE(marked(QStringLiteral("77"))) << "a row that only reads EMERGENCY";

    QSignalSpy changed(&board, &BoardModel::dataChanged);
    board.setEmergencyOpen(QStringLiteral("1234"), false);
    EXPECT_FALSE(marked(QStringLiteral("1234")));
    EXPECT_EQ(changed.count(), 1);
}

} // namespace
