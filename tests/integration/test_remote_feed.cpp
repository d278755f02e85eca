// A remote console's windows are fed from the radio console's events as
// they come off the broker: the typed values travel, not only the texts.
// An emergency shows the time it was first raised (one raised while the
// broker was away is not new when it arrives), and the vehicle's roster
// name reaches the board, the alarm list and the map's events.

#include "app/RemoteFeed.h"
#include "app/RemoteHistory.h"
#include "app/StoreWiring.h"
#include "board/BoardModel.h"
#include "board/VehicleTable.h"
#include "broker/BrokerUrl.h"
#include "broker/MqttClient.h"
#include "broker/RadioBridge.h"
#include "broker/RemoteConsole.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "rules/RuleBook.h"
#include "rx/AlarmCenter.h"
#include "rx/AlarmListModel.h"
#include "support/FakeSerialPort.h"
#include "support/MosquittoBroker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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
    RemoteFeed feed{*console, [this](const QString& unit, quint64) -> std::optional<QString> {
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

// A rule's alarm from the radio console: listed with its id, acknowledged
// here by that id, and opened again here when the acknowledgement cannot
// be sent; the radio console's areas and rules fill this console's book.
TEST_F(RemoteFeedTest, RuleAlarmsAreaAndRulesComeFromTheRadioConsole) {
    feed.apply(QJsonDocument::fromJson(
                   R"({"event":"alarm","kind":"rule","id":7,"unit":"1234","rule":"Left",)"
                   R"("severity":"alarm","text":"Vehicle 1234 left North at 20:05",)"
                   R"("time":"2026-03-14T20:05:09Z"})")
                   .object());
    const ListedRuleAlarm* open = console->alarms().ruleAlarm(7);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->unit, u"1234"_s);
    EXPECT_TRUE(open->sounds);
    linkDown = u"not connected to the broker"_s;
    EXPECT_TRUE(console->alarms().acknowledgeRuleAlarm(7));
    EXPECT_NE(console->alarms().ruleAlarm(7), nullptr) << "still open there, so open here";
    linkDown.reset();
    EXPECT_TRUE(console->alarms().acknowledgeRuleAlarm(7));
    EXPECT_EQ(acknowledged, QStringList{u"1234"_s});
    EXPECT_EQ(console->alarms().ruleAlarm(7), nullptr);

    RuleBook book;
    feed.setRuleBook(&book);
    feed.apply(QJsonDocument::fromJson(
                   R"({"event":"area","key":"north","state":"put","area":{"type":"Feature",)"
                   R"("properties":{"id":"north","name":"North"},"geometry":{"type":"Polygon",)"
                   R"("coordinates":[[[-105.0,39.75],[-104.98,39.75],[-104.98,39.76],)"
                   R"([-105.0,39.76],[-105.0,39.75]]]}}})")
                   .object());
    feed.apply(
        QJsonDocument::fromJson(
            R"({"event":"rules","rules":[{"name":"Left","kind":"leaves","areas":["north"]}]})")
            .object());
    ASSERT_NE(book.area(u"north"_s), nullptr);
    EXPECT_EQ(book.area(u"north"_s)->name, u"North"_s);
    ASSERT_NE(book.rule(u"Left"_s), nullptr);
    feed.apply(
        QJsonDocument::fromJson(R"({"event":"area","key":"north","state":"removed"})").object());
    EXPECT_TRUE(book.areas().isEmpty());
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

namespace {

// A remote console's history is asked of the radio console through a real
// broker: here a stand-in radio console answers each request with a page
// (a full one for the first, then the last), and refuses a request with
// a bad field. Pages come back as the store's own answers do.
TEST(RemoteHistoryOverABroker, PagesComeBackAsTheStoresAnswersDo) {
    if (test::MosquittoBroker::program().isEmpty())
        GTEST_SKIP() << "mosquitto is not installed";
    test::MosquittoBroker broker;
    ASSERT_TRUE(broker.start()) << broker.log().constData();
    MqttOptions options;
    options.url = *BrokerUrl::parse(broker.url());
    options.clientId = u"radio"_s;
    MqttClient radio{options};
    QList<QJsonObject> asked;
    QObject::connect(
        &radio, &MqttClient::messageReceived, [&](const QString&, const QByteArray& payload) {
            const QJsonObject request = QJsonDocument::fromJson(payload).object();
            asked.append(request);
            const QString id = request.value(u"request"_s).toString();
            QJsonObject reply;
            if (request.contains(u"unit"_s) && request.value(u"unit"_s).toString() == u"x"_s) {
                reply = {{u"request"_s, id},
                         {u"result"_s, u"refused"_s},
                         {u"text"_s, u"no such unit"_s}};
            } else {
                const bool first = !request.contains(u"before"_s);
                QJsonArray lines;
                for (int n = first ? 9 : 7; n > (first ? 7 : 6); --n) {
                    HistoryEvent event;
                    event.id = n;
                    event.time = QDateTime(QDate(2026, 3, 14), QTime(20, n), Qt::UTC);
                    event.unit = u"1234"_s;
                    event.kind = u"report"_s;
                    event.position = GeoPoint{39.7, -104.9};
                    event.speedMph = 23;
                    event.raw = QByteArray::fromHex("8a01");
                    event.details = {{u"class"_s, 9}};
                    lines.append(historyLine(event));
                }
                reply = RadioBridge::historyReply(id, lines, first, 1 << 16);
            }
            radio.publish(u"mapvale/north/reply/desk-2"_s,
                          QJsonDocument(reply).toJson(QJsonDocument::Compact), 1, false);
        });
    radio.subscribe(u"mapvale/north/request/desk-2"_s, 1);
    radio.subscribe(u"probe"_s, 1);
    radio.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return radio.isConnected(); }, 5000));
    // Once its own message comes back, the stand-in's subscriptions stand.
    ASSERT_TRUE(radio.publish(u"probe"_s, "x", 1, false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.isEmpty(); }, 5000));

    options.clientId = u"desk-2"_s;
    MqttClient client{options};
    ManualClock clock;
    RemoteConsole remote{client, clock, u"north"_s, u"desk-2"_s, {}};
    RemoteHistory history(remote);
    client.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.isConnected(); }, 5000));

    QHash<quint64, QList<HistoryEvent>> pages;
    QHash<quint64, QString> failures;
    QObject::connect(
        &history, &RemoteHistory::historyRead,
        [&](quint64 request, const QList<HistoryEvent>& events) { pages.insert(request, events); });
    QObject::connect(&history, &RemoteHistory::historyFailed,
                     [&](quint64 request, const QString& why) { failures.insert(request, why); });
    HistoryFilter filter;
    filter.unit = u"1234"_s;
    filter.limit = 2;
    const quint64 first = history.requestHistory(filter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages.contains(first); }, 10000));
    EXPECT_FALSE(failures.contains(first));
    ASSERT_EQ(pages[first].size(), 2);
    EXPECT_EQ(pages[first][0].id, 9);
    EXPECT_EQ(pages[first][0].unit, u"1234"_s);
    ASSERT_TRUE(pages[first][0].position);
    EXPECT_DOUBLE_EQ(pages[first][0].position->latitude, 39.7);
    EXPECT_EQ(pages[first][0].raw, QByteArray::fromHex("8a01"));
    EXPECT_EQ(pages[first][0].time, QDateTime(QDate(2026, 3, 14), QTime(20, 9), Qt::UTC));

    filter.after = pages[first].last();
    const quint64 second = history.requestHistory(filter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages.contains(second); }, 5000));
    ASSERT_EQ(pages[second].size(), 1);
    EXPECT_EQ(pages[second][0].id, 7);
    EXPECT_EQ(asked.last().value(u"before"_s).toInteger(), 8);

    filter = HistoryFilter{};
    filter.unit = u"x"_s;
    const quint64 refused = history.requestHistory(filter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages.contains(refused); }, 5000));
    EXPECT_TRUE(pages[refused].isEmpty());
    EXPECT_EQ(failures.value(refused), u"no such unit"_s);
    EXPECT_EQ(history.openRequests(), 0);
}

} // namespace
