// The headless "report" command over a store in a temporary folder: rows
// of each kind of report from the store's worker, a report-end with their
// count, refusals of a command without a span, and a remote console's
// answer that reports are made on the radio console.

#include "app/RemoteHistory.h"
#include "app/StoreWiring.h"
#include "broker/MqttClient.h"
#include "broker/RemoteConsole.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "headless/HeadlessFrontEnd.h"
#include "store/Store.h"
#include "support/FakeSerialPort.h"
#include "unit/QStringPrinter.h"
#include "unit/ScopedTimeZone.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mapvale;
using namespace Qt::StringLiterals;

namespace {

// Every recorded second is an offset from this instant. With the fixture's time zone, second 100
// is reported as 10:01:40-06:00.
const QDateTime kMorning(QDate(2026, 3, 14), QTime(16, 0), Qt::UTC); // 10:00 in Denver

// Parses one output line; a line that is not a JSON object gives an empty object.
QJsonObject line(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

class HeadlessReportTest : public ::testing::Test {
protected:
    // Settings, console and front end share the temporary folder, and the store keeps its data in
    // a "data" subfolder. The report command is registered on the front end before any test line
    // is sent.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings = SettingsStore::openFile(dir.filePath(u"settings.ini"_s));
        console = std::make_unique<Console>(*settings, serial, clock,
                                            ConsoleOptions{dir.path(), u"/dev/fake0"_s});
        store = std::make_unique<Store>(clock);
        ASSERT_TRUE(store->open(dir.filePath(u"data"_s)));
        face = std::make_unique<HeadlessFrontEnd>(
            *console, [this](const QByteArray& text) { events << line(text); });
        registerReportCommand(*face, *store);
    }
    // The front end is reset first because it was built on the console and given the report
    // command that refers to the store.
    void TearDown() override {
        face.reset();
        store.reset();
        console.reset();
    }
    // Records one history event at the given number of seconds after the start. Position, speed,
    // status and details default to none, zero and empty.
    void record(const QString& unit, int second, const QString& kind,
                std::optional<GeoPoint> place = {}, double mph = 0, const QString& status = {},
                const QJsonObject& details = {}) {
        HistoryEvent event;
        event.time = kMorning.addSecs(second);
        event.unit = unit;
        event.kind = kind;
        event.position = place;
        event.speedMph = mph;
        event.status = status;
        event.details = details;
        store->record(event);
    }
    // The events the command brought, up to its report-end.
    QList<QJsonObject> ask(const QString& command) {
        // Earlier events are cleared, so the list returned holds only this command's replies.
        events.clear();
        face->handleLine(command.toUtf8());
        // Replies may come later from the store's worker. The test waits up to ten seconds for the
        // last event to be a report-end or an error; on a timeout the check fails, but the events
        // received so far are still returned.
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                return !events.isEmpty() && (events.last().value(u"event"_s) == u"report-end"_s ||
                                             events.last().value(u"event"_s) == u"error"_s);
            },
            10000));
        return events;
    }

    // The zone is fixed for the fixture's lifetime, so local times in the reports carry the -06:00
    // offset these tests compare against.
    const test::ScopedTimeZone zone{"America/Denver"};
    QTemporaryDir dir;
    // The clock starts at the same instant as the recorded events.
    ManualClock clock{kMorning};
    test::FakeSerialPort serial;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<Console> console;
    std::unique_ptr<Store> store;
    std::unique_ptr<HeadlessFrontEnd> face;
    QList<QJsonObject> events;
};

