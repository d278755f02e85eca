/*
 * Integration tests that run a Console on a fake serial port and a manual clock, with a
 * HeadlessFrontEnd whose output callback parses every line it writes into a JSON object kept in
 * events. Each test feeds frames through the serial port, advances the clock, or passes command
 * lines to handleLine. It then filters events by their "event" name to check alarm, ack, board,
 * error, line and port output. Some tests also query console->alarms() directly to check the
 * emergency state behind what was announced.
 */
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "headless/HeadlessFrontEnd.h"
#include "rx/AlarmCenter.h"
#include "support/FakeSerialPort.h"
#include "unit/QStringPrinter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

// The headless face over a console fed real frames; every line it writes
// is kept as a JSON object.
class HeadlessAlarmsTest : public ::testing::Test {
protected:
    // The store must exist before the Console, which takes it by reference. The front end is
    // attached before startUp so that its callback already receives start-up output.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
        console = std::make_unique<Console>(
            *store, serial, clock, ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
        frontEnd = std::make_unique<HeadlessFrontEnd>(*console, [this](const QByteArray& line) {
            // QJsonDocument::fromJson gives a null document on a parse error, so a line that is
            // not JSON is kept as an empty object, which no eventsNamed call will match.
            events.append(QJsonDocument::fromJson(line).object());
        });
        console->startUp();
        // Start-up output is thrown away, so each test counts only the events its own steps cause.
        events.clear();
    }

    // Keeps arrival order. An event without an "event" key reads as an empty string and so never
    // matches a non-empty name.
    QList<QJsonObject> eventsNamed(const QString& name) const {
        QList<QJsonObject> found;
        for (const QJsonObject& event : events)
            if (event.value(QStringLiteral("event")).toString() == name)
                found.append(event);
        return found;
    }

    // Members are destroyed in reverse order: the front end goes first, then the console, and the
    // clock, port, store and directory they refer to are still alive at that point.
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    test::FakeSerialPort serial;
    ManualClock clock;
    std::unique_ptr<Console> console;
    std::unique_ptr<HeadlessFrontEnd> frontEnd;
    QList<QJsonObject> events;
};

TEST_F(HeadlessAlarmsTest, AckEmergencyAcknowledgesAndIsAnnounced) {
    // The frame is handled synchronously: the alarm event is already there when feed returns.
    serial.feed(QByteArray::fromHex("9004d2100000000d"));
    const QList<QJsonObject> alarms = eventsNamed(QStringLiteral("alarm"));
    ASSERT_EQ(alarms.size(), 1);
    EXPECT_EQ(alarms.first().value(QStringLiteral("unit")).toString(), QStringLiteral("1234"));
    EXPECT_EQ(alarms.first().value(QStringLiteral("text")).toString(),
              QStringLiteral("1234 has an EMERGENCY"));

    events.clear();
    // 42 s pass between raising and acknowledging, which is the 42 reported as openSeconds below.
    clock.advance(42 * 1000);
    frontEnd->handleLine(QByteArrayLiteral(R"({"cmd":"ack-emergency","unit":"1234"})"));
    // When it was raised and how long it stood open come with it.
    EXPECT_EQ(eventsNamed(QStringLiteral("ack")),
              (QList<QJsonObject>{{{QStringLiteral("event"), QStringLiteral("ack")},
                                   {QStringLiteral("unit"), QStringLiteral("1234")},
                                   {QStringLiteral("raised"),
                                    alarms.first().value(QStringLiteral("time"))},
                                   {QStringLiteral("openSeconds"), 42}}}));
    // Acknowledging through the front end also closes the emergency in the alarm centre.
    EXPECT_TRUE(console->alarms().openEmergencies().isEmpty());
}

