#include "board/MonitorModel.h"

#include <gtest/gtest.h>

using mapvale::MonitorModel;

// Weeks of traffic must not grow the receive monitor without bound: it keeps
// the newest rows and drops the oldest.
TEST(MonitorModel, KeepsOnlyTheNewestRows) {
    MonitorModel monitor;
    const int total = MonitorModel::kMaxRows + 3;
    for (int i = 0; i < total; ++i)
        monitor.addRow(QString::number(i));
    EXPECT_EQ(monitor.rowCount(), MonitorModel::kMaxRows);
    EXPECT_EQ(monitor.rowText(0), QStringLiteral("3"));
    EXPECT_EQ(monitor.rowText(MonitorModel::kMaxRows - 1), QString::number(total - 1));

    monitor.clear();
    EXPECT_EQ(monitor.rowCount(), 0);
}