// Records a vehicle that moves and then stands, a second vehicle that stays put, an emergency with
// its acknowledgement, an antenna alarm and two poll outcomes. It then asks for each report kind
// over one hour.
TEST_F(HeadlessReportTest, AnswersRowsOfEachKind) {
    // 101 drives north 0.009 degrees a minute for two minutes (1000.8 m a
    // minute on the mean sphere), then stands six minutes.
    for (int minute = 0; minute <= 8; ++minute)
        record(u"101"_s, minute * 60, u"report"_s,
               GeoPoint{39.7392 + 0.009 * std::min(minute, 2), -104.9903}, minute < 2 ? 30 : 0,
               minute < 2 ? u"En route"_s : u"On scene"_s);
    // 202 reports twice from one place with no speed, so it gets a daily row of its own.
    record(u"202"_s, 0, u"report"_s, GeoPoint{39.0, -105.0}, 0, u"Available"_s);
    record(u"202"_s, 60, u"report"_s, GeoPoint{39.0, -105.0}, 0, u"Available"_s);
    // The emergency at second 100 and its acknowledgement at second 145 give the 45 seconds to
    // acknowledge expected below.
    record(u"101"_s, 100, u"emergency"_s);
    record(u"101"_s, 145, u"ack"_s, {}, 0, {}, {{u"by"_s, u"Desk 2"_s}});
    // The antenna alarm at second 200 is never acknowledged, so its acknowledged time and seconds
    // come back null and "by" is empty.
    record(u"202"_s, 200, u"antenna"_s);
    // An answered poll of type 3 and a poll that got no response. The test expects the first to be
    // counted as refused by the unit and the second as not responding.
    record(u"101"_s, 300, u"command"_s, {}, 0, {},
           {{u"state"_s, u"answered"_s}, {u"kind"_s, u"poll"_s}, {u"type"_s, 3}});
    record(u"101"_s, 310, u"command"_s, {}, 0, {},
           {{u"state"_s, u"not-responding"_s}, {u"kind"_s, u"poll"_s}});

    // One hour from the first event, written in UTC.
    const QString span = uR"("from":"2026-03-14T16:00:00Z","to":"2026-03-14T17:00:00Z")"_s;
    const QList<QJsonObject> daily =
        ask(uR"({"cmd":"report","kind":"daily",)"_s + span + uR"(,"unit":"101"})"_s);
    // One daily row for 101 is expected, followed by the report-end.
    ASSERT_EQ(daily.size(), 2);
    const QJsonObject day = daily.at(0);
    EXPECT_EQ(day.value(u"event"_s), u"report-row"_s);
    EXPECT_EQ(day.value(u"report"_s), u"daily"_s);
    EXPECT_EQ(day.value(u"unit"_s), u"101"_s);
    EXPECT_EQ(day.value(u"day"_s), u"2026-03-14"_s);
    // Two minutes of 1000.8 m each make 2001.6 m, which is reported rounded as 2002.
    EXPECT_EQ(day.value(u"distanceMeters"_s).toInteger(), 2002);
    // Minutes 0 and 1 have speed 30 and minutes 2 to 8 have speed 0, giving 120 s moving and 360 s
    // stopped. Each one-minute gap is charged to the report that starts it, which gives the status
    // split below.
    EXPECT_EQ(day.value(u"movingSeconds"_s).toInteger(), 120);
    EXPECT_EQ(day.value(u"stoppedSeconds"_s).toInteger(), 360);
    // Reports come every minute, and the test expects no silent time.
    EXPECT_EQ(day.value(u"silentSeconds"_s).toInteger(), 0);
    EXPECT_EQ(day.value(u"statusSeconds"_s).toObject(),
              (QJsonObject{{u"En route"_s, 120}, {u"On scene"_s, 360}}));
    EXPECT_EQ(day.value(u"firstReport"_s), u"2026-03-14T10:00:00-06:00"_s);
    EXPECT_EQ(day.value(u"lastReport"_s), u"2026-03-14T10:08:00-06:00"_s);
    const QJsonArray stops = day.value(u"stops"_s).toArray();
    ASSERT_EQ(stops.size(), 1);
    const QJsonObject stop = stops.at(0).toObject();
    // The stop is where the vehicle stood: 39.7392 + 2 × 0.009 = 39.7572.
    EXPECT_NEAR(stop.value(u"lat"_s).toDouble(), 39.7572, 1e-9);
    EXPECT_NEAR(stop.value(u"lon"_s).toDouble(), -104.9903, 1e-9);
    // The stop runs from the report at minute 2 (10:02 local) to the last one at minute 8 (10:08).
    EXPECT_EQ(stop.value(u"from"_s), u"2026-03-14T10:02:00-06:00"_s);
    EXPECT_EQ(stop.value(u"to"_s), u"2026-03-14T10:08:00-06:00"_s);
    EXPECT_EQ(day.value(u"jumpsLeftOut"_s).toInt(), 0);
    // The end event carries the kind and the number of rows sent, here one.
    EXPECT_EQ(
        daily.at(1),
        (QJsonObject{{u"event"_s, u"report-end"_s}, {u"kind"_s, u"daily"_s}, {u"count"_s, 1}}));

    // There is no unit filter, so the alarms of both vehicles appear, 101's at second 100 ahead of
    // 202's at second 200.
    const QList<QJsonObject> alarms = ask(uR"({"cmd":"report","kind":"alarms",)"_s + span + u"}"_s);
    ASSERT_EQ(alarms.size(), 3);
    EXPECT_EQ(alarms.at(0), (QJsonObject{{u"event"_s, u"report-row"_s},
                                         {u"report"_s, u"alarms"_s},
                                         {u"unit"_s, u"101"_s},
                                         {u"kind"_s, u"emergency"_s},
                                         {u"raised"_s, u"2026-03-14T10:01:40-06:00"_s},
                                         {u"acknowledged"_s, u"2026-03-14T10:02:25-06:00"_s},
                                         {u"by"_s, u"Desk 2"_s},
                                         {u"secondsToAcknowledge"_s, 45}}));
    EXPECT_EQ(alarms.at(1), (QJsonObject{{u"event"_s, u"report-row"_s},
                                         {u"report"_s, u"alarms"_s},
                                         {u"unit"_s, u"202"_s},
                                         {u"kind"_s, u"antenna"_s},
                                         {u"raised"_s, u"2026-03-14T10:03:20-06:00"_s},
                                         {u"acknowledged"_s, QJsonValue()},
                                         {u"by"_s, u""_s},
                                         {u"secondsToAcknowledge"_s, QJsonValue()}}));
    // The report-end counts the two alarm rows.
    EXPECT_EQ(alarms.at(2).value(u"count"_s).toInt(), 2);

    // Units may be given as a list. Only 101 has command events, so a single row comes back before
    // the end event.
    const QList<QJsonObject> commands =
        ask(uR"({"cmd":"report","kind":"commands",)"_s + span + uR"(,"units":["101","202"]})"_s);
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(commands.at(0), (QJsonObject{{u"event"_s, u"report-row"_s},
                                           {u"report"_s, u"commands"_s},
                                           {u"unit"_s, u"101"_s},
                                           {u"kind"_s, u"poll"_s},
                                           {u"acknowledged"_s, 0},
                                           {u"refusedByUnit"_s, 1},
                                           {u"reportReceived"_s, 0},
                                           {u"notResponding"_s, 1},
                                           {u"refused"_s, 0}}));

    // Another vehicle only: none of 101's rows.
    const QList<QJsonObject> other =
        ask(uR"({"cmd":"report","kind":"daily",)"_s + span + uR"(,"unit":"202"})"_s);
    // Asking for 202 alone gives its own row and the end event.
    ASSERT_EQ(other.size(), 2);
    EXPECT_EQ(other.at(0).value(u"unit"_s), u"202"_s);
}