TEST_F(HeadlessAlarmsTest, BoardEventsCarryTheOpenEmergencyUntilItIsAcknowledged) {
    const auto boardEvents = [this](const QString& unit) {
        QList<QJsonObject> found;
        for (const QJsonObject& event : eventsNamed(QStringLiteral("board")))
            if (event.value(QStringLiteral("unit")).toString() == unit)
                found.append(event);
        return found;
    };
    const QString kEmergency = QStringLiteral("emergency");
    serial.feed(QByteArray::fromHex("9004d2100000000d")); // emergency from 1234
    serial.feed(QByteArray::fromHex("90002d070000000d")); // 45's status report
    // One emergency row plus three status rows gives the four board rows expected for 1234.
    for (int i = 0; i < 3; ++i)
        serial.feed(QByteArray::fromHex("9004d2020000000d")); // 1234: "Status 2"
    QList<QJsonObject> rows = boardEvents(QStringLiteral("1234"));
    ASSERT_EQ(rows.size(), 4);
    for (const QJsonObject& row : rows)
        EXPECT_EQ(row.value(kEmergency), QJsonValue(true));
    // Column 3 of the newest row carries the latest status text, while the emergency mark stays on
    // the row.
    EXPECT_EQ(rows.last().value(QStringLiteral("columns")).toArray().at(3).toString(),
              QStringLiteral("Status 2"));
    ASSERT_EQ(boardEvents(QStringLiteral("45")).size(), 1);
    // Rows for units without an open emergency do not carry the key at all, rather than carrying
    // false.
    EXPECT_FALSE(boardEvents(QStringLiteral("45")).first().contains(kEmergency));

    frontEnd->handleLine(QByteArrayLiteral(R"({"cmd":"ack-emergency","unit":"1234"})"));
    // Cleared after the acknowledgement, so only the row from the next frame is looked at.
    events.clear();
    serial.feed(QByteArray::fromHex("9004d2020000000d"));
    rows = boardEvents(QStringLiteral("1234"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_FALSE(rows.first().contains(kEmergency));
}

TEST_F(HeadlessAlarmsTest, AnAcknowledgeFromAnotherFaceIsAnnouncedToo) {
    serial.feed(QByteArray::fromHex("90004d100000000d"));
    events.clear();
    // Acknowledges through the alarm centre itself, not the front end; the ack event must still
    // appear and name who acknowledged it in "by". The true result shows an emergency for 77 was
    // open.
    ASSERT_TRUE(console->alarms().acknowledgeEmergency(QStringLiteral("77"),
                                                       QStringLiteral("desk-2")));
    const QList<QJsonObject> acks = eventsNamed(QStringLiteral("ack"));
    ASSERT_EQ(acks.size(), 1);
    EXPECT_EQ(acks.first().value(QStringLiteral("unit")).toString(), QStringLiteral("77"));
    EXPECT_EQ(acks.first().value(QStringLiteral("by")).toString(), QStringLiteral("desk-2"));
}

TEST_F(HeadlessAlarmsTest, AckEmergencyWithoutAnOpenEmergencyIsAnError) {
    serial.feed(QByteArray::fromHex("9004d2100000000d"));
    // Three bad requests: a unit with no open emergency, no unit at all, and a unit given as a
    // number instead of a string. Each one must produce exactly one event, an error.
    for (const QByteArray& line : {QByteArrayLiteral(R"({"cmd":"ack-emergency","unit":"77"})"),
                                   QByteArrayLiteral(R"({"cmd":"ack-emergency"})"),
                                   QByteArrayLiteral(R"({"cmd":"ack-emergency","unit":1234})")}) {
        SCOPED_TRACE(line.constData());
        events.clear();
        frontEnd->handleLine(line);
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events.first().value(QStringLiteral("event")).toString(),
                  QStringLiteral("error"));
    }
    // The open emergency is untouched.
    EXPECT_EQ(console->alarms().openEmergencies(), QStringList{QStringLiteral("1234")});
}

// A line that goes quiet while open says so once, and once more when data
// comes again; a lost port is a port event, not the end of a quiet line.
TEST_F(HeadlessAlarmsTest, AQuietLineIsAnnouncedAndSoIsItsEnd) {
    // Exactly one silence period with no data is enough for the single "quiet" event.
    clock.advance(Console::kSilenceHintMs);
    QList<QJsonObject> line = eventsNamed(QStringLiteral("line"));
    ASSERT_EQ(line.size(), 1);
    EXPECT_EQ(line.at(0).value(QStringLiteral("state")).toString(), QStringLiteral("quiet"));
    EXPECT_EQ(line.at(0).value(QStringLiteral("text")).toString(), console->silenceHint());
    EXPECT_TRUE(
        console->silenceHint().startsWith(QStringLiteral("No data received on /dev/fake0")));

    clock.advance(Console::kSilenceHintMs); // still quiet: nothing new
    EXPECT_EQ(eventsNamed(QStringLiteral("line")).size(), 1);
    // Any received frame ends the quiet state with a "receiving" event.
    serial.feed(QByteArray::fromHex("8a012c200040000d"));
    line = eventsNamed(QStringLiteral("line"));
    ASSERT_EQ(line.size(), 2);
    EXPECT_EQ(line.at(1).value(QStringLiteral("state")).toString(), QStringLiteral("receiving"));

    clock.advance(Console::kSilenceHintMs);
    ASSERT_EQ(eventsNamed(QStringLiteral("line")).size(), 3);
    // A failed device adds a port event but no line event, so the count of line events stays at 3.
    serial.failDevice(QStringLiteral("unplugged"));
    EXPECT_EQ(eventsNamed(QStringLiteral("line")).size(), 3);
    EXPECT_FALSE(eventsNamed(QStringLiteral("port")).isEmpty());
}

} // namespace
