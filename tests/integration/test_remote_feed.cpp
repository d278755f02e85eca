// A remote console's windows are fed from the radio console's events as
// they come off the broker: the typed values travel, not only the texts.
// An emergency shows the time it was first raised (one raised while the
// broker was away is not new when it arrives), and the vehicle's roster
// name reaches the board, the alarm list and the map's events.

#include "app/RemoteFeed.h"
#include "board/BoardModel.h"
#include "board/VehicleTable.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "rx/AlarmCenter.h"
#include "rx/AlarmListModel.h"
#include "support/FakeSerialPort.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mapvale;
using namespace Qt::StringLiterals;

namespace {

class RemoteFeedTest : public ::testing::Test {
protected:
    QJsonObject boardEvent(const QString& unit, const QString& name) const {
        return {{u"event"_s, u"board"_s},
                {u"unit"_s, unit},
                {u"name"_s, name},
                {u"columns"_s, QJsonArray{unit, u"14:05:09"_s, u"03/14/26"_s, u"Status 2"_s}},
                {u"report"_s, QJsonObject{{u"at"_s, u"2026-03-14T20:05:09.000Z"_s},
                                          {u"status"_s, u"Status 2"_s},
                                          {u"lat"_s, 39.7392},
                                          {u"lon"_s, -104.9903}}}};
    }
    QJsonObject emergency(const QString& unit, const QString& time) const {
        QJsonObject event{{u"event"_s, u"alarm"_s},
                          {u"kind"_s, u"emergency"_s},
                          {u"unit"_s, unit},
                          {u"caption"_s, u"Emergency"_s},
                          {u"text"_s, unit + u" has an EMERGENCY"_s}};
        if (!time.isEmpty())
            event.insert(u"time"_s, time);
        return event;
    }
    QString alarmCell(int row, int column) {
        const AlarmListModel& list = console->alarms().alarmList();
        return list.index(row, column).data().toString();
    }
    static QString shown(const QDateTime& time) {
        return time.toLocalTime().toString(AlarmListModel::timeFormat());
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store =
        SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    test::FakeSerialPort serial;
    // The remote console's clock is well past the radio console's events.
    ManualClock clock{QDateTime(QDate(2026, 3, 14), QTime(21, 0, 0), Qt::UTC)};
    std::unique_ptr<Console> console =
        std::make_unique<Console>(*store, serial, clock, ConsoleOptions{dir.path(), {}});
    QStringList acknowledged;
    // Why the next acknowledgement cannot be sent; none: it goes.
    std::optional<QString> linkDown;
    RemoteFeed feed{*console, [this](const QString& unit) -> std::optional<QString> {
                        if (linkDown)
                            return linkDown;
                        acknowledged.append(unit);
                        return std::nullopt;
                    }};
};

TEST_F(RemoteFeedTest, AnEmergencyShowsTheTimeItWasFirstRaised) {
    QSignalSpy raised(&console->alarms(), &AlarmCenter::emergencyRaised);
    const QDateTime first(QDate(2026, 3, 14), QTime(20, 5, 9), Qt::UTC);
    // As the radio console writes it: its local time with its offset.
    feed.apply(emergency(u"1234"_s, first.toOffsetFromUtc(3600).toString(Qt::ISODate)));
    ASSERT_EQ(raised.count(), 1);
    EXPECT_EQ(console->alarms().emergencyRaisedAt(u"1234"_s), first);
    EXPECT_EQ(alarmCell(0, AlarmListModel::Raised), shown(first));
    // Listed and sounding as a new one would.
    EXPECT_TRUE(console->alarms().isEmergencySounding());
    EXPECT_TRUE(console->alarms().isEmergencyOpen(u"1234"_s));

    // Seen again (a retained message on reconnection): nothing new.
    feed.apply(emergency(u"1234"_s, first.toString(Qt::ISODate)));
    EXPECT_EQ(raised.count(), 1);

    // Without a time (or with one that is not a time), it is raised now.
    feed.apply(emergency(u"300"_s, {}));
    feed.apply(emergency(u"55"_s, u"yesterday"_s));
    EXPECT_EQ(console->alarms().emergencyRaisedAt(u"300"_s), clock.currentDateTime());
    EXPECT_EQ(console->alarms().emergencyRaisedAt(u"55"_s), clock.currentDateTime());
    EXPECT_EQ(console->alarms().alarmList().count(AlarmListModel::Kind::Emergency), 3);
}

// An acknowledgement that cannot reach the radio console does not close the
// emergency here while it stays open there: it opens again at once, with
// its first time, and the dispatcher is told why.
TEST_F(RemoteFeedTest, AnAcknowledgementThatCannotBeSentLeavesTheEmergencyOpen) {
    QStringList messages;
    QObject::connect(console.get(), &Console::published, [&messages](const ConsoleEvent& e) {
        if (e.kind == ConsoleEvent::Kind::Message)
            messages << e.text;
    });
    const QDateTime first(QDate(2026, 3, 14), QTime(20, 5, 9), Qt::UTC);
    feed.apply(emergency(u"1234"_s, first.toString(Qt::ISODate)));
    linkDown = u"not connected to the broker"_s;
    EXPECT_TRUE(console->alarms().acknowledgeEmergency(u"1234"_s));
    EXPECT_TRUE(console->alarms().isEmergencyOpen(u"1234"_s));
    EXPECT_EQ(console->alarms().emergencyRaisedAt(u"1234"_s), first);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(u"not connected to the broker"_s));
    EXPECT_TRUE(acknowledged.isEmpty());