// Each malformed report command must get exactly one error event with the text shown, and no
// report-end.
TEST_F(HeadlessReportTest, CommandWithoutASpanIsRefused) {
    struct Case {
        const char* command;
        const char* error;
    };
    const Case cases[] = {
        {R"({"cmd":"report","kind":"daily","to":"2026-03-14T17:00:00Z"})",
         R"(report needs "from" (an ISO date and time))"},
        {R"({"cmd":"report","kind":"daily","from":"2026-03-14T16:00:00Z"})",
         R"(report needs "to" (an ISO date and time))"},
        {R"({"cmd":"report","kind":"daily","from":"yesterday","to":"2026-03-14T17:00:00Z"})",
         R"(report: "from" is not an ISO date and time)"},
        {R"({"cmd":"report","kind":"daily","from":"2026-03-14T17:00:00Z","to":"2026-03-14T16:00:00Z"})",
         R"(report: "to" is before "from")"},
        {R"({"cmd":"report","kind":"weekly","from":"2026-03-14T16:00:00Z","to":"2026-03-14T17:00:00Z"})",
         R"(report: "kind" must be "daily", "alarms" or "commands")"},
        {R"({"cmd":"report","kind":"daily","from":"2026-03-14T16:00:00Z","to":"2026-03-14T17:00:00Z","units":[101]})",
         R"(report: "units" must be a list of vehicle IDs)"},
    };
    // The error text is compared whole, so any change to a message's wording fails this test.
    for (const Case& c : cases) {
        const QList<QJsonObject> answer = ask(QString::fromUtf8(c.command));
        ASSERT_EQ(answer.size(), 1) << c.command;
        EXPECT_EQ(answer.at(0),
                  (QJsonObject{{u"event"_s, u"error"_s}, {u"text"_s, QString::fromUtf8(c.error)}}))
            << c.command;
    }
}

// A remote console does not run reports. It answers at once with a report-end of zero rows and an
// error text, and the remote history returns 0 for a request and gives the same text.
TEST(HeadlessReportRemote, IsAnsweredThatReportsAreMadeOnTheRadioConsole) {
    MqttClient client{MqttOptions{}};
    ManualClock clock;
    QList<QJsonObject> lines;
    RemoteConsole remote{client, clock, u"north"_s, u"desk-2"_s,
                         [&lines](const QByteArray& text) { lines << line(text); }};
    remote.handleLine(R"({"cmd":"report","kind":"alarms","from":"2026-03-14T16:00:00Z",)"
                      R"("to":"2026-03-14T17:00:00Z"})");
    // The answer is synchronous: the one line is already there when handleLine returns, with no
    // waiting.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.at(0), (QJsonObject{{u"event"_s, u"report-end"_s},
                                        {u"kind"_s, u"alarms"_s},
                                        {u"count"_s, 0},
                                        {u"error"_s, RemoteConsole::reportsUnavailable()}}));
    RemoteHistory history(remote);
    EXPECT_EQ(history.requestReport(ReportRequest{}), 0u);
    EXPECT_EQ(history.reportUnavailable(), RemoteConsole::reportsUnavailable());
    EXPECT_TRUE(history.reportUnavailable().contains(u"radio console"_s));
}

} // namespace