    // With the link back it goes, and closes here.
    linkDown.reset();
    EXPECT_TRUE(console->alarms().acknowledgeEmergency(u"1234"_s));
    EXPECT_FALSE(console->alarms().isEmergencyOpen(u"1234"_s));
    EXPECT_EQ(acknowledged, QStringList{u"1234"_s});
}

TEST_F(RemoteFeedTest, TheVehiclesNameReachesTheBoardTheAlarmListAndTheMap) {
    QList<ConsoleEvent> rows;
    QObject::connect(console.get(), &Console::published, [&](const ConsoleEvent& event) {
        if (event.kind == ConsoleEvent::Kind::Board)
            rows.append(event);
    });
    feed.apply(emergency(u"1234"_s, {}));
    feed.apply(boardEvent(u"1234"_s, u"Engine 7"_s));

    const VehicleTable::Vehicle* vehicle = console->vehicles().vehicle(u"1234"_s);
    ASSERT_NE(vehicle, nullptr);
    EXPECT_EQ(vehicle->name, u"Engine 7"_s);
    const BoardModel& board = console->board();
    ASSERT_EQ(board.rowCount(), 1);
    EXPECT_EQ(board.index(0, 0).data(BoardModel::VehicleNameRole).toString(), u"Engine 7"_s);
    EXPECT_EQ(alarmCell(0, AlarmListModel::Vehicle), u"1234 Engine 7"_s);
    // The map takes the console's board events: the name and the typed
    // position come with the row.
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.back().name, u"Engine 7"_s);
    ASSERT_TRUE(rows.back().report && rows.back().report->position);
    EXPECT_DOUBLE_EQ(rows.back().report->position->latitude, 39.7392);

    // Renamed on the radio console, then the name taken away.
    feed.apply(boardEvent(u"1234"_s, u"Ladder 2"_s));
    EXPECT_EQ(alarmCell(0, AlarmListModel::Vehicle), u"1234 Ladder 2"_s);
    feed.apply(boardEvent(u"1234"_s, {}));
    EXPECT_EQ(alarmCell(0, AlarmListModel::Vehicle), u"1234"_s);
    EXPECT_EQ(rows.back().name, QString());
}

} // namespace
